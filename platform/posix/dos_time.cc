#include "platform/posix/dos_time.h"

namespace ramifexor {

DosDateTime ToDosDateTime(time_t time, bool& in_range) {
  struct tm local {};
  in_range = false;
  if (localtime_r(&time, &local) == nullptr) {
    return time < 0 ? kEarliestDosDateTime : kLatestDosDateTime;
  }
  int year = local.tm_year + 1900;
  if (year < 1980) return kEarliestDosDateTime;
  if (year > 2107) return kLatestDosDateTime;
  in_range = true;
  return static_cast<DosDateTime>(year - 1980) << 25 |
         static_cast<DosDateTime>(local.tm_mon + 1) << 21 |
         static_cast<DosDateTime>(local.tm_mday) << 16 |
         static_cast<DosDateTime>(local.tm_hour) << 11 |
         static_cast<DosDateTime>(local.tm_min) << 5 |
         static_cast<DosDateTime>(local.tm_sec / 2);
}

namespace {

// How far local time is ahead of UTC at `moment`.
long OffsetAt(time_t moment) {
  struct tm local {};
  return localtime_r(&moment, &local) == nullptr ? 0 : local.tm_gmtoff;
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
