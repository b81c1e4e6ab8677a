// Marker files that steer the walk.
#pragma once

#include "platform/platform.h"

namespace ramifexor {

// "ignore.ramifexor" in a source directory: skip that source subtree.
inline constexpr char kIgnoreMarker[] = "ignore.ramifexor";
bool HasIgnoreMarker(FileSystem& files, const Directory& source);

// "ramifexor.nodelete" or "nodelete.ramifexor" in a target directory: nothing
// is removed in it or below it. A marker whose presence cannot be determined
// counts as present.
bool HasProtectionMarker(FileSystem& files, const Directory& target);

}  // namespace ramifexor
