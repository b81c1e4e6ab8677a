// Threads ("lanes") that do pieces of the walk ahead of their turn (a
// directory pair's own work, a copy, part of a listing), while the thread
// that started them does the pieces before them.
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
#include "base/run_statistics.h"
#include "platform/platform.h"

namespace ramifexor {

class WorkAhead;

// One piece of work for a lane. What it writes to the console and what it
// counts are held until its turn comes (WorkAhead::Finish, called by the
// thread that started it), so that the console shows everything in the order
// of a walk on one thread. Output beyond kHoldLimit waits for the turn
// instead of piling up, except while some thread waits for a target
// directory another holds: then they might wait for each other forever.
// Where the starting thread's own output is held, the job's goes there.
class AheadJob final : private OutputHold {
 public:
  static constexpr size_t kHoldLimit = 64 * 1024;

  explicit AheadJob(std::function<void()> work) : work_(std::move(work)) {}
  // Waits until the lane is done with the job; a job whose turn never came
  // has its held output dropped.
  ~AheadJob();
  AheadJob(const AheadJob&) = delete;
  AheadJob& operator=(const AheadJob&) = delete;

 private:
  friend class WorkAhead;
  void Keep(std::string_view text) override;
  // Asked on the job's thread only, which alone sets live_ until done.
  bool PassesThrough() const override {
    return live_ && (outer_ == nullptr || outer_->PassesThrough());
  }
  void Run();
  // Writes `text` where the starting thread's output goes.
  void Pass(std::string_view text);

  std::function<void()> work_;
  WorkAhead* lane_ = nullptr;  // set once started
  OutputHold* outer_ = nullptr;  // the starting thread's hold, if any
  // Written under the lane's mutex; done_ is also read without it.
  std::atomic<bool> done_{false};
  bool turn_ = false;
  bool abandoned_ = false;
  // The job thread's until done_, the starting thread's after.
  bool live_ = false;
  std::string held_;
  RunStatistics counts_ = PartOfRun();
  std::exception_ptr failure_;
};

class WorkAhead {
 public:
  // `lanes` threads, at least one.
  explicit WorkAhead(size_t lanes = 1);
  ~WorkAhead();
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  size_t lanes() const { return threads_.size(); }
  // Whether every lane has nothing to do at the moment.
  bool Idle();
  // Starts `job` when a lane is idle and fewer than two jobs a lane wait for
  // their turn (each may hold directories open); false otherwise. `job` must
  // outlive the work, and is finished by the thread that started it.
  bool TryStart(AheadJob& job);
  // Waits for `job`, writes its held output, adds its counters and throws
  // what it threw.
  void Finish(AheadJob& job);
  // For a walk that ends early: waits for `job` and writes its held output,
  // so that nothing it did goes unreported. What it threw is dropped.
  void Settle(AheadJob& job) noexcept;
  // For a job that writes and counts nothing (a piece of a fan-out): waits
  // for it and throws what it threw. Touches neither the console nor the
  // counters, which the calling thread may share with others (the lister).
  void Join(AheadJob& job);

  // Target directories in the hands of one of the threads, by identity, so
  // that one directory reached under two names (a file system that folds
  // them) is worked in by one thread at a time. Waits while another thread
  // holds `identity`.
  void ClaimTarget(FileIdentity identity);
  void ReleaseTarget(FileIdentity identity);

 private:
  friend class AheadJob;
  void Serve();
  void WaitForTurn(AheadJob& job);
  // Waits for `job`, then writes its held output and adds its counters.
  void TakeTurn(AheadJob& job);

  std::mutex mutex_;
  std::condition_variable wake_;     // a job to run, or the end
  std::condition_variable settled_;  // a job done, a turn come, a job abandoned
  std::vector<AheadJob*> queued_;
  std::atomic<size_t> queued_count_{0};  // for a look without the mutex
  size_t busy_ = 0;         // lanes at work
  size_t outstanding_ = 0;  // jobs started and not yet finished
  bool stopping_ = false;
  std::vector<FileIdentity> claimed_;
  size_t waiting_for_claim_ = 0;
  std::vector<std::thread> threads_;
};

// Spreads a piece of work over the lanes that are idle when it begins; the
// calling thread works on it too, so that it ends even with none idle.
class LaneFanout final : public Fanout {
 public:
  explicit LaneFanout(WorkAhead& lanes) : lanes_(lanes) {}
  void Run(size_t count, const std::function<void(size_t begin, size_t end)>& piece) override;

 private:
  WorkAhead& lanes_;
};

}  // namespace ramifexor
