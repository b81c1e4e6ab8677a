// Number and age texts of the console lines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ramifexor {

// Decimal text with "." between groups of three digits: 1234567 -> 1.234.567.
std::string FormatThousands(int64_t Value);

// How much newer `Newer` is than `Older`, e.g. "3 Tage", "4 Sekunden".
std::string FormatAge(DosDateTime Newer, DosDateTime Older);

}  // namespace ramifexor
