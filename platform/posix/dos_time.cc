#include "platform/posix/dos_time.h"

#include <cstdint>

namespace ramifexor {

namespace {

DosDateTime Pack(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<DosDateTime>(year - 1980) << 25 | static_cast<DosDateTime>(month) << 21 |
         static_cast<DosDateTime>(day) << 16 | static_cast<DosDateTime>(hour) << 11 |
         static_cast<DosDateTime>(minute) << 5 | static_cast<DosDateTime>(second / 2);
}

DosDateTime ToDosDateTimeSlowly(time_t time, bool& in_range) {
  struct tm local {};
  in_range = false;
  if (localtime_r(&time, &local) == nullptr) {
    return time < 0 ? kEarliestDosDateTime : kLatestDosDateTime;
  }
  int year = local.tm_year + 1900;
  if (year < 1980) return kEarliestDosDateTime;
  if (year > 2107) return kLatestDosDateTime;
  in_range = true;
  return Pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The calendar date of a count of days since 1970-01-01 (proleptic
// Gregorian), by the well-known era arithmetic.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// How far local time is ahead of UTC at `moment`; false where the zone
// cannot say.
bool OffsetAt(time_t moment, long& offset) {
  struct tm local {};
  if (localtime_r(&moment, &local) == nullptr) return false;
  offset = local.tm_gmtoff;
  return true;
}

// The zone's offset is looked up once per hour of file times, not once per
// file: a walk converts the time of every entry it lists, and the C
// library's conversion costs more than the rest of a listed entry. An hour
// is cached only when its first and last second have the same offset. The
// cache belongs to one thread and is dropped when the zone changes.
class HourOffsets {
 public:
  bool Lookup(time_t time, long& offset) {
    if (tzname[0] != zone_names_[0] || tzname[1] != zone_names_[1] || timezone != zone_offset_) {
      for (Slot& slot : slots_) slot.hour = kNoHour;
      zone_names_[0] = tzname[0];
      zone_names_[1] = tzname[1];
      zone_offset_ = timezone;
    }
    const int64_t hour = time >= 0 ? time / 3600 : (time - 3599) / 3600;
    Slot& slot = slots_[static_cast<uint64_t>(hour) % kSlots];
    if (slot.hour != hour) {
      long first = 0;
      long last = 0;
      if (!OffsetAt(static_cast<time_t>(hour * 3600), first) ||
          !OffsetAt(static_cast<time_t>(hour * 3600 + 3599), last) || first != last) {
        return false;
      }
      slot.hour = hour;
      slot.offset = first;
    }
    offset = slot.offset;
    return true;
  }

 private:
  static constexpr int64_t kNoHour = INT64_MIN;
  static constexpr size_t kSlots = 64;
  struct Slot {
    int64_t hour = kNoHour;
    long offset = 0;
  };
  Slot slots_[kSlots];
  const char* zone_names_[2] = {nullptr, nullptr};
  long zone_offset_ = 0;
};

}  // namespace

DosDateTime ToDosDateTime(time_t time, bool& in_range) {
  static thread_local HourOffsets offsets;
  long offset = 0;
  if (!offsets.Lookup(time, offset)) return ToDosDateTimeSlowly(time, in_range);
  const int64_t local = static_cast<int64_t>(time) + offset;
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t seconds_of_day = local - days * 86400;
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  in_range = false;
  if (year < 1980) return kEarliestDosDateTime;
  if (year > 2107) return kLatestDosDateTime;
  in_range = true;
  const int second_of_day = static_cast<int>(seconds_of_day);
  return Pack(year, month, day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

namespace {

// How far local time is ahead of UTC at `moment`, 0 where the zone cannot say.
long OffsetAt(time_t moment) {
  long offset = 0;
  return OffsetAt(moment, offset) ? offset : 0;
}

}  // namespace

time_t FromDosDateTime(DosDateTime dos) {
  struct tm local {};
  local.tm_year = static_cast<int>(dos >> 25 & 0x7F) + 80;
  local.tm_mon = static_cast<int>(dos >> 21 & 0x0F) - 1;
  local.tm_mday = static_cast<int>(dos >> 16 & 0x1F);
  local.tm_hour = static_cast<int>(dos >> 11 & 0x1F);
  local.tm_min = static_cast<int>(dos >> 5 & 0x3F);
  local.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  // The wall-clock reading as if it were UTC, then moved by the zone's
  // offset at that moment; a second look settles readings next to a change
  // of offset. In the repeated hour either moment reads back as the same
  // local time. (mktime would do the same, but it looks at the zone file
  // again on every call: one system call per copied file.)
  const time_t as_utc = timegm(&local);
  time_t moment = as_utc - OffsetAt(as_utc);
  const long settled = OffsetAt(moment);
  if (as_utc - settled != moment) moment = as_utc - settled;
  return moment;
}

}  // namespace ramifexor
