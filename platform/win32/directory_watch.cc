#include "platform/win32/directory_watch.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/text.h"

namespace ramifexor::win32 {
namespace {

Status WatchError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Status::Error(ErrorKind::kNotFound, static_cast<int>(error));
    case ERROR_ACCESS_DENIED:
      return Status::Error(ErrorKind::kAccessDenied, static_cast<int>(error));
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return Status::Error(ErrorKind::kUnsupported, static_cast<int>(error));
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return Status::Error(ErrorKind::kNoSpace, static_cast<int>(error));
    default:
      return Status::Error(ErrorKind::kOther, static_cast<int>(error));
  }
}

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
// The most a read of changes may return over the network, and plenty here.
constexpr size_t kBufferBytes = 64 * 1024;

// The path the handle `dir` leads to now, as the system names it.
std::wstring FinalPath(HANDLE dir) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(dir, path.data(),
                                                   static_cast<DWORD>(path.size()), 0);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length + 1, L'\0');
  }
  return std::wstring();
}

class DirectoryWatch final : public ChangeWatch {
 public:
  DirectoryWatch(HANDLE dir, HANDLE done, InterruptWaker waker)
      : dir_(dir), done_(done), waker_(waker), buffer_(kBufferBytes / sizeof(DWORD)),
        root_path_(FinalPath(dir)) {}
  ~DirectoryWatch() override {
    if (!reading_) return;
    // The read must be over before its buffer and event go.
    CancelIoEx(dir_.get(), &overlapped_);
    DWORD bytes = 0;
    GetOverlappedResult(dir_.get(), &overlapped_, &bytes, TRUE);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // The root's watch covers every directory below it.
  Status Watch(const Directory&, const std::string& below_root) override {
    if (!below_root.empty() || reading_) return Status();
    return StartReading();
  }

  Status Wait(uint32_t timeout_ms, std::vector<ChangeNote>& notes) override {
    if (!reading_ && !gone_) {
      if (Status started = StartReading(); !started.ok()) return started;
    }
    if (waker_.process->PendingInterrupt() != 0) return Status();
    HANDLE waits[2] = {done_.get(), waker_.wake_event->load()};
    const DWORD count = waits[1] != nullptr ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, timeout_ms);
    if (woken == WAIT_FAILED) return WatchError(GetLastError());
    if (woken == WAIT_OBJECT_0 && reading_) TakeChanges(notes);
    if (!gone_ && RootGone()) {
      gone_ = true;
      notes.push_back({ChangeNote::Kind::kRootGone, {}, {}, true});
    }
    return Status();
  }

 private:
  Status StartReading() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_.get();
    ResetEvent(done_.get());
    if (!ReadDirectoryChangesW(dir_.get(), buffer_.data(), kBufferBytes, TRUE, kChanges, nullptr,
                               &overlapped_, nullptr)) {
      return WatchError(GetLastError());
    }
    reading_ = true;
    return Status();
  }

  // The read that ended: its notes, and the next read begun.
  void TakeChanges(std::vector<ChangeNote>& notes) {
    reading_ = false;
    DWORD bytes = 0;
    if (!GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOTIFY_ENUM_DIR) {
        notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
      } else {
        gone_ = true;  // the directory is being removed, or its volume left
        notes.push_back({ChangeNote::Kind::kRootGone, {}, {}, true});
        return;
      }
    } else if (bytes == 0) {
      // More changes than the buffer held: the system kept none of them.
      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
    } else {
      Translate(bytes, notes);
    }
    if (!StartReading().ok()) {
      gone_ = true;
      notes.push_back({ChangeNote::Kind::kRootGone, {}, {}, true});
    }
  }

  void Translate(DWORD bytes, std::vector<ChangeNote>& notes) {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
    for (DWORD offset = 0; offset < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      std::wstring_view wide(info->FileName, info->FileNameLength / sizeof(wchar_t));
      notes.push_back(Note(info->Action, wide));
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }

  ChangeNote Note(DWORD action, std::wstring_view relative) {
    ChangeNote note;
    std::string path = ToUtf8(relative);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    const size_t slash = path.rfind('/');
    note.directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    note.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only an entry that is there can tell what it is; one removed or
    // renamed away is a change of unknown kind.
    if (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME ||
        action == FILE_ACTION_MODIFIED) {
      note.is_directory = IsDirectory(relative);
      if (note.is_directory && action != FILE_ACTION_MODIFIED) {
        note.kind = ChangeNote::Kind::kDirectoryArrived;
      }
    }
    return note;
  }

  bool IsDirectory(std::wstring_view relative) const {
    if (root_path_.empty()) return false;
    std::wstring full = root_path_;
    if (full.back() != L'\\') full += L'\\';
    full.append(relative);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  // Removed (deletion pending while the watch holds it), or moved away:
  // the root's path leads to nothing or to another directory by now. A
  // directory removed or moved sends no change of its own to its watch.
  bool RootGone() const {
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(dir_.get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
      return true;
    }
    if (root_path_.empty()) return false;
    OwnedHandle there(CreateFileW(root_path_.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!there.valid()) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION watched{}, found{};
    if (!GetFileInformationByHandle(dir_.get(), &watched) ||
        !GetFileInformationByHandle(there.get(), &found)) {
      return false;
    }
    return watched.dwVolumeSerialNumber != found.dwVolumeSerialNumber ||
           watched.nFileIndexHigh != found.nFileIndexHigh ||
           watched.nFileIndexLow != found.nFileIndexLow;
  }

  OwnedHandle dir_;
  OwnedHandle done_;
  InterruptWaker waker_;
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the records are
  std::wstring root_path_;
  bool reading_ = false;
  bool gone_ = false;
};

}  // namespace

Status OpenDirectoryWatch(HANDLE root, InterruptWaker waker, std::unique_ptr<ChangeWatch>& watch) {
  // Through the open handle: the very directory the walk holds, opened for
  // reads that end on their own.
  OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done.valid()) return WatchError(GetLastError());
  HANDLE dir = ReOpenFile(root, FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  if (dir == INVALID_HANDLE_VALUE) return WatchError(GetLastError());
  watch = std::make_unique<DirectoryWatch>(dir, done.release(), waker);
  return Status();
}

}  // namespace ramifexor::win32
