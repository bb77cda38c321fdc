// Network settings of the system that the HTTP client cannot find by
// itself, and the system's words for a failed socket call.
#pragma once

#include <string>

namespace tw::platform {

// --- Interface ---

// Network settings of the system, for the HTTP client.
// Whether TLS roots come from the system's certificate store, which the TLS
// library does not find by itself (Windows); elsewhere the library's own
// default locations are the system's roots.
bool TlsRootsFromSystemStore();
// The proxy the system's settings name for `url` ("host:port" or a proxy
// URL), or empty: direct, or no such settings (only Windows has them; the
// environment's proxy variables are read by the HTTP client everywhere).
std::string SystemProxyFor(const std::string& url);

// The system's words for the last failed socket call of this thread (errno,
// or WSAGetLastError on Windows), "" when none is recorded; cleared first by
// ClearSocketError.
void ClearSocketError();
std::string LastSocketError();

}  // namespace tw::platform
