// The worker pool: threads that do pieces of the walk ahead of their turn
// (a directory pair's own work, a copy, part of a listing), while the
// thread that started them (the walker, itself one of the run's workers)
// does the pieces before them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/run_context.h"
#include "base/run_statistics.h"
#include "platform/platform.h"

namespace ramifexor {

class WorkerPool;

// Told when a worker begins and ends a job, and when a thread begins and
// ends waiting for another one inside WorkerPool (for a job's turn, for a
// claimed target directory, for room for a job's output): a thread that
// waits there cannot let go of anything meanwhile, and one that knows may
// act for it (sync/handle_gate.h).
class WaitObserver {
 public:
  virtual void BeginJob() = 0;
  virtual void EndJob() = 0;
  virtual void BeginWaiting() = 0;
  virtual void EndWaiting() = 0;

 protected:
  ~WaitObserver() = default;
};

// One piece of work for a worker. What it writes to the console and what it
// counts are held until its turn comes (WorkerPool::Finish, called by the
// thread that started it), so that the console shows everything in the order
// of a walk on one thread. Output beyond kHoldLimit waits for the turn
// instead of piling up, except while some thread waits for a target
// directory another holds: then they might wait for each other forever.
// From its turn on the job writes where its starter writes, which may be
// another job's hold.
class PoolJob final : private Output {
 public:
  static constexpr size_t kHoldLimit = 64 * 1024;

  // `work` gets the run it was started for, counting into the job's own
  // part and writing into the job's hold.
  explicit PoolJob(std::function<void(const RunContext&)> work) : work_(std::move(work)) {}
  // Waits until the worker is done with the job; a job whose turn never came
  // has its held output dropped.
  ~PoolJob();
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  // Whether the worker is done with the job: from then on what the work left
  // is the starter's alone, before its turn too.
  bool done() const { return done_.load(); }
  // For work that gives itself back at its very start, so that its starter
  // does it in turn instead: what it wrote and counted so far is dropped.
  // Called by the work itself, before it has written more than the hold
  // takes.
  void DropHeld() {
    held_.clear();
    counts_ = PartOfRun();
  }

 private:
  friend class WorkerPool;
  void Write(std::string_view text) override;
  // A passing text shows only once the job's turn has come while it was
  // busy, and only where the starter's output could show it. Asked on the
  // job's thread only, which alone sets live_ until done.
  bool RoomForPassing(size_t width) override { return live_ && outer_->RoomForPassing(width); }
  void ShowPassing(std::string_view text) override {
    if (live_) outer_->ShowPassing(text);
  }
  void TakeBackPassing() override {
    if (live_) outer_->TakeBackPassing();
  }
  // Held like the console lines, in its place among them.
  void WriteError(std::string_view line) override;
  void Run();
  // Passes what is held on to the starter's output, in the order written.
  void PassHeld(std::string held);

  std::function<void(const RunContext&)> work_;
  WorkerPool* lane_ = nullptr;  // set once started
  const RunContext* starter_ = nullptr;  // the run that started it
  Output* outer_ = nullptr;              // where the starter's output goes
  // Written under the worker's mutex; done_ is also read without it.
  std::atomic<bool> done_{false};
  bool turn_ = false;
  bool abandoned_ = false;
  // The job thread's until done_, the starting thread's after.
  bool live_ = false;
  std::string held_;
  // Lines for standard error, each with the length held_ had when it came.
  std::vector<std::pair<size_t, std::string>> held_errors_;
  RunStatistics counts_ = PartOfRun();
  std::exception_ptr failure_;
};

class WorkerPool {
 public:
  // `workers` threads, at least one.
  explicit WorkerPool(size_t workers = 1);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many jobs may run at once now; any thread may ask.
  size_t workers() const { return allowed_.load(); }
  // Lets `workers` jobs (at least one) run at once from now on, starting
  // threads where there are fewer. With fewer than before, the jobs that
  // run and wait go on and no job is dropped: only new ones wait until
  // fewer are busy, and the threads beyond stay idle. Called by the thread
  // that made this, between jobs or while they run.
  void Allow(size_t workers);
  // Whether every worker has nothing to do at the moment.
  bool Idle();
  // Starts `job` for `run` when a worker is idle and fewer than two jobs a
  // worker wait for their turn (each may hold directories open); false
  // otherwise. `job` and `run` must outlive the work, and the job is
  // finished by the thread that started it, with the same `run`.
  bool TryStart(PoolJob& job, const RunContext& run);
  // Waits for `job`, writes its held output where the run it was started for
  // writes, adds its counters to that run's and throws what it threw.
  void Finish(PoolJob& job);
  // For a walk that ends early: waits for `job` and writes its held output,
  // so that nothing it did goes unreported. What it threw is dropped.
  void Settle(PoolJob& job) noexcept;
  // For a job that writes and counts nothing (a piece of a fan-out): waits
  // for it and throws what it threw. Touches neither the console nor the
  // counters, which the calling thread may share with others (the lister).
  void Join(PoolJob& job);

  // Target directories in the hands of one of the threads, by identity, so
  // that one directory reached under two names (a file system that folds
  // them) is worked in by one thread at a time. Waits while another thread
  // holds `identity`.
  void ClaimTarget(FileIdentity identity);
  void ReleaseTarget(FileIdentity identity);

  // Has `observer` told whenever a worker runs a job and whenever a thread
  // waits in Finish, Settle, Join, ClaimTarget or for room for a job's
  // output; null for none. Set before any job starts.
  void SetWaitObserver(WaitObserver* observer) { observer_ = observer; }

 private:
  friend class PoolJob;
  void Serve();
  void WaitForTurn(PoolJob& job);
  // Waits for `job`, then writes its held output and adds its counters.
  void TakeTurn(PoolJob& job);

  std::mutex mutex_;
  std::condition_variable wake_;     // a job to run, or the end
  std::condition_variable settled_;  // a job done, a turn come, a job abandoned
  std::vector<PoolJob*> queued_;
  std::atomic<size_t> queued_count_{0};  // for a look without the mutex
  size_t busy_ = 0;         // workers at work
  size_t outstanding_ = 0;  // jobs started and not yet finished
  bool stopping_ = false;
  std::vector<FileIdentity> claimed_;
  size_t waiting_for_claim_ = 0;
  WaitObserver* observer_ = nullptr;
  // How many of the threads may be busy; written under mutex_, read
  // without it too.
  std::atomic<size_t> allowed_{0};
  std::vector<std::thread> threads_;  // the making thread's alone
};

// Spreads a piece of work over the workers that are idle when it begins; the
// calling thread works on it too, so that it ends even with none idle.
// Its pieces neither count nor write, so it needs the run only to start its
// helpers.
class PoolFanout final : public Fanout {
 public:
  PoolFanout(WorkerPool& pool, const RunContext& run) : pool_(pool), run_(run) {}
  void Run(size_t count, const std::function<void(size_t begin, size_t end)>& piece) override;

 private:
  WorkerPool& pool_;
  const RunContext& run_;
};

}  // namespace ramifexor
