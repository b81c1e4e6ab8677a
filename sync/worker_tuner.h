// How many workers a run that asks for no number uses from moment to
// moment, found by measuring what more of them buy.
//
// Where the work is the processors', one worker for each keeps them busy
// and more only take turns on them. Where each call waits, for the file
// system's locks and journal as a file is created, or for a disk, the
// processors idle meanwhile and more workers finish more: how many more
// pay depends on the machine, the file system and the load, and is found
// by trying. The tuner climbs from where it starts while each wider step
// (twice the workers, or four times where twice bought nothing) finishes
// clearly more entries in the same time, goes back to the last count that
// did, and holds there; now and then it tries again, since what
// the walk does changes as it goes. It never goes below where it started
// unless handles run short: short of handles, work ahead waits anyway, and
// fewer workers hold fewer.
#pragma once

#include <cstdint>

namespace ramifexor {

struct WorkerTunerLimits {
  unsigned start = 2;   // the count to begin with (one for each processor)
  unsigned fewest = 2;  // never below this
  unsigned most = 32;   // never above this
};

// What the walk did in one interval.
struct WorkerTunerSample {
  uint64_t finished = 0;        // entries finished
  uint32_t milliseconds = 0;    // how long the interval lasted
  bool handles_short = false;   // work ahead found too few handles free
};

class WorkerTuner {
 public:
  // Fewer entries than this in an interval say too little about a rate: the
  // interval is measured on until they are in.
  static constexpr uint64_t kFewestEntries = 256;
  // The first measure lasts at least this long: a run over sooner is too
  // short for any trial to pay back what it costs (a warm rerun of a small
  // tree takes less than a tenth of a second, and more workers than
  // processors slow it down).
  static constexpr uint32_t kFirstMilliseconds = 150;
  // A step counts as better only where it finishes this much more (in
  // thousandths): less is within the noise of a shared machine, and every
  // step wider costs memory and handles.
  static constexpr uint64_t kGainPerMille = 80;
  // Intervals held before trying again: each try costs an interval or two
  // at a worse count.
  static constexpr unsigned kHoldIntervals = 40;
  // A held rate that falls by this much (in thousandths) has the tuner try
  // again at once: the walk has come to different work.
  static constexpr uint64_t kFallPerMille = 300;

  explicit WorkerTuner(WorkerTunerLimits limits);

  unsigned workers() const;
  // Takes in one interval at workers() and says how many workers to have
  // for the next one.
  unsigned Next(const WorkerTunerSample& sample);
  // Begins anew from `workers` (within the limits), as if it were where the
  // tuner started: a cold disk is known to want more before any measuring.
  void StartFrom(unsigned workers);

 private:
  enum class Phase { kBaseline, kWider, kNarrower, kHold };
  // From `rate`, measured at current_ just now, tries wider, or narrower
  // where wider is not to be had.
  void Climb(uint64_t rate);
  void TryNarrower();
  void Hold();
  void TakeIn(uint64_t rate);
  static bool Better(uint64_t rate, uint64_t than);

  WorkerTunerLimits limits_;
  Phase phase_ = Phase::kBaseline;
  unsigned current_;      // the count settled on (or being measured afresh)
  unsigned trying_ = 0;   // the count on trial in kWider and kNarrower
  uint64_t best_rate_ = 0;  // entries a second at current_
  unsigned held_ = 0;       // intervals held
  bool widened_ = false;    // the running climb got wider than it began
  bool leapt_ = false;      // it tried twice the step after one that failed
  WorkerTunerSample pending_;  // an interval too short to judge so far
};

}  // namespace ramifexor
