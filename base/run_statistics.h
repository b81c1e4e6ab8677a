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
  // Time counted in both spans above: a copy the system makes in one call
  // reads and writes at once, so its whole time is each one's. The seconds
  // the run spent take it once.
  uint32_t BothMilliseconds = 0;
};

// Counters for a part of the run: the spans start at zero.
inline RunStatistics PartOfRun() {
  RunStatistics part;
  part.ReadMilliseconds = 0;
  part.WriteMilliseconds = 0;
  return part;
}

inline void AddCounts(RunStatistics& total, const RunStatistics& part) {
  total.DirectoriesScanned += part.DirectoriesScanned;
  total.FilesCopied += part.FilesCopied;
  total.BytesCopied += part.BytesCopied;
  total.ReadMilliseconds += part.ReadMilliseconds;
  total.WriteMilliseconds += part.WriteMilliseconds;
  total.Failures += part.Failures;
  total.BothMilliseconds += part.BothMilliseconds;
}

}  // namespace ramifexor
