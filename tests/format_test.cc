/*
 * Tables of inputs and expected texts pin down two formatters: integers grouped with dots, and the
 * span between two packed times in a single German unit. Dos builds the packed times from calendar
 * fields. One loop walks each table with a non-fatal expectation per row, so one failing row does
 * not hide the next.
 */
#include "sync/format.h"

#include <gtest/gtest.h>

namespace ramifexor {
namespace {

// Seconds are halved to fit their field: 58 is stored as 29, and an odd second would be lost. The
// year 2044 gives 64 << 25, which is 2^31.
DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<DosDateTime>(year - 1980) << 25 | static_cast<DosDateTime>(month) << 21 |
         static_cast<DosDateTime>(day) << 16 | static_cast<DosDateTime>(hour) << 11 |
         static_cast<DosDateTime>(minute) << 5 | static_cast<DosDateTime>(second / 2);
}

TEST(FormatThousands, GroupsThreeDigits) {
  // INT64_MIN is a case of its own because its magnitude does not fit in int64_t.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},          {7, "7"},           {999, "999"},
      {1000, "1.000"},   {12345, "12.345"},  {999999, "999.999"},
      {1000000, "1.000.000"}, {1234567, "1.234.567"},
      {INT64_MAX, "9.223.372.036.854.775.807"},
      {-100, "-100"},    {-1000, "-1.000"},  {-123456, "-123.456"},
      {INT64_MIN, "-9.223.372.036.854.775.808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text) << value;
}

TEST(FormatAge, ChoosesTheUnitAndRoundsHalvesAway) {
  struct Case {
    DosDateTime newer, older;
    const char* text;
  };
  // Sixty hours are 2.5 days and give 3 Tage, 84 hours are 3.5 and give 4, while exactly 48 hours
  // stay in hours.
  const Case cases[] = {
      {Dos(2024, 3, 3, 10, 0, 0), Dos(2024, 3, 1, 10, 0, 0), "48 Stunden"},
      {Dos(2024, 3, 4, 12, 0, 0), Dos(2024, 3, 1, 0, 0, 0), "4 Tage"},
      {Dos(2024, 3, 3, 12, 0, 0), Dos(2024, 3, 1, 0, 0, 0), "3 Tage"},
      {Dos(2024, 3, 1, 11, 30, 0), Dos(2024, 3, 1, 10, 0, 0), "90 Minuten"},
      {Dos(2024, 3, 1, 10, 1, 40), Dos(2024, 3, 1, 10, 0, 0), "100 Sekunden"},
      {Dos(2024, 3, 1, 12, 0, 4), Dos(2024, 3, 1, 12, 0, 0), "4 Sekunden"},
      {Dos(2024, 3, 1, 12, 1, 0), Dos(2024, 3, 1, 12, 0, 58), "2 Sekunden"},
      {Dos(2024, 3, 1, 0, 0, 0), Dos(2024, 2, 28, 0, 0, 0), "48 Stunden"},  // leap day
      {Dos(2050, 1, 1, 0, 0, 0), Dos(2040, 1, 1, 0, 0, 0), "3653 Tage"},    // across 2044
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAge(c.newer, c.older), c.text);
}

}  // namespace
}  // namespace ramifexor
