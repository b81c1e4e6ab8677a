// The closing report of a run.
#pragma once

#include <cstdint>

#include "base/run_context.h"

namespace ramifexor {

// `dividend` / `divisor` rounded to the nearest integer, ties to even.
// A divisor of 0 gives 0.
uint64_t DivideRounded(uint64_t dividend, uint64_t divisor);

// Writes the counts, bytes, seconds and speeds of `run` to its console.
void PrintSummary(const RunContext& run);

}  // namespace ramifexor
