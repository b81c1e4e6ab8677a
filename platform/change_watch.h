// The changes a running mirror follows: a watch over the source tree that
// tells which directories' entries changed, so that a pass after a change
// visits those directories only. A backend either watches every directory
// on its own (Linux), or one watch covers the whole tree (Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ramifexor {

// What a watch learnt about the watched source tree. `directory` is the path
// below the watched root with '/' between names ("" for the root itself);
// `name` one entry of it.
struct ChangeNote {
  enum class Kind {
    kEntryChanged,      // `name` in `directory` was made, written, removed, renamed,
                        // or had its attributes changed (any kind of entry; for a
                        // directory entry: its own attributes)
    kDirectoryArrived,  // `name` in `directory` is a directory made or moved in
    kDirectoryLeft,     // `name` in `directory` is a directory removed or moved away;
                        // the backend has dropped every watch at or below it
    kLost,              // notes were lost (the queue overflowed): anything may have changed
    kRootGone,          // the watched root itself was removed, moved away or unmounted
  };
  Kind kind = Kind::kEntryChanged;
  std::string directory;
  std::string name;
  bool is_directory = false;  // where the system says so
};

class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Begins watching the entries of the open source directory `dir` (not
  // below them), which lies at `below_root`. Called by the walk right after it
  // opened the directory and before it lists it, so that no change between the
  // listing and the watch goes unseen: the watch goes on the open handle, never
  // on a path looked up again. Watching the same directory again is harmless.
  // kNoSpace where the system's limit of watches is reached; kUnsupported where
  // the backend cannot watch this directory; thread-safe (several walk threads).
  // Where one watch covers the whole tree (Windows) this does nothing below the root.
  virtual Status Watch(const Directory& dir, const std::string& below_root) = 0;
  // Waits until a note is at hand, `timeout_ms` has passed, or an interrupt is
  // recorded (ProcessServices::PendingInterrupt, i.e. Ctrl-C, SIGTERM, SIGHUP
  // after WatchForInterrupts) and appends every note at hand to `notes`. Uses no
  // processor while it waits (no polling loop); an interrupt that comes just
  // before the wait begins still ends it at once.
  virtual Status Wait(uint32_t timeout_ms, std::vector<ChangeNote>& notes) = 0;
};

}  // namespace ramifexor
