// The list-only switch /L changes nothing and shows what the same run would
// do; /E gives scripts an exit status that tells failures apart.
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "transfer/transfer_file.h"
#include "tests/preview_fixture.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

// Everything a run could change about the entries below `dir`: kind,
// content, last-write time to the system's resolution, and permission bits
// and extended attributes, or attributes.
std::map<std::string, std::string> Fingerprint(const std::string& dir) {
  // Two of these maps are compared for equality. A missing root gives an empty map rather than an
  // error, so a tree that does not exist yet can be compared as well.
  std::map<std::string, std::string> prints;
  const fs::path root = FsPath(dir);
  // Looks at the root without following it, so a link that points nowhere still counts as present.
  if (!fs::exists(fs::symlink_status(root))) return prints;
  std::vector<fs::path> paths = {root};
  // The iterator does not descend into linked directories, and it leaves out the root, which is
  // why the list starts with it.
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
  for (const fs::path& path : paths) {
    std::string print = EntryMetadata(PathText(path));
    if (print.empty()) continue;
    // Content is read from regular files only. A link is described by its metadata alone, not by
    // what it points to.
    if (fs::is_regular_file(fs::symlink_status(path))) print += " " + ReadFile(PathText(path));
    // Keys start at the root's own name: for a root /tmp/t the file /tmp/t/src/a becomes t/src/a,
    // and the root itself t.
    prints[PathText(path.lexically_relative(root.parent_path()))] = print;
  }
  return prints;
}

// Plants one starting state. The name is more than a label, because the test compares it to decide
// where the source lies.
struct Tree {
  const char* name;
  std::function<void(const std::string& src, const std::string& dst)> build;
};

const Tree kTrees[] = {
    {"mixed",
     [](const std::string& src, const std::string& dst) {
       WriteFile(src / "new", "new file");
       WriteFile(src / "newer", "newer content");
       Old(dst / "newer", "older");
       Old(src / "same", "same content", 1500000000);
       Old(dst / "same", "same content", 1400000000);  // equal content, older: /MD5 says identical
       // Size, content and time agree here, so only the permission bits set below can tell the
       // pair apart.
       Old(src / "current", "c", 1500000000);
       Old(dst / "current", "c", 1500000000);
       // The real run narrows the target's bits.
       fs::permissions(FsPath(src / "current"), fs::perms::owner_read | fs::perms::owner_write);
       WriteFile(dst / "orphan", "o");
       WriteFile(dst / "~Ramifexor~.$$$", "leftover");
       WriteFile(dst / "dead/sub/file", "d");
       WriteFile(dst / "dead/locked/keep", "k");
       // Whether the branch can go depends on this file, and a preview has to find that out
       // without attempting a removal. The branch named gone holds no such file.
       MakeReadOnly(dst / "dead/locked/keep");
       WriteFile(dst / "gone/inner/file", "g");
       WriteFile(src / "kept/file", "x");
       WriteFile(dst / "kept/ramifexor.nodelete", "");
       WriteFile(dst / "kept/orphan", "stays");
       WriteFile(src / "fresh/deeper/file", "a whole new subtree");
       WriteFile(src / "blocked/file", "x");
       WriteFile(dst / "blocked", "a file where the source has a directory");
       WriteFile(src / "skipped/ignore.ramifexor", "");
       WriteFile(src / "skipped/file", "x");
     }},
    {"no target yet",
     [](const std::string& src, const std::string&) {
       // The target is left unplanted, so the preview has to describe copies into directories that
       // it must not create.
       WriteFile(src / "a", "a");
       WriteFile(src / "sub/b", "b");
       WriteFile(src / "sub/deeper/c", "c");
     }},
    {"case differs",
     [](const std::string& src, const std::string& dst) {
       // After the copy of "readme" the exact name wins and "README" is an
       // orphan: the preview must see the target as the copies leave it.
       WriteFile(src / "readme", "new");
       Old(dst / "README", "old");
       WriteFile(src / "Data/file", "x");
       WriteFile(dst / "data/file", "y");
     }},
    {"source inside target",
     [](const std::string& src, const std::string&) {
       // With the source at dst/src this file is dst/src/src/file. Its place in the mirror would
       // be dst/src/file, which lies in the source itself.
       WriteFile(src / "src/file", "x");
       WriteFile(src / "file", "y");
     }},
};

// Every set is tried on every tree, six times four or 24 pairs of runs. The first, empty set is a
// plain copy without removals.
const std::vector<std::string> kSwitchSets[] = {
    {}, {"/LD"}, {"/LD", "/LV"}, {"/LD", "/LV", "/MD5"}, {"/A", "/LD"}, {"/SN", "/LD", "/LV"},
};

// Preview and real run share one tree, and the preview must come first: the real run changes the
// tree, and a preview after it would find other work to list.
TEST(ListOnly, ChangesNothingAndShowsWhatTheRunThenDoes) {
  for (const Tree& tree : kTrees) {
    for (const std::vector<std::string>& switches : kSwitchSets) {
      SCOPED_TRACE(std::string(tree.name) + " " + ::testing::PrintToString(switches));
      TempDir dir;
      // "source inside target" mirrors dst/src into dst.
      const bool inside = std::string(tree.name) == "source inside target";
      const std::string dst = dir / "dst";
      const std::string src = inside ? dst / "src" : dir / "src";
      tree.build(src, dst);
      std::vector<std::string> parameters = {src, dst};
      parameters.insert(parameters.end(), switches.begin(), switches.end());

      // Covers the whole temporary directory, so a change to the source is noticed as well as one
      // to the target.
      const auto before = Fingerprint(dir.path());
      FaultPlatform preview;
      // The switch goes into a copy, so the real run below gets the same parameters without it.
      std::vector<std::string> listed = parameters;
      listed.push_back("/L");
      RunInProcess(preview, listed);
      EXPECT_EQ(Fingerprint(dir.path()), before);
      // Equal fingerprints would not reveal a change that was undone before the second one was
      // taken, so the platform's own record must be empty too.
      EXPECT_TRUE(preview.changes().empty()) << ::testing::PrintToString(preview.changes());

      FaultPlatform real;
      RunInProcess(real, parameters);
      // The comparison ends before the summary, whose wording differs between the two runs.
      EXPECT_EQ(AsRealTranscript(preview.console()), UpToSummary(real.console()))
          << preview.console();
    }
  }
}

TEST(ListOnly, AnnouncesItselfAndSumsUpWhatWouldBeCopied) {
  TempDir dir;
  WriteFile(dir / "src/a", "12345");
  // At 1500 bytes the size needs the thousands dot, in the file line as 1.500 and in the total of
  // 5 + 1500 as 1.505.
  WriteFile(dir / "src/sub/b", std::string(1500, 'b'));
  FaultPlatform preview;
  EXPECT_EQ(RunInProcess(preview, {dir / "src", dir / "dst", "/L"}), 0);
  EXPECT_EQ(preview.console(),
            kBanner + Lines({ConsoleText("Nur Liste: es wird nichts ver\xC3\xA4ndert."), "."}) +
                dir / "src" + " -> " + dir / "dst" + "\r\na (5 Byte, neu) wird kopiert\r\n.\r\n" +
                dir / "src/sub" + " -> " + dir / "dst/sub" +
                "\r\nb (1.500 Byte, neu) wird kopiert\r\n" +
                Lines({"", "Fertig.", "2 Verzeichnisse durchsucht.",
                       ConsoleText("2 Dateien w\xC3\xBCrden kopiert."),
                       ConsoleText("1.505 Byte w\xC3\xBCrden kopiert."), ""}));
  EXPECT_FALSE(Exists(dir / "dst"));
}

TEST(ListOnly, UsageTextDoesNotAnnounceIt) {
  FaultPlatform platform;
  // The second path is missing, so the run ends in the usage text although the switch itself is
  // valid.
  RunInProcess(platform, {"only-one", "/L"});
  EXPECT_EQ(platform.console().find("Nur Liste"), std::string::npos);
}

// Exit status with /E: 2 after any failure, 0 after a clean run, also in a
// preview; without /E every completed run ends with 0.
TEST(ErrorExitStatus, FailuresGiveTwo) {
  // The status is the one expected with /E. The builder also receives the platform, so that a case
  // can inject failures besides planting files.
  struct Case {
    const char* name;
    std::function<void(const std::string& src, const std::string& dst, FaultPlatform&)> build;
    std::vector<std::string> switches;
    int status;
    // False where only the real run is tested: a preview copies nothing, so a failure injected
    // into a write would never occur in it.
    bool also_in_preview;
  };
  const Case cases[] = {
      {"clean run", [](auto& src, auto&, auto&) { WriteFile(src / "a", "a"); }, {}, 0, true},
      {"missing source", [](auto&, auto&, auto&) {}, {}, 2, true},
      {"target not created",
       [](auto& src, auto& dst, auto&) {
         WriteFile(src / "sub/a", "a");
         WriteFile(dst / "sub", "file in the way");
       },
       {}, 2, true},
      {"source inside its target",
       [](auto& src, auto&, auto&) { WriteFile(src / "src/a", "a"); }, {}, 2, true},
      {"dead branch kept by a read-only file",
       [](auto& src, auto& dst, auto&) {
         MakeDirs(src);
         WriteFile(dst / "dead/locked", "x");
         MakeReadOnly(dst / "dead/locked");
       },
       {"/LD", "/LV"}, 2, true},
      {"unreadable source directory",
       [](auto& src, auto&, auto& platform) {
         WriteFile(src / "sub/a", "a");
         // Only the subdirectory fails, the root can still be listed. A preview has to list
         // directories too, so it meets the same failure.
         platform.Fail(Op::kListDirectory, src / "sub", ErrorKind::kAccessDenied);
       },
       {}, 2, true},
      {"copy failed",
       [](auto& src, auto&, auto& platform) {
         WriteFile(src / "a", "a");
         // The failure is tied to the temporary name because the copy writes its data there, not
         // under the name a.
         platform.Fail(Op::kWrite, TempFileName, ErrorKind::kNoSpace);
       },
       {}, 2, false},
      {"orphan not removed, no line",
       [](auto& src, auto& dst, auto& platform) {
         MakeDirs(src);
         WriteFile(dst / "orphan", "o");
         platform.Fail(Op::kRemoveFile, dst / "orphan", ErrorKind::kAccessDenied);
       },
       {"/LD"}, 2, false},
      {"protected and ignored are no failures",
       [](auto& src, auto& dst, auto&) {
         WriteFile(src / "skip/ignore.ramifexor", "");
         WriteFile(dst / "nodelete.ramifexor", "");
         WriteFile(dst / "orphan", "o");
       },
       {"/LD"}, 0, true},
  };
  for (const Case& c : cases) {
    for (bool preview : {false, true}) {
      if (preview && !c.also_in_preview) continue;
      // A case runs with and without /E, in both modes where a preview applies, each time on a
      // fresh tree and platform so that no earlier run leaves a trace.
      for (bool asked : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (preview ? " /L" : "") + (asked ? " /E" : ""));
        TempDir dir;
        // Must match the case's name exactly. Otherwise the source would lie beside the target and
        // the expected failure would not arise.
        const bool inside = std::string(c.name) == "source inside its target";
        const std::string dst = dir / "dst";
        const std::string src = inside ? dst / "src" : dir / "src";
        FaultPlatform platform;
        c.build(src, dst, platform);
        std::vector<std::string> parameters = {src, dst};
        parameters.insert(parameters.end(), c.switches.begin(), c.switches.end());
        if (preview) parameters.push_back("/L");
        if (asked) parameters.push_back("/E");
        EXPECT_EQ(RunInProcess(platform, parameters), asked ? c.status : 0) << platform.console();
      }
    }
  }
}

TEST(ErrorExitStatus, WrongCommandLineWithItGivesTwo) {
  // The switch counts even if the rest of the command line is unusable: /E alone, without any
  // path, gives 2, while a single path without it gives 0.
  for (const auto& [parameters, status] :
       std::vector<std::pair<std::vector<std::string>, int>>{{{"a", "b", "/Q", "/E"}, 2},
                                                             {{"/E"}, 2},
                                                             {{"a", "b", "/Q"}, 0},
                                                             {{"a"}, 0}}) {
    FaultPlatform platform;
    EXPECT_EQ(RunInProcess(platform, parameters), status) << ::testing::PrintToString(parameters);
    // The prompt has to appear in all four rows, so the status changes but not what the user is
    // shown.
    EXPECT_NE(platform.console().find("Abbruch mit [Enter]"), std::string::npos);
  }
}

}  // namespace
}  // namespace ramifexor::testing
