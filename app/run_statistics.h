// The counters of one run, read once by the summary.
#pragma once

#include <cstdint>

namespace ramifexor {

struct RunStatistics {
  uint32_t DirectoriesScanned = 0;
  uint32_t FilesCopied = 0;
  int64_t BytesCopied = 0;
  // Start at 1 so that the speed quotients never divide by zero.
  uint32_t ReadMilliseconds = 1;
  uint32_t WriteMilliseconds = 1;
  // Failures met on the way: error lines written, and removals that failed
  // silently. Only the exit status reads it.
  uint32_t Failures = 0;
};

// The process-wide counters.
RunStatistics& Statistics();

// Notes one failure of the run.
inline void NoteFailure() { ++Statistics().Failures; }

}  // namespace ramifexor
