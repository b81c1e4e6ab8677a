// Conversion between the system's file times and local DOS date-times.
#pragma once

#include <ctime>

#include "platform/platform.h"

namespace ramifexor {

// Local time of `time` as a DosDateTime, seconds halved. Times the format
// cannot hold are clamped to the nearest one it can, and `in_range` says so.
DosDateTime ToDosDateTime(time_t time, bool& in_range);

// The moment whose local time reads as `dos`.
time_t FromDosDateTime(DosDateTime dos);

}  // namespace ramifexor
