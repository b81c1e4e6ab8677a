// Exclude patterns and /XM on real directories, through the built binary: a
// pattern file on disk, one the run may not read, and a source that holds
// another file system through a bind mount and a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// /LD and /LV let the run clear the target, so each planted orphan shows one side of the rule:
// gone/y goes, while old.tmp, gone/x.tmp and build/old stay because a pattern matches them or a
// directory above them.
TEST(ExcludeWalkPosix, APatternFileOnDiskLeavesOutAndKeeps) {
  TempDir dir;
  // The lines end in CR LF. Were the CR taken as part of a pattern, draft.tmp would no longer
  // match and would turn up in the target. The slash in front ties /build/ to the root, so
  // src/build/out stays out while src/code/build/main.o is copied.
  WriteFile(dir / "excludes", "# caches\r\n.cache/\r\nnode_modules/\r\n/build/\r\n*.tmp\r\n");
  WriteFile(dir / "src/notes.txt", "n");
  WriteFile(dir / "src/.cache/thumb", "c");
  WriteFile(dir / "src/code/node_modules/m/index.js", "m");
  WriteFile(dir / "src/code/main.c", "c");
  WriteFile(dir / "src/code/build/main.o", "keep: only the top build is excluded");
  WriteFile(dir / "src/build/out", "o");
  WriteFile(dir / "src/draft.tmp", "t");
  WriteFile(dir / "dst/old.tmp", "an excluded orphan");
  WriteFile(dir / "dst/gone/x.tmp", "inside a dead branch");
  WriteFile(dir / "dst/gone/y", "removed");
  WriteFile(dir / "dst/build/old", "in an excluded directory");
  ProcessResult run =
      RunBinary({dir / "src", dir / "dst", "/LD", "/LV", "/XF", dir / "excludes", "/E"});
  // The directory gone cannot be removed while x.tmp is kept in it, and that must not count as a
  // failure.
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  // The whole target is compared, so a file too many fails the test as surely as a missing one.
  // Neither .cache nor code/node_modules may appear, not even as empty directories.
  const std::map<std::string, std::string> expected = {
      {"notes.txt", "n"},
      {"code", "dir"},
      {"code/build", "dir"},
      {"gone", "dir"},
      {"build", "dir"},
      {"code/main.c", "c"},
      {"code/build/main.o", "keep: only the top build is excluded"},
      {"old.tmp", "an excluded orphan"},
      {"gone/x.tmp", "inside a dead branch"},
      {"build/old", "in an excluded directory"},
  };
  EXPECT_EQ(Snapshot(dir / "dst"), expected) << run.output;
  EXPECT_EQ(run.errors, "");
}

TEST(ExcludeWalkPosix, APatternFileTheRunMayNotReadStopsIt) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the binary as another user";
  TempDir dir;
  WriteFile(dir / "excludes", "*.tmp\n");
  // Mode 0600 leaves reading to the owner, which is root here, so the other user is refused.
  ASSERT_EQ(chmod((dir / "excludes").c_str(), 0600), 0);
  WriteFile(dir / "src/a", "a");
  WriteFile(dir / "dst/orphan", "o");
  // The unprivileged user must reach everything but the pattern file.
  ASSERT_EQ(std::system(("chmod -R a+rwX " + dir.path() + "/src " + dir.path() + "/dst && chmod "
                         "a+rx " + dir.path()).c_str()),
            0);
  ProcessResult run =
      RunBinary({dir / "src", dir / "dst", "/LD", "/XF", dir / "excludes"}, "", "", true);
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("\r\nFehler: Ausschlussdatei \"" + (dir / "excludes") +
                            "\" ist nicht lesbar.\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
  // The orphan is still there in spite of /LD and src/a was not copied: the run ended before it
  // changed the target.
  EXPECT_EQ(Snapshot(dir / "dst"), (std::map<std::string, std::string>{{"orphan", "o"}}));
}

// Unmounts what the test mounted, whatever happens.
class Mounts {
 public:
  ~Mounts() {
    // The last mount goes first, so one that lies inside an earlier mount is gone before the mount
    // that holds it.
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
      std::system(("umount '" + *it + "' 2>/dev/null").c_str());
    }
  }
  // The text in how reaches the shell as it is, so that it can carry options and a source; a
  // caller quotes the paths in it, as the bind mount below does. A point is noted only once mount
  // has succeeded, so the destructor leaves failed ones alone.
  bool Mount(const std::string& how, const std::string& point) {
    if (std::system(("mount " + how + " '" + point + "' 2>/dev/null").c_str()) != 0) return false;
    points_.push_back(point);
    return true;
  }

 private:
  std::vector<std::string> points_;
};

TEST(ExcludeWalkPosix, OneFileSystemStaysOffABindMountAndALinkToAnotherDevice) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  MakeDirs(dir / "other");
  MakeDirs(dir / "src/mnt");
  // Declared after dir and therefore destroyed before it: the mounts are gone by the time the
  // directory below them is cleaned up, also when the test skips or fails halfway.
  Mounts mounts;
  if (!mounts.Mount("-t tmpfs -o size=1m tmpfs", dir / "other")) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Written after the mount, since a file put there earlier would be hidden under the tmpfs and
  // lie on the first device.
  WriteFile(dir / "other/deep/m", "on another device");
  if (!mounts.Mount("--bind '" + (dir / "other") + "'", dir / "src/mnt")) {
    GTEST_SKIP() << "cannot make a bind mount here";
  }
  WriteFile(dir / "src/a", "a");
  ASSERT_TRUE(TryMakeLink(dir / "other", dir / "src/link"));
  WriteFile(dir / "dst/mnt/earlier", "what the target held for the mount point");
  ProcessResult run = RunBinary({dir / "src", dir / "dst", "/XM", "/LD", "/LV", "/E"});
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  // The link leaves no trace in the target, and mnt keeps what it held although /LD and /LV are
  // given and the source's mnt has no such file.
  EXPECT_EQ(Snapshot(dir / "dst"),
            (std::map<std::string, std::string>{
                {"a", "a"}, {"mnt", "dir"}, {"mnt/earlier", "what the target held for the mount point"}}))
      << run.output;
  // Without /XM both are walked.
  run = RunBinary({dir / "src", dir / "dst"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFile(dir / "dst/mnt/deep/m"), "on another device");
  EXPECT_EQ(ReadFile(dir / "dst/link/deep/m"), "on another device");
}

}  // namespace
}  // namespace ramifexor::testing
