#include "sync/markers.h"

namespace ramifexor {
namespace {

// A marker is any entry but a directory, whatever its time stamp.
bool MarkerMayExist(const Directory& dir, const char* marker, bool when_in_doubt) {
  DirectoryEntry entry;
  Status status = System().StatEntry(dir, marker, LinkMode::kFollow, entry);
  if (status.ok()) return entry.Kind != EntryKind::kDirectory;
  return status.IsNotFound() ? false : when_in_doubt;
}

}  // namespace

bool HasIgnoreMarker(const Directory& source) {
  return MarkerMayExist(source, "ignore.ramifexor", false);
}

bool HasProtectionMarker(const Directory& target) {
  return MarkerMayExist(target, "ramifexor.nodelete", true) ||
         MarkerMayExist(target, "nodelete.ramifexor", true);
}

}  // namespace ramifexor
