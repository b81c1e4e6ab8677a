// Exclude patterns in the walk, on the memory file system: what the source
// leaves out is not copied, not entered and not mentioned; what the target
// holds that the patterns match is never removed, neither as an orphan nor
// inside a dead branch. Each case runs with one worker and with eight, which
// must print the same bytes; the run after must change nothing. Bad patterns
// and pattern files stop the run before anything is touched.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"
#include "transfer/scramble.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

// The upper half 0x50A1 is the date: 40 years after 1980, month 5, day 1. The lower half 0x6000 is
// the time, hour 12 with no minutes or seconds.
constexpr DosDateTime kTime = 0x50A16000;  // 2020-05-01 12:00
// Marks a directory where a file would have its content, so no case can plant a file whose content
// is this very text.
constexpr char kDir[] = "<dir>";

// With the default content, {"d"} stands for a directory and {"d/b.tmp", "2"} for a file of one
// byte.
struct Planted {
  std::string path;  // "/"-separated below the root
  std::string content = kDir;
};

// An empty list plants nothing, not even the root itself, which is why a test with an empty target
// adds that directory on its own.
void Plant(MemoryPlatform& memory, const std::string& root, const std::vector<Planted>& entries) {
  for (const Planted& e : entries) {
    const std::string path = MemoryPlatform::Path(root + "/" + e.path);
    if (e.content == kDir) {
      memory.AddDirectory(path);
    } else {
      memory.AddFile(path, e.content, kTime);
    }
  }
}

// Builds the tree in the form the memory platform reports it, with paths below the root as keys.
// Files are expected with kTime, so a copy that lost the time of its source fails the comparison;
// directories are expected with no time at all.
Tree Expect(const std::vector<Planted>& entries) {
  Tree tree;
  for (const Planted& e : entries) {
    tree[e.path] = e.content == kDir ? MemoryEntry{EntryKind::kDirectory, false, "", kNoDosDateTime}
                                     : MemoryEntry{EntryKind::kFile, false, e.content, kTime};
  }
  return tree;
}

std::string Source() { return MemoryPlatform::Path("src"); }
std::string Target() { return MemoryPlatform::Path("dst"); }

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found at every place
// and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The console of a run between the banner and the summary, with the roots
// shown as S and T and '/' between the parts of paths below them.
std::string Walked(const std::string& console) {
  // Drops everything up to and including the first line end, which closes the banner.
  std::string text = console.substr(console.find("\r\n") + 2);
  // Without a summary find gives npos and the text stays whole, so a run that stopped early shows
  // all it printed in the failed comparison.
  text = text.substr(0, text.find("\r\nFertig."));
  // The roots go first, while they still have the separators of the platform. Once backslashes had
  // become slashes, a root spelled with backslashes would no longer be found.
  ReplaceAll(text, Source(), "S");
  ReplaceAll(text, Target(), "T");
  ReplaceAll(text, "\\", "/");
  return text;
}

// One row of the table: what both sides hold, how the run is called, and what must be in the
// target and on the console afterwards. The name only labels failures.
struct ExcludeCase {
  const char* name;
  std::vector<Planted> source;
  std::vector<Planted> target;
  // The text <patterns> stands for the path of the pattern file and is replaced when the command
  // line is put together.
  std::vector<std::string> switches;  // the patterns, and /LD /LV where wanted
  std::vector<Planted> expected;      // the whole target afterwards
  std::string walked;                 // as Walked shows the console
};

// Writes the pattern file of the cases that read one.
void PlantPatternFile(MemoryPlatform& memory) {
  // The file lies beside the two roots, not in them, so the walk does not meet it. The exception
  // comes after *.tmp because the last matching line decides: a.tmp is left out and keep.tmp is
  // copied.
  memory.AddFile(MemoryPlatform::Path("patterns.txt"),
                 "# caches and build output\r\n*.tmp\r\n\r\n/build/\r\n!keep.tmp\r\n", kTime);
}
std::string PatternFile() { return MemoryPlatform::Path("patterns.txt"); }

// In the expected console each directory entered gives one dot, and a line with both paths follows
// where something is copied or removed. In the case of the anchoring slash the first three dots
// are the root, sub and sub/build, the next two sub/docs and sub/docs/old, the last one docs. An
// excluded directory that was entered after all would therefore show as a dot too many, even if
// nothing was copied from it.
const std::vector<ExcludeCase>& Cases() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid. When adding a row, note that order matters among the switches: with the pattern file
  // first and /X keep.tmp after it, the file takes keep.tmp back and the later pattern excludes it
  // again, so nothing is copied. Anchoring holds for the target as well: with /build, the target's
  // build stays while sub/build is removed as a dead branch.
  static const std::vector<ExcludeCase> cases = {
      {"a_name_matches_at_any_depth",
       {{"a.tmp", "1"}, {"d"}, {"d/b.tmp", "2"}, {"d/e"}, {"d/e/c.tmp", "3"}, {"keep.txt", "4"}},
       {},
       {"/X", "*.tmp"},
       {{"d"}, {"d/e"}, {"keep.txt", "4"}},
       ".\r\nS -> T\r\nkeep.txt (1 Byte, neu) ok\r\n.."},
      {"a_slash_anchors_at_the_root",
       {{"build"}, {"build/x", "1"}, {"sub"}, {"sub/build"}, {"sub/build/y", "2"}, {"docs"},
        {"docs/old"}, {"docs/old/z", "3"}, {"sub/docs"}, {"sub/docs/old"}, {"sub/docs/old/w", "4"}},
       {},
       {"/X", "/build", "/X", "docs/old"},
       {{"docs"}, {"sub"}, {"sub/build"}, {"sub/build/y", "2"}, {"sub/docs"}, {"sub/docs/old"},
        {"sub/docs/old/w", "4"}},
       "...\r\nS/sub/build -> T/sub/build\r\ny (1 Byte, neu) ok\r\n..\r\nS/sub/docs/old -> "
       "T/sub/docs/old\r\nw (1 Byte, neu) ok\r\n."},
      {"a_trailing_slash_matches_directories_only",
       {{"cache"}, {"cache/c", "1"}, {"x"}, {"x/cache", "2"}},
       {},
       {"/X", "cache/"},
       {{"x"}, {"x/cache", "2"}},
       "..\r\nS/x -> T/x\r\ncache (1 Byte, neu) ok\r\n"},
      {"double_stars_match_any_number_of_directories",
       {{"photos"}, {"photos/a.raw", "1"}, {"photos/2020"}, {"photos/2020/b.raw", "2"},
        {"photos/2020/b.jpg", "3"}, {"x"}, {"x/logs"}, {"x/logs/l", "4"}, {"logs"}, {"logs/m", "5"}},
       {},
       {"/X", "photos/**/*.raw", "/X", "**/logs"},
       {{"photos"}, {"photos/2020"}, {"photos/2020/b.jpg", "3"}, {"x"}},
       "...\r\nS/photos/2020 -> T/photos/2020\r\nb.jpg (1 Byte, neu) ok\r\n."},
      {"sets_match_one_character",
       {{"a.txt", "1"}, {"d.txt", "2"}, {"zy", "3"}, {"xy", "4"}},
       {},
       {"/X", "[abc].txt", "/X", "[!x]y"},
       {{"d.txt", "2"}, {"xy", "4"}},
       ".\r\nS -> T\r\nd.txt (1 Byte, neu) ok\r\nxy (1 Byte, neu) ok\r\n"},
      {"a_backslash_quotes",
       {{"#notes", "1"}, {"!bang", "2"}, {"*", "3"}, {"x", "4"}},
       {},
       {"/X", "\\#notes", "/X", "\\!bang", "/X", "\\*"},
       {{"x", "4"}},
       ".\r\nS -> T\r\nx (1 Byte, neu) ok\r\n"},
      {"an_exception_takes_a_name_back_and_the_last_line_decides",
       {{"a.log", "1"}, {"keep.log", "2"}, {"d"}, {"d/keep.log", "3"}, {"d/b.log", "4"},
        {"d/again.log", "5"}},
       {},
       {"/X", "*.log", "/X", "!keep.log", "/X", "!again.log", "/X", "again.log"},
       {{"keep.log", "2"}, {"d"}, {"d/keep.log", "3"}},
       ".\r\nS -> T\r\nkeep.log (1 Byte, neu) ok\r\n.\r\nS/d -> T/d\r\nkeep.log (1 Byte, neu) "
       "ok\r\n"},
      {"an_exception_inside_an_excluded_directory_cannot_take_it_back",
       {{"build"}, {"build/keep", "1"}, {"build/other", "2"}, {"top", "3"}},
       {},
       {"/X", "build/", "/X", "!build/keep"},
       {{"top", "3"}},
       ".\r\nS -> T\r\ntop (1 Byte, neu) ok\r\n"},
      {"a_pattern_file_with_crlf_lines_comments_and_blank_lines",
       {{"a.tmp", "1"}, {"keep.tmp", "2"}, {"build"}, {"build/o", "3"}, {"sub"}, {"sub/build"},
        {"sub/build/p", "4"}},
       {},
       {"/XF", "<patterns>"},
       {{"keep.tmp", "2"}, {"sub"}, {"sub/build"}, {"sub/build/p", "4"}},
       ".\r\nS -> T\r\nkeep.tmp (1 Byte, neu) ok\r\n..\r\nS/sub/build -> T/sub/build\r\np (1 Byte, "
       "neu) ok\r\n"},
      {"patterns_on_the_command_line_and_in_a_file_apply_in_order",
       {{"a.tmp", "1"}, {"keep.tmp", "2"}},
       {},
       {"/XF", "<patterns>", "/X", "keep.tmp"},
       {},
       "."},
      {"with_scrambled_names_the_patterns_see_the_plain_names",
       {{"a.tmp", "1"}, {"plain.txt", "2"}, {"secret"}, {"secret/s", "3"}},
       {{ScrambleName("old.tmp", true), "9"}, {ScrambleName("gone", true), "8"}},
       {"/SN", "/LD", "/LV", "/X", "*.tmp", "/X", "/secret/"},
       {{ScrambleName("old.tmp", true), "9"}, {ScrambleName("plain.txt", true), "2"}},
       ".\r\nS -> T\r\nplain.txt (1 Byte, neu) ok\r\nEntferne Dateileiche: " +
           ScrambleName("gone", true) + "\r\n"},
      {"excluded_target_entries_are_no_orphans",
       {{"a", "1"}, {"sub"}},
       {{"a", "1"}, {"old.tmp", "9"}, {"gone.txt", "8"}, {"cache"}, {"cache/q", "7"}, {"build"},
        {"build/r", "6"}, {"sub"}, {"sub/build"}, {"sub/build/s", "5"}},
       {"/LD", "/LV", "/X", "*.tmp", "/X", "cache/", "/X", "/build"},
       {{"a", "1"}, {"old.tmp", "9"}, {"cache"}, {"cache/q", "7"}, {"build"}, {"build/r", "6"},
        {"sub"}},
       ".\r\nS -> T\r\nEntferne Dateileiche: gone.txt\r\n.\r\nS/sub -> T/sub\r\n\rEntferne toten "
       "Verzeichnisast: T/sub/build\r\n"},
      {"a_dead_branch_keeps_what_the_patterns_match_and_stays_without_an_error",
       {{"a", "1"}},
       {{"a", "1"}, {"dead"}, {"dead/x.tmp", "9"}, {"dead/y", "8"}, {"dead/sub"},
        {"dead/sub/z.tmp", "7"}, {"dead/sub2"}, {"dead/sub2/w", "6"}, {"only"},
        {"only/k.tmp", "5"}},
       {"/LD", "/LV", "/X", "*.tmp"},
       {{"a", "1"}, {"dead"}, {"dead/x.tmp", "9"}, {"dead/sub"}, {"dead/sub/z.tmp", "7"},
        {"only"}, {"only/k.tmp", "5"}},
       ".\r\nS -> T\r\n\rEntferne toten Verzeichnisast: T/dead/sub2\r\n\rEntferne toten "
       "Verzeichnisast: T/dead\r\n"},
      {"an_excluded_source_directory_leaves_its_target_alone",
       {{"cache"}, {"cache/new", "1"}, {"cache/deeper"}, {"cache/deeper/f", "2"}},
       {{"cache"}, {"cache/old", "9"}},
       {"/LD", "/LV", "/X", "cache"},
       {{"cache"}, {"cache/old", "9"}},
       "."},
  };
  return cases;
}

// The two roots come first and /J with its number last, so the command lines of one case differ in
// nothing but the number of workers.
std::vector<std::string> Switches(const ExcludeCase& c, const char* workers) {
  std::vector<std::string> switches = {Source(), Target()};
  for (const std::string& s : c.switches) switches.push_back(s == "<patterns>" ? PatternFile() : s);
  switches.insert(switches.end(), {"/J", workers});
  return switches;
}

TEST(ExcludeWalk, LeftOutOfTheSourceAndKeptInTheTarget) {
  for (const ExcludeCase& c : Cases()) {
    std::string first_console;
    for (const char* workers : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.name) + " /J " + workers);
      // A new file system for each number of workers, so the second round starts from the planted
      // trees and not from what the first one left.
      MemoryPlatform memory;
      Plant(memory, "src", c.source);
      Plant(memory, "dst", c.target);
      // Needed for the cases that plant nothing in the target.
      memory.AddDirectory(Target());
      PlantPatternFile(memory);
      EXPECT_EQ(RunInProcess(memory, Switches(c, workers)), 0) << memory.console();
      // The whole tree is compared, which covers both directions: nothing excluded was copied in,
      // and nothing the patterns match was removed.
      EXPECT_EQ(memory.Tree(Target()), Expect(c.expected)) << memory.console();
      EXPECT_EQ(Walked(memory.console()), c.walked);
      EXPECT_EQ(memory.errors(), "");
      // Set in the round with one worker, where the comparison below holds trivially; the round
      // with eight is then measured against it.
      if (first_console.empty()) first_console = memory.console();
      EXPECT_EQ(memory.console(), first_console) << "/J 8 differs from /J 1";
      EXPECT_EQ(memory.open_handles(), 0u);
      // Nothing the patterns keep out comes in on the next run either.
      memory.ClearChanges();
      // The target now holds kept entries that the source lacks or excludes, such as old.tmp or
      // the directory dead. A run that tried again to copy or remove something there would leave
      // an entry in the change log.
      EXPECT_EQ(RunInProcess(memory, Switches(c, workers)), 0);
      EXPECT_EQ(memory.changes(), ChangeLog()) << memory.console();
    }
  }
}

// A target that folds letter case may hold an excluded entry under another
// spelling than the source's (an earlier run mirrored it so): it stays too,
// as the source's own counterpart.
TEST(ExcludeWalk, AnExcludedEntryKeepsItsCounterpartUnderAnotherSpelling) {
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(std::string("/J ") + workers);
    MemoryPlatform memory;
    // The volume has to be there before the files below it, so that they are stored under its
    // rules for names.
    memory.MakeVolume(Target(), ExfatLike());
    memory.AddFile(MemoryPlatform::Path("src/cache/new"), "1", kTime);
    memory.AddFile(MemoryPlatform::Path("src/Notes.tmp"), "2", kTime);
    memory.AddFile(MemoryPlatform::Path("dst/Cache/old"), "9", kTime);
    memory.AddFile(MemoryPlatform::Path("dst/notes.tmp"), "8", kTime);
    memory.AddFile(MemoryPlatform::Path("dst/orphan"), "7", kTime);
    // The patterns are spelled as the source spells its entries, cache and Notes.tmp, while the
    // target has Cache and notes.tmp. The file orphan has no counterpart and matches no pattern;
    // its removal shows that /LD was at work and the others were spared on purpose.
    EXPECT_EQ(RunInProcess(memory, {Source(), Target(), "/LD", "/LV", "/X", "cache", "/X",
                                    "Notes.tmp", "/J", workers}),
              0);
    EXPECT_EQ(memory.Tree(Target()), Expect({{"Cache"}, {"Cache/old", "9"}, {"notes.tmp", "8"}}))
        << memory.console();
  }
}

// A subdirectory of the source on another device (here a volume of its
// own) is left out with /XM, and what the target holds for it stays.
TEST(ExcludeWalk, OneFileSystemLeavesOutAnotherDevice) {
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(std::string("/J ") + workers);
    MemoryPlatform memory;
    memory.AddFile(MemoryPlatform::Path("src/a"), "1", kTime);
    // The volume is made before m is added, so that m lies on the other device and src/a does not.
    memory.MakeVolume(MemoryPlatform::Path("src/mnt"), VolumeOptions());
    memory.AddFile(MemoryPlatform::Path("src/mnt/m"), "2", kTime);
    memory.AddFile(MemoryPlatform::Path("dst/mnt/old"), "9", kTime);
    EXPECT_EQ(RunInProcess(memory, {Source(), Target(), "/XM", "/LD", "/LV", "/J", workers}), 0);
    // The target's mnt has a counterpart in the source, though one that is left out, so /LV must
    // not take it for a dead branch and old must not go as an orphan.
    EXPECT_EQ(memory.Tree(Target()), Expect({{"a", "1"}, {"mnt"}, {"mnt/old", "9"}}))
        << memory.console();
    // The one dot is the root's. A second would mean that mnt was entered, and no message may
    // mention it.
    EXPECT_EQ(Walked(memory.console()), ".\r\nS -> T\r\na (1 Byte, neu) ok\r\n");
    // Without /XM the walk crosses.
    EXPECT_EQ(RunInProcess(memory, {Source(), Target(), "/J", workers}), 0);
    // This run has neither /LD nor /LV, so old stays beside the newly copied m.
    EXPECT_EQ(memory.Tree(Target()),
              Expect({{"a", "1"}, {"mnt"}, {"mnt/m", "2"}, {"mnt/old", "9"}}));
  }
}

// Bad patterns and pattern files: one error line, the reason on standard
// error, exit status 2 with or without /E, and nothing walked or touched.
TEST(ExcludeWalk, BadInputRefusesToRun) {
  struct Bad {
    std::vector<std::string> switches;
    // Compared in full, together with the banner and the line ends around it.
    std::string line;    // on the console
    // Only the start is fixed, up to the colon; the explanation behind it may be worded freely.
    std::string reason;  // the start of standard error
  };
  const std::string missing = MemoryPlatform::Path("missing.txt");
  const std::string folder = MemoryPlatform::Path("folder");
  const std::string bad_file = MemoryPlatform::Path("bad.txt");
  const Bad cases[] = {
      {{"/X", "[abc"}, "Fehler: Ausschlussmuster \"[abc\" ist ungueltig.",
       "ramifexor: exclude pattern \"[abc\": "},
      {{"/X", "ok", "/X", "trail\\"}, "Fehler: Ausschlussmuster \"trail\\\" ist ungueltig.",
       "ramifexor: exclude pattern \"trail\\\": "},
      {{"/XF", bad_file}, "Fehler: Ausschlussmuster \"[z-a]\" ist ungueltig.",
       "ramifexor: line 3 of \"" + bad_file + "\": "},
      {{"/XF", missing}, "Fehler: Ausschlussdatei \"" + missing + "\" ist nicht lesbar.",
       "ramifexor: cannot read exclude file \"" + missing + "\": "},
      {{"/XF", folder}, "Fehler: Ausschlussdatei \"" + folder + "\" ist nicht lesbar.",
       "ramifexor: cannot read exclude file \"" + folder + "\": "},
  };
  for (const Bad& bad : cases) {
    for (bool with_e : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(bad.switches) + (with_e ? " /E" : ""));
      MemoryPlatform memory;
      memory.AddFile(MemoryPlatform::Path("src/new"), "1", kTime);
      memory.AddFile(MemoryPlatform::Path("dst/orphan"), "2", kTime);
      memory.AddDirectory(folder);
      memory.AddFile(bad_file, "*.tmp\r\n# fine\r\n[z-a]\r\n", kTime);
      // Forgets the changes that planting made, so that the log checked below holds those of the
      // run alone.
      memory.ClearChanges();
      // With /LD and /LV given, a run that went on in spite of the error would remove orphan and
      // copy new, and the checks on the change log and the tree would both notice.
      std::vector<std::string> parameters = {Source(), Target(), "/LD", "/LV"};
      parameters.insert(parameters.end(), bad.switches.begin(), bad.switches.end());
      if (with_e) parameters.push_back("/E");
      EXPECT_EQ(RunInProcess(memory, parameters), 2);
      // Nothing may follow the error line, neither a dot nor a summary.
      EXPECT_EQ(memory.console(), std::string(kBanner) + "\r\n" + bad.line + "\r\n\r\n");
      // Searching backwards from position 0 can match only at the very start, so this asks whether
      // the text begins with the reason.
      EXPECT_EQ(memory.errors().rfind(bad.reason, 0), 0u) << memory.errors();
      EXPECT_EQ(memory.changes(), ChangeLog());
      EXPECT_EQ(memory.Tree(Target()), Expect({{"orphan", "2"}}));
      // The run gives up while it is still reading its input, and must close the pattern file on
      // that path as well.
      EXPECT_EQ(memory.open_handles(), 0u);
    }
  }
}

}  // namespace
}  // namespace ramifexor::testing
