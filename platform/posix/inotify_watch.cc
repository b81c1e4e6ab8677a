#include "platform/posix/inotify_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ramifexor {
namespace {

// What the errors of the inotify calls mean: ENOSPC is the watch limit, not
// a full disk; EMFILE the limit of instances as much as of descriptors.
Status InotifyError(int error) {
  switch (error) {
    case ENOSPC:
      return Status::Error(ErrorKind::kNoSpace, error);
    case EMFILE:
    case ENFILE:
      return Status::Error(ErrorKind::kTooManyOpen, error);
    case EACCES:
    case EPERM:
      return Status::Error(ErrorKind::kAccessDenied, error);
    case ENOENT:
      return Status::Error(ErrorKind::kNotFound, error);
    case ENOTDIR:
      return Status::Error(ErrorKind::kNotADirectory, error);
    default:
      return Status::Error(ErrorKind::kOther, error);
  }
}

// Owns the inotify descriptor.
class InotifyFd {
 public:
  explicit InotifyFd(int fd) : fd_(fd) {}
  ~InotifyFd() {
    if (fd_ >= 0) close(fd_);
  }
  InotifyFd(const InotifyFd&) = delete;
  InotifyFd& operator=(const InotifyFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_EXCL_UNLINK;
// The root is watched for its own end too; IN_UNMOUNT comes unasked.
constexpr uint32_t kRootEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// Room for many events a read, and for the longest name.
constexpr size_t kEventBuffer = 64 * 1024;

bool AtOrBelow(const std::string& path, const std::string& top) {
  return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '/');
}

std::string Below(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

int64_t MonotonicNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class InotifyWatch final : public ChangeWatch {
 public:
  InotifyWatch(int fd, InterruptWaker waker) : fd_(fd), waker_(waker) {}

  Status Watch(const Directory& dir, const std::string& below_root) override {
    // Through the open handle: the magic link leads to the very directory
    // the walk holds, wherever it stands by now.
    const std::string through = "/proc/self/fd/" + std::to_string(static_cast<int>(dir.handle()));
    uint32_t mask = kEntryEvents | IN_MASK_ADD;
    if (below_root.empty()) mask |= kRootEvents;
    std::lock_guard<std::mutex> lock(mutex_);
    const int wd = inotify_add_watch(fd_.get(), through.c_str(), mask);
    if (wd < 0) return InotifyError(errno);
    if (below_root.empty()) root_wd_ = wd;
    std::vector<std::string>& paths = paths_[wd];
    for (const std::string& path : paths) {
      if (path == below_root) return Status();
    }
    paths.push_back(below_root);
    return Status();
  }

  Status Wait(uint32_t timeout_ms, std::vector<ChangeNote>& notes) override {
    const size_t before = notes.size();
    const int64_t deadline = MonotonicNow() + timeout_ms;
    for (;;) {
      if (Status status = ReadEvents(notes); !status.ok()) return status;
      if (notes.size() > before || waker_.process->PendingInterrupt() != 0) return Status();
      const int64_t left = deadline - MonotonicNow();
      if (left <= 0) return Status();
      struct pollfd waits[2] = {{fd_.get(), POLLIN, 0}, {waker_.wake_fd->load(), POLLIN, 0}};
      const int ready = poll(waits, 2, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
      if (ready < 0) {
        const int error = errno;
        // A signal that was not an interrupt wakes the wait only.
        if (error != EINTR) return InotifyError(error);
      }
    }
  }

 private:
  // Appends the notes of every event at hand, without waiting.
  Status ReadEvents(std::vector<ChangeNote>& notes) {
    for (;;) {
      const ssize_t got = read(fd_.get(), buffer_, sizeof buffer_);
      if (got < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return Status();
        if (error == EINTR) continue;
        return InotifyError(error);
      }
      if (got == 0) return Status();
      std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer_ + offset);
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        Translate(*event, notes);
      }
    }
  }

  // Turns one event into notes, one for each path its directory is known
  // by, and keeps the table of watches up to date. Runs with mutex_ held.
  void Translate(const struct inotify_event& event, std::vector<ChangeNote>& notes) {
    if (event.mask & IN_Q_OVERFLOW) {
      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
      return;
    }
    auto found = paths_.find(event.wd);
    if (found == paths_.end()) return;  // dropped already: nothing stale comes through
    const bool is_root = event.wd == root_wd_;
    if (is_root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      notes.push_back({ChangeNote::Kind::kRootGone, {}, {}, true});
      return;
    }
    if (event.mask & IN_UNMOUNT) {
      // A file system mounted below the root went away: what its mount point
      // shows now is another directory altogether.
      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
      return;
    }
    if (event.mask & IN_IGNORED) {
      paths_.erase(found);
      if (is_root) root_wd_ = -1;
      return;
    }
    if (event.len == 0) return;  // the directory's own attributes: its parent tells
    const std::string name = event.name;
    const bool is_directory = (event.mask & IN_ISDIR) != 0;
    ChangeNote::Kind kind = ChangeNote::Kind::kEntryChanged;
    if (is_directory && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      kind = ChangeNote::Kind::kDirectoryArrived;
    } else if (is_directory && (event.mask & (IN_DELETE | IN_MOVED_FROM))) {
      kind = ChangeNote::Kind::kDirectoryLeft;
    }
    // The paths are copied: dropping watches may change the table.
    const std::vector<std::string> directories = found->second;
    for (const std::string& directory : directories) {
      notes.push_back({kind, directory, name, is_directory});
      if (kind == ChangeNote::Kind::kDirectoryLeft) DropAtOrBelow(Below(directory, name));
    }
  }

  // Forgets every watch at or below `top`: a directory moved away keeps its
  // watch at its new place, where every note of it would name the old one.
  void DropAtOrBelow(const std::string& top) {
    for (auto it = paths_.begin(); it != paths_.end();) {
      std::vector<std::string>& paths = it->second;
      std::erase_if(paths, [&](const std::string& path) { return AtOrBelow(path, top); });
      if (!paths.empty()) {
        ++it;
        continue;
      }
      // Fails harmlessly where the kernel dropped it first (a removed one).
      inotify_rm_watch(fd_.get(), it->first);
      if (it->first == root_wd_) root_wd_ = -1;
      it = paths_.erase(it);
    }
  }

  InotifyFd fd_;
  InterruptWaker waker_;
  std::mutex mutex_;
  // The paths below the root each watch descriptor stands for: one
  // directory may be reached under two (a bind mount).
  std::unordered_map<int, std::vector<std::string>> paths_;
  int root_wd_ = -1;
  // Read by Wait alone.
  alignas(struct inotify_event) char buffer_[kEventBuffer];
};

}  // namespace

Status OpenInotifyWatch(const Directory&, InterruptWaker waker,
                        std::unique_ptr<ChangeWatch>& watch) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return InotifyError(errno);
  watch = std::make_unique<InotifyWatch>(fd, waker);
  return Status();
}

}  // namespace ramifexor
