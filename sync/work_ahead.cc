#include "sync/work_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ramifexor {
namespace {

// In a rerun the two threads hand work to each other over a thousand times
// a second, often within microseconds of asking: looking again for a moment
// spares those handovers the wake-up of a sleeping thread, which costs more.
template <typename Ready>
void SpinBriefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (!ready() && std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace

AheadJob::~AheadJob() {
  if (lane_ == nullptr) return;
  std::unique_lock<std::mutex> lock(lane_->mutex_);
  abandoned_ = true;
  lane_->settled_.notify_all();
  lane_->settled_.wait(lock, [this] { return done_.load(); });
}

void AheadJob::Keep(std::string_view text) {
  if (!live_) {
    if (held_.size() + text.size() <= kHoldLimit) {
      held_.append(text);
      return;
    }
    // From its turn on, the job is what the walk waits for: it may write
    // directly, and nobody else writes meanwhile.
    {
      std::unique_lock<std::mutex> lock(lane_->mutex_);
      lane_->settled_.wait(
          lock, [this] { return turn_ || abandoned_ || lane_->walk_waits_for_claim_; });
      if (!turn_) {
        if (!abandoned_) held_.append(text);
        return;
      }
    }
    live_ = true;
    std::string held = std::exchange(held_, std::string());
    Out().WriteNow(held);
  }
  Out().WriteNow(text);
}

void AheadJob::Run() {
  HoldOutput hold(*this);
  CountInto count(counts_);
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
}

WorkAhead::WorkAhead() : thread_([this] { Serve(); }) {}

WorkAhead::~WorkAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool WorkAhead::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !busy_;
}

bool WorkAhead::TryStart(AheadJob& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    queued_ = &job;
    job.lane_ = this;
  }
  wake_.notify_one();
  return true;
}

void WorkAhead::WaitForTurn(AheadJob& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  job.turn_ = true;
  settled_.notify_all();
  lock.unlock();
  SpinBriefly([&job] { return job.done_.load(); });
  lock.lock();
  settled_.wait(lock, [&job] { return job.done_.load(); });
}

void WorkAhead::TakeTurn(AheadJob& job) {
  WaitForTurn(job);
  Out().Write(std::exchange(job.held_, std::string()));
  AddCounts(Statistics(), std::exchange(job.counts_, PartOfRun()));
}

void WorkAhead::Finish(AheadJob& job) {
  TakeTurn(job);
  if (job.failure_) std::rethrow_exception(std::exchange(job.failure_, nullptr));
}

void WorkAhead::Settle(AheadJob& job) noexcept {
  try {
    TakeTurn(job);
  } catch (...) {
    // The console is what failed: there is nowhere left to report to.
  }
}

void WorkAhead::ClaimTarget(FileIdentity identity) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto free = [this, identity] {
    return std::find(claimed_.begin(), claimed_.end(), identity) == claimed_.end();
  };
  if (!free()) {
    const bool walk = std::this_thread::get_id() != thread_.get_id();
    if (walk) {
      walk_waits_for_claim_ = true;
      settled_.notify_all();
    }
    settled_.wait(lock, free);
    if (walk) walk_waits_for_claim_ = false;
  }
  claimed_.push_back(identity);
}

void WorkAhead::ReleaseTarget(FileIdentity identity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(claimed_.begin(), claimed_.end(), identity);
    if (it != claimed_.end()) claimed_.erase(it);
  }
  settled_.notify_all();
}

void WorkAhead::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    SpinBriefly([this] { return queued_.load() != nullptr; });
    lock.lock();
    wake_.wait(lock, [this] { return stopping_ || queued_.load() != nullptr; });
    if (queued_.load() == nullptr) return;
    AheadJob* job = queued_.exchange(nullptr);
    if (!job->abandoned_) {
      lock.unlock();
      job->Run();
      lock.lock();
    }
    job->done_ = true;
    busy_ = false;
    settled_.notify_all();
  }
}

}  // namespace ramifexor
