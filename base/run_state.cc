/*
 * Keeps one process-wide set of options and counters, and lets a CountInto divert its own thread's
 * counting into a part for as long as it lives.
 */
#include "base/run_options.h"
#include "base/run_statistics.h"

#include <utility>

namespace ramifexor {

RunOptions& Options() {
  static RunOptions options;
  return options;
}

namespace {
thread_local RunStatistics* counted_here = nullptr;
}  // namespace

RunStatistics& Statistics() {
  static RunStatistics statistics;
  return counted_here != nullptr ? *counted_here : statistics;
}

CountInto::CountInto(RunStatistics& part) : previous_(std::exchange(counted_here, &part)) {}
// Restoring the previous target allows nesting, provided the inner one ends first.
CountInto::~CountInto() { counted_here = previous_; }

}  // namespace ramifexor
