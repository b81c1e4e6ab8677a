// The share done and the speed of a long copy or digest, shown after the
// file line on a terminal and taken back before the outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/run_context.h"

namespace ramifexor {

class Progress {
 public:
  // Nothing shows during the first second: most files are done by then.
  static constexpr uint32_t kQuietMilliseconds = 1000;
  // Then at most four times a second.
  static constexpr uint32_t kEveryMilliseconds = 250;

  // For work of `run` that goes through `total` bytes. Reads the clock only
  // when it can show anything: where output goes to a file or a pipe, or is
  // held for a later turn, the work costs no call more than without it.
  Progress(const RunContext& run, uint64_t total);

  // Whether anything can show: only then is the clock worth a reading for
  // Update.
  bool active() const { return active_; }
  // `bytes` more are through; from any thread.
  void Add(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
  // Shows the share and the speed since the last showing when it is time,
  // `now` being a reading of the run's clock. Only the
  // thread that made it shows anything: another one (a digest on a second
  // thread) only adds.
  void Update(uint32_t now) {
    if (active_ && now - last_ >= wait_ && std::this_thread::get_id() == owner_) Show(now);
  }

 private:
  void Show(uint32_t now);

  Output& out_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::thread::id owner_ = std::this_thread::get_id();
  bool active_ = false;
  uint32_t last_ = 0;  // when last shown, or started
  uint64_t done_at_last_ = 0;
  uint32_t wait_ = kQuietMilliseconds;
};

}  // namespace ramifexor
