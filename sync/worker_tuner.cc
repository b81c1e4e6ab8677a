#include "sync/worker_tuner.h"

#include <algorithm>

namespace ramifexor {

WorkerTuner::WorkerTuner(WorkerTunerLimits limits) : limits_(limits) {
  limits_.fewest = std::max(limits_.fewest, 1u);
  limits_.most = std::max(limits_.most, limits_.fewest);
  limits_.start = std::clamp(limits_.start, limits_.fewest, limits_.most);
  current_ = limits_.start;
}

unsigned WorkerTuner::Next(const WorkerTunerSample& sample) {
  if (sample.handles_short) {
    // Whatever was on trial, the count that ran short is too many: the walk
    // keeps below it from now on.
    current_ = std::max(limits_.fewest, workers() / 2);
    limits_.most = current_;
    limits_.start = std::min(limits_.start, current_);
    pending_ = WorkerTunerSample();
    best_rate_ = 0;
    Hold();
    return current_;
  }
  pending_.finished += sample.finished;
  pending_.milliseconds += sample.milliseconds;
  if (pending_.finished < kFewestEntries || pending_.milliseconds == 0) return workers();
  if (phase_ == Phase::kBaseline && pending_.milliseconds < kFirstMilliseconds) return workers();
  const uint64_t rate = pending_.finished * 1000 / pending_.milliseconds;
  pending_ = WorkerTunerSample();
  TakeIn(rate);
  return workers();
}

unsigned WorkerTuner::workers() const {
  return phase_ == Phase::kWider || phase_ == Phase::kNarrower ? trying_ : current_;
}

void WorkerTuner::StartFrom(unsigned workers) {
  limits_.start = std::clamp(workers, limits_.fewest, limits_.most);
  current_ = limits_.start;
  phase_ = Phase::kBaseline;
  pending_ = WorkerTunerSample();
}

bool WorkerTuner::Better(uint64_t rate, uint64_t than) {
  return rate * 1000 > than * (1000 + kGainPerMille);
}

void WorkerTuner::Climb(uint64_t rate) {
  best_rate_ = rate;
  widened_ = false;
  leapt_ = false;
  const unsigned wider = std::min(limits_.most, current_ * 2);
  if (wider > current_) {
    trying_ = wider;
    phase_ = Phase::kWider;
  } else {
    TryNarrower();
  }
}

// Below where the tuner started only handles running short take it: there
// the processors are known to keep that many busy.
void WorkerTuner::TryNarrower() {
  const unsigned narrower = std::max(limits_.start, current_ / 2);
  if (narrower < current_) {
    trying_ = narrower;
    phase_ = Phase::kNarrower;
  } else {
    Hold();
  }
}

void WorkerTuner::Hold() {
  phase_ = Phase::kHold;
  held_ = 0;
}

void WorkerTuner::TakeIn(uint64_t rate) {
  switch (phase_) {
    case Phase::kBaseline:
      Climb(rate);
      return;
    case Phase::kWider:
      if (Better(rate, best_rate_)) {
        current_ = trying_;
        best_rate_ = rate;
        widened_ = true;
        leapt_ = false;
        trying_ = std::min(limits_.most, current_ * 2);
        if (trying_ == current_) Hold();
      } else if (!leapt_ && std::min(limits_.most, current_ * 4) > trying_) {
        // A step that buys nothing may still lie before one that does: a
        // few more workers than processors can take turns on them before
        // enough wait at once to pay.
        trying_ = std::min(limits_.most, current_ * 4);
        leapt_ = true;
      } else if (!widened_) {
        // Wider bought nothing: what the walk does now may want fewer.
        TryNarrower();
      } else {
        Hold();
      }
      return;
    case Phase::kNarrower:
      // Fewer workers that finish as much are better: they hold less.
      if (rate >= best_rate_) {
        current_ = trying_;
        best_rate_ = rate;
      }
      Hold();
      return;
    case Phase::kHold:
      if (rate * 1000 < best_rate_ * (1000 - kFallPerMille) || ++held_ >= kHoldIntervals) {
        Climb(rate);
      }
      return;
  }
}

}  // namespace ramifexor
