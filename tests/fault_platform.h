// A Platform for tests: forwards to the real system, captures the console,
// records every change it makes, counts the calls, fails chosen calls on
// chosen paths, and lets a test act between two calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/forwarding_platform.h"

namespace ramifexor::testing {

enum class Op {
  kOpenDirectory,  // OpenDirectory, OpenSubdirectory and OpenParent
  kListDirectory,
  kStatEntry,  // StatEntry and StatPath
  kStatEntryAfresh,
  kMakeDirectory,
  kRemoveEmptyDirectory,
  kRemoveFile,
  kRenameOver,
  kNarrowAccess,
  kOpenForReading,
  kCreateNewFile,
  kCreateUnnamedFile,
  kNameFile,
  kExamine,
  kPresize,
  kFindData,
  kSeekTo,
  kSetSize,
  kRead,
  kWrite,
  kSetLastWriteTime,
  kHoldIdentity,
  kClearArchive,
  kCloseFile,
  kSettleDirectoryAccess,
  // Examining one entry of a listing: kNotFound leaves the entry out, as for
  // one that vanished; any other error fails the whole listing.
  kListEntry,
  kConsoleWrite,  // WriteStandardOutput
  // CopyRange, once AllowInKernelCopies() is called. Not in kAllOps: by
  // default copies read and write, so that their faults can be planted.
  kCopyRange,
  // Not in kAllOps either: called only where a drive ignored
  // SetLastWriteTime or lost its time on the rename, which the system's own
  // file systems never do.
  kSetLastWriteTimeWithAccess,
  kSetLastWriteTimeOf,
  // Not in kAllOps either: called only where links are kept as links.
  kReadLink,
  kMakeLink,
  // Nor these: called only where a run keeps old versions (/V).
  kMoveEntry,
  kShareFileSystem,
  // Not in kAllOps either: called only by runs that keep metadata (/M).
  kSetOwner,
  kSetMode,
  kListAttributes,
  kReadAttribute,
  kWriteAttribute,
  kRemoveAttribute,
  kDirectoryTime,
  kSetDirectoryTime,
  // Only with /H.
  kLinkFile,
  // Only where a run follows the source's changes: opening the watch (by the
  // root's path), and each directory watched (by its path).
  kOpenChangeWatch,
  kWatch,
};

// The calls only runs that keep metadata make.
inline constexpr Op kMetadataOps[] = {
    Op::kSetOwner,       Op::kSetMode,         Op::kListAttributes, Op::kReadAttribute,
    Op::kWriteAttribute, Op::kRemoveAttribute, Op::kDirectoryTime,  Op::kSetDirectoryTime,
};

// Every kind, for tests that go through all of them.
inline constexpr Op kAllOps[] = {
    Op::kOpenDirectory,  Op::kListDirectory,  Op::kStatEntry,      Op::kStatEntryAfresh,
    Op::kMakeDirectory,
    Op::kRemoveEmptyDirectory, Op::kRemoveFile, Op::kRenameOver,   Op::kNarrowAccess,
    Op::kOpenForReading, Op::kCreateNewFile,  Op::kCreateUnnamedFile, Op::kNameFile,
    Op::kExamine,        Op::kPresize,        Op::kFindData,       Op::kSeekTo,
    Op::kSetSize,        Op::kRead,           Op::kWrite,          Op::kSetLastWriteTime,
    Op::kHoldIdentity,   Op::kClearArchive,   Op::kCloseFile,      Op::kSettleDirectoryAccess,
    Op::kListEntry,      Op::kConsoleWrite,
};
const char* OpName(Op op);

// Holds the real platform so that it exists before the forwarding base.
struct RealPlatformHolder {
  std::unique_ptr<Platform> real_ = NewSystemPlatform();
};

class FaultPlatform : private RealPlatformHolder, public ForwardingPlatform {
 public:
  // Wraps the system platform.
  FaultPlatform();

  // Makes calls of `op` whose path contains `path_part` fail with `error`,
  // after `succeed_first` such calls went through. For handle operations the
  // path is the one the file was opened with.
  void Fail(Op op, std::string path_part, ErrorKind error, int succeed_first = 0);
  // Makes only the `n`th call of `op` (counted from 1, on any path) fail.
  void FailNth(Op op, int n, ErrorKind error);
  // "Op path" of every call that was made to fail, in order.
  const std::vector<std::string>& injected() const { return injected_; }

  // Listings of directories whose path contains `dir_part`: leaves out the
  // entry `name`, adds `entry` (as if it stood there), or gives the entries
  // in reverse order. Applied before the entries are examined one by one.
  void DropFromListing(std::string dir_part, std::string name);
  void AddToListing(std::string dir_part, DirectoryEntry entry);
  void ReverseListing(std::string dir_part);
  // Gives every listing sorted by name (before the edits above), so that a
  // test can write the whole console down whatever the file system's order.
  void SortListings() { sort_listings_ = true; }
  // Runs `hook` before every call, with the call's kind and path (for a
  // rename, the new name's path), before any fault is injected.
  void BeforeCall(std::function<void(Op, const std::string&)> hook) { hook_ = std::move(hook); }
  // Reports `interrupt` from now on whenever the run asks.
  void Interrupt(int interrupt) { interrupt_ = interrupt; }
  // The interrupt EndByInterrupt was asked to end the process with, or 0.
  int ended_by() const { return ended_by_; }

  // Everything written to standard output so far.
  const std::string& console() const { return console_; }
  // Everything written to standard error so far.
  const std::string& error_output() const { return error_output_; }
  // Standard output and standard error as they came, each write of standard
  // error marked "<2:...>", to check the order of the two.
  const std::string& both_streams() const { return both_streams_; }
  // Every changing call, as "Op path" (a rename as "RenameOver from -> to").
  const std::vector<std::string>& changes() const { return changes_; }
  // How many calls of `op` were made.
  int calls(Op op) const;
  // Lines that ReadStandardInputLine returns; after them, end of input.
  void QueueInput(std::string line) { input_.push_back(std::move(line)); }
  void SetConsoleIsTerminal(bool yes) { console_is_terminal_ = yes; }
  void SetConsoleFails(bool yes) { console_fails_ = yes; }
  // The clock advances by `step` milliseconds on every reading (0: frozen, so
  // that the summary's figures do not depend on the machine's speed).
  void SetClockStep(uint32_t step) { clock_step_ = step; }
  // Lets CopyRange through to the system; until then it fails, and copies
  // read and write.
  void AllowInKernelCopies() { in_kernel_copies_ = true; }
  // Writes to standard output as handed over by the console buffer.
  const std::vector<std::string>& console_writes() const { return console_writes_; }
  // Files and directories opened and not yet closed.
  size_t open_files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.size();
  }
  size_t open_directories() const { return directories_; }

  Status OpenDirectory(const std::string& path, Directory& dir) override;
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override;
  Status OpenParent(const Directory& dir, Directory& parent) override;
  void CloseDirectory(DirHandle dir) override;
  Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries, Fanout* fanout = nullptr) override;
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override;
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override;
  Status StatPath(const std::string& path, DirectoryEntry& entry) override;
  Status MakeDirectoryPath(const std::string& path) override;
  Status MakeDirectory(const Directory& parent, const std::string& name, const Access& like,
                       FileIdentity& created) override;
  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override;
  Status RemoveFile(const Directory& dir, const std::string& name) override;
  Status RenameOver(const Directory& dir, const std::string& from,
                     const std::string& to) override;
  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override;
  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override;
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                      const std::string& to) override;
  // Faults and records go by the path the entry is moved to.
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override;
  // Faults go by the path of `b`.
  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override;
  Status NarrowAccess(const Directory& dir, const std::string& name, const Access& current,
                      const Access& like) override;
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override;
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override;
  // An unnamed file goes by the temporary name in its directory, where
  // faults and records look for it.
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
  Status SetLastWriteTime(FileHandle file, DosDateTime time) override;
  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override;
  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override;
  Status SettleDirectoryAccess(const Directory& dir, const Access& like) override;
  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override;
  // The close of a holder is never made to fail: nothing hangs on it.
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
  // A holder goes by the path of the file it holds.
  Status HoldIdentity(FileHandle file, FileHandle& holder) override;
  uint32_t MonotonicMilliseconds() override;
  // Calls come from one thread unless AllowConcurrentCalls() was called;
  // then which call is the nth of its kind depends on timing, so faults are
  // best chosen by path.
  bool AllowsConcurrentCalls() override { return concurrent_; }
  void AllowConcurrentCalls() { concurrent_ = true; }
  // Says that every path lies on storage where each call is a round trip,
  // so that a run spreads the calls of one directory over its workers.
  Status IsRemoteStorage(const std::string&, bool& remote) override {
    remote = remote_storage_;
    return Status();
  }
  void PretendRemoteStorage() { remote_storage_ = true; }
  // The system's watch, its Watch calls counted and failed as kWatch; its
  // Wait ends at once where Interrupt() was called before it (an interrupt
  // that comes during a wait is the system's to tell).
  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override;
  // Two, as on the smallest machine the tool runs on, unless set.
  unsigned UsableProcessors() override { return processors_; }
  void SetUsableProcessors(unsigned processors) { processors_ = processors; }
  void WatchForInterrupts() override {}
  int PendingInterrupt() override { return interrupt_; }
  void EndByInterrupt(int interrupt) override { ended_by_ = interrupt; }
  void WaitForInterrupt(uint32_t) override {}
  bool WriteStandardOutput(const char* data, size_t size) override;
  bool WriteStandardError(const char* data, size_t size) override;
  bool StandardOutputIsConsole() override;
  InputLine ReadStandardInputLine() override;

 private:
  struct Fault {
    Op op;
    std::string path_part;
    ErrorKind error;
    int succeed_first;
    int times;  // failures still to inject; negative: every later call
  };
  struct ListingEdit {
    std::string dir_part;
    enum { kDrop, kAdd, kReverse } what;
    DirectoryEntry entry;  // kDrop: only the name
  };
  // Counts the call, runs the hook and returns the fault to inject, if any.
  Status Enter(Op op, const std::string& path);
  // The fault to inject into a call of `op` on `path`, if any.
  Status FaultFor(Op op, const std::string& path);
  void Record(const char* op, const std::string& path);
  std::string PathOf(FileHandle file) const;
  std::string PathOf(const ObjectRef& object) const;

  std::vector<Fault> faults_;
  std::vector<ListingEdit> listing_edits_;
  std::vector<std::string> injected_;
  bool sort_listings_ = false;
  std::function<void(Op, const std::string&)> hook_;
  std::map<Op, int> calls_;
  std::map<FileHandle, std::string> paths_;
  std::set<FileHandle> holders_;
  std::atomic<size_t> directories_{0};
  bool concurrent_ = false;
  bool remote_storage_ = false;
  unsigned processors_ = 2;
  // Guards what calls from several threads change: the counts, the faults,
  // the records and the open files.
  mutable std::mutex mutex_;
  std::string console_;
  std::string error_output_;
  std::string both_streams_;
  std::vector<std::string> console_writes_;
  std::vector<std::string> changes_;
  std::deque<std::string> input_;
  bool console_is_terminal_ = false;
  bool console_fails_ = false;
  std::atomic<uint32_t> clock_{0};
  std::atomic<uint32_t> clock_step_{0};
  bool in_kernel_copies_ = false;
  std::atomic<int> interrupt_{0};
  int ended_by_ = 0;
};

}  // namespace ramifexor::testing
