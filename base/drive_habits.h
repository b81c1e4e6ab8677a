// What a run learns about the drives it copies onto, one drive at a time, so
// that what a look at one copy told need not be looked for at every copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ramifexor {

// How a drive takes a copy's last-write time.
enum class TimeHabit : uint8_t {
  kUnknown,
  // It takes a call that sets the last-write time alone.
  kWriteTimeAlone,
  // It ignores that call and takes one that sets the access time with it.
  kWithAccessTime,
  // It loses a time set on the temporary file when that file replaces the
  // target: the time is set again, by name, once the copy is in place.
  kAfterReplace,
};

// Shared by the run's threads. A handful of drives at most take part in one
// run, so a list does.
class DriveHabits {
 public:
  TimeHabit TimeHabitOf(uint64_t device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [known, habit] : times_) {
      if (known == device) return habit;
    }
    return TimeHabit::kUnknown;
  }
  void LearnTimeHabit(uint64_t device, TimeHabit habit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [known, learnt] : times_) {
      if (known == device) {
        learnt = habit;
        return;
      }
    }
    times_.emplace_back(device, habit);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, TimeHabit>> times_;
};

}  // namespace ramifexor
