// Several workers at once: pairs done ahead of their turn, copies of one
// directory on several threads. Whatever their number, the console, the
// exit status and the target are those of a run on one thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/summary.h"
#include "sync/format.h"
#include "tests/fault_platform.h"
#include "tests/sibling_trees.h"
#include "tests/test_tree.h"
#include "transfer/transfer_file.h"

namespace ramifexor::testing {
namespace {

// One directory of many small files, with two beyond the size that workers
// take between them, and a source entry named like a temporary file.
void OneLargeDirectory(const std::string& src) {
  for (int f = 0; f < 200; ++f) {
    WriteFile(src / "flat" / ("s" + std::to_string(f)), std::string(f % 7 * 50, 'x'));
    if (f == 60 || f == 140) {
      WriteFile(src / "flat" / ("large" + std::to_string(f)), std::string((2 << 20) + f, 'L'));
    }
  }
  WriteFile(src / "flat" / TemporaryName(1), "never copied");
}

// Some of the directory up to date, some older, leftovers of an earlier run
// that was stopped, and orphans.
void OldLargeDirectory(const std::string& dst) {
  const time_t old = LocalTime(2020, 1, 1, 12, 0, 0);
  for (int f = 0; f < 200; f += 3) {
    WriteFile(dst / "flat" / ("s" + std::to_string(f)), "stale");
    SetModified(dst / "flat" / ("s" + std::to_string(f)), old);
  }
  WriteFile(dst / "flat" / TempFileName, "left over");
  WriteFile(dst / "flat/orphan1", "o");
  WriteFile(dst / "flat/orphan2/inner", "o");
}

// Deeper than the walk hands pairs to workers.
void DeepChain(const std::string& src) {
  std::string dir = src;
  for (int level = 0; level < 22; ++level) {
    dir = dir / ("l" + std::to_string(level));
    WriteFile(dir / "a.txt", std::to_string(level));
    WriteFile(dir / "sibling" / "b.txt", "b");
  }
}

void Nothing(const std::string&) {}

// Calls that fail on chosen paths, so that the same calls fail whichever
// thread makes them.
void SomeCallsFail(FaultPlatform& platform) {
  platform.Fail(Op::kOpenForReading, "d2/f3", ErrorKind::kAccessDenied);
  platform.Fail(Op::kOpenForReading, "flat/s17", ErrorKind::kIo);
  platform.Fail(Op::kRenameOver, "flat/s33", ErrorKind::kAccessDenied);
  platform.Fail(Op::kRenameOver, "d6/f4", ErrorKind::kNoSpace);
  platform.Fail(Op::kOpenDirectory, "src/d7/deeper", ErrorKind::kAccessDenied);
  platform.Fail(Op::kRemoveFile, "flat/orphan1", ErrorKind::kAccessDenied);
}

struct WorkersCase {
  const char* name;
  std::function<void(const std::string&)> source;
  std::function<void(const std::string&)> target;
  std::vector<std::string> switches;
  std::function<void(FaultPlatform&)> faults;
};

struct Outcome {
  int code = 0;
  std::string console;
  std::map<std::string, std::string> target;
};

// A fresh target for `c`.
void PrepareTarget(const WorkersCase& c, const std::string& dst) {
  std::filesystem::remove_all(FsPath(dst));
  MakeDirs(dst);
  c.target(dst);
}

// One run of `c` over the target as it stands; `workers` 0 runs on the
// fault platform's one thread. `remote`: the storage is taken for a share,
// where the calls of one directory are spread over the workers too.
Outcome RunOn(const WorkersCase& c, const std::string& src, const std::string& dst, int workers,
              bool remote) {
  FaultPlatform platform;
  if (c.faults) c.faults(platform);
  std::vector<std::string> parameters = {src, dst};
  parameters.insert(parameters.end(), c.switches.begin(), c.switches.end());
  if (workers > 0) {
    platform.AllowConcurrentCalls();
    parameters.insert(parameters.end(), {"/J", std::to_string(workers)});
  }
  if (remote) platform.PretendRemoteStorage();
  Outcome outcome;
  outcome.code = RunInProcess(platform, parameters);
  outcome.console = platform.console();
  outcome.target = Snapshot(dst);
  EXPECT_EQ(platform.open_files(), 0u);
  EXPECT_EQ(platform.open_directories(), 0u);
  return outcome;
}

Outcome RunCase(const WorkersCase& c, const std::string& src, const std::string& dst, int workers,
                bool remote) {
  PrepareTarget(c, dst);
  return RunOn(c, src, dst, workers, remote);
}

TEST(Workers, ShowAndDoExactlyWhatOneThreadDoes) {
  const WorkersCase cases[] = {
      {"first copy", ManySiblings, Nothing, {}, nullptr},
      {"orphans and dead branches", ManySiblings, OldTarget, {"/LD", "/LV", "/E"}, nullptr},
      {"digests", ManySiblings, OldTarget, {"/MD5"}, nullptr},
      {"preview", ManySiblings, OldTarget, {"/L", "/LD", "/LV"}, nullptr},
      {"scrambled", ManySiblings, Nothing, {"/SD", "/SN", "/P", "geheim"}, nullptr},
      {"one large directory", OneLargeDirectory, OldLargeDirectory, {"/LD", "/E"}, nullptr},
      {"one large directory, digests", OneLargeDirectory, OldLargeDirectory, {"/MD5", "/LD"},
       nullptr},
      {"one large directory, preview", OneLargeDirectory, OldLargeDirectory, {"/L", "/LD"},
       nullptr},
      {"deep chain", DeepChain, Nothing, {"/LD"}, nullptr},
      {"failing calls", ManySiblings, OldTarget, {"/LD", "/LV", "/E"}, SomeCallsFail},
      {"failing calls, one large directory", OneLargeDirectory, OldLargeDirectory,
       {"/LD", "/E"}, SomeCallsFail},
  };
  for (const WorkersCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    MakeDirs(src);
    c.source(src);
    const Outcome one = RunCase(c, src, dst, 0, false);
    EXPECT_NE(one.console.find("\r\nFertig.\r\n"), std::string::npos) << one.console;
    for (bool remote : {false, true}) {
      for (int workers : {1, 2, 8, 32}) {
        SCOPED_TRACE((remote ? "a share, /J " : "a local disk, /J ") + std::to_string(workers));
        const Outcome many = RunCase(c, src, dst, workers, remote);
        EXPECT_EQ(many.code, one.code);
        EXPECT_TRUE(many.console == one.console) << many.console << "\n---\n" << one.console;
        EXPECT_EQ(many.target, one.target);
      }
    }
  }
}

// Each thread has a clock of its own, which only reads and writes move on:
// kReadMs a read, kWriteMs a write. Whichever thread made them, the run's
// read and write time is then the sum over its calls.
constexpr uint32_t kReadMs = 100;
constexpr uint32_t kWriteMs = 7;
thread_local uint32_t thread_clock = 0;

class CallTimedPlatform : public FaultPlatform {
 public:
  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    Note(kReadMs);
    return FaultPlatform::Read(file, buffer, count, transferred);
  }
  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override {
    Note(kWriteMs);
    Status status = FaultPlatform::Write(file, buffer, count, transferred);
    written += transferred;
    return status;
  }
  uint32_t MonotonicMilliseconds() override { return thread_clock; }
  std::atomic<uint64_t> written{0};
  size_t threads() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return threads_.size();
  }

 private:
  void Note(uint32_t step) {
    thread_clock += step;
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  std::mutex threads_mutex_;
  std::set<std::thread::id> threads_;
};

// The summary's seconds and speeds take in the reads and writes of every
// worker, those of copies on workers and of pairs done ahead alike.
TEST(Workers, TheSummaryCountsTheTimeOfEveryWorkersReadsAndWrites) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> source;
    bool remote;
  } cases[] = {
      {"pairs ahead", ManySiblings, false},
      // Only on a share are the copies of one directory spread over workers.
      {"copies on workers", OneLargeDirectory, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src);
    c.source(src);
    CallTimedPlatform platform;
    platform.AllowConcurrentCalls();
    if (c.remote) platform.PretendRemoteStorage();
    ASSERT_EQ(RunInProcess(platform, {src, dir / "dst", "/J", "8"}), 0);
    ASSERT_GT(platform.threads(), 1u) << "every read on one thread proves nothing";
    const uint64_t bytes = platform.written;
    // The counters start at 1 millisecond.
    const uint64_t read_ms = 1 + uint64_t{kReadMs} * platform.calls(Op::kRead);
    const uint64_t write_ms = 1 + uint64_t{kWriteMs} * platform.calls(Op::kWrite);
    const std::string& console = platform.console();
    for (const std::string& line :
         {FormatThousands(static_cast<int64_t>(bytes)) + " Byte in " +
              FormatThousands(static_cast<int64_t>(DivideRounded(read_ms + write_ms, 1000))) +
              " Sekunden kopiert.",
          "    Lesen: " + FormatThousands(static_cast<int64_t>(DivideRounded(bytes, read_ms))) +
              " kByte/s",
          "Schreiben: " + FormatThousands(static_cast<int64_t>(DivideRounded(bytes, write_ms))) +
              " kByte/s"}) {
      EXPECT_NE(console.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << console;
    }
  }
}

// Nothing of a run is process-wide: two runs in one process at once, each
// with its own platform, switches and workers, show, count and do what each
// does alone.
TEST(Workers, TwoRunsInOneProcessAtOnceKeepToThemselves) {
  const WorkersCase cases[2] = {
      {"preview", OneLargeDirectory, OldLargeDirectory, {"/L", "/LD"}, nullptr},
      {"copies with failures", OneLargeDirectory, OldLargeDirectory, {"/LD", "/E"}, SomeCallsFail},
  };
  TempDir dir;
  std::string src[2], dst[2];
  Outcome alone[2], together[2];
  for (int i = 0; i < 2; ++i) {
    src[i] = dir / ("src" + std::to_string(i));
    dst[i] = dir / ("dst" + std::to_string(i));
    MakeDirs(src[i]);
    cases[i].source(src[i]);
    alone[i] = RunCase(cases[i], src[i], dst[i], 8, i == 1);
    PrepareTarget(cases[i], dst[i]);
  }
  // Both begin together, so that each run's work falls inside the other's.
  // Not std::latch: on Windows, libstdc++ 12 waits for one through a shared
  // pool without a futex and can miss the wake-up, which leaves the test
  // hanging.
  std::mutex mutex;
  std::condition_variable arrived;
  int ready = 0;
  auto run = [&](int i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++ready;
      arrived.notify_all();
      arrived.wait(lock, [&] { return ready == 2; });
    }
    together[i] = RunOn(cases[i], src[i], dst[i], 8, i == 1);
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(together[i].code, alone[i].code);
    EXPECT_TRUE(together[i].console == alone[i].console)
        << together[i].console << "\n---\n" << alone[i].console;
    EXPECT_EQ(together[i].target, alone[i].target);
  }
}

// How a run is set up for ListedAtOnce.
struct Machine {
  uint32_t clock_step = 0;  // every look at the clock advances it so much
  unsigned processors = 2;
};

// Whether, in a first copy of a root with twenty subdirectories, `count` of
// them are listed at once. Every listing below the root waits at a gate that
// opens when `count` are in, or after `patience`. A `clock_step` makes
// listing the root seem to take long, as it does from a cold disk.
bool ListedAtOnce(const std::vector<std::string>& switches, Machine machine, int count,
                  std::chrono::milliseconds patience) {
  TempDir dir;
  const std::string src = dir / "src";
  for (int d = 0; d < 20; ++d) WriteFile(src / ("d" + std::to_string(d)) / "f", "data");
  FaultPlatform platform;
  platform.AllowConcurrentCalls();
  platform.SetClockStep(machine.clock_step);
  platform.SetUsableProcessors(machine.processors);
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool opened = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    // Directories below the source root, whatever the separator.
    if (op != Op::kListDirectory || path == src || !path.starts_with(src)) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (++inside >= count) opened = true;
    changed.notify_all();
    changed.wait_for(lock, patience, [&] { return opened; });
    if (!opened) patience = std::chrono::milliseconds(0);  // the rest need not wait
    --inside;
  });
  std::vector<std::string> parameters = {src, dir / "dst"};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  EXPECT_EQ(RunInProcess(platform, parameters), 0);
  EXPECT_EQ(Names(dir / "dst").size(), 20u);
  return opened;
}

// Where listing the root of a local tree waits for the disk, a run that asks
// for no number takes more workers, so that more requests wait at once; one
// whose root comes from the cache, or that asks for a number, keeps it.
TEST(Workers, AColdLocalDiskGetsMoreWorkersUnlessANumberIsAsked) {
  using std::chrono::milliseconds;
  EXPECT_TRUE(ListedAtOnce({}, {.clock_step = 100}, 5, milliseconds(30000)));
  EXPECT_FALSE(ListedAtOnce({}, {}, 5, milliseconds(300)));
  EXPECT_FALSE(ListedAtOnce({"/J", "2"}, {.clock_step = 100}, 5, milliseconds(300)));
}

// On a local disk with a warm cache a run that asks for no number takes a
// worker for each processor it may use, two at the least and sixteen at the
// most; a number asked for holds whatever the processors.
TEST(Workers, AWarmLocalDiskGetsAWorkerForEachProcessor) {
  using std::chrono::milliseconds;
  const struct {
    std::vector<std::string> switches;
    unsigned processors;
    int most_at_once;
  } cases[] = {
      {{}, 1, 2}, {{}, 6, 6}, {{}, 64, 16}, {{"/J", "3"}, 64, 3}, {{"/J", "8"}, 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.processors << " processors, " << c.switches.size()
                                      << " switch words");
    const Machine machine{.processors = c.processors};
    EXPECT_TRUE(ListedAtOnce(c.switches, machine, c.most_at_once, milliseconds(30000)));
    EXPECT_FALSE(ListedAtOnce(c.switches, machine, c.most_at_once + 1, milliseconds(300)));
  }
}

// A disk on which every file create waits a millisecond for the file
// system, whatever else runs: the more workers, the more they finish. Its
// clock is the real one, so that the run measures what they buy.
class WaitingCreates : public FaultPlatform {
 public:
  WaitingCreates() {
    AllowConcurrentCalls();
    SetUsableProcessors(2);
    BeforeCall([this](Op op, const std::string&) {
      if (op != Op::kCreateNewFile && op != Op::kCreateUnnamedFile) return;
      const int now = ++inside_;
      int most = most_at_once.load();
      while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --inside_;
    });
  }
  uint32_t MonotonicMilliseconds() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - began_)
                                     .count());
  }
  std::atomic<int> most_at_once{0};

 private:
  std::atomic<int> inside_{0};
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// The console up to the summary's times, which the real clock makes differ.
std::string UpToTheTimes(const std::string& console) {
  return console.substr(0, console.rfind("\r\n", console.find(" Sekunden")));
}

// Where calls wait rather than work, a run that asks for no number finds
// that more workers than processors finish more and takes them, changing
// the count as it goes without changing what it shows or does; one that
// asks for a number keeps to it.
TEST(Workers, WithoutANumberARunTakesTheWorkersThatPay) {
  TempDir dir;
  const std::string src = dir / "src";
  for (int d = 0; d < 100; ++d) {
    for (int f = 0; f < 20; ++f) {
      WriteFile(src / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), std::to_string(f));
    }
  }
  FaultPlatform one;
  ASSERT_EQ(RunInProcess(one, {src, dir / "dst"}), 0);
  const std::map<std::string, std::string> copied = Snapshot(dir / "dst");
  const struct {
    std::vector<std::string> switches;
    bool more_than_processors;
  } cases[] = {{{}, true}, {{"/J", "2"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.size());
    std::filesystem::remove_all(FsPath(dir / "dst"));
    WaitingCreates platform;
    std::vector<std::string> parameters = {src, dir / "dst"};
    parameters.insert(parameters.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(RunInProcess(platform, parameters), 0);
    EXPECT_EQ(platform.most_at_once > 2, c.more_than_processors) << platform.most_at_once;
    EXPECT_TRUE(UpToTheTimes(platform.console()) == UpToTheTimes(one.console()));
    EXPECT_TRUE(Snapshot(dir / "dst") == copied);
  }
}

// An interrupt while copies of one directory run on several threads: every
// copy that reached its place is on the console on a line of its own (after
// the lines that copies stopped by the interrupt began), and no temporary
// name of any worker is left behind.
TEST(Workers, InterruptLeavesNoTemporaryFileAndHidesNoCopy) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  for (int f = 0; f < 300; ++f) WriteFile(src / "flat" / ("s" + std::to_string(f)), "data");
  FaultPlatform platform;
  platform.AllowConcurrentCalls();
  platform.PretendRemoteStorage();
  std::atomic<int> opened{0};
  platform.BeforeCall([&](Op op, const std::string&) {
    if (op == Op::kOpenForReading && ++opened == 100) platform.Interrupt(SIGINT);
  });
  RunInProcess(platform, {src, dst, "/J", "8"});
  EXPECT_EQ(platform.ended_by(), SIGINT);
  EXPECT_EQ(platform.open_files(), 0u);
  int copied = 0;
  for (const std::string& name : Names(dst / "flat")) {
    EXPECT_FALSE(name.starts_with("~Ramifexor~.$")) << name;
    EXPECT_NE(platform.console().find("\r\n" + name + " (4 Byte, neu) ok\r\n"), std::string::npos)
        << name << " was copied without a word";
    ++copied;
  }
  EXPECT_GE(copied, 90);
  EXPECT_LT(copied, 300);
}

}  // namespace
}  // namespace ramifexor::testing
