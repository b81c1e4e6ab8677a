#include "sync/walk_workers.h"

#include <algorithm>
#include <cstdint>

#include "sync/removal_budget.h"

namespace ramifexor {
namespace {

// A pair done ahead holds its two directories open until its turn, and each
// level of the walk may have some (no more than two a worker in all): below
// this depth the walk stays on one thread, so that a deep tree needs hardly
// more handles than there.
constexpr size_t kDeepestOnWorkers = 16;

// Workers of a run that asks for no number. On local disks with a warm
// cache the work is the kernel's, done on the processors of the calls that
// ask for it: one worker for each processor the run may use keeps them all
// busy, and more only take turns on them (on two processors, eight workers
// took a warm rerun 13 % longer than two). That is where the run starts;
// two at the least, so that one lists or copies while the other waits for
// the disk. Where the calls wait instead, more workers finish more: a first
// copy is mostly creates, each waiting for the file system's locks and
// journal, and a cold disk serves more requests at once in a better order.
// The run then measures what more of them buy and takes them
// (WorkerPacing), up to kMostTunedWorkers: beyond that, threads and the
// handles they hold cost more than a local disk gives back. Where each call
// waits for a round trip, many wait at once from the start.
constexpr unsigned kFewestLocalWorkers = 2;
constexpr unsigned kMostLocalWorkers = 16;
constexpr unsigned kMostTunedWorkers = 32;
constexpr unsigned kColdLocalWorkers = 8;
constexpr unsigned kRemoteWorkers = 32;

unsigned LocalWorkers(ProcessServices& process) {
  return std::clamp(process.UsableProcessors(), kFewestLocalWorkers, kMostLocalWorkers);
}

// Whether listing the root pair waited for the disk rather than the cache.
// From the cache an entry takes a microsecond or two, from a disk tens to
// hundreds. A span shorter than two ticks of a coarse clock (Windows counts
// in steps of about 16 ms) may be no time at all.
bool ListingWaitedForDisk(const PairState& root) {
  constexpr uint32_t kMeasurableFrom = 20;        // milliseconds
  constexpr uint64_t kDiskFromMicroseconds = 20;  // an entry
  return root.listing_milliseconds >= kMeasurableFrom &&
         uint64_t{root.listing_milliseconds} * 1000 >= kDiskFromMicroseconds * root.listed_entries;
}

}  // namespace

bool MayRunAlongside(const WalkContext& context, const PairRoute& route) {
  if (context.pool == nullptr || context.source_chain.size() > kDeepestOnWorkers) return false;
  // Under a limit of removals, which entries go depends on the order in
  // which they are met: each pair removes in its turn.
  if (context.removals != nullptr && context.removals->limited()) return false;
  return route.folding.mirrored_instead.empty() && route.folding.partner.empty();
}

unsigned WorkersFor(const RunContext& run, bool round_trips) {
  if (!run.files.AllowsConcurrentCalls()) return 1;
  if (run.options.Workers != 0) return run.options.Workers;
  return round_trips ? kRemoteWorkers : LocalWorkers(run.process);
}

WalkWorkers::WalkWorkers(const RunContext& run, HandleGate& gate, unsigned workers,
                         WalkContext& context) {
  if (workers <= 1) return;
  lister_.emplace(run.files);
  context.target_lister = &*lister_;
  // The walker is one of the workers.
  pool_.emplace(workers - 1);
  pool_->SetWaitObserver(&gate);
  context.pool = &*pool_;
  fanout_.emplace(*pool_, run);
  context.fanout = &*fanout_;
  if (run.options.Workers == 0 && !context.round_trips()) {
    pacing_.emplace(run.process, *pool_,
                    WorkerTunerLimits{.start = workers,
                                      .fewest = kFewestLocalWorkers,
                                      .most = std::max(workers, kMostTunedWorkers)});
    context.pacing = &*pacing_;
  }
}

void WalkWorkers::WidenForColdDisk(const PairState& root) {
  // More processors than that keep theirs.
  if (pacing_ && ListingWaitedForDisk(root)) pacing_->StartFrom(kColdLocalWorkers);
}

}  // namespace ramifexor
