#include "platform/dos_time.h"

namespace vostrelund {

DosDateTime PackDosDateTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1980)
    return {static_cast<uint16_t>((1 << 5) | 1), 0};  // 1980-01-01 00:00:00
  if (year > 2107) {
    return {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
            static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};  // 2107-12-31 23:59:58
  }
  // A leap second (60) still has to fit the five bits of seconds/2.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  DosDateTime stamp;
  stamp.Date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  stamp.Time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  return stamp;
}

std::tm UnpackDosDateTime(DosDateTime stamp) {
  std::tm local{};
  local.tm_year = (stamp.Date >> 9) + 1980 - 1900;
  local.tm_mon = ((stamp.Date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.Date & 0x1F;
  local.tm_hour = stamp.Time >> 11;
  local.tm_min = (stamp.Time >> 5) & 0x3F;
  local.tm_sec = (stamp.Time & 0x1F) * 2;
  local.tm_isdst = -1;
  return local;
}

DosDateTime DosDateTimeFromUnix(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr)
    return PackDosDateTime(std::tm{});
  return PackDosDateTime(local);
}

namespace {

// The start of one local hour, as the library last found it.
struct HourStart {
  bool Known = false;
  uint16_t Date = 0;
  uint16_t Hour = 0;
  std::time_t Start = 0;
};

bool SameLocalTime(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::time_t UnixFromDosDateTime(DosDateTime stamp) {
  // mktime reads the zone file's status on every call, under a lock all threads share: a copy or a check
  // of every file of a site would pay for that once per file. The files of a site share few hours, so
  // each thread keeps the starts of the hours it met and adds the minutes and seconds; an answer is
  // used only when the zone, as loaded now, turns it back into the very same local time.
  thread_local HourStart hours[64];
  const std::tm wanted = UnpackDosDateTime(stamp);
  const uint16_t hour = static_cast<uint16_t>(stamp.Time >> 11);
  HourStart& slot = hours[(stamp.Date * 31u + hour) % 64];
  if (slot.Known && slot.Date == stamp.Date && slot.Hour == hour) {
    const std::time_t t = slot.Start + wanted.tm_min * 60 + wanted.tm_sec;
    std::tm back{};
    if (localtime_r(&t, &back) != nullptr && SameLocalTime(back, wanted))
      return t;
  }
  std::tm local = wanted;
  const std::time_t t = std::mktime(&local);
  // Only a time the zone has, exactly as asked: a day 0, a minute 63 or an hour that a change of the
  // clocks skips are left to mktime every time.
  if (t != static_cast<std::time_t>(-1) && SameLocalTime(local, wanted))
    slot = {true, stamp.Date, hour, t - wanted.tm_min * 60 - wanted.tm_sec};
  return t;
}

}  // namespace vostrelund
