#include "sync/change_batch.h"

#include "sync/markers.h"
#include "sync/walk_context.h"

namespace ramifexor {

void ChangeBatch::Take(const ChangeNote& note) {
  using Kind = ChangeNote::Kind;
  switch (note.kind) {
    case Kind::kLost:
      lost_ = true;
      return;
    case Kind::kRootGone:
      root_gone_ = true;
      return;
    case Kind::kEntryChanged:
    case Kind::kDirectoryArrived:
    case Kind::kDirectoryLeft:
      break;
  }
  if (sources_ != nullptr && sources_->Ignored(note.directory)) {
    if (note.name != kIgnoreMarker) return;
    // The marker went (or came again): what it kept out is walked whole.
    scope_.AddOwn(note.directory);
    scope_.AddWhole(note.directory);
    return;
  }
  const bool directory = note.is_directory || note.kind != Kind::kEntryChanged;
  if (LeftOut(excludes_, note.directory, note.name,
              directory ? EntryKind::kDirectory : EntryKind::kFile)) {
    return;
  }
  // The directory's own pair copies, removes and makes what its entries
  // ask for, the dead branch of a directory gone included.
  scope_.AddOwn(note.directory);
  const std::string path = BelowRoot(note.directory, note.name);
  if (note.kind == Kind::kDirectoryArrived) {
    // Nothing below a directory made or moved in has been seen.
    scope_.AddWhole(path);
  } else if (note.kind == Kind::kEntryChanged && note.is_directory) {
    // A directory's own attributes are mirrored by its own pair (/M).
    scope_.AddOwn(path);
  } else if (note.kind == Kind::kEntryChanged) {
    scope_.AddNoted(note.directory, note.name);
  }
}

}  // namespace ramifexor
