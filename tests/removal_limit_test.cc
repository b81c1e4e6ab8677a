// What keeps a scheduled mirror from wiping its own backup: an empty source
// root removes nothing, and /LDMAX caps what one run removes, the same
// entries whatever the number of workers. On the memory file system.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

std::string Source() { return MemoryPlatform::Path("src"); }
std::string Target() { return MemoryPlatform::Path("dst"); }

int RunOn(MemoryPlatform& memory, std::vector<std::string> switches) {
  std::vector<std::string> parameters = {Source(), Target()};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  memory.ClearConsole();
  return RunInProcess(memory, parameters);
}

std::string EmptySourceLine() {
  return "\r\nFehler: Quelle \"" + Source() + "\" ist leer, im Ziel wird nichts entfernt.\r\n";
}
std::string LimitLine(const std::string& limit) {
  return "\r\nFehler: Grenze von " + limit +
         " Entfernungen erreicht, weitere Dateileichen bleiben.\r\n";
}

// A target with files, a dead branch and a link, for a source that lacks
// them all.
void PlantTarget(MemoryPlatform& memory) {
  memory.AddFile(MemoryPlatform::Path("dst/a"), "a");
  memory.AddFile(MemoryPlatform::Path("dst/dead/inner/x"), "x");
  memory.AddLink(MemoryPlatform::Path("dst/link"), MemoryPlatform::Path("dst/a"));
}

TEST(EmptySource, RemovesNothingAnywhereAndSaysSo) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"/LD", {"/LD", "/E"}},
      {"/LD /LV", {"/LD", "/LV", "/E"}},
      {"/LD /LV with a limit", {"/LD", "/LV", "/LDMAX", "100", "/E"}},
      {"/LD /LV /L", {"/LD", "/LV", "/L", "/E"}},
      {"/LD /LV on eight workers", {"/LD", "/LV", "/J", "8", "/E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory;
    memory.AddDirectory(Source());
    PlantTarget(memory);
    const Tree before = memory.Tree(Target());
    EXPECT_EQ(RunOn(memory, c.switches), 2) << memory.console();
    EXPECT_EQ(memory.Tree(Target()), before);
    EXPECT_EQ(Occurrences(memory.console(), EmptySourceLine()), 1) << memory.console();
    EXPECT_EQ(memory.console().find("Entferne"), std::string::npos) << memory.console();
    EXPECT_NE(memory.errors().find("not removing anything"), std::string::npos) << memory.errors();
  }
}

// Where the rule must not bite: the source has something, the target has
// nothing to lose, or nothing would be removed anyway.
TEST(EmptySource, OnlyARealLossCounts) {
  struct Case {
    const char* name;
    bool source_has_subdirectory;
    bool target_has_entries;
    std::vector<std::string> switches;
    int status;
  };
  const Case cases[] = {
      // A source of directories only is not empty: the orphans go.
      {"source with an empty subdirectory", true, true, {"/LD", "/LV", "/E"}, 0},
      {"empty target", false, false, {"/LD", "/LV", "/E"}, 0},
      // /LV alone removes nothing, so there is nothing to refuse.
      {"/LV without /LD", false, true, {"/LV", "/E"}, 0},
      {"no removal asked for", false, true, {"/E"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory;
    memory.AddDirectory(Source());
    memory.AddDirectory(Target());
    if (c.source_has_subdirectory) memory.AddDirectory(MemoryPlatform::Path("src/sub"));
    if (c.target_has_entries) PlantTarget(memory);
    EXPECT_EQ(RunOn(memory, c.switches), c.status) << memory.console();
    EXPECT_EQ(memory.console().find("ist leer"), std::string::npos) << memory.console();
  }
  MemoryPlatform memory;
  memory.AddDirectory(MemoryPlatform::Path("src/sub"));
  PlantTarget(memory);
  RunOn(memory, {"/LD", "/LV"});
  EXPECT_EQ(memory.Tree(Target()),
            Tree({{"sub", MemoryEntry{EntryKind::kDirectory, false, "", kNoDosDateTime}}}));
}

TEST(EmptySource, ASourceRootThatCannotBeListedRemovesNothing) {
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(workers);
    MemoryPlatform memory;
    memory.AddFile(MemoryPlatform::Path("src/a"), "a");
    PlantTarget(memory);
    memory.DenyReading(Source());
    const Tree before = memory.Tree(Target());
    EXPECT_EQ(RunOn(memory, {"/LD", "/LV", "/J", workers, "/E"}), 2) << memory.console();
    EXPECT_EQ(memory.Tree(Target()), before);
    EXPECT_EQ(Occurrences(memory.console(), "\r\nFehler: Verzeichnis \"" + Source() +
                                                "\" kann nicht gelesen werden.\r\n"),
              1)
        << memory.console();
    EXPECT_EQ(Occurrences(memory.console(), "Fehler"), 1) << memory.console();
  }
}

// The source keeps one file in the root and one in each of the directories
// d0 to d5; the target has, in this order, the orphan files "o1" and "o2",
// a dead branch "dead" of six entries (itself, three files, a subdirectory
// and a file in it), the orphan "z", and two orphans in each dN: fifteen
// orphans in the root, twelve below it.
constexpr int kSiblings = 6;
constexpr int kRootOrphans = 9;
constexpr int kOrphans = kRootOrphans + 2 * kSiblings;

void PlantLimitTree(MemoryPlatform& memory) {
  memory.AddFile(MemoryPlatform::Path("src/kept"), "k");
  memory.AddFile(MemoryPlatform::Path("dst/kept"), "k");
  memory.AddFile(MemoryPlatform::Path("dst/o1"), "1");
  memory.AddFile(MemoryPlatform::Path("dst/o2"), "2");
  for (const char* name : {"f1", "f2", "f3", "sub/f4"}) {
    memory.AddFile(MemoryPlatform::Path(std::string("dst/dead/") + name), "d");
  }
  memory.AddFile(MemoryPlatform::Path("dst/z"), "z");
  for (int i = 0; i < kSiblings; ++i) {
    const std::string dir = "d" + std::to_string(i);
    memory.AddFile(MemoryPlatform::Path("src/" + dir + "/kept"), "k");
    memory.AddFile(MemoryPlatform::Path("dst/" + dir + "/kept"), "k");
    memory.AddFile(MemoryPlatform::Path("dst/" + dir + "/p1"), "1");
    memory.AddFile(MemoryPlatform::Path("dst/" + dir + "/p2"), "2");
  }
}

// The entries of the planted target that a run removed.
std::vector<std::string> Removed(const Tree& before, const Tree& after) {
  std::vector<std::string> removed;
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) removed.push_back(path);
  }
  return removed;
}

struct LimitCase {
  const char* limit;
  std::vector<std::string> removed;
  bool line;  // whether the limit stopped a removal
};

std::vector<std::string> Sibling(int i, std::vector<std::string> names) {
  for (std::string& name : names) name = "d" + std::to_string(i) + "/" + name;
  return names;
}

std::vector<LimitCase> LimitCases() {
  const std::vector<std::string> dead = {"dead", "dead/f1", "dead/f2", "dead/f3", "dead/sub",
                                         "dead/sub/f4"};
  std::vector<std::string> root = {"o1", "o2"};
  root.insert(root.end(), dead.begin(), dead.end());
  root.push_back("z");
  std::vector<std::string> everything = root;
  for (int i = 0; i < kSiblings; ++i) {
    for (const std::string& path : Sibling(i, {"p1", "p2"})) everything.push_back(path);
  }
  std::sort(everything.begin(), everything.end());
  auto sorted = [](std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // With 13: the root's nine, d0 and d1; d2's first of two is the 14th.
  std::vector<std::string> thirteen = root;
  for (int i = 0; i < 2; ++i) {
    for (const std::string& path : Sibling(i, {"p1", "p2"})) thirteen.push_back(path);
  }
  return {
      {"0", {}, true},
      {"1", {"o1"}, true},
      // The branch would take the run from 2 to 8, past 5: it stays whole,
      // and so does "z" after it, though one more would still fit.
      {"5", {"o1", "o2"}, true},
      {"7", {"o1", "o2"}, true},
      {"8", sorted({"o1", "o2", "dead", "dead/f1", "dead/f2", "dead/f3", "dead/sub",
                    "dead/sub/f4"}),
       true},
      {"13", sorted(thirteen), true},
      {"14", sorted([&] {
         std::vector<std::string> paths = thirteen;
         paths.push_back("d2/p1");
         return paths;
       }()),
       true},
      {"21", everything, false},  // exactly as many as there are
      {"22", everything, false},
      {"4294967295", everything, false},
  };
}

TEST(RemovalLimit, RemovesAtMostNAndTheSameWhateverTheWorkers) {
  static_assert(kOrphans == 21);
  for (const LimitCase& c : LimitCases()) {
    SCOPED_TRACE(std::string("/LDMAX ") + c.limit);
    std::string first_console;
    for (const char* workers : {"1", "2", "16"}) {
      SCOPED_TRACE(std::string("/J ") + workers);
      MemoryPlatform memory;
      PlantLimitTree(memory);
      const Tree before = memory.Tree(Target());
      const int status = RunOn(memory, {"/LD", "/LV", "/LDMAX", c.limit, "/J", workers, "/E"});
      EXPECT_EQ(status, c.line ? 2 : 0) << memory.console();
      EXPECT_EQ(Removed(before, memory.Tree(Target())), c.removed) << memory.console();
      EXPECT_EQ(Occurrences(memory.console(), LimitLine(c.limit == std::string("4294967295")
                                                            ? "4.294.967.295"
                                                            : c.limit)),
                c.line ? 1 : 0)
          << memory.console();
      // After the line nothing more is removed, nor a pair's header written
      // for what stays.
      const size_t line = memory.console().find("Fehler: Grenze");
      if (line != std::string::npos) {
        const std::string after = memory.console().substr(line);
        EXPECT_EQ(after.find("Entferne"), std::string::npos) << after;
        EXPECT_EQ(after.find(" -> "), std::string::npos) << after;
      }
      EXPECT_EQ(memory.open_handles(), 0u);
      if (first_console.empty()) {
        first_console = memory.console();
      } else {
        EXPECT_TRUE(memory.console() == first_console) << memory.console() << "\n---\n"
                                                       << first_console;
      }
    }
  }
}

// The preview counts as the run does: the same lines up to the summary, and
// nothing changed.
TEST(RemovalLimit, TheListShowsWhereTheLimitWouldStop) {
  for (const LimitCase& c : LimitCases()) {
    SCOPED_TRACE(std::string("/LDMAX ") + c.limit);
    MemoryPlatform preview;
    PlantLimitTree(preview);
    const Tree before = preview.Tree(Target());
    const int listed = RunOn(preview, {"/LD", "/LV", "/LDMAX", c.limit, "/L", "/E"});
    EXPECT_EQ(preview.Tree(Target()), before);
    MemoryPlatform real;
    PlantLimitTree(real);
    EXPECT_EQ(RunOn(real, {"/LD", "/LV", "/LDMAX", c.limit, "/E"}), listed);
    auto walk = [](std::string console) {
      const size_t list_line = console.find("Nur Liste");
      if (list_line != std::string::npos) {
        console.erase(list_line, console.find('\n', list_line) + 1 - list_line);
      }
      return console.substr(0, console.find("Fertig."));
    };
    EXPECT_EQ(walk(preview.console()), walk(real.console()));
    EXPECT_EQ(Occurrences(preview.console(), "Entfern"), Occurrences(real.console(), "Entfern"));
  }
}

}  // namespace
}  // namespace ramifexor::testing

namespace ramifexor::testing {
namespace {

// What stays for sure takes nothing of the limit: entries the exclude
// patterns keep inside a dead branch, and the branch that keeps them. And a
// target directory where a link belongs goes as a dead branch, within the
// limit like every other.
TEST(RemovalLimit, CountsWhatGoesOnlyAlsoForExcludesAndLinks) {
  MemoryPlatform memory;
  memory.AddFile(MemoryPlatform::Path("src/keep"), "k");
  memory.AddFile(MemoryPlatform::Path("dst/keep"), "k");
  memory.AddFile(MemoryPlatform::Path("dst/old/a"), "a");
  memory.AddFile(MemoryPlatform::Path("dst/old/b"), "b");
  memory.AddFile(MemoryPlatform::Path("dst/old/disc.iso"), "iso");
  // Two removals, a and b: the branch itself stays for the ISO.
  EXPECT_EQ(RunOn(memory, {"/LD", "/LV", "/LDMAX", "2", "/X", "*.iso", "/E"}), 0)
      << memory.console();
  EXPECT_EQ(memory.Tree(Target()).count("old/a"), 0u) << memory.console();
  EXPECT_EQ(memory.Tree(Target()).count("old/b"), 0u);
  EXPECT_EQ(memory.Tree(Target()).count("old/disc.iso"), 1u);
  EXPECT_EQ(memory.console().find("Grenze"), std::string::npos) << memory.console();

  // A directory of three entries where the source has a link: four
  // removals, one more than the limit leaves.
  memory.AddLink(MemoryPlatform::Path("src/was_dir"), MemoryPlatform::Path("src/keep"));
  memory.AddFile(MemoryPlatform::Path("dst/was_dir/x"), "x");
  memory.AddFile(MemoryPlatform::Path("dst/was_dir/y"), "y");
  memory.AddFile(MemoryPlatform::Path("dst/was_dir/z"), "z");
  EXPECT_EQ(RunOn(memory, {"/LD", "/LV", "/SL", "/LDMAX", "3", "/E"}), 2) << memory.console();
  EXPECT_EQ(memory.Tree(Target()).count("was_dir/x"), 1u) << memory.console();
  EXPECT_NE(memory.console().find(LimitLine("3")), std::string::npos) << memory.console();
}

}  // namespace
}  // namespace ramifexor::testing
