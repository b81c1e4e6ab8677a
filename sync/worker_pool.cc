#include "sync/worker_pool.h"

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

PoolJob::~PoolJob() {
  if (lane_ == nullptr) return;
  std::unique_lock<std::mutex> lock(lane_->mutex_);
  abandoned_ = true;
  lane_->settled_.notify_all();
  lane_->settled_.wait(lock, [this] { return done_.load(); });
  --lane_->outstanding_;
}

void PoolJob::Write(std::string_view text) {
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

void PoolJob::WriteError(std::string_view line) {
  if (live_) {
    outer_->WriteError(line);
    return;
  }
  held_errors_.emplace_back(held_.size(), std::string(line));
}

void PoolJob::PassHeld(std::string held) {
  size_t passed = 0;
  for (const auto& [at, line] : std::exchange(held_errors_, {})) {
    if (at > passed) outer_->Write(std::string_view(held).substr(passed, at - passed));
    passed = std::max(passed, at);
    outer_->WriteError(line);
  }
  if (passed < held.size()) outer_->Write(std::string_view(held).substr(passed));
}

void PoolJob::Run() {
  try {
    work_(starter_->CountingInto(counts_, *this));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

WorkerPool::WorkerPool(size_t workers) { Allow(workers); }

void WorkerPool::Allow(size_t workers) {
  workers = std::max<size_t>(workers, 1);
  // Room first: a thread that started cannot be dropped again.
  threads_.reserve(workers);
  while (threads_.size() < workers) threads_.emplace_back([this] { Serve(); });
  std::lock_guard<std::mutex> lock(mutex_);
  allowed_ = workers;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ == 0;
}

bool WorkerPool::TryStart(PoolJob& job, const RunContext& run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t workers = allowed_.load();
    // Once narrowed, more may be busy than are allowed until they are done.
    if (busy_ >= workers || outstanding_ >= 2 * workers) return false;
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

void WorkerPool::WaitForTurn(PoolJob& job) {
  Waiting waiting(observer_);
  std::unique_lock<std::mutex> lock(mutex_);
  job.turn_ = true;
  settled_.notify_all();
  lock.unlock();
  SpinBriefly([&job] { return job.done_.load(); });
  lock.lock();
  settled_.wait(lock, [&job] { return job.done_.load(); });
}

void WorkerPool::TakeTurn(PoolJob& job) {
  WaitForTurn(job);
  std::string held = std::exchange(job.held_, std::string());
  // A job that an interrupt stopped in the middle of a line ends it, so
  // that what jobs after it did starts on a line of its own.
  if (job.failure_ && !held.empty() && held.back() != '\n') held += kLineEnd;
  job.PassHeld(std::move(held));
  AddCounts(job.starter_->counts, std::exchange(job.counts_, PartOfRun()));
}

void WorkerPool::Finish(PoolJob& job) {
  TakeTurn(job);
  if (job.failure_) std::rethrow_exception(std::exchange(job.failure_, nullptr));
}

void WorkerPool::Settle(PoolJob& job) noexcept {
  try {
    TakeTurn(job);
  } catch (...) {
    // The console is what failed: there is nowhere left to report to.
  }
}

void WorkerPool::Join(PoolJob& job) {
  WaitForTurn(job);
  if (job.failure_) std::rethrow_exception(std::exchange(job.failure_, nullptr));
}

void WorkerPool::ClaimTarget(FileIdentity identity) {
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

void WorkerPool::ReleaseTarget(FileIdentity identity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(claimed_.begin(), claimed_.end(), identity);
    if (it != claimed_.end()) claimed_.erase(it);
  }
  settled_.notify_all();
}

void WorkerPool::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    SpinBriefly([this] { return queued_count_.load() != 0; });
    lock.lock();
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    PoolJob* job = queued_.front();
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

void PoolFanout::Run(size_t count, const std::function<void(size_t begin, size_t end)>& piece) {
  // Small enough that the threads end together (a few pieces each), large
  // enough that taking a piece costs nothing beside its calls.
  const size_t piece_size = std::clamp<size_t>(count / (4 * (pool_.workers() + 1)), 1, 16);
  std::atomic<size_t> next{0};
  auto work = [&next, &piece, count, piece_size] {
    for (;;) {
      const size_t begin = next.fetch_add(piece_size);
      if (begin >= count) return;
      piece(begin, std::min(count, begin + piece_size));
    }
  };
  const size_t pieces = (count + piece_size - 1) / piece_size;
  std::vector<std::unique_ptr<PoolJob>> pieces_on_workers;
  // Workers that fall idle while the work goes on join in too: another
  // fan-out may hold them when this one begins.
  auto more_pieces = [&] {
    while (pieces_on_workers.size() + 1 < pieces && pieces_on_workers.size() < pool_.workers() &&
           next.load() < count) {
      auto piece_job = std::make_unique<PoolJob>([&work](const RunContext&) { work(); });
      if (!pool_.TryStart(*piece_job, run_)) return;
      pieces_on_workers.push_back(std::move(piece_job));
    }
  };
  // A piece that throws (an interrupt) ends the work: the workers are waited
  // for all the same, then what it threw follows; else what a worker threw.
  try {
    for (;;) {
      more_pieces();
      const size_t begin = next.fetch_add(piece_size);
      if (begin >= count) break;
      piece(begin, std::min(count, begin + piece_size));
    }
  } catch (...) {
    for (std::unique_ptr<PoolJob>& piece_job : pieces_on_workers) {
      try {
        pool_.Join(*piece_job);
      } catch (...) {
        // What this thread's piece threw goes first.
      }
    }
    throw;
  }
  for (std::unique_ptr<PoolJob>& piece_job : pieces_on_workers) pool_.Join(*piece_job);
}

}  // namespace ramifexor
