// The share done and the speed of a long copy or digest, shown after the
// file line on a terminal and taken back before the outcome.
#pragma once

#include <cstdint>

namespace ramifexor {

class Progress {
 public:
  // Nothing shows during the first second: most files are done by then.
  static constexpr uint32_t kQuietMilliseconds = 1000;
  // Then at most four times a second.
  static constexpr uint32_t kEveryMilliseconds = 250;

  // For work that goes through `total` bytes. Reads the clock only when it
  // can show anything: where output goes to a file or a pipe, or is held for
  // a later turn, the work costs no call more than without it.
  explicit Progress(uint64_t total);

  // Whether anything can show: only then is the clock worth a reading for
  // Update.
  bool active() const { return active_; }
  // `bytes` more are through.
  void Add(uint64_t bytes) { done_ += bytes; }
  // Shows the share and the speed since the last showing when it is time,
  // `now` being a reading of System().MonotonicMilliseconds().
  void Update(uint32_t now) {
    if (active_ && now - last_ >= wait_) Show(now);
  }

 private:
  void Show(uint32_t now);

  uint64_t total_;
  uint64_t done_ = 0;
  bool active_ = false;
  uint32_t last_ = 0;  // when last shown, or started
  uint64_t done_at_last_ = 0;
  uint32_t wait_ = kQuietMilliseconds;
};

}  // namespace ramifexor
