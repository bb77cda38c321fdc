// Local time and its zone's abbreviation on Windows, which names its zones in
// words ("W. Europe Standard Time") where dates want letters ("CET"), and
// whose C run-time reads no tz-database name ("Europe/Berlin") in TZ.
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

// --- Zone names ---

struct TzName {
  std::string_view name;
  unsigned char key;  // index in kWindowsZoneKeys
};
#include "platform/zone_names_windows.inc"

static_assert(std::size(kWindowsZoneKeys) <= 256, "a key index is one byte");
static_assert(std::is_sorted(std::begin(kTzNames), std::end(kTzNames),
                             [](const TzName& a, const TzName& b) { return a.name < b.name; }),
              "the names are searched by halves");

// The registry key of the Windows zone a tz-database name stands for.
const char* windowsKey(std::string_view name) {
  auto it = std::lower_bound(std::begin(kTzNames), std::end(kTzNames), name,
                             [](const TzName& entry, std::string_view n) { return entry.name < n; });
  if (it == std::end(kTzNames) || it->name != name) return nullptr;
  return kWindowsZoneKeys[it->key];
}

// The usual abbreviations of the zones most people live in, by the zone's
// registry key name (English on every system), standard time first.
struct ZoneNames {
  const char* key;
  const char* standard;
  const char* daylight;
};
constexpr ZoneNames kZones[] = {
    {"UTC", "UTC", "UTC"},
    {"GMT Standard Time", "GMT", "BST"},
    {"Greenwich Standard Time", "GMT", "GMT"},
    {"Sao Tome Standard Time", "GMT", "GMT"},
    {"W. Europe Standard Time", "CET", "CEST"},
    {"Romance Standard Time", "CET", "CEST"},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"FLE Standard Time", "EET", "EEST"},
    {"GTB Standard Time", "EET", "EEST"},
    {"Egypt Standard Time", "EET", "EEST"},
    {"Middle East Standard Time", "EET", "EEST"},
    {"West Bank Standard Time", "EET", "EEST"},
    {"Kaliningrad Standard Time", "EET", "EET"},
    {"Libya Standard Time", "EET", "EET"},
    {"Israel Standard Time", "IST", "IDT"},
    {"Russian Standard Time", "MSK", "MSK"},
    {"Volgograd Standard Time", "MSK", "MSK"},
    {"South Africa Standard Time", "SAST", "SAST"},
    {"W. Central Africa Standard Time", "WAT", "WAT"},
    {"E. Africa Standard Time", "EAT", "EAT"},
    {"Sudan Standard Time", "CAT", "CAT"},
    {"South Sudan Standard Time", "CAT", "CAT"},
    {"Namibia Standard Time", "CAT", "CAT"},
    {"Pakistan Standard Time", "PKT", "PKST"},
    {"India Standard Time", "IST", "IST"},
    {"China Standard Time", "CST", "CST"},
    {"Taipei Standard Time", "CST", "CST"},
    {"Tokyo Standard Time", "JST", "JST"},
    {"Korea Standard Time", "KST", "KST"},
    {"North Korea Standard Time", "KST", "KST"},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"Tasmania Standard Time", "AEST", "AEDT"},
    {"E. Australia Standard Time", "AEST", "AEST"},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"AUS Central Standard Time", "ACST", "ACST"},
    {"W. Australia Standard Time", "AWST", "AWST"},
    {"New Zealand Standard Time", "NZST", "NZDT"},
    {"Hawaiian Standard Time", "HST", "HST"},
    {"Aleutian Standard Time", "HST", "HDT"},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Pacific Standard Time (Mexico)", "PST", "PDT"},
    {"Mountain Standard Time", "MST", "MDT"},
    {"Mountain Standard Time (Mexico)", "MST", "MDT"},
    {"US Mountain Standard Time", "MST", "MST"},
    {"Yukon Standard Time", "MST", "MST"},
    {"Central Standard Time", "CST", "CDT"},
    {"Central Standard Time (Mexico)", "CST", "CDT"},
    {"Central America Standard Time", "CST", "CST"},
    {"Canada Central Standard Time", "CST", "CST"},
    {"Cuba Standard Time", "CST", "CDT"},
    {"Eastern Standard Time", "EST", "EDT"},
    {"US Eastern Standard Time", "EST", "EDT"},
    {"Haiti Standard Time", "EST", "EDT"},
    {"Turks And Caicos Standard Time", "EST", "EDT"},
    {"Eastern Standard Time (Mexico)", "EST", "EST"},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
};

const ZoneNames* usualNames(const std::string& key) {
  for (const auto& zone : kZones) {
    if (key == zone.key) return &zone;
  }
  return nullptr;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The names in a TZ value of the C run-time's form, "tzn[+|-]hh[:mm[:ss]][dzn]"
// (a name may also be written "<...>"): the standard one, or the daylight one
// when `daylight` and there is one.
std::string nameFromTZ(const std::string& tz, bool daylight) {
  size_t i = 0;
  auto takeName = [&] {
    std::string name;
    if (i < tz.size() && tz[i] == '<') {
      size_t close = tz.find('>', i);
      if (close == std::string::npos) return name;
      name = tz.substr(i + 1, close - i - 1);
      i = close + 1;
      return name;
    }
    while (i < tz.size() && isLetter(tz[i])) name += tz[i++];
    return name;
  };
  std::string standard = takeName();
  while (i < tz.size() && !isLetter(tz[i]) && tz[i] != '<') ++i;  // the offset
  std::string summer = takeName();
  return daylight && !summer.empty() ? summer : standard;
}

// The abbreviation of the zone the system is set to.
std::string systemAbbreviation(bool daylight) {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return "";
  const std::string key = Narrow(info.TimeZoneKeyName);
  if (const ZoneNames* names = usualNames(key)) return daylight ? names->daylight : names->standard;
  // Any other zone: the capitals of its name ("SE Asia Standard Time" gives
  // "SEAST"), as other programs abbreviate a zone they do not know.
  const std::string full = Narrow(daylight ? info.DaylightName : info.StandardName);
  std::string caps;
  for (char c : full.empty() ? key : full) {
    if (c >= 'A' && c <= 'Z') caps += c;
  }
  return caps;
}

// --- Zones ---

// Where local time comes from. A TZ with a slash names a zone of the tz
// database, which is converted by the rules Windows keeps for its own zone of
// that place, or by the system's zone when there is none. Any other TZ is the
// C run-time's to read ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3" has a comma);
// without TZ, the system's zone.
struct Zone {
  bool byRunTime = false;
  const char* key = nullptr;  // the zone TZ names; null for the system's
  DYNAMIC_TIME_ZONE_INFORMATION info{};
};

// The zone the registry keeps under `key`, as GetDynamicTimeZoneInformation
// gives the system's; nullopt when this system has no such zone.
std::optional<DYNAMIC_TIME_ZONE_INFORMATION> registryZone(const char* key) {
  struct {  // the TZI value (REG_TZI_FORMAT)
    LONG bias, standardBias, daylightBias;
    SYSTEMTIME standardDate, daylightDate;
  } tzi{};
  static_assert(sizeof tzi == 44);
  const std::wstring name = Widen(key);
  const std::wstring path = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\" + name;
  DWORD size = sizeof tzi;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"TZI", RRF_RT_REG_BINARY, nullptr, &tzi, &size) !=
          ERROR_SUCCESS ||
      size != sizeof tzi) {
    return std::nullopt;
  }
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  info.Bias = tzi.bias;
  info.StandardBias = tzi.standardBias;
  info.DaylightBias = tzi.daylightBias;
  info.StandardDate = tzi.standardDate;
  info.DaylightDate = tzi.daylightDate;
  // GetTimeZoneInformationForYear finds the zone's Dynamic DST by this name.
  name.copy(info.TimeZoneKeyName, std::size(info.TimeZoneKeyName) - 1);
  return info;
}

Zone currentZone() {
  Zone zone;
  const std::string tz = GetEnvOr("TZ");
  std::string_view name = tz;
  // ":Europe/Berlin" is POSIX's way to name a zone the system defines.
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (!tz.empty() && (name.find('/') == name.npos || name.find(',') != name.npos)) {
    zone.byRunTime = true;
    return zone;
  }
  if (!tz.empty()) {
    if (const char* key = windowsKey(name)) {
      if (auto info = registryZone(key)) {
        zone.key = key;
        zone.info = *info;
        return zone;
      }
    }
  }
  if (GetDynamicTimeZoneInformation(&zone.info) == TIME_ZONE_ID_INVALID) zone.byRunTime = true;
  return zone;
}

// The zone's rules in `year`: from its Dynamic DST where the system keeps
// one, else its only ones.
TIME_ZONE_INFORMATION rulesIn(const Zone& zone, int year) {
  TIME_ZONE_INFORMATION rules{};
  DYNAMIC_TIME_ZONE_INFORMATION info = zone.info;
  if (!info.DynamicDaylightTimeDisabled && year >= 1601 && year <= 30827 &&
      GetTimeZoneInformationForYear(static_cast<USHORT>(year), &info, &rules)) {
    return rules;
  }
  rules.Bias = info.Bias;
  rules.StandardBias = info.StandardBias;
  rules.DaylightBias = info.DaylightBias;
  rules.StandardDate = info.StandardDate;
  rules.DaylightDate = info.DaylightDate;
  return rules;
}

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

int dayOfYear(const SYSTEMTIME& st) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int y = st.wYear;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return kDaysBefore[(st.wMonth - 1) % 12] + st.wDay - 1 + (leap && st.wMonth > 2 ? 1 : 0);
}

// `t` in the zone by the rules Windows keeps for it; nullopt outside the
// years a FILETIME holds.
std::optional<std::tm> zoneLocalTime(const Zone& zone, std::time_t t) {
  const int64_t seconds = static_cast<int64_t>(t);
  if (seconds < -kSecondsFrom1601To1970 || seconds > INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970) {
    return std::nullopt;
  }
  const uint64_t ticks = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
  const FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return std::nullopt;
  // The rules of the local year, which differs from the UTC one for a few
  // hours around New Year.
  TIME_ZONE_INFORMATION rules = rulesIn(zone, utc.wYear);
  if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return std::nullopt;
  if (local.wYear != utc.wYear) {
    rules = rulesIn(zone, local.wYear);
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return std::nullopt;
  }
  FILETIME localFile{};
  if (!SystemTimeToFileTime(&local, &localFile) || !FileTimeToSystemTime(&localFile, &local)) {
    return std::nullopt;
  }
  const int64_t offsetMinutes = (ticksOf(localFile) - static_cast<int64_t>(ticks)) / kTicksPerSecond / 60;

  std::tm out{};
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  out.tm_yday = dayOfYear(local);
  out.tm_isdst = rules.DaylightDate.wMonth != 0 && rules.DaylightBias != rules.StandardBias &&
                 offsetMinutes == -(rules.Bias + rules.DaylightBias);
  return out;
}

// The C run-time keeps its own copy of the environment, which SetEnv does not
// reach: it is handed the TZ tw reads before it converts by it.
std::tm runTimeLocalTime(std::time_t t) {
  const std::wstring tz = Widen(GetEnvOr("TZ"));
  const wchar_t* seen = _wgetenv(L"TZ");
  if (tz != (seen != nullptr ? seen : L"")) {
    _wputenv_s(L"TZ", tz.c_str());
    _tzset();
  }
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

// A zone without usual letters is named by its offset, as the tz database
// names such zones ("-03", "+0530").
std::string offsetName(const Zone& zone, const std::tm& tm) {
  const TIME_ZONE_INFORMATION rules = rulesIn(zone, tm.tm_year + 1900);
  long minutes = -(rules.Bias + (tm.tm_isdst > 0 ? rules.DaylightBias : rules.StandardBias));
  const char sign = minutes < 0 ? '-' : '+';
  minutes = std::labs(minutes);
  std::string name = base::Sprintf("%c%02ld", sign, minutes / 60);
  if (minutes % 60 != 0) name += base::Sprintf("%02ld", minutes % 60);
  return name;
}

}  // namespace

std::tm LocalTime(std::time_t t) {
  const Zone zone = currentZone();
  if (!zone.byRunTime) {
    if (auto tm = zoneLocalTime(zone, t)) return *tm;
  }
  return runTimeLocalTime(t);
}

std::string ZoneAbbreviation(const std::tm& tm) {
  const bool daylight = tm.tm_isdst > 0;
  const Zone zone = currentZone();
  if (zone.byRunTime) {
    // The C run-time converts by TZ (LocalTime), so its names are the ones
    // meant.
    std::string name = nameFromTZ(GetEnvOr("TZ"), daylight);
    if (!name.empty()) return name;
  } else if (zone.key != nullptr) {
    if (const ZoneNames* names = usualNames(zone.key)) return daylight ? names->daylight : names->standard;
    return offsetName(zone, tm);
  }
  return systemAbbreviation(daylight);
}

}  // namespace tw::platform
