// The closing report of a run.
#pragma once

#include <cstdint>

namespace ramifexor {

// `dividend` / `divisor` rounded to the nearest integer, ties to even.
// A divisor of 0 gives 0.
uint64_t DivideRounded(uint64_t dividend, uint64_t divisor);

// Writes counts, bytes, seconds and speeds from Statistics().
void PrintSummary();

}  // namespace ramifexor
