// Trees mirrored onto the memory file system: each case a source tree, a
// target tree and how the target folds names, run with one worker and with
// eight, onto a plain folding volume and onto one that behaves as exFAT
// through exfat-fuse (or NTFS ignoring case, where a case says so). The
// target is checked entry by entry (name as listed, content, time), the exit
// status and the lines that report clashes too; the run after must copy and
// remove nothing and reach the same verdict.
#include <functional>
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

constexpr DosDateTime kOld = Dos(2020, 1, 1, 10, 0);
constexpr DosDateTime kNew = Dos(2024, 5, 17, 12, 0);

// One entry of a tree, by "/"-separated path; a directory where `content`
// is kDir.
struct Planted {
  std::string path;
  std::string content;
  DosDateTime time = kOld;
};
constexpr char kDir[] = "<dir>";

Tree Expect(const std::vector<Planted>& entries) {
  Tree tree;
  for (const Planted& e : entries) {
    tree[e.path] = e.content == kDir ? MemoryEntry{EntryKind::kDirectory, false, "", kNoDosDateTime}
                                     : MemoryEntry{EntryKind::kFile, false, e.content, e.time};
  }
  return tree;
}

void Plant(MemoryPlatform& memory, const std::string& root, const std::vector<Planted>& entries) {
  for (const Planted& e : entries) {
    const std::string path = root + "/" + e.path;
    if (e.content == kDir) {
      memory.AddDirectory(MemoryPlatform::Path(path));
    } else {
      memory.AddFile(MemoryPlatform::Path(path), e.content, e.time);
    }
  }
}

std::string Source(const std::string& relative = "") {
  return relative.empty() ? MemoryPlatform::Path("src") : MemoryPlatform::Path("src/" + relative);
}
std::string Target() { return MemoryPlatform::Path("dst"); }

// The line that reports `source` (relative to the source root) as taking
// the target name of its sibling `mirrored`.
std::string ClashLine(const std::string& source, const std::string& mirrored) {
  return "Fehler: \"" + Source(source) + "\" hat im Ziel denselben Namen wie \"" + mirrored +
         "\".";
}

constexpr char kClash[] = "\" hat im Ziel denselben Namen wie \"";

struct TreeCase {
  const char* name;
  NameFolding folding;
  std::vector<Planted> source;
  std::vector<Planted> target;
  std::vector<std::string> switches;
  int status;
  std::vector<Planted> expected;
  // Lines each run must show once, and no other clash line.
  std::vector<std::string> lines;
};

int RunOn(MemoryPlatform& memory, const std::vector<std::string>& switches) {
  std::vector<std::string> parameters = {Source(), Target()};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  memory.ClearConsole();
  memory.ClearChanges();
  return RunInProcess(memory, parameters);
}

// Runs the tool on `memory` and checks what one run must leave and say:
// the exit status, the target entry by entry, each line of `lines` once and
// no clash line besides; with `changes_nothing`, that it changed nothing.
void ExpectRun(MemoryPlatform& memory, const std::vector<std::string>& switches, int status,
               const std::vector<Planted>& expected, const std::vector<std::string>& lines,
               bool changes_nothing) {
  EXPECT_EQ(RunOn(memory, switches), status) << memory.console();
  EXPECT_EQ(memory.Tree(Target()), Expect(expected)) << memory.console();
  for (const std::string& line : lines) {
    EXPECT_EQ(Occurrences(memory.console(), "\r\n" + line + "\r\n"), 1)
        << line << "\n" << memory.console();
  }
  EXPECT_EQ(Occurrences(memory.console(), kClash), Occurrences(Lines(lines), kClash))
      << memory.console();
  EXPECT_EQ(memory.open_handles(), 0u);
  if (changes_nothing) {
    EXPECT_EQ(memory.changes(), ChangeLog()) << memory.console();
  }
}

// Runs `c` twice on a target volume made with `target`.
void Check(const TreeCase& c, const VolumeOptions& target,
           const std::vector<std::string>& workers) {
  MemoryPlatform memory;
  memory.MakeVolume(Target(), target);
  Plant(memory, "src", c.source);
  Plant(memory, "dst", c.target);
  std::vector<std::string> switches = c.switches;
  switches.insert(switches.end(), workers.begin(), workers.end());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    ExpectRun(memory, switches, c.status, c.expected, c.lines, round == 2);
  }
}

const std::vector<TreeCase>& Cases() {
  static const std::vector<TreeCase> cases = {
      {"new_newer_older_and_equal_files",
       NameFolding::kNone,
       {{"new.txt", "new"}, {"newer.txt", "newer", kNew}, {"older.txt", "older"},
        {"same.txt", "same"}, {"sub/deep/file", "deep"}},
       {{"newer.txt", "stale"}, {"older.txt", "kept", kNew}, {"same.txt", "same"},
        {"extra.txt", "stays without /LD"}},
       {"/E"},
       0,
       {{"new.txt", "new"}, {"newer.txt", "newer", kNew}, {"older.txt", "kept", kNew},
        {"same.txt", "same"}, {"extra.txt", "stays without /LD"}, {"sub", kDir},
        {"sub/deep", kDir}, {"sub/deep/file", "deep"}},
       {}},
      {"orphans_go_with_LD_dead_branches_stay",
       NameFolding::kAscii,
       {{"keep.txt", "keep"}, {"sub/kept", "kept"}},
       {{"keep.txt", "keep"}, {"orphan.txt", "x"}, {"sub/kept", "kept"}, {"sub/orphan", "x"},
        {"dead/file", "x"}},
       {"/LD", "/E"},
       0,
       {{"keep.txt", "keep"}, {"sub", kDir}, {"sub/kept", "kept"}, {"dead", kDir},
        {"dead/file", "x"}},
       {}},
      {"dead_branches_go_with_LV",
       NameFolding::kAscii,
       {{"keep.txt", "keep"}, {"sub/kept", "kept"}},
       {{"keep.txt", "keep"}, {"orphan.txt", "x"}, {"sub/kept", "kept"}, {"dead/file", "x"},
        {"dead/deeper/file", "x"}, {"sub/dead/file", "x"}},
       {"/LD", "/LV", "/E"},
       0,
       {{"keep.txt", "keep"}, {"sub", kDir}, {"sub/kept", "kept"}},
       {}},
      {"list_only_changes_nothing",
       NameFolding::kAscii,
       {{"new.txt", "new"}, {"newer.txt", "newer", kNew}, {"sub/file", "x"}},
       {{"newer.txt", "stale"}, {"orphan.txt", "x"}, {"dead/file", "x"}},
       {"/L", "/LD", "/LV", "/E"},
       0,
       {{"newer.txt", "stale"}, {"orphan.txt", "x"}, {"dead", kDir}, {"dead/file", "x"}},
       {}},
      {"clash_one_mirrored_the_other_reported",
       NameFolding::kAscii,
       {{"a.txt", "lower content"}, {"A.txt", "UPPER!", kNew}, {"plain.txt", "plain"}},
       {},
       {"/LD", "/LV", "/E"},
       2,
       {{"a.txt", "lower content"}, {"plain.txt", "plain"}},
       {ClashLine("A.txt", "a.txt")}},
      {"no_clash_where_the_target_keeps_names_apart",
       NameFolding::kNone,
       {{"a.txt", "lower content"}, {"A.txt", "UPPER!", kNew}},
       {},
       {"/LD", "/LV", "/E"},
       0,
       {{"a.txt", "lower content"}, {"A.txt", "UPPER!", kNew}},
       {}},
      {"a_sibling_arriving_beside_a_mirrored_copy",
       NameFolding::kAscii,
       {{"a.txt", "lower content"}, {"A.txt", "UPPER!", kNew}},
       {{"a.txt", "lower content"}},
       {"/LD", "/E"},
       2,
       {{"a.txt", "lower content"}},
       {ClashLine("A.txt", "a.txt")}},
      {"directories_that_fold",
       NameFolding::kAscii,
       {{"Dir/f1", "Dir 1"}, {"Dir/f2", "Dir 2"}, {"dir/f1", "dir 1"}, {"dir/only", "dir"}},
       {},
       {"/LD", "/LV", "/E"},
       2,
       {{"Dir", kDir}, {"Dir/f1", "Dir 1"}, {"Dir/f2", "Dir 2"}},
       {ClashLine("dir", "Dir")}},
      {"the_letters_at_the_ends_of_the_alphabet",
       NameFolding::kAscii,
       {{"a", "a"}, {"A", "A"}, {"z", "z"}, {"Z", "Z"}, {"@", "@"}, {"`", "`"}, {"[", "["},
        {"{", "{"}},
       {},
       {"/E"},
       2,
       {{"a", "a"}, {"z", "z"}, {"@", "@"}, {"`", "`"}, {"[", "["}, {"{", "{"}},
       {ClashLine("A", "a"), ClashLine("Z", "z")}},
      {"case_variants_are_orphans_where_the_target_keeps_them_apart",
       NameFolding::kNone,
       {{"a.txt", "source"}},
       {{"A.txt", "variant 1"}, {"A.TXT", "variant 2"}},
       {"/LD", "/E"},
       0,
       {{"a.txt", "source"}},
       {}},
      // The drive takes "I" for "i" but keeps dotless "\xC4\xB1" apart, which
      // a C library's table folds to "I" too: one source name stands for one
      // target name, and the other is a dead branch.
      {"one_source_name_matches_one_case_variant",
       NameFolding::kUnicode,
       {{"i/file", "x"}},
       {{"I/file", "x"}, {"\xC4\xB1/file", "x"}},
       {"/LD", "/LV", "/E"},
       0,
       {{"I", kDir}, {"I/file", "x"}},
       {}},
  };
  return cases;
}

TEST(MemoryTreeTest, TreesMirrorAndTheNextRunCopiesAndRemovesNothing) {
  for (const TreeCase& c : Cases()) {
    for (const char* workers : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.name) + " /J " + workers);
      Check(c, Folds(c.folding), {"/J", workers});
      SCOPED_TRACE("exFAT-like");
      Check(c, ExfatLike(c.folding), {"/J", workers});
    }
  }
}

// A tree that changes between runs: each step changes the source (or
// nothing), runs and checks; after the last step one more run must change
// nothing.
struct Step {
  std::function<void(MemoryPlatform&)> change;
  int status;
  std::vector<Planted> expected;
  std::vector<std::string> lines;
};
struct EvolvingCase {
  const char* name;
  std::vector<VolumeOptions> targets;
  std::vector<Planted> source;
  std::vector<std::string> switches;
  std::vector<Step> steps;
};

void Check(const EvolvingCase& c, const VolumeOptions& target,
           const std::vector<std::string>& workers) {
  MemoryPlatform memory;
  memory.MakeVolume(Target(), target);
  Plant(memory, "src", c.source);
  std::vector<std::string> switches = c.switches;
  switches.insert(switches.end(), workers.begin(), workers.end());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    if (step.change) step.change(memory);
    ExpectRun(memory, switches, step.status, step.expected, step.lines, false);
  }
  SCOPED_TRACE("the run after");
  const Step& last = c.steps.back();
  ExpectRun(memory, switches, last.status, last.expected, last.lines, true);
}

// A plain volume folding by `folding`, and an exFAT-like one.
std::vector<VolumeOptions> Both(NameFolding folding) {
  return {Folds(folding), ExfatLike(folding)};
}

// Gives each source file of `names` new content ("NAME changed"), dated kNew.
std::function<void(MemoryPlatform&)> ChangeAll(std::vector<std::string> names) {
  return [names](MemoryPlatform& memory) {
    for (const std::string& name : names) {
      memory.AddFile(Source(name), name + " changed", kNew);
    }
  };
}

const char kDotlessI[] = "\xC4\xB1.txt";   // U+0131
const char kMicro[] = "\xC2\xB5.txt";      // U+00B5
const char kSmallMu[] = "\xCE\xBC.txt";    // U+03BC
const char kCapitalMu[] = "\xCE\x9C.txt";  // U+039C

const std::vector<EvolvingCase>& FoldingFollowUps() {
  static const std::vector<EvolvingCase> cases = {
      // The user renames the reported file as its line says: from then on
      // each source file's own content is in the target.
      {"resolved_clash",
       Both(NameFolding::kAscii),
       {{"A.txt", "UPPER!", kNew}, {"a.txt", "lower content"}},
       {"/LD", "/E"},
       {{nullptr, 2, {{"A.txt", "UPPER!", kNew}}, {ClashLine("a.txt", "A.txt")}},
        {[](MemoryPlatform& memory) { memory.RenameEntry(Source("A.txt"), "B.txt"); },
         0,
         {{"a.txt", "lower content"}, {"B.txt", "UPPER!", kNew}},
         {}}}},
      {"case_only_rename",
       Both(NameFolding::kAscii),
       {{"Foto.JPG", "photo"}},
       {"/LD", "/E"},
       {{nullptr, 0, {{"Foto.JPG", "photo"}}, {}},
        {[](MemoryPlatform& memory) { memory.RenameEntry(Source("Foto.JPG"), "foto.jpg"); },
         0,
         {{"foto.jpg", "photo"}},
         {}}}},
      // A target that folds ASCII only keeps dotless i apart from i and I,
      // which fold into one.
      {"dotless_i_on_an_ascii_target",
       Both(NameFolding::kAscii),
       {{"i.txt", "i"}, {kDotlessI, "dotless"}, {"I.txt", "I"}},
       {"/E"},
       {{nullptr, 2, {{"i.txt", "i"}, {kDotlessI, "dotless"}}, {ClashLine("I.txt", "i.txt")}},
        {ChangeAll({"i.txt", kDotlessI, "I.txt"}),
         2,
         {{"i.txt", "i.txt changed", kNew}, {kDotlessI, std::string(kDotlessI) + " changed", kNew}},
         {ClashLine("I.txt", "i.txt")}}}},
      {"dotless_i_on_a_unicode_target",
       Both(NameFolding::kUnicode),
       {{"i.txt", "i"}, {kDotlessI, "dotless"}, {"I.txt", "I"}},
       {"/E"},
       {{nullptr, 2, {{"i.txt", "i"}, {kDotlessI, "dotless"}}, {ClashLine("I.txt", "i.txt")}},
        {ChangeAll({"i.txt", kDotlessI, "I.txt"}),
         2,
         {{"i.txt", "i.txt changed", kNew}, {kDotlessI, std::string(kDotlessI) + " changed", kNew}},
         {ClashLine("I.txt", "i.txt")}}}},
      {"micro_sign_and_mu_on_a_unicode_target",
       Both(NameFolding::kUnicode),
       {{kMicro, "micro"}, {kSmallMu, "mu"}, {kCapitalMu, "MU"}},
       {"/E"},
       {{nullptr,
         2,
         {{kMicro, "micro"}, {kSmallMu, "mu"}},
         {ClashLine(kCapitalMu, kSmallMu)}},
        {ChangeAll({kMicro, kSmallMu, kCapitalMu}),
         2,
         {{kMicro, std::string(kMicro) + " changed", kNew},
          {kSmallMu, std::string(kSmallMu) + " changed", kNew}},
         {ClashLine(kCapitalMu, kSmallMu)}}}},
      // Where looks through another spelling are stale and the files alike
      // in size and time, nothing the target says tells which sibling
      // capital mu reaches: the guess never takes a sibling's place, and
      // the lower case names small mu.
      {"names_alike_in_size_and_time_on_an_exfat_like_target",
       {ExfatLike(NameFolding::kUnicode)},
       {{kSmallMu, "1"}, {kCapitalMu, "2"}, {kMicro, "3"}},
       {"/E"},
       {{nullptr, 2, {{kMicro, "3"}, {kSmallMu, "1"}}, {ClashLine(kCapitalMu, kSmallMu)}},
        {ChangeAll({kMicro, kSmallMu, kCapitalMu}),
         2,
         {{kMicro, std::string(kMicro) + " changed", kNew},
          {kSmallMu, std::string(kSmallMu) + " changed", kNew}},
         {ClashLine(kCapitalMu, kSmallMu)}}}},
      // Listed in lower case, capital mu shows as small mu: still a name of
      // its own beside the micro sign.
      {"micro_sign_and_capital_mu_on_ntfs_ignoring_case",
       {NtfsIgnoringCase()},
       {{kMicro, "micro"}, {kCapitalMu, "MU"}},
       {"/E"},
       {{nullptr, 0, {{kMicro, "micro"}, {kSmallMu, "MU"}}, {}},
        {ChangeAll({kMicro, kCapitalMu}),
         0,
         {{kMicro, std::string(kMicro) + " changed", kNew},
          {kSmallMu, std::string(kCapitalMu) + " changed", kNew}},
         {}}}},
  };
  return cases;
}

// Names that a C library's table folds and the target keeps apart: each is
// mirrored, and its later changes follow. A target that lists names in
// another case than they were given is no reason to copy them again.
TEST(MemoryTreeTest, NamesTheTargetKeepsApartAreEachMirrored) {
  static const std::vector<EvolvingCase> cases = {
      // The listing shows none of the names as they were given: the copies
      // are still found, and nothing is copied or removed again.
      {"capitals_on_a_target_that_lists_lower_case",
       {NtfsIgnoringCase()},
       {{"Foto.JPG", "photo"}, {"Dir/Sub.TXT", "sub"}, {"plain", "plain"}},
       {"/LD", "/LV", "/E"},
       {{nullptr, 0, {{"foto.jpg", "photo"}, {"dir", kDir}, {"dir/sub.txt", "sub"},
                      {"plain", "plain"}}, {}},
        {ChangeAll({"Foto.JPG", "Dir/Sub.TXT"}),
         0,
         {{"foto.jpg", "Foto.JPG changed", kNew}, {"dir", kDir},
          {"dir/sub.txt", "Dir/Sub.TXT changed", kNew}, {"plain", "plain"}},
         {}}}},
      {"micro_sign_and_mu_on_an_ascii_target",
       Both(NameFolding::kAscii),
       {{kMicro, "micro"}, {kSmallMu, "mu"}, {kCapitalMu, "MU"}},
       {"/E"},
       {{nullptr, 0, {{kMicro, "micro"}, {kSmallMu, "mu"}, {kCapitalMu, "MU"}}, {}},
        {ChangeAll({kMicro, kSmallMu, kCapitalMu}),
         0,
         {{kMicro, std::string(kMicro) + " changed", kNew},
          {kSmallMu, std::string(kSmallMu) + " changed", kNew},
          {kCapitalMu, std::string(kCapitalMu) + " changed", kNew}},
         {}}}},
      // A drive's own table folds mu but not the micro sign.
      {"micro_sign_and_capital_mu_on_a_unicode_target",
       Both(NameFolding::kUnicode),
       {{kMicro, "micro"}, {kCapitalMu, "MU"}},
       {"/E"},
       {{nullptr, 0, {{kMicro, "micro"}, {kCapitalMu, "MU"}}, {}},
        {ChangeAll({kMicro, kCapitalMu}),
         0,
         {{kMicro, std::string(kMicro) + " changed", kNew},
          {kCapitalMu, std::string(kCapitalMu) + " changed", kNew}},
         {}}}},
  };
  for (const EvolvingCase& c : cases) {
    for (const char* workers : {"1", "8"}) {
      for (size_t i = 0; i < c.targets.size(); ++i) {
        SCOPED_TRACE(std::string(c.name) + " /J " + workers + " on target kind " +
                     std::to_string(i));
        Check(c, c.targets[i], {"/J", workers});
      }
    }
  }
}

// A target entry that matches a source name only by folding is not that
// source's copy, and what folds is what the target folds, not what a C
// library's table folds.
TEST(MemoryTreeTest, FoldedNamesFollowTheSourceAcrossRuns) {
  for (const EvolvingCase& c : FoldingFollowUps()) {
    for (const char* workers : {"1", "8"}) {
      for (size_t i = 0; i < c.targets.size(); ++i) {
        SCOPED_TRACE(std::string(c.name) + " /J " + workers + " on target kind " +
                     std::to_string(i));
        Check(c, c.targets[i], {"/J", workers});
      }
    }
  }
}

}  // namespace
}  // namespace ramifexor::testing
