/*
 * Turns numbers and packed DOS times into text: counts get dots between thousands, and the gap
 * between two times becomes one rounded number in a single unit.
 */
#include "sync/format.h"

#include <cmath>

#include "base/messages.h"

namespace ramifexor {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so a leap day comes last and shifts no later month.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

double DayNumber(DosDateTime time) {
  int64_t days = DaysFromCivil(1980 + (time >> 25 & 0x7F), time >> 21 & 0x0F, time >> 16 & 0x1F);
  // Seconds are stored halved, so times differ in steps of two.
  double seconds = (time >> 11 & 0x1F) * 3600.0 + (time >> 5 & 0x3F) * 60.0 + (time & 0x1F) * 2.0;
  return static_cast<double>(days) + seconds / 86400.0;
}

}  // namespace

std::string FormatThousands(int64_t Value) {
  const std::string digits = std::to_string(Value);
  // The sign is no digit: "-100", not "-.100".
  const size_t first = Value < 0 ? 1 : 0;
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counted from the right: 1234567 has 6 and 3 digits left at its 2 and 5, giving 1.234.567.
    if (i > first && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return text;
}

std::string FormatAge(DosDateTime Newer, DosDateTime Older) {
  double x = DayNumber(Newer) - DayNumber(Older);
  double value;
  Message unit;
  // A larger unit needs more than two of itself, so 1.5 days shows as 36 hours; a negative gap
  // falls through to seconds.
  if (x > 2) {
    value = x;
    unit = Message::kAgeDays;
  } else if (x > 1.0 / 12) {
    value = x * 24;
    unit = Message::kAgeHours;
  } else if (x > 1.0 / 720) {
    value = x * 24 * 60;
    unit = Message::kAgeMinutes;
  } else {
    value = x * 24 * 60 * 60;
    unit = Message::kAgeSeconds;
  }
  // std::round takes halves away from zero.
  return Text(unit, {std::to_string(static_cast<long long>(std::round(value)))});
}

}  // namespace ramifexor
