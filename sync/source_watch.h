// The source directories a watching run keeps under watch.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/change_watch.h"
#include "platform/platform.h"

namespace ramifexor {

// The walk adds every source directory it enters, before it lists it; a
// watch that cannot be added is remembered for the run to say so, once.
// Shared by the walk's threads.
class SourceWatch {
 public:
  explicit SourceWatch(ChangeWatch& watch) : watch_(watch) {}
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

  void Add(const Directory& dir, const std::string& below_root);
  // The same for a directory the walk skips for its marker: of its notes
  // only those of the marker count (Ignored).
  void AddIgnored(const Directory& dir, const std::string& below_root);
  // Whether the directory at `below_root` was skipped for its marker when
  // the walk last entered it.
  bool Ignored(const std::string& below_root);

  // The first directory that could not be watched and why, once: false
  // where every watch so far was added, or this was asked before.
  bool TakeFirstFailure(std::string& path, Status& why);

  ChangeWatch& watch() { return watch_; }

 private:
  void Watch(const Directory& dir, const std::string& below_root);

  ChangeWatch& watch_;
  std::mutex mutex_;
  std::set<std::string> ignored_;
  bool failed_ = false;
  bool told_ = false;
  std::string failed_path_;
  Status failure_;
};

}  // namespace ramifexor
