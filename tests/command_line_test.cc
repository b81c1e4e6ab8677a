/*
 * Checks the path of a command line from raw text to a run: splitting it into parameters, turning
 * those after the two paths into fields of RunOptions, and what a run in the same process prints
 * when the line is refused. The switch tests count the program name as parameter 0, so switches
 * start at index 3; the run tests leave that name out, so there they start at index 2. The run
 * tests work on a FaultPlatform, which hands back the console output and the changes made.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// What a refused line prints after the banner. The line end after the prompt is not in here; it is
// added where the output is compared.
const std::string kUsage = std::string(kHelpText) + kEnterPrompt;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  using List = std::vector<std::string>;
  // A backslash does not quote a quotation mark: in "C:\My Files\" it stays as text and the mark
  // closes the parameter. Control characters part parameters as blanks do, and an empty pair of
  // quotes gives no parameter. The literal is split after \x1f because the b would otherwise be
  // read as another hex digit.
  const std::pair<const char*, List> cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog\t a\x01\x1f" "b  ", {"prog", "a", "b"}},
      {"prog \"C:\\My Files\\\" b", {"prog", "C:\\My Files\\", "b"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\" x", {"prog", "x"}},
      {"prog \"unterminated rest", {"prog", "unterminated rest"}},
      {"prog a\\\"b c\"", {"prog", "a\\b c"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitCommandLine(text), expected) << text;
}

TEST(ReadSwitches, SetsFieldsAndFlagsErrors) {
  struct Case {
    std::vector<std::string> parameters;
    RunOptions expected;
  };
  // Starts from the defaults, so a row names only the fields that its switches change.
  auto with = [](auto change) {
    RunOptions options;
    change(options);
    return options;
  };
  // Reading goes on after an error: "junk" still lets the /LD behind it count. A switch that needs
  // a value takes the next parameter whatever it is, so "/P" "/LD" makes "/LD" the passphrase, and
  // "/J" "/LD" is an error that leaves KillOrphans off. /J takes 1 to 64; /LDMAX takes what fits
  // into 32 bits, read as decimal, so "0500" is 500. Only /J may have its value joined on.
  const Case cases[] = {
      {{"p", "s", "t"}, {}},
      {{"p", "s", "t", "/LD", "/LV", "/SD", "/SN", "/A", "/MD5"},
       with([](RunOptions& o) {
         o.KillOrphans = o.KillDeadBranches = o.ScrambleData = o.ScrambleNames = true;
         o.ArchiveMode = o.CompareDigests = true;
       })},
      {{"p", "s", "t", "/ld"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/P"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/P", "x", "/P"},
       with([](RunOptions& o) { o.SyntaxError = true, o.Passphrase = "x"; })},
      {{"p", "s", "t", "/P", "/LD"}, with([](RunOptions& o) { o.Passphrase = "/LD"; })},
      {{"p", "s", "t", "/P", "a", "/P", "b"}, with([](RunOptions& o) { o.Passphrase = "b"; })},
      {{"p", "s", "t", "junk", "/LD"},
       with([](RunOptions& o) { o.SyntaxError = o.KillOrphans = true; })},
      {{"p", "/LD", "dir", "/SD"}, with([](RunOptions& o) { o.ScrambleData = true; })},
      {{"p", "/LD", "/SD"}, {}},
      // The number of workers, as a parameter of its own or joined on.
      {{"p", "s", "t", "/J", "8"}, with([](RunOptions& o) { o.Workers = 8; })},
      {{"p", "s", "t", "/J64", "/LD"}, with([](RunOptions& o) { o.Workers = 64, o.KillOrphans = true; })},
      {{"p", "s", "t", "/J", "1"}, with([](RunOptions& o) { o.Workers = 1; })},
      {{"p", "s", "t", "/J", "0"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/J", "65"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/J", "-1"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/J", "/LD"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/J"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/J8x"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/j", "8"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "0"}, with([](RunOptions& o) { o.RemovalLimit = 0; })},
      {{"p", "s", "t", "/LDMAX", "4294967295", "/LD"},
       with([](RunOptions& o) { o.RemovalLimit = 4294967295u, o.KillOrphans = true; })},
      {{"p", "s", "t", "/LDMAX", "0500"}, with([](RunOptions& o) { o.RemovalLimit = 500; })},
      {{"p", "s", "t", "/LDMAX", "4294967296"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "99999999999"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "-1"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "abc"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", ""}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "+5"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX", "/LD"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/LDMAX5"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      {{"p", "s", "t", "/ldmax", "5"}, with([](RunOptions& o) { o.SyntaxError = true; })},
      // Link texts are no names that scrambling could hide.
      {{"p", "s", "t", "/SL", "/SN"},
       with([](RunOptions& o) { o.SyntaxError = o.ScrambleNames = true; })},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since ReadSwitches writes into the caller's object and fields set by one
    // row would show up in the next.
    RunOptions got;
    ReadSwitches(c.parameters, got);
    SCOPED_TRACE(::testing::PrintToString(c.parameters));
    EXPECT_EQ(got.KillOrphans, c.expected.KillOrphans);
    EXPECT_EQ(got.KillDeadBranches, c.expected.KillDeadBranches);
    EXPECT_EQ(got.ScrambleData, c.expected.ScrambleData);
    EXPECT_EQ(got.ScrambleNames, c.expected.ScrambleNames);
    EXPECT_EQ(got.ArchiveMode, c.expected.ArchiveMode);
    EXPECT_EQ(got.CompareDigests, c.expected.CompareDigests);
    EXPECT_EQ(got.SyntaxError, c.expected.SyntaxError);
    EXPECT_EQ(got.Passphrase, c.expected.Passphrase);
    // Compared for refused rows too, so "/J 0" and "/J 65" must leave the default number in place.
    EXPECT_EQ(got.Workers, c.expected.Workers);
    // A refused limit is no limit: nothing may run on half a command line.
    if (!c.expected.SyntaxError) {
      EXPECT_EQ(got.RemovalLimit, c.expected.RemovalLimit);
    }
  }
}

TEST(ReadSwitches, ReportsWherePassphrasesStand) {
  RunOptions options;
  // The positions are those of the passphrases, not of the /P before them: "a" is parameter 4 and
  // "b" is parameter 7.
  EXPECT_EQ(ReadSwitches({"p", "s", "t", "/P", "a", "/LD", "/P", "b"}, options),
            std::vector<size_t>({4, 7}));
}

TEST(Run, WrongCommandLinesShowTheUsageTextAndWaitForEnter) {
  // Three of these lines hold a valid /LD next to the mistake; the check for no changes shows that
  // it is not carried out.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"only-one"}, {"s", "t", "/ld"}, {"s", "t", "/P"}, {"s", "t", "x", "/LD"},
      {"s", "t", "/LD", "/LDMAX", "-1"}, {"s", "t", "/LD", "/LDMAX"}};
  for (const auto& parameters : cases) {
    FaultPlatform platform;
    // The usage text ends in a prompt for Enter, so an empty line is put ready to answer it.
    platform.QueueInput("");
    EXPECT_EQ(RunInProcess(platform, parameters), 0);
    EXPECT_EQ(platform.console(), std::string(kBanner) + kUsage + "\r\n");
    EXPECT_TRUE(platform.changes().empty());
  }
}

TEST(Run, ParametersOneAndTwoArePathsWhateverTheyLookLike) {
  TempDir dir;
  FaultPlatform platform;
  RunInProcess(platform, {"/LD", dir / "target", "/SD"});
  // Where "/LD" is no full path (Windows: no drive), the line shows it made one.
  const std::string shown = NewSystemPlatform()->FullPath("/LD");
  // The message names the first parameter as a missing directory, which shows that it was taken as
  // the source path and not as a switch.
  EXPECT_NE(platform.console().find("Fehler: Verzeichnis \"" + shown + "\" existiert nicht."),
            std::string::npos)
      << platform.console();
}

}  // namespace
}  // namespace ramifexor::testing
