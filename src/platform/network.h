// Network settings of the system that the HTTP client cannot find by
// itself, and the system's words for a failed socket call.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

// --- Interface ---

// Network settings of the system, for the HTTP client.
// Whether TLS roots come from the system's certificate store, which the TLS
// library does not find by itself (Windows); elsewhere they are a bundle
// file or a folder of certificates (SystemTlsRoots).
bool TlsRootsFromSystemStore();
// Where this system keeps its trusted roots: the first of the bundle files
// that the distributions keep (Debian, Ubuntu and Alpine; Fedora and RHEL;
// openSUSE; others) that is a file there, else the first such folder. One
// program runs on every distribution, so no path is compiled in. Both empty
// where none is found (and on Windows, which has its store); `tried` then
// lists what was looked for.
struct TlsRootPaths {
  std::string file;
  std::string dir;
  std::vector<std::string> tried;
};
TlsRootPaths SystemTlsRoots();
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
