#include "platform/platform.h"

#include <cerrno>

namespace ramifexor {
namespace {

Platform* installed = nullptr;

}  // namespace

bool Status::IsNotFound() const { return code_ == ENOENT || code_ == ENOTDIR; }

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
