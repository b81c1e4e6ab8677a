// Marker files that steer the walk.
#pragma once

#include <string>

namespace ramifexor {

// "ignore.ramifexor" in a source directory: skip that source subtree.
bool HasIgnoreMarker(const std::string& SourceDir);

// "ramifexor.nodelete" or "nodelete.ramifexor" in a target directory: nothing
// is removed in it or below it. A marker whose presence cannot be determined
// counts as present.
bool HasProtectionMarker(const std::string& TargetDir);

}  // namespace ramifexor
