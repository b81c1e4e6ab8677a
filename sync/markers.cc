/*
 * Looks up marker names with one stat each, the caller choosing what a failed lookup means.
 */
#include "sync/markers.h"

namespace ramifexor {
namespace {

// A marker is any entry but a directory, whatever its time stamp.
bool MarkerMayExist(FileSystem& files, const Directory& dir, const char* marker,
                    bool when_in_doubt) {
  DirectoryEntry entry;
  // A link counts as what it points to, so one leading to a directory is no marker.
  Status status = files.StatEntry(dir, marker, LinkMode::kFollow, entry);
  if (status.ok()) return entry.Kind != EntryKind::kDirectory;
  return status.IsNotFound() ? false : when_in_doubt;
}

}  // namespace

bool HasIgnoreMarker(FileSystem& files, const Directory& source) {
  // An unreadable marker does not cause a skip.
  return MarkerMayExist(files, source, kIgnoreMarker, false);
}

bool HasProtectionMarker(FileSystem& files, const Directory& target) {
  // An error other than not-found on the first name already protects the directory, without trying
  // the second.
  return MarkerMayExist(files, target, "ramifexor.nodelete", true) ||
         MarkerMayExist(files, target, "nodelete.ramifexor", true);
}

}  // namespace ramifexor
