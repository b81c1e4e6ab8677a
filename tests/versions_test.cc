// The versions folder (/V, /VT) on the memory file system: what a run
// replaces or removes is kept, with name, content and time, in one folder
// per run; never lost where keeping fails; the folder itself never walked,
// never removed; old run folders pruned by name alone.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"
#include "transfer/versions.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

constexpr DosDateTime kOld = Dos(2020, 1, 1, 10, 0);
constexpr DosDateTime kOlder = Dos(2019, 6, 2, 8, 30);
constexpr DosDateTime kNew = Dos(2024, 5, 17, 12, 0);
// The memory's clock stands at 2026-12-18 04:05:06.
constexpr char kRunFolder[] = "2026-12-18_040506";

std::string Src(const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? "src" : "src/" + relative);
}
std::string Dst(const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? "dst" : "dst/" + relative);
}
std::string Versions(const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? "versions" : "versions/" + relative);
}

MemoryEntry File(const std::string& content, DosDateTime time) {
  return {EntryKind::kFile, false, content, time};
}
MemoryEntry Dir() { return {EntryKind::kDirectory, false, "", kNoDosDateTime}; }

int RunOn(MemoryPlatform& memory, std::vector<std::string> switches) {
  std::vector<std::string> parameters = {Src(), Dst()};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  memory.ClearConsole();
  memory.ClearChanges();
  return RunInProcess(memory, parameters);
}

// A source with a newer file, and a target with the older one, an orphan,
// an orphan link and a dead branch.
void PlantReplacedOrphansAndBranch(MemoryPlatform& memory) {
  memory.AddFile(Src("a"), "new a", kNew);
  memory.AddFile(Src("sub/b"), "b", kOld);
  memory.AddFile(Dst("a"), "old a", kOld);
  memory.AddFile(Dst("sub/b"), "b", kOld);
  memory.AddFile(Dst("sub/orphan"), "orphan", kOlder);
  memory.AddFile(Dst("dead/f"), "dead f", kOlder);
  memory.AddFile(Dst("dead/inner/g"), "dead g", kOld);
  memory.AddDirectory(Dst("dead/empty"));
}

const Tree& MirroredTarget() {
  static const Tree tree = {{"a", File("new a", kNew)}, {"sub", Dir()}, {"sub/b", File("b", kOld)}};
  return tree;
}

std::string Folder(const std::string& relative) {
  return std::string(kRunFolder) + "/" + relative;
}

// Every old entry, under its path below the target root, in the run's folder.
Tree KeptOf(const std::string& folder) {
  return {{folder, Dir()},
          {folder + "/a", File("old a", kOld)},
          {folder + "/sub", Dir()},
          {folder + "/sub/orphan", File("orphan", kOlder)},
          {folder + "/dead", Dir()},
          {folder + "/dead/f", File("dead f", kOlder)},
          {folder + "/dead/inner", Dir()},
          {folder + "/dead/inner/g", File("dead g", kOld)}};
}

struct Placement {
  const char* name;
  bool other_volume;  // the versions folder on another file system than the target
  const char* workers;
};

class VersionsKept : public ::testing::TestWithParam<Placement> {};

TEST_P(VersionsKept, EveryReplacedAndRemovedFileAndTheNextRunKeepsNothing) {
  MemoryPlatform memory;
  if (GetParam().other_volume) memory.MakeVolume(Versions(), {});
  PlantReplacedOrphansAndBranch(memory);
  const std::vector<std::string> switches = {"/LD", "/LV", "/V", Versions(), "/J",
                                             GetParam().workers, "/E"};
  EXPECT_EQ(RunOn(memory, switches), 0) << memory.console() << memory.errors();
  EXPECT_EQ(memory.Tree(Dst()), MirroredTarget()) << memory.console();
  EXPECT_EQ(memory.Tree(Versions()), KeptOf(kRunFolder)) << memory.console();
  // The console says what it always said: the keeping is silent.
  EXPECT_NE(memory.console().find("Entferne Dateileiche: orphan\r\n"), std::string::npos);
  EXPECT_EQ(memory.console().find("Fehler"), std::string::npos) << memory.console();
  EXPECT_EQ(memory.open_handles(), 0u);

  // Nothing to replace or remove: no folder, no change at all.
  memory.SetLocalNow({2026, 12, 19, 1, 2, 3});
  EXPECT_EQ(RunOn(memory, switches), 0) << memory.console();
  EXPECT_EQ(memory.changes(), ChangeLog()) << memory.console();
  EXPECT_EQ(memory.Tree(Versions()), KeptOf(kRunFolder));
}

INSTANTIATE_TEST_SUITE_P(, VersionsKept,
                         ::testing::Values(Placement{"same_volume", false, "1"},
                                           Placement{"same_volume_eight_workers", false, "8"},
                                           Placement{"other_volume", true, "1"},
                                           Placement{"other_volume_eight_workers", true, "8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On the same volume a keep is one move: no copy, no removal of the file.
TEST(VersionsTest, OnTheSameVolumeEachEntryIsMovedOnce) {
  MemoryPlatform memory;
  PlantReplacedOrphansAndBranch(memory);
  ASSERT_EQ(RunOn(memory, {"/LD", "/LV", "/V", Versions()}), 0);
  const ChangeLog changes = memory.changes();
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& change : changes) n += change.starts_with(prefix) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("MoveEntry "), 4) << ::testing::PrintToString(changes);
  EXPECT_EQ(count("RemoveFile "), 0) << ::testing::PrintToString(changes);
  // The old target goes into the folder before the new copy takes its name.
  size_t moved = changes.size();
  size_t placed = changes.size();
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i] == "MoveEntry " + Dst("a") + " -> " + Versions(Folder("a"))) moved = i;
    if (changes[i].starts_with("RenameOver ") && changes[i].ends_with(" -> " + Dst("a"))) {
      placed = i;
    }
  }
  EXPECT_LT(moved, placed) << ::testing::PrintToString(changes);
  EXPECT_LT(placed, changes.size()) << ::testing::PrintToString(changes);
}

TEST(VersionsTest, AFolderOfTheSameSecondGetsTheNextNumber) {
  MemoryPlatform memory;
  PlantReplacedOrphansAndBranch(memory);
  memory.AddDirectory(Versions(kRunFolder));
  memory.AddFile(Versions(std::string(kRunFolder) + "_2/x"), "another run's", kOld);
  ASSERT_EQ(RunOn(memory, {"/LD", "/LV", "/V", Versions()}), 0) << memory.console();
  Tree expected = KeptOf(std::string(kRunFolder) + "_3");
  expected[kRunFolder] = Dir();
  expected[std::string(kRunFolder) + "_2"] = Dir();
  expected[std::string(kRunFolder) + "_2/x"] = File("another run's", kOld);
  EXPECT_EQ(memory.Tree(Versions()), expected);
}

// Where the old file cannot be kept, it stays: no replace, no removal, a
// line and a reason for each, and a failure for /E.
TEST(VersionsTest, WhatCannotBeKeptStaysInTheTarget) {
  MemoryPlatform memory;
  memory.MakeVolume(Versions(), {});
  PlantReplacedOrphansAndBranch(memory);
  memory.AddLink(Dst("link"), Src("a"));
  const Tree before = memory.Tree(Dst());
  // A copy onto another volume must read the old file first.
  memory.DenyReading(Dst("a"));
  memory.DenyReading(Dst("sub/orphan"));
  memory.DenyReading(Dst("dead/inner/g"));
  EXPECT_EQ(RunOn(memory, {"/LD", "/LV", "/V", Versions(), "/E"}), 2);
  Tree expected = before;
  expected.erase("dead/f");  // the one that could be kept went
  expected.erase("dead/empty");
  EXPECT_EQ(memory.Tree(Dst()), expected) << memory.console();
  const std::string& console = memory.console();
  EXPECT_NE(console.find("a (5 Byte, ") , std::string::npos) << console;
  EXPECT_NE(console.find(") Fehler beim Aufbewahren der alten Zieldatei!\r\n"), std::string::npos)
      << console;
  for (const std::string& path : {Dst("sub/orphan"), Dst("dead/inner/g"), Dst("link")}) {
    EXPECT_NE(console.find("\rFehler: \"" + path + "\" kann nicht aufbewahrt werden und bleibt im "
                           "Ziel.\r\n"),
              std::string::npos)
        << path << "\n" << console;
  }
  EXPECT_NE(memory.errors().find("cannot keep \"" + Dst("link") + "\""), std::string::npos)
      << memory.errors();
  EXPECT_EQ(memory.Tree(Versions(Folder("dead"))), (Tree{{"f", File("dead f", kOlder)},
                                                         {"inner", Dir()}}));
}

// The preview keeps nothing, makes nothing, and says what it always said.
TEST(VersionsTest, AListOnlyRunKeepsNothing) {
  MemoryPlatform plain;
  MemoryPlatform keeping;
  for (MemoryPlatform* memory : {&plain, &keeping}) PlantReplacedOrphansAndBranch(*memory);
  RunOn(plain, {"/LD", "/LV", "/L"});
  EXPECT_EQ(RunOn(keeping, {"/LD", "/LV", "/L", "/V", Versions(), "/VT", "0"}), 0);
  EXPECT_EQ(keeping.console(), plain.console());
  EXPECT_EQ(keeping.changes(), ChangeLog());
}

// A versions folder inside the target is none of the target's orphans, nor
// part of a dead branch, and no source directory of its name is mirrored
// into it.
TEST(VersionsTest, AVersionsFolderInsideTheTargetIsNeverWalkedNorRemoved) {
  // Where it lies, and whether the source has a directory of its name.
  const std::vector<std::pair<std::string, bool>> places = {
      {"versions", false}, {"versions", true}, {"old/versions", false}};
  for (const auto& [inside, in_source_too] : places) {
    SCOPED_TRACE(inside + (in_source_too ? " in the source too" : ""));
    MemoryPlatform memory;
    // Listed first, before anything else of the run is kept.
    memory.AddFile(Dst(inside + "/2020-01-01_000000/x"), "kept long ago", kOld);
    memory.AddFile(Src("sub/b"), "b", kOld);
    memory.AddFile(Dst("dead/f"), "dead f", kOlder);
    if (in_source_too) memory.AddFile(Src(inside + "/y"), "y", kOld);
    const std::vector<std::string> switches = {"/LD", "/LV", "/V", Dst(inside)};
    RunOn(memory, switches);
    const Tree kept = memory.Tree(Dst(inside));
    EXPECT_EQ(kept.at("2020-01-01_000000/x"), File("kept long ago", kOld));
    EXPECT_EQ(kept.at(Folder("dead/f")), File("dead f", kOlder)) << memory.console();
    EXPECT_EQ(kept.count("y"), 0u);
    EXPECT_EQ(memory.console().find("Entferne Dateileiche: 2020"), std::string::npos);
    RunOn(memory, switches);
    EXPECT_EQ(memory.Tree(Dst(inside)), kept);
  }
}

TEST(VersionsTest, WrongCommandLinesRunNothing) {
  const std::vector<std::vector<std::string>> wrong = {
      {"/V", Src("versions")},  // inside the source: mirrored into itself
      {"/V", Src()},
      {"/V", Src("not/yet/there")},
      {"/V", Dst()},  // the target itself
      {"/VT", "30"},  // without /V
      {"/V", Versions(), "/VT", "-1"},
      {"/V", Versions(), "/VT", "100000"},
      {"/V", Versions(), "/VT", "3d"},
      {"/V", Versions(), "/VT"},
      {"/V"},
  };
  for (std::vector<std::string> switches : wrong) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    MemoryPlatform memory;
    PlantReplacedOrphansAndBranch(memory);
    switches.insert(switches.begin(), "/E");
    EXPECT_EQ(RunOn(memory, switches), 2);
    EXPECT_NE(memory.console().find("Syntax: "), std::string::npos);
    EXPECT_EQ(memory.changes(), ChangeLog());
  }
}

// Only directories whose names have exactly the run folder's form, and that
// are older than the days given, go, whole; nothing through a link.
TEST(VersionsTest, PruningRemovesOnlyOldRunFolders) {
  MemoryPlatform memory;
  PlantReplacedOrphansAndBranch(memory);
  const std::vector<std::string> stay = {
      "2026-11-18_040506",     // exactly 30 days: not older
      "2026-12-01_000000",     // recent
      "2026-11-01_00000",      // too short
      "2026-11-01_000000_1",   // no such number
      "2026-11-01_000000_02",  // nor with a leading zero
      "2026-11-01_000000x",    //
      "2026-13-01_000000",     // no such month
      "notes",
  };
  const std::vector<std::string> go = {"2026-11-18_040505", "2025-01-01_120000_2",
                                       "2001-02-03_040506_17"};
  for (const std::string& name : stay) memory.AddFile(Versions(name + "/kept"), name, kOld);
  for (const std::string& name : go) memory.AddFile(Versions(name + "/deep/old"), name, kOld);
  memory.AddDirectory(Versions("2010-01-01_000000_3/empty"));
  memory.AddFile(Versions("2010-01-01_000000_4"), "a file of that name", kOld);
  memory.AddFile(MemoryPlatform::Path("elsewhere/precious"), "p", kOld);
  memory.AddLink(Versions("2010-01-01_000000_5"), MemoryPlatform::Path("elsewhere"));
  EXPECT_EQ(RunOn(memory, {"/V", Versions(), "/VT", "30", "/E"}), 0) << memory.errors();
  const Tree after = memory.Tree(Versions());
  for (const std::string& name : stay) EXPECT_EQ(after.count(name + "/kept"), 1u) << name;
  for (const std::string& name : go) EXPECT_EQ(after.count(name), 0u) << name;
  EXPECT_EQ(after.count("2010-01-01_000000_3"), 0u);
  EXPECT_EQ(after.at("2010-01-01_000000_4"), File("a file of that name", kOld));
  EXPECT_TRUE(after.at("2010-01-01_000000_5").link);
  EXPECT_EQ(memory.Tree(MemoryPlatform::Path("elsewhere")),
            (Tree{{"precious", File("p", kOld)}}));
  // This run's own folder holds what it replaced.
  EXPECT_EQ(after.at(Folder("a")), File("old a", kOld));
}

// A scrambled target keeps its entries as they stand there: scrambled names,
// scrambled content.
TEST(VersionsTest, AScrambledTargetKeepsWhatStandsInIt) {
  MemoryPlatform memory;
  memory.AddFile(Src("dir/a"), "first", kOld);
  const std::vector<std::string> scrambled = {"/SN", "/SD", "/P", "secret"};
  ASSERT_EQ(RunOn(memory, scrambled), 0);
  const Tree first = memory.Tree(Dst());
  memory.AddFile(Src("dir/a"), "second", kNew);
  std::vector<std::string> keeping = scrambled;
  keeping.insert(keeping.end(), {"/V", Versions()});
  ASSERT_EQ(RunOn(memory, keeping), 0) << memory.console();
  Tree expected;
  for (const auto& [path, entry] : first) expected[Folder(path)] = entry;
  expected[kRunFolder] = Dir();
  EXPECT_EQ(memory.Tree(Versions()), expected);
}

TEST(VersionsTest, RunFolderNamesReadBack) {
  const ramifexor::LocalTime moment{2026, 2, 3, 4, 5, 6};
  ramifexor::LocalTime read;
  ASSERT_TRUE(ParseRunFolderName(RunFolderName(moment), read));
  EXPECT_EQ(read, moment);
  ASSERT_TRUE(ParseRunFolderName(RunFolderName(moment, 12), read));
  EXPECT_EQ(read, moment);
  EXPECT_EQ(RunFolderName(moment, 2), "2026-02-03_040506_2");
  EXPECT_EQ(SecondsBetween({2024, 2, 28, 23, 0, 0}, {2024, 3, 1, 0, 0, 0}), 25 * 3600);
}

}  // namespace
}  // namespace ramifexor::testing
