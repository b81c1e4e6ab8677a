// The narrow interface through which the core reaches the operating system.
//
// The core (app/, base/, sync/, transfer/) calls nothing of the system
// directly: every file and directory service goes through a `FileSystem`,
// standard output and input through `StandardStreams`, the clock and the
// process's signals through `ProcessServices`, each handed to it by its
// caller. One implementation of all three (`Platform`) per operating system
// lives in its own folder (posix/, win32/) and is chosen at link time through
// NewSystemPlatform() and the path-text functions of path.h. Tests hand over
// a wrapper instead (tests/forwarding_platform.h, tests/fault_platform.h).
//
// The tree is reached through open directories, not through paths: every call
// below a root names an open `Directory` and a bare entry name, so that a
// directory renamed or swapped for a link while a run goes on can never
// redirect a write or a removal to another place. Only the roots are opened
// by path.
//
// Method names stay clear of the names system headers define as macros
// (<windows.h> renames CreateFile, DeleteFile, CreateDirectory,
// RemoveDirectory, ReplaceFile and more in every file that includes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ramifexor {

// Packed MS-DOS date and time in local time: bits 31-25 year-1980, 24-21 month,
// 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds/2. Compared as unsigned.
using DosDateTime = uint32_t;
// No file at that path, a directory there, or a time the format cannot hold.
inline constexpr DosDateTime kNoDosDateTime = 0xFFFFFFFFu;
// The first and the last moment the format holds.
inline constexpr DosDateTime kEarliestDosDateTime = 0x00210000u;  // 1980-01-01 00:00:00
inline constexpr DosDateTime kLatestDosDateTime = 0xFF9FBF7Du;    // 2107-12-31 23:59:58

// The attribute word of a directory entry.
enum : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
};

enum class EntryKind : uint8_t {
  kFile,       // a regular file (or a link to one)
  kDirectory,  // a directory (or a link to one)
  kOther,      // FIFO, socket, device node, broken link: never opened
};

// Which object an entry is, to notice a directory seen twice or swapped.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Who may do what with an entry, in the backend's own terms (mode bits and
// owning group on POSIX; unused where the system inherits permissions). The
// core only hands it back to the platform.
struct Access {
  uint32_t bits = 0;
  uint32_t group = 0;
  // The owning user, where the system has one (0 elsewhere).
  uint32_t owner = 0;
  bool operator==(const Access&) const = default;
};

// A moment to the nanosecond, as the system keeps last-write times.
struct ExactTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const ExactTime&) const = default;
  bool operator<(const ExactTime& other) const {
    return seconds != other.seconds ? seconds < other.seconds : nanoseconds < other.nanoseconds;
  }
};

// What went wrong, classified by the backend so that the core never looks at
// a system's own error numbers.
enum class ErrorKind {
  kNone,
  kNotFound,       // the entry or a directory on its way does not exist
  kAccessDenied,   // no right to do it, or the entry is protected
  kExists,         // something already stands at the name
  kNotADirectory,  // a file or a link stands where a directory was expected
  kIsADirectory,   // a directory stands where a file was expected
  kNotEmpty,       // a directory to remove still has entries
  kNoSpace,        // the disk or the quota is full
  kTooManyOpen,    // the process ran out of handles
  kChanged,        // the opened object is not the one the walk knew
  kBusy,           // someone else holds it at the moment
  kUnsupported,    // the file system, or the process's rights, allow no such thing at all
  kIo,             // the device failed
  kOther,
};

// Spreads independent pieces of one piece of work over threads that are idle
// at the moment, the calling thread among them: where every call waits for a
// round trip, many calls at once wait hardly longer than one.
class Fanout {
 public:
  // Calls `piece` for ranges [begin, end) that together cover [0, count)
  // once, and returns when every call has returned. `piece` must not write
  // to the console. Where a piece throws, the pieces not yet begun may be
  // left out, and Run throws that once the others have returned.
  virtual void Run(size_t count, const std::function<void(size_t begin, size_t end)>& piece) = 0;

 protected:
  ~Fanout() = default;
};

// The outcome of one call. Must be looked at: where a step fails silently by
// design, IgnoreFailure() says so, so that a deliberate ignore and a forgotten
// check look different.
class [[nodiscard]] Status {
 public:
  Status() = default;
  // `code` is the system's own number, kept for reports only.
  static Status Error(ErrorKind kind, int code = 0) { return Status(kind, code); }
  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  bool IsNotFound() const { return kind_ == ErrorKind::kNotFound; }
  void IgnoreFailure() const {}

 private:
  Status(ErrorKind kind, int code)
      : kind_(kind == ErrorKind::kNone ? ErrorKind::kOther : kind), code_(code) {}
  ErrorKind kind_ = ErrorKind::kNone;
  int code_ = 0;
};

// What a directory listing or a stat reports of one entry. Links are
// followed for Kind, Attributes, Size, Time, Identity and Access unless the
// call says otherwise; IsLink tells that the entry itself is a link. The
// fields go from the widest to the narrowest: a listing holds one of these
// for every entry of a directory, and padding would be paid for each.
struct DirectoryEntry {
  std::string Name;
  uint64_t Size = 0;
  FileIdentity Identity;
  // How many names the entry has (hard links), where the system tells.
  uint64_t Links = 1;
  // The last change of its content or its metadata (the status time),
  // where the system keeps one.
  ExactTime Changed;
  Access Permissions;
  uint32_t Attributes = 0;
  // Last write, clamped into the range a DosDateTime can hold.
  DosDateTime Time = kNoDosDateTime;
  EntryKind Kind = EntryKind::kOther;
  // False when Time had to be clamped (before 1980, after 2107).
  bool TimeInRange = false;
  bool IsLink = false;
};

// An open file as the copy sees it through its handle: enough to notice any
// change between two looks, and to record the archive mark.
struct FileState {
  uint64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  uint32_t ModifiedNanoseconds = 0;
  int64_t ChangedSeconds = 0;
  uint32_t ChangedNanoseconds = 0;
  uint64_t Links = 1;
  // Bytes the file occupies on disk; less than Size for a file with holes.
  uint64_t Allocated = 0;
  FileIdentity Identity;
  Access Permissions;
  bool operator==(const FileState&) const = default;
};

enum class LinkMode { kFollow, kNoFollow };

// What a list request needs besides names, kinds, sizes and times.
enum class ArchiveQuery { kSkip, kInclude };

// Opaque handles of the platform: a descriptor on POSIX, a handle (a
// pointer) elsewhere. Owned through OwnedFile (file.h) and Directory.
enum class FileHandle : intptr_t {};
enum class DirHandle : intptr_t {};
inline constexpr FileHandle kNoFile{-1};
inline constexpr DirHandle kNoDir{-1};

enum class InputLine { kRead, kEndOfInput, kFailed };

class Directory;
class ChangeWatch;  // platform/change_watch.h

// A file or directory whose owner, mode or extended attributes are read or
// set: the open file `file`; or, with `name`, the entry `name` of `dir`
// itself (never what a link there leads to); or the open directory `dir`.
struct ObjectRef {
  FileHandle file{-1};
  const Directory* dir = nullptr;
  const std::string* name = nullptr;
};

class FileSystem;

// What FileSystem::PlaceFile did: the close of the file, and the rename.
struct Placement {
  Status closed;
  // kChanged where the name stood for another file; not tried where the
  // close failed first.
  Status renamed;
};

// An open directory, the path it was opened as and its identity. The path
// serves the console lines; a backend that needs whole paths may build them
// from it. Closes its handle through the file system that opened it when it
// goes.
class Directory {
 public:
  Directory() = default;
  Directory(FileSystem* opener, DirHandle handle, std::string path, FileIdentity identity,
            Access permissions)
      : opener_(opener),
        handle_(handle),
        path_(std::move(path)),
        identity_(identity),
        permissions_(permissions) {}
  ~Directory() { Close(); }
  Directory(Directory&& other) noexcept { *this = std::move(other); }
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  bool is_open() const { return handle_ != kNoDir; }
  // Closes the handle for a while, keeping path and identity, so that the
  // very directory can be opened again by name and checked against them: a
  // walk short of handles lets go of the directories it holds for later.
  void Release() {
    if (!is_open()) return;
    Close();
    released_ = true;
  }
  // Whether Release() closed it and it was not opened again since.
  bool released() const { return released_; }
  DirHandle handle() const { return handle_; }
  const std::string& path() const { return path_; }
  FileIdentity identity() const { return identity_; }
  const Access& permissions() const { return permissions_; }
  // Has `opener` close the handle from now on: a file system that hands a
  // call on to another one wants the close to pass it too.
  void CloseThrough(FileSystem& opener) { opener_ = &opener; }
  // Goes by `path` from now on: the path a directory opened through another
  // spelling of its name is known by.
  void ShowAs(std::string path) { path_ = std::move(path); }

 private:
  void Close();

  FileSystem* opener_ = nullptr;
  DirHandle handle_ = kNoDir;
  std::string path_;
  FileIdentity identity_;
  Access permissions_;
  bool released_ = false;
};

// Files and directories. Every call may come from several threads at once
// where AllowsConcurrentCalls says so.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Directories -------------------------------------------------------
  // Opens the directory at `path`, following links (a root may be one).
  virtual Status OpenDirectory(const std::string& path, Directory& dir) = 0;
  // Opens the directory `name` inside `parent`. With kNoFollow a link at
  // `name` fails with kNotADirectory. A directory that exists but cannot be
  // read still opens, so that entries inside it can be looked up; its
  // listing then fails.
  virtual Status OpenSubdirectory(const Directory& parent, const std::string& name,
                                  LinkMode mode, Directory& dir) = 0;
  // The directory that holds `dir`; kNotFound at the root of the file system.
  virtual Status OpenParent(const Directory& dir, Directory& parent) = 0;
  virtual void CloseDirectory(DirHandle dir) = 0;
  // Every entry of `dir` in the file system's order, "." and ".." included
  // where the system gives them. Fails when the directory cannot be read, or
  // when an entry cannot be examined for another reason than having vanished
  // (vanished ones are left out). With kInclude the archive attribute of
  // files is determined. Where entries are examined one call each, `fanout`
  // (if given) may spread those calls over idle threads.
  virtual Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                               std::vector<DirectoryEntry>& entries,
                               Fanout* fanout = nullptr) = 0;
  // Describes the entry `name` of `dir`.
  virtual Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                           DirectoryEntry& entry) = 0;
  // As StatEntry with kNoFollow, but as the file system holds the entry now:
  // a driver that answers through another process is asked, where the
  // system would otherwise answer from what it was told a moment ago.
  virtual Status StatEntryAfresh(const Directory& dir, const std::string& name,
                                 DirectoryEntry& entry) = 0;
  // Describes the entry at `path` (roots only).
  virtual Status StatPath(const std::string& path, DirectoryEntry& entry) = 0;
  // One directory level at `path` with the system's default permissions
  // (roots only); fails when anything already stands there.
  virtual Status MakeDirectoryPath(const std::string& path) = 0;
  // Creates the directory `name` in `parent`, never open to more users than
  // `like` (its source) is, and reports the identity of what was created.
  virtual Status MakeDirectory(const Directory& parent, const std::string& name,
                               const Access& like, FileIdentity& created) = 0;
  // Gives the just created directory `dir` no wider access than `like`
  // where the system chose another owning group than the source has.
  virtual Status SettleDirectoryAccess(const Directory& dir, const Access& like) = 0;
  // Removes the empty directory `name`; fails for a link. kBusy where the
  // system keeps a directory that is open from being removed and it is.
  virtual Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) = 0;
  // Removes the file or link `name` itself, whatever its attributes.
  virtual Status RemoveFile(const Directory& dir, const std::string& name) = 0;
  // The text of the link `name` in `dir` itself, as it was made: never
  // followed, whatever it leads to (nothing, a directory, the link itself).
  // kOther where `name` is no link.
  virtual Status ReadLink(const Directory& dir, const std::string& name, std::string& text) = 0;
  // Makes the link `name` in `dir` with the text `text`, which is taken as
  // it is, never looked at; fails with kExists when anything stands at
  // `name`, and with kUnsupported where the file system takes no links or
  // the process may not make any.
  virtual Status MakeLink(const Directory& dir, const std::string& name,
                          const std::string& text) = 0;
  // Renames `from` to `to` within `dir`, replacing whatever file or link
  // stands at `to` in one step.
  virtual Status RenameOver(const Directory& dir, const std::string& from,
                             const std::string& to) = 0;
  // Moves the entry `from` of `dir` (a file, or a link itself) to `to` in
  // `into`, another open directory on the same file system (see
  // ShareFileSystem), in one step: the entry stands at one of the two names
  // at every moment. Never replaces anything: where something stands at
  // `to`, it fails with kExists and both stay as they are.
  virtual Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                           const std::string& to) = 0;
  // Whether the directories `a` and `b` lie on one file system, so that
  // MoveEntry can take an entry from one into the other.
  virtual Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) = 0;
  // Puts the file open as `file`, which this process created at `from` in
  // `dir` and wrote, in place at `to`, replacing whatever file or link stands
  // there in one step, and closes it: in every outcome `file` is closed
  // afterwards. Only that very file is renamed: where `from` names another
  // file by now (another run in the same directory), nothing is renamed.
  // A close that fails before the rename leaves `to` as it was. The caller
  // has looked at `from` while the file was open. The version here closes
  // the file (so that a write failure the close reports keeps the target)
  // and renames by name, trusting that look; a system that can rename the
  // open file itself does so, and no other run can step in between.
  [[nodiscard]] virtual Placement PlaceFile(FileHandle file, const Directory& dir,
                                            const std::string& from, const std::string& to);
  // Claims `dir` for this process's work without waiting: an advisory lock
  // that other runs of the tool ask for too, held until UnlockDirectory or
  // until the directory is closed. kBusy when another holder has it, which
  // may be another open handle of this same process. Where the file system
  // keeps no such locks the claim succeeds without one.
  virtual Status LockDirectory(const Directory& dir) = 0;
  virtual void UnlockDirectory(const Directory& dir) = 0;
  // Takes from the file `name` (not through a link) whatever access
  // `current` grants beyond `like`; nothing happens when it grants no more.
  virtual Status NarrowAccess(const Directory& dir, const std::string& name,
                              const Access& current, const Access& like) = 0;

  // --- Files -------------------------------------------------------------
  // Opens an existing regular file for sequential reading and tells what it
  // is at that moment. With kNoFollow a link at `name` does not open.
  virtual Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                                FileHandle& file, FileState& state) = 0;
  // Creates a new file for writing, never readable by more users than `like`
  // allows; fails when anything stands at `name`.
  virtual Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                               FileHandle& file) = 0;
  // Creates a file in `dir` that has no name yet, for writing, never
  // readable by more users than `like` allows. Unless NameFile gives it a
  // name, it vanishes when it is closed, also when the process is killed.
  // Fails where the system or the file system has no such files.
  virtual Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) = 0;
  // Gives the unnamed `file`, created in `dir`, the name `name` there; fails
  // with kExists when anything stands at `name`, which stays as it is.
  virtual Status NameFile(FileHandle file, const Directory& dir, const std::string& name) = 0;
  // What the open file is now.
  virtual Status Examine(FileHandle file, FileState& state) = 0;
  virtual Status Presize(FileHandle file, uint64_t size) = 0;
  // The first stretch of written data in `file` at or after `from`: bytes
  // [start, end). Holes before it read as zeros. With no data left, start
  // and end are the file's size. Where the system keeps no holes, all of
  // the file is data.
  virtual Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) = 0;
  // Moves the position of the next read or write.
  virtual Status SeekTo(FileHandle file, uint64_t offset) = 0;
  // Makes the file `size` bytes long; bytes added read as zeros and take no
  // room where the system keeps holes.
  virtual Status SetSize(FileHandle file, uint64_t size) = 0;
  // Short transfers are no failure; 0 bytes read means end of file.
  virtual Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) = 0;
  virtual Status Write(FileHandle file, const void* buffer, uint32_t count,
                       uint32_t& transferred) = 0;
  // Copies up to `count` bytes from the position of `from` to that of `to`
  // within the system, moving both positions on; a short copy is no failure.
  // Where the system cannot copy between the two it fails, having moved
  // nothing, and the caller reads and writes instead. 0 bytes copied need
  // not mean the end of `from`: only a read can tell.
  virtual Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                           uint32_t& transferred) = 0;
  // Hints for a long sequential write. StartWriting asks the system to begin
  // sending bytes [offset, offset + length) of `file` to its device;
  // ReleaseWritten waits until they are there and lets the cache forget
  // them. Either may do nothing: the file's content is the same either way.
  virtual Status StartWriting(FileHandle file, uint64_t offset, uint64_t length) = 0;
  virtual Status ReleaseWritten(FileHandle file, uint64_t offset, uint64_t length) = 0;
  // Sets only the last-write time of the open file. Some drivers (FUSE
  // drivers built on the older library) take such a call for one that sets
  // nothing, and still report success.
  virtual Status SetLastWriteTime(FileHandle file, DosDateTime time) = 0;
  // Sets the last-write time of the open file to `time` and its access time
  // to now, in one call: for the drivers that ignore the call above.
  virtual Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) = 0;
  // The same for the file `name` in `dir` (not through a link), by name:
  // for the drivers that lose a time set on a file when it is renamed.
  virtual Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                                    DosDateTime time) = 0;
  // Clears the archive attribute of the file `name` (links followed) as it
  // was when `seen`: any later change, or another file at that name, brings
  // the attribute back.
  virtual Status ClearArchive(const Directory& dir, const std::string& name,
                              const FileState& seen) = 0;
  virtual Status CloseFile(FileHandle file) = 0;

  // --- What an entry carries besides content (/M) ------------------------
  // Gives `object` the owning user and group; kAccessDenied where the
  // process may not. A system without owners fails with kOther.
  virtual Status SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) = 0;
  // Sets the backend's access bits of `object` to exactly `bits` (Access).
  virtual Status SetMode(const ObjectRef& object, uint32_t bits) = 0;
  // The names of the extended attributes of `object` the process may read,
  // in the system's order; empty where the file system keeps none.
  virtual Status ListAttributes(const ObjectRef& object, std::vector<std::string>& names) = 0;
  virtual Status ReadAttribute(const ObjectRef& object, const std::string& name,
                               std::string& value) = 0;
  // Creates or replaces the attribute `name` of `object`.
  virtual Status WriteAttribute(const ObjectRef& object, const std::string& name,
                                const std::string& value) = 0;
  virtual Status RemoveAttribute(const ObjectRef& object, const std::string& name) = 0;
  // The exact last-write time of the open directory `dir`.
  virtual Status DirectoryTime(const Directory& dir, ExactTime& time) = 0;
  // Sets only the last-write time of the open directory `dir`.
  virtual Status SetDirectoryTime(const Directory& dir, const ExactTime& time) = 0;
  // Gives the file at `existing` (a path; a link there is not followed) the
  // further name `name` in `dir` (/H). Fails with kExists where anything
  // stands at `name`, and where the two lie on different file systems.
  virtual Status LinkFile(const std::string& existing, const Directory& dir,
                          const std::string& name) = 0;
  // A second handle that keeps the open `file` open once `file` itself is
  // closed, closed through CloseFile, where a file nobody holds open may bear
  // another identity when it is next looked at (some FUSE drivers number only
  // the files they hold): while `holder` is open, the file keeps the identity
  // it has now. Closing `file` still reports what closing the file would.
  // Where identities outlive a close anyway, `holder` is kNoFile.
  virtual Status HoldIdentity(FileHandle file, FileHandle& holder) = 0;

  // How many more files and directories may be open at once from now on:
  // the limit less what the process holds open. SIZE_MAX where the system
  // sets no limit the program can learn: a run short of handles then finds
  // out only when an open fails, and work it began ahead of its turn before
  // that may fail with it.
  virtual size_t HandlesAvailable() { return SIZE_MAX; }

  // Whether two threads may call this platform at once (the walk then looks
  // at the target side on a second thread). A test double that records its
  // calls says no.
  virtual bool AllowsConcurrentCalls() = 0;
  // Whether the file system holding the existing directory `path` answers
  // over a network or through another process (a share, a FUSE mount), so
  // that every call waits for a round trip and many at once pay.
  virtual Status IsRemoteStorage(const std::string& path, bool& remote) = 0;

  // --- Following changes -------------------------------------------------
  // A watch over the tree whose root is the open directory `root`, not yet
  // watching anything (call Watch for the root too). kUnsupported where the
  // system has no such thing.
  virtual Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) = 0;

  // --- Paths and names ---------------------------------------------------
  // Absolute form of `path` against the current directory, "." and ".."
  // resolved as text; a trailing separator is kept.
  virtual std::string FullPath(const std::string& path) = 0;
  // Upper case by the rules of the system's character set.
  virtual std::string UpperCase(const std::string& name) = 0;
  // Lower case by the same rules.
  virtual std::string LowerCase(const std::string& name) = 0;
  // The system's own words for `code`, the number a failed call of this
  // file system kept in its Status (Status::code()), as UTF-8 on one line
  // without a line end; empty where the number means nothing to it.
  virtual std::string ErrorText(int code) = 0;
};

// Standard output and input of the process.
class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  virtual bool WriteStandardOutput(const char* data, size_t size) = 0;
  // For the reasons of failures, beside the console lines; false when the
  // write failed, which ends nothing.
  virtual bool WriteStandardError(const char* data, size_t size) = 0;
  virtual bool StandardOutputIsConsole() = 0;
  virtual InputLine ReadStandardInputLine() = 0;
};

// A moment of the local calendar, to the second.
struct LocalTime {
  int year = 1980;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59 (60 where the system counts a leap second)
  bool operator==(const LocalTime&) const = default;
};

// The clock, the processors the process may use, and what ends it.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // The time of day and the date now, in the local time of the user.
  virtual LocalTime LocalNow() = 0;

  // A clock that never goes backwards, in milliseconds.
  virtual uint32_t MonotonicMilliseconds() = 0;
  // How many processors this process may run on (those the system lets it
  // use, not all the machine has); at least 1.
  virtual unsigned UsableProcessors() = 0;
  // From now on an interrupt (Ctrl-C, termination, hang-up) is recorded
  // instead of ending the process at once.
  virtual void WatchForInterrupts() = 0;
  // The interrupt recorded since WatchForInterrupts, or 0.
  virtual int PendingInterrupt() = 0;
  // Ends the process as `interrupt` would have ended it. Returns only where
  // the platform cannot end the process (a test double).
  virtual void EndByInterrupt(int interrupt) = 0;
  // Waits `milliseconds`, or until an interrupt is recorded after
  // WatchForInterrupts, whichever comes first, without using the processor
  // meanwhile.
  virtual void WaitForInterrupt(uint32_t milliseconds) = 0;
};

// Everything a system offers the program, in one object.
class Platform : public FileSystem, public StandardStreams, public ProcessServices {};

// The implementation for the system this binary was built for.
std::unique_ptr<Platform> NewSystemPlatform();

// Whether the system this binary was built for compares file names
// regardless of letter case (Windows): exclude patterns match that way too.
bool SystemIgnoresNameCase();

// Prepares the process before anything is written: a failed write to standard
// output must come back as an error, not end the process unreported, and a
// deep tree must not run out of handles early.
void InitializeProcess();

// The parameters the program was started with, element 0 the program. Where
// the system hands over argument vectors (POSIX) they are `argv`; where it
// hands over one command-line text (Windows), that text split by `split`.
using CommandLineSplitter = std::vector<std::string> (*)(std::string_view text);
std::vector<std::string> ProgramParameters(int argc, char** argv, CommandLineSplitter split);

// Overwrites, in the memory the system keeps the command line in, the text of
// parameter `index` of ProgramParameters, whose text is `text`, so that a
// secret does not stay readable from outside the process (the process list
// shows that memory).
void WipeProgramParameter(int argc, char** argv, size_t index, const std::string& text);

}  // namespace ramifexor
