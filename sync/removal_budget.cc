#include "sync/removal_budget.h"

#include "base/messages.h"
#include "sync/format.h"

namespace ramifexor {

bool RemovalBudget::stopped() const {
  if (!limit_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool RemovalBudget::Reserve(const RunContext& run, uint64_t count) {
  if (!limit_) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_ = 0;
    if (!stopped_ && used_ + count <= *limit_) {
      reserved_ = count;
      return true;
    }
    if (stopped_) return false;
    stopped_ = true;
  }
  NoteFailure(run);
  run.out.Write("\r\n" + Text(Message::kRemovalLimitReached, {FormatThousands(*limit_)}) + "\r\n");
  return false;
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
