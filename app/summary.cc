/*
 * Turns the run's counters into the closing report. PrintSummary collects the lines in one string
 * and writes it once. A list-only run stops after the file and byte counts; other runs add elapsed
 * seconds and two speeds.
 */
#include "app/summary.h"

#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "base/run_options.h"
#include "base/run_statistics.h"
#include "sync/format.h"

namespace ramifexor {
namespace {

std::string Number(uint64_t value) { return FormatThousands(static_cast<int64_t>(value)); }

}  // namespace

// Rounds to the nearest whole number, ties to the even one: 2500 / 1000 gives 2, 3500 / 1000 gives
// 4. A zero divisor gives 0.
uint64_t DivideRounded(uint64_t dividend, uint64_t divisor) {
  if (divisor == 0) return 0;
  uint64_t quotient = dividend / divisor;
  uint64_t remainder = dividend % divisor;
  // Compare 2 * remainder with divisor without overflowing.
  if (remainder > divisor - remainder || (remainder == divisor - remainder && quotient % 2 == 1)) {
    ++quotient;
  }
  return quotient;
}

void PrintSummary(const RunContext& run) {
  const RunStatistics& statistics = run.counts;
  const uint64_t bytes = static_cast<uint64_t>(statistics.BytesCopied);
  // Time counted in both sums is taken off once: 600 + 500 - 300 gives 800.
  const uint32_t milliseconds = statistics.ReadMilliseconds + statistics.WriteMilliseconds -
                                statistics.BothMilliseconds;
  std::string report = "\r\n";
  auto line = [&report](Message message, std::initializer_list<std::string_view> values) {
    report += Text(message, values) + "\r\n";
  };
  line(Message::kDone, {});
  line(Message::kDirectoriesScanned, {Number(statistics.DirectoriesScanned)});
  if (run.options.ListOnly) {
    // Nothing was read or written, so there are no times or speeds.
    line(Message::kFilesWouldBeCopied, {Number(statistics.FilesCopied)});
    line(Message::kBytesWouldBeCopied, {Number(bytes)});
    run.out.Write(report);
    return;
  }
  line(Message::kFilesCopied, {Number(statistics.FilesCopied)});
  line(Message::kBytesCopied, {Number(bytes), Number(DivideRounded(milliseconds, 1000))});
  line(Message::kSpeeds, {});
  // Bytes per millisecond equal thousands of bytes per second: 5,000,000 bytes in 2,000 ms give
  // 2,500.
  line(Message::kReadSpeed, {Number(DivideRounded(bytes, statistics.ReadMilliseconds))});
  line(Message::kWriteSpeed, {Number(DivideRounded(bytes, statistics.WriteMilliseconds))});
  run.out.Write(report);
}

}  // namespace ramifexor
