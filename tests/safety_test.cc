// Runs that try to make the tool harm what it was not asked to change: a
// source inside or equal to its target, directories moved while the walk is
// at them, hard links into the source, a source that changes while it is
// copied, and interrupts. The runs that need Linux (links, mounts,
// permission bits, signals) are in safety_posix_test.cc.
#include <csignal>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "platform/path.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

std::string BelongsToSource(const std::string& dir) {
  return "\r\n" + ConsoleText("Fehler: Zielverzeichnis \"" + dir + "\" geh\xC3\xB6rt zur Quelle.") +
         "\r\n";
}

// The permission bits of the entry itself, which on Windows tell the
// read-only attribute.
fs::perms PermissionsOf(const std::string& path) {
  return fs::symlink_status(FsPath(path)).permissions();
}

using OverlapTest = TreeRunTest;

TEST_F(OverlapTest, SourceInsideTheTargetUnderItsOwnName) {
  const std::string target = dir / "T";
  src = target / "x";
  dst = target;
  WriteFile(src / "x/keep.txt", "from the inner x, newer");
  SetModified(src / "x/keep.txt", time(nullptr) + 100);
  WriteFile(src / "keep.txt", "k");
  WriteFile(src / "sub/s.txt", "s");
  const auto source_before = Snapshot(src);
  for (bool remove : {true, false}) {
    FaultPlatform run;
    RunInProcess(run, remove ? std::vector<std::string>{src, dst, "/LD", "/LV"}
                             : std::vector<std::string>{src, dst});
    EXPECT_NE(run.console().find(BelongsToSource(src)), std::string::npos) << run.console();
    EXPECT_EQ(Snapshot(src), source_before);
  }
}

TEST_F(OverlapTest, SourceAndTargetAreOneDirectory) {
  WriteFile(src / "file", "content");
  WriteFile(src / "sub/inner", "inner");
  const auto before = Snapshot(src);
  std::vector<std::string> targets = {src, src + Separator()};
  if (TryMakeLink(src, dir / "alias")) targets.push_back(dir / "alias");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    FaultPlatform run;
    RunInProcess(run, {src, target, "/SN", "/LD", "/LV"});
    const std::string shown = target.ends_with(Separator()) ? src : target;
    EXPECT_EQ(run.console().substr(sizeof kBanner - 1),
              "." + BelongsToSource(shown) + "\r\nFertig.\r\n1 Verzeichnisse durchsucht.\r\n"
              "0 Dateien kopiert.\r\n0 Byte in 0 Sekunden kopiert.\r\n"
              "Gemessene Geschwindigkeiten:\r\n    Lesen: 0 kByte/s\r\nSchreiben: 0 kByte/s\r\n\r\n");
    EXPECT_EQ(Snapshot(src), before);
  }
}

TEST_F(OverlapTest, TargetInsideTheSourceIsPassedByWithoutACall) {
  WriteFile(src / "file", "x");
  WriteFile(src / "a/file", "y");
  dst = src / "a/b/mirror";
  MakeDirs(dst);
  Run({"/LD", "/LV"});
  EXPECT_EQ(ReadFile(dst / "file"), "x");
  EXPECT_EQ(ReadFile(dst / "a/file"), "y");
  EXPECT_FALSE(Exists(dst / "a/b/mirror"));
  EXPECT_EQ(ReadFile(src / "a/file"), "y");
}

// Another real directory moved into a dead branch's place between its
// listing and its removal is not the branch: nothing in it goes.
TEST_F(OverlapTest, DirectoryMovedIntoADeadBranchIsNotEmptied) {
  KeepOneFile();
  WriteFile(dst / "dead/file", "x");
  WriteFile(dir / "elsewhere/precious", "p");
  bool moved = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kOpenDirectory && path == dst / "dead" && !moved) {
      moved = true;
      std::error_code error;
      fs::rename(FsPath(path), FsPath(path + ".moved"), error);
      ASSERT_FALSE(error) << error.message();
      fs::rename(FsPath(dir / "elsewhere"), FsPath(path), error);
      ASSERT_FALSE(error) << error.message();
    }
  });
  Run({"/LD", "/LV"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(ReadFile(dst / "dead/precious"), "p");
  EXPECT_NE(Walk().find("\rEntferne toten Verzeichnisast: " + dst / "dead" +
                        "\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n"),
            std::string::npos)
      << Walk();
}

// Between making a directory and opening it, another directory is put in its
// place: the run must not write into that one.
TEST_F(OverlapTest, DirectoryMadeByTheRunIsTheOneItOpens) {
  WriteFile(src / "new/file", "x");
  MakeDirs(dst);
  bool swapped = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kOpenDirectory && path == dst / "new" && !swapped && Exists(path)) {
      swapped = true;
      std::error_code error;
      fs::rename(FsPath(path), FsPath(path + ".moved"), error);
      ASSERT_FALSE(error) << error.message();
      MakeDirs(path);
    }
  });
  Run();
  ASSERT_TRUE(swapped);
  EXPECT_NE(Walk().find("Fehler: Verzeichnis \"" + dst / "new" + "\" kann nicht angelegt werden."),
            std::string::npos)
      << Walk();
  EXPECT_TRUE(Names(dst / "new").empty());
}

TEST_F(OverlapTest, NoHandlesLeftIsUnreadableAndRemovesNothing) {
  WriteFile(src / "deep/file", "x");
  WriteFile(dst / "deep/orphan", "o");
  platform.Fail(Op::kOpenDirectory, src / "deep", ErrorKind::kTooManyOpen);
  Run({"/LD", "/LV"});
  EXPECT_EQ(Walk(), ".." + std::string("\r\nFehler: Verzeichnis \"") + src / "deep" +
                        "\" kann nicht gelesen werden.\r\n");
  EXPECT_TRUE(Exists(dst / "deep/orphan"));
}

using HardLinkTest = TreeRunTest;

// A snapshot made with hard links shares its files with the source: removing
// such an orphan must not change the file it shares.
TEST_F(HardLinkTest, OrphanThatSharesASourceFileIsRemovedWithoutTouchingIt) {
  WriteFile(src / "sub/shared", "content");
  MakeReadOnly(src / "sub/shared");
  const fs::perms read_only = PermissionsOf(src / "sub/shared");
  MakeDirs(dst);
  fs::create_hard_link(FsPath(src / "sub/shared"), FsPath(dst / "orphan"));
  Run({"/A", "/LD"});
  EXPECT_FALSE(Exists(dst / "orphan"));
  EXPECT_EQ(PermissionsOf(src / "sub/shared"), read_only);
  // The orphan went before the walk reached the source file, which still
  // carries its archive mark: it was never copied.
  EXPECT_EQ(ReadFile(dst / "sub/shared"), "content");
}

// Clearing the mark for one name would clear it for every name; a name
// added after the mark was cleared would never be copied.
TEST_F(HardLinkTest, ArchiveModeCopiesEveryNameOfAFile) {
  WriteFile(src / "a", "content");
  if (!ClearArchiveMark(src / "a")) GTEST_SKIP() << WhyArchiveMarkStays();
  fs::create_hard_link(FsPath(src / "a"), FsPath(src / "b"));
  WriteFile(src / "c", "content");
  fs::create_hard_link(FsPath(src / "c"), FsPath(src / "d"));
  Run({"/A"});
  EXPECT_EQ(ReadFile(dst / "c"), "content");
  EXPECT_EQ(ReadFile(dst / "d"), "content");
  EXPECT_EQ(ReadFile(dst / "a"), "content");
  EXPECT_EQ(ReadFile(dst / "b"), "content");
}

using ChangingSourceTest = TreeRunTest;

// Rewrites the source while its copy runs: same size, and the same time to
// the second, so that neither the byte count nor a later run would notice.
TEST_F(ChangingSourceTest, ChangeDuringTheCopyIsRejectedAndRepairedNextRun) {
  const std::string first(CopyBlockSize, 'a');
  const std::string second(CopyBlockSize, 'b');
  WriteFile(src / "f", first + first);
  const time_t stamp = LocalTime(2024, 3, 1, 12, 0, 0);
  SetModified(src / "f", stamp);
  WriteFile(dst / "f", "old");
  SetModified(dst / "f", stamp - 3600);
  int reads = 0;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kRead && path == src / "f" && ++reads == 2) {
      WriteFile(src / "f", second + second);
      SetModified(src / "f", stamp);
    }
  });
  Run({"/A"});
  EXPECT_EQ(Walk(), "." + Header() + "f (16.777.216 Byte, 60 Minuten aktueller) " +
                        ConsoleText("Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!") + "\r\n");
  EXPECT_EQ(ReadFile(dst / "f"), "old");
  EXPECT_FALSE(Exists(dst / TempFileName));
  EXPECT_TRUE(CarriesArchiveMark(src / "f"));

  FaultPlatform again;
  RunInProcess(again, {src, dst, "/A", "/MD5"});
  EXPECT_TRUE(ReadFile(dst / "f") == second + second);
}

TEST_F(ChangingSourceTest, ArchiveRecordIsTheStateBeforeTheFirstRead) {
  // Where the mark cannot be cleared at all, it stays whatever the run does.
  WriteFile(dir / "probe", "p");
  if (!ClearArchiveMark(dir / "probe")) GTEST_SKIP() << WhyArchiveMarkStays();
  WriteFile(src / "f", "12345");
  // Changed after the last read but before the mark is cleared: the change
  // is not in the copy, so the mark must stay.
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kClearArchive && path == src / "f") {
      WriteFile(src / "f", "67890");
      SetModified(src / "f", time(nullptr) + 10);
    }
  });
  Run({"/A"});
  EXPECT_TRUE(CarriesArchiveMark(src / "f"));
}

using TemporaryNameTest = TreeRunTest;

TEST_F(TemporaryNameTest, SourceEntryNamedLikeTheTemporaryFileIsPassedBy) {
  WriteFile(src / "~ramifexor~.$$$", "would be overwritten by the next copy");
  WriteFile(src / "z", "z");
  WriteFile(dst / "z", "z");
  SetModified(dst / "z", Modified(src / "z"));
  WriteFile(dst / "~Ramifexor~.$$$", "leftover");
  Run({"/LD"});
  EXPECT_EQ(Walk(), "." + Header() + "Entferne Dateileiche: ~Ramifexor~.$$$\r\n");
  EXPECT_EQ(Names(dst), std::vector<std::string>({"z"}));

  // The same for a name that becomes the temporary name only when scrambled.
  const std::string disguised = ScrambleName(TempFileName, true);
  TempDir other;
  WriteFile(other / ("src/" + disguised), "x");
  FaultPlatform scrambled;
  RunInProcess(scrambled, {other / "src", other / "dst", "/SN"});
  EXPECT_TRUE(Names(other / "dst").empty());
}

using InterruptTest = TreeRunTest;

TEST_F(InterruptTest, InterruptDuringACopyRemovesTheTemporaryFileAndSkipsTheSummary) {
  WriteFile(src / "b", std::string(2 * CopyBlockSize, 'x'));
  WriteFile(dst / "b", "old");
  SetModified(dst / "b", 1000000000);
  int reads = 0;
  platform.BeforeCall([&](Op op, const std::string&) {
    if (op == Op::kRead && ++reads == 2) platform.Interrupt(SIGINT);
  });
  EXPECT_EQ(Run(), 128 + SIGINT);
  EXPECT_EQ(platform.ended_by(), SIGINT);
  EXPECT_FALSE(Exists(dst / TempFileName));
  EXPECT_EQ(ReadFile(dst / "b"), "old");
  EXPECT_EQ(platform.console().find("Fertig."), std::string::npos);
  // The file line stays open where the copy stopped; nothing follows it.
  const std::string& console = platform.console();
  EXPECT_EQ(console.rfind(kBanner + std::string(".") + Header() + "b (16.777.216 Byte, ", 0), 0u)
      << console;
  EXPECT_TRUE(console.ends_with(" aktueller) ")) << console;
  EXPECT_EQ(platform.open_files(), 0u);
  EXPECT_EQ(platform.open_directories(), 0u);
}

}  // namespace
}  // namespace ramifexor::testing
