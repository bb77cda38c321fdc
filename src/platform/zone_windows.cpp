// The abbreviation of the local time zone on Windows, which names its zones
// in words ("W. Europe Standard Time") where dates want letters ("CET").
#include "platform/platform.h"

#include <windows.h>

#include "platform/windows_text.h"

namespace tw::platform {
namespace {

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
    {"W. Europe Standard Time", "CET", "CEST"},
    {"Romance Standard Time", "CET", "CEST"},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"FLE Standard Time", "EET", "EEST"},
    {"GTB Standard Time", "EET", "EEST"},
    {"Egypt Standard Time", "EET", "EEST"},
    {"Israel Standard Time", "IST", "IDT"},
    {"Russian Standard Time", "MSK", "MSK"},
    {"South Africa Standard Time", "SAST", "SAST"},
    {"W. Central Africa Standard Time", "WAT", "WAT"},
    {"E. Africa Standard Time", "EAT", "EAT"},
    {"India Standard Time", "IST", "IST"},
    {"China Standard Time", "CST", "CST"},
    {"Tokyo Standard Time", "JST", "JST"},
    {"Korea Standard Time", "KST", "KST"},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"E. Australia Standard Time", "AEST", "AEST"},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"AUS Central Standard Time", "ACST", "ACST"},
    {"W. Australia Standard Time", "AWST", "AWST"},
    {"New Zealand Standard Time", "NZST", "NZDT"},
    {"Hawaiian Standard Time", "HST", "HST"},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Mountain Standard Time", "MST", "MDT"},
    {"US Mountain Standard Time", "MST", "MST"},
    {"Central Standard Time", "CST", "CDT"},
    {"Central America Standard Time", "CST", "CST"},
    {"Eastern Standard Time", "EST", "EDT"},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
};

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

}  // namespace

std::string ZoneAbbreviation(const std::tm& tm) {
  const bool daylight = tm.tm_isdst > 0;
  // When TZ is set, the C run-time converts by it (LocalTime), so its names
  // are the ones meant.
  if (auto tz = GetEnv("TZ"); tz && !tz->empty()) {
    std::string name = nameFromTZ(*tz, daylight);
    if (!name.empty()) return name;
  }
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return "";
  const std::string key = Narrow(info.TimeZoneKeyName);
  for (const auto& zone : kZones) {
    if (key == zone.key) return daylight ? zone.daylight : zone.standard;
  }
  // Any other zone: the capitals of its name ("SE Asia Standard Time" gives
  // "SEAST"), as other programs abbreviate a zone they do not know.
  const std::string full = Narrow(daylight ? info.DaylightName : info.StandardName);
  std::string caps;
  for (char c : full.empty() ? key : full) {
    if (c >= 'A' && c <= 'Z') caps += c;
  }
  return caps;
}

}  // namespace tw::platform
