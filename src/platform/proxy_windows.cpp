// The network settings of Windows that the HTTP client cannot find by
// itself: the certificate store holds the trusted roots, and the user's
// proxy settings (a fixed proxy with its bypass list, or a configuration
// script) name the proxy when the environment names none.
#include <windows.h>

#include <winhttp.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

// Strings WinHTTP hands over, freed with GlobalFree.
struct GlobalString {
  LPWSTR p = nullptr;
  ~GlobalString() {
    if (p != nullptr) GlobalFree(p);
  }
  std::string text() const { return p != nullptr ? Narrow(p) : std::string(); }
};

// Entries of a proxy or bypass list, which Windows separates by ";" or
// white space.
std::vector<std::string> listEntries(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list + ";") {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" stands for any run of characters; letters compare without case.
bool globMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lowerAscii(pattern[p]) == lowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Scheme and host of an http(s) URL, lower-cased; empty when it is none.
void schemeAndHost(const std::string& url, std::string* scheme, std::string* host) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return;
  *scheme = base::ToLower(url.substr(0, sep));
  std::string rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    *host = base::ToLower(rest.substr(1, rest.find(']') - 1));
  } else {
    *host = base::ToLower(rest.substr(0, rest.find(':')));
  }
}

// The entry of a proxy list for `scheme`: "https=host:port" before an entry
// for every scheme ("host:port").
std::string proxyForScheme(const std::string& list, const std::string& scheme) {
  std::string any;
  for (const std::string& entry : listEntries(list)) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (any.empty()) any = entry;
    } else if (base::ToLower(entry.substr(0, eq)) == scheme) {
      return entry.substr(eq + 1);
    }
  }
  return any;
}

bool bypassed(const std::string& bypassList, const std::string& host) {
  for (const std::string& entry : listEntries(bypassList)) {
    if (base::EqualFold(entry, "<local>")) {
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
    } else if (globMatches(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ProxyFromSettings(const std::string& url, const std::string& proxyList, const std::string& bypassList) {
  std::string scheme, host;
  schemeAndHost(url, &scheme, &host);
  if (scheme.empty() || host.empty() || bypassed(bypassList, host)) return "";
  return proxyForScheme(proxyList, scheme);
}

bool TlsRootsFromSystemStore() { return true; }
TlsRootPaths SystemTlsRoots() { return {}; }

// Automatic discovery (WPAD) is not used: whoever answers that lookup on the
// local network would choose the proxy.
std::string SystemProxyFor(const std::string& url) {
  std::string scheme, host;
  schemeAndHost(url, &scheme, &host);
  if (scheme.empty() || host.empty()) return "";
  // The settings are read once a run, and a configuration script is fetched
  // and compiled once: WinHTTP keeps it with the session, which lives as
  // long as the process.
  struct Settings {
    std::wstring script;
    std::string proxy, bypass;
    bool fixed = false;
    HINTERNET session = nullptr;
  };
  static const Settings settings = [] {
    Settings s;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return s;
    GlobalString script{ie.lpszAutoConfigUrl}, proxy{ie.lpszProxy}, bypass{ie.lpszProxyBypass};
    if (script.p != nullptr) {
      s.script = script.p;
      s.session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    s.fixed = proxy.p != nullptr;
    s.proxy = proxy.text();
    s.bypass = bypass.text();
    return s;
  }();

  if (settings.session != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.script.c_str();
    WINHTTP_PROXY_INFO info{};
    const std::wstring wurl = Widen(url);
    if (WinHttpGetProxyForUrl(settings.session, wurl.c_str(), &options, &info)) {
      GlobalString named{info.lpszProxy}, skip{info.lpszProxyBypass};
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return "";
      return proxyForScheme(named.text(), scheme);
    }
  }
  if (!settings.fixed) return "";
  return ProxyFromSettings(url, settings.proxy, settings.bypass);
}

}  // namespace tw::platform
