// A platform that hands every call to another one; a test double derives
// from it and overrides only the calls it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/change_watch.h"
#include "platform/platform.h"

namespace ramifexor {

// Forwarding runs one way. When the target calls one of its own methods inside a call, it gets its
// own version and not the override of the double. The forwarders are marked override, so a
// signature changed in Platform fails to compile here; a new virtual with a body of its own would
// compile and run that body instead of reaching the target.
class ForwardingPlatform : public Platform {
 public:
  // Only a reference is kept, so the target must outlive this object. The target may itself be a
  // ForwardingPlatform, which lets doubles be stacked.
  explicit ForwardingPlatform(Platform& target) : target_(target) {}

 protected:
  // The open has already run when the body starts, since it is evaluated as the argument; dir is a
  // reference and so holds its result. After a failure dir stays as the target left it. With
  // stacked doubles the inner one adopts first and the outer one last, so a close enters at the
  // outermost and passes down through each CloseDirectory. The double has to outlive the
  // directories it opened.
  Status Adopt(Status opened, Directory& dir) {
    if (opened.ok()) dir.CloseThrough(*this);
    return opened;
  }

 public:
  // What opens here closes here too, so that a double that overrides
  // CloseDirectory sees every close.
  Status OpenDirectory(const std::string& path, Directory& dir) override {
    return Adopt(target_.OpenDirectory(path, dir), dir);
  }
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override {
    return Adopt(target_.OpenSubdirectory(parent, name, mode, dir), dir);
  }
  // The parent is a newly opened directory with a close of its own, so it is parent that is
  // adopted here, while dir keeps the platform it has.
  Status OpenParent(const Directory& dir, Directory& parent) override {
    return Adopt(target_.OpenParent(dir, parent), parent);
  }
  void CloseDirectory(DirHandle dir) override { target_.CloseDirectory(dir); }
  // A default argument is chosen by the static type of the caller's expression, not by the
  // override that runs. Passing fanout on explicitly hands the target what this call received.
  Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries, Fanout* fanout = nullptr) override {
    return target_.ListDirectory(dir, archive, entries, fanout);
  }
  // StatEntry, StatEntryAfresh and StatPath are forwarded separately, so a double that changes
  // what one of them reports leaves the other two as the target answers them.
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    return target_.StatEntry(dir, name, mode, entry);
  }
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override {
    return target_.StatEntryAfresh(dir, name, entry);
  }
  Status StatPath(const std::string& path, DirectoryEntry& entry) override {
    return target_.StatPath(path, entry);
  }
  Status MakeDirectoryPath(const std::string& path) override {
    return target_.MakeDirectoryPath(path);
  }
  Status MakeDirectory(const Directory& parent, const std::string& name, const Access& like,
                       FileIdentity& created) override {
    return target_.MakeDirectory(parent, name, like, created);
  }
  Status SettleDirectoryAccess(const Directory& dir, const Access& like) override {
    return target_.SettleDirectoryAccess(dir, like);
  }
  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override {
    return target_.RemoveEmptyDirectory(parent, name);
  }
  Status RemoveFile(const Directory& dir, const std::string& name) override {
    return target_.RemoveFile(dir, name);
  }
  Status RenameOver(const Directory& dir, const std::string& from,
                     const std::string& to) override {
    return target_.RenameOver(dir, from, to);
  }
  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override {
    return target_.ReadLink(dir, name, text);
  }
  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override {
    return target_.MakeLink(dir, name, text);
  }
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override {
    return target_.MoveEntry(dir, from, into, to);
  }
  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override {
    return target_.ShareFileSystem(a, b, same);
  }
  // Putting a file in place also ends its handle, and no CloseFile of the double is called for it.
  // A double that counts open files must therefore count down here as well as in CloseFile.
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                      const std::string& to) override {
    return target_.PlaceFile(file, dir, from, to);
  }
  // Lock and unlock reach the target independently. A double that reports a lock as taken without
  // forwarding it should override UnlockDirectory too, or the target is asked to release a lock it
  // never took.
  Status LockDirectory(const Directory& dir) override { return target_.LockDirectory(dir); }
  void UnlockDirectory(const Directory& dir) override { target_.UnlockDirectory(dir); }
  Status NarrowAccess(const Directory& dir, const std::string& name, const Access& current,
                      const Access& like) override {
    return target_.NarrowAccess(dir, name, current, like);
  }
  // File handles are passed through as plain values and not adopted as directories are. A double
  // sees the close of a file only if the caller calls CloseFile on the double.
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    return target_.OpenForReading(dir, name, mode, file, state);
  }
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override {
    return target_.CreateNewFile(dir, name, like, file);
  }
  Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) override {
    return target_.CreateUnnamedFile(dir, like, file);
  }
  Status NameFile(FileHandle file, const Directory& dir, const std::string& name) override {
    return target_.NameFile(file, dir, name);
  }
  Status Examine(FileHandle file, FileState& state) override {
    return target_.Examine(file, state);
  }
  Status Presize(FileHandle file, uint64_t size) override { return target_.Presize(file, size); }
  Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) override {
    return target_.FindData(file, from, start, end);
  }
  Status SeekTo(FileHandle file, uint64_t offset) override {
    return target_.SeekTo(file, offset);
  }
  Status SetSize(FileHandle file, uint64_t size) override { return target_.SetSize(file, size); }
  // The count transferred comes back as the target sets it: if 4096 bytes are asked for and the
  // target reports 1000, the caller sees 1000.
  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    return target_.Read(file, buffer, count, transferred);
  }
  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override {
    return target_.Write(file, buffer, count, transferred);
  }
  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override {
    return target_.CopyRange(from, to, count, transferred);
  }
  Status StartWriting(FileHandle file, uint64_t offset, uint64_t length) override {
    return target_.StartWriting(file, offset, length);
  }
  Status ReleaseWritten(FileHandle file, uint64_t offset, uint64_t length) override {
    return target_.ReleaseWritten(file, offset, length);
  }
  // The last write time can be set by three routes: this one, the one with access, and the one by
  // directory and name. A double that makes setting it fail has to override each route it means to
  // cover.
  Status SetLastWriteTime(FileHandle file, DosDateTime time) override {
    return target_.SetLastWriteTime(file, time);
  }
  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override {
    return target_.SetLastWriteTimeWithAccess(file, time);
  }
  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override {
    return target_.SetLastWriteTimeOf(dir, name, time);
  }
  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override {
    return target_.ClearArchive(dir, name, seen);
  }
  Status CloseFile(FileHandle file) override { return target_.CloseFile(file); }
  Status SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) override {
    return target_.SetOwner(object, owner, group);
  }
  Status SetMode(const ObjectRef& object, uint32_t bits) override {
    return target_.SetMode(object, bits);
  }
  Status ListAttributes(const ObjectRef& object, std::vector<std::string>& names) override {
    return target_.ListAttributes(object, names);
  }
  Status ReadAttribute(const ObjectRef& object, const std::string& name,
                       std::string& value) override {
    return target_.ReadAttribute(object, name, value);
  }
  Status WriteAttribute(const ObjectRef& object, const std::string& name,
                        const std::string& value) override {
    return target_.WriteAttribute(object, name, value);
  }
  Status RemoveAttribute(const ObjectRef& object, const std::string& name) override {
    return target_.RemoveAttribute(object, name);
  }
  Status DirectoryTime(const Directory& dir, ExactTime& time) override {
    return target_.DirectoryTime(dir, time);
  }
  Status SetDirectoryTime(const Directory& dir, const ExactTime& time) override {
    return target_.SetDirectoryTime(dir, time);
  }
  Status LinkFile(const std::string& existing, const Directory& dir,
                  const std::string& name) override {
    return target_.LinkFile(existing, dir, name);
  }
  // Success does not imply a new handle: holder may come back as kNoFile. A double that counts
  // handles has to check it before counting one more.
  Status HoldIdentity(FileHandle file, FileHandle& holder) override {
    return target_.HoldIdentity(file, holder);
  }
  // The answer is the target's and knows nothing of state added by a double. A double with
  // counters or lists of its own must guard them, or answer false, where the target allows
  // concurrent calls.
  bool AllowsConcurrentCalls() override { return target_.AllowsConcurrentCalls(); }
  Status IsRemoteStorage(const std::string& path, bool& remote) override {
    return target_.IsRemoteStorage(path, remote);
  }
  // The watch is the target's own object and is not wrapped, so calls made on it do not pass
  // through this class.
  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override {
    return target_.OpenChangeWatch(root, watch);
  }
  std::string FullPath(const std::string& path) override { return target_.FullPath(path); }
  std::string UpperCase(const std::string& name) override { return target_.UpperCase(name); }
  std::string LowerCase(const std::string& name) override { return target_.LowerCase(name); }
  std::string ErrorText(int code) override { return target_.ErrorText(code); }
  // A limit imposed by a double is not reflected here unless it overrides this too; with a limit
  // of 8 and 3 handles open, such an override would report 5.
  size_t HandlesAvailable() override { return target_.HandlesAvailable(); }
  LocalTime LocalNow() override { return target_.LocalNow(); }
  uint32_t MonotonicMilliseconds() override { return target_.MonotonicMilliseconds(); }
  unsigned UsableProcessors() override { return target_.UsableProcessors(); }
  void WatchForInterrupts() override { target_.WatchForInterrupts(); }
  // A double that invents an interrupt here still has EndByInterrupt forwarded, so the target
  // would act on the invented number unless that call is overridden as well.
  int PendingInterrupt() override { return target_.PendingInterrupt(); }
  void EndByInterrupt(int interrupt) override { target_.EndByInterrupt(interrupt); }
  void WaitForInterrupt(uint32_t milliseconds) override { target_.WaitForInterrupt(milliseconds); }
  // Whether standard output is a console is asked separately, so a double that captures the text
  // still reports the target's console state unless it overrides that call too.
  bool WriteStandardOutput(const char* data, size_t size) override {
    return target_.WriteStandardOutput(data, size);
  }
  bool WriteStandardError(const char* data, size_t size) override {
    return target_.WriteStandardError(data, size);
  }
  bool StandardOutputIsConsole() override { return target_.StandardOutputIsConsole(); }
  InputLine ReadStandardInputLine() override { return target_.ReadStandardInputLine(); }

 protected:
  // Calls made through this skip the forwarders, and Adopt with them. A double that opens a
  // directory this way has to pass the result through Adopt itself, or its CloseDirectory may miss
  // the close.
  Platform& target() { return target_; }

 private:
  // Not owned, and fixed at construction because a reference cannot be rebound.
  Platform& target_;
};

}  // namespace ramifexor
