#include "platform/platform.h"

namespace ramifexor {
namespace {

Platform* installed = nullptr;

}  // namespace

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoDir);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
    permissions_ = other.permissions_;
  }
  return *this;
}

void Directory::Close() {
  if (handle_ != kNoDir) System().CloseDirectory(std::exchange(handle_, kNoDir));
}

Platform& System() {
  if (installed != nullptr) return *installed;
  static std::unique_ptr<Platform> system = NewSystemPlatform();
  return *system;
}

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(installed) {
  installed = &platform;
}

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

}  // namespace ramifexor
