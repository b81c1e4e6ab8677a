#include "sync/markers.h"

#include "platform/path.h"
#include "platform/platform.h"

namespace ramifexor {
namespace {

// A marker is any entry but a directory, whatever its time stamp.
bool MarkerMayExist(const std::string& dir, const char* marker, bool when_in_doubt) {
  DirectoryEntry entry;
  Status status = System().Stat(ChildPath(dir, marker), LinkMode::kFollow, entry);
  if (status.ok()) return entry.Kind != EntryKind::kDirectory;
  return status.IsNotFound() ? false : when_in_doubt;
}

}  // namespace

bool HasIgnoreMarker(const std::string& SourceDir) {
  return MarkerMayExist(SourceDir, "ignore.ramifexor", false);
}

bool HasProtectionMarker(const std::string& TargetDir) {
  return MarkerMayExist(TargetDir, "ramifexor.nodelete", true) ||
         MarkerMayExist(TargetDir, "nodelete.ramifexor", true);
}

}  // namespace ramifexor
