// Why a run failed, on standard error, beside console lines that stay as
// they were; and names that cannot forge a line of either.
#include "base/failure_report.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "base/messages.h"
#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(VisibleText, ShowsControlCharactersAndKeepsEveryOtherByte) {
  // CR, LF and tab have short forms, other control characters become \x and two upper-case digits.
  // The NUL row passes its length, 6, since the string would otherwise end at the NUL and test
  // nothing. A backslash is not doubled, so a name with a real backslash and an r looks the same
  // as one with a CR: the result is for reading and cannot be turned back into the name.
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb", "a\\rb"},
      {"x (1 Byte, neu) ok\r\n", "x (1 Byte, neu) ok\\r\\n"},
      {"tab\there", "tab\\there"},
      {"\x1b[2J", "\\x1B[2J"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"del\x7f", "del\\x7F"},
      {"\x01\x1f", "\\x01\\x1F"},
      // Names without control characters keep every byte: UTF-8, Latin-1
      // bytes, blanks, quotes and backslashes.
      {"\xC3\xA4rger \"quoted\" it's", "\xC3\xA4rger \"quoted\" it's"},
      {"lat\xE9\x80\x9B\xFF", "lat\xE9\x80\x9B\xFF"},
      {"back\\rslash", "back\\rslash"},
      {"", ""},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(VisibleText(raw), shown) << raw;
}

TEST(VisibleText, EveryPlaceholderOfAConsoleLineShowsIt) {
  // Left raw, the line end in the first path would put a forged "Fertig." on a line of its own,
  // and the escape sequence in the second would reach the terminal. The arrow and other fixed text
  // of the message stay as they are.
  EXPECT_EQ(Text(Message::kHeader, {"/s/a\r\nFertig.", "/t/\x1b]0;x\a"}),
            "/s/a\\r\\nFertig. -> /t/\\x1B]0;x\\x07");
  // The message is only the beginning of a file's line; the run adds the rest later, so the text
  // ends after the comma.
  EXPECT_EQ(Text(Message::kFileLine, {"f\rok", "1"}), "f\\rok (1 Byte, ");
  EXPECT_EQ(Text(Message::kOrphanRemoved, {"o\n"}), "Entferne Dateileiche: o\\n");
  EXPECT_EQ(Text(Message::kSameTargetName, {"/s/a\tb", "A\tB"}),
            "Fehler: \"/s/a\\tb\" hat im Ziel denselben Namen wie \"A\\tB\".");
  EXPECT_EQ(Text(Message::kDeadBranchRemoved, {"/t/d\r"}), "Entferne toten Verzeichnisast: /t/d\\r");
}

TEST(FailureLine, NamesThePathAndTheReasonOnOneLine) {
  // The caller passes neither quotes nor line end: the path gets its quotes here, and the line its
  // prefix and a single LF.
  EXPECT_EQ(FailureLine("cannot replace", "/media/stick/t/a:b", "Invalid argument"),
            "ramifexor: cannot replace \"/media/stick/t/a:b\": Invalid argument\n");
  // The reason is made visible like the path, so that neither of them can break the line in two.
  EXPECT_EQ(FailureLine("cannot open", "/s/x\ny", "No\rway"),
            "ramifexor: cannot open \"/s/x\\ny\": No\\rway\n");
  // With a single argument the text is taken as a finished sentence, with its quotes already in
  // it.
  EXPECT_EQ(FailureLine("unknown switch \"/ld\""), "ramifexor: unknown switch \"/ld\"\n");
}

// A failure a run notices itself has no number of the system's: its kind
// speaks for it. The system's own words stand where it gave a number.
TEST(FailureLine, ReasonIsTheSystemsOwnWhereItGaveOne) {
  Platform& system = SystemPlatform();
  // No system number is given here, so the words come from the kind of error and are the same on
  // every platform.
  EXPECT_EQ(ReasonOf(system, Status::Error(ErrorKind::kNoSpace)), "No space left on device");
  EXPECT_EQ(ReasonOf(system, Status::Error(ErrorKind::kChanged)),
            "Replaced by another entry meanwhile");
  // Number 2 means a missing file on both kinds of system, but each words it differently. The text
  // is therefore asked for and not written down here.
  const std::string words = system.ErrorText(2);  // ENOENT, ERROR_FILE_NOT_FOUND
  ASSERT_FALSE(words.empty());
  // A line end inside the system's words would split the line they are put into.
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
  // The number wins over the kind: kOther on its own could say little about the cause.
  EXPECT_EQ(ReasonOf(system, Status::Error(ErrorKind::kOther, 2)), words);
  // Zero stands for no error number and gives no words, which leaves room for those of the kind.
  EXPECT_EQ(system.ErrorText(0), "");
}

// Plants one tree that gives every kind of work a run can fail at: a file to replace, a directory
// to make, an orphan and a dead branch to remove.
class FailureReasonsTest : public TreeRunTest {
 protected:
  void SetUp() override { Fresh(); }
  // Can be called again within a test. Each run changes the tree, so a later case would otherwise
  // find its file already copied or its orphan already gone.
  void Fresh() {
    std::filesystem::remove_all(FsPath(src));
    std::filesystem::remove_all(FsPath(dst));
    // A target that the run did not make: every copy goes through the
    // temporary name.
    WriteFile(src / "a.txt", "new");
    WriteFile(dst / "a.txt", "old");
    // The two times lie 366 days apart, as 2020 was a leap year. That number appears in the
    // console line the tests expect, so changing either date changes that line too.
    SetModified(dst / "a.txt", LocalTime(2020, 1, 1, 10, 0, 0));
    SetModified(src / "a.txt", LocalTime(2021, 1, 1, 10, 0, 0));
    // The target has no sub, so the run has to make it; the case of a refused directory depends on
    // that.
    WriteFile(src / "sub/b.txt", "b");
    WriteFile(dst / "orphan.txt", "o");
    WriteFile(dst / "dead/inner.txt", "i");
  }
};

// Each failure: the console line it has always had, once, and right after
// that line the reason on standard error, nothing more.
TEST_F(FailureReasonsTest, EachFailureExplainsItselfRightAfterItsConsoleLine) {
  // The start of the line for a.txt: "new" has 3 bytes, and the source is 366 days newer.
  const std::string file_line = "a.txt (3 Byte, 366 Tage aktueller) ";
  // One fault and what it must show on both streams. The operation and the part of the path
  // together choose the call that fails.
  struct Case {
    const char* name;
    Op op;
    std::string path_part;
    ErrorKind error;
    std::string console_line;  // as the console has always shown it
    std::string reason;        // on standard error
  };
  // A copy is written under this name first and then renamed over a.txt. Faults in creating,
  // writing and closing therefore have to be set on this name, while the refused replacement is
  // set on a.txt.
  const std::string temp = dst / "~Ramifexor~.$$$";
  // Several faults share a console line: a failed read, a temporary file that cannot be made and a
  // failed close all say "Fehler beim Anlegen der Zieldatei!". Only standard error tells them
  // apart, and for the failed read it names the source file.
  const Case cases[] = {
      {"source file unreadable", Op::kOpenForReading, "a.txt", ErrorKind::kAccessDenied,
       "\r\nFehler beim Lesen der Quelldatei!\r\n",
       "cannot open \"" + (src / "a.txt") + "\": Permission denied"},
      {"read fails", Op::kRead, "a.txt", ErrorKind::kIo, "\r\nFehler beim Anlegen der Zieldatei!\r\n",
       "cannot copy \"" + (src / "a.txt") + "\": Input/output error"},
      {"temporary file not made", Op::kCreateNewFile, temp, ErrorKind::kNoSpace,
       "\r\nFehler beim Anlegen der Zieldatei!\r\n",
       "cannot create \"" + temp + "\": No space left on device"},
      {"disk full", Op::kWrite, temp, ErrorKind::kNoSpace,
       "Fehler beim Schreiben in die Zieldatei!\r\n",
       "cannot write \"" + temp + "\": No space left on device"},
      {"close fails", Op::kCloseFile, temp, ErrorKind::kIo,
       "\r\nFehler beim Anlegen der Zieldatei!\r\n",
       "cannot close \"" + temp + "\": Input/output error"},
      {"replace refused", Op::kRenameOver, "a.txt", ErrorKind::kAccessDenied,
       "Fehler beim Ersetzen der Zieldatei!\r\n",
       "cannot replace \"" + (dst / "a.txt") + "\": Permission denied"},
      {"source subdirectory unlistable", Op::kListDirectory, "sub", ErrorKind::kAccessDenied,
       "\r\nFehler: Verzeichnis \"" + (src / "sub") + "\" kann nicht gelesen werden.\r\n",
       "cannot list \"" + (src / "sub") + "\": Permission denied"},
      {"target subdirectory not made", Op::kMakeDirectory, "sub", ErrorKind::kAccessDenied,
       "\r\nFehler: Verzeichnis \"" + (dst / "sub") + "\" kann nicht angelegt werden.\r\n",
       "cannot open or create \"" + (dst / "sub") + "\": Permission denied"},
      {"dead branch stays", Op::kRemoveEmptyDirectory, "dead", ErrorKind::kAccessDenied,
       "\rEntferne toten Verzeichnisast: " + (dst / "dead") +
           "\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n",
       "cannot remove \"" + (dst / "dead") + "\": Permission denied"},
      // The one failure without a console line of its own.
      {"orphan stays", Op::kRemoveFile, "orphan.txt", ErrorKind::kAccessDenied,
       "Entferne Dateileiche: orphan.txt\r\n",
       "cannot remove \"" + (dst / "orphan.txt") + "\": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // A new platform for each case, so that neither the fault nor the output of the one before
    // carries over.
    FaultPlatform platform;
    platform.Fail(c.op, c.path_part, c.error);
    RunInProcess(platform, {src, dst, "/LD", "/LV"});
    const std::string reason = "ramifexor: " + c.reason + "\n";
    // Compared in full, so one fault may not bring further complaints after it.
    EXPECT_EQ(platform.error_output(), reason);
    const std::string& console = platform.console();
    // Faults in copying a file are reported behind the line already begun for it, so that
    // beginning belongs to the expected text. Messages on directories and orphans stand without
    // it.
    const bool on_file_line = c.console_line.starts_with("Fehler beim") ||
                              c.console_line.starts_with("\r\nFehler beim");
    const std::string line = (on_file_line ? file_line : "") + c.console_line;
    ASSERT_NE(console.find(line), std::string::npos) << ::testing::PrintToString(console);
    // The first and the last place found are the same, so the line was printed exactly once.
    EXPECT_EQ(console.find(line), console.rfind(line));
    EXPECT_EQ(console.find("ramifexor:"), std::string::npos);
    // This text holds both streams in the order they were written, with standard error marked as
    // <2:...>. Finding the two joined proves that nothing was printed between the console line and
    // its reason.
    EXPECT_NE(platform.both_streams().find(line + "<2:" + reason + ">"), std::string::npos)
        << ::testing::PrintToString(platform.both_streams());
  }
}

// Whatever stands where the reason goes: a clean run writes nothing there.
TEST_F(FailureReasonsTest, CleanRunWritesNothingOnStandardError) {
  // The first run copies, replaces and removes, the second finds that work done; neither may write
  // to standard error.
  EXPECT_EQ(Run({"/LD", "/LV"}), 0);
  EXPECT_EQ(platform.error_output(), "");
  FaultPlatform again;
  EXPECT_EQ(RunInProcess(again, {src, dst, "/LD", "/LV"}), 0);
  EXPECT_EQ(again.error_output(), "");
}

// Copies done on workers ahead of their turn hold their reasons with their
// console lines: both come out in the order of the walk, never within a
// line.
TEST_F(FailureReasonsTest, ReasonsOfCopiesOnLanesKeepTheOrderOfTheirLines) {
  std::vector<std::string> names;
  // The numbers run from 100 to 139 and so all have three digits, which makes the order of the
  // names the order of the numbers.
  for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(100 + i));
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "redirected");
    Fresh();
    for (const std::string& name : names) WriteFile(src / ("many/" + name), "x");
    FaultPlatform platform;
    // Eight workers call the platform at the same time, which it has to be told to accept.
    platform.AllowConcurrentCalls();
    platform.PretendRemoteStorage();
    platform.SetConsoleIsTerminal(terminal);
    // The expected text is built from f100 upwards, so the listing must come in that order and not
    // in the one the disk happens to give.
    platform.SortListings();
    // The directory's name is part of the path of every file in it, so all forty copies fail, each
    // with a reason of its own.
    platform.Fail(Op::kOpenForReading, "many", ErrorKind::kAccessDenied);
    RunInProcess(platform, {src, dst, "/J", "8"});
    std::string expected_reasons;
    std::string expected_both;
    for (const std::string& name : names) {
      const std::string reason =
          "ramifexor: cannot open \"" + (src / ("many/" + name)) + "\": Permission denied\n";
      expected_reasons += reason;
      // One file gives the start of its line, the error and then the marked reason. Joined for all
      // forty files in a row, this leaves no place for a reason that came too early, too late or
      // within another file's line.
      expected_both += name + " (1 Byte, neu) \r\nFehler beim Lesen der Quelldatei!\r\n<2:" +
                       reason + ">";
    }
    EXPECT_EQ(platform.error_output(), expected_reasons) << platform.console();
    // A terminal's writes come piece by piece; what matters is their order.
    std::string both = platform.both_streams();
    if (terminal) {
      std::string joined;
      for (size_t pos = 0; pos < both.size();) {
        const size_t mark = both.find("<2:", pos);
        joined += both.substr(pos, mark - pos);
        if (mark == std::string::npos) break;
        const size_t end = both.find(">", mark);
        joined += both.substr(mark, end + 1 - mark);
        pos = end + 1;
      }
      both = joined;
    }
    // Searched for and not compared as a whole, because the banner and the output for the rest of
    // the tree stand around it.
    EXPECT_NE(both.find(expected_both), std::string::npos) << ::testing::PrintToString(both);
  }
}

// The console itself failing stops the run; standard error says why.
TEST(FailureLine, AStoppedRunSaysWhy) {
  TempDir dir;
  WriteFile(dir / "src/f", "x");
  FaultPlatform platform;
  // With the console failing, standard error is the only place left to say why the run ended, and
  // the exit status must be 1.
  platform.SetConsoleFails(true);
  EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst"}), 1);
  EXPECT_EQ(platform.error_output(),
            "ramifexor: stopped: Schreiben auf die Standardausgabe fehlgeschlagen\n");
}

TEST(CommandLineReasons, AWrongCommandLineNamesWhatItCouldNotTake) {
  // The hint about upper case comes with /ld, /j8 and /w, but not with /Q or junk. Only one
  // problem is reported: the row with /Q and /Y names /Q alone. A number is checked in the same
  // way whether it is joined to /J or follows it, and a missing one is shown as empty quotes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"s", "t", "/ld"}, "unknown switch \"/ld\" (switches are upper case)"},
      {{"s", "t", "/j8"}, "unknown switch \"/j8\" (switches are upper case)"},
      {{"s", "t", "/w"}, "unknown switch \"/w\" (switches are upper case)"},
      {{"s", "t", "/LD", "/Q", "/Y"}, "unknown switch \"/Q\""},
      {{"s", "t", "junk"}, "unknown switch \"junk\""},
      {{"s", "t", "/\x1b[2J"}, "unknown switch \"/\\x1B[2J\""},
      {{"s", "t", "/J", "0"}, "/J takes a number of workers from 1 to 64, not \"0\""},
      {{"s", "t", "/J65"}, "/J takes a number of workers from 1 to 64, not \"65\""},
      {{"s", "t", "/J"}, "/J takes a number of workers from 1 to 64, not \"\""},
      {{"s", "t", "/P"}, "/P takes a passphrase, and none follows it"},
      {{"s", "t", "/X"}, "/X takes a pattern, and none follows it"},
      {{"s", "t", "/XF"}, "/XF takes a file, and none follows it"},
      {{}, "a source and a target directory are needed"},
      {{"only-one"}, "a source and a target directory are needed"},
  };
  for (const auto& [parameters, problem] : cases) {
    SCOPED_TRACE(::testing::PrintToString(parameters));
    FaultPlatform platform;
    // After a wrong command line the run prints a prompt behind the usage text and reads a line,
    // so there has to be one to read.
    platform.QueueInput("");
    RunInProcess(platform, parameters);
    // The reason goes to standard error alone; the comparison of the console below would fail if
    // it appeared there as well.
    EXPECT_EQ(platform.error_output(), "ramifexor: " + problem + "\n");
    // Standard output as it has always been.
    EXPECT_EQ(platform.console(), std::string(kBanner) + kHelpText + kEnterPrompt + "\r\n");
  }
  // Asked for, the usage text is no error.
  FaultPlatform help;
  // The same usage text is shown here on request, so no problem may be named.
  RunInProcess(help, {"--help"});
  EXPECT_EQ(help.error_output(), "");
}

}  // namespace
}  // namespace ramifexor::testing
