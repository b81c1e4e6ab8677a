// The platform on POSIX systems (Linux first).
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <poll.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/backend_support.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/posix/cpu_quota.h"
#include "platform/posix/dos_time.h"
#include "platform/posix/inotify_watch.h"
#include "platform/utf8.h"

namespace ramifexor {
namespace {

bool WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(descriptor, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// The GNU strerror_r hands back its text, the POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }

ErrorKind KindOfError(int error) {
  switch (error) {
    case 0:
      return ErrorKind::kNone;
    case ENOENT:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kAccessDenied;
    case EEXIST:
      return ErrorKind::kExists;
    case ENOTDIR:
    case ELOOP:  // a link where O_NOFOLLOW asked for the entry itself
      return ErrorKind::kNotADirectory;
    case EISDIR:
      return ErrorKind::kIsADirectory;
    case ENOTEMPTY:
      return ErrorKind::kNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kNoSpace;
    case EMFILE:
    case ENFILE:
      return ErrorKind::kTooManyOpen;
    case EIO:
      return ErrorKind::kIo;
    case EWOULDBLOCK:
      return ErrorKind::kBusy;
    default:
      return ErrorKind::kOther;
  }
}

// 0 is success.
Status ErrorStatus(int error) {
  return error == 0 ? Status() : Status::Error(KindOfError(error), error);
}
// Reads errno at once, before anything else can change it.
Status ErrnoStatus() { return ErrorStatus(errno); }

int Fd(DirHandle dir) { return static_cast<int>(dir); }
int Fd(FileHandle file) { return static_cast<int>(file); }

// The archive attribute has no POSIX counterpart. Clearing it records the
// file's identity in an extended attribute; the file carries the attribute
// again as soon as that record no longer matches, that is after any change of
// content or last-write time. Without extended attributes every file keeps
// carrying it, so that archive mode never skips a file wrongly.
constexpr char kArchiveRecordName[] = "user.ramifexor.archived";

std::string ArchiveRecord(int64_t seconds, uint32_t nanoseconds, uint64_t size, uint64_t inode) {
  char text[96];
  int length = snprintf(text, sizeof text, "%lld.%09u %llu %llu", static_cast<long long>(seconds),
                        nanoseconds, static_cast<unsigned long long>(size),
                        static_cast<unsigned long long>(inode));
  return std::string(text, static_cast<size_t>(length));
}

std::string ArchiveRecord(const struct stat& st) {
  return ArchiveRecord(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec),
                       static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino));
}

// The entry `name` of the open directory `dir_fd`, named through the
// descriptor itself: Linux has no *at form of the extended-attribute calls.
// Without /proc the name does not resolve and the call fails, which leaves
// the archive attribute set: never a wrongly skipped file.
std::string ThroughDescriptor(int dir_fd, const char* name) {
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
}

// Whether the file `name` of the directory `dir_fd`, described by `st`,
// carries the archive attribute. The record is read through the directory's
// own descriptor, never through the path the directory was opened as. A file
// with several names always carries it: clearing it for one name would
// clear it for the others, which would then never be copied.
bool CarriesArchive(int dir_fd, const char* name, const struct stat& st) {
  if (st.st_nlink > 1) return true;
  char stored[96];
  ssize_t length = getxattr(ThroughDescriptor(dir_fd, name).c_str(), kArchiveRecordName, stored,
                            sizeof stored);
  if (length < 0) return true;
  return std::string(stored, static_cast<size_t>(length)) != ArchiveRecord(st);
}

uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kAttributeHidden;
  return attributes;
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Access AccessOf(const struct stat& st) {
  return {static_cast<uint32_t>(st.st_mode & 07777), static_cast<uint32_t>(st.st_gid),
          static_cast<uint32_t>(st.st_uid)};
}

void Describe(const std::string& name, const struct stat& st, DirectoryEntry& entry) {
  entry.Attributes = AttributesOf(name, st);
  entry.Kind = KindOf(st);
  entry.Size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry.Time = ToDosDateTime(st.st_mtim.tv_sec, entry.TimeInRange);
  entry.Identity = IdentityOf(st);
  entry.Permissions = AccessOf(st);
  entry.Links = static_cast<uint64_t>(st.st_nlink);
  entry.Changed = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec)};
}

bool IsBrokenLinkError(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

// Fills `entry` for `name` inside the open directory `dir_fd`; `st` receives
// what was examined. Returns the error number, ENOENT when the entry vanished.
int StatAt(int dir_fd, const char* name, unsigned char type, LinkMode mode,
           DirectoryEntry& entry, struct stat& st) {
  bool maybe_link = type == DT_LNK || type == DT_UNKNOWN || mode == LinkMode::kNoFollow;
  if (maybe_link) {
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    entry.IsLink = S_ISLNK(st.st_mode);
    if (!entry.IsLink || mode == LinkMode::kNoFollow) {
      Describe(entry.Name, st, entry);
      return 0;
    }
  }
  if (fstatat(dir_fd, name, &st, 0) != 0) {
    int error = errno;
    if (entry.IsLink && IsBrokenLinkError(error)) {
      DescribeBrokenLink(entry);
      return 0;
    }
    return error;
  }
  Describe(entry.Name, st, entry);
  return 0;
}

void Describe(const struct stat& st, FileState& state) {
  state.Size = static_cast<uint64_t>(st.st_size);
  state.ModifiedSeconds = st.st_mtim.tv_sec;
  state.ModifiedNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  state.ChangedSeconds = st.st_ctim.tv_sec;
  state.ChangedNanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  state.Links = static_cast<uint64_t>(st.st_nlink);
  state.Allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  state.Identity = IdentityOf(st);
  state.Permissions = AccessOf(st);
}

// Opens a directory relative to `at`. A directory that may be searched but
// not read still opens, for lookups only, so that its ignore marker can be
// seen and its listing fails on its own.
Status OpenDirectoryAt(FileSystem& opener, int at, const std::string& name, const std::string& path,
                       LinkMode mode, Directory& dir) {
  int flags = O_DIRECTORY | O_CLOEXEC | (mode == LinkMode::kNoFollow ? O_NOFOLLOW : 0);
  int fd = openat(at, name.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = openat(at, name.c_str(), O_PATH | flags);
  if (fd < 0) return ErrnoStatus();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Status status = ErrnoStatus();
    close(fd);
    return status;
  }
  dir = Directory(&opener, static_cast<DirHandle>(fd), path, IdentityOf(st), AccessOf(st));
  return Status();
}

// From this size on a file is worth read-ahead advice.
constexpr off_t kLargeFile = 1 << 20;

// Closes a descriptor on every way out unless released.
class ClosingFd {
 public:
  explicit ClosingFd(int fd) : fd_(fd) {}
  ~ClosingFd() {
    if (fd_ >= 0) close(fd_);
  }
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  int release() { return std::exchange(fd_, -1); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The text of a small system file (of /proc or /sys); empty where it cannot
// be read.
std::string ReadSmallFile(const std::string& path) {
  ClosingFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (fd.get() < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() > 64 * 1024) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// The path the extended-attribute calls reach `object` through, where they
// need one (an entry by name, or a directory opened for look-ups only);
// empty where the descriptor itself serves.
std::string AttributePath(const ObjectRef& object) {
  if (object.name != nullptr) return ThroughDescriptor(Fd(object.dir->handle()), object.name->c_str());
  return std::string();
}
int DescriptorOf(const ObjectRef& object) {
  return object.dir != nullptr ? Fd(object.dir->handle()) : Fd(object.file);
}

// Splits a list of NUL-ended names, leaving out the archive mark, which is
// this backend's own record and no attribute of the file's.
void SplitAttributeNames(const char* list, size_t size, std::vector<std::string>& names) {
  names.clear();
  for (size_t at = 0; at < size;) {
    const size_t length = strnlen(list + at, size - at);
    std::string name(list + at, length);
    if (name != kArchiveRecordName && !name.empty()) names.push_back(std::move(name));
    at += length + 1;
  }
}

// Bits of a new file or directory: its owner may always read and write it
// (and search a directory); group and others get at most what they have on
// the source; never set-id or sticky.
mode_t NewFileMode(const Access& like) { return 0600 | (like.bits & 0100) | (like.bits & 077); }
mode_t NewDirectoryMode(const Access& like) { return 0700 | (like.bits & 077); }

// Group bits are meant for the source's group; where the system gave the new
// entry another group, they go.
Status ClearGroupBitsUnlessSameGroup(int fd, const Access& created, const Access& like) {
  if ((created.bits & 070) == 0 || created.group == like.group) return Status();
  if (fchmod(fd, created.bits & 07777 & ~070u) != 0) return ErrnoStatus();
  return Status();
}

volatile sig_atomic_t pending_interrupt = 0;

// A pipe the interrupt handler writes a byte into, so that a wait for
// changes ends at once: its read end stays readable from the first
// interrupt on, since nobody drains it, and an interrupt is never undone.
// Made once, and kept until the process ends.
class InterruptPipe {
 public:
  ~InterruptPipe() {
    const int write_end = write_end_;
    write_end_ = -1;
    if (write_end >= 0) close(write_end);
    if (const int read_end = read_end_.exchange(-1); read_end >= 0) close(read_end);
  }
  void Make() {
    std::call_once(made_, [this] {
      int ends[2];
      if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;  // waits then end by their time
      write_end_ = ends[1];
      read_end_ = ends[0];
    });
  }
  const std::atomic<int>& read_end() const { return read_end_; }
  // Async-signal-safe.
  void Wake() {
    const int saved = errno;
    if (write_end_ >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t put = write(write_end_, &byte, 1);
    }
    errno = saved;
  }

 private:
  std::once_flag made_;
  volatile sig_atomic_t write_end_ = -1;
  std::atomic<int> read_end_{-1};
};
InterruptPipe interrupt_pipe;

void RecordInterrupt(int signal_number) {
  pending_interrupt = signal_number;
  interrupt_pipe.Wake();
}

// The C library's upper-casing for UTF-8 text, whatever the user's locale.
locale_t Utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Decodes one UTF-8 sequence at `pos`; false for an invalid one.
bool DecodeUtf8(const std::string& text, size_t& pos, char32_t& code) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  int extra;
  if (lead < 0x80) {
    extra = 0;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3;
  } else {
    return false;
  }
  if (text.size() - pos <= static_cast<size_t>(extra)) return false;
  code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = static_cast<unsigned char>(text[pos + static_cast<size_t>(i)]);
    if ((next & 0xC0) != 0x80) return false;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  pos += static_cast<size_t>(extra) + 1;
  return true;
}


// `name` with each character mapped by `map` under the UTF-8 rules; by
// `ascii` where there are none, or the name is no UTF-8.
std::string MapCase(const std::string& name, wint_t (*map)(wint_t, locale_t),
                    std::string (*ascii)(const std::string&)) {
  locale_t locale = Utf8Locale();
  if (locale == static_cast<locale_t>(0)) return ascii(name);
  std::string mapped;
  mapped.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t code;
    if (!DecodeUtf8(name, pos, code)) return ascii(name);
    AppendUtf8(static_cast<char32_t>(map(static_cast<wint_t>(code), locale)), mapped);
  }
  return mapped;
}

class PosixPlatform : public Platform {
 public:
  Status OpenDirectory(const std::string& path, Directory& dir) override {
    return OpenDirectoryAt(*this, AT_FDCWD, path, path, LinkMode::kFollow, dir);
  }

  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override {
    return OpenDirectoryAt(*this, Fd(parent.handle()), name, ChildPath(parent.path(), name), mode,
                           dir);
  }

  Status OpenParent(const Directory& dir, Directory& parent) override {
    Status status = OpenDirectoryAt(*this, Fd(dir.handle()), "..", ParentPath(dir.path()),
                                    LinkMode::kFollow, parent);
    if (!status.ok()) return status;
    if (parent.identity() == dir.identity()) {
      parent = Directory();
      return ErrorStatus(ENOENT);
    }
    return Status();
  }

  void CloseDirectory(DirHandle dir) override {
    {
      std::lock_guard<std::mutex> lock(listed_mutex_);
      listed_.erase(Fd(dir));
    }
    close(Fd(dir));
  }

  Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries, Fanout* fanout) override {
    entries.clear();
    const int fd = Fd(dir.handle());
    // A fresh descriptor reads from the start; only a second listing of the
    // same one must go back there first.
    bool first_listing;
    {
      std::lock_guard<std::mutex> lock(listed_mutex_);
      first_listing = listed_.insert(fd).second;
    }
    if (!first_listing && lseek(fd, 0, SEEK_SET) < 0) return ErrnoStatus();
    // The names are gathered first, into one block, so that the entries
    // can be made in a vector of the exact size: a directory of a million
    // names must not pay for a vector grown by doubling, nor for a heap
    // object per name on the way.
    ListedNames names;
    alignas(8) char buffer[32768];
    for (;;) {
      ssize_t got = getdents64(fd, buffer, sizeof buffer);
      // A directory opened for lookups only, since it may not be read,
      // gives EBADF: the reason is the missing right.
      if (got < 0 && errno == EBADF) return Status::Error(ErrorKind::kAccessDenied, EACCES);
      if (got < 0) return ErrnoStatus();
      if (got == 0) break;
      for (ssize_t offset = 0; offset < got;) {
        auto* found = reinterpret_cast<struct dirent64*>(buffer + offset);
        offset += found->d_reclen;
        names.Add(found->d_name, found->d_type);
      }
    }
    entries.resize(names.size());
    Status failure = fanout != nullptr && names.size() >= kSpreadFrom
                         ? ExamineSpread(fd, names, archive, entries, *fanout)
                         : Examine(fd, names, archive, entries, 0, names.size());
    if (!failure.ok()) {
      entries.clear();
      return failure;
    }
    // Entries that vanished between the listing and their look keep no name.
    std::erase_if(entries, [](const DirectoryEntry& entry) { return entry.Name.empty(); });
    return Status();
  }

  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    entry.Name = name;
    struct stat st;
    int error = StatAt(Fd(dir.handle()), name.c_str(), DT_UNKNOWN, mode, entry, st);
    return ErrorStatus(error);
  }

  // FUSE keeps what a driver answered for a while (a second by default);
  // forcing the look asks the driver again.
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    entry.Name = name;
    struct statx fresh;
    if (statx(Fd(dir.handle()), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_BASIC_STATS, &fresh) != 0) {
      return ErrnoStatus();
    }
    struct stat st {};
    st.st_mode = fresh.stx_mode;
    st.st_size = static_cast<off_t>(fresh.stx_size);
    st.st_mtim.tv_sec = fresh.stx_mtime.tv_sec;
    st.st_mtim.tv_nsec = fresh.stx_mtime.tv_nsec;
    st.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    st.st_ino = fresh.stx_ino;
    st.st_uid = fresh.stx_uid;
    st.st_gid = fresh.stx_gid;
    st.st_nlink = fresh.stx_nlink;
    entry.IsLink = S_ISLNK(st.st_mode);
    Describe(entry.Name, st, entry);
    return Status();
  }

  Status StatPath(const std::string& path, DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    entry.Name = path.substr(path.rfind('/') + 1);
    struct stat st;
    int error = StatAt(AT_FDCWD, path.c_str(), DT_UNKNOWN, LinkMode::kFollow, entry, st);
    return ErrorStatus(error);
  }

  Status MakeDirectoryPath(const std::string& path) override {
    if (mkdir(path.c_str(), 0777) != 0) return ErrnoStatus();
    return Status();
  }

  Status MakeDirectory(const Directory& parent, const std::string& name, const Access& like,
                       FileIdentity& created) override {
    const int fd = Fd(parent.handle());
    if (mkdirat(fd, name.c_str(), NewDirectoryMode(like)) != 0) return ErrnoStatus();
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoStatus();
    if (!S_ISDIR(st.st_mode)) return ErrorStatus(ENOTDIR);
    created = IdentityOf(st);
    return Status();
  }

  Status SettleDirectoryAccess(const Directory& dir, const Access& like) override {
    return ClearGroupBitsUnlessSameGroup(Fd(dir.handle()), dir.permissions(), like);
  }

  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override {
    if (unlinkat(Fd(parent.handle()), name.c_str(), AT_REMOVEDIR) != 0) {
      int error = errno;
      return ErrorStatus(error == EEXIST ? ENOTEMPTY : error);
    }
    return Status();
  }

  Status RemoveFile(const Directory& dir, const std::string& name) override {
    if (unlinkat(Fd(dir.handle()), name.c_str(), 0) != 0) return ErrnoStatus();
    return Status();
  }

  // A link's text may be as long as a path; readlinkat says how long by
  // filling the buffer, which then grows until the text fits.
  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t got = readlinkat(Fd(dir.handle()), name.c_str(), buffer.data(), buffer.size());
      // EINVAL: no link stands there.
      if (got < 0) return ErrnoStatus();
      if (static_cast<size_t>(got) < buffer.size()) {
        buffer.resize(static_cast<size_t>(got));
        text = std::move(buffer);
        return Status();
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override {
    if (symlinkat(text.c_str(), Fd(dir.handle()), name.c_str()) != 0) {
      const int error = errno;
      // FAT and exFAT answer EPERM: they hold no links, whoever asks.
      if (error == EPERM || error == EOPNOTSUPP) {
        return Status::Error(ErrorKind::kUnsupported, error);
      }
      return ErrorStatus(error);
    }
    return Status();
  }

  Status RenameOver(const Directory& dir, const std::string& from,
                     const std::string& to) override {
    const int fd = Fd(dir.handle());
    if (renameat(fd, from.c_str(), fd, to.c_str()) != 0) return ErrnoStatus();
    return Status();
  }

  // renameat2 refuses to replace in the kernel; a file system that knows
  // no flags (older FUSE drivers, some network ones) gets a second name
  // first and loses the old one after: never a moment without the entry,
  // and a link fails where anything stands at `to`.
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override {
    const int from_fd = Fd(dir.handle());
    const int to_fd = Fd(into.handle());
    if (renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
      return Status();
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return ErrorStatus(error);
    if (linkat(from_fd, from.c_str(), to_fd, to.c_str(), 0) != 0) return ErrnoStatus();
    if (unlinkat(from_fd, from.c_str(), 0) != 0) {
      const int unlinked = errno;
      // Back as it was: the entry keeps the one name it had.
      unlinkat(to_fd, to.c_str(), 0);
      return ErrorStatus(unlinked);
    }
    return Status();
  }

  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override {
    struct stat first;
    struct stat second;
    if (fstat(Fd(a.handle()), &first) != 0 || fstat(Fd(b.handle()), &second) != 0) {
      return ErrnoStatus();
    }
    same = first.st_dev == second.st_dev;
    return Status();
  }

  Status LockDirectory(const Directory& dir) override {
    int result;
    do {
      result = flock(Fd(dir.handle()), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return Status();
    const int error = errno;
    if (error == EWOULDBLOCK) return ErrorStatus(error);
    // No locks on this file system (some network ones), or a directory
    // opened for look-ups only: the run goes on without the claim, and the
    // identity checks of the copy still keep other runs' files apart.
    return Status();
  }

  void UnlockDirectory(const Directory& dir) override { flock(Fd(dir.handle()), LOCK_UN); }

  Status NarrowAccess(const Directory& dir, const std::string& name, const Access& current,
                      const Access& like) override {
    uint32_t granted = current.bits & 077;
    uint32_t allowed = like.bits & (current.group == like.group ? 077 : 007);
    uint32_t extra = granted & ~allowed;
    if (extra == 0) return Status();
    // Never through a link: the C library changes the entry itself or fails.
    if (fchmodat(Fd(dir.handle()), name.c_str(), current.bits & 07777 & ~extra,
                 AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    if (ChildPath(dir.path(), name).size() > MaxPathLength()) return ErrorStatus(ENAMETOOLONG);
    // Non-blocking, so that a FIFO put in a file's place cannot hang the run.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (mode == LinkMode::kNoFollow ? O_NOFOLLOW : 0);
    int fd = openat(Fd(dir.handle()), name.c_str(), flags);
    if (fd < 0) return ErrnoStatus();
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno
                : S_ISDIR(st.st_mode) ? EISDIR
                : !S_ISREG(st.st_mode) ? EINVAL
                : 0;
    if (error != 0) {
      close(fd);
      return ErrorStatus(error);
    }
    // Read-ahead advice pays only where there is much to read ahead.
    if (st.st_size >= kLargeFile) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Describe(st, state);
    file = static_cast<FileHandle>(fd);
    return Status();
  }

  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override {
    if (ChildPath(dir.path(), name).size() > MaxPathLength()) return ErrorStatus(ENAMETOOLONG);
    const mode_t mode = NewFileMode(like);
    int fd = openat(Fd(dir.handle()), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return ErrnoStatus();
    if (Status status = NarrowNewFile(fd, mode, dir, like); !status.ok()) {
      close(fd);
      unlinkat(Fd(dir.handle()), name.c_str(), 0);
      return status;
    }
    file = static_cast<FileHandle>(fd);
    return Status();
  }

  Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) override {
    const uint64_t device = dir.identity().device;
    if (!UnnamedFilesMayWork(device)) return ErrorStatus(EOPNOTSUPP);
    const mode_t mode = NewFileMode(like);
    const int fd = openat(Fd(dir.handle()), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      // No such files on this file system (EISDIR: on this kernel): asking
      // again for every file would cost a call each time.
      if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) NoUnnamedFiles(device);
      return ErrorStatus(error);
    }
    // Closing it is all it takes to make it vanish.
    ClosingFd owned(fd);
    if (!CanNameUnnamed(fd, Fd(dir.handle()))) {
      NoUnnamedFiles(device);
      return ErrorStatus(EOPNOTSUPP);
    }
    if (Status status = NarrowNewFile(fd, mode, dir, like); !status.ok()) return status;
    file = static_cast<FileHandle>(owned.release());
    return Status();
  }

  Status NameFile(FileHandle file, const Directory& dir, const std::string& name) override {
    if (ChildPath(dir.path(), name).size() > MaxPathLength()) return ErrorStatus(ENAMETOOLONG);
    if (naming_ == Naming::kEmptyPath) {
      if (linkat(Fd(file), "", Fd(dir.handle()), name.c_str(), AT_EMPTY_PATH) != 0) {
        return ErrnoStatus();
      }
      return Status();
    }
    const std::string path = ProcessFdPath(Fd(file));
    if (linkat(AT_FDCWD, path.c_str(), Fd(dir.handle()), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status Examine(FileHandle file, FileState& state) override {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return ErrnoStatus();
    Describe(st, state);
    return Status();
  }

  Status Presize(FileHandle file, uint64_t size) override {
    if (size == 0) return Status();
    if (fallocate(Fd(file), 0, 0, static_cast<off_t>(size)) == 0) return Status();
    if (errno != EOPNOTSUPP) return ErrnoStatus();
    if (ftruncate(Fd(file), static_cast<off_t>(size)) != 0) return ErrnoStatus();
    return Status();
  }

  Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) override {
    const int fd = Fd(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoStatus();
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    start = end = size;
    if (from >= size) return Status();
    off_t data = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? Status() : ErrnoStatus();
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return ErrnoStatus();
    start = static_cast<uint64_t>(data);
    end = static_cast<uint64_t>(hole);
    return Status();
  }

  Status SeekTo(FileHandle file, uint64_t offset) override {
    if (lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) return ErrnoStatus();
    return Status();
  }

  Status SetSize(FileHandle file, uint64_t size) override {
    if (ftruncate(Fd(file), static_cast<off_t>(size)) != 0) return ErrnoStatus();
    return Status();
  }

  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    transferred = 0;
    ssize_t got;
    do {
      got = read(Fd(file), buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return ErrnoStatus();
    transferred = static_cast<uint32_t>(got);
    return Status();
  }

  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override {
    transferred = 0;
    ssize_t put;
    do {
      put = write(Fd(file), buffer, count);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return ErrnoStatus();
    transferred = static_cast<uint32_t>(put);
    return Status();
  }

  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override {
    transferred = 0;
    ssize_t copied;
    do {
      copied = copy_file_range(Fd(from), nullptr, Fd(to), nullptr, count, 0);
    } while (copied < 0 && errno == EINTR);
    if (copied < 0) return ErrnoStatus();
    transferred = static_cast<uint32_t>(copied);
    return Status();
  }

  Status StartWriting(FileHandle file, uint64_t offset, uint64_t length) override {
    if (sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status ReleaseWritten(FileHandle file, uint64_t offset, uint64_t length) override {
    const int fd = Fd(file);
    const off_t start = static_cast<off_t>(offset);
    const off_t count = static_cast<off_t>(length);
    // Waiting first matters: the cache keeps pages that are still dirty or
    // on their way to the device.
    const unsigned int landed =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(fd, start, count, landed) != 0) return ErrnoStatus();
    // posix_fadvise returns its error rather than setting errno.
    const int error = posix_fadvise(fd, start, count, POSIX_FADV_DONTNEED);
    if (error != 0) return ErrorStatus(error);
    return Status();
  }

  Status SetLastWriteTime(FileHandle file, DosDateTime time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = FromDosDateTime(time);
    times[1].tv_nsec = 0;
    if (futimens(Fd(file), times) != 0) return ErrnoStatus();
    return Status();
  }

  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = FromDosDateTime(time);
    times[1].tv_nsec = 0;
    if (futimens(Fd(file), times) != 0) return ErrnoStatus();
    return Status();
  }

  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = FromDosDateTime(time);
    times[1].tv_nsec = 0;
    if (utimensat(Fd(dir.handle()), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override {
    std::string record = ArchiveRecord(seen.ModifiedSeconds, seen.ModifiedNanoseconds, seen.Size,
                                       seen.Identity.inode);
    std::string path = ThroughDescriptor(Fd(dir.handle()), name.c_str());
    if (setxattr(path.c_str(), kArchiveRecordName, record.data(), record.size(), 0) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) override {
    const int result =
        object.name != nullptr
            ? fchownat(DescriptorOf(object), object.name->c_str(), owner, group,
                       AT_SYMLINK_NOFOLLOW)
            : fchown(DescriptorOf(object), owner, group);
    return result == 0 ? Status() : ErrnoStatus();
  }

  Status SetMode(const ObjectRef& object, uint32_t bits) override {
    const mode_t mode = static_cast<mode_t>(bits & 07777);
    // Never through a link: the C library changes the entry itself or fails.
    if (object.name != nullptr) {
      return fchmodat(DescriptorOf(object), object.name->c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0
                 ? Status()
                 : ErrnoStatus();
    }
    return fchmod(DescriptorOf(object), mode) == 0 ? Status() : ErrnoStatus();
  }

  Status ListAttributes(const ObjectRef& object, std::vector<std::string>& names) override {
    const std::string path = AttributePath(object);
    std::string list(256, '\0');
    for (;;) {
      const ssize_t got = path.empty() ? flistxattr(DescriptorOf(object), list.data(), list.size())
                                       : llistxattr(path.c_str(), list.data(), list.size());
      if (got >= 0) {
        SplitAttributeNames(list.data(), static_cast<size_t>(got), names);
        return Status();
      }
      const int error = errno;
      if (error == ENOTSUP) {
        names.clear();
        return Status();
      }
      if (error != ERANGE || list.size() > (1u << 24)) return ErrorStatus(error);
      list.resize(list.size() * 4);
    }
  }

  Status ReadAttribute(const ObjectRef& object, const std::string& name,
                       std::string& value) override {
    const std::string path = AttributePath(object);
    value.assign(256, '\0');
    for (;;) {
      const ssize_t got =
          path.empty() ? fgetxattr(DescriptorOf(object), name.c_str(), value.data(), value.size())
                       : lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        return Status();
      }
      const int error = errno;
      if (error != ERANGE || value.size() > (1u << 24)) return ErrorStatus(error);
      value.resize(value.size() * 4);
    }
  }

  Status WriteAttribute(const ObjectRef& object, const std::string& name,
                        const std::string& value) override {
    const std::string path = AttributePath(object);
    const int result =
        path.empty()
            ? fsetxattr(DescriptorOf(object), name.c_str(), value.data(), value.size(), 0)
            : lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    return result == 0 ? Status() : ErrnoStatus();
  }

  Status RemoveAttribute(const ObjectRef& object, const std::string& name) override {
    const std::string path = AttributePath(object);
    const int result = path.empty() ? fremovexattr(DescriptorOf(object), name.c_str())
                                    : lremovexattr(path.c_str(), name.c_str());
    return result == 0 ? Status() : ErrnoStatus();
  }

  Status DirectoryTime(const Directory& dir, ExactTime& time) override {
    struct stat st;
    if (fstat(Fd(dir.handle()), &st) != 0) return ErrnoStatus();
    time = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    return Status();
  }

  Status SetDirectoryTime(const Directory& dir, const ExactTime& time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds);
    // A directory opened for look-ups only takes the time by its path
    // through the descriptor.
    if (futimens(Fd(dir.handle()), times) == 0) return Status();
    if (errno != EBADF) return ErrnoStatus();
    const std::string path = "/proc/self/fd/" + std::to_string(Fd(dir.handle()));
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status LinkFile(const std::string& existing, const Directory& dir,
                  const std::string& name) override {
    if (linkat(AT_FDCWD, existing.c_str(), Fd(dir.handle()), name.c_str(), 0) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status CloseFile(FileHandle file) override {
    // After EINTR the descriptor is gone on Linux; retrying could close another.
    if (close(Fd(file)) != 0 && errno != EINTR) return ErrnoStatus();
    return Status();
  }

  // A duplicate shares the open file, which the driver keeps until the last
  // descriptor of it is closed; each close still flushes and reports.
  Status HoldIdentity(FileHandle file, FileHandle& holder) override {
    holder = kNoFile;
    const int copy = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return ErrnoStatus();
    holder = static_cast<FileHandle>(copy);
    return Status();
  }

  bool AllowsConcurrentCalls() override { return true; }

  Status IsRemoteStorage(const std::string& path, bool& remote) override {
    struct statfs info;
    if (statfs(path.c_str(), &info) != 0) return ErrnoStatus();
    // Network file systems, and FUSE, where every call goes through the
    // process that serves the mount.
    static constexpr unsigned long kRemoteTypes[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE
        0x01021997,  // 9P
        0x00C36400,  // Ceph
        0x5346414F,  // AFS
        0x73757245,  // Coda
        0x0BD00BD0,  // Lustre
        0x564C,      // NCP
    };
    const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    remote = std::find(std::begin(kRemoteTypes), std::end(kRemoteTypes), type) !=
             std::end(kRemoteTypes);
    return Status();
  }

  std::string FullPath(const std::string& path) override {
    if (path.empty()) return path;
    std::string absolute = path;
    if (path[0] != '/') {
      std::vector<char> buffer(4096);
      while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return path;
        buffer.resize(buffer.size() * 2);
      }
      absolute = std::string(buffer.data()) + "/" + path;
    }
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= absolute.size()) {
      size_t slash = absolute.find('/', start);
      if (slash == std::string::npos) slash = absolute.size();
      std::string segment = absolute.substr(start, slash - start);
      if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(std::move(segment));
      }
      start = slash + 1;
    }
    std::string result;
    for (const std::string& segment : segments) result += "/" + segment;
    if (result.empty()) return "/";
    if (path.back() == '/') result += "/";
    return result;
  }

  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override {
    return OpenInotifyWatch(root, {this, &interrupt_pipe.read_end()}, watch);
  }

  // The process keeps the "C" locale, so the words are the system's
  // English ones, for a log that anyone can search.
  std::string ErrorText(int code) override {
    if (code == 0) return {};
    char buffer[256] = "";
    return ErrorTextOf(strerror_r(code, buffer, sizeof buffer), buffer);
  }

  std::string UpperCase(const std::string& name) override {
    return MapCase(name, towupper_l, AsciiUpperCase);
  }
  std::string LowerCase(const std::string& name) override {
    return MapCase(name, towlower_l, AsciiLowerCase);
  }

  LocalTime LocalNow() override {
    const time_t now = time(nullptr);
    struct tm local;
    LocalTime moment;
    if (localtime_r(&now, &local) == nullptr) return moment;
    moment.year = local.tm_year + 1900;
    moment.month = local.tm_mon + 1;
    moment.day = local.tm_mday;
    moment.hour = local.tm_hour;
    moment.minute = local.tm_min;
    moment.second = local.tm_sec;
    return moment;
  }

  uint32_t MonotonicMilliseconds() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }

  unsigned UsableProcessors() override {
    // The set the process may run on: a task set or a container's pinning
    // leaves fewer than the machine has. A machine with more processors
    // than a cpu_set_t holds fails the call; it then counts those online.
    unsigned processors = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
      processors = static_cast<unsigned>(std::max(1, CPU_COUNT(&usable)));
    }
    // A quota on the processors' time counts like fewer processors.
    const std::string cgroup = UnifiedCgroup(ReadSmallFile("/proc/self/cgroup"));
    if (cgroup.empty()) return processors;
    const unsigned quota = ProcessorsOfCgroupQuota(cgroup, [](const std::string& file) {
      return ReadSmallFile("/sys/fs/cgroup" + file);
    });
    return quota != 0 ? std::min(processors, quota) : processors;
  }

  size_t HandlesAvailable() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t most = static_cast<size_t>(limit.rlim_cur);
    // The standard streams and whatever else the process inherited count
    // too; without /proc, the standard streams are taken for all of them.
    size_t open = 3;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
      open = 0;
      while (const struct dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] != '.') ++open;
      }
      closedir(descriptors);
      // The listing's own descriptor is closed again.
      if (open > 0) --open;
    }
    return most > open ? most - open : 0;
  }

  void WatchForInterrupts() override {
    interrupt_pipe.Make();
    struct sigaction action {};
    action.sa_handler = RecordInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  }

  int PendingInterrupt() override { return pending_interrupt; }

  void WaitForInterrupt(uint32_t milliseconds) override {
    // The pipe stays readable from the first interrupt on.
    const uint32_t began = MonotonicMilliseconds();
    for (;;) {
      const uint32_t waited = MonotonicMilliseconds() - began;
      if (pending_interrupt != 0 || waited >= milliseconds) return;
      struct pollfd wake = {interrupt_pipe.read_end().load(), POLLIN, 0};
      const int left = static_cast<int>(std::min<uint32_t>(milliseconds - waited, INT32_MAX));
      if (wake.fd < 0) {
        poll(nullptr, 0, left);
      } else {
        poll(&wake, 1, left);
      }
    }
  }

  void EndByInterrupt(int interrupt) override {
    signal(interrupt, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, interrupt);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(interrupt);
    _exit(128 + interrupt);
  }

  bool WriteStandardOutput(const char* data, size_t size) override {
    return WriteAll(STDOUT_FILENO, data, size);
  }
  bool WriteStandardError(const char* data, size_t size) override {
    return WriteAll(STDERR_FILENO, data, size);
  }

  bool StandardOutputIsConsole() override { return isatty(STDOUT_FILENO) == 1; }

  InputLine ReadStandardInputLine() override {
    for (;;) {
      char c;
      ssize_t got = read(STDIN_FILENO, &c, 1);
      if (got < 0) {
        if (errno == EINTR) continue;
        return InputLine::kFailed;
      }
      if (got == 0) return InputLine::kEndOfInput;
      if (c == '\n') return InputLine::kRead;
    }
  }

 private:
  const uint32_t effective_group_ = static_cast<uint32_t>(getegid());

  // Takes the group bits from the file `fd` just created with `mode` in
  // `dir` where its group is not `like`'s. The file is still empty: narrowed
  // now, its content is never readable by a group the source does not
  // grant. A new file takes either the directory's group or the process's:
  // where both are the source's group there is nothing to look at.
  Status NarrowNewFile(int fd, mode_t mode, const Directory& dir, const Access& like) const {
    const bool surely_same_group =
        like.group == effective_group_ && dir.permissions().group == like.group;
    if ((mode & 070) == 0 || surely_same_group) return Status();
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoStatus();
    return ClearGroupBitsUnlessSameGroup(fd, AccessOf(st), like);
  }

  // How an unnamed file gets its name: through its descriptor where the
  // kernel allows that to this process, else through /proc.
  enum class Naming { kUnknown, kEmptyPath, kProcPath, kNone };
  std::atomic<Naming> naming_{Naming::kUnknown};
  // Devices whose file system makes no unnamed files.
  std::unordered_set<uint64_t> without_unnamed_;
  std::mutex without_unnamed_mutex_;

  bool UnnamedFilesMayWork(uint64_t device) {
    if (naming_.load() == Naming::kNone) return false;
    std::lock_guard<std::mutex> lock(without_unnamed_mutex_);
    return without_unnamed_.count(device) == 0;
  }
  void NoUnnamedFiles(uint64_t device) {
    std::lock_guard<std::mutex> lock(without_unnamed_mutex_);
    without_unnamed_.insert(device);
  }
  static std::string ProcessFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
  // Whether the unnamed `fd` could be given a name, found out once: a link
  // to "." fails with EEXIST only once the file itself was found, so the
  // trial names nothing.
  bool CanNameUnnamed(int fd, int dir_fd) {
    Naming known = naming_.load();
    if (known != Naming::kUnknown) return known != Naming::kNone;
    const std::string path = ProcessFdPath(fd);
    if (linkat(fd, "", dir_fd, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) {
      known = Naming::kEmptyPath;
    } else if (linkat(AT_FDCWD, path.c_str(), dir_fd, ".", AT_SYMLINK_FOLLOW) != 0 &&
               errno == EEXIST) {
      known = Naming::kProcPath;
    } else {
      known = Naming::kNone;
    }
    naming_.store(known);
    return known != Naming::kNone;
  }
  // Directories listed since they were opened.
  std::unordered_set<int> listed_;
  std::mutex listed_mutex_;

  // The names one listing read, each ended by a zero byte, in one block.
  class ListedNames {
   public:
    void Add(const char* name, unsigned char type) {
      starts_.push_back(text_.size());
      text_.append(name);
      text_.push_back('\0');
      types_.push_back(type);
    }
    size_t size() const { return starts_.size(); }
    const char* name(size_t i) const { return text_.data() + starts_[i]; }
    unsigned char type(size_t i) const { return types_[i]; }

   private:
    std::string text_;
    std::vector<size_t> starts_;
    std::vector<unsigned char> types_;
  };
  // From this many entries on, examining them pays for spreading.
  static constexpr size_t kSpreadFrom = 64;

  // Examines the entries [begin, end) of `names` into the same places of
  // `entries`; one that vanished meanwhile is left without a name.
  static Status Examine(int fd, const ListedNames& names, ArchiveQuery archive,
                        std::vector<DirectoryEntry>& entries, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (Status status = DescribeListed(fd, names.name(i), names.type(i), archive, entries[i]);
          !status.ok()) {
        return status;
      }
    }
    return Status();
  }

  // Examine() for all of `names`, on the threads `fanout` gives.
  static Status ExamineSpread(int fd, const ListedNames& names, ArchiveQuery archive,
                              std::vector<DirectoryEntry>& entries, Fanout& fanout) {
    std::mutex failure_mutex;
    Status failure;
    fanout.Run(names.size(), [&](size_t begin, size_t end) {
      Status status = Examine(fd, names, archive, entries, begin, end);
      if (!status.ok()) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failure.ok()) failure = status;
      }
    });
    return failure;
  }

  // Describes one listed entry into `entry`; a vanished one keeps no name.
  static Status DescribeListed(int fd, const char* name, unsigned char type,
                               ArchiveQuery archive, DirectoryEntry& entry) {
    entry.Name = name;
    if (entry.Name == "." || entry.Name == "..") {
      entry.Attributes = kAttributeDirectory;
      entry.Kind = EntryKind::kDirectory;
      return Status();
    }
    struct stat st;
    int error = StatAt(fd, name, type, LinkMode::kFollow, entry, st);
    if (error == ENOENT) {
      entry = DirectoryEntry();
      return Status();
    }
    if (error != 0) return ErrorStatus(error);
    if (archive == ArchiveQuery::kInclude && entry.Kind == EntryKind::kFile &&
        CarriesArchive(fd, name, st)) {
      entry.Attributes |= kAttributeArchive;
    }
    return Status();
  }
};

}  // namespace

bool SystemIgnoresNameCase() { return false; }

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<PosixPlatform>(); }

std::vector<std::string> ProgramParameters(int argc, char** argv, CommandLineSplitter) {
  return std::vector<std::string>(argv, argv + argc);
}

void WipeProgramParameter(int argc, char** argv, size_t index, const std::string&) {
  if (index < static_cast<size_t>(argc)) std::memset(argv[index], 0, std::strlen(argv[index]));
}

void InitializeProcess() {
  signal(SIGPIPE, SIG_IGN);
  // Every level of the walk holds two directories open; a deep tree must not
  // stop at a low default limit.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace ramifexor
