// A run that may hold only a few handles at once: it takes longer, and
// loses nothing. A double of the file system hands out at most so many
// handles and fails every open beyond them as an exhausted system does, so
// that this holds on every machine, without a limit of the process.
#include <atomic>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// Counts the directories and files open at once, and fails an open beyond
// `limit` with kTooManyOpen. `tells` has it report its limit to the run as
// a system does that has one; otherwise the run finds out by failing, which
// is enough for a walk on one thread.
class LimitedHandles : public FaultPlatform {
 public:
  LimitedHandles(size_t limit, bool tells) : limit_(limit), tells_(tells) {
    AllowConcurrentCalls();
  }

  size_t most_open() const { return most_open_.load(); }
  size_t open_now() const { return open_.load(); }
  int refused() const { return refused_.load(); }

  size_t HandlesAvailable() override {
    if (!tells_) return SIZE_MAX;
    const size_t open = open_.load();
    return open < limit_ ? limit_ - open : 0;
  }
  Status OpenDirectory(const std::string& path, Directory& dir) override {
    return Take([&] { return FaultPlatform::OpenDirectory(path, dir); });
  }
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override {
    return Take([&] { return FaultPlatform::OpenSubdirectory(parent, name, mode, dir); });
  }
  Status OpenParent(const Directory& dir, Directory& parent) override {
    return Take([&] { return FaultPlatform::OpenParent(dir, parent); });
  }
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    return Take([&] { return FaultPlatform::OpenForReading(dir, name, mode, file, state); });
  }
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override {
    return Take([&] { return FaultPlatform::CreateNewFile(dir, name, like, file); });
  }
  Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) override {
    return Take([&] { return FaultPlatform::CreateUnnamedFile(dir, like, file); });
  }
  void CloseDirectory(DirHandle dir) override {
    FaultPlatform::CloseDirectory(dir);
    --open_;
  }
  Status CloseFile(FileHandle file) override {
    Status closed = FaultPlatform::CloseFile(file);
    --open_;
    return closed;
  }
  // A holder is a handle of its own, where the system makes one.
  Status HoldIdentity(FileHandle file, FileHandle& holder) override {
    Status held = Take([&] { return FaultPlatform::HoldIdentity(file, holder); });
    if (held.ok() && holder == kNoFile) --open_;
    return held;
  }
  // Putting a file in place closes it.
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                      const std::string& to) override {
    Placement placement = FaultPlatform::PlaceFile(file, dir, from, to);
    --open_;
    return placement;
  }

 private:
  // One handle more, if the limit has room for it.
  Status Take(const std::function<Status()>& open) {
    size_t open_now = open_.load();
    do {
      if (open_now >= limit_) {
        ++refused_;
        return Status::Error(ErrorKind::kTooManyOpen);
      }
    } while (!open_.compare_exchange_weak(open_now, open_now + 1));
    Status status = open();
    if (!status.ok()) {
      --open_;
      return status;
    }
    size_t most = most_open_.load();
    while (open_now + 1 > most && !most_open_.compare_exchange_weak(most, open_now + 1)) {
    }
    return status;
  }

  const size_t limit_;
  const bool tells_;
  std::atomic<size_t> open_{0};
  std::atomic<size_t> most_open_{0};
  std::atomic<int> refused_{0};
};

// `levels` directories one in another below `root`, each with a file and,
// where `leaves`, small directories beside the way down, each with a file.
void MakeDeepTree(const std::string& root, int levels, int leaves) {
  std::string path = root;
  for (int level = 0; level < levels; ++level) {
    WriteFile(path / "f", "level " + std::to_string(level));
    for (int leaf = 0; leaf < leaves; ++leaf) {
      WriteFile(path / ("leaf" + std::to_string(leaf) + "/g"), std::to_string(leaf));
    }
    path = path / "d";
  }
}

// Branches side by side, each `depth` levels deep with `files` files on
// every level.
void MakeBranches(const std::string& root, int branches, int depth, int files) {
  for (int branch = 0; branch < branches; ++branch) {
    std::string path = root / ("b" + std::to_string(branch));
    for (int level = 0; level < depth; ++level) {
      path = path / ("l" + std::to_string(level));
      for (int file = 0; file < files; ++file) {
        WriteFile(path / ("f" + std::to_string(file)),
                  std::to_string(branch) + "." + std::to_string(level) + "." +
                      std::to_string(file));
      }
    }
  }
}

struct LimitCase {
  const char* name;
  std::function<void(const std::string& root)> make;
  size_t limit;
  const char* workers;
  bool tells;
  std::vector<std::string> switches;
};

// Each tree mirrored with handles enough and again with a few: the same
// console, the same tree, and the few were exceeded never; then a rerun
// under the limit finds nothing to do.
TEST(HandleLimit, FewHandlesCostTimeNeverFiles) {
  const auto deep = [](const std::string& root) { MakeDeepTree(root, 40, 0); };
  const auto leaves = [](const std::string& root) { MakeDeepTree(root, 30, 4); };
  const auto branches = [](const std::string& root) { MakeBranches(root, 6, 12, 4); };
  // Directories only: nothing a pair ahead of its turn copies.
  const auto hollow = [](const std::string& root) {
    for (int i = 0; i < 40; ++i) MakeDirs(root / ("s" + std::to_string(i) + "/e/e"));
  };
  const std::vector<LimitCase> cases = {
      {"a chain deeper than the limit, one worker", deep, 8, "1", false, {}},
      {"no more handles than a pair and a copy take", leaves, 4, "1", false, {"/MD5"}},
      {"a chain with leaves beside it, one worker", leaves, 8, "1", false, {"/MD5"}},
      {"a chain with leaves beside it, many workers", leaves, 10, "8", true, {"/LD", "/LV"}},
      {"branches, many workers", branches, 12, "16", true, {}},
      {"branches, many workers, digests", branches, 12, "16", true, {"/MD5"}},
      {"directories only, many workers finding the limit out", hollow, 10, "16", false, {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    c.make(src);
    std::vector<std::string> parameters = {src, dst, "/J", c.workers};
    parameters.insert(parameters.end(), c.switches.begin(), c.switches.end());

    LimitedHandles enough(SIZE_MAX, false);
    enough.SortListings();
    ASSERT_EQ(RunInProcess(enough, parameters), 0) << enough.console();
    const auto mirrored = Snapshot(dst);
    ASSERT_EQ(mirrored, Snapshot(src));
    // Without a limit the run holds more at once than the few.
    ASSERT_GT(enough.most_open(), c.limit);
    std::filesystem::remove_all(FsPath(dst));

    LimitedHandles few(c.limit, c.tells);
    few.SortListings();
    EXPECT_EQ(RunInProcess(few, parameters), 0);
    EXPECT_EQ(few.console(), enough.console());
    EXPECT_EQ(Snapshot(dst), mirrored);
    EXPECT_LE(few.most_open(), c.limit);
    EXPECT_EQ(few.open_now(), 0u);
    // Not told, the run learns the limit by meeting it.
    if (!c.tells) {
      EXPECT_GT(few.refused(), 0);
    }

    LimitedHandles again(c.limit, c.tells);
    EXPECT_EQ(RunInProcess(again, parameters), 0);
    EXPECT_NE(again.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos)
        << again.console();
    EXPECT_EQ(Snapshot(dst), mirrored);
  }
}

// A directory the walk let go of for lack of handles is opened again only
// as the very directory it was: one put in its place meanwhile (here from
// outside the target) is reported, and nothing is written into it.
TEST(HandleLimit, ADirectoryLetGoOfAndSwappedIsNotWalkedAgain) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  std::string deep = src / "x";
  for (int level = 0; level < 8; ++level) deep = deep / "d";
  WriteFile(deep / "f", "deep");
  WriteFile(src / "x/y/f", "after the deep branch");
  WriteFile(dir / "outside/keep", "keep");

  LimitedHandles few(8, false);
  few.SortListings();
  bool swapped = false;
  std::error_code refused;
  few.BeforeCall([&](Op op, const std::string& path) {
    if (swapped || refused || op != Op::kOpenForReading || path != deep / "f") return;
    std::filesystem::rename(FsPath(dst / "x"), FsPath(dir / "moved"), refused);
    if (!refused) std::filesystem::rename(FsPath(dir / "outside"), FsPath(dst / "x"), refused);
    swapped = !refused;
  });
  RunInProcess(few, {src, dst, "/J", "1"});
  // Windows renames no directory with something open below it: there the
  // swap cannot happen at all.
  if (refused) {
    GTEST_SKIP() << "the system keeps a directory in use from moving: " << refused.message();
  }
  ASSERT_TRUE(swapped);
  EXPECT_GT(few.refused(), 0);
  EXPECT_NE(few.console().find("\r\nFehler: Verzeichnis \"" + dst / "x" +
                               "\" kann nicht angelegt werden.\r\n"),
            std::string::npos)
      << few.console();
  EXPECT_EQ(Names(dst / "x"), std::vector<std::string>{"keep"});
  EXPECT_FALSE(Exists(dir / "moved/y"));
  EXPECT_EQ(few.open_now(), 0u);
}

}  // namespace
}  // namespace ramifexor::testing
