// The versions folder (/V) on real directories: kept copies with their
// content, name and time; a versions folder on another file system (a
// tmpfs, as root) that fills up; each new call failing.
#include <sys/mount.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// Each test starts from one target holding an entry to be replaced, one that matches the source,
// an orphan, and a dead branch two directories deep. The tests run against it and compare the run
// folder and the target with this planted state.
class VersionsPosixTest : public TreeRunTest {
 protected:
  void SetUp() override {
    WriteFile(src + "/a", "new a");
    WriteFile(src + "/sub/b", "b");
    WriteFile(dst + "/a", "old a");
    WriteFile(dst + "/sub/b", "b");
    WriteFile(dst + "/sub/orphan", "orphan");
    WriteFile(dst + "/dead/inner/g", "dead g");
    // The planted times differ from each other and lie years back, so a kept copy stamped with the
    // time of the run, or with another entry's time, fails in ExpectKept.
    SetModified(src + "/a", LocalTime(2024, 5, 17, 12, 0, 0));
    SetModified(dst + "/a", LocalTime(2020, 1, 1, 10, 0, 0));
    SetModified(dst + "/sub/orphan", LocalTime(2019, 6, 2, 8, 30, 0));
    SetModified(dst + "/dead/inner/g", LocalTime(2018, 3, 4, 5, 6, 8));
    // Same content and same time on both sides leaves the run no reason to replace this file.
    for (const char* same : {"/sub/b"}) SetModified(dst + same, Modified(src + same));
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree even while something still holds it open. A test
    // that skipped has no mount to undo.
    if (mounted_) umount2(versions.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of `kilobytes` at `versions`; false (and why) where
  // the test cannot.
  bool MountTmpfs(int kilobytes, std::string& why) {
    if (!IsRoot()) {
      why = "mounting a tmpfs needs root";
      return false;
    }
    // The mount point must exist before mount() is called.
    MakeDirs(versions);
    const std::string size = "size=" + std::to_string(kilobytes) + "k";
    if (mount("tmpfs", versions.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      why = "cannot mount a tmpfs here";
      return false;
    }
    // Set only after mount() succeeded, because TearDown unmounts on the strength of it.
    mounted_ = true;
    return true;
  }

  // The one run folder in `versions`.
  std::string RunFolder() {
    const std::vector<std::string> names = Names(versions);
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the empty check
    // below then guards front().
    EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    return names.empty() ? std::string() : versions / names.front();
  }

  void ExpectKept(const std::string& folder) {
    EXPECT_EQ(ReadFile(folder / "a"), "old a");
    EXPECT_EQ(Modified(folder / "a"), LocalTime(2020, 1, 1, 10, 0, 0));
    EXPECT_EQ(ReadFile(folder / "sub/orphan"), "orphan");
    EXPECT_EQ(Modified(folder / "sub/orphan"), LocalTime(2019, 6, 2, 8, 30, 0));
    EXPECT_EQ(ReadFile(folder / "dead/inner/g"), "dead g");
    EXPECT_EQ(Modified(folder / "dead/inner/g"), LocalTime(2018, 3, 4, 5, 6, 8));
    // The whole map is compared, so a leftover "dead" directory, an orphan or a stray temporary
    // file in the target fails too.
    EXPECT_EQ(Snapshot(dst), (std::map<std::string, std::string>{
                                 {"a", "new a"}, {"sub", "dir"}, {"sub/b", "b"}}));
  }

  std::string versions = dir / "versions";
  bool mounted_ = false;
};

TEST_F(VersionsPosixTest, KeepsOldEntriesAndTheNextRunKeepsNothing) {
  // The source has no "link", so this one is an orphan, though it points to a file that exists.
  ASSERT_TRUE(TryMakeLink(src + "/a", dst + "/link"));
  ASSERT_EQ(Run({"/LD", "/LV", "/V", versions, "/E"}), 0) << platform.console();
  const std::string folder = RunFolder();
  ExpectKept(folder);
  EXPECT_EQ(Snapshot(folder).at("link"), "link -> " + src + "/a");  // the link itself
  FaultPlatform again;
  EXPECT_EQ(RunInProcess(again, {src, dst, "/LD", "/LV", "/V", versions, "/E"}), 0);
  // The first run left the target equal to the source, so the second has nothing to keep and must
  // not make a folder, not even an empty one.
  EXPECT_EQ(Names(versions).size(), 1u);
}

// Links kept as links replace what stood at their name, and a directory
// replaces a link: what goes is kept first, as a copy's old target is.
TEST_F(VersionsPosixTest, ALinkKeepsTheFileItReplacesAndADirectoryTheLink) {
  ASSERT_TRUE(TryMakeLink("a", src + "/to_a"));
  WriteFile(dst + "/to_a", "a file where the link belongs");
  MakeDirs(src + "/was_link");
  ASSERT_TRUE(TryMakeLink("sub", dst + "/was_link"));
  ASSERT_EQ(Run({"/SL", "/V", versions, "/E"}), 0) << platform.console();
  const std::map<std::string, std::string> kept = Snapshot(RunFolder());
  EXPECT_EQ(kept.at("to_a"), "a file where the link belongs");
  EXPECT_EQ(kept.at("was_link"), "link -> sub");
  EXPECT_EQ(Snapshot(dst).at("to_a"), "link -> a");
  EXPECT_EQ(Snapshot(dst).at("was_link"), "dir");
}

// A rename cannot cross file systems, so here the old entries reach the run folder as copies and
// their times must be carried over explicitly.
TEST_F(VersionsPosixTest, OnAnotherFileSystemOldFilesAreCopiedFirst) {
  std::string why;
  if (!MountTmpfs(1024, why)) GTEST_SKIP() << why;
  ASSERT_EQ(Run({"/LD", "/LV", "/V", versions, "/E"}), 0) << platform.console();
  ExpectKept(RunFolder());
}

// A full versions drive keeps nothing: nothing is replaced or removed.
TEST_F(VersionsPosixTest, AFullVersionsFileSystemLeavesTheTargetAsItWas) {
  std::string why;
  if (!MountTmpfs(64, why)) GTEST_SKIP() << why;
  // 56 of the 64 KiB are taken, leaving at most 8: a 16 KiB file cannot be kept, while the 6 bytes
  // of "dead g" can.
  WriteFile(versions + "/filler", std::string(56 * 1024, 'x'));
  // Larger than what is left.
  const std::string large(16 * 1024, 'o');
  WriteFile(dst + "/a", large);
  WriteFile(dst + "/sub/orphan", large);
  // Rewriting the file gave it the current time; this makes it older than the source's "a" again,
  // so that it is still due for replacement.
  SetModified(dst + "/a", LocalTime(2020, 1, 1, 10, 0, 0));
  const auto before = Snapshot(dst);
  EXPECT_EQ(Run({"/LD", "/LV", "/V", versions, "/E"}), 2);
  auto expected = before;
  // The small file of the dead branch fits.
  expected.erase("dead/inner/g");
  expected.erase("dead/inner");
  expected.erase("dead");
  EXPECT_EQ(Snapshot(dst), expected) << platform.console();
  const std::string& console = platform.console();
  EXPECT_NE(console.find(") Fehler beim Aufbewahren der alten Zieldatei!\r\n"), std::string::npos)
      << console;
  EXPECT_NE(console.find("\rFehler: \"" + dst + "/sub/orphan\" kann nicht aufbewahrt werden"),
            std::string::npos)
      << console;
}

struct NewCallFault {
  const char* name;
  // All are armed before the run, each aimed at the versions path.
  std::vector<std::pair<Op, ErrorKind>> faults;
  bool kept_anyway;  // another way still keeps the old entries
};

class VersionsFaultTest : public VersionsPosixTest,
                          public ::testing::WithParamInterface<NewCallFault> {};

TEST_P(VersionsFaultTest, NothingGoesWithoutItsKeptCopy) {
  const auto before = Snapshot(dst);
  for (const auto& [op, error] : GetParam().faults) platform.Fail(op, versions, error);
  const int status = Run({"/LD", "/LV", "/V", versions, "/E"});
  if (GetParam().kept_anyway) {
    EXPECT_EQ(status, 0) << platform.console();
    ExpectKept(RunFolder());
    return;
  }
  EXPECT_EQ(status, 2);
  auto left = Snapshot(dst);
  // Nothing may go at all, not even the dead branch, whose files are small.
  EXPECT_EQ(left, before) << platform.console();
  EXPECT_NE(platform.console().find("Fehler"), std::string::npos);
}

// A refused move falls back to copying, but a name already taken does not. The last two cases fail
// the move as well, because on one file system a working move would never reach the write or the
// rename of a copy.
INSTANTIATE_TEST_SUITE_P(
    , VersionsFaultTest,
    ::testing::Values(
        NewCallFault{"move_refused_copy_instead", {{Op::kMoveEntry, ErrorKind::kAccessDenied}}, true},
        NewCallFault{"move_finds_a_name_taken", {{Op::kMoveEntry, ErrorKind::kExists}}, false},
        NewCallFault{"file_systems_unknown", {{Op::kShareFileSystem, ErrorKind::kIo}}, false},
        NewCallFault{"run_folder_not_made", {{Op::kMakeDirectory, ErrorKind::kNoSpace}}, false},
        NewCallFault{"copy_not_written",
                     {{Op::kMoveEntry, ErrorKind::kOther}, {Op::kWrite, ErrorKind::kNoSpace}},
                     false},
        NewCallFault{"copy_not_put_in_place",
                     {{Op::kMoveEntry, ErrorKind::kOther}, {Op::kRenameOver, ErrorKind::kIo}},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ramifexor::testing
