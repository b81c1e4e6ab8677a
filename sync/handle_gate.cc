#include "sync/handle_gate.h"

#include <utility>

namespace ramifexor {
namespace {

// Files the calling thread holds open through any gate. A file is opened
// and closed on one thread (a copy, a digest); directories pass between
// threads (a pair done ahead), and are not counted here.
thread_local size_t files_held_here = 0;
// Whether the calling thread is a worker at a job.
thread_local bool at_job_here = false;

// What the walker may need beside what it holds, while work ahead of its
// turn takes the rest: a pair's two directories and a copy's three files
// (a digest's two), and one to spare.
constexpr size_t kWalkerNeeds = 6;

}  // namespace

void HandleGate::BeginWalk(std::function<bool()> relief) {
  relief_ = std::move(relief);
  walker_ = std::this_thread::get_id();
  walk_mutex_.lock();
  walking_ = true;
}

void HandleGate::EndWalk() {
  walking_ = false;
  walk_mutex_.unlock();
}

bool HandleGate::Reserve(size_t handles) {
  size_t reserved = reserved_.load();
  for (;;) {
    const size_t capacity = capacity_.load();
    if (capacity != kUnknown && open_.load() + reserved + handles + kWalkerNeeds > capacity) {
      return false;
    }
    if (reserved_.compare_exchange_weak(reserved, reserved + handles)) return true;
  }
}

void HandleGate::BeginJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  at_job_here = true;
  ++workers_at_work_;
}

void HandleGate::EndJob() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    at_job_here = false;
    --workers_at_work_;
  }
  // Those waiting for the job to end look again.
  Closed();
}

void HandleGate::BeginWaiting() {
  if (at_job_here) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++workers_waiting_elsewhere_;
    changed_.notify_all();
    return;
  }
  if (!OnWalker()) return;
  walker_gave_way_ = true;
  walker_waits_elsewhere_ = true;
  walk_mutex_.unlock();
  // Threads that wait for a handle may now have the walker's directories
  // let go of.
  Closed();
}

void HandleGate::EndWaiting() {
  if (at_job_here) {
    std::lock_guard<std::mutex> lock(mutex_);
    --workers_waiting_elsewhere_;
    return;
  }
  if (walker_ != std::this_thread::get_id() || !walker_gave_way_) return;
  walk_mutex_.lock();
  walker_waits_elsewhere_ = false;
  walker_gave_way_ = false;
}

template <typename Open>
Status HandleGate::Acquire(bool file, const Open& open) {
  for (;;) {
    const uint64_t seen = changes_.load();
    Status status = open();
    if (status.ok()) {
      ++open_;
      if (file) {
        ++files_open_;
        ++files_held_here;
      }
      return status;
    }
    if (status.kind() != ErrorKind::kTooManyOpen) return status;
    // What was held when an open failed is what the process can hold:
    // work that may wait is measured against it from now on.
    size_t capacity = capacity_.load();
    const size_t held = open_.load();
    while (held < capacity && !capacity_.compare_exchange_weak(capacity, held)) {
    }
    if (Relieve()) continue;
    if (!WaitForChange(seen)) return status;
  }
}

bool HandleGate::Relieve() {
  if (!relief_ || !walking_.load()) return false;
  if (OnWalker()) return relief_();
  if (!walker_waits_elsewhere_.load()) return false;
  std::unique_lock<std::mutex> walk(walk_mutex_, std::try_to_lock);
  // Holding it, the walker cannot go on before relief is done.
  return walk.owns_lock() && walker_waits_elsewhere_.load() && relief_();
}

bool HandleGate::OthersMayClose() const {
  // A copy or a digest on a thread that does not wait here ends, and
  // closes its files.
  if (files_open_.load() > files_of_waiting_) return true;
  // A worker at a job that waits here ends its wait, and its job, once
  // nobody but the walker is left to close anything: the walker waits for
  // it. One that waits in WorkerPool may wait for the walker.
  if (OnWalker()) return workers_at_work_ > workers_waiting_elsewhere_;
  // The walker, as long as it goes on, closes what it is done with or
  // comes to wait, when what it holds can be let go of; so does a worker at a
  // job that does not wait.
  if (walking_.load() && !walker_waits_here_ && !walker_waits_elsewhere_.load()) return true;
  return workers_at_work_ > workers_waiting_here_ + workers_waiting_elsewhere_;
}

bool HandleGate::WaitForChange(uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool walker = OnWalker();
  ++waiting_;
  files_of_waiting_ += files_held_here;
  if (at_job_here) ++workers_waiting_here_;
  if (walker) walker_waits_here_ = true;
  // Threads that wait for this one to close something must look again.
  if (walker || at_job_here) changed_.notify_all();
  changed_.wait(lock, [this, seen] { return changes_.load() != seen || !OthersMayClose(); });
  if (walker) walker_waits_here_ = false;
  if (at_job_here) --workers_waiting_here_;
  files_of_waiting_ -= files_held_here;
  --waiting_;
  return changes_.load() != seen;
}

void HandleGate::Closed() {
  ++changes_;
  if (waiting_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

Status HandleGate::AdoptDirectory(Status opened, Directory& dir) {
  if (opened.ok()) dir.CloseThrough(*this);
  return opened;
}

Status HandleGate::OpenDirectory(const std::string& path, Directory& dir) {
  return Acquire(false, [&] { return AdoptDirectory(files_.OpenDirectory(path, dir), dir); });
}

Status HandleGate::OpenSubdirectory(const Directory& parent, const std::string& name,
                                    LinkMode mode, Directory& dir) {
  return Acquire(false, [&] {
    return AdoptDirectory(files_.OpenSubdirectory(parent, name, mode, dir), dir);
  });
}

Status HandleGate::OpenParent(const Directory& dir, Directory& parent) {
  return Acquire(false,
                 [&] { return AdoptDirectory(files_.OpenParent(dir, parent), parent); });
}

void HandleGate::CloseDirectory(DirHandle dir) {
  files_.CloseDirectory(dir);
  --open_;
  Closed();
}

Status HandleGate::OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                                  FileHandle& file, FileState& state) {
  return Acquire(true, [&] { return files_.OpenForReading(dir, name, mode, file, state); });
}

Status HandleGate::CreateNewFile(const Directory& dir, const std::string& name,
                                 const Access& like, FileHandle& file) {
  return Acquire(true, [&] { return files_.CreateNewFile(dir, name, like, file); });
}

Status HandleGate::CreateUnnamedFile(const Directory& dir, const Access& like, FileHandle& file) {
  return Acquire(true, [&] { return files_.CreateUnnamedFile(dir, like, file); });
}

Status HandleGate::HoldIdentity(FileHandle file, FileHandle& holder) {
  holder = kNoFile;
  Status held = Acquire(true, [&] { return files_.HoldIdentity(file, holder); });
  // Where the system needs no holder it opens none, and nothing is counted.
  if (held.ok() && holder == kNoFile) FileClosed();
  return held;
}

Placement HandleGate::PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                                const std::string& to) {
  Placement placement = files_.PlaceFile(file, dir, from, to);
  FileClosed();
  return placement;
}

Status HandleGate::CloseFile(FileHandle file) {
  Status closed = files_.CloseFile(file);
  FileClosed();
  return closed;
}

void HandleGate::FileClosed() {
  // A failed close lets go of the handle all the same.
  --open_;
  --files_open_;
  if (files_held_here > 0) --files_held_here;
  Closed();
}

}  // namespace ramifexor
