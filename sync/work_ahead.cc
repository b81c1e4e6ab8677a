#include "sync/work_ahead.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace ramifexor {
namespace {

// In a rerun the threads hand work to each other over a thousand times a
// second, often within microseconds of asking: looking again for a moment
// spares those handovers the wake-up of a sleeping thread, which costs more.
template <typename Ready>
void SpinBriefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (!ready() && std::chrono::steady_clock::now() < until) {
  }
}

// Tells the observer, if any, that the calling thread waits while it lives.
class Waiting {
 public:
  explicit Waiting(WaitObserver* observer) : observer_(observer) {
    if (observer_ != nullptr) observer_->BeginWaiting();
  }
  ~Waiting() {
    if (observer_ != nullptr) observer_->EndWaiting();
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  WaitObserver* observer_;
};

}  // namespace

AheadJob::~AheadJob() {
  if (lane_ == nullptr) return;
  std::unique_lock<std::mutex> lock(lane_->mutex_);
  abandoned_ = true;
  lane_->settled_.notify_all();
  lane_->settled_.wait(lock, [this] { return done_.load(); });
  --lane_->outstanding_;
}

void AheadJob::Write(std::string_view text) {
  if (!live_) {
    if (held_.size() + text.size() <= kHoldLimit) {
      held_.append(text);
      return;
    }
    // From its turn on, the job is what its starter waits for: it may pass
    // its output on directly, and nobody else writes there meanwhile.
    {
      Waiting waiting(lane_->observer_);
      std::unique_lock<std::mutex> lock(lane_->mutex_);
      lane_->settled_.wait(
          lock, [this] { return turn_ || abandoned_ || lane_->waiting_for_claim_ > 0; });
      if (!turn_) {
        if (!abandoned_) held_.append(text);
        return;
      }
    }
    live_ = true;
    PassHeld(std::exchange(held_, std::string()));
  }
  outer_->Write(text);
}

void AheadJob::WriteError(std::string_view line) {
  if (live_) {
    outer_->WriteError(line);
    return;
  }
  held_errors_.emplace_back(held_.size(), std::string(line));
}

void AheadJob::PassHeld(std::string held) {
  size_t passed = 0;
  for (const auto& [at, line] : std::exchange(held_errors_, {})) {
    if (at > passed) outer_->Write(std::string_view(held).substr(passed, at - passed));
    passed = std::max(passed, at);
    outer_->WriteError(line);
  }
  if (passed < held.size()) outer_->Write(std::string_view(held).substr(passed));
}

void AheadJob::Run() {
  try {
    work_(starter_->CountingInto(counts_, *this));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

WorkAhead::WorkAhead(size_t lanes) { Widen(std::max<size_t>(lanes, 1)); }

void WorkAhead::Widen(size_t lanes) {
  // Room first: a thread that started cannot be dropped again.
  threads_.reserve(lanes);
  while (threads_.size() < lanes) {
    threads_.emplace_back([this] { Serve(); });
    lanes_ = threads_.size();
  }
}

WorkAhead::~WorkAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkAhead::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ == 0;
}

bool WorkAhead::TryStart(AheadJob& job, const RunContext& run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t lanes = lanes_.load();
    if (busy_ == lanes || outstanding_ >= 2 * lanes) return false;
    ++busy_;
    ++outstanding_;
    job.lane_ = this;
    job.starter_ = &run;
    job.outer_ = &run.out;
    queued_.push_back(&job);
    queued_count_ = queued_.size();
  }
  wake_.notify_one();
  return true;
}

void WorkAhead::WaitForTurn(AheadJob& job) {
  Waiting waiting(observer_);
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
  std::string held = std::exchange(job.held_, std::string());
  // A job that an interrupt stopped in the middle of a line ends it, so
  // that what jobs after it did starts on a line of its own.
  if (job.failure_ && !held.empty() && held.back() != '\n') held += kLineEnd;
  job.PassHeld(std::move(held));
  AddCounts(job.starter_->counts, std::exchange(job.counts_, PartOfRun()));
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

void WorkAhead::Join(AheadJob& job) {
  WaitForTurn(job);
  if (job.failure_) std::rethrow_exception(std::exchange(job.failure_, nullptr));
}

void WorkAhead::ClaimTarget(FileIdentity identity) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto free = [this, identity] {
    return std::find(claimed_.begin(), claimed_.end(), identity) == claimed_.end();
  };
  if (free()) {
    claimed_.push_back(identity);
    return;
  }
  lock.unlock();
  Waiting waiting(observer_);
  lock.lock();
  // The holder may be a job whose output waits for a turn that this
  // thread's own work comes before: from now on it may pile up instead.
  ++waiting_for_claim_;
  settled_.notify_all();
  settled_.wait(lock, free);
  --waiting_for_claim_;
  claimed_.push_back(identity);
  // The wait ends once this mutex is let go of: whoever acted for the
  // waiting thread may need it.
  lock.unlock();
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
    SpinBriefly([this] { return queued_count_.load() != 0; });
    lock.lock();
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    AheadJob* job = queued_.front();
    queued_.erase(queued_.begin());
    queued_count_ = queued_.size();
    if (!job->abandoned_) {
      lock.unlock();
      if (observer_ != nullptr) observer_->BeginJob();
      job->Run();
      if (observer_ != nullptr) observer_->EndJob();
      lock.lock();
    }
    job->done_ = true;
    --busy_;
    settled_.notify_all();
  }
}

void LaneFanout::Run(size_t count, const std::function<void(size_t begin, size_t end)>& piece) {
  // Small enough that the threads end together (a few pieces each), large
  // enough that taking a piece costs nothing beside its calls.
  const size_t piece_size = std::clamp<size_t>(count / (4 * (lanes_.lanes() + 1)), 1, 16);
  std::atomic<size_t> next{0};
  auto work = [&next, &piece, count, piece_size] {
    for (;;) {
      const size_t begin = next.fetch_add(piece_size);
      if (begin >= count) return;
      piece(begin, std::min(count, begin + piece_size));
    }
  };
  const size_t pieces = (count + piece_size - 1) / piece_size;
  std::vector<std::unique_ptr<AheadJob>> helpers;
  // Lanes that fall idle while the work goes on join in too: another
  // fan-out may hold them when this one begins.
  auto more_helpers = [&] {
    while (helpers.size() + 1 < pieces && helpers.size() < lanes_.lanes() &&
           next.load() < count) {
      auto helper = std::make_unique<AheadJob>([&work](const RunContext&) { work(); });
      if (!lanes_.TryStart(*helper, run_)) return;
      helpers.push_back(std::move(helper));
    }
  };
  // A piece that throws (an interrupt) ends the work: the helpers are waited
  // for all the same, then what it threw follows; else what a helper threw.
  try {
    for (;;) {
      more_helpers();
      const size_t begin = next.fetch_add(piece_size);
      if (begin >= count) break;
      piece(begin, std::min(count, begin + piece_size));
    }
  } catch (...) {
    for (std::unique_ptr<AheadJob>& helper : helpers) {
      try {
        lanes_.Join(*helper);
      } catch (...) {
        // What this thread's piece threw goes first.
      }
    }
    throw;
  }
  for (std::unique_ptr<AheadJob>& helper : helpers) lanes_.Join(*helper);
}

}  // namespace ramifexor
