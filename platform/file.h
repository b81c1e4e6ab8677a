// Ownership of a platform file handle.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace ramifexor {

// Closes its handle through the file system that opened it when it goes out
// of scope, unless Close() was called.
class OwnedFile {
 public:
  OwnedFile() = default;
  OwnedFile(FileSystem& opener, FileHandle handle) : opener_(&opener), handle_(handle) {}
  ~OwnedFile() { CloseQuietly(); }
  OwnedFile(OwnedFile&& other) noexcept
      : opener_(other.opener_), handle_(std::exchange(other.handle_, kNoFile)) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      opener_ = other.opener_;
      handle_ = std::exchange(other.handle_, kNoFile);
    }
    return *this;
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  FileHandle get() const { return handle_; }
  bool is_open() const { return handle_ != kNoFile; }
  // Hands the handle over to whoever closes it from now on.
  FileHandle Release() { return std::exchange(handle_, kNoFile); }
  // Closes now and reports whether the close succeeded.
  Status Close() { return opener_->CloseFile(std::exchange(handle_, kNoFile)); }

 private:
  void CloseQuietly() {
    if (handle_ != kNoFile) opener_->CloseFile(std::exchange(handle_, kNoFile)).IgnoreFailure();
  }

  FileSystem* opener_ = nullptr;
  FileHandle handle_ = kNoFile;
};

}  // namespace ramifexor
