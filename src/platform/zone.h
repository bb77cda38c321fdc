// Local time and the abbreviation of its zone, as dates show them.
#pragma once

#include <ctime>
#include <string>

namespace tw::platform {

// --- Interface ---

// Local time broken down (uses the process's time zone).
std::tm LocalTime(std::time_t t);
// The abbreviation of the time zone of a LocalTime result, as dates show it
// ("UTC", "CET", "PDT"); on Windows from TZ when set, else from the system's
// zone.
std::string ZoneAbbreviation(const std::tm& tm);

}  // namespace tw::platform
