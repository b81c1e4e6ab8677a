// The second thread that does a directory pair ahead of its turn: what it
// writes and counts waits for the turn, and a walk with it shows and does
// exactly what a walk on one thread does.
#include "sync/worker_pool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_statistics.h"
#include "tests/sibling_trees.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// The real system with the console captured, a frozen clock (so that the
// summary is the same on every run), the second thread allowed or not, and
// a hook before each file is opened for reading.
class CapturingPlatform : private RealPlatformHolder, public ForwardingPlatform {
 public:
  explicit CapturingPlatform(bool concurrent)
      : ForwardingPlatform(*real_), concurrent_(concurrent) {}

  bool AllowsConcurrentCalls() override { return concurrent_; }
  uint32_t MonotonicMilliseconds() override { return 0; }
  bool StandardOutputIsConsole() override { return terminal_; }
  // Output comes from one thread at a time: the walk's, or the second
  // thread's once its turn has come.
  bool WriteStandardOutput(const char* data, size_t size) override {
    console_.append(data, size);
    both_.append(data, size);
    return true;
  }
  bool WriteStandardError(const char* data, size_t size) override {
    both_ += "<2:" + std::string(data, size) + ">";
    return true;
  }
  void WatchForInterrupts() override {}
  int PendingInterrupt() override { return interrupt_.load(); }
  void EndByInterrupt(int interrupt) override { ended_by_ = interrupt; }
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    if (before_read_) before_read_(name);
    return ForwardingPlatform::OpenForReading(dir, name, mode, file, state);
  }

  void BeforeRead(std::function<void(const std::string&)> hook) { before_read_ = std::move(hook); }
  void Interrupt(int interrupt) { interrupt_ = interrupt; }
  void SetTerminal(bool yes) { terminal_ = yes; }
  const std::string& console() const { return console_; }
  // Standard output with each write of standard error marked in its place.
  const std::string& both_streams() const { return both_; }
  int ended_by() const { return ended_by_; }

 private:
  bool concurrent_;
  bool terminal_ = false;
  std::string console_;
  std::string both_;
  std::atomic<int> interrupt_{0};
  int ended_by_ = 0;
  std::function<void(const std::string&)> before_read_;
};

// Waits until `done` holds, for at most a few seconds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  CapturingPlatform platform{true};
  TestRun test{platform};
};

TEST_F(WorkerPoolTest, OutputAndCountsWaitForTheTurn) {
  WorkerPool worker;
  std::atomic<bool> ran{false};
  std::atomic<bool> release{false};
  PoolJob job([&](const RunContext& run) {
    run.out.Write("later");
    ++run.counts.FilesCopied;
    NoteFailure(run);
    ran = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(worker.TryStart(job, test.run));
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  PoolJob other([](const RunContext& run) { run.out.Write(" then"); });
  EXPECT_FALSE(worker.TryStart(other, test.run)) << "one job at a time";
  test.console.Write("first ");
  EXPECT_EQ(test.counts.FilesCopied, 0u);
  release = true;
  worker.Finish(job);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "first later");
  EXPECT_EQ(test.counts.FilesCopied, 1u);
  EXPECT_EQ(test.counts.Failures, 1u);
  ASSERT_TRUE(worker.TryStart(other, test.run));
  worker.Finish(other);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "first later then");
}

// Narrowed while its jobs run, the pool lets every one of them finish and
// show its output in turn, and takes new ones only as fewer are busy than
// now allowed; widened again, it takes as many as allowed.
TEST_F(WorkerPoolTest, NarrowingDropsNoJobAndWideningTakesMore) {
  WorkerPool workers(4);
  std::atomic<int> running{0};
  std::atomic<bool> release{false};
  auto work = [&](const char* text) {
    return [&, text](const RunContext& run) {
      ++running;
      while (!release) std::this_thread::yield();
      run.out.Write(text);
      --running;
    };
  };
  {
    PoolJob a(work("a")), b(work("b")), c(work("c")), d(work("d"));
    for (PoolJob* job : {&a, &b, &c}) ASSERT_TRUE(workers.TryStart(*job, test.run));
    ASSERT_TRUE(Eventually([&] { return running.load() == 3; }));
    workers.Allow(2);
    EXPECT_EQ(workers.workers(), 2u);
    EXPECT_FALSE(workers.TryStart(d, test.run)) << "three busy, two allowed";
    release = true;
    for (PoolJob* job : {&a, &b, &c}) workers.Finish(*job);
  }
  {
    release = false;
    PoolJob d(work("d")), e(work("e")), later(work("-"));
    ASSERT_TRUE(workers.TryStart(d, test.run));
    ASSERT_TRUE(workers.TryStart(e, test.run));
    ASSERT_TRUE(Eventually([&] { return running.load() == 2; }));
    EXPECT_FALSE(workers.TryStart(later, test.run)) << "two at a time now";
    release = true;
    workers.Finish(d);
    workers.Finish(e);
  }
  release = false;
  workers.Allow(4);
  PoolJob f(work("f")), g(work("g")), h(work("h")), i(work("i"));
  for (PoolJob* job : {&f, &g, &h, &i}) ASSERT_TRUE(workers.TryStart(*job, test.run));
  ASSERT_TRUE(Eventually([&] { return running.load() == 4; }));
  release = true;
  for (PoolJob* job : {&f, &g, &h, &i}) workers.Finish(*job);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "abcdefghi");
}

// Work that a job starts (a copy inside a pair done ahead) writes and counts
// into that job's part, which reaches the console at the job's own turn.
TEST_F(WorkerPoolTest, AJobStartedByAJobHoldsIntoItsStarter) {
  WorkerPool workers(2);
  PoolJob outer([&workers](const RunContext& run) {
    PoolJob inner([](const RunContext& inner_run) {
      inner_run.out.Write("inner ");
      ++inner_run.counts.FilesCopied;
    });
    run.out.Write("outer ");
    while (!workers.TryStart(inner, run)) std::this_thread::yield();
    workers.Finish(inner);
    run.out.Write("done");
  });
  ASSERT_TRUE(workers.TryStart(outer, test.run));
  test.console.Write("walk ");
  EXPECT_EQ(test.counts.FilesCopied, 0u);
  workers.Finish(outer);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "walk outer inner done");
  EXPECT_EQ(test.counts.FilesCopied, 1u);
}

TEST_F(WorkerPoolTest, WhatTheJobThrowsComesWithItsTurn) {
  WorkerPool worker;
  PoolJob job([](const RunContext& run) {
    run.out.Write("part");
    throw std::runtime_error("broken");
  });
  ASSERT_TRUE(worker.TryStart(job, test.run));
  EXPECT_THROW(worker.Finish(job), std::runtime_error);
  test.console.Finish();
  // The line the job began is ended, so that what follows starts afresh.
  EXPECT_EQ(platform.console(), "part\r\n");

  // A walk that ends early shows what the job did and drops what it threw.
  PoolJob settled([](const RunContext& run) {
    run.out.Write("shown");
    throw std::runtime_error("dropped");
  });
  ASSERT_TRUE(worker.TryStart(settled, test.run));
  worker.Settle(settled);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "part\r\nshown\r\n");
}

TEST_F(WorkerPoolTest, OutputBeyondTheLimitWaitsForTheTurnAndKeepsItsOrder) {
  WorkerPool worker;
  const std::string line(1000, 'x');
  const int lines = static_cast<int>(PoolJob::kHoldLimit / line.size()) * 3;
  std::atomic<int> written{0};
  PoolJob job([&](const RunContext& run) {
    for (int i = 0; i < lines; ++i) {
      run.out.Write(std::to_string(i) + line);
      ++written;
    }
  });
  ASSERT_TRUE(worker.TryStart(job, test.run));
  // The job stops at about the limit instead of holding all of its output.
  ASSERT_TRUE(Eventually([&] { return written.load() >= lines / 3 - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(written.load(), lines / 3 + 1);
  test.console.Write("before");
  worker.Finish(job);
  test.console.Finish();
  std::string expected = "before";
  for (int i = 0; i < lines; ++i) expected += std::to_string(i) + line;
  EXPECT_TRUE(platform.console() == expected);
}

TEST_F(WorkerPoolTest, AJobWhoseTurnNeverComesIsReleasedAndSaysNothing) {
  WorkerPool worker;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  {
    PoolJob job([&](const RunContext& run) {
      started = true;
      run.out.Write(std::string(PoolJob::kHoldLimit, 'x'));
      run.out.Write("beyond the limit");
      finished = true;
    });
    ASSERT_TRUE(worker.TryStart(job, test.run));
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(finished.load());
  test.console.Finish();
  EXPECT_EQ(platform.console(), "");
}

// Progress on a terminal would be shown long after the fact if it were held,
// or in the middle of the walk's own line: a job may show it only once its
// output goes straight to the console.
TEST_F(WorkerPoolTest, OnlyAJobWhoseTurnHasComeShowsAPassingText) {
  platform.SetTerminal(true);
  WorkerPool worker;
  std::atomic<bool> asked{false};
  bool before_turn = true;
  bool in_turn = false;
  PoolJob job([&](const RunContext& run) {
    before_turn = run.out.RoomForPassing(10);
    run.out.ShowPassing(" 1 %");
    asked = true;
    // Beyond the limit the job waits for its turn and then writes directly.
    run.out.Write(std::string(PoolJob::kHoldLimit, 'x') + "\r\n");
    run.out.Write("f ");
    in_turn = run.out.RoomForPassing(10);
    run.out.ShowPassing(" 5 %");
    run.out.Write("ok\r\n");
  });
  ASSERT_TRUE(worker.TryStart(job, test.run));
  ASSERT_TRUE(Eventually([&] { return asked.load(); }));
  test.console.Write("walk ");
  worker.Finish(job);
  test.console.Finish();
  EXPECT_FALSE(before_turn);
  EXPECT_TRUE(in_turn);
  EXPECT_EQ(platform.console(), "walk " + std::string(PoolJob::kHoldLimit, 'x') +
                                    "\r\nf  5 %\b\b\b\b    \b\b\b\bok\r\n");
}

// A job before its turn leaves the walk's passing text alone: taking it back
// from the worker would write to the console while the walk owns it.
TEST_F(WorkerPoolTest, AJobBeforeItsTurnTakesNoPassingTextBack) {
  platform.SetTerminal(true);
  WorkerPool worker;
  std::atomic<bool> done{false};
  PoolJob job([&](const RunContext& run) {
    run.out.TakeBackPassing();
    run.out.Write("job\r\n");
    done = true;
  });
  test.console.Write("walk ");
  test.console.ShowPassing(" 1 %");
  ASSERT_TRUE(worker.TryStart(job, test.run));
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  EXPECT_EQ(platform.console(), "walk  1 %");
  test.console.Write("ok\r\n");
  worker.Finish(job);
  test.console.Finish();
  EXPECT_EQ(platform.console(), "walk  1 %\b\b\b\b    \b\b\b\bok\r\njob\r\n");
}

// A fan-out covers every index once, whether workers take part or are all
// busy, and returns only when every piece is done.
TEST_F(WorkerPoolTest, AFanoutCoversEveryIndexOnceBusyLanesOrNot) {
  WorkerPool workers(3);
  PoolFanout fanout(workers, test.run);
  for (bool lanes_busy : {false, true}) {
    SCOPED_TRACE(lanes_busy ? "workers busy" : "workers idle");
    std::atomic<bool> release{false};
    std::vector<std::unique_ptr<PoolJob>> blockers;
    if (lanes_busy) {
      for (int i = 0; i < 3; ++i) {
        blockers.push_back(std::make_unique<PoolJob>([&release](const RunContext&) {
          while (!release) std::this_thread::yield();
        }));
        ASSERT_TRUE(workers.TryStart(*blockers.back(), test.run));
      }
    }
    std::vector<std::atomic<int>> seen(1000);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    const std::thread::id caller = std::this_thread::get_id();
    auto others_took_part = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return ids.size() > 1 || (ids.size() == 1 && !ids.contains(caller));
    };
    fanout.Run(seen.size(), [&](size_t begin, size_t end) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
      for (size_t i = begin; i < end; ++i) ++seen[i];
      // The caller holds its first piece until a worker has taken one.
      if (!lanes_busy && std::this_thread::get_id() == caller) Eventually(others_took_part);
    });
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    if (lanes_busy) {
      EXPECT_EQ(ids, std::set<std::thread::id>{caller}) << "only the calling thread was free";
    } else {
      EXPECT_TRUE(others_took_part()) << "idle workers took part";
    }
    release = true;
    for (auto& blocker : blockers) workers.Finish(*blocker);
  }
}

// A source tree whose pairs keep both threads busy, and a target that
// already holds some of it, built the same way before each run.
struct Trees {
  const char* name;
  std::function<void(const std::string& src)> source;
  std::function<void(const std::string& dst)> target;
  std::vector<std::string> switches;
  // Wine takes a minute over this many files; the limit itself is proven
  // there by the tests of PoolJob above.
  bool many_files = false;
};

// A pair with more output than the second thread may hold.
void LongListing(const std::string& src) {
  WriteFile(src / "a/first.txt", "a");
  const std::string name(150, 'n');
  for (int f = 0; f < 500; ++f) WriteFile(src / "b" / (name + std::to_string(f)), "");
  WriteFile(src / "c/last.txt", "c");
}

TEST(SecondThread, ShowsAndDoesExactlyWhatOneThreadDoes) {
  const Trees cases[] = {
      {"first copy", ManySiblings, [](const std::string&) {}, {}},
      {"orphans and dead branches", ManySiblings, OldTarget, {"/LD", "/LV", "/E"}},
      {"digests", ManySiblings, OldTarget, {"/MD5"}},
      {"preview", ManySiblings, OldTarget, {"/L", "/LD", "/LV"}},
      {"long listing", LongListing, [](const std::string&) {}, {}, true},
  };
  for (const Trees& trees : cases) {
    if (trees.many_files && RunningUnderWine()) continue;
    SCOPED_TRACE(trees.name);
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    trees.source(src);
    std::string console[2];
    int code[2];
    std::map<std::string, std::string> result[2];
    for (int concurrent = 0; concurrent < 2; ++concurrent) {
      std::filesystem::remove_all(FsPath(dst));
      MakeDirs(dst);
      trees.target(dst);
      CapturingPlatform platform(concurrent == 1);
      std::vector<std::string> parameters = {src, dst};
      parameters.insert(parameters.end(), trees.switches.begin(), trees.switches.end());
      code[concurrent] = RunInProcess(platform, parameters);
      // With the reasons of failures in their places.
      console[concurrent] = platform.both_streams();
      result[concurrent] = Snapshot(dst);
    }
    EXPECT_EQ(code[1], code[0]);
    EXPECT_TRUE(console[1] == console[0]) << console[1].substr(0, 4000);
    EXPECT_EQ(result[1], result[0]);
  }
}

TEST(SecondThread, InterruptShowsEveryCopyTheSecondThreadMadeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  // Both pairs alike: whichever the second thread takes, it completes while
  // the walk's own thread is held at its "slow" file.
  for (const char* pair : {"a", "b"}) {
    WriteFile(src / pair / "slow", "slow");
    for (int f = 0; f < 20; ++f) WriteFile(src / pair / ("f" + std::to_string(f)), "data");
  }
  CapturingPlatform platform(true);
  const std::thread::id walk = std::this_thread::get_id();
  platform.BeforeRead([&](const std::string& name) {
    if (name != "slow" || std::this_thread::get_id() != walk) return;
    EXPECT_TRUE(Eventually([&] {
      return (Exists(dst / "a") && Names(dst / "a").size() == 21) ||
             (Exists(dst / "b") && Names(dst / "b").size() == 21);
    }));
    platform.Interrupt(SIGINT);
  });
  RunInProcess(platform, {src, dst});
  EXPECT_EQ(platform.ended_by(), SIGINT);
  int reported = 0;
  for (const char* pair : {"a", "b"}) {
    for (const std::string& name : Names(dst / pair)) {
      EXPECT_NE(name, "~Ramifexor~.$$$");
      EXPECT_NE(platform.console().find(name + " (4 Byte, neu) ok\r\n"), std::string::npos)
          << name << " was copied without a word";
      ++reported;
    }
  }
  EXPECT_GE(reported, 20);
}

}  // namespace
}  // namespace ramifexor::testing
