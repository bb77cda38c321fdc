// The local time dates are shown in and its zone's abbreviation, by TZ: a zone
// of the tz database, the C run-time's own form, or a name no system knows.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "scoped_env.h"

namespace tw::platform {
namespace {

// Re-reads TZ when the test ends, after ScopedEnv has put it back.
struct TzReset {
  ~TzReset() { tzset(); }
};

void setTZ(test::ScopedEnv* env, const char* tz) {
  if (tz == nullptr) {
    env->Unset("TZ");
  } else {
    env->Set("TZ", tz);
  }
  tzset();
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Minutes east of UTC that `local` shows for the instant `t`.
int64_t offsetMinutes(const std::tm& local, std::time_t t) {
  const int64_t days = daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const int64_t seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return (seconds - static_cast<int64_t>(t)) / 60;
}

constexpr std::time_t kJanuary = 1736942400;      // Wed, 15 Jan 2025 12:00:00 UTC
constexpr std::time_t kJuly = 1751371200;         // Tue, 01 Jul 2025 12:00:00 UTC
constexpr std::time_t kNewYearsEve = 1735646400;  // Tue, 31 Dec 2024 12:00:00 UTC
constexpr std::time_t kApril2006 = 1143892800;    // Sat, 01 Apr 2006 12:00:00 UTC

TEST(Zone, TimeAndAbbreviationFollowTZ) {
  TzReset reset;
  test::ScopedEnv env;
  struct Case {
    const char* tz;
    std::time_t t;
    int64_t offset;  // minutes east of UTC
    const char* zone;
  } cases[] = {
      {"Europe/Berlin", kJanuary, 60, "CET"},
      {"Europe/Berlin", kJuly, 120, "CEST"},
      {":Europe/Berlin", kJuly, 120, "CEST"},
      {"Asia/Tokyo", kJanuary, 540, "JST"},
      {"Asia/Tokyo", kJuly, 540, "JST"},
      {"America/New_York", kJanuary, -300, "EST"},
      {"America/New_York", kJuly, -240, "EDT"},
      // Daylight time began on 2 April in 2006: that year's rules, not today's.
      {"America/New_York", kApril2006, -300, "EST"},
      {"Australia/Sydney", kJanuary, 660, "AEDT"},
      {"Australia/Sydney", kJuly, 600, "AEST"},
      // Already 2025 there; still the last day of a leap year in Berlin.
      {"Pacific/Auckland", kNewYearsEve, 780, "NZDT"},
      {"Europe/Berlin", kNewYearsEve, 60, "CET"},
      {"Etc/UTC", kJuly, 0, "UTC"},
      // The names the tz database has taken since CLDR met the zone.
      {"Asia/Kolkata", kJuly, 330, "IST"},
      {"Asia/Kathmandu", kJuly, 345, "+0545"},
      {"America/Bogota", kJanuary, -300, "-05"},
      // The C run-time's own form; its daylight rules are its own, so only
      // standard time is asked of it.
      {"UTC", kJuly, 0, "UTC"},
      {"UTC0", kJanuary, 0, "UTC"},
      {"CET-1CEST", kJanuary, 60, "CET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.t));
    setTZ(&env, c.tz);
    const std::tm local = LocalTime(c.t);
    EXPECT_EQ(offsetMinutes(local, c.t), c.offset);
    EXPECT_EQ(ZoneAbbreviation(local), c.zone);
    const int64_t days = daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    EXPECT_EQ(local.tm_wday, (days + 4) % 7);  // 1970-01-01 was a Thursday
    EXPECT_EQ(local.tm_yday, days - daysFromCivil(local.tm_year + 1900, 1, 1));
  }
}

TEST(Zone, UnknownNameIsTheSystemZone) {
  // The C library of other systems reads TZ itself, whatever it names.
  if (std::string(OSName()) != "windows") GTEST_SKIP() << "Windows maps tz names itself";
  TzReset reset;
  test::ScopedEnv env;
  for (std::time_t t : {kJanuary, kJuly}) {
    SCOPED_TRACE(t);
    setTZ(&env, nullptr);
    const std::tm system = LocalTime(t);
    const std::string systemZone = ZoneAbbreviation(system);
    setTZ(&env, "Mars/Olympus");
    const std::tm got = LocalTime(t);
    EXPECT_EQ(offsetMinutes(got, t), offsetMinutes(system, t));
    EXPECT_EQ(got.tm_isdst, system.tm_isdst);
    EXPECT_EQ(ZoneAbbreviation(got), systemZone);
    EXPECT_NE(systemZone.rfind("Mars", 0), 0u) << "read as the C run-time's form";
  }
}

}  // namespace
}  // namespace tw::platform
