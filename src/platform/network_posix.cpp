// Network settings on POSIX systems: the TLS library finds the system's
// roots itself, proxies come from the environment alone, and errno holds a
// socket call's error.
#include "platform/network.h"

#include <cerrno>
#include <cstring>

namespace tw::platform {

bool TlsRootsFromSystemStore() { return false; }
std::string SystemProxyFor(const std::string&) { return ""; }

void ClearSocketError() { errno = 0; }

std::string LastSocketError() { return errno != 0 ? std::strerror(errno) : ""; }

}  // namespace tw::platform
