// The walk: which files are copied, what the console shows, and how the walk
// treats markers, unreadable directories and odd time stamps. How it treats
// links, special files and another user is in sync_tree_posix_test.cc.
#include <ctime>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// The closing block of a run timed at one millisecond: speeds are bytes per millisecond, so they
// repeat the byte count, and 5 bytes give 5 kByte/s. The numbers carry no grouping dots, so the
// counts passed in must stay below 1,000. The empty first item ends the line of dots or leaves a
// blank line after the last file.
std::string Summary(int dirs, int files, int bytes) {
  return Lines({"", "Fertig.", std::to_string(dirs) + " Verzeichnisse durchsucht.",
                std::to_string(files) + " Dateien kopiert.",
                std::to_string(bytes) + " Byte in 0 Sekunden kopiert.",
                "Gemessene Geschwindigkeiten:", "    Lesen: " + std::to_string(bytes) + " kByte/s",
                "Schreiben: " + std::to_string(bytes) + " kByte/s", ""});
}

using SyncTreeTest = TreeRunTest;

TEST_F(SyncTreeTest, SmallRunWritesExactConsoleBytes) {
  WriteFile(src / "a.txt", "hello");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(platform.console(), kBanner + std::string(".\r\n") + src + " -> " + dst +
                                    "\r\na.txt (5 Byte, neu) ok\r\n" + Summary(1, 1, 5));
  EXPECT_EQ(ReadFile(dst / "a.txt"), "hello");
}

TEST_F(SyncTreeTest, NothingToDoShowsOnlyTheDot) {
  MakeDirs(src / "sub");
  EXPECT_EQ(Run(), 0);
  // One dot for each of the two directories. No heading appears, since no file was copied, but the
  // empty directory is still made in the target.
  EXPECT_EQ(platform.console(), kBanner + std::string("..") + Summary(2, 0, 0));
  EXPECT_TRUE(Exists(dst / "sub"));
}

TEST_F(SyncTreeTest, CopiesOnlyWhenTheTargetIsOlderByMoreThanOneUnit) {
  struct Case {
    const char* name;
    time_t source;
    time_t target;
    const char* shown;  // nullptr: not copied
  };
  const time_t noon = LocalTime(2024, 5, 17, 12, 0, 0);
  // The minute edge is copied at two seconds' difference because the low bits of the packed DOS
  // time hold 29 for 12:00:58 and 32 for 12:01:00, three units apart, while two seconds within a
  // minute are one unit. Three and a half days are shown rounded, as 4.
  const Case cases[] = {
      {"two_seconds", noon + 4, noon + 2, nullptr},
      {"four_seconds", noon + 4, noon, "4 Sekunden aktueller) "},
      {"minute_edge", noon + 60, noon + 58, "2 Sekunden aktueller) "},
      {"equal", noon, noon, nullptr},
      {"target_newer", noon, noon + 3600, nullptr},
      {"days", noon + 3 * 86400 + 43200, noon, "4 Tage aktueller) "},
  };
  for (const Case& c : cases) {
    WriteFile(src / c.name, "new");
    SetModified(src / c.name, c.source);
    WriteFile(dst / c.name, "old");
    SetModified(dst / c.name, c.target);
  }
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = std::string(c.name) + " (3 Byte, " + (c.shown ? c.shown : "") + "ok\r\n";
    EXPECT_EQ(Walk().find(line) != std::string::npos, c.shown != nullptr) << Walk();
    EXPECT_EQ(ReadFile(dst / c.name), c.shown ? "new" : "old");
  }
}

TEST_F(SyncTreeTest, SecondRunCopiesNothingAndTargetTimesHaveDosResolution) {
  WriteFile(src / "odd", "x");
  SetModified(src / "odd", LocalTime(2023, 1, 2, 3, 4, 5));
  WriteFile(src / "deep/er/file", "y");
  Run();
  // DOS times count in steps of two seconds, so second 5 is stored as 4. The source keeps its odd
  // second, and the next run must not take that difference for a newer file.
  EXPECT_EQ(Modified(dst / "odd"), LocalTime(2023, 1, 2, 3, 4, 4));
  FaultPlatform again;
  RunInProcess(again, {src, dst});
  EXPECT_NE(again.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos) << again.console();
}

TEST_F(SyncTreeTest, MissingSourceIsReportedOnceAndNothingIsCreated) {
  Run();
  EXPECT_EQ(Walk(), ".\r\nFehler: Verzeichnis \"" + src + "\" existiert nicht.\r\n");
  EXPECT_FALSE(Exists(dst));
  EXPECT_NE(platform.console().find("\r\n1 Verzeichnisse durchsucht.\r\n"), std::string::npos);
}

TEST_F(SyncTreeTest, TargetThatCannotBeCreatedSkipsTheSubtree) {
  WriteFile(src / "sub/file", "x");
  WriteFile(dst / "sub", "a file stands here");
  Run();
  // Both directories have their dot before the second one fails. The slash operator binds tighter
  // than the plus, so the path is joined before the text around it.
  EXPECT_EQ(Walk(),
            "..\r\nFehler: Verzeichnis \"" + dst / "sub" + "\" kann nicht angelegt werden.\r\n");
}

TEST_F(SyncTreeTest, IgnoreMarkerSkipsTheSourceSubtree) {
  WriteFile(src / "skip/ignore.ramifexor", "");
  WriteFile(src / "skip/file", "x");
  WriteFile(src / "skip/deeper/file", "x");
  MakeDirs(src / "keep/ignore.ramifexor");  // a directory is no marker
  WriteFile(src / "keep/file", "x");
  Run();
  EXPECT_NE(Walk().find("\r\nIgnoriere Verzeichnis " + src / "skip" + "\r\n"), std::string::npos);
  EXPECT_FALSE(Exists(dst / "skip"));
  EXPECT_TRUE(Exists(dst / "keep/file"));
}

TEST_F(SyncTreeTest, ProtectionMarkerIsReportedAndCopyingGoesOn) {
  WriteFile(src / "file", "x");
  WriteFile(dst / "nodelete.ramifexor", "");
  Run();
  EXPECT_EQ(Walk(), ".\r\nSchutzdatei gefunden in " + dst + "\r\n\r\n" + src + " -> " + dst +
                        "\r\nfile (1 Byte, neu) ok\r\n");
}

TEST_F(SyncTreeTest, ArchiveModeCopiesOnlyFilesCarryingTheAttributeAndClearsIt) {
  WriteFile(src / "fresh", "1");
  WriteFile(src / "cleared", "2");
  // Clearing the attribute, as an earlier archive run would have done.
  if (!ClearArchiveMark(src / "cleared")) GTEST_SKIP() << WhyArchiveMarkStays();
  Run({"/A"});
  EXPECT_TRUE(Exists(dst / "fresh"));
  EXPECT_FALSE(Exists(dst / "cleared"));
  EXPECT_FALSE(CarriesArchiveMark(src / "fresh"));
  // A change of content gives the attribute back.
  WriteFile(src / "fresh", "changed");
  // A stamp ten seconds ahead differs from the earlier one however coarse the file system's clock
  // is.
  SetModified(src / "fresh", time(nullptr) + 10);
  EXPECT_TRUE(CarriesArchiveMark(src / "fresh"));
}

TEST_F(SyncTreeTest, UnreadableSourceDirectoryIsReportedAndNotTakenForEmpty) {
  WriteFile(src / "locked/file", "x");
  WriteFile(dst / "locked/keep", "precious");
  // Only the listing of this one source directory fails. Taken for empty, it would make the
  // target's keep an orphan, and /LD would delete it.
  platform.Fail(Op::kListDirectory, src / "locked", ErrorKind::kAccessDenied);
  Run({"/LD", "/LV"});
  EXPECT_NE(Walk().find("\r\nFehler: Verzeichnis \"" + src / "locked" +
                        "\" kann nicht gelesen werden.\r\n"),
            std::string::npos)
      << Walk();
  EXPECT_EQ(ReadFile(dst / "locked/keep"), "precious");
  EXPECT_FALSE(Exists(dst / "locked/file"));
}

TEST_F(SyncTreeTest, TargetInsideTheSourceIsNotCopiedIntoItself) {
  WriteFile(src / "file", "x");
  // Run reads dst when it is called, so this turns the run onto a target below its own source.
  dst = src / "mirror";
  Run();
  EXPECT_EQ(Names(dst), std::vector<std::string>({"file"}));
  EXPECT_NE(platform.console().find("\r\n1 Verzeichnisse durchsucht.\r\n"), std::string::npos);
}

TEST_F(SyncTreeTest, TimesOutsideTheDosRangeAreClampedAndSettle) {
  WriteFile(src / "epoch", "1970");
  SetModified(src / "epoch", 0);
  WriteFile(src / "far", "2200");
  SetModified(src / "far", LocalTime(2200, 1, 1, 0, 0, 0));
  WriteFile(src / "late", "2050");
  SetModified(src / "late", LocalTime(2050, 6, 1, 0, 0, 0));
  Run();
  // Times before 1980 rise to the first DOS moment, times after 2107 fall to the last even second;
  // 2050 lies within the range and stays.
  EXPECT_EQ(Modified(dst / "epoch"), LocalTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(Modified(dst / "far"), LocalTime(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(Modified(dst / "late"), LocalTime(2050, 6, 1, 0, 0, 0));
  FaultPlatform again;
  RunInProcess(again, {src, dst});
  // The source stamps still lie outside the range, so the comparison has to clamp them too, or far
  // would look newer than its copy on every run.
  EXPECT_NE(again.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos) << again.console();
}

TEST_F(SyncTreeTest, TargetWithAnUnrepresentableTimeCountsAsNew) {
  WriteFile(src / "file", "new");
  WriteFile(dst / "file", "old");
  // Zero is a moment around 1970, before the DOS range begins, so there is no age to compare and
  // the file is shown as neu.
  SetModified(dst / "file", 0);
  Run();
  EXPECT_NE(Walk().find("file (3 Byte, neu) ok"), std::string::npos) << Walk();
}

TEST_F(SyncTreeTest, RootsGivenWithTrailingSeparatorsAndDots) {
  WriteFile(src / "file", "x");
  // Called directly because Run passes src and dst as they are. No directory x exists, so the dots
  // have to be resolved in the path's text; the heading then shows the plain roots.
  RunInProcess(platform, {src / "./", dir / "x/../dst/"});
  EXPECT_NE(platform.console().find("\r\n" + src + " -> " + dst + "\r\n"), std::string::npos)
      << platform.console();
  EXPECT_TRUE(Exists(dst / "file"));
}

}  // namespace
}  // namespace ramifexor::testing
