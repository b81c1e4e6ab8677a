/*
 * Stands between code under test and the real system: a typical call works out its path, passes
 * through Enter, and goes on to target() only if no planted fault fires. Enter counts the call,
 * runs the test's hook and then asks FaultFor, so a hook can still influence the very call it is
 * run for. Calls that change names, links, times or attributes are noted by Record before Enter,
 * so the record holds attempts, including those then made to fail. Operations on open files carry
 * only a handle; paths_ maps it back to the path it was opened by, from a successful open until
 * the close. One mutex guards these shared tables and is not held while the hook or the real call
 * runs. Faults, listing edits and queued input are consumed in the order the test planted them.
 */
#include "tests/fault_platform.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/change_watch.h"
#include "platform/path.h"
#include "transfer/transfer_file.h"

namespace ramifexor::testing {

// `real_` can be dereferenced here because its holder is the first base in the class declaration,
// and bases are constructed in that order. Were the two bases swapped, the forwarding base would
// be handed an object that does not exist yet.
FaultPlatform::FaultPlatform() : ForwardingPlatform(*real_) {}

// The text is what tests see in front of the path in injected(). The switch has no default, so a
// compiler that warns about unhandled enumerators points at a new Op that was not given a name
// here.
const char* OpName(Op op) {
  switch (op) {
    case Op::kOpenDirectory: return "OpenDirectory";
    case Op::kListDirectory: return "ListDirectory";
    case Op::kStatEntry: return "StatEntry";
    case Op::kStatEntryAfresh: return "StatEntryAfresh";
    case Op::kSetLastWriteTimeOf: return "SetLastWriteTimeOf";
    case Op::kMakeDirectory: return "MakeDirectory";
    case Op::kRemoveEmptyDirectory: return "RemoveEmptyDirectory";
    case Op::kRemoveFile: return "RemoveFile";
    case Op::kRenameOver: return "RenameOver";
    case Op::kNarrowAccess: return "NarrowAccess";
    case Op::kOpenForReading: return "OpenForReading";
    case Op::kCreateNewFile: return "CreateNewFile";
    case Op::kCreateUnnamedFile:
      return "CreateUnnamedFile";
    case Op::kNameFile:
      return "NameFile";
    case Op::kExamine: return "Examine";
    case Op::kPresize: return "Presize";
    case Op::kFindData: return "FindData";
    case Op::kSeekTo: return "SeekTo";
    case Op::kSetSize: return "SetSize";
    case Op::kRead: return "Read";
    case Op::kWrite: return "Write";
    case Op::kSetLastWriteTime: return "SetLastWriteTime";
    case Op::kSetLastWriteTimeWithAccess: return "SetLastWriteTimeWithAccess";
    case Op::kHoldIdentity: return "HoldIdentity";
    case Op::kClearArchive: return "ClearArchive";
    case Op::kCloseFile: return "CloseFile";
    case Op::kSettleDirectoryAccess: return "SettleDirectoryAccess";
    case Op::kListEntry: return "ListEntry";
    case Op::kConsoleWrite: return "ConsoleWrite";
    case Op::kCopyRange: return "CopyRange";
    case Op::kReadLink: return "ReadLink";
    case Op::kMakeLink: return "MakeLink";
    case Op::kMoveEntry: return "MoveEntry";
    case Op::kShareFileSystem: return "ShareFileSystem";
    case Op::kSetOwner: return "SetOwner";
    case Op::kSetMode: return "SetMode";
    case Op::kListAttributes: return "ListAttributes";
    case Op::kReadAttribute: return "ReadAttribute";
    case Op::kWriteAttribute: return "WriteAttribute";
    case Op::kRemoveAttribute: return "RemoveAttribute";
    case Op::kDirectoryTime: return "DirectoryTime";
    case Op::kSetDirectoryTime: return "SetDirectoryTime";
    case Op::kLinkFile: return "LinkFile";
    case Op::kOpenChangeWatch: return "OpenChangeWatch";
    case Op::kWatch: return "Watch";
  }
  // Reached only by a value that is not one of the enumerators.
  return "?";
}

// The final -1 is `times`: the fault never runs out and hits each matching call once
// `succeed_first` of them have passed. An empty `path_part` matches every path, since an empty
// string is found in all strings.
void FaultPlatform::Fail(Op op, std::string path_part, ErrorKind error, int succeed_first) {
  faults_.push_back({op, std::move(path_part), error, succeed_first, -1});
}

// A single failure with n - 1 successes ahead of it: n = 3 stores succeed_first 2 and times 1, so
// two calls pass, the third fails and later ones pass again. The counting starts when the fault is
// planted, not at the first call calls() knows of.
void FaultPlatform::FailNth(Op op, int n, ErrorKind error) {
  faults_.push_back({op, "", error, n - 1, 1});
}

// A drop compares names only, so the other fields of the entry keep their defaults.
void FaultPlatform::DropFromListing(std::string dir_part, std::string name) {
  DirectoryEntry entry;
  entry.Name = std::move(name);
  listing_edits_.push_back({std::move(dir_part), ListingEdit::kDrop, std::move(entry)});
}

// The entry is appended to the listing as given, so every field the reader of the listing relies
// on must be filled in by the test.
void FaultPlatform::AddToListing(std::string dir_part, DirectoryEntry entry) {
  listing_edits_.push_back({std::move(dir_part), ListingEdit::kAdd, std::move(entry)});
}

void FaultPlatform::ReverseListing(std::string dir_part) {
  listing_edits_.push_back({std::move(dir_part), ListingEdit::kReverse, DirectoryEntry()});
}

// Looks the kind up with find, since operator[] would insert and cannot be used on a const map.
// Calls made to fail by a fault are included, as Enter counts before it asks for one.
int FaultPlatform::calls(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// The count comes first, then the hook, then the fault. A hook that plants a fault with Fail
// therefore sees it strike the same call, and one that reads calls() finds this call already
// counted.
Status FaultPlatform::Enter(Op op, const std::string& path) {
  {
    // The lock ends with this block, before the hook runs. The mutex is not recursive, so a hook
    // that called back into the platform, or asked for calls(), would deadlock if it were still
    // held.
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_[op];
  }
  if (hook_) hook_(op, path);
  return FaultFor(op, path);
}

// Goes through the faults in planting order and returns the first that is due. A matching fault
// that is still letting calls through uses one up and passes the call on to the next fault, so
// several faults on one kind count down side by side. One that fires ends the search, and the
// faults after it do not count that call.
Status FaultPlatform::FaultFor(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Fault& fault : faults_) {
    if (fault.op != op || path.find(fault.path_part) == std::string::npos) continue;
    // A spent fault stays in the list but no longer has a say, so later faults on the same path
    // can still fire.
    if (fault.times == 0) continue;
    // With succeed_first 1 and times -1, the first matching call lowers the 1 to 0 and passes; the
    // second and all later ones fall through to the injection below.
    if (fault.succeed_first > 0) {
      --fault.succeed_first;
      continue;
    }
    // Only a limited fault is used up; a negative count stays as it is and so means without end.
    if (fault.times > 0) --fault.times;
    injected_.push_back(std::string(OpName(op)) + " " + path);
    return Status::Error(fault.error);
  }
  return Status();
}

// Callers record before they call Enter, so an entry in changes() shows that the change was asked
// for, not that it succeeded.
void FaultPlatform::Record(const char* op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.push_back(std::string(op) + " " + path);
}

// Returns a copy, because the map may be changed by another thread once the lock is gone. A handle
// that is not in the map gives an empty path, which only a fault with an empty `path_part`
// matches.
std::string FaultPlatform::PathOf(FileHandle file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = paths_.find(file);
  return it == paths_.end() ? std::string() : it->second;
}

Status FaultPlatform::OpenDirectory(const std::string& path, Directory& dir) {
  if (Status fault = Enter(Op::kOpenDirectory, path); !fault.ok()) return fault;
  Status status = Adopt(target().OpenDirectory(path, dir), dir);
  // Counted only on success, to be matched by one CloseDirectory; a failed open leaves nothing to
  // close.
  if (status.ok()) ++directories_;
  return status;
}

Status FaultPlatform::OpenSubdirectory(const Directory& parent, const std::string& name,
                                       LinkMode mode, Directory& dir) {
  // The path is built from the parent's path and the name, so a fault planted on a path fires
  // alike whether the directory is opened by its full path or from its parent.
  if (Status fault = Enter(Op::kOpenDirectory, ChildPath(parent.path(), name)); !fault.ok()) {
    return fault;
  }
  Status status = Adopt(target().OpenSubdirectory(parent, name, mode, dir), dir);
  if (status.ok()) ++directories_;
  return status;
}

Status FaultPlatform::OpenParent(const Directory& dir, Directory& parent) {
  if (Status fault = Enter(Op::kOpenDirectory, ParentPath(dir.path())); !fault.ok()) return fault;
  Status status = Adopt(target().OpenParent(dir, parent), parent);
  if (status.ok()) ++directories_;
  return status;
}

// A close has no kind of its own: it is not counted in calls(), runs no hook and cannot be made to
// fail. It only lowers the number of open directories.
void FaultPlatform::CloseDirectory(DirHandle dir) {
  size_t open = directories_.load();
  // Lowers the count without going below zero, where the unsigned value would wrap to a huge
  // number. When another thread changes the count in between, compare_exchange_weak reloads `open`
  // and the test against zero is made again. At zero the loop is skipped and the close is still
  // forwarded.
  while (open > 0 && !directories_.compare_exchange_weak(open, open - 1)) {
  }
  target().CloseDirectory(dir);
}

// Works in four steps: the real listing, the optional sort, the planted edits, then an examination
// of each entry that is left. Because the edits come before the examination, an added entry can be
// made to vanish or fail like a real one, and a dropped one is not examined.
Status FaultPlatform::ListDirectory(const Directory& dir, ArchiveQuery archive,
                                    std::vector<DirectoryEntry>& entries, Fanout* fanout) {
  if (Status fault = Enter(Op::kListDirectory, dir.path()); !fault.ok()) return fault;
  Status status = target().ListDirectory(dir, archive, entries, fanout);
  if (!status.ok()) return status;
  // Sorting comes before the edits, so an added entry stays at the end and a reversal is not
  // undone.
  if (sort_listings_) {
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  }
  // The edits build on one another in planting order. For entries a and b, adding c and then
  // reversing gives c, b, a; reversing first and then adding gives b, a, c.
  for (const ListingEdit& edit : listing_edits_) {
    if (dir.path().find(edit.dir_part) == std::string::npos) continue;
    switch (edit.what) {
      case ListingEdit::kDrop:
        std::erase_if(entries, [&](const DirectoryEntry& e) { return e.Name == edit.entry.Name; });
        break;
      case ListingEdit::kAdd:
        entries.push_back(edit.entry);
        break;
      case ListingEdit::kReverse:
        std::reverse(entries.begin(), entries.end());
        break;
    }
  }
  for (auto it = entries.begin(); it != entries.end();) {
    // The directory itself and its parent are passed over, so they neither count as kListEntry
    // calls nor can be failed by a fault on that kind.
    if (it->Name == "." || it->Name == "..") {
      ++it;
      continue;
    }
    Status examined = Enter(Op::kListEntry, ChildPath(dir.path(), it->Name));
    if (examined.ok()) {
      ++it;
    } else if (examined.IsNotFound()) {
      // erase returns the iterator to the following entry, so this branch must not advance it as
      // well, or that entry would go unexamined.
      it = entries.erase(it);
    } else {
      // A failed listing hands back no entries, rather than the ones examined before the failure.
      entries.clear();
      return examined;
    }
  }
  return Status();
}

Status FaultPlatform::StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                                DirectoryEntry& entry) {
  // The usual shape for a call that changes nothing: no record, and on a fault the real system is
  // not asked and `entry` is left as the caller passed it.
  if (Status fault = Enter(Op::kStatEntry, ChildPath(dir.path(), name)); !fault.ok()) return fault;
  return target().StatEntry(dir, name, mode, entry);
}

Status FaultPlatform::StatEntryAfresh(const Directory& dir, const std::string& name,
                                      DirectoryEntry& entry) {
  const std::string path = ChildPath(dir.path(), name);
  if (Status fault = Enter(Op::kStatEntryAfresh, path); !fault.ok()) return fault;
  return target().StatEntryAfresh(dir, name, entry);
}

Status FaultPlatform::StatPath(const std::string& path, DirectoryEntry& entry) {
  if (Status fault = Enter(Op::kStatEntry, path); !fault.ok()) return fault;
  return target().StatPath(path, entry);
}

Status FaultPlatform::MakeDirectoryPath(const std::string& path) {
  // Recorded and counted under the same name as MakeDirectory, so a test need not know which of
  // the two calls created a directory.
  Record("MakeDirectory", path);
  if (Status fault = Enter(Op::kMakeDirectory, path); !fault.ok()) return fault;
  return target().MakeDirectoryPath(path);
}

Status FaultPlatform::MakeDirectory(const Directory& parent, const std::string& name,
                                    const Access& like, FileIdentity& created) {
  const std::string path = ChildPath(parent.path(), name);
  Record("MakeDirectory", path);
  if (Status fault = Enter(Op::kMakeDirectory, path); !fault.ok()) return fault;
  return target().MakeDirectory(parent, name, like, created);
}

Status FaultPlatform::RemoveEmptyDirectory(const Directory& parent, const std::string& name) {
  const std::string path = ChildPath(parent.path(), name);
  Record("RemoveEmptyDirectory", path);
  if (Status fault = Enter(Op::kRemoveEmptyDirectory, path); !fault.ok()) return fault;
  return target().RemoveEmptyDirectory(parent, name);
}

Status FaultPlatform::RemoveFile(const Directory& dir, const std::string& name) {
  const std::string path = ChildPath(dir.path(), name);
  Record("RemoveFile", path);
  if (Status fault = Enter(Op::kRemoveFile, path); !fault.ok()) return fault;
  return target().RemoveFile(dir, name);
}

Status FaultPlatform::ReadLink(const Directory& dir, const std::string& name,
                               std::string& text) {
  const std::string path = ChildPath(dir.path(), name);
  if (Status fault = Enter(Op::kReadLink, path); !fault.ok()) return fault;
  return target().ReadLink(dir, name, text);
}

Status FaultPlatform::MakeLink(const Directory& dir, const std::string& name,
                               const std::string& text) {
  const std::string path = ChildPath(dir.path(), name);
  Record("MakeLink", path);
  if (Status fault = Enter(Op::kMakeLink, path); !fault.ok()) return fault;
  return target().MakeLink(dir, name, text);
}

Status FaultPlatform::RenameOver(const Directory& dir, const std::string& from,
                                  const std::string& to) {
  const std::string path = ChildPath(dir.path(), to);
  // The record names both ends, but faults and the hook get only the new path. A fault planted on
  // the old name does not fire here unless its text also occurs in the new path.
  Record("RenameOver", ChildPath(dir.path(), from) + " -> " + path);
  if (Status fault = Enter(Op::kRenameOver, path); !fault.ok()) return fault;
  return target().RenameOver(dir, from, to);
}

Status FaultPlatform::MoveEntry(const Directory& dir, const std::string& from,
                                const Directory& into, const std::string& to) {
  const std::string path = ChildPath(into.path(), to);
  // Both ends are recorded, each under its own directory, since an entry can move between two of
  // them.
  Record("MoveEntry", ChildPath(dir.path(), from) + " -> " + path);
  if (Status fault = Enter(Op::kMoveEntry, path); !fault.ok()) return fault;
  return target().MoveEntry(dir, from, into, to);
}

Status FaultPlatform::ShareFileSystem(const Directory& a, const Directory& b, bool& same) {
  if (Status fault = Enter(Op::kShareFileSystem, b.path()); !fault.ok()) return fault;
  return target().ShareFileSystem(a, b, same);
}

// A rename followed by a close, as far as calls, faults and hooks go: a
// fault of the rename or of the close leaves the target as it was, and the
// hook of the close runs once the real call is over, as for CloseFile.
Placement FaultPlatform::PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                                   const std::string& to) {
  // The path must be fetched before the handle is dropped from the map below; afterwards PathOf
  // would give an empty string and faults on the close would not match.
  const std::string file_path = PathOf(file);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every way out of this method closes the file, so the handle is forgotten up front. The
    // system may give the same handle value to another thread's open as soon as it is closed, and
    // a later erase could remove that new entry.
    paths_.erase(file);
  }
  const std::string path = ChildPath(dir.path(), to);
  Record("RenameOver", ChildPath(dir.path(), from) + " -> " + path);
  Placement placement;
  if (Status fault = Enter(Op::kRenameOver, path); !fault.ok()) {
    // An injected rename failure still closes the real file, so that no handle leaks. This close
    // is the tail of a failed rename: it is not counted as kCloseFile and runs no hook.
    placement.closed = target().CloseFile(file);
    placement.renamed = fault;
    return placement;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted by hand instead of through Enter, because Enter would run the hook at once, and here
    // it has to wait until the file is closed.
    ++calls_[Op::kCloseFile];
  }
  if (Status fault = FaultFor(Op::kCloseFile, file_path); !fault.ok()) {
    // The real close goes ahead but the rename is not attempted. The result of the close is
    // dropped, since the injected fault is what gets reported, both for the close and for the
    // rename that depends on it.
    target().CloseFile(file).IgnoreFailure();
    if (hook_) hook_(Op::kCloseFile, file_path);
    placement.closed = fault;
    placement.renamed = fault;
    return placement;
  }
  // One real call does both the rename and the close, and its Placement is returned unaltered. The
  // close has been counted above, so only its hook remains to be run.
  placement = target().PlaceFile(file, dir, from, to);
  if (hook_) hook_(Op::kCloseFile, file_path);
  return placement;
}

Status FaultPlatform::NarrowAccess(const Directory& dir, const std::string& name,
                                   const Access& current, const Access& like) {
  const std::string path = ChildPath(dir.path(), name);
  if (Status fault = Enter(Op::kNarrowAccess, path); !fault.ok()) return fault;
  return target().NarrowAccess(dir, name, current, like);
}

Status FaultPlatform::OpenForReading(const Directory& dir, const std::string& name,
                                     LinkMode mode, FileHandle& file, FileState& state) {
  const std::string path = ChildPath(dir.path(), name);
  if (Status fault = Enter(Op::kOpenForReading, path); !fault.ok()) return fault;
  Status status = target().OpenForReading(dir, name, mode, file, state);
  // The handle is entered only after a successful open; that entry lets later calls on the handle
  // find their path and makes open_files() count it. Plain assignment also replaces a leftover
  // entry should the system reuse a handle value.
  if (status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[file] = path;
  }
  return status;
}

Status FaultPlatform::CreateNewFile(const Directory& dir, const std::string& name,
                                    const Access& like, FileHandle& file) {
  const std::string path = ChildPath(dir.path(), name);
  // The attempt is recorded even if the file cannot be created, whereas paths_ gains an entry only
  // when it was.
  Record("CreateNewFile", path);
  if (Status fault = Enter(Op::kCreateNewFile, path); !fault.ok()) return fault;
  Status status = target().CreateNewFile(dir, name, like, file);
  if (status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[file] = path;
  }
  return status;
}

Status FaultPlatform::CreateUnnamedFile(const Directory& dir, const Access& like,
                                        FileHandle& file) {
  // The file has no name yet, so this path is only a label for faults, records and the handle map.
  const std::string path = ChildPath(dir.path(), TempFileName);
  Record("CreateUnnamedFile", path);
  if (Status fault = Enter(Op::kCreateUnnamedFile, path); !fault.ok()) return fault;
  Status status = target().CreateUnnamedFile(dir, like, file);
  if (status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[file] = path;
  }
  return status;
}

// Matched and recorded by the new name, but paths_ is left alone: after this call, operations on
// the handle still go by the temporary name the file was created under.
Status FaultPlatform::NameFile(FileHandle file, const Directory& dir, const std::string& name) {
  const std::string path = ChildPath(dir.path(), name);
  Record("NameFile", path);
  if (Status fault = Enter(Op::kNameFile, path); !fault.ok()) return fault;
  return target().NameFile(file, dir, name);
}

Status FaultPlatform::Examine(FileHandle file, FileState& state) {
  // Takes the path from the handle map, as the handle operations below do, so one fault text can
  // select the same file from its open to its close.
  if (Status fault = Enter(Op::kExamine, PathOf(file)); !fault.ok()) return fault;
  return target().Examine(file, state);
}

Status FaultPlatform::Presize(FileHandle file, uint64_t size) {
  if (Status fault = Enter(Op::kPresize, PathOf(file)); !fault.ok()) return fault;
  return target().Presize(file, size);
}

Status FaultPlatform::FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) {
  if (Status fault = Enter(Op::kFindData, PathOf(file)); !fault.ok()) return fault;
  return target().FindData(file, from, start, end);
}

Status FaultPlatform::SeekTo(FileHandle file, uint64_t offset) {
  if (Status fault = Enter(Op::kSeekTo, PathOf(file)); !fault.ok()) return fault;
  return target().SeekTo(file, offset);
}

Status FaultPlatform::SetSize(FileHandle file, uint64_t size) {
  if (Status fault = Enter(Op::kSetSize, PathOf(file)); !fault.ok()) return fault;
  return target().SetSize(file, size);
}

Status FaultPlatform::Read(FileHandle file, void* buffer, uint32_t count,
                           uint32_t& transferred) {
  // Cleared before the fault check, so an injected failure reports zero bytes and not whatever the
  // caller's variable held.
  transferred = 0;
  if (Status fault = Enter(Op::kRead, PathOf(file)); !fault.ok()) return fault;
  return target().Read(file, buffer, count, transferred);
}

Status FaultPlatform::Write(FileHandle file, const void* buffer, uint32_t count,
                            uint32_t& transferred) {
  // As for Read: an injected failure means that nothing was written, and the count says so.
  transferred = 0;
  if (Status fault = Enter(Op::kWrite, PathOf(file)); !fault.ok()) return fault;
  return target().Write(file, buffer, count, transferred);
}

Status FaultPlatform::CopyRange(FileHandle from, FileHandle to, uint32_t count,
                                uint32_t& transferred) {
  transferred = 0;
  // Refused ahead of Enter, so until in-kernel copies are allowed such a call is not counted, runs
  // no hook and does not appear in injected().
  if (!in_kernel_copies_) return Status::Error(ErrorKind::kOther);
  // Two files take part; faults are chosen by the path of the one written to.
  if (Status fault = Enter(Op::kCopyRange, PathOf(to)); !fault.ok()) return fault;
  return target().CopyRange(from, to, count, transferred);
}

Status FaultPlatform::SetLastWriteTime(FileHandle file, DosDateTime time) {
  // Setting a time on an open file is recorded under the path the file was opened by, even if it
  // has been given another name since.
  Record("SetLastWriteTime", PathOf(file));
  if (Status fault = Enter(Op::kSetLastWriteTime, PathOf(file)); !fault.ok()) return fault;
  return target().SetLastWriteTime(file, time);
}

Status FaultPlatform::SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) {
  Record("SetLastWriteTimeWithAccess", PathOf(file));
  if (Status fault = Enter(Op::kSetLastWriteTimeWithAccess, PathOf(file)); !fault.ok()) {
    return fault;
  }
  return target().SetLastWriteTimeWithAccess(file, time);
}

Status FaultPlatform::SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                                         DosDateTime time) {
  const std::string path = ChildPath(dir.path(), name);
  Record("SetLastWriteTimeOf", path);
  if (Status fault = Enter(Op::kSetLastWriteTimeOf, path); !fault.ok()) return fault;
  return target().SetLastWriteTimeOf(dir, name, time);
}

Status FaultPlatform::SettleDirectoryAccess(const Directory& dir, const Access& like) {
  if (Status fault = Enter(Op::kSettleDirectoryAccess, dir.path()); !fault.ok()) return fault;
  return target().SettleDirectoryAccess(dir, like);
}

Status FaultPlatform::ClearArchive(const Directory& dir, const std::string& name,
                                   const FileState& seen) {
  const std::string path = ChildPath(dir.path(), name);
  Record("ClearArchive", path);
  if (Status fault = Enter(Op::kClearArchive, path); !fault.ok()) return fault;
  return target().ClearArchive(dir, name, seen);
}

// An object is given in one of three ways: without a directory it is an open file, with a
// directory and a name it is that entry, and with a directory alone it is the directory itself.
// `dir` is tested first because the other two cases go through it.
std::string FaultPlatform::PathOf(const ObjectRef& object) const {
  if (object.dir == nullptr) return PathOf(object.file);
  return object.name != nullptr ? ChildPath(object.dir->path(), *object.name) : object.dir->path();
}

Status FaultPlatform::SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) {
  // Worked out once and used for both the record and the fault, so the two agree on the path.
  const std::string path = PathOf(object);
  Record("SetOwner", path);
  if (Status fault = Enter(Op::kSetOwner, path); !fault.ok()) return fault;
  return target().SetOwner(object, owner, group);
}

Status FaultPlatform::SetMode(const ObjectRef& object, uint32_t bits) {
  const std::string path = PathOf(object);
  Record("SetMode", path);
  if (Status fault = Enter(Op::kSetMode, path); !fault.ok()) return fault;
  return target().SetMode(object, bits);
}

Status FaultPlatform::ListAttributes(const ObjectRef& object, std::vector<std::string>& names) {
  // Listing and reading attributes change nothing and so are not recorded; writing and removing
  // them are.
  if (Status fault = Enter(Op::kListAttributes, PathOf(object)); !fault.ok()) return fault;
  return target().ListAttributes(object, names);
}

Status FaultPlatform::ReadAttribute(const ObjectRef& object, const std::string& name,
                                    std::string& value) {
  if (Status fault = Enter(Op::kReadAttribute, PathOf(object)); !fault.ok()) return fault;
  return target().ReadAttribute(object, name, value);
}

Status FaultPlatform::WriteAttribute(const ObjectRef& object, const std::string& name,
                                     const std::string& value) {
  const std::string path = PathOf(object);
  // The record and the fault go by the object's path alone. The attribute's name is in neither, so
  // a test cannot pick out one attribute of a file by its text, only by how many calls to let
  // through.
  Record("WriteAttribute", path);
  if (Status fault = Enter(Op::kWriteAttribute, path); !fault.ok()) return fault;
  return target().WriteAttribute(object, name, value);
}

Status FaultPlatform::RemoveAttribute(const ObjectRef& object, const std::string& name) {
  const std::string path = PathOf(object);
  Record("RemoveAttribute", path);
  if (Status fault = Enter(Op::kRemoveAttribute, path); !fault.ok()) return fault;
  return target().RemoveAttribute(object, name);
}

Status FaultPlatform::DirectoryTime(const Directory& dir, ExactTime& time) {
  if (Status fault = Enter(Op::kDirectoryTime, dir.path()); !fault.ok()) return fault;
  return target().DirectoryTime(dir, time);
}

Status FaultPlatform::SetDirectoryTime(const Directory& dir, const ExactTime& time) {
  Record("SetDirectoryTime", dir.path());
  if (Status fault = Enter(Op::kSetDirectoryTime, dir.path()); !fault.ok()) return fault;
  return target().SetDirectoryTime(dir, time);
}

Status FaultPlatform::LinkFile(const std::string& existing, const Directory& dir,
                               const std::string& name) {
  // Only the path of the new link is used for the record and the faults; `existing` appears in
  // neither.
  const std::string path = ChildPath(dir.path(), name);
  Record("LinkFile", path);
  if (Status fault = Enter(Op::kLinkFile, path); !fault.ok()) return fault;
  return target().LinkFile(existing, dir, name);
}

Status FaultPlatform::CloseFile(FileHandle file) {
  // Read before the handle is erased, since the fault check after the close still needs it.
  std::string path = PathOf(file);
  bool holder = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.erase(file);
    // erase returns how many elements it removed, which tells in one step whether this handle was
    // a holder and forgets it. Both tables are cleared before the real close, after which the
    // system may hand the same value to another open.
    holder = holders_.erase(file) > 0;
  }
  // The real close comes before Enter, unlike in the other calls. An injected failure thus leaks
  // no handle, and the hook finds the file already closed.
  Status status = target().CloseFile(file);
  // The close of a holder leaves here, ahead of Enter, so it is also not counted and runs no hook.
  if (holder) return status;
  // The handle is gone either way, as a real failed close leaves it.
  if (Status fault = Enter(Op::kCloseFile, path); !fault.ok()) return fault;
  return status;
}

Status FaultPlatform::HoldIdentity(FileHandle file, FileHandle& holder) {
  // Set first, so that a caller who gets an injected failure sees that there is no holder to
  // close.
  holder = kNoFile;
  const std::string path = PathOf(file);
  if (Status fault = Enter(Op::kHoldIdentity, path); !fault.ok()) return fault;
  Status held = target().HoldIdentity(file, holder);
  // Decided by the handle, not by the status: whatever the status says, a handle that came back
  // has to be known as a holder, or its close would be counted and could be made to fail. It also
  // counts in open_files() until it is closed.
  if (holder != kNoFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[holder] = path;
    holders_.insert(holder);
  }
  return held;
}

namespace {

// Wraps the system's watch and reaches back into the platform through two callbacks, one that
// counts and fails Watch calls and one that reads the pending interrupt. It owns the real watch,
// which ends with it.
class FaultWatch final : public ChangeWatch {
 public:
  FaultWatch(std::unique_ptr<ChangeWatch> real, std::function<Status(const std::string&)> enter,
             std::function<int()> interrupt)
      : real_(std::move(real)), enter_(std::move(enter)), interrupt_(std::move(interrupt)) {}
  Status Watch(const Directory& dir, const std::string& below_root) override {
    if (Status fault = enter_(dir.path()); !fault.ok()) return fault;
    return real_->Watch(dir, below_root);
  }
  Status Wait(uint32_t timeout_ms, std::vector<ChangeNote>& notes) override {
    // Gives success with `notes` untouched and without waiting, so a test that has planted an
    // interrupt does not sit out the timeout.
    if (interrupt_() != 0) return Status();
    return real_->Wait(timeout_ms, notes);
  }

 private:
  std::unique_ptr<ChangeWatch> real_;
  std::function<Status(const std::string&)> enter_;
  std::function<int()> interrupt_;
};

}  // namespace

Status FaultPlatform::OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) {
  if (Status fault = Enter(Op::kOpenChangeWatch, root.path()); !fault.ok()) return fault;
  // The real watch goes into a local first, so `watch` is assigned only when everything has
  // succeeded.
  std::unique_ptr<ChangeWatch> real;
  if (Status status = target().OpenChangeWatch(root, real); !status.ok()) return status;
  // Both callbacks capture `this`, so the platform must outlive the watch it hands out. The
  // interrupt is read afresh on each Wait, which lets a test raise it after the watch was opened.
  watch = std::make_unique<FaultWatch>(
      std::move(real), [this](const std::string& path) { return Enter(Op::kWatch, path); },
      [this] { return interrupt_.load(); });
  return Status();
}

// The atomic += yields the new value, so the step is added before the reading: with a step of 5
// the first two readings are 5 and 10, and with 0 all of them are 0. Concurrent readers each add
// their own step.
uint32_t FaultPlatform::MonotonicMilliseconds() { return clock_ += clock_step_.load(); }

bool FaultPlatform::WriteStandardOutput(const char* data, size_t size) {
  // This switch refuses the write without counting it, whereas a kConsoleWrite fault is counted
  // and listed in injected().
  if (console_fails_) return false;
  // The console has no path, so only a fault planted with an empty `path_part` can match here.
  if (!Enter(Op::kConsoleWrite, "").ok()) return false;
  // The same bytes are kept three ways: as one text, interleaved with standard error, and as
  // separate writes, so that a test can check how the output was cut up. A refused write leaves no
  // trace in them.
  console_.append(data, size);
  both_streams_.append(data, size);
  console_writes_.emplace_back(data, size);
  return true;
}

// Has no kind of its own, so it is not counted and cannot be made to fail. Writing "oops" adds
// "<2:oops>" to the combined text and the bare word to error_output().
bool FaultPlatform::WriteStandardError(const char* data, size_t size) {
  error_output_.append(data, size);
  both_streams_ += "<2:" + std::string(data, size) + ">";
  return true;
}

bool FaultPlatform::StandardOutputIsConsole() { return console_is_terminal_; }

InputLine FaultPlatform::ReadStandardInputLine() {
  // Each queued line answers one call: with two lines queued, the first two calls give kRead and
  // the third gives kEndOfInput. The result tells only whether there was a line, not what it said.
  if (input_.empty()) return InputLine::kEndOfInput;
  input_.pop_front();
  return InputLine::kRead;
}

}  // namespace ramifexor::testing
