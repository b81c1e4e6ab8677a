// Removal of orphans and dead branches: what goes, and above all what stays.
#include "sync/orphans.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/console.h"
#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using OrphansTest = TreeRunTest;

// The result holds one flag for each target name, in target order, telling whether some source
// name accounts for it. A target left at false is a candidate for removal.
TEST(MatchNames, ExactFirstThenRegardlessOfCase) {
  using List = std::vector<std::string>;
  struct Case {
    List source, target;
    std::vector<bool> matched;
  };
  // In the first case "a" accounts for "A" and "B" for "b", while nothing accounts for "c", hence
  // true, true, false. In the third, two source names meet a single target that equals neither
  // exactly, and it still counts as matched.
  const Case cases[] = {
      {{"a", "B"}, {"A", "b", "c"}, {true, true, false}},
      // On a case-sensitive file system the exact name wins, whatever the order.
      {{"readme"}, {"README", "readme"}, {false, true}},
      {{"readme", "README"}, {"Readme"}, {true}},
      {{"x"}, {"X", "x"}, {false, true}},
      {{"\xC3\xA4"}, {"\xC3\x84"}, {true}},  // ä matches Ä
      {{}, {"a"}, {false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNames(SystemPlatform(), c.source, c.target), c.matched)
        << ::testing::PrintToString(c.target);
  }
}

// Two runs over the same trees separate the two switches: the first has only /LV, the second only
// /LD.
TEST_F(OrphansTest, OrphanFilesGoOnlyWithLD) {
  WriteFile(src / "keep", "k");
  WriteFile(dst / "keep", "k");
  // With equal times "keep" is up to date, so the only work left for the run is in the orphans.
  SetModified(dst / "keep", Modified(src / "keep"));
  WriteFile(dst / "orphan", "o");
  MakeDirs(dst / "deadbranch");
  // /LV without /LD removes nothing, not even the dead branch it is about.
  Run({"/LV"});
  EXPECT_TRUE(Exists(dst / "orphan"));
  EXPECT_TRUE(Exists(dst / "deadbranch"));
  // A fresh platform starts with an empty console, so the text checked below comes from the second
  // run alone.
  FaultPlatform again;
  RunInProcess(again, {src, dst, "/LD"});
  EXPECT_FALSE(Exists(dst / "orphan"));
  EXPECT_TRUE(Exists(dst / "deadbranch"));
  EXPECT_NE(again.console().find(Header() + "Entferne Dateileiche: orphan\r\n"), std::string::npos)
      << again.console();
}

// The header appears as soon as an orphan is found, even if that orphan is a directory which the
// missing /LV leaves in place.
TEST_F(OrphansTest, OrphanDirectoryWithoutLVWritesOnlyTheHeader) {
  KeepOneFile();
  MakeDirs(dst / "deadbranch");
  Run({"/LD"});
  EXPECT_EQ(Walk(), "." + Header());
  EXPECT_TRUE(Exists(dst / "deadbranch"));
}

// A read-only file is treated differently by where it lies. Inside a dead branch it stays and
// holds up every directory above it; directly in a directory that also exists in the source it is
// removed like any other orphan.
TEST_F(OrphansTest, DeadBranchGoesBottomUpAndReadOnlyFilesStay) {
  KeepOneFile();
  WriteFile(dst / "dead/sub/file", "x");
  WriteFile(dst / "stuck/sub/locked", "x");
  MakeReadOnly(dst / "stuck/sub/locked");
  WriteFile(dst / "readonly-orphan", "x");
  MakeReadOnly(dst / "readonly-orphan");
  Run({"/LD", "/LV"});
  std::string walk = Walk();
  // The inner directory is named before the outer one, since a directory can only be removed once
  // it is empty.
  EXPECT_NE(walk.find("\rEntferne toten Verzeichnisast: " + dst / "dead/sub" + "\r\n" +
                      "\rEntferne toten Verzeichnisast: " + dst / "dead" + "\r\n"),
            std::string::npos)
      << walk;
  // The locked file keeps "stuck/sub" from being removed, and "stuck/sub" in turn keeps "stuck".
  // Each directory is still tried and gets its own error line.
  EXPECT_NE(walk.find("\rEntferne toten Verzeichnisast: " + dst / "stuck/sub" + "\r\n" +
                      "Fehler: Verzeichnisast kann nicht entfernt werden\r\n" +
                      "\rEntferne toten Verzeichnisast: " + dst / "stuck" + "\r\n" +
                      "Fehler: Verzeichnisast kann nicht entfernt werden\r\n"),
            std::string::npos)
      << walk;
  EXPECT_NE(walk.find("Entferne Dateileiche: readonly-orphan\r\n"), std::string::npos);
  // "readonly-orphan" is gone although it was read-only, while "stuck" remains with its locked
  // file.
  EXPECT_EQ(Names(dst), std::vector<std::string>({"kept", "stuck"}));
  EXPECT_TRUE(Exists(dst / "stuck/sub/locked"));
}

// RemoveOrphans is called directly with a list made up here, so no source directory with thousands
// of files has to be created.
TEST_F(OrphansTest, NameCeilingTurnsThePassOff) {
  WriteFile(dst / "orphan", "o");
  // The ceiling is a promise to the user, so the figures are written out
  // rather than taken from the constant they check.
  for (size_t count : {20005u, 20000u, 19999u}) {
    SCOPED_TRACE(count);
    NameList names;
    // None of the names d0, d1 and so on matches "orphan", so below the ceiling the file is a true
    // orphan and has to go.
    for (size_t i = 0; i < count; ++i) names.Add("d" + std::to_string(i));
    const bool too_many = count >= 20000u;
    // The ceiling itself already counts as too many: 19999 names are still used, 20000 are not.
    EXPECT_EQ(names.Full(), too_many);
    // The list stops growing at the ceiling, so 20005 added names leave 20000 stored. A full list
    // may therefore be incomplete, and removing by it could delete files that do have a source.
    EXPECT_EQ(names.names().size(), std::min<size_t>(count, 20000u));
    FaultPlatform system;
    TestRun test(system);
    bool header = false;
    RemoveOrphans(test.run, WalkContext(), src, OpenDir(dst, system), names, {}, nullptr, false,
                  header);
    test.console.Finish();
    // The orphan survives exactly when the list is full: it stays at 20005 and 20000 and goes at
    // 19999.
    EXPECT_EQ(Exists(dst / "orphan"), too_many);
    const std::string too_many_line = ConsoleText(
        "Zielverzeichnis enth\xC3\xA4lt zu viele Dateien, \"KillOrphans\" wird ignoriert.");
    EXPECT_EQ(system.console(), too_many ? "\r\n" + too_many_line + "\r\n"
                                         : Header() + "Entferne Dateileiche: orphan\r\n");
    // The console line names no directory; the reason does.
    EXPECT_EQ(system.error_output(),
              too_many ? "ramifexor: not removing orphans in \"" + dst +
                             "\": its source directory has 20000 entries or more\n"
                       : "");
  }
}

// A temporary file gets no special treatment: it has no counterpart in the source, so /LD alone
// removes it and reports it under its own name.
TEST_F(OrphansTest, LeftoverTemporaryFileIsAnOrphan) {
  KeepOneFile();
  WriteFile(dst / "~Ramifexor~.$$$", "partial");
  Run({"/LD"});
  EXPECT_EQ(Walk(), "." + Header() + "Entferne Dateileiche: ~Ramifexor~.$$$\r\n");
  EXPECT_FALSE(Exists(dst / "~Ramifexor~.$$$"));
}

// The marker protects only the directory it lies in, here with its data file, and not the rest of
// the branch. The sibling "dead/gone" is still removed.
TEST_F(OrphansTest, ProtectionMarkerInsideADeadBranchKeepsThatDirectory) {
  KeepOneFile();
  WriteFile(dst / "dead/kept/ramifexor.nodelete", "");
  WriteFile(dst / "dead/kept/data", "d");
  WriteFile(dst / "dead/gone/data", "d");
  Run({"/LD", "/LV"});
  std::string walk = Walk();
  EXPECT_NE(walk.find("\r\nSchutzdatei gefunden in " + dst / "dead/kept" + "\r\n"),
            std::string::npos)
      << walk;
  // "dead" itself cannot go because "dead/kept" is still in it, so the attempt ends in the usual
  // error line.
  EXPECT_NE(walk.find("\rEntferne toten Verzeichnisast: " + dst / "dead" +
                      "\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dst / "dead/kept/data"), "d");
  EXPECT_FALSE(Exists(dst / "dead/gone"));
}

// The marker lies in the target root, yet it must also cover "sub", which the source has too, and
// "other", which is a dead branch.
TEST_F(OrphansTest, ProtectionMarkerCoversTheSubtreeAndDoubtCountsAsPresent) {
  WriteFile(src / "sub/file", "x");
  WriteFile(dst / "ramifexor.nodelete", "");
  WriteFile(dst / "orphan", "o");
  WriteFile(dst / "sub/orphan", "o");
  WriteFile(dst / "other/orphan", "o");
  Run({"/LD", "/LV"});
  EXPECT_TRUE(Exists(dst / "orphan"));
  EXPECT_TRUE(Exists(dst / "sub/orphan"));
  EXPECT_TRUE(Exists(dst / "other/orphan"));

  // The real marker has to go first; otherwise the second run would be stopped by it and would
  // prove nothing about doubt.
  std::filesystem::remove(FsPath(dst / "ramifexor.nodelete"));
  FaultPlatform doubtful;
  // The marker has a second spelling, and here the query for it fails with an I/O error instead of
  // saying that the file is missing. Whether it exists is then unknown, and the run must act as if
  // it did.
  doubtful.Fail(Op::kStatEntry, "nodelete.ramifexor", ErrorKind::kIo);
  RunInProcess(doubtful, {src, dst, "/LD", "/LV"});
  EXPECT_TRUE(Exists(dst / "orphan"));
  EXPECT_NE(doubtful.console().find("Schutzdatei gefunden in " + dst + "\r\n"), std::string::npos);
}

// Seen from the target, "deep" has no counterpart in the source and looks like a dead branch, yet
// the source itself lies inside it. Removing it would destroy the very files being copied.
TEST_F(OrphansTest, SourceInsideTheTargetIsNeverRemoved) {
  dst = dir / "backup";
  src = dir / "backup/deep/source";
  WriteFile(src / "file", "x");
  Run({"/LD", "/LV"});
  EXPECT_EQ(ReadFile(src / "file"), "x");
  // The copy was still made, so the run did not simply refuse to work on nested trees.
  EXPECT_TRUE(Exists(dst / "file"));
}

// A listing that fails yields no names, and against an empty list every target entry would look
// like an orphan. The failure therefore has to turn removal off for that directory.
TEST_F(OrphansTest, FailedSourceListingRemovesNothing) {
  WriteFile(src / "sub/file", "x");
  WriteFile(dst / "sub/orphan", "o");
  platform.Fail(Op::kListDirectory, src / "sub", ErrorKind::kIo);
  Run({"/LD", "/LV"});
  EXPECT_TRUE(Exists(dst / "sub/orphan"));
}

// An empty source root, or one that cannot be listed, removes nothing: on
// real directories, as the user's drive would be.
TEST_F(OrphansTest, EmptyOrUnlistableSourceRootRemovesNothing) {
  for (const bool unlistable : {false, true}) {
    SCOPED_TRACE(unlistable ? "cannot be listed" : "empty");
    TempDir here;
    const std::string source = here / "src";
    const std::string target = here / "dst";
    MakeDirs(source);
    // The unlistable source does hold a file, so its case differs from the empty one in fact as
    // well as in the message.
    if (unlistable) WriteFile(source / "file", "x");
    WriteFile(target / "orphan", "o");
    WriteFile(target / "dead/inner", "i");
    FaultPlatform system;
    if (unlistable) system.Fail(Op::kListDirectory, source, ErrorKind::kIo);
    // Both cases end with exit code 2 under /E, so a script can tell that the mirror was not
    // completed.
    EXPECT_EQ(RunInProcess(system, {source, target, "/LD", "/LV", "/E"}), 2) << system.console();
    EXPECT_EQ(Names(target), std::vector<std::string>({"dead", "orphan"}));
    EXPECT_TRUE(Exists(target / "dead/inner"));
    const std::string line =
        unlistable ? "\r\nFehler: Verzeichnis \"" + source + "\" kann nicht gelesen werden.\r\n"
                   : "\r\nFehler: Quelle \"" + source +
                         "\" ist leer, im Ziel wird nichts entfernt.\r\n";
    // The tail from "Fertig." on is taken from the output itself, so only what precedes it is
    // fixed: banner, dot and the one error line, with no removal between. Should "Fertig." be
    // absent, substr gets npos and throws, which also fails the test.
    EXPECT_EQ(system.console(), kBanner + std::string(".") + line + system.console().substr(
                                    system.console().find("\r\nFertig.")))
        << system.console();
  }
}

// On real directories with the fault platform: a removal that fails
// removed nothing and takes nothing of the limit; a dead branch too large
// for what is left stays whole, and so does everything after it.
TEST_F(OrphansTest, LimitCountsWhatWasRemoved) {
  // With first_fails the removal of "a" is refused. The field left names what remains at the top
  // of the target, and line tells whether the message about the reached limit is expected.
  struct Case {
    const char* limit;
    bool first_fails;
    std::vector<std::string> left;
    bool line;
  };
  // The branch costs three: "dead" and its two files. With limit 2 and "a" failing, b and c use up
  // the limit. With 5, b and c take two and the branch exactly the other three, so no message
  // appears. With 4, a, b and c leave one, too little for the branch. With 0 nothing may go.
  const Case cases[] = {
      {"2", true, {"a", "dead", "kept"}, true},
      {"5", true, {"a", "kept"}, false},
      {"4", false, {"dead", "kept"}, true},
      {"0", false, {"a", "b", "c", "dead", "kept"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("/LDMAX ") + c.limit + (c.first_fails ? ", a fails" : ""));
    TempDir here;
    const std::string source = here / "src";
    const std::string target = here / "dst";
    WriteFile(source / "kept", "k");
    WriteFile(target / "kept", "k");
    SetModified(target / "kept", Modified(source / "kept"));
    for (const char* name : {"a", "b", "c", "dead/x", "dead/y"}) WriteFile(target / name, "o");
    FaultPlatform system;
    // Sorted listings bring a, b and c before "dead". In another order the branch could use the
    // limit first and other names would be left.
    system.SortListings();
    if (c.first_fails) system.Fail(Op::kRemoveFile, target / "a", ErrorKind::kAccessDenied);
    // Every case ends with 2, also the one that stays within its limit, since there the removal of
    // "a" failed.
    EXPECT_EQ(RunInProcess(system, {source, target, "/LD", "/LV", "/LDMAX", c.limit, "/E"}), 2)
        << system.console();
    EXPECT_EQ(Names(target), c.left) << system.console();
    // A branch that stays, stays whole.
    if (Exists(target / "dead")) {
      EXPECT_EQ(Names(target / "dead"), std::vector<std::string>({"x", "y"}));
    }
    const std::string limit_line = "\r\nFehler: Grenze von " + std::string(c.limit) +
                                   " Entfernungen erreicht, weitere Dateileichen bleiben.\r\n";
    const size_t at = system.console().find(limit_line);
    EXPECT_EQ(at != std::string::npos, c.line) << system.console();
    // Nothing is removed, nor said to be, after the line.
    if (at != std::string::npos) {
      // The search starts at the limit message, so removals reported before it are allowed.
      EXPECT_EQ(system.console().find("Entferne", at), std::string::npos) << system.console();
    }
  }
}

// A dead branch that gains an entry between its count and its removal
// takes no more than it was counted at: the run stays within its limit.
TEST_F(OrphansTest, ABranchThatGrowsAfterItWasCountedTakesNoMore) {
  KeepOneFile();
  // The branch counts five entries: "dead", "dead/sub" and the three files. With a, b and c that
  // makes eight, exactly the limit used below.
  for (const char* name : {"a", "b", "c", "dead/x", "dead/y", "dead/sub/z"}) {
    WriteFile(dst / name, "o");
  }
  int listings = 0;
  platform.SortListings();
  platform.BeforeCall([&](Op op, const std::string& path) {
    // Only listings of "dead" itself are counted, because the increment comes last in the
    // condition. The first listing belongs to the count and the second to the removal, so the new
    // file appears between the two.
    if (op == Op::kListDirectory && path == dst / "dead" && ++listings == 2) {
      WriteFile(dst / "dead/extra", "e");
    }
  });
  const auto before = Snapshot(dst);
  Run({"/LD", "/LV", "/LDMAX", "8"});  // a, b, c and the five of the branch
  // Without exactly two listings the extra file would have come at the wrong moment or not at all,
  // and the figures below would mean nothing.
  ASSERT_EQ(listings, 2);
  const auto after = Snapshot(dst);
  size_t removed = 0;
  for (const auto& [path, content] : before) removed += after.contains(path) ? 0 : 1;
  // The extra file is not in the first snapshot, so its removal is added by hand. The expected
  // eight are a, b, c, x, y, z, "dead/sub" and the extra file. That leaves nothing of the limit
  // for "dead", which is why it must still exist.
  EXPECT_EQ(removed + (Exists(dst / "dead/extra") ? 0 : 1), 8u) << platform.console();
  EXPECT_TRUE(Exists(dst / "dead")) << platform.console();
}

// Under a limit a dead branch whose content cannot be counted stays whole,
// said as for one that cannot be removed; the rest goes.
TEST_F(OrphansTest, ABranchThatCannotBeCountedStaysWhole) {
  KeepOneFile();
  for (const char* name : {"a", "dead/x", "dead/y", "dead/sub/z"}) WriteFile(dst / name, "o");
  platform.SortListings();
  // The failure lies one level below "dead", so the count breaks off inside the branch. The limit
  // of 100 is ample and cannot be what keeps it.
  platform.Fail(Op::kListDirectory, dst / "dead/sub", ErrorKind::kIo);
  EXPECT_EQ(Run({"/LD", "/LV", "/LDMAX", "100", "/E"}), 2);
  EXPECT_EQ(Names(dst), std::vector<std::string>({"dead", "kept"}));
  // Even x and y stay, although they could be listed and removed: the count comes before any
  // removal in the branch.
  EXPECT_EQ(Names(dst / "dead"), std::vector<std::string>({"sub", "x", "y"}));
  EXPECT_NE(Walk().find("Entferne Dateileiche: a\r\n\rEntferne toten Verzeichnisast: " +
                        dst / "dead" + "\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n"),
            std::string::npos)
      << Walk();
}

// Every call of a run under a limit fails once in turn, the counting of a
// dead branch's content among them: no failure takes the run past its
// limit or a branch that does not fit in part, and the next run completes
// the mirror.
TEST_F(OrphansTest, NoFailedCallTakesARunPastItsLimit) {
  // Every round needs untouched trees, as each run changes its target. Eight entries can go: three
  // files and the branch of five.
  auto plant = [](const std::string& source, const std::string& target) {
    WriteFile(source / "kept", "k");
    WriteFile(target / "kept", "k");
    SetModified(target / "kept", Modified(source / "kept"));
    for (const char* name : {"a", "b", "c", "dead/x", "dead/y", "dead/sub/z"}) {
      WriteFile(target / name, "o");
    }
  };
  const std::vector<std::string> dead = {"dead", "dead/sub", "dead/sub/z", "dead/x", "dead/y"};
  const Op ops[] = {Op::kOpenDirectory, Op::kListDirectory, Op::kListEntry, Op::kStatEntry,
                    Op::kRemoveFile, Op::kRemoveEmptyDirectory};
  // With 3 the branch of five does not fit after a, b and c; with 8 all go.
  for (const char* limit : {"3", "8"}) {
    // A run without faults tells how often each operation is called, and these figures bound the
    // loop below. A call added to the program is thus covered without a change here.
    std::map<Op, int> reached;
    {
      TempDir here;
      plant(here / "src", here / "dst");
      FaultPlatform clean;
      // Both runs sort their listings, so the nth call of an operation in the faulty run is the
      // one counted here.
      clean.SortListings();
      RunInProcess(clean, {here / "src", here / "dst", "/LD", "/LV", "/LDMAX", limit});
      for (Op op : ops) reached[op] = clean.calls(op);
    }
    for (Op op : ops) {
      for (int n = 1; n <= reached[op]; ++n) {
        SCOPED_TRACE(std::string("/LDMAX ") + limit + ", " + OpName(op) + " #" +
                     std::to_string(n));
        TempDir here;
        const std::string target = here / "dst";
        plant(here / "src", target);
        const auto before = Snapshot(target);
        FaultPlatform system;
        system.SortListings();
        system.FailNth(op, n, ErrorKind::kIo);
        RunInProcess(system, {here / "src", target, "/LD", "/LV", "/LDMAX", limit});
        const auto after = Snapshot(target);
        size_t removed = 0;
        for (const auto& [path, content] : before) removed += after.contains(path) ? 0 : 1;
        // Fewer removals than the limit are fine, since a failed call may stop some of them. More
        // are not.
        EXPECT_LE(removed, static_cast<size_t>(std::stoul(limit))) << system.console();
        // Even if one of a, b and c fails and leaves some of the limit, at most three entries may
        // go, so the branch of five can never fit and must be whole.
        if (std::string(limit) == "3") {
          for (const std::string& path : dead) EXPECT_TRUE(Exists(target / path)) << path;
        }
        // A failed call must not leave a file or directory open behind it.
        EXPECT_EQ(system.open_files(), 0u);
        EXPECT_EQ(system.open_directories(), 0u);
        // The second run has no faults and a limit of eight, enough for everything planted, so
        // whatever the first run left behind must go now.
        FaultPlatform again;
        RunInProcess(again, {here / "src", target, "/LD", "/LV", "/LDMAX", "8"});
        EXPECT_EQ(Names(target), std::vector<std::string>({"kept"})) << again.console();
      }
    }
  }
}

}  // namespace
}  // namespace ramifexor::testing
