// A second thread that does one piece of the walk ahead of its turn, while
// the walk's own thread does the piece before it.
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

#include "app/console.h"
#include "app/run_statistics.h"
#include "platform/platform.h"

namespace ramifexor {

class WorkAhead;

// One piece of work for the second thread. What it writes to the console and
// what it counts are held until its turn comes (WorkAhead::Finish), so that
// the console shows everything in the order of a walk on one thread. Output
// beyond kHoldLimit waits for the turn instead of piling up, except while the
// walk's thread waits for a target directory the job holds: then neither
// could go on.
class AheadJob : private OutputHold {
 public:
  static constexpr size_t kHoldLimit = 64 * 1024;

  explicit AheadJob(std::function<void()> work) : work_(std::move(work)) {}
  // Waits until the second thread is done with the job; a job whose turn
  // never came has its held output dropped.
  ~AheadJob();
  AheadJob(const AheadJob&) = delete;
  AheadJob& operator=(const AheadJob&) = delete;

 private:
  friend class WorkAhead;
  void Keep(std::string_view text) override;
  // Asked on the second thread only, which alone sets live_ until done.
  bool PassesThrough() const override { return live_; }
  void Run();

  std::function<void()> work_;
  WorkAhead* lane_ = nullptr;  // set once started
  // Written under the lane's mutex; done_ is also read without it.
  std::atomic<bool> done_{false};
  bool turn_ = false;
  bool abandoned_ = false;
  // The second thread's until done_, the walk's after.
  bool live_ = false;
  std::string held_;
  RunStatistics counts_ = PartOfRun();
  std::exception_ptr failure_;
};

class WorkAhead {
 public:
  WorkAhead();
  ~WorkAhead();
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // Whether the second thread has nothing to do at the moment.
  bool Idle();
  // Starts `job` when the second thread is idle; false when it is busy.
  // `job` must outlive the work.
  bool TryStart(AheadJob& job);
  // Waits for `job`, writes its held output, adds its counters and throws
  // what it threw.
  void Finish(AheadJob& job);
  // For a walk that ends early: waits for `job` and writes its held output,
  // so that nothing it did goes unreported. What it threw is dropped.
  void Settle(AheadJob& job) noexcept;

  // Target directories in the hands of one of the threads, by identity, so
  // that one directory reached under two names (a file system that folds
  // them) is worked in by one thread at a time. Waits while the other thread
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
  std::atomic<AheadJob*> queued_{nullptr};
  bool busy_ = false;
  bool stopping_ = false;
  std::vector<FileIdentity> claimed_;
  bool walk_waits_for_claim_ = false;
  std::thread thread_;
};

}  // namespace ramifexor
