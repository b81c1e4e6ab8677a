// The inotify watch on real directories: which notes each kind of change
// brings, that a directory moved or removed is no longer followed under its
// old path, the overflow and the watch limit, and what ends a wait.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/change_watch.h"
#include "tests/change_notes.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Kind = ChangeNote::Kind;

// A source tree "tree" in a temporary directory, its root and "sub" watched.
class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(root());
    MakeDirs(At("sub"));
  }
  std::string root() const { return temp_ / "tree"; }
  std::string At(const std::string& below) const { return root() / below; }

  // Opens the watch, and watches the root and each of `below` (parents first).
  void StartWatching(const std::vector<std::string>& below = {"sub"}) {
    open_.emplace_back();
    ASSERT_TRUE(system_->OpenDirectory(root(), open_.back()).ok());
    ASSERT_TRUE(system_->OpenChangeWatch(open_.back(), watch_).ok());
    ASSERT_TRUE(watch_->Watch(open_.back(), "").ok());
    for (const std::string& path : below) ASSERT_TRUE(WatchBelow(path).ok()) << path;
  }
  Status WatchBelow(const std::string& path) {
    open_.emplace_back();
    if (Status opened = system_->OpenDirectory(At(path), open_.back()); !opened.ok()) {
      return opened;
    }
    return watch_->Watch(open_.back(), path);
  }

  // Gathers notes until `done` holds for them, or for a generous while.
  std::vector<ChangeNote> WaitUntil(const std::function<bool(const std::vector<ChangeNote>&)>& done) {
    std::vector<ChangeNote> notes;
    for (int round = 0; round < 300 && !done(notes); ++round) {
      EXPECT_TRUE(watch_->Wait(100, notes).ok());
    }
    return notes;
  }
  std::vector<ChangeNote> WaitFor(Kind kind, const std::string& directory,
                                  const std::string& name) {
    return WaitUntil([&](const std::vector<ChangeNote>& notes) {
      return Has(notes, kind, directory, name);
    });
  }

  TempDir temp_;
  std::unique_ptr<Platform> system_ = NewSystemPlatform();
  std::vector<Directory> open_;
  std::unique_ptr<ChangeWatch> watch_;
};

struct NoteCase {
  const char* name;
  std::function<void(const std::string& root)> before;  // ahead of the watch
  std::vector<std::string> watched;                     // besides the root
  std::function<void(const std::string& root)> change;
  std::vector<ChangeNote> expected;
};

// Failures name the case, not its bytes.
void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

void Rename(const std::string& from, const std::string& to) {
  std::filesystem::rename(FsPath(from), FsPath(to));
}

const NoteCase kNoteCases[] = {
    {"FileMade", nullptr, {"sub"}, [](const std::string& r) { WriteFile(r / "sub/f", "x"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileAppended", [](const std::string& r) { WriteFile(r / "sub/f", "x"); }, {"sub"},
     [](const std::string& r) { AppendToFile(r / "sub/f", "y"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileReplacedByRename", [](const std::string& r) { WriteFile(r / "sub/f", "x"); }, {"sub"},
     [](const std::string& r) {
       WriteFile(r / "sub/f.new", "y");
       Rename(r / "sub/f.new", r / "sub/f");
     },
     {{Kind::kEntryChanged, "sub", "f", false}, {Kind::kEntryChanged, "sub", "f.new", false}}},
    {"FileRemoved", [](const std::string& r) { WriteFile(r / "sub/f", "x"); }, {"sub"},
     [](const std::string& r) { RemovePath(r / "sub/f"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileInTheRoot", nullptr, {}, [](const std::string& r) { WriteFile(r / "f", "x"); },
     {{Kind::kEntryChanged, "", "f", false}}},
    {"DirectoryMade", nullptr, {"sub"}, [](const std::string& r) { MakeDirs(r / "sub/d"); },
     {{Kind::kDirectoryArrived, "sub", "d", true}}},
    {"DirectoryRenamed", [](const std::string& r) { MakeDirs(r / "sub/d"); }, {"sub", "sub/d"},
     [](const std::string& r) { Rename(r / "sub/d", r / "sub/e"); },
     {{Kind::kDirectoryLeft, "sub", "d", true}, {Kind::kDirectoryArrived, "sub", "e", true}}},
    {"DirectoryRemoved", [](const std::string& r) { MakeDirs(r / "sub/d"); }, {"sub", "sub/d"},
     [](const std::string& r) { RemovePath(r / "sub/d"); },
     {{Kind::kDirectoryLeft, "sub", "d", true}}},
    {"DirectoryAttributes", [](const std::string& r) { MakeDirs(r / "sub/d"); }, {"sub"},
     [](const std::string& r) { MakeReadOnly(r / "sub/d"); },
     {{Kind::kEntryChanged, "sub", "d", true}}},
};

class ChangeNotes : public ChangeWatchTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(ChangeNotes, EachChangeIsNotedInItsDirectory) {
  const NoteCase& c = GetParam();
  if (c.before) c.before(root());
  StartWatching(c.watched);
  c.change(root());
  std::vector<ChangeNote> notes =
      WaitUntil([&](const std::vector<ChangeNote>& got) { return HasAll(got, c.expected); });
  for (const ChangeNote& want : c.expected) {
    EXPECT_TRUE(Has(notes, want.kind, want.directory, want.name))
        << "missing " << Show(want) << "; got" << Show(notes);
  }
  for (const ChangeNote& note : notes) {
    EXPECT_NE(note.kind, Kind::kLost) << Show(notes);
    EXPECT_NE(note.kind, Kind::kRootGone) << Show(notes);
    if (note.kind == Kind::kDirectoryArrived || note.kind == Kind::kDirectoryLeft) {
      EXPECT_TRUE(note.is_directory) << Show(note);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeNotes, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory moved within the tree keeps the kernel's watch at its new
// place; nothing that happens there may come as a note of its old path, nor
// of the new one before the walk watches it there.
TEST_F(ChangeWatchTest, AMovedDirectoryIsFollowedNoLongerUnderItsOldPath) {
  MakeDirs(At("sub/d/inner"));
  StartWatching({"sub", "sub/d", "sub/d/inner"});
  Rename(At("sub/d"), At("moved"));
  std::vector<ChangeNote> notes = WaitUntil([](const std::vector<ChangeNote>& got) {
    return Has(got, Kind::kDirectoryLeft, "sub", "d") &&
           Has(got, Kind::kDirectoryArrived, "", "moved");
  });
  ASSERT_TRUE(Has(notes, Kind::kDirectoryLeft, "sub", "d")) << Show(notes);
  ASSERT_TRUE(Has(notes, Kind::kDirectoryArrived, "", "moved")) << Show(notes);

  WriteFile(At("moved/y"), "y");
  WriteFile(At("moved/inner/x"), "x");
  MakeDirs(At("moved/inner/deeper"));
  WriteFile(At("sub/marker"), "m");  // comes after everything above
  notes = WaitFor(Kind::kEntryChanged, "sub", "marker");
  ASSERT_TRUE(Has(notes, Kind::kEntryChanged, "sub", "marker")) << Show(notes);
  for (const ChangeNote& note : notes) {
    EXPECT_EQ(note.directory, "sub") << "stale:" << Show(notes);
  }

  // Watched again at its new place, it is followed there.
  ASSERT_TRUE(WatchBelow("moved/inner").ok());
  WriteFile(At("moved/inner/z"), "z");
  notes = WaitFor(Kind::kEntryChanged, "moved/inner", "z");
  EXPECT_TRUE(Has(notes, Kind::kEntryChanged, "moved/inner", "z")) << Show(notes);
}

// The watch goes on the directory the walk opened, even where another one
// has taken its name since: what the walk listed is what is followed. (The
// swap happens where nothing is watched; in a watched directory its notes
// would drop the watch of the stale name, and bring the new one.)
TEST_F(ChangeWatchTest, TheWatchFollowsTheOpenDirectoryNotItsName) {
  MakeDirs(At("sub/inner"));
  StartWatching({});
  open_.emplace_back();
  ASSERT_TRUE(system_->OpenDirectory(At("sub/inner"), open_.back()).ok());
  Rename(At("sub/inner"), At("sub/old"));
  MakeDirs(At("sub/inner"));
  ASSERT_TRUE(watch_->Watch(open_.back(), "sub/inner").ok());
  WriteFile(At("sub/inner/by-name"), "x");
  WriteFile(At("sub/old/by-handle"), "x");
  std::vector<ChangeNote> notes = WaitFor(Kind::kEntryChanged, "sub/inner", "by-handle");
  EXPECT_TRUE(Has(notes, Kind::kEntryChanged, "sub/inner", "by-handle")) << Show(notes);
  EXPECT_FALSE(Has(notes, Kind::kEntryChanged, "sub/inner", "by-name")) << Show(notes);
}

TEST_F(ChangeWatchTest, ADirectoryWatchedTwiceGivesOneNoteForAChange) {
  StartWatching({"sub", "sub"});
  WriteFile(At("sub/f"), "x");
  std::vector<ChangeNote> notes = WaitFor(Kind::kEntryChanged, "sub", "f");
  // Creation, the write and the close may each come; every one once.
  std::vector<ChangeNote> more;
  ASSERT_TRUE(watch_->Wait(200, more).ok());
  notes.insert(notes.end(), more.begin(), more.end());
  size_t created = 0;
  for (const ChangeNote& note : notes) created += note.directory == "sub" && note.name == "f";
  EXPECT_GE(created, 1u);
  EXPECT_LE(created, 3u) << Show(notes);
}

struct RootGoneCase {
  const char* name;
  std::function<void(const std::string& root, const std::string& aside)> end;
};

void PrintTo(const RootGoneCase& c, std::ostream* out) { *out << c.name; }

class RootGone : public ChangeWatchTest, public ::testing::WithParamInterface<RootGoneCase> {};

TEST_P(RootGone, TheWatchSaysSo) {
  StartWatching();
  open_.clear();  // the walk holds no handle of the root between passes
  GetParam().end(root(), temp_ / "aside");
  std::vector<ChangeNote> notes = WaitFor(Kind::kRootGone, "", "");
  EXPECT_TRUE(Has(notes, Kind::kRootGone, "", "")) << Show(notes);
}

const RootGoneCase kRootGoneCases[] = {
    {"Removed",
     [](const std::string& root, const std::string&) {
       std::filesystem::remove_all(FsPath(root));
     }},
    {"MovedAway", [](const std::string& root, const std::string& aside) { Rename(root, aside); }},
};

INSTANTIATE_TEST_SUITE_P(Ends, RootGone, ::testing::ValuesIn(kRootGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChangeWatchTest, AWaitWithNothingHappeningEndsWithNoNotes) {
  StartWatching();
  std::vector<ChangeNote> notes;
  ASSERT_TRUE(watch_->Wait(50, notes).ok());
  EXPECT_TRUE(notes.empty()) << Show(notes);
}

// A burst larger than the system's queue, made while nobody reads it: the
// kernel drops the rest and the watch says that notes were lost. (Lowering
// the queue's size instead would shrink the queues of every other program
// that starts a watch meanwhile.)
TEST_F(ChangeWatchTest, AnOverflowedQueueIsReportedAsLost) {
  long queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 1000000) GTEST_SKIP() << "queue of " << queued << " events";
  StartWatching();
  // Each file made empty brings its creation and its close.
  const long files = queued / 2 + 1000;
  for (long i = 0; i < files; ++i) WriteFile(At("sub/f" + std::to_string(i)), "");
  std::vector<ChangeNote> notes = WaitUntil([](const std::vector<ChangeNote>& got) {
    for (const ChangeNote& note : got) {
      if (note.kind == Kind::kLost) return true;
    }
    return false;
  });
  bool lost = false;
  for (const ChangeNote& note : notes) lost = lost || note.kind == Kind::kLost;
  EXPECT_TRUE(lost) << notes.size() << " notes, none of them lost";
}

// Writes `text` to the file `path` at once; false where that fails.
bool WriteSetting(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// The watch limit, in a user namespace of its own: the limit there holds
// for that namespace alone, so no other program on the machine meets it.
// 0: kNoSpace came; 1: another outcome; 77: no such namespace here.
int WatchLimitOutcome() {
  const std::string uid = std::to_string(geteuid());
  const std::string gid = std::to_string(getegid());
  if (unshare(CLONE_NEWUSER) != 0) return 77;
  if (!WriteSetting("/proc/self/setgroups", "deny") ||
      !WriteSetting("/proc/self/uid_map", "0 " + uid + " 1") ||
      !WriteSetting("/proc/self/gid_map", "0 " + gid + " 1") ||
      !WriteSetting("/proc/sys/user/max_inotify_watches", "1")) {
    return 77;
  }
  TempDir temp;
  MakeDirs(temp / "sub");
  std::unique_ptr<Platform> system = NewSystemPlatform();
  Directory root, sub;
  std::unique_ptr<ChangeWatch> watch;
  if (!system->OpenDirectory(temp.path(), root).ok() ||
      !system->OpenDirectory(temp / "sub", sub).ok() ||
      !system->OpenChangeWatch(root, watch).ok() || !watch->Watch(root, "").ok()) {
    return 1;
  }
  return watch->Watch(sub, "sub").kind() == ErrorKind::kNoSpace ? 0 : 1;
}

TEST(ChangeWatchLimit, TheSystemsWatchLimitIsNoSpace) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(WatchLimitOutcome());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace with a watch limit of its own";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the watch beyond the limit was not refused as kNoSpace";
}

// Interrupts are recorded for good once watched for: each case runs in a
// process of its own. A wait that is not ended runs out of its time, which
// is far longer than any machine takes to deliver a signal.
constexpr uint32_t kLongWait = 30000;

int WaitEndedBy(bool signal_first) {
  TempDir temp;
  std::unique_ptr<Platform> system = NewSystemPlatform();
  system->WatchForInterrupts();
  Directory root;
  std::unique_ptr<ChangeWatch> watch;
  if (!system->OpenDirectory(temp.path(), root).ok() ||
      !system->OpenChangeWatch(root, watch).ok() || !watch->Watch(root, "").ok()) {
    return 2;
  }
  // raise() signals the calling thread alone: the waiting one learns of it
  // only through the watch.
  std::thread signaller;
  if (signal_first) {
    raise(SIGTERM);
  } else {
    signaller = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      raise(SIGTERM);
    });
  }
  const uint32_t start = system->MonotonicMilliseconds();
  std::vector<ChangeNote> notes;
  const bool ok = watch->Wait(kLongWait, notes).ok();
  const uint32_t waited = system->MonotonicMilliseconds() - start;
  if (signaller.joinable()) signaller.join();
  if (!ok) return 3;
  if (system->PendingInterrupt() != SIGTERM) return 4;
  return waited < kLongWait ? 0 : 5;
}

TEST(ChangeWatchInterrupt, AnInterruptDuringTheWaitEndsIt) {
  EXPECT_EXIT(std::exit(WaitEndedBy(false)), ::testing::ExitedWithCode(0), "");
}

TEST(ChangeWatchInterrupt, AnInterruptJustBeforeTheWaitEndsItAtOnce) {
  EXPECT_EXIT(std::exit(WaitEndedBy(true)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ramifexor::testing
