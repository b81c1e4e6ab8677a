// What the target could not be given of a source entry's metadata (/M), said
// once per kind for the whole run: a file system without ACLs, or a user who
// may not give files away, would otherwise fill standard error with one line
// per file for one cause.
#pragma once

#include <atomic>
#include <cstddef>

namespace ramifexor {

enum class LimitKind : size_t {
  kOwner,           // owning user and group
  kMode,            // the mode bits
  kAttributes,      // extended attributes
  kAccessLists,     // POSIX ACLs
  kDirectoryTimes,  // a directory's last-write time
  kHardLinks,       // a further name of a target file (/H)
  kCount,
};

// Shared by the run's threads.
class LimitNotes {
 public:
  // True for the first call of each kind only.
  bool FirstOf(LimitKind kind) {
    return !said_[static_cast<size_t>(kind)].exchange(true, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> said_[static_cast<size_t>(LimitKind::kCount)] = {};
};

}  // namespace ramifexor
