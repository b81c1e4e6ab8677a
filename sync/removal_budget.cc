/*
 * Holds removals to an optional limit: under one mutex, Reserve checks a whole batch, and Draw and
 * Undo move the used count.
 */
#include "sync/removal_budget.h"

#include "base/messages.h"
#include "sync/format.h"

namespace ramifexor {

bool RemovalBudget::stopped() const {
  if (!limit_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

RemovalBudget::Verdict RemovalBudget::Reserve(uint64_t count) {
  if (!limit_) return Verdict::kGoes;
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared first, so after a refusal Draw finds nothing to take.
  reserved_ = 0;
  if (stopped_) return Verdict::kStopped;
  // With a limit of 10 and 8 used, 2 more fit; 3 stop this batch and every later one, even of 1.
  if (used_ + count <= *limit_) {
    reserved_ = count;
    return Verdict::kGoes;
  }
  stopped_ = true;
  return Verdict::kStopsHere;
}

void RemovalBudget::WriteStop(const RunContext& run) const {
  NoteFailure(run);
  run.out.Write("\r\n" + Text(Message::kRemovalLimitReached, {FormatThousands(*limit_)}) + "\r\n");
}

bool RemovalBudget::Draw() {
  if (!limit_) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (reserved_ == 0) return false;
  --reserved_;
  ++used_;
  return true;
}

void RemovalBudget::Undo() {
  if (!limit_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (used_ > 0) --used_;
}

}  // namespace ramifexor
