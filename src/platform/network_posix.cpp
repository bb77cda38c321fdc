// Network settings on POSIX systems: the TLS library finds the system's
// roots itself, proxies come from the environment alone, and errno holds a
// socket call's error.
#include "platform/network.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tw::platform {

bool TlsRootsFromSystemStore() { return false; }

TlsRootPaths SystemTlsRoots() {
  // Bundles first: one file is read once, where a folder is searched by
  // hashed names for every certificate checked.
  static const char* const kFiles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS, Amazon Linux
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
      "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
      "/etc/ssl/cert.pem",                                  // Alpine, Void, the BSDs, macOS
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
      "/usr/local/share/certs/ca-root-nss.crt",             // FreeBSD
  };
  static const char* const kDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs", "/system/etc/security/cacerts"};
  TlsRootPaths found;
  struct stat st;
  for (const char* f : kFiles) {
    if (::stat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      found.file = f;
      return found;
    }
    found.tried.emplace_back(f);
  }
  for (const char* d : kDirs) {
    if (::stat(d, &st) == 0 && S_ISDIR(st.st_mode)) {
      found.dir = d;
      found.tried.clear();
      return found;
    }
    found.tried.emplace_back(d);
  }
  return found;
}
std::string SystemProxyFor(const std::string&) { return ""; }

void ClearSocketError() { errno = 0; }

std::string LastSocketError() { return errno != 0 ? std::strerror(errno) : ""; }

}  // namespace tw::platform
