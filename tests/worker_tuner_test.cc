// How the count of workers follows what more of them buy, on a made-up feed
// of finished entries.
#include "sync/worker_tuner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace ramifexor::testing {
namespace {

// Entries a second that a walk finishes with so many workers (a first copy
// of small files finishes tens of thousands).
using Curve = std::function<double(unsigned workers)>;

constexpr uint32_t kInterval = 50;  // milliseconds

// Each doubling pays until sixteen, then costs: file creates that wait for
// the file system's journal, until its locks are the limit.
double Creates(unsigned workers) {
  return workers <= 16 ? 10000.0 * workers : 160000.0 - 3000.0 * (workers - 16);
}
// Work on the processors alone: more workers than `start` take turns on
// them, at a cost of 13 %.
Curve Warm(unsigned start) {
  return [start](unsigned workers) { return workers <= start ? 10000.0 * workers : 8700.0 * start; };
}

// Feeds `intervals` intervals of `curve` to `tuner`, each off by up to
// `noise` (a share of the rate) in a fixed pattern; the count of each
// interval.
std::vector<unsigned> Drive(WorkerTuner& tuner, const Curve& curve, int intervals,
                            double noise = 0) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> off(-noise, noise);
  std::vector<unsigned> counts;
  for (int i = 0; i < intervals; ++i) {
    counts.push_back(tuner.workers());
    const double rate = curve(tuner.workers()) * (1 + off(random));
    tuner.Next({.finished = static_cast<uint64_t>(rate * kInterval / 1000),
                .milliseconds = kInterval});
  }
  return counts;
}

// How many of the last `last` intervals ran at other than `workers`.
long Away(const std::vector<unsigned>& counts, size_t last, unsigned workers) {
  return std::count_if(counts.end() - static_cast<long>(last), counts.end(),
                       [workers](unsigned count) { return count != workers; });
}

// It climbs while a wider step finishes clearly more, settles on the best,
// and only now and then tries one step either way again.
TEST(WorkerTuner, SettlesWhereMoreWorkersStopPaying) {
  const struct {
    const char* name;
    Curve curve;
    unsigned start;
    double noise;
    unsigned settled;
  } cases[] = {
      {"creates, two processors", Creates, 2, 0, 16},
      {"creates, seven processors", Creates, 7, 0, 14},
      {"creates, noisy", Creates, 2, 0.05, 16},
      {"warm", Warm(4), 4, 0, 4},
      {"warm, noisy", Warm(4), 4, 0.05, 4},
      {"always more", [](unsigned workers) { return 10000.0 * workers; }, 2, 0, 32},
      {"a dip before the gain",
       [](unsigned workers) {
         return workers == 4 ? 95000.0 : workers < 4 ? 100000.0 : 100000.0 + 2000.0 * workers;
       },
       2, 0, 32},
      {"no count does better", [](unsigned) { return 50000.0; }, 4, 0, 4},
      {"gains within the noise",
       [](unsigned workers) { return 100000.0 + 100.0 * workers; }, 2, 0.02, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerTuner tuner({.start = c.start, .fewest = 2, .most = 32});
    const std::vector<unsigned> counts = Drive(tuner, c.curve, 400, c.noise);
    EXPECT_LE(Away(counts, 300, c.settled), 300 / WorkerTuner::kHoldIntervals * 3);
    // Trials the wrong way are over after an interval each: two wider and
    // one narrower at the most.
    for (size_t i = 100; i + 3 < counts.size(); ++i) {
      if (counts[i] != c.settled && counts[i + 1] != c.settled && counts[i + 2] != c.settled) {
        EXPECT_EQ(counts[i + 3], c.settled) << "interval " << i;
      }
    }
  }
}

// When what the walk does changes, so that more workers only cost, it goes
// back down to where it started, and no further.
TEST(WorkerTuner, NarrowsWhenTheRateFalls) {
  WorkerTuner tuner({.start = 2, .fewest = 2, .most = 32});
  EXPECT_EQ(Drive(tuner, Creates, 100).back(), 16u);
  const std::vector<unsigned> counts = Drive(tuner, Warm(2), 400);
  EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), 2u);
  EXPECT_LE(Away(counts, 200, 2), 200 / WorkerTuner::kHoldIntervals * 3);
}

// Short of handles, it halves the count, never widens past that again, and
// may go below where it started.
TEST(WorkerTuner, NarrowsForGoodWhenHandlesRunShort) {
  WorkerTuner tuner({.start = 4, .fewest = 2, .most = 32});
  Drive(tuner, Creates, 100);
  ASSERT_EQ(tuner.workers(), 16u);
  EXPECT_EQ(tuner.Next({.finished = 8000, .milliseconds = kInterval, .handles_short = true}), 8u);
  const std::vector<unsigned> counts = Drive(tuner, Creates, 200);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 8u);
  for (int i = 0; i < 3; ++i) tuner.Next({.milliseconds = kInterval, .handles_short = true});
  EXPECT_EQ(tuner.workers(), 2u);
}

// Intervals with too few entries to tell a rate are measured on together,
// and so is the first one until it is long enough to be worth a trial; a
// clock that did not move tells nothing.
TEST(WorkerTuner, JudgesOnlyEnoughEntriesOverEnoughTime) {
  WorkerTuner tuner({.start = 2, .fewest = 2, .most = 32});
  const uint64_t few = WorkerTuner::kFewestEntries / 4;
  const uint32_t part = WorkerTuner::kFirstMilliseconds / 4;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tuner.Next({.finished = few, .milliseconds = part}), 2u);
  EXPECT_EQ(tuner.Next({.finished = few, .milliseconds = part}), 2u) << "not long enough";
  // Together they are enough for the baseline, and the next step is tried.
  EXPECT_EQ(tuner.Next({.finished = few, .milliseconds = part}), 4u);
  EXPECT_EQ(tuner.Next({.finished = few, .milliseconds = 1000}), 4u) << "too few entries";
  WorkerTuner frozen({.start = 2, .fewest = 2, .most = 32});
  for (int i = 0; i < 50; ++i) frozen.Next({.finished = 100000, .milliseconds = 0});
  EXPECT_EQ(frozen.workers(), 2u);
}

// A cold disk moves the start up at once; the climb goes on from there.
TEST(WorkerTuner, StartsAnewFromACountKnownToPay) {
  WorkerTuner tuner({.start = 2, .fewest = 2, .most = 32});
  tuner.StartFrom(8);
  EXPECT_EQ(tuner.workers(), 8u);
  const std::vector<unsigned> counts = Drive(tuner, Warm(8), 100);
  EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), 8u);
  EXPECT_EQ(counts.back(), 8u);
}

}  // namespace
}  // namespace ramifexor::testing
