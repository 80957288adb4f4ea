#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vostrelund {
namespace {

std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

TEST(DosDateTime, PacksEveryFieldIntoItsBits) {
  struct Case {
    std::tm Local;
    uint16_t Date;
    uint16_t Time;
  };
  const Case cases[] = {
      {Local(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {Local(2023, 7, 3, 14, 5, 0), static_cast<uint16_t>((43 << 9) | (7 << 5) | 3),
       static_cast<uint16_t>((14 << 11) | (5 << 5))},
      // odd seconds go down to the even second below
      {Local(2023, 7, 3, 10, 15, 31), static_cast<uint16_t>((43 << 9) | (7 << 5) | 3),
       static_cast<uint16_t>((10 << 11) | (15 << 5) | 15)},
      {Local(2107, 12, 31, 23, 59, 59), static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
       static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)},
      // outside the years the form holds: the first or last stamp it can hold
      {Local(1970, 6, 15, 12, 0, 0), 0x0021, 0x0000},
      {Local(2200, 6, 15, 12, 0, 0), static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
       static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)},
  };
  for (const Case& c : cases) {
    const DosDateTime packed = PackDosDateTime(c.Local);
    EXPECT_EQ(packed.Date, c.Date) << c.Local.tm_year + 1900;
    EXPECT_EQ(packed.Time, c.Time) << c.Local.tm_year + 1900;
  }
}

TEST(DosDateTime, UnpacksToTheEvenSecondAndPacksBackUnchanged) {
  const DosDateTime stamp = PackDosDateTime(Local(2019, 2, 28, 23, 58, 47));
  const std::tm local = UnpackDosDateTime(stamp);
  EXPECT_EQ(local.tm_year, 2019 - 1900);
  EXPECT_EQ(local.tm_mon, 1);
  EXPECT_EQ(local.tm_mday, 28);
  EXPECT_EQ(local.tm_hour, 23);
  EXPECT_EQ(local.tm_min, 58);
  EXPECT_EQ(local.tm_sec, 46);
  EXPECT_EQ(DosDateTimeFromUnix(UnixFromDosDateTime(stamp)), stamp);
}

TEST(DosDateTime, TwoSecondsOfOneSlotCompareEqualAndTheNextSlotDoesNot) {
  std::tm a = Local(2024, 3, 5, 10, 0, 0);
  std::tm b = Local(2024, 3, 5, 10, 0, 1);
  std::tm c = Local(2024, 3, 5, 10, 0, 2);
  EXPECT_EQ(DosDateTimeFromUnix(std::mktime(&a)), DosDateTimeFromUnix(std::mktime(&b)));
  EXPECT_NE(DosDateTimeFromUnix(std::mktime(&b)), DosDateTimeFromUnix(std::mktime(&c)));
}

bool Shows(std::time_t t, const std::tm& wanted) {
  std::tm local{};
  return localtime_r(&t, &local) != nullptr && local.tm_year == wanted.tm_year && local.tm_mon == wanted.tm_mon &&
         local.tm_mday == wanted.tm_mday && local.tm_hour == wanted.tm_hour && local.tm_min == wanted.tm_min &&
         local.tm_sec == wanted.tm_sec;
}

// Every local time of a year, in zones whose clocks move by an hour and by half an hour, turns into the
// instant mktime gives; an hour the clocks pass twice into one of its two instants. Stamps of one hour
// are asked for again and again, as a copy of a site does.
TEST(DosDateTime, TurnsLocalTimesIntoTheInstantsTheZoneGives) {
  const char* const old = std::getenv("TZ");
  const std::string saved = old == nullptr ? "" : old;
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (int day = 0; day < 366; ++day) {
      for (int minute = 0; minute < 24 * 60; minute += 13) {
        std::tm asked = Local(2024, 1, 1 + day, minute / 60, minute % 60, 2 * (minute % 30));
        std::tm normal = asked;
        std::mktime(&normal);  // day 366 of the year into its month
        const DosDateTime stamp = PackDosDateTime(normal);
        const std::tm wanted = UnpackDosDateTime(stamp);
        for (int again = 0; again < 2; ++again) {
          const std::time_t ours = UnixFromDosDateTime(stamp);
          std::tm reference = wanted;
          const std::time_t theirs = std::mktime(&reference);
          const bool exists = reference.tm_hour == wanted.tm_hour && reference.tm_min == wanted.tm_min;
          if (!exists)
            continue;  // an hour the clocks skip: whatever mktime makes of it
          SCOPED_TRACE(std::string(zone) + " day " + std::to_string(day) + " minute " + std::to_string(minute));
          EXPECT_TRUE(Shows(ours, wanted));
          const bool twice = Shows(theirs - 3600, wanted) || Shows(theirs + 3600, wanted) ||
                             Shows(theirs - 1800, wanted) || Shows(theirs + 1800, wanted);
          if (!twice) {
            EXPECT_EQ(ours, theirs);
          }
        }
      }
    }
  }
  // The zone changes while the program runs: a stamp met before means another instant now.
  const DosDateTime stamp = PackDosDateTime(Local(2024, 7, 3, 14, 20, 10));
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::time_t inBerlin = UnixFromDosDateTime(stamp);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(UnixFromDosDateTime(stamp), inBerlin - 7 * 3600);
  if (old == nullptr)
    unsetenv("TZ");
  else
    setenv("TZ", saved.c_str(), 1);
  tzset();
}

}  // namespace
}  // namespace vostrelund
