// Target directories that another run holds, and how long a run holds its
// own: the other run is played by this test, which takes the same lock the
// tool takes (on Linux a flock on the directory) through a handle of its own.
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// `path` claimed as another run claims it, until the object goes.
class HeldByAnotherRun {
 public:
  explicit HeldByAnotherRun(const std::string& path) : dir_(OpenDir(path)) {
    EXPECT_TRUE(SystemPlatform().LockDirectory(dir_).ok()) << path;
  }

 private:
  Directory dir_;
};

// Whether another run could claim `path` at this moment.
bool Claimable(const std::string& path) {
  Directory dir = OpenDir(path);
  return SystemPlatform().LockDirectory(dir).kind() != ErrorKind::kBusy;
}

// The lines of a dead branch that stays: its removal line, then the error.
std::string KeptBranch(const std::string& path) {
  return "\rEntferne toten Verzeichnisast: " + path +
         "\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n";
}

struct HeldBranchCase {
  const char* name;
  const char* held;                   // below dst, held by another run
  std::vector<const char*> kept;      // dead directories whose lines say they stay
  std::vector<const char*> gone;      // entries of the dead branch that go
};

void PrintTo(const HeldBranchCase& c, std::ostream* out) { *out << c.name; }

class HeldBranchTest : public TreeRunTest,
                       public ::testing::WithParamInterface<HeldBranchCase> {};

// A dead branch that another run works in, or that holds a directory
// another run works in: the held directory and all in it stay, the
// directories around it fail as a branch that cannot be removed does, the
// rest goes, and /E counts the failure. Once free, the branch goes.
TEST_P(HeldBranchTest, StaysWhereAnotherRunWorks) {
  const HeldBranchCase& c = GetParam();
  WriteFile(src / "kept.txt", "k");
  WriteFile(dst / "dead/file", "f");
  WriteFile(dst / "dead/inner/x", "x");
  WriteFile(dst / "dead/inner/deeper/y", "y");
  WriteFile(dst / "dead/other/z", "z");
  const auto held_before = Snapshot(dst / c.held);
  {
    HeldByAnotherRun other(dst / c.held);
    EXPECT_EQ(Run({"/LD", "/LV", "/E"}), 2);
    EXPECT_EQ(Snapshot(dst / c.held), held_before);
    for (const char* kept : c.kept) {
      EXPECT_NE(platform.console().find(KeptBranch(dst / kept)), std::string::npos)
          << kept << " in\n" << ::testing::PrintToString(platform.console());
    }
    for (const char* gone : c.gone) EXPECT_FALSE(Exists(dst / gone)) << gone;
    EXPECT_EQ(ReadFile(dst / "kept.txt"), "k");
  }
  FaultPlatform again;
  EXPECT_EQ(RunInProcess(again, {src, dst, "/LD", "/LV", "/E"}), 0) << again.console();
  EXPECT_FALSE(Exists(dst / "dead"));
}

INSTANTIATE_TEST_SUITE_P(
    Claims, HeldBranchTest,
    ::testing::Values(
        // Not even entered: nothing in it is listed or touched.
        HeldBranchCase{"branch", "dead", {"dead"}, {}},
        HeldBranchCase{"inside", "dead/inner", {"dead/inner", "dead"}, {"dead/file", "dead/other"}},
        HeldBranchCase{"deep_inside",
                       "dead/inner/deeper",
                       {"dead/inner/deeper", "dead/inner", "dead"},
                       {"dead/file", "dead/other", "dead/inner/x"}}),
    [](const ::testing::TestParamInfo<HeldBranchCase>& info) { return info.param.name; });

using DeadBranchClaimTest = TreeRunTest;

// Each directory of a dead branch is claimed from before anything in it is
// removed until it is gone itself: no other run can begin in it meanwhile,
// nor in the empty directory.
TEST_F(DeadBranchClaimTest, IsHeldFromItsFirstRemovalUntilItIsGone) {
  KeepOneFile();
  WriteFile(dst / "dead/inner/x", "x");
  WriteFile(dst / "dead/y", "y");
  std::vector<std::string> removed_while_free;
  platform.BeforeCall([&](Op op, const std::string& path) {
    const bool removal = op == Op::kRemoveEmptyDirectory || op == Op::kRemoveFile;
    if (!removal || path.find(dst / "dead") != 0) return;
    // A file goes while its directory is claimed; a directory while it is.
    const std::string claimed = op == Op::kRemoveFile ? ParentPath(path) : path;
    if (Claimable(claimed)) removed_while_free.push_back(path);
  });
  EXPECT_EQ(Run({"/LD", "/LV", "/E"}), 0) << platform.console();
  EXPECT_FALSE(Exists(dst / "dead"));
  EXPECT_EQ(platform.calls(Op::kRemoveEmptyDirectory), 2);
  EXPECT_EQ(platform.calls(Op::kRemoveFile), 2);
  EXPECT_TRUE(removed_while_free.empty()) << ::testing::PrintToString(removed_while_free);
}

// Where the system refuses to remove a directory that is open, the run
// lets go of it and removes it then, with no error.
TEST_F(DeadBranchClaimTest, AnOpenDirectoryTheSystemKeepsGoesOnceLetGo) {
  KeepOneFile();
  WriteFile(dst / "dead/x", "x");
  platform.FailNth(Op::kRemoveEmptyDirectory, 1, ErrorKind::kBusy);
  EXPECT_EQ(Run({"/LD", "/LV", "/E"}), 0) << platform.console();
  EXPECT_FALSE(Exists(dst / "dead"));
  EXPECT_EQ(platform.console().find("Fehler"), std::string::npos) << platform.console();
}

class ClaimTest : public TreeRunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { platform.AllowConcurrentCalls(); }
  std::vector<std::string> Switches(std::vector<std::string> more) const {
    more.push_back("/J");
    more.push_back(GetParam());
    return more;
  }
};

// A target directory in another run's hands: the busy line names it (not
// its source), /E counts it, nothing is written there, and the rest of the
// tree is mirrored.
TEST_P(ClaimTest, ABusyTargetIsNamedAndLeftAlone) {
  WriteFile(src / "two/f", "two");
  WriteFile(src / "one/f", "one");
  MakeDirs(dst / "two");
  HeldByAnotherRun other(dst / "two");
  EXPECT_EQ(Run(Switches({"/E"})), 2);
  EXPECT_NE(platform.console().find("\r\nFehler: Zielverzeichnis \"" + dst / "two" +
                                    "\" wird von einem anderen Lauf bearbeitet.\r\n"),
            std::string::npos)
      << ::testing::PrintToString(platform.console());
  EXPECT_TRUE(Names(dst / "two").empty());
  EXPECT_EQ(ReadFile(dst / "one/f"), "one");
}

// A run holds each target directory while its pair works in it, and lets
// it go when the pair's work ends, before the walk goes below it: another
// run may work in a directory whose pair is done while this one is deeper.
TEST_P(ClaimTest, EachPairHoldsItsTargetForItsOwnWorkOnly) {
  WriteFile(src / "a.txt", "a");
  WriteFile(src / "sub/b.txt", "b");
  WriteFile(src / "sub/deeper/c.txt", "c");
  MakeDirs(dst / "sub/deeper");
  const std::vector<std::string> watched = {dst, dst / "sub", dst / "sub/deeper"};
  std::mutex mutex;
  std::map<std::string, std::vector<bool>> claimable;  // by the file being copied
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op != Op::kOpenForReading) return;
    std::vector<bool> now;
    for (const std::string& dir : watched) now.push_back(Claimable(dir));
    std::lock_guard<std::mutex> lock(mutex);
    claimable[path.substr(src.size())] = now;
  });
  EXPECT_EQ(Run(Switches({"/E"})), 0) << platform.console();
  using Row = std::vector<bool>;
  EXPECT_EQ(claimable["/a.txt"], (Row{false, true, true}));
  EXPECT_EQ(claimable["/sub/b.txt"], (Row{true, false, true}));
  EXPECT_EQ(claimable["/sub/deeper/c.txt"], (Row{true, true, false}));
  for (const std::string& dir : watched) EXPECT_TRUE(Claimable(dir)) << dir;
}

INSTANTIATE_TEST_SUITE_P(Claims, ClaimTest, ::testing::Values("1", "8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("workers_") + info.param;
                         });

}  // namespace
}  // namespace ramifexor::testing
