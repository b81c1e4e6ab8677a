// The walk's way to its file system when handles run short.
//
// A process may hold only so many handles at once (a descriptor limit), and
// a walk holds two for every level it stands in and for every pair done
// ahead of its turn, and two more for every copy. Running short must cost
// time, never a file: an open that finds no handle free is tried again once
// one is free, and the walk lets go of directories it holds for later
// (relief) to make one free. Only where nothing anywhere can free one does
// the open fail as before, so that the run never waits forever: a worker
// waits while the walker or another worker goes on, the walker while a worker
// is at work that does not wait for it, and the last to find nobody left
// who could close anything gives up (a pair done ahead then gives itself
// back to the walker; sync/sync_tree.cc).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_watch.h"
#include "platform/platform.h"
#include "sync/worker_pool.h"

namespace ramifexor {

class HandleGate final : public FileSystem, public WaitObserver {
 public:
  // `available`: how many handles may be opened as the walk begins
  // (FileSystem::HandlesAvailable), SIZE_MAX where that is unknown.
  HandleGate(FileSystem& files, size_t available) : files_(files), capacity_(available) {}
  HandleGate(const HandleGate&) = delete;
  HandleGate& operator=(const HandleGate&) = delete;

  // Makes the calling thread the walker, whose directories `relief` lets go
  // of: it closes what the walk does not need at the moment and says
  // whether it closed anything. Relief runs on the walker's thread, or on
  // another one while the walker waits inside WorkerPool (never both): the
  // walker holds what relief looks at from now until EndWalk, except while
  // it waits there.
  void BeginWalk(std::function<bool()> relief);
  void EndWalk();

  // Sets `handles` aside for work that can also wait (work ahead of its
  // turn) where that leaves the walker what it needs: measured against what
  // the process may hold, or, where that is unknown, against what the walk
  // held when it first ran short; granted until then. Handles set aside
  // count as held until Unreserve, also those the work then opens.
  bool Reserve(size_t handles);
  void Unreserve(size_t handles) { reserved_ -= handles; }

  // WaitObserver: a worker at work, a thread that waits for another one.
  void BeginJob() override;
  void EndJob() override;
  void BeginWaiting() override;
  void EndWaiting() override;

  // --- FileSystem: every call goes to `files`; the opening ones wait
  // for a free handle where one is to be had.
  Status OpenDirectory(const std::string& path, Directory& dir) override;
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override;
  Status OpenParent(const Directory& dir, Directory& parent) override;
  void CloseDirectory(DirHandle dir) override;
  Status ListDirectory(const Directory& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries, Fanout* fanout = nullptr) override {
    return files_.ListDirectory(dir, archive, entries, fanout);
  }
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    return files_.StatEntry(dir, name, mode, entry);
  }
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override {
    return files_.StatEntryAfresh(dir, name, entry);
  }
  Status StatPath(const std::string& path, DirectoryEntry& entry) override {
    return files_.StatPath(path, entry);
  }
  Status MakeDirectoryPath(const std::string& path) override {
    return files_.MakeDirectoryPath(path);
  }
  Status MakeDirectory(const Directory& parent, const std::string& name, const Access& like,
                       FileIdentity& created) override {
    return files_.MakeDirectory(parent, name, like, created);
  }
  Status SettleDirectoryAccess(const Directory& dir, const Access& like) override {
    return files_.SettleDirectoryAccess(dir, like);
  }
  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override {
    return files_.RemoveEmptyDirectory(parent, name);
  }
  Status RemoveFile(const Directory& dir, const std::string& name) override {
    return files_.RemoveFile(dir, name);
  }
  Status RenameOver(const Directory& dir, const std::string& from,
                    const std::string& to) override {
    return files_.RenameOver(dir, from, to);
  }
  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override {
    return files_.ReadLink(dir, name, text);
  }
  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override {
    return files_.MakeLink(dir, name, text);
  }
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override {
    return files_.MoveEntry(dir, from, into, to);
  }
  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override {
    return files_.ShareFileSystem(a, b, same);
  }
  Status LockDirectory(const Directory& dir) override { return files_.LockDirectory(dir); }
  void UnlockDirectory(const Directory& dir) override { files_.UnlockDirectory(dir); }
  Status NarrowAccess(const Directory& dir, const std::string& name, const Access& current,
                      const Access& like) override {
    return files_.NarrowAccess(dir, name, current, like);
  }
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override;
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override;
  Status CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) override;
  Status NameFile(FileHandle file, const Directory& dir, const std::string& name) override {
    return files_.NameFile(file, dir, name);
  }
  Status Examine(FileHandle file, FileState& state) override {
    return files_.Examine(file, state);
  }
  Status Presize(FileHandle file, uint64_t size) override { return files_.Presize(file, size); }
  Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) override {
    return files_.FindData(file, from, start, end);
  }
  Status SeekTo(FileHandle file, uint64_t offset) override { return files_.SeekTo(file, offset); }
  Status SetSize(FileHandle file, uint64_t size) override { return files_.SetSize(file, size); }
  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    return files_.Read(file, buffer, count, transferred);
  }
  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override {
    return files_.Write(file, buffer, count, transferred);
  }
  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override {
    return files_.CopyRange(from, to, count, transferred);
  }
  Status StartWriting(FileHandle file, uint64_t offset, uint64_t length) override {
    return files_.StartWriting(file, offset, length);
  }
  Status ReleaseWritten(FileHandle file, uint64_t offset, uint64_t length) override {
    return files_.ReleaseWritten(file, offset, length);
  }
  Status SetLastWriteTime(FileHandle file, DosDateTime time) override {
    return files_.SetLastWriteTime(file, time);
  }
  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override {
    return files_.SetLastWriteTimeWithAccess(file, time);
  }
  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override {
    return files_.SetLastWriteTimeOf(dir, name, time);
  }
  // A holder is a handle of its own, closed through CloseFile.
  Status HoldIdentity(FileHandle file, FileHandle& holder) override;
  // Closes `file` as CloseFile does.
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                      const std::string& to) override;
  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override {
    return files_.ClearArchive(dir, name, seen);
  }
  Status CloseFile(FileHandle file) override;
  Status SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) override {
    return files_.SetOwner(object, owner, group);
  }
  Status SetMode(const ObjectRef& object, uint32_t bits) override {
    return files_.SetMode(object, bits);
  }
  Status ListAttributes(const ObjectRef& object, std::vector<std::string>& names) override {
    return files_.ListAttributes(object, names);
  }
  Status ReadAttribute(const ObjectRef& object, const std::string& name,
                       std::string& value) override {
    return files_.ReadAttribute(object, name, value);
  }
  Status WriteAttribute(const ObjectRef& object, const std::string& name,
                        const std::string& value) override {
    return files_.WriteAttribute(object, name, value);
  }
  Status RemoveAttribute(const ObjectRef& object, const std::string& name) override {
    return files_.RemoveAttribute(object, name);
  }
  Status DirectoryTime(const Directory& dir, ExactTime& time) override {
    return files_.DirectoryTime(dir, time);
  }
  Status SetDirectoryTime(const Directory& dir, const ExactTime& time) override {
    return files_.SetDirectoryTime(dir, time);
  }
  Status LinkFile(const std::string& existing, const Directory& dir,
                  const std::string& name) override {
    return files_.LinkFile(existing, dir, name);
  }
  bool AllowsConcurrentCalls() override { return files_.AllowsConcurrentCalls(); }
  Status IsRemoteStorage(const std::string& path, bool& remote) override {
    return files_.IsRemoteStorage(path, remote);
  }
  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override {
    return files_.OpenChangeWatch(root, watch);
  }
  std::string FullPath(const std::string& path) override { return files_.FullPath(path); }
  std::string UpperCase(const std::string& name) override { return files_.UpperCase(name); }
  std::string LowerCase(const std::string& name) override { return files_.LowerCase(name); }
  std::string ErrorText(int code) override { return files_.ErrorText(code); }
  size_t HandlesAvailable() override { return files_.HandlesAvailable(); }

 private:
  static constexpr size_t kUnknown = SIZE_MAX;

  // Calls `open` until it gets a handle, fails for another reason, or no
  // handle can be had; counts what it got as a file or a directory.
  template <typename Open>
  Status Acquire(bool file, const Open& open);
  Status AdoptDirectory(Status opened, Directory& dir);
  // After a close: wakes the threads that wait for one.
  void Closed();
  // A file of the walk's is closed: one handle less.
  void FileClosed();
  // Lets go of what the walk can spare; on the walker's thread, or on
  // another one while the walker waits. Whether anything was closed.
  bool Relieve();
  // Waits until a handle is closed, a job ends or the walker begins to
  // wait, as long as some other thread may still close one. False when
  // none may.
  bool WaitForChange(uint64_t seen);
  bool OthersMayClose() const;  // under mutex_
  bool OnWalker() const { return walking_.load() && walker_ == std::this_thread::get_id(); }

  FileSystem& files_;
  std::atomic<size_t> open_{0};        // handles opened here and not yet closed
  std::atomic<size_t> files_open_{0};  // the files among them
  std::atomic<size_t> reserved_{0};
  std::atomic<size_t> capacity_;
  // Closes, ends of jobs and waits of the walker so far: a waiting thread
  // looks again at each.
  std::atomic<uint64_t> changes_{0};
  std::atomic<size_t> waiting_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t files_of_waiting_ = 0;  // files held by threads that wait here
  bool walker_waits_here_ = false;
  // Workers at a job, and those of them that wait here or in WorkerPool: the
  // others end their jobs, letting go of what they held, or come to wait.
  // One that waits here ends its wait too, unless another thread goes on.
  size_t workers_at_work_ = 0;
  size_t workers_waiting_here_ = 0;
  size_t workers_waiting_elsewhere_ = 0;

  std::function<bool()> relief_;
  std::atomic<bool> walking_{false};
  std::thread::id walker_;
  // Held by the walker's thread while it walks and does not wait in
  // WorkerPool; whoever runs relief holds it.
  std::mutex walk_mutex_;
  std::atomic<bool> walker_waits_elsewhere_{false};
  bool walker_gave_way_ = false;  // the walker's own: it let go of walk_mutex_
};

// Handles set aside for one piece of work ahead of its turn, from its start
// until it ends; work that gets none waits for its turn instead.
class HandleReservation {
 public:
  HandleReservation() = default;
  ~HandleReservation() { Return(); }
  HandleReservation(const HandleReservation&) = delete;
  HandleReservation& operator=(const HandleReservation&) = delete;

  // Sets `handles` aside in `gate`; always granted without a gate.
  bool Take(HandleGate* gate, size_t handles) {
    if (gate != nullptr && !gate->Reserve(handles)) return false;
    gate_ = gate;
    handles_ = handles;
    held_ = gate != nullptr;
    return true;
  }
  // Gives them back, once, from whichever thread comes first.
  void Return() {
    if (held_.exchange(false)) gate_->Unreserve(handles_);
  }

 private:
  HandleGate* gate_ = nullptr;
  size_t handles_ = 0;
  std::atomic<bool> held_{false};
};

}  // namespace ramifexor
