// The platform on POSIX systems (Linux first).
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/path.h"
#include "platform/platform.h"
#include "platform/posix/dos_time.h"

namespace ramifexor {
namespace {

Status ErrnoStatus() { return Status::Error(errno); }

// The archive attribute has no POSIX counterpart. Clearing it records the
// file's identity in an extended attribute; the file carries the attribute
// again as soon as that record no longer matches, that is after any change of
// content or last-write time. Without extended attributes every file keeps
// carrying it, so that archive mode never skips a file wrongly.
constexpr char kArchiveRecordName[] = "user.ramifexor.archived";

std::string ArchiveRecord(const struct stat& st) {
  char text[96];
  int length = snprintf(text, sizeof text, "%lld.%09ld %lld %llu",
                        static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                        static_cast<long long>(st.st_size),
                        static_cast<unsigned long long>(st.st_ino));
  return std::string(text, static_cast<size_t>(length));
}

bool CarriesArchive(const std::string& path, const struct stat& st) {
  char stored[96];
  ssize_t length = getxattr(path.c_str(), kArchiveRecordName, stored, sizeof stored);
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

void Describe(const std::string& name, const struct stat& st, DirectoryEntry& entry) {
  entry.Attributes = AttributesOf(name, st);
  entry.Kind = KindOf(st);
  entry.Size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry.Time = ToDosDateTime(st.st_mtim.tv_sec, entry.TimeInRange);
  entry.Identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A link whose target is missing or loops is an entry of its own kind.
void DescribeBrokenLink(DirectoryEntry& entry) {
  entry.Attributes = 0;
  entry.Kind = EntryKind::kOther;
  entry.Size = 0;
  entry.Time = kNoDosDateTime;
  entry.TimeInRange = false;
}

bool IsBrokenLinkError(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

// Fills `entry` for `name` inside the open directory `dir_fd`. Returns
// ENOENT when the entry vanished since it was listed.
int StatEntry(int dir_fd, const char* name, unsigned char type, DirectoryEntry& entry) {
  struct stat st;
  bool maybe_link = type == DT_LNK || type == DT_UNKNOWN;
  if (maybe_link) {
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    entry.IsLink = S_ISLNK(st.st_mode);
    if (!entry.IsLink) {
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

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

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

void EncodeUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string AsciiUpperCase(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

class PosixPlatform : public Platform {
 public:
  Status ListDirectory(const std::string& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return ErrnoStatus();
    std::unique_ptr<DIR, DirCloser> stream(fdopendir(dir_fd));
    if (!stream) {
      Status status = ErrnoStatus();
      close(dir_fd);
      return status;
    }
    for (;;) {
      errno = 0;
      struct dirent* found = readdir(stream.get());
      if (found == nullptr) {
        if (errno != 0) return ErrnoStatus();
        return Status();
      }
      DirectoryEntry entry;
      entry.Name = found->d_name;
      if (entry.Name == "." || entry.Name == "..") {
        entry.Attributes = kAttributeDirectory;
        entry.Kind = EntryKind::kDirectory;
        entries.push_back(std::move(entry));
        continue;
      }
      int error = StatEntry(dir_fd, found->d_name, found->d_type, entry);
      if (error == ENOENT) continue;
      if (error != 0) return Status::Error(error);
      if (archive == ArchiveQuery::kInclude && entry.Kind == EntryKind::kFile) {
        struct stat st;
        std::string path = ChildPath(dir, entry.Name);
        if (stat(path.c_str(), &st) == 0 && CarriesArchive(path, st)) {
          entry.Attributes |= kAttributeArchive;
        }
      }
      entries.push_back(std::move(entry));
    }
  }

  Status Stat(const std::string& path, LinkMode mode, DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ErrnoStatus();
    entry.IsLink = S_ISLNK(st.st_mode);
    if (entry.IsLink && mode == LinkMode::kFollow) {
      if (stat(path.c_str(), &st) != 0) {
        int error = errno;
        if (!IsBrokenLinkError(error)) return Status::Error(error);
        DescribeBrokenLink(entry);
        return Status();
      }
    }
    std::string name = path.substr(path.rfind('/') + 1);
    Describe(name, st, entry);
    return Status();
  }

  Status CreateDirectory(const std::string& path) override {
    if (mkdir(path.c_str(), 0777) != 0) return ErrnoStatus();
    return Status();
  }

  Status RemoveDirectory(const std::string& path) override {
    if (rmdir(path.c_str()) != 0) return ErrnoStatus();
    return Status();
  }

  Status DeleteFile(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ErrnoStatus();
    if (S_ISDIR(st.st_mode)) return Status::Error(EISDIR);
    // A read-only file resists deletion, so that it survives a dead branch.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Status::Error(EACCES);
    if (unlink(path.c_str()) != 0) return ErrnoStatus();
    return Status();
  }

  Status GetAttributes(const std::string& path, uint32_t& attributes) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ErrnoStatus();
    std::string name = path.substr(path.rfind('/') + 1);
    attributes = AttributesOf(name, st);
    if (S_ISREG(st.st_mode) && CarriesArchive(path, st)) attributes |= kAttributeArchive;
    return Status();
  }

  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ErrnoStatus();
    if (S_ISLNK(st.st_mode)) return Status();
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & kAttributeReadOnly) ? mode & ~S_IWUSR : mode | S_IWUSR;
    if (wanted != mode && chmod(path.c_str(), wanted) != 0) return ErrnoStatus();
    if (!S_ISREG(st.st_mode)) return Status();
    if (attributes & kAttributeArchive) {
      if (removexattr(path.c_str(), kArchiveRecordName) != 0 && errno != ENODATA) {
        return ErrnoStatus();
      }
      return Status();
    }
    std::string record = ArchiveRecord(st);
    if (setxattr(path.c_str(), kArchiveRecordName, record.data(), record.size(), 0) != 0) {
      return ErrnoStatus();
    }
    return Status();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus();
    return Status();
  }

  Status SetLastWriteTime(const std::string& path, DosDateTime time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = FromDosDateTime(time);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoStatus();
    return Status();
  }

  Status OpenRead(const std::string& path, FileHandle& file) override {
    if (path.size() > MaxPathLength()) return Status::Error(ENAMETOOLONG);
    // Non-blocking, so that a FIFO put in a file's place cannot hang the run.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrnoStatus();
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno
                : S_ISDIR(st.st_mode) ? EISDIR
                : !S_ISREG(st.st_mode) ? EINVAL
                : 0;
    if (error != 0) {
      close(fd);
      return Status::Error(error);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    file = fd;
    return Status();
  }

  Status CreateFile(const std::string& path, FileHandle& file) override {
    if (path.size() > MaxPathLength()) return Status::Error(ENAMETOOLONG);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return ErrnoStatus();
    file = fd;
    return Status();
  }

  Status Presize(FileHandle file, uint64_t size) override {
    if (size == 0) return Status();
    if (fallocate(file, 0, 0, static_cast<off_t>(size)) == 0) return Status();
    if (errno != EOPNOTSUPP) return ErrnoStatus();
    if (ftruncate(file, static_cast<off_t>(size)) != 0) return ErrnoStatus();
    return Status();
  }

  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    transferred = 0;
    ssize_t got;
    do {
      got = read(file, buffer, count);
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
      put = write(file, buffer, count);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return ErrnoStatus();
    transferred = static_cast<uint32_t>(put);
    return Status();
  }

  Status Close(FileHandle file) override {
    // After EINTR the descriptor is gone on Linux; retrying could close another.
    if (close(file) != 0 && errno != EINTR) return ErrnoStatus();
    return Status();
  }

  std::string FullPath(const std::string& path) override {
    if (path.empty()) return path;
    std::string absolute = path;
    if (path[0] != '/') {
      std::string cwd;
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

  std::string ResolvedPath(const std::string& path) override {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string();
  }

  std::string UpperCase(const std::string& name) override {
    locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(0)) return AsciiUpperCase(name);
    std::string upper;
    upper.reserve(name.size());
    size_t pos = 0;
    while (pos < name.size()) {
      char32_t code;
      if (!DecodeUtf8(name, pos, code)) return AsciiUpperCase(name);
      EncodeUtf8(static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), locale)), upper);
    }
    return upper;
  }

  uint32_t MonotonicMilliseconds() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }

  bool WriteStandardOutput(const char* data, size_t size) override {
    while (size > 0) {
      ssize_t put = write(STDOUT_FILENO, data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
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
};

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<PosixPlatform>(); }

void InitializeProcess() { signal(SIGPIPE, SIG_IGN); }

}  // namespace ramifexor
