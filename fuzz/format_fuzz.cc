// FormatThousands and FormatAge: the grouped number reads back as the value
// with a dot before every third digit from the right; an age is a whole
// non-negative number and a unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "sync/format.h"

namespace {

uint32_t Dos(const uint8_t* bytes) {
  // Every field within its range, so that both times are real dates.
  const uint32_t year = bytes[0] % 128, month = bytes[1] % 12 + 1, day = bytes[2] % 28 + 1;
  const uint32_t hour = bytes[3] % 24, minute = bytes[4] % 60, half_second = bytes[5] % 30;
  return year << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | half_second;
}

void CheckGrouping(int64_t value) {
  const std::string text = ramifexor::FormatThousands(value);
  std::string digits;
  size_t since_dot = 0;
  bool seen_dot = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      FUZZ_CHECK(i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9');
      FUZZ_CHECK(!seen_dot || since_dot == 3);
      seen_dot = true;
      since_dot = 0;
    } else {
      digits += c;
      ++since_dot;
    }
  }
  FUZZ_CHECK(!seen_dot || since_dot == 3);
  FUZZ_CHECK(digits == std::to_string(value));
  // No group but the first is shorter than three digits, and that one is not empty.
  const size_t first_dot = text.find('.');
  if (first_dot != std::string::npos) {
    const size_t lead = first_dot - (value < 0 ? 1 : 0);
    FUZZ_CHECK(lead >= 1 && lead <= 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t value;
  std::memcpy(&value, data, sizeof value);
  CheckGrouping(value);
  if (size < 20) return 0;
  uint32_t a = Dos(data + 8), b = Dos(data + 14);
  if (a < b) std::swap(a, b);
  const std::string age = ramifexor::FormatAge(a, b);
  const size_t blank = age.find(' ');
  FUZZ_CHECK(blank != std::string::npos && blank > 0);
  for (size_t i = 0; i < blank; ++i) FUZZ_CHECK(age[i] >= '0' && age[i] <= '9');
  const std::string unit = age.substr(blank + 1);
  FUZZ_CHECK(unit == "Tage" || unit == "Stunden" || unit == "Minuten" || unit == "Sekunden");
  return 0;
}
