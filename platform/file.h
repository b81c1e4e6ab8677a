// Ownership of a platform file handle.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace ramifexor {

// Closes its handle when it goes out of scope, unless Close() was called.
class OwnedFile {
 public:
  OwnedFile() = default;
  explicit OwnedFile(FileHandle handle) : handle_(handle) {}
  ~OwnedFile() {
    if (handle_ != kNoFile) System().CloseFile(handle_).IgnoreFailure();
  }
  OwnedFile(OwnedFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoFile)) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
      if (handle_ != kNoFile) System().CloseFile(handle_).IgnoreFailure();
      handle_ = std::exchange(other.handle_, kNoFile);
    }
    return *this;
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  FileHandle get() const { return handle_; }
  bool is_open() const { return handle_ != kNoFile; }
  // Closes now and reports whether the close succeeded.
  Status Close() { return System().CloseFile(std::exchange(handle_, kNoFile)); }

 private:
  FileHandle handle_ = kNoFile;
};

}  // namespace ramifexor
