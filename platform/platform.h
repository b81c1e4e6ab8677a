// The narrow interface through which the core reaches the operating system.
//
// The core (app/, sync/, transfer/) calls nothing of the system directly: every
// file, directory, clock and console service goes through `Platform`. One
// implementation per operating system lives in its own folder (posix/) and is
// chosen at link time through NewSystemPlatform() and the path-text functions
// of path.h. Tests install a wrapper that injects failures (see
// tests/fault_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ramifexor {

// Packed MS-DOS date and time in local time: bits 31-25 year-1980, 24-21 month,
// 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds/2. Compared as unsigned.
using DosDateTime = uint32_t;
// No file at that path, a directory there, or a time the format cannot hold.
inline constexpr DosDateTime kNoDosDateTime = 0xFFFFFFFFu;

// The attribute word of a directory entry.
enum : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
};

enum class EntryKind {
  kFile,       // a regular file (or a link to one)
  kDirectory,  // a directory (or a link to one)
  kOther,      // FIFO, socket, device node, broken link: never opened
};

// Which object an entry is, to notice a directory seen twice.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The outcome of one call: 0 or the system's error number, saved at once.
class Status {
 public:
  Status() = default;
  static Status Error(int code) { return Status(code == 0 ? -1 : code); }
  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // The path or one of its parents does not exist.
  bool IsNotFound() const;

 private:
  explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

// What a directory listing or a stat reports of one entry. Links are
// followed for Kind, Attributes, Size, Time and Identity; IsLink tells that
// the entry itself is a link.
struct DirectoryEntry {
  std::string Name;
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  // Last write, clamped into the range a DosDateTime can hold.
  DosDateTime Time = kNoDosDateTime;
  // False when Time had to be clamped (before 1980, after 2107).
  bool TimeInRange = false;
  EntryKind Kind = EntryKind::kOther;
  bool IsLink = false;
  FileIdentity Identity;
};

enum class LinkMode { kFollow, kNoFollow };

// What a list request needs besides names, kinds, sizes and times.
enum class ArchiveQuery { kSkip, kInclude };

// An open file of the platform; owned through OwnedFile in file.h.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum class InputLine { kRead, kEndOfInput, kFailed };

class Platform {
 public:
  virtual ~Platform() = default;

  // Every entry of `dir` in the file system's order, "." and ".." included
  // where the system gives them. The listing is read completely; it fails
  // when the directory cannot be opened or read, or when an entry cannot be
  // examined for another reason than having vanished (vanished ones are
  // left out). With kInclude the archive attribute of files is determined.
  virtual Status ListDirectory(const std::string& dir, ArchiveQuery archive,
                               std::vector<DirectoryEntry>& entries) = 0;
  // Describes one path; Name is left empty.
  virtual Status Stat(const std::string& path, LinkMode mode,
                      DirectoryEntry& entry) = 0;

  // One level; fails when anything already stands at `path`.
  virtual Status CreateDirectory(const std::string& path) = 0;
  // An empty directory; fails for a link.
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // A file or a link itself; fails when the file is read-only.
  virtual Status DeleteFile(const std::string& path) = 0;
  // Attribute word of `path` (links followed).
  virtual Status GetAttributes(const std::string& path, uint32_t& attributes) = 0;
  // Read-only and archive are the bits that take effect; 0 makes a file
  // writable again. A link itself is left alone.
  virtual Status SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // Replaces whatever file or link stands at `to` in one step.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Sets only the last-write time of `path` itself (not through a link).
  virtual Status SetLastWriteTime(const std::string& path, DosDateTime time) = 0;

  // Opens an existing regular file for sequential reading.
  virtual Status OpenRead(const std::string& path, FileHandle& file) = 0;
  // Creates a new file for writing; fails when anything stands at `path`.
  virtual Status CreateFile(const std::string& path, FileHandle& file) = 0;
  virtual Status Presize(FileHandle file, uint64_t size) = 0;
  // Short transfers are no failure; 0 bytes read means end of file.
  virtual Status Read(FileHandle file, void* buffer, uint32_t count,
                      uint32_t& transferred) = 0;
  virtual Status Write(FileHandle file, const void* buffer, uint32_t count,
                       uint32_t& transferred) = 0;
  virtual Status Close(FileHandle file) = 0;

  // Absolute form of `path` against the current directory, "." and ".."
  // resolved as text; a trailing separator is kept.
  virtual std::string FullPath(const std::string& path) = 0;
  // Absolute form of `path` with every link resolved; empty on failure.
  virtual std::string ResolvedPath(const std::string& path) = 0;
  // Upper case by the rules of the system's character set.
  virtual std::string UpperCase(const std::string& name) = 0;
  // A clock that never goes backwards, in milliseconds.
  virtual uint32_t MonotonicMilliseconds() = 0;

  // Standard output and input.
  virtual bool WriteStandardOutput(const char* data, size_t size) = 0;
  virtual bool StandardOutputIsConsole() = 0;
  virtual InputLine ReadStandardInputLine() = 0;
};

// The implementation for the system this binary was built for.
std::unique_ptr<Platform> NewSystemPlatform();

// Prepares the process before anything is written: a failed write to standard
// output must come back as an error, not end the process unreported.
void InitializeProcess();

// The platform the core uses. The system's own unless a test installed another.
Platform& System();

// Makes `platform` the one System() returns while this object lives.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace ramifexor
