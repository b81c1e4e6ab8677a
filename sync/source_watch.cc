/*
 * Passes directories to the change watch and keeps, under one mutex, the set of skipped ones and
 * the first failure to watch.
 */
#include "sync/source_watch.h"

namespace ramifexor {

void SourceWatch::Add(const Directory& dir, const std::string& below_root) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.erase(below_root);
  }
  Watch(dir, below_root);
}

void SourceWatch::AddIgnored(const Directory& dir, const std::string& below_root) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Marked before the watch begins, so Ignored already answers true for its earliest changes.
    ignored_.insert(below_root);
  }
  Watch(dir, below_root);
}

bool SourceWatch::Ignored(const std::string& below_root) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ignored_.contains(below_root);
}

void SourceWatch::Watch(const Directory& dir, const std::string& below_root) {
  Status status = watch_.Watch(dir, below_root);
  if (status.ok()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Later failures are dropped, even once the first was taken.
  if (failed_) return;
  failed_ = true;
  failed_path_ = dir.path();
  failure_ = status;
}

bool SourceWatch::TakeFirstFailure(std::string& path, Status& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On false, path and why stay untouched.
  if (!failed_ || told_) return false;
  told_ = true;
  path = failed_path_;
  why = failure_;
  return true;
}

}  // namespace ramifexor
