// Local time and its zone's abbreviation from the C library, which reads TZ
// and the system's zone itself.
#include "platform/zone.h"

#include <time.h>

namespace tw::platform {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

std::string ZoneAbbreviation(const std::tm& tm) {
  char zone[64] = "";
  std::strftime(zone, sizeof zone, "%Z", &tm);
  return zone;
}

}  // namespace tw::platform
