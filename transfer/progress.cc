#include "transfer/progress.h"

#include <string>

#include "base/console.h"
#include "base/messages.h"

namespace ramifexor {
namespace {

// Wide enough for the longest text Show writes: " 99 % " and a speed of
// up to 999.999,9 MByte/s.
constexpr size_t kWidestText = 24;

// Tenths as a German decimal number with dots between thousands: 12345 ->
// "1.234,5".
std::string Tenths(uint64_t tenths) {
  const std::string whole = std::to_string(tenths / 10);
  std::string text;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) text += '.';
    text += whole[i];
  }
  text += ',';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

}  // namespace

Progress::Progress(const RunContext& run, uint64_t total) : out_(run.out), total_(total) {
  active_ = total > 0 && out_.RoomForPassing(kWidestText);
  if (active_) last_ = run.process.MonotonicMilliseconds();
}

void Progress::Show(uint32_t now) {
  // The outcome follows at once.
  const uint64_t done = done_.load(std::memory_order_relaxed);
  if (done >= total_) return;
  const uint64_t span = now - last_;
  // Bytes per millisecond are kByte/s; a hundredth of that, tenths of a
  // MByte/s, rounded.
  const uint64_t tenths = ((done - done_at_last_) + span * 50) / (span * 100);
  std::string text = " ";
  text += Text(Message::kFileProgress, {std::to_string(done * 100 / total_), Tenths(tenths)});
  out_.ShowPassing(text);
  last_ = now;
  done_at_last_ = done;
  wait_ = kEveryMilliseconds;
}

}  // namespace ramifexor
