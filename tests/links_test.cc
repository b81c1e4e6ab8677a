// Links kept as links (/SL) and the exact-mirror rule (/U) on the memory
// file system: each case a source and a target tree, mirrored with one
// worker and with eight; the target must then equal the source entry by
// entry (kind, link text, content, time), the run after must change
// nothing, a mirror back into an empty directory must equal the source
// too, and the same run under /L must leave everything as it was.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/memory_file_system.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

constexpr DosDateTime kOld = Dos(2020, 1, 1, 10, 0);
constexpr DosDateTime kNew = Dos(2024, 5, 17, 12, 0);

enum class Kind { kFile, kDir, kLink };

// One entry by "/"-separated path: a file's content, or a link's text.
struct Planted {
  std::string path;
  Kind kind = Kind::kFile;
  std::string content;
  DosDateTime time = kOld;
};
Planted File(std::string path, std::string content, DosDateTime time = kOld) {
  return {std::move(path), Kind::kFile, std::move(content), time};
}
Planted Dir(std::string path) { return {std::move(path), Kind::kDir, "", kOld}; }
Planted Link(std::string path, std::string text) {
  return {std::move(path), Kind::kLink, std::move(text), kOld};
}

std::string At(const std::string& root, const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? root : root + "/" + relative);
}

void Plant(MemoryPlatform& memory, const std::string& root, const std::vector<Planted>& entries) {
  memory.AddDirectory(At(root));
  for (const Planted& e : entries) {
    const std::string path = At(root, e.path);
    switch (e.kind) {
      case Kind::kFile: memory.AddFile(path, e.content, e.time); break;
      case Kind::kDir: memory.AddDirectory(path); break;
      case Kind::kLink: memory.AddLink(path, e.content); break;
    }
  }
}

int RunOn(MemoryPlatform& memory, const std::string& from, const std::string& to,
          std::vector<std::string> switches) {
  std::vector<std::string> parameters = {At(from), At(to)};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  memory.ClearConsole();
  memory.ClearChanges();
  return RunInProcess(memory, parameters);
}

struct LinkCase {
  const char* name;
  std::vector<Planted> source;
  std::vector<Planted> target;
  std::vector<std::string> switches;
  // Where the target is not to equal the source after the run: what it is.
  std::vector<Planted> expected = {};
  // Lines the first run must show.
  std::vector<std::string> lines = {};
  int status = 0;
};

// What every tree of the table holds besides its own entries: the things a
// link may lead to, and links that lead nowhere or to themselves.
const std::vector<Planted> kAround = {
    File("plain.txt", "plain"), Dir("real"), File("real/inside", "inside")};

const std::vector<LinkCase>& Cases() {
  static const std::vector<LinkCase> cases = {
      {"links_of_every_kind_arrive_as_links",
       {Link("absolute", "/src/plain.txt"), Link("relative", "plain.txt"),
        Link("broken", "nowhere/at/all"), Link("to_directory", "/src/real"),
        Link("to_root", "/"), Link("loop", "/src/loop"), Link("real/up", ".."),
        Link("to_target", "/dst")},
       {},
       {"/SL", "/LD", "/LV", "/E"},
       {},
       {"absolute (14 Byte, neu) ok", "to_root (1 Byte, neu) ok"}},
      {"a_changed_text_is_replaced",
       {Link("moved", "real/inside")},
       {Link("moved", "plain.txt")},
       {"/SL", "/E"},
       {},
       {"moved (11 Byte, geändert) ok"}},
      {"a_file_becomes_a_link_and_a_link_a_file",
       {Link("was_file", "plain.txt"), File("was_link", "now a file")},
       {File("was_file", "old content"), Link("was_link", "plain.txt")},
       {"/SL", "/E"},
       {},
       {"was_file (9 Byte, geändert) ok", "was_link (10 Byte, neu) ok"}},
      // The link in the target leads into the source: making the directory
      // must remove the link, never write through it.
      {"a_link_in_the_target_gives_way_to_a_directory",
       {Dir("was_link"), File("was_link/file", "mine")},
       {Link("was_link", "/src/real")},
       {"/SL", "/E"}},
      {"a_directory_gives_way_to_a_link_as_a_dead_branch",
       {Link("was_dir", "real")},
       {Dir("was_dir"), File("was_dir/old", "old")},
       {"/SL", "/LD", "/LV", "/E"},
       {},
       {"Entferne toten Verzeichnisast: " + At("dst", "was_dir"), "was_dir (4 Byte, geändert) ok"}},
      // Without /LD /LV nothing would remove it: it stays whole, said as a
      // failure, and so in every run.
      {"a_directory_stays_where_nothing_removes_it",
       {Link("was_dir", "real")},
       {Dir("was_dir"), File("was_dir/old", "old")},
       {"/SL", "/E"},
       {Dir("was_dir"), File("was_dir/old", "old")},
       {"was_dir (4 Byte, geändert) Fehler beim Ersetzen der Zieldatei!"},
       2},
      // The orphan pass removes a link itself, never what it leads to.
      {"orphan_links_go_as_links",
       {},
       {Link("orphan_to_dir", "/src/real"), Link("orphan_to_file", "/src/plain.txt")},
       {"/SL", "/LD", "/LV", "/E"}},
      // Without /LV too: under /SL a link to a directory is no directory.
      {"orphan_links_go_with_LD_alone",
       {},
       {Link("orphan_to_dir", "/src/real"), Link("orphan_to_root", "/src")},
       {"/SL", "/LD", "/E"},
       {},
       {"Entferne Dateileiche: orphan_to_dir", "Entferne Dateileiche: orphan_to_root"}},
      {"without_SL_links_are_followed_as_before",
       {Link("to_directory", "/src/real"), Link("to_file", "/src/plain.txt")},
       {},
       {"/E"},
       {Dir("to_directory"), File("to_directory/inside", "inside"),
        File("to_file", "plain")}},
      {"an_exact_mirror_takes_older_and_resized_sources",
       {File("restored", "old version", kOld), File("same_time", "longer content", kNew),
        File("unchanged", "same", kNew)},
       {File("restored", "new version", kNew), File("same_time", "short", kNew),
        File("unchanged", "same", kNew)},
       {"/U", "/E"},
       {},
       {"restored (11 Byte, 1598 Tage älter) ok", "same_time (14 Byte, geändert) ok"}},
      {"without_U_a_newer_target_stays",
       {File("restored", "old version", kOld), File("same_time", "longer content", kNew)},
       {File("restored", "new version", kNew), File("same_time", "short", kNew)},
       {"/E"},
       {File("restored", "new version", kNew), File("same_time", "short", kNew)}},
      {"U_with_MD5_sets_only_the_time_of_equal_content",
       {File("equal", "same bytes", kOld), File("differs", "other", kOld)},
       {File("equal", "same bytes", kNew), File("differs", "bytes", kNew)},
       {"/U", "/MD5", "/E"},
       {},
       {"equal (10 Byte, 1598 Tage älter) identisch, Zeit gesetzt",
        "differs (5 Byte, 1598 Tage älter) ok"}},
  };
  return cases;
}

// The tree below `root` in the memory, as Tree() gives it.
Tree TreeOf(const MemoryPlatform& memory, const std::string& root) {
  return memory.Tree(At(root));
}

// Link texts name the source root ("/src/..."): the mirror back keeps them
// as they are, so its tree compares with the source's as it stands.
class LinkTreeTest : public ::testing::TestWithParam<std::tuple<size_t, const char*>> {};

TEST_P(LinkTreeTest, MirrorsRerunsAndMirrorsBack) {
  const LinkCase& c = Cases()[std::get<0>(GetParam())];
  std::vector<std::string> switches = c.switches;
  switches.insert(switches.end(), {"/J", std::get<1>(GetParam())});
  MemoryPlatform memory;
  std::vector<Planted> source = kAround;
  source.insert(source.end(), c.source.begin(), c.source.end());
  Plant(memory, "src", source);
  Plant(memory, "dst", c.target);
  const Tree source_tree = TreeOf(memory, "src");
  const Tree target_before = TreeOf(memory, "dst");

  // A preview changes nothing anywhere.
  std::vector<std::string> preview = switches;
  preview.push_back("/L");
  RunOn(memory, "src", "dst", preview);
  EXPECT_EQ(memory.changes(), ChangeLog()) << memory.console();
  EXPECT_EQ(TreeOf(memory, "dst"), target_before);

  EXPECT_EQ(RunOn(memory, "src", "dst", switches), c.status) << memory.console();
  const std::string first_console = memory.console();
  EXPECT_EQ(TreeOf(memory, "src"), source_tree) << "the source changed";
  if (c.expected.empty()) {
    EXPECT_EQ(TreeOf(memory, "dst"), source_tree) << memory.console();
  } else {
    MemoryPlatform expected;
    Plant(expected, "dst", c.expected);
    Tree want = TreeOf(expected, "dst");
    // The things links lead to are the source's own and arrive anyway.
    MemoryPlatform around;
    Plant(around, "dst", kAround);
    const Tree around_tree = TreeOf(around, "dst");
    want.insert(around_tree.begin(), around_tree.end());
    EXPECT_EQ(TreeOf(memory, "dst"), want) << memory.console();
  }
  for (const std::string& line : c.lines) {
    // A line that overwrites the progress dots begins with a bare CR.
    const bool whole = first_console.find("\n" + line + "\r\n") != std::string::npos ||
                       first_console.find("\r" + line + "\r\n") != std::string::npos;
    EXPECT_TRUE(whole) << line << "\n" << first_console;
  }
  EXPECT_EQ(memory.open_handles(), 0u);

  // Nothing left to do, except a failure that stays.
  const Tree after_first = TreeOf(memory, "dst");
  EXPECT_EQ(RunOn(memory, "src", "dst", switches), c.status) << memory.console();
  if (c.status == 0) {
    EXPECT_EQ(memory.changes(), ChangeLog()) << memory.console();
    EXPECT_NE(memory.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos)
        << memory.console();
  }
  EXPECT_EQ(TreeOf(memory, "dst"), after_first);

  // The mirror restores into an empty directory what the source held.
  if (c.expected.empty()) {
    EXPECT_EQ(RunOn(memory, "dst", "back", switches), 0) << memory.console();
    EXPECT_EQ(TreeOf(memory, "back"), source_tree) << memory.console();
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, const char*>>& info) {
  return std::string(Cases()[std::get<0>(info.param)].name) + "_J" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkTreeTest,
                         ::testing::Combine(::testing::Range<size_t>(0, Cases().size()),
                                            ::testing::Values("1", "8")),
                         CaseName);

// One worker or eight: the same bytes on the console, the same target.
TEST(LinkTable, WorkersChangeNoByte) {
  for (const LinkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string consoles[2];
    Tree targets[2];
    const char* workers[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
      MemoryPlatform memory;
      std::vector<Planted> source = kAround;
      source.insert(source.end(), c.source.begin(), c.source.end());
      Plant(memory, "src", source);
      Plant(memory, "dst", c.target);
      std::vector<std::string> switches = c.switches;
      switches.insert(switches.end(), {"/J", workers[i]});
      RunOn(memory, "src", "dst", switches);
      consoles[i] = memory.console();
      targets[i] = TreeOf(memory, "dst");
    }
    EXPECT_EQ(consoles[0], consoles[1]);
    EXPECT_EQ(targets[0], targets[1]);
  }
}

// With /U and /MD5, equal content costs one time change and no copy.
TEST(ExactMirror, EqualContentGetsOnlyItsTime) {
  MemoryPlatform memory;
  Plant(memory, "src", {File("equal", "same bytes", kOld)});
  Plant(memory, "dst", {File("equal", "same bytes", kNew)});
  EXPECT_EQ(RunOn(memory, "src", "dst", {"/U", "/MD5", "/E"}), 0) << memory.console();
  EXPECT_EQ(memory.changes(), ChangeLog{"SetLastWriteTime " + At("dst") + "/equal"});
  EXPECT_NE(memory.console().find(" Tage älter) identisch, Zeit gesetzt\r\n"), std::string::npos)
      << memory.console();
}

// On a target that folds letter case, a link and a file whose names fold
// alike cannot both arrive: the first is mirrored, the other is reported,
// and neither replaces the other.
TEST(LinksOnFoldingTarget, NamesThatFoldAlikeClash) {
  for (const bool link_first : {true, false}) {
    SCOPED_TRACE(link_first ? "link first" : "file first");
    MemoryPlatform memory;
    memory.MakeVolume(At("dst"), Folds(NameFolding::kAscii));
    Plant(memory, "src",
          link_first ? std::vector<Planted>{Link("a", "somewhere"), File("A", "file")}
                     : std::vector<Planted>{File("a", "file"), Link("A", "somewhere")});
    EXPECT_EQ(RunOn(memory, "src", "dst", {"/SL", "/E"}), 2) << memory.console();
    const Tree target = TreeOf(memory, "dst");
    ASSERT_EQ(target.size(), 1u) << memory.console();
    EXPECT_EQ(target.begin()->first, "a");
    EXPECT_EQ(target.begin()->second.link, link_first) << memory.console();
    EXPECT_NE(memory.console().find("\" hat im Ziel denselben Namen wie \"a\"."),
              std::string::npos)
        << memory.console();
  }
}

// A target that takes no links (FAT, or Windows without the right to make
// them): the first link says why on standard error, once for the run; every
// link's line fails, none is followed, and the files still arrive.
TEST(LinksRefused, SaidOnceAndLeftOut) {
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(std::string("/J ") + workers);
    MemoryPlatform memory;
    VolumeOptions no_links;
    no_links.links = false;
    memory.MakeVolume(At("dst"), no_links);
    Plant(memory, "src",
          {File("file", "content"), Link("one", "file"), Link("two", "/src/sub"),
           File("sub/inner", "inner"), Link("sub/three", "..")});
    EXPECT_EQ(RunOn(memory, "src", "dst", {"/SL", "/E", "/J", workers}), 2) << memory.console();
    MemoryPlatform expected;
    Plant(expected, "dst", {File("file", "content"), File("sub/inner", "inner")});
    EXPECT_EQ(TreeOf(memory, "dst"), TreeOf(expected, "dst")) << memory.console();
    for (const char* line : {"\r\none (4 Byte, neu) Fehler beim Anlegen der Zieldatei!\r\n",
                             "\r\ntwo (8 Byte, neu) Fehler beim Anlegen der Zieldatei!\r\n",
                             "\r\nthree (2 Byte, neu) Fehler beim Anlegen der Zieldatei!\r\n"}) {
      EXPECT_NE(memory.console().find(line), std::string::npos) << line << memory.console();
    }
    const std::string& errors = memory.errors();
    const size_t first = errors.find("cannot make the link");
    ASSERT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("cannot make the link", first + 1), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace ramifexor::testing
