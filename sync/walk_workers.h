// How the walk shares its work among threads: the worker pool that does
// directory pairs ahead of their turn, the thread that lists target
// directories, the claims that keep two threads out of one target
// directory, the directories the walker holds for the levels it stands in,
// and how many workers a run gets.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/run_context.h"
#include "platform/platform.h"
#include "sync/handle_gate.h"
#include "sync/pair_work.h"
#include "sync/walk_context.h"
#include "sync/worker_pool.h"
#include "sync/worker_tuner.h"

namespace ramifexor {

struct TargetListing {
  bool ok = false;
  std::vector<DirectoryEntry> entries;
};

inline TargetListing ListTarget(FileSystem& files, const Directory& target, Fanout* fanout) {
  TargetListing listing;
  listing.ok = files.ListDirectory(target, ArchiveQuery::kSkip, listing.entries, fanout).ok();
  return listing;
}

// One thread for the whole walk that lists target directories on request:
// starting a thread for every directory would cost more than it saves.
class TargetLister {
 public:
  explicit TargetLister(FileSystem& files) : files_(files), thread_([this] { Serve(); }) {}
  ~TargetLister() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  TargetLister(const TargetLister&) = delete;
  TargetLister& operator=(const TargetLister&) = delete;

  // Lists `target` on the other thread; `target` must stay open until the
  // result has been taken.
  std::future<TargetListing> Start(const Directory& target, Fanout* fanout) {
    std::packaged_task<TargetListing()> task(
        [this, &target, fanout] { return ListTarget(files_, target, fanout); });
    std::future<TargetListing> result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = std::move(task);
    }
    wake_.notify_one();
    return result;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || pending_.valid(); });
      if (pending_.valid()) {
        std::packaged_task<TargetListing()> task = std::move(pending_);
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (stopping_) return;
    }
  }

  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::packaged_task<TargetListing()> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

// For a run that asks for no number: tells the tuner (sync/worker_tuner.h)
// what the walk finishes, interval by interval, and has the pool follow it.
class WorkerPacing {
 public:
  // `pool` works beside the walker, which counts as one of the workers.
  WorkerPacing(ProcessServices& clock, WorkerPool& pool, WorkerTunerLimits limits)
      : clock_(clock), pool_(pool), tuner_(limits), began_(clock.MonotonicMilliseconds()) {
    Apply();
  }
  WorkerPacing(const WorkerPacing&) = delete;
  WorkerPacing& operator=(const WorkerPacing&) = delete;

  // `entries` more are done. Any thread, at the cost of one addition that
  // orders nothing.
  void Finished(size_t entries) { finished_.fetch_add(entries, std::memory_order_relaxed); }
  // Work ahead found too few handles free. Any thread.
  void HandlesShort() { handles_short_.store(true, std::memory_order_relaxed); }
  // The walker, as it hands out work: once an interval is over, the tuner
  // takes it in and the pool follows. Costs a look at the clock.
  void Look() {
    const uint32_t now = clock_.MonotonicMilliseconds();
    if (now - began_ < kIntervalMilliseconds) return;
    WorkerTunerSample sample;
    sample.finished = finished_.exchange(0, std::memory_order_relaxed);
    sample.milliseconds = now - began_;
    sample.handles_short = handles_short_.exchange(false, std::memory_order_relaxed);
    began_ = now;
    tuner_.Next(sample);
    Apply();
  }
  // The walker: begins anew from `workers` where that is more than now.
  void StartFrom(unsigned workers) {
    if (workers <= tuner_.workers()) return;
    tuner_.StartFrom(workers);
    finished_.store(0, std::memory_order_relaxed);
    began_ = clock_.MonotonicMilliseconds();
    Apply();
  }

 private:
  // Long enough for a few dozen pairs on a fast disk, and for several ticks
  // of a coarse clock (Windows counts in steps of about 16 ms); short
  // enough that a climb from two to sixteen is over in a fraction of a
  // second.
  static constexpr uint32_t kIntervalMilliseconds = 50;

  void Apply() {
    if (tuner_.workers() != applied_) pool_.Allow(tuner_.workers() - 1);
    applied_ = tuner_.workers();
  }

  ProcessServices& clock_;
  WorkerPool& pool_;
  WorkerTuner tuner_;
  uint32_t began_;
  unsigned applied_ = 0;
  std::atomic<uint64_t> finished_{0};
  std::atomic<bool> handles_short_{false};
};

// Counts the entries of a pair whose own work is done (see WorkerPacing).
inline void NoteFinished(const WalkContext& context, size_t entries) {
  if (context.pacing != nullptr) context.pacing->Finished(entries);
}

// Holds a pair's target directory for the pair's own work. Against the
// other thread of this run the directory is claimed by its identity, so that
// two names the target folds into one directory are worked in one after the
// other; against other runs it is locked, without waiting. A list-only run
// changes nothing and claims nothing.
class TargetClaim {
 public:
  TargetClaim(const RunContext& run, const WalkContext& context)
      : run_(run), pool_(context.pool) {}
  ~TargetClaim() {
    if (dir_ == nullptr) return;
    run_.files.UnlockDirectory(*dir_);
    if (pool_ != nullptr) pool_->ReleaseTarget(dir_->identity());
  }
  TargetClaim(const TargetClaim&) = delete;
  TargetClaim& operator=(const TargetClaim&) = delete;

  // False when another run works in `dir` at the moment.
  bool Take(const Directory& dir) {
    if (run_.options.ListOnly || !dir.is_open()) return true;
    if (pool_ != nullptr) pool_->ClaimTarget(dir.identity());
    if (run_.files.LockDirectory(dir).kind() == ErrorKind::kBusy) {
      if (pool_ != nullptr) pool_->ReleaseTarget(dir.identity());
      return false;
    }
    dir_ = &dir;
    return true;
  }

 private:
  const RunContext& run_;
  WorkerPool* pool_;
  const Directory* dir_ = nullptr;
};

// Lets the walk look up the target side itself while it lives, if `wanted`.
class WithoutTargetLister {
 public:
  WithoutTargetLister(WalkContext& context, bool wanted)
      : context_(context), lister_(context.target_lister) {
    if (wanted) context_.target_lister = nullptr;
  }
  ~WithoutTargetLister() { context_.target_lister = lister_; }
  WithoutTargetLister(const WithoutTargetLister&) = delete;
  WithoutTargetLister& operator=(const WithoutTargetLister&) = delete;

 private:
  WalkContext& context_;
  TargetLister* lister_;
};

// Whether the pair at `route` may be done on a worker while this thread does
// the pairs before it and walks below them. A pair whose name may fold
// into a sibling's waits for its turn, when the siblings before it are in
// place; two that fold into one directory otherwise are kept apart by their
// claims (TargetClaim).
bool MayRunAlongside(const WalkContext& context, const PairRoute& route);

// A pair done on a worker ahead of its turn, with its own view of the walk's
// position.
struct PairOnWorker {
  PairOnWorker(const WalkContext& context, const PairRoute& route, Switches switches)
      : context(context), job([this, &route, switches](const RunContext& run) {
          SyncPair(run, this->context, route, switches, state);
          if (state.given_back) job.DropHeld();
          handles.Return();
        }) {
    // The worker looks up the target side itself.
    this->context.target_lister = nullptr;
    // What the worker holds is its own; only the walker lets go of the
    // directories of its levels.
    this->context.held = nullptr;
    this->context.parent_in_use = nullptr;
    this->context.may_give_back = true;
    // Only the walker takes up files of several names, in the walk's order.
    this->context.hard_links = nullptr;
  }
  WalkContext context;
  PairState state;
  HandleReservation handles;  // for what it may hold at once
  PoolJob job;  // last: the worker is done before the rest goes
};

// What a pair done ahead holds at most at once: its two directories and
// the two files of a copy.
constexpr size_t kPairOnWorkerHandles = 4;

// The siblings of one level whose own work runs on workers ahead of their
// turn, by their index among the children.
class SiblingsOnWorkers {
 public:
  SiblingsOnWorkers(const RunContext& run, WalkContext& context, const std::vector<PairRoute>& children,
                Switches switches)
      : run_(run),
        context_(context),
        children_(children),
        switches_(switches),
        on_workers_(children.size()) {}
  // Whatever happens, what the workers did is shown, in order, before the
  // walk goes on or ends.
  ~SiblingsOnWorkers() {
    for (size_t i = next_turn_; i < on_workers_.size(); ++i) {
      if (on_workers_[i] != nullptr) context_.pool->Settle(on_workers_[i]->job);
    }
  }
  SiblingsOnWorkers(const SiblingsOnWorkers&) = delete;
  SiblingsOnWorkers& operator=(const SiblingsOnWorkers&) = delete;

  // Hands the siblings after `turn` that may run alongside to idle workers.
  // With `keep_next`, the sibling right after `turn` stays for this thread
  // unless it is in a worker's hands already: a thread that only waited for
  // the workers would leave a core idle.
  void StartAfter(size_t turn, bool keep_next) {
    if (context_.pool == nullptr) return;
    if (context_.pacing != nullptr) context_.pacing->Look();
    size_t first = turn + 1;
    if (keep_next && first < children_.size() && !Started(first)) ++first;
    for (next_start_ = std::max(next_start_, first); next_start_ < children_.size();
         ++next_start_) {
      if (!MayRunAlongside(context_, children_[next_start_])) continue;
      auto pair = std::make_unique<PairOnWorker>(context_, children_[next_start_], switches_);
      // Short of handles, work ahead leaves the walker what it needs.
      if (!pair->handles.Take(context_.handles, kPairOnWorkerHandles)) {
        if (context_.pacing != nullptr) context_.pacing->HandlesShort();
        return;
      }
      if (!context_.pool->TryStart(pair->job, run_)) return;
      on_workers_[next_start_] = std::move(pair);
    }
  }
  bool Started(size_t turn) const { return on_workers_[turn] != nullptr; }
  // Whether a worker works on a sibling now: it may open directories in the
  // siblings' parent.
  bool AnyRunning() const {
    for (size_t i = next_turn_; i < on_workers_.size(); ++i) {
      if (on_workers_[i] != nullptr && !on_workers_[i]->job.done()) return true;
    }
    return false;
  }
  // Lets go of the directories of the siblings done and waiting for their
  // turn; whether there were any.
  bool ReleaseDone() {
    bool released = false;
    for (size_t i = next_turn_; i < on_workers_.size(); ++i) {
      if (on_workers_[i] == nullptr || !on_workers_[i]->job.done()) continue;
      PairState& state = on_workers_[i]->state;
      released = released || state.source.is_open() || state.target.is_open();
      state.Release();
    }
    return released;
  }
  // Whether any sibling is in the workers' hands now.
  bool AnyStarted() const {
    for (size_t i = next_turn_; i < on_workers_.size(); ++i) {
      if (on_workers_[i] != nullptr) return true;
    }
    return false;
  }
  // The state of the sibling at `turn`, started earlier, once its output is
  // out; throws what its work threw.
  PairState Finish(size_t turn) {
    next_turn_ = turn + 1;
    std::unique_ptr<PairOnWorker> pair = std::move(on_workers_[turn]);
    context_.pool->Finish(pair->job);
    return std::move(pair->state);
  }
  void Pass(size_t turn) { next_turn_ = turn + 1; }

 private:
  const RunContext& run_;
  WalkContext& context_;
  const std::vector<PairRoute>& children_;
  Switches switches_;
  std::vector<std::unique_ptr<PairOnWorker>> on_workers_;
  size_t next_start_ = 0;
  size_t next_turn_ = 0;
};

// The levels the walker stands in, from the root pair down: each holds its
// two directories open for the subdirectories still to come, and the pairs
// done ahead below it hold theirs. Short of handles, the walker lets go of
// those it does not use at the moment and opens them again, by name and
// checked to be the same, when it comes back to them: a deep tree then
// costs openings, never a subtree.
class HeldDirectories {
 public:
  struct Level {
    Level(PairState& state, const PairRoute& route, SiblingsOnWorkers& siblings)
        : state(state), route(route), siblings(siblings) {}
    PairState& state;
    const PairRoute& route;
    SiblingsOnWorkers& siblings;
    size_t index = 0;  // among the levels, the root pair's 0
    int uses = 0;      // the walker works with its directories now
    bool lost = false;  // could not be opened again, which was said
  };

  // Keeps `level` among the levels while it lives.
  class Standing {
   public:
    Standing(HeldDirectories& held, Level& level) : held_(held) {
      level.index = held_.levels_.size();
      held_.levels_.push_back(&level);
    }
    ~Standing() { held_.levels_.pop_back(); }
    Standing(const Standing&) = delete;
    Standing& operator=(const Standing&) = delete;

   private:
    HeldDirectories& held_;
  };

  // Keeps the directories of `level` (if any) open while it lives, or
  // until End().
  class InUse final : public LevelInUse {
   public:
    explicit InUse(Level* level) : level_(level) {
      if (level_ != nullptr) ++level_->uses;
    }
    ~InUse() { End(); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    void End() override {
      if (level_ != nullptr) --level_->uses;
      level_ = nullptr;
    }

   private:
    Level* level_;
  };

  // Lets go of every directory the walk can spare now: those of levels
  // nobody works with, and those of pairs done ahead that wait for their
  // turn. Whether anything was closed.
  bool Relieve() {
    bool released = false;
    for (Level* level : levels_) {
      if (level->siblings.ReleaseDone()) released = true;
      if (level->uses > 0 || level->siblings.AnyRunning()) continue;
      PairState& state = level->state;
      if (state.source.is_open() || state.target.is_open()) released = true;
      state.Release();
    }
    return released;
  }

  // Opens again what `level` let go of, and first what its parent levels
  // did. False where that fails: said once, for the uppermost level.
  bool Restore(const RunContext& run, Level& level) {
    if (level.lost) return false;
    if (!level.state.source.released() && !level.state.target.released()) return true;
    InUse self(&level);
    Level* parent = level.index > 0 ? levels_[level.index - 1] : nullptr;
    if (parent != nullptr && !Restore(run, *parent)) {
      level.lost = true;
      return false;
    }
    InUse through(parent);
    level.lost = !RestorePair(run, level.route, level.state);
    return !level.lost;
  }

 private:
  std::vector<Level*> levels_;
};

// How many threads work on pairs and copies at once: as asked with /J, or
// chosen by where source and target lie (`round_trips`); one where the
// platform cannot take calls from several threads.
unsigned WorkersFor(const RunContext& run, bool round_trips);

// The threads of one walk besides the walker, for `workers` in all (none
// for one), set into `context` for the walk; they go with this object, once
// the walk is over.
class WalkWorkers {
 public:
  WalkWorkers(const RunContext& run, HandleGate& gate, unsigned workers, WalkContext& context);
  WalkWorkers(const WalkWorkers&) = delete;
  WalkWorkers& operator=(const WalkWorkers&) = delete;

  // Without /J, on local disks: where listing the root pair (`root`) waited
  // for the disk rather than the cache, more requests at once let the disk
  // serve them in a better order, and the pool widens at once, before
  // anything is measured.
  void WidenForColdDisk(const PairState& root);

 private:
  std::optional<TargetLister> lister_;
  std::optional<WorkerPool> pool_;
  std::optional<PoolFanout> fanout_;
  std::optional<WorkerPacing> pacing_;
};

}  // namespace ramifexor
