// How many target entries a run may still remove (/LDMAX): a scheduled run
// whose source went wrong must not take the whole backup with it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/run_context.h"

namespace ramifexor {

// Asked before each removal, in the order of a walk on one thread: which
// entries go then never depends on the number of workers (a run with a
// limit does no pair's removals ahead of its turn). Without a limit every
// removal may go and nothing is counted.
//
// A removal is set aside whole first (Reserve: one for a file or a link,
// everything a dead branch would remove for the branch), then each entry
// removed is drawn from it (Draw); a removal that failed removed nothing
// and gives its share back (Undo).
class RemovalBudget {
 public:
  explicit RemovalBudget(std::optional<uint32_t> limit = std::nullopt) : limit_(limit) {}
  RemovalBudget(const RemovalBudget&) = delete;
  RemovalBudget& operator=(const RemovalBudget&) = delete;

  bool limited() const { return limit_.has_value(); }
  // Whether the limit has stopped a removal.
  bool stopped() const;

  enum class Verdict {
    kGoes,       // set aside
    kStopsHere,  // the first removal the limit stops: say so (WriteStop)
    kStopped,    // the limit stopped an earlier one: nothing more goes
  };
  // Sets `count` removals aside for what is about to be removed, if they fit
  // into what is left and the limit has stopped nothing yet. What an earlier
  // reservation left undrawn is dropped.
  Verdict Reserve(uint64_t count);
  // Writes the line of the limit and counts a failure, once the limit
  // stopped its first removal.
  void WriteStop(const RunContext& run) const;
  // Takes one removal out of the reservation; false when it is used up (the
  // entries grew since they were counted), and then that entry stays.
  bool Draw();
  // Gives back one drawn removal that failed.
  void Undo();

 private:
  const std::optional<uint32_t> limit_;
  mutable std::mutex mutex_;
  uint64_t used_ = 0;      // drawn and not undone
  uint64_t reserved_ = 0;  // set aside and not drawn yet
  bool stopped_ = false;
};

}  // namespace ramifexor
