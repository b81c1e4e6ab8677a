/*
 * Holds what backends share without a system call of their own: the hand-over and closing of
 * directory handles, a close-then-rename built on the virtual calls, and plain text and entry
 * fallbacks.
 */
#include "platform/platform.h"

#include "platform/backend_support.h"

namespace ramifexor {
Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // Must come before opener_ is replaced, since the old handle belongs to the old opener.
    Close();
    opener_ = other.opener_;
    handle_ = std::exchange(other.handle_, kNoDir);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
    permissions_ = other.permissions_;
    released_ = std::exchange(other.released_, false);
  }
  return *this;
}

void Directory::Close() {
  // The handle is cleared as it is passed on, so the destructor after Release() closes nothing
  // twice.
  if (handle_ != kNoDir) opener_->CloseDirectory(std::exchange(handle_, kNoDir));
}

Placement FileSystem::PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                                const std::string& to) {
  Placement placement;
  placement.closed = CloseFile(file);
  // A failed close skips the rename and is reported in both fields.
  placement.renamed = placement.closed.ok() ? RenameOver(dir, from, to) : placement.closed;
  return placement;
}

void DescribeBrokenLink(DirectoryEntry& entry) {
  entry.Attributes = 0;
  entry.Kind = EntryKind::kOther;
  entry.Size = 0;
  entry.Time = kNoDosDateTime;
  entry.TimeInRange = false;
}

std::string AsciiUpperCase(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    // Bytes of multibyte UTF-8 characters lie outside a-z and stay unchanged; 'c' gives 99 - 97 +
    // 65 = 67, 'C'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string AsciiLowerCase(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace ramifexor
