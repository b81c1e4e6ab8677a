// A whole Platform in memory, for tests of the walk that need no disk, no
// root and no mounts: entries (files, directories, symbolic links and
// "other" entries), identities, times, sizes, contents, archive marks and
// access live in memory, reached through handles like a real system's; the
// console is captured and the clock stands still.
//
// A part of the tree may behave like another kind of drive: MakeVolume turns
// a directory into the root of a volume of its own (its own device number)
// that folds names as a case-insensitive drive does, numbers each spelling of
// a name on its own, or has no unnamed files. What was created, renamed and
// removed is recorded, so a test sees every change a run made.
//
// A change watch sees what is done to the memory tree, by the run and by the
// set-up calls alike, in the directories watched on it; its waits run the
// steps a test queued, so that a run that follows changes meets them one
// after another and ends once none is left.
//
// Every call takes one mutex, so runs with many workers may call at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ramifexor::testing {

// A local time in the packed form, to the even minute: what the tables of
// trees on the memory file system date their entries with.
constexpr DosDateTime Dos(int year, int month, int day, int hour, int minute) {
  return static_cast<DosDateTime>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
                                  minute << 5);
}

// How a volume takes two spellings for one name. Where spellings fold, as
// an exFAT image was seen to through exfat-fuse: one entry for all of them,
// kept under the spelling it was made with and found by any; creating
// another spelling fails as kExists; a rename onto any spelling of another
// entry replaces it, and a rename (of the case alone too) leaves the entry
// under the spelling the rename gave.
enum class NameFolding {
  kNone,     // every spelling is a name of its own
  kAscii,    // a-z fold onto A-Z, nothing else
  kUnicode,  // a-z and the letters of the drive's own table (Latin, Greek,
             // Cyrillic); dotless i and the micro sign stay apart, as on
             // exFAT and NTFS
  kCustom,   // by VolumeOptions::fold
};

// The key under which `folding` takes names for one: equal keys, one entry.
std::string FoldedName(NameFolding folding, const std::string& name);
// Upper case as a C library's table gives it: the drive's table of
// kUnicode and besides dotless i to I, the micro sign to capital mu, final
// sigma to sigma and long s to S. The default UpperCase of the platform.
std::string LibraryUpperCase(const std::string& name);
// Lower case as a C library's table gives it: the drive's table's, dotless i
// and the micro sign kept.
std::string LibraryLowerCase(const std::string& name);

struct VolumeOptions {
  NameFolding folding = NameFolding::kNone;
  // The key of a name for kCustom.
  std::function<std::string(const std::string&)> fold;
  // Each spelling of an entry bears its own inode number, as through a
  // driver that numbers what it looked up by the name it was given; the
  // spelling the entry was made with (and listings) keep the entry's own.
  bool identity_per_spelling = false;
  // A look through another spelling than the entry's own reports the size
  // and time that spelling saw the first time it was looked at, as exfat-fuse
  // was seen to, for seconds and across runs.
  bool stale_other_spellings = false;
  // A new entry takes the first slot a removed one left in its directory's
  // listing, as in a FAT or exFAT directory; otherwise it comes last.
  bool reuses_freed_slots = false;
  // Answers through another process or over a network (a FUSE mount, a
  // share): IsRemoteStorage says so for every path on it, so that a run
  // spreads its calls over its workers.
  bool round_trips = false;
  // Listings show every name in lower case (by the drive's table), whatever
  // spelling it was made with, as NTFS through lowntfs-3g with ignore_case.
  bool lists_lower_case = false;
  // Whether CreateUnnamedFile works here; where not, the run falls back to
  // its temporary name.
  bool unnamed_files = true;
  // Whether MakeLink works here, as on FAT it does not.
  bool links = true;
};

// A volume that folds names by `folding` and is otherwise plain.
inline VolumeOptions Folds(NameFolding folding) {
  VolumeOptions options;
  options.folding = folding;
  return options;
}

// As an exFAT drive through exfat-fuse: folding by `folding`, each spelling
// looked up bearing its own number, a new entry in the slot a removed one
// left, answers through another process, and no unnamed files.
inline VolumeOptions ExfatLike(NameFolding folding = NameFolding::kUnicode) {
  VolumeOptions options = Folds(folding);
  options.identity_per_spelling = true;
  options.stale_other_spellings = true;
  options.reuses_freed_slots = true;
  options.round_trips = true;
  options.unnamed_files = false;
  return options;
}

// As NTFS through lowntfs-3g with ignore_case: folding by the drive's table,
// every name listed in lower case, one number for all spellings, answers
// through another process, and no unnamed files.
inline VolumeOptions NtfsIgnoringCase() {
  VolumeOptions options = Folds(NameFolding::kUnicode);
  options.lists_lower_case = true;
  options.round_trips = true;
  options.unnamed_files = false;
  return options;
}

// One entry of a tree as a test writes it down or reads it back.
struct MemoryEntry {
  EntryKind kind = EntryKind::kFile;
  bool link = false;
  std::string content;  // a file's bytes; a link's target path
  DosDateTime time = kNoDosDateTime;
  bool operator==(const MemoryEntry&) const = default;
};
// For readable test failures.
void PrintTo(const MemoryEntry& entry, std::ostream* out);

// A change a run made, as "Op path" ("RenameOver from -> to").
using ChangeLog = std::vector<std::string>;

class MemoryPlatform : public Platform {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  // --- Set-up and inspection (paths absolute, as Path gives them) --------
  // `relative` ("/"-separated) below the root of the memory, in the
  // system's path form.
  static std::string Path(const std::string& relative);
  // Makes the directory at `path` (and missing parents) the root of a
  // volume of its own; it must not exist yet.
  void MakeVolume(const std::string& path, VolumeOptions options);
  // Writes a file (missing parents are made, in the volume they fall in);
  // replaces what stands there. `time` kNoDosDateTime: out of the range.
  void AddFile(const std::string& path, const std::string& content,
               DosDateTime time = kEarliestDosDateTime);
  void AddDirectory(const std::string& path);
  // `target` is an absolute path of the memory.
  void AddLink(const std::string& path, const std::string& target);
  // A FIFO, socket or device: listed as kOther and never opened.
  void AddOther(const std::string& path);
  // Renames the entry at `path` to `name` in its directory, as a user would.
  void RenameEntry(const std::string& path, const std::string& name);
  void Remove(const std::string& path);  // with everything below it
  // From now on SetOwner fails as for a user who may not give files away.
  void DenyOwnerChanges() { owner_changes_denied_ = true; }
  // Denies reading the file or listing the directory at `path`.
  void DenyReading(const std::string& path);
  // Everything below the directory `path` by "/"-separated path relative to
  // it, with names as listings show them; empty where no directory is.
  std::map<std::string, MemoryEntry> Tree(const std::string& path) const;
  // Creating, naming, renaming, removing, timing, narrowing and archive
  // changes since the start or the last ClearChanges.
  ChangeLog changes() const;
  void ClearChanges();

  // At most `limit` files and directories open at once; beyond that opens
  // fail with kTooManyOpen. 0: no limit.
  void LimitOpenHandles(size_t limit);
  size_t open_handles() const;
  // How many more may be opened under the limit; as many as wanted without one.
  size_t HandlesAvailable() override;
  // The most handles that were open at once.
  size_t most_open_handles() const;

  // --- Watching for changes -----------------------------------------------
  // A change of the tree that a wait of a change watch makes when no note is
  // at hand: the notes of its changes are what that wait returns. With no
  // step left, a wait records an interrupt (SIGINT) and returns none, so that
  // a run that follows changes ends.
  void QueueWatchStep(std::function<void()> step);
  // The next wait of a watch returns one kLost note and nothing else, as
  // after an overflow of the system's queue.
  void ForceWatchOverflow();
  // At most `limit` directories watched at once, over every watch; Watch
  // fails with kNoSpace beyond that.
  void SetWatchLimit(size_t limit);

  // --- The console and the process -------------------------------------
  const std::string& console() const { return console_; }
  void ClearConsole() { console_.clear(); }
  // What the runs wrote to standard error.
  const std::string& errors() const { return errors_; }
  void SetUsableProcessors(unsigned processors) { processors_ = processors; }
  void SetUpperCase(std::function<std::string(const std::string&)> upper) {
    upper_case_ = std::move(upper);
  }

  // --- FileSystem ---------------------------------------------------------
  Status OpenDirectory(const std::string& path, Directory& dir) override;
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override;
  Status OpenParent(const Directory& dir, Directory& parent) override;
  void CloseDirectory(DirHandle dir) override;
  Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries, Fanout* fanout = nullptr) override;
  // The memory never answers from a cache.
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override {
    return StatEntry(dir, name, LinkMode::kNoFollow, entry);
  }
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override;
  Status StatPath(const std::string& path, DirectoryEntry& entry) override;
  Status MakeDirectoryPath(const std::string& path) override;
  Status MakeDirectory(const Directory& parent, const std::string& name, const Access& like,
                       FileIdentity& created) override;
  Status SettleDirectoryAccess(const Directory& dir, const Access& like) override;
  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override;
  Status RemoveFile(const Directory& dir, const std::string& name) override;
  Status RenameOver(const Directory& dir, const std::string& from,
                    const std::string& to) override;
  // Where a link is followed, its text is read as a path from the memory's
  // root, whatever it looks like.
  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override;
  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override;
  // Fails with kOther between two volumes, as a rename across devices does.
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override;
  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override;
  Status LockDirectory(const Directory& dir) override;
  void UnlockDirectory(const Directory& dir) override;
  Status NarrowAccess(const Directory& dir, const std::string& name, const Access& current,
                      const Access& like) override;
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override;
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override;
  Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) override;
  Status NameFile(FileHandle file, const Directory& dir, const std::string& name) override;
  Status Examine(FileHandle file, FileState& state) override;
  Status Presize(FileHandle file, uint64_t size) override;
  Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) override;
  Status SeekTo(FileHandle file, uint64_t offset) override;
  Status SetSize(FileHandle file, uint64_t size) override;
  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override;
  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override;
  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override;
  Status StartWriting(FileHandle, uint64_t, uint64_t) override { return Status(); }
  Status ReleaseWritten(FileHandle, uint64_t, uint64_t) override { return Status(); }
  Status SetLastWriteTime(FileHandle file, DosDateTime time) override;
  // The memory holds every time it is given: the calls for drivers that
  // lose one are the plain call.
  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override {
    return SetLastWriteTime(file, time);
  }
  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override;
  Status HoldIdentity(FileHandle, FileHandle& holder) override {
    holder = kNoFile;
    return Status();
  }
  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override;
  Status CloseFile(FileHandle file) override;
  Status SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) override;
  Status SetMode(const ObjectRef& object, uint32_t bits) override;
  Status ListAttributes(const ObjectRef& object, std::vector<std::string>& names) override;
  Status ReadAttribute(const ObjectRef& object, const std::string& name,
                       std::string& value) override;
  Status WriteAttribute(const ObjectRef& object, const std::string& name,
                        const std::string& value) override;
  Status RemoveAttribute(const ObjectRef& object, const std::string& name) override;
  Status DirectoryTime(const Directory& dir, ExactTime& time) override;
  Status SetDirectoryTime(const Directory& dir, const ExactTime& time) override;
  Status LinkFile(const std::string& existing, const Directory& dir,
                  const std::string& name) override;
  bool AllowsConcurrentCalls() override { return true; }
  // What the volume holding the deepest existing directory of `path` says.
  Status IsRemoteStorage(const std::string& path, bool& remote) override;
  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override;
  std::string FullPath(const std::string& path) override;
  std::string UpperCase(const std::string& name) override { return upper_case_(name); }
  std::string LowerCase(const std::string& name) override { return LibraryLowerCase(name); }
  // The memory's failures carry no system numbers.
  std::string ErrorText(int) override { return std::string(); }

  // --- StandardStreams and ProcessServices --------------------------------
  bool WriteStandardOutput(const char* data, size_t size) override;
  bool WriteStandardError(const char* data, size_t size) override;
  bool StandardOutputIsConsole() override { return false; }
  InputLine ReadStandardInputLine() override { return InputLine::kEndOfInput; }
  // Frozen, so that the summary's figures do not depend on the machine.
  // Stands still but for the waits of a watch, which pass at once.
  uint32_t MonotonicMilliseconds() override;
  // Frozen too, at SetLocalNow's moment (by default 2026-12-18 04:05:06).
  LocalTime LocalNow() override;
  void SetLocalNow(const LocalTime& now);
  unsigned UsableProcessors() override { return processors_; }
  void WatchForInterrupts() override {}
  // What a wait of a change watch recorded when no step was left, or 0.
  int PendingInterrupt() override;
  void EndByInterrupt(int) override {}
  // Time passes at once; the next queued watch step is what happens
  // meanwhile (or, with none left, an interrupt).
  void WaitForInterrupt(uint32_t milliseconds) override;

  struct Node;
  struct Volume;

 private:
  friend class MemoryWatch;
  struct WatchState;
  struct OpenDir;
  struct OpenFile;
  struct Found;

  // All below run with mutex_ held.
  std::shared_ptr<Node> NodeAt(const std::string& path, bool follow_last) const;
  std::shared_ptr<Node> MakeParents(const std::string& path, std::string& name);
  // `node` itself, or where it is a link what it leads to; null for a
  // broken or looping link.
  std::shared_ptr<Node> Follow(std::shared_ptr<Node> node, int depth = 0) const;
  std::shared_ptr<Node> Target(const Node& link, int depth) const;
  Found Find(const Node& dir, const std::string& name) const;
  FileIdentity IdentityOf(const Node& node, const std::string& spelling) const;
  void Describe(const Node& entry, const std::string& spelling, LinkMode mode,
                DirectoryEntry& out) const;
  Status StartOpen() const;
  OpenDir* DirOf(DirHandle handle) const;
  OpenFile* FileOf(FileHandle handle) const;
  // The node `object` names, never through a link; null where none.
  std::shared_ptr<Node> NodeOf(const ObjectRef& object) const;
  void Record(const std::string& change);
  void NoteOpen();
  FileHandle AddFileHandle(std::shared_ptr<Node> node, std::string path, FileIdentity identity);
  DirHandle AddDirHandle(std::shared_ptr<Node> node, FileIdentity identity);
  void Attach(Node& dir, const std::string& name, std::shared_ptr<Node> child);
  void Detach(Node& dir, size_t index);
  // Gives the entry `node` the name `name` in its directory, in place.
  void Rename(Node& node, const std::string& name);
  // The notes of the change of the entry `child` in `dir` for each watch
  // that watches `dir`: made, written, its attributes changed (kTouched),
  // or gone, which ends the watches at or below it.
  enum class Change { kArrived, kTouched, kLeft };
  void NoteChange(const Node& dir, const Node& child, const std::string& name, Change change);
  void NoteTouched(const Node& node);

  bool owner_changes_denied_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<Node> root_;
  std::vector<std::unique_ptr<Volume>> volumes_;
  std::map<intptr_t, std::unique_ptr<OpenDir>> dirs_;
  std::map<intptr_t, std::unique_ptr<OpenFile>> files_;
  // The directory handle that holds the lock, by the identity (device,
  // inode) the directory was opened as.
  std::map<std::pair<uint64_t, uint64_t>, intptr_t> locks_;
  intptr_t next_handle_ = 3;
  mutable uint64_t next_inode_ = 2;
  size_t open_limit_ = 0;
  size_t most_open_ = 0;
  ChangeLog changes_;
  std::string console_;
  std::string errors_;
  unsigned processors_ = 2;
  LocalTime now_{2026, 12, 18, 4, 5, 6};
  std::function<std::string(const std::string&)> upper_case_ = LibraryUpperCase;
  std::vector<WatchState*> watches_;
  std::deque<std::function<void()>> watch_steps_;
  bool watch_overflow_ = false;
  size_t watch_limit_ = SIZE_MAX;
  int interrupt_ = 0;
  uint32_t clock_ms_ = 0;
};

}  // namespace ramifexor::testing
