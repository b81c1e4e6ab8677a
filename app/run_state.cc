/*
 * Holds the process-wide options and counters, each built on its first call.
 */
#include "app/run_options.h"
#include "app/run_statistics.h"

namespace ramifexor {

RunOptions& Options() {
  static RunOptions options;
  return options;
}

RunStatistics& Statistics() {
  static RunStatistics statistics;
  return statistics;
}

}  // namespace ramifexor
