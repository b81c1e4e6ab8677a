// Hostile trees that need Linux: links out of the target, names with bytes
// no other system allows, paths longer than the system accepts, very deep
// and very wide trees made through descriptors, too few descriptors, and a
// directory only another user could list. Every run ends, writes and
// removes nothing outside the target, and loses nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"
#include "tests/hostile_tree.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

void Link(const std::string& to, const std::string& at) {
  fs::create_directories(fs::path(at).parent_path());
  fs::create_symlink(to, at);
}

TEST(HostileTrees, LinksLeadNowhereOutsideTheTarget) {
  const std::vector<std::string> kill = {"/LD", "/LV"};
  const HostileCase cases[] = {
      {"orphan links pointing outside",
       [&](Roots& r) {
         Link(r.outside, r.dst + "/dirlink");
         Link(r.outside + "/file", r.dst + "/filelink");
         WriteFile(r.src + "/kept", "k");  // an empty source removes nothing
       },
       kill,
       [](const Roots& r, const std::string&) {
         EXPECT_FALSE(Exists(r.dst + "/dirlink"));
         EXPECT_FALSE(Exists(r.dst + "/filelink"));
       }},
      {"orphan link to a directory without /LV",
       [&](Roots& r) { Link(r.outside, r.dst + "/dirlink"); }, {"/LD"},
       [](const Roots& r, const std::string&) { EXPECT_TRUE(Exists(r.dst + "/dirlink")); }},
      {"link inside a dead branch",
       [&](Roots& r) {
         Link(r.outside, r.dst + "/dead/dirlink");
         Link(r.outside + "/file", r.dst + "/dead/deeper/filelink");
         WriteFile(r.src + "/kept", "k");  // an empty source removes nothing
       },
       kill, [](const Roots& r, const std::string&) { EXPECT_FALSE(Exists(r.dst + "/dead")); }},
      {"link where the source has a directory",
       [&](Roots& r) {
         WriteFile(r.src + "/sub/f", "new");
         Link(r.outside, r.dst + "/sub");
       },
       kill,
       [](const Roots& r, const std::string& console) {
         EXPECT_NE(console.find("\r\nFehler: Verzeichnis \"" + r.dst +
                                "/sub\" kann nicht angelegt werden.\r\n"),
                   std::string::npos);
       }},
      {"link where the source has a file",
       [&](Roots& r) {
         WriteFile(r.src + "/f", "new");
         Link(r.outside + "/file", r.dst + "/f");
       },
       kill,
       [](const Roots& r, const std::string&) {
         EXPECT_FALSE(fs::is_symlink(r.dst + "/f"));
         EXPECT_EQ(ReadFile(r.dst + "/f"), "new");
       }},
      {"the same directory twice, once through a link",
       [&](Roots& r) {
         WriteFile(r.src + "/f", "keep");
         Link(r.src, r.base + "/alias");
         r.dst = r.base + "/alias";
       },
       kill,
       [](const Roots& r, const std::string&) { EXPECT_EQ(ReadFile(r.src + "/f"), "keep"); }},
      {"link cycles in the source",
       [&](Roots& r) {
         WriteFile(r.src + "/a/f", "new");
         Link("..", r.src + "/a/up");
         Link(r.src, r.src + "/a/root");
         Link("loop2", r.src + "/loop1");
         Link("loop1", r.src + "/loop2");
       },
       kill,
       [](const Roots& r, const std::string&) { EXPECT_EQ(ReadFile(r.dst + "/a/f"), "new"); }},
  };
  RunHostileCases(cases);
}

// Names with bytes that shells, terminals and other systems treat specially
// are mirrored byte for byte, plainly and scrambled.
TEST(HostileTrees, OddNamesAreMirroredExactly) {
  const std::string names[] = {
      "new\nline", "carriage\rreturn", "back\\slash", "co:lon", "star*", "question?",
      "-leading-dash", "not\xFF\xFEutf8", "\xC3\xA4rger", std::string(255, 'n'), " blank ",
  };
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble ? "scrambled" : "plain");
    TempDir dir;
    for (const std::string& name : names) {
      WriteFile(dir / ("src/" + name), "content of " + name);
      WriteFile(dir / ("src/sub/" + name), "deeper " + name);
    }
    std::vector<std::string> switches = {dir / "src", dir / "dst", "/LD", "/LV"};
    if (scramble) switches.push_back("/SN");
    FaultPlatform first;
    EXPECT_EQ(RunInProcess(first, switches), 0);
    for (const std::string& name : names) {
      const std::string target = ScrambleName(name, scramble);
      EXPECT_EQ(target.size(), name.size());
      EXPECT_EQ(ReadFile(dir / ("dst/" + target)), "content of " + name) << name;
      EXPECT_EQ(ReadFile(dir / ("dst/" + ScrambleName("sub", scramble) + "/" + target)),
                "deeper " + name)
          << name;
    }
    // Every name finds its counterpart again: nothing copied, nothing removed.
    FaultPlatform second;
    EXPECT_EQ(RunInProcess(second, switches), 0);
    EXPECT_NE(second.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos)
        << second.console();
    EXPECT_EQ(second.console().find("Entferne"), std::string::npos) << second.console();
  }
}

// Makes `levels` directories named `name` one inside the other below `root`
// and a file "f" at the bottom, through open descriptors: the whole path may
// be longer than the system accepts.
void MakeDeepTree(const std::string& root, const std::string& name, int levels,
                  const std::string& content, const std::string& file_name = "f",
                  time_t modified = 0) {
  MakeDirs(root);
  int fd = open(root.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << i;
    int next = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  if (modified != 0) {
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    futimens(file, times);
  }
  close(file);
}

// The content of the file `file` at `depth` levels of `name` below `root`, or
// "(missing)".
std::string ReadDeep(const std::string& root, const std::string& name, int depth,
                     const std::string& file = "f") {
  int fd = open(root.c_str(), O_DIRECTORY | O_RDONLY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int next = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = next;
  }
  if (fd < 0) return "(missing)";
  int in = openat(fd, file.c_str(), O_RDONLY);
  close(fd);
  if (in < 0) return "(missing)";
  std::string content(4096, '\0');
  ssize_t got = read(in, content.data(), content.size());
  close(in);
  return got < 0 ? "(missing)" : content.substr(0, static_cast<size_t>(got));
}

// The walk goes below the longest path the system opens, since it never
// opens a path; a file down there is reported as unreadable and its old
// target stays as it was.
TEST(HostileTrees, PathLongerThanTheSystemAllows) {
  TempDir dir;
  const std::string name(250, 'L');
  const int levels = PATH_MAX / 251 + 3;
  MakeDeepTree(dir / "dst", name, levels, "old", "f", 1600000000);
  WriteFile(dir / ("dst/" + name + "/orphan"), "orphan");
  MakeDeepTree(dir / "src", name, levels, "new", "f", 1700000000);
  FaultPlatform platform;
  EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst", "/LD", "/LV"}), 0);
  EXPECT_NE(platform.console().find("f (3 Byte, "), std::string::npos);
  EXPECT_NE(platform.console().find("\r\nFehler beim Lesen der Quelldatei!\r\n"),
            std::string::npos);
  EXPECT_NE(platform.console().find("\r\n" + std::to_string(levels + 1) +
                                    " Verzeichnisse durchsucht.\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadDeep(dir / "dst", name, levels), "old");
  EXPECT_EQ(ReadDeep(dir / "src", name, levels), "new");
  EXPECT_EQ(ReadDeep(dir / "dst", name, 1, "orphan"), "(missing)");
  EXPECT_EQ(platform.open_files(), 0u);
}

// A thousand levels, two directories each: mirrored in full, orphans
// removed down to the bottom, with descriptors enough and with 256, where
// the walk lets go of the levels above it and opens them again.
TEST(HostileTrees, ThousandLevelsDeepAlsoWithFewDescriptors) {
  const int levels = 1000;
  TempDir dir;
  MakeDeepTree(dir / "src", "d", levels, "bottom");
  for (rlim_t limit : {rlim_t{4096}, rlim_t{256}}) {
    SCOPED_TRACE(limit);
    fs::remove_all(dir / "dst");
    // An orphan near the top, where every pair opens, and one at the bottom.
    MakeDeepTree(dir / "dst", "d", levels, "orphan", "g");
    int fd = open((dir / "dst/d").c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    int orphan = openat(fd, "top-orphan", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(orphan, 0);
    close(orphan);
    close(fd);

    ProcessResult run =
        RunBinary({dir / "src", dir / "dst", "/LD", "/LV"}, "", "", false, limit);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("\r\nFertig.\r\n"), std::string::npos);
    EXPECT_EQ(ReadDeep(dir / "dst", "d", 1, "top-orphan"), "(missing)");
    EXPECT_EQ(ReadDeep(dir / "src", "d", levels), "bottom");
    EXPECT_EQ(ReadDeep(dir / "dst", "d", levels), "bottom");
    EXPECT_EQ(ReadDeep(dir / "dst", "d", levels, "g"), "(missing)");
    EXPECT_EQ(run.output.find("kann nicht"), std::string::npos);
  }
}

// The console without the figures that depend on the machine's speed.
std::string WithoutTimes(const std::string& console) {
  std::string kept;
  size_t start = 0;
  while (start < console.size()) {
    size_t end = console.find('\n', start);
    end = end == std::string::npos ? console.size() : end + 1;
    const std::string line = console.substr(start, end - start);
    if (line.find(" Sekunden kopiert.") == std::string::npos &&
        line.find(" kByte/s") == std::string::npos) {
      kept += line;
    }
    start = end;
  }
  return kept;
}

// `levels` directories "d" one in another below `root`, with `leaves`
// small directories beside every level and a file in each.
void MakeChainWithLeaves(const std::string& root, int levels, int leaves) {
  MakeDirs(root);
  int fd = open(root.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    for (int leaf = 0; leaf < leaves; ++leaf) {
      const std::string name = "leaf" + std::to_string(leaf);
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
      int inside = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
      ASSERT_GE(inside, 0);
      int file = openat(inside, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(write(file, name.data(), name.size()), static_cast<ssize_t>(name.size()));
      close(file);
      close(inside);
    }
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_DIRECTORY | O_RDONLY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

// Branches 20 levels deep, 2,000 files in all, and five more 12 deep beside
// directories of a hundred files each.
void MakeBranchesAndWideDirectories(const std::string& root) {
  for (int branch = 0; branch < 10; ++branch) {
    std::string path = root / ("b" + std::to_string(branch));
    for (int level = 0; level < 20; ++level) {
      path = path / ("l" + std::to_string(level));
      for (int file = 0; file < 10; ++file) {
        WriteFile(path / ("f" + std::to_string(file)), path + std::to_string(file));
      }
    }
  }
  for (int wide = 0; wide < 5; ++wide) {
    for (int file = 0; file < 100; ++file) {
      WriteFile(root / ("w" + std::to_string(wide) + "/f" + std::to_string(file)), "w");
    }
    std::string path = root / ("w" + std::to_string(wide));
    for (int level = 0; level < 12; ++level) path = path / ("k" + std::to_string(level));
    WriteFile(path / "bottom", "bottom");
  }
}

// The real program under a low descriptor limit, with many workers and
// deep branches or with one worker down a deep chain: the same tree and the
// same console as a run with descriptors enough, twice.
TEST(HostileTrees, FewDescriptorsCostTimeNeverFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    unsigned long limit;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"many workers, deep branches", MakeBranchesAndWideDirectories, 32, {"/J", "64"}},
      {"many workers, digests and orphans", MakeBranchesAndWideDirectories, 24,
       {"/J", "64", "/MD5", "/LD", "/LV"}},
      {"one worker, a deep chain with leaves",
       [](const std::string& root) { MakeChainWithLeaves(root, 300, 4); }, 64, {"/J", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "src");
    const bool removes = std::find(c.switches.begin(), c.switches.end(), "/LD") != c.switches.end();
    for (const std::string side : {"low", "high"}) {
      // Orphans for the runs that remove them, one in a dead branch.
      if (removes) WriteFile(dir / (side + "/b0/orphan"), "orphan");
      if (removes) WriteFile(dir / (side + "/gone/l0/l1/orphan"), "orphan");
    }
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::string> low = {dir / "src", dir / "low"};
      std::vector<std::string> high = {dir / "src", dir / "high"};
      low.insert(low.end(), c.switches.begin(), c.switches.end());
      high.insert(high.end(), c.switches.begin(), c.switches.end());
      ProcessResult few = RunBinary(low, "", "", false, c.limit);
      ProcessResult enough = RunBinary(high);
      EXPECT_EQ(few.exit_code, 0);
      EXPECT_EQ(enough.exit_code, 0);
      EXPECT_EQ(few.output.find("Fehler"), std::string::npos) << few.output.substr(0, 3000);
      std::string expected = WithoutTimes(enough.output);
      for (size_t at = expected.find(dir / "high"); at != std::string::npos;
           at = expected.find(dir / "high", at)) {
        expected.replace(at, (dir / "high").size(), dir / "low");
      }
      EXPECT_TRUE(WithoutTimes(few.output) == expected) << few.output.substr(0, 3000);
      EXPECT_EQ(Snapshot(dir / "low"), Snapshot(dir / "src"));
    }
  }
}

// A deep tree with directories beside every level: the pairs done ahead of
// their turn hold their directories open only near the top, so the walk
// needs hardly more descriptors than one that does everything in turn.
TEST(HostileTrees, DeepTreeWithSiblingsNeedsHardlyMoreDescriptors) {
  const int levels = 180;
  TempDir dir;
  // Names of their own on every level, so that the listings' orders vary
  // and the way down is walked before some of its siblings on many levels.
  std::string path = dir / "src";
  for (int i = 0; i < levels; ++i) {
    for (const char* sibling : {"a", "b", "e", "f"}) MakeDirs(path / (sibling + std::to_string(i)));
    path = path / ("c" + std::to_string(i));
  }
  WriteFile(path / "bottom", "bottom");
  // One pair needs two descriptors, 360 for the way down. With sixteen
  // workers, as many as a run takes by itself on a local disk, the pairs
  // done ahead near the top take up to 64 more (two pairs a worker): 480 leave
  // about 50 to spare.
  ProcessResult run =
      RunBinary({dir / "src", dir / "dst", "/J", "16"}, "", "", false, 480);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.find("kann nicht"), std::string::npos) << run.output.substr(0, 2000);
  EXPECT_EQ(ReadFile(dir / ("dst" + path.substr((dir / "src").size()) + "/bottom")), "bottom");
}

// A source directory of 100,000 entries against a target that has them all
// and one orphan: the orphan pass is turned off rather than run on a partial
// list of names, and nothing goes.
TEST(HostileTrees, DirectoryOfOneHundredThousandEntries) {
  TempDir dir;
  MakeDirs(dir / "src");
  MakeDirs(dir / "dst");
  for (const char* side : {"src", "dst"}) {
    int fd = open((dir / side).c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 100000; ++i) {
      const std::string name = "entry" + std::to_string(i);
      int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      close(file);
    }
    close(fd);
  }
  WriteFile(dir / "dst/orphan", "o");
  WriteFile(dir / "src/zz-new", "new");
  FaultPlatform platform;
  EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst", "/LD", "/LV"}), 0);
  EXPECT_NE(platform.console().find("\r\nZielverzeichnis enth\xC3\xA4lt zu viele Dateien, "
                                    "\"KillOrphans\" wird ignoriert.\r\n"),
            std::string::npos);
  EXPECT_NE(platform.console().find("\r\n1 Dateien kopiert.\r\n"), std::string::npos);
  EXPECT_TRUE(Exists(dir / "dst/orphan"));
  EXPECT_EQ(ReadFile(dir / "dst/zz-new"), "new");
  EXPECT_TRUE(Exists(dir / "dst/entry99999"));
}

// A source directory that can be read but not searched: its names are known,
// its entries cannot be examined. The listing fails as a whole, so that no
// target file is taken for an orphan.
TEST(HostileTrees, EntriesThatCannotBeExaminedFailTheListing) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  WriteFile(dir / "src/locked/f", "new");
  WriteFile(dir / "dst/locked/f", "old");
  SetModified(dir / "dst/locked/f", 1600000000);
  chmod((dir / "src/locked").c_str(), 0444);
  ASSERT_EQ(chown((dir / "dst").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((dir / "dst/locked").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((dir / "dst/locked/f").c_str(), 65534, 65534), 0);
  chmod(dir.path().c_str(), 0755);
  ProcessResult run = RunBinary({dir / "src", dir / "dst", "/LD", "/LV"}, "", "", true);
  chmod((dir / "src/locked").c_str(), 0755);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("\r\nFehler: Verzeichnis \"" + dir / "src/locked" +
                            "\" kann nicht gelesen werden.\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile(dir / "dst/locked/f"), "old");
}

}  // namespace
}  // namespace ramifexor::testing
