// HTTP client of the Windows build over WinHTTP (synchronous handles), in
// place of base/http.cpp's libcurl: the same interface, trust rules, limits
// and error texts. WinHTTP verifies TLS against the Windows trust store;
// SSL_CERT_FILE / SSL_CERT_DIR name other roots instead, judged here on the
// server's chain before the request itself is sent. Redirects, cookies and
// authentication are never handled by WinHTTP itself: each hop is checked
// against the trust rules here. HTTPS_PROXY / HTTP_PROXY / NO_PROXY are
// honoured; without them the system's proxy settings apply.
#include "base/http.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tw::base {

using platform::Narrow;
using platform::Widen;

namespace {

// Sends an HTTP request, follows its redirects and hands back a Response whose body is read piece
// by piece. HttpClient::Send makes one Transfer per hop: its start() opens the handles, sends
// headers and body and parses the reply's headers, and nextHop then decides whether a redirect may
// be followed. The Transfer holds what the Response methods share: handles, counters, limits and
// the error that broke a reply off. Calls block, so timeouts are renewed before a wait and the
// deadline is checked after it. Once cleanup() has run, Read returns 0.
constexpr long kMaxRedirects = 10;
// Bounds one write and the buffer for a streamed body, so timeouts and progress are renewed at
// least every 64 KiB.
constexpr size_t kSendChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Send follows these only when a Location header comes with them; other codes, such as 304, go to
// the caller.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL as error texts show it: a password in the user part becomes "***".
std::string redactedURL(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  size_t at = url.rfind('@', hostEnd);
  if (at == std::string::npos || at < hostStart) return url;
  size_t colon = url.find(':', hostStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// "Get", "Post", ...: how the failed exchange is named in transport errors.
std::string methodWord(const std::string& method) {
  std::string out = ToLower(method);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// "20 s", or "1500 ms" when not whole seconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// "64 MiB", "64 KiB" or "100 bytes".
std::string sizeText(size_t n) {
  // A unit is used only when it divides n evenly, so nothing is rounded: 1536 stays "1536 bytes".
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// The parts of an absolute http(s) URL.
struct URLParts {
  std::string scheme;    // lower case
  std::string userinfo;  // before "@", if any
  std::string host;      // lower case; an IPv6 address keeps its brackets
  std::string port;      // as written, or the scheme's default
  std::string path;      // from the first "/" up to "?" or "#"; "/" when empty
  std::string query;     // with its "?", if any
};

std::optional<URLParts> parseURL(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  URLParts u;
  u.scheme = ToLower(url.substr(0, sep));
  size_t authStart = sep + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string::npos) authEnd = url.size();
  std::string authority = url.substr(authStart, authEnd - authStart);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  size_t portColon = std::string::npos;
  // An IPv6 address has colons of its own, so a port is looked for only after the "]":
  // "[::1]:8080" gives "[::1]" and "8080".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < authority.size() && authority[close + 1] == ':') portColon = close + 1;
  } else {
    portColon = authority.rfind(':');
  }
  if (portColon != std::string::npos) {
    u.host = authority.substr(0, portColon);
    u.port = authority.substr(portColon + 1);
  } else {
    u.host = authority;
  }
  if (u.host.empty()) return std::nullopt;
  u.host = ToLower(u.host);
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "";
  for (char c : u.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The fragment is for the client alone and is not sent.
  size_t fragment = url.find('#', authEnd);
  std::string rest = url.substr(authEnd, fragment == std::string::npos ? std::string::npos : fragment - authEnd);
  size_t q = rest.find('?');
  u.path = rest.substr(0, q);
  if (q != std::string::npos) u.query = rest.substr(q);
  if (u.path.empty()) u.path = "/";
  return u;
}

// Plain comparison is enough, because parseURL has already lowered the case of scheme and host.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
  auto u = parseURL(url);
  if (!u) return std::nullopt;
  return Origin{u->scheme, u->host, u->port};
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string removeDotSegments(const std::string& path) {
  std::vector<std::string> out;
  // "/a/../b" splits into "", "a", ".." and "b"; the empty first piece stands for the leading
  // slash, and joining what is left gives "/b".
  auto parts = Split(path, "/");
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& seg = parts[i];
    const bool last = i + 1 == parts.size();
    if (seg == ".") {
      if (last) out.push_back("");
    } else if (seg == "..") {
      // The first piece stays, so ".." cannot climb above the root: "/../x" gives "/x".
      if (out.size() > 1) out.pop_back();
      // A dot segment at the end names a folder, so the closing slash is kept: "/a/b/.." gives
      // "/a/".
      if (last) out.push_back("");
    } else {
      out.push_back(seg);
    }
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += "/";
    joined += out[i];
  }
  return joined.empty() || joined[0] != '/' ? "/" + joined : joined;
}

// A Location value resolved against the URL it came from.
std::string resolveReference(const std::string& base, const std::string& ref) {
  if (ref.empty()) return base;
  size_t colon = ref.find(':');
  size_t firstSep = ref.find_first_of("/?#");
  // A colon before any separator ends a scheme, so the reference is absolute already; in "/a:b" it
  // is part of the path.
  if (colon != std::string::npos && (firstSep == std::string::npos || colon < firstSep)) return ref;
  auto b = parseURL(base);
  // nextHop takes an empty target as an unusable location.
  if (!b) return "";
  std::string authority = b->scheme + "://";
  {
    // Copied as written, so a relative reference keeps the base's user part and port.
    size_t sep = base.find("://") + 3;
    size_t end = base.find_first_of("/?#", sep);
    authority += base.substr(sep, (end == std::string::npos ? base.size() : end) - sep);
  }
  if (HasPrefix(ref, "//")) return b->scheme + ":" + ref;
  std::string noFragment = ref.substr(0, ref.find('#'));
  if (noFragment.empty()) return authority + b->path + b->query;
  if (noFragment[0] == '?') return authority + b->path + noFragment;
  size_t q = noFragment.find('?');
  std::string refPath = noFragment.substr(0, q);
  std::string refQuery = q == std::string::npos ? "" : noFragment.substr(q);
  std::string merged;
  if (!refPath.empty() && refPath[0] == '/') {
    merged = refPath;
  } else {
    // The last segment of the base path gives way: "c" against "/a/b" becomes "/a/c".
    merged = b->path.substr(0, b->path.rfind('/') + 1) + refPath;
  }
  return authority + removeDotSegments(merged) + refQuery;
}

// Methods other than GET and HEAD count as having a body even when it is empty, so nextHop keeps a
// bare DELETE on its origin. An empty method is sent as GET and counts as one.
bool hasBody(const Request& req) {
  const std::string method = ToUpper(req.method);
  return req.HasBody() || (method != "GET" && method != "HEAD" && !method.empty());
}

bool carriesCredentials(const Request& req) {
  return std::any_of(req.headers.items().begin(), req.headers.items().end(),
                     [](const auto& kv) { return IsCredentialHeader(kv.first); });
}

// --- Proxies ---

// Whether NO_PROXY (curl's reading: "*", or host names and domain suffixes,
// comma-separated) exempts `host`.
bool proxyBypassed(const std::string& host) {
  std::string list = platform::GetEnvOr("NO_PROXY");
  if (list.empty()) list = platform::GetEnvOr("no_proxy");
  std::string h = host;
  // The URL's brackets around an IPv6 address are taken off before comparing with the entries.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  for (std::string entry : Split(list, ",")) {
    entry = ToLower(Trim(entry));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry[0] == '.') entry = entry.substr(1);
    // The character before the suffix must be a dot: "example.com" exempts "api.example.com" but
    // not "myexample.com".
    if (h == entry || (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
                       h[h.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The proxy the environment names for this URL's scheme, if any.
std::string environmentProxy(const URLParts& u) {
  std::vector<std::string> names;
  if (u.scheme == "https") {
    names = {"https_proxy", "HTTPS_PROXY"};
  } else {
    names = {"http_proxy"};
  }
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  // The scheme's own variables come before all_proxy, and one that is set but empty is passed
  // over.
  for (const auto& n : names) {
    if (auto v = platform::GetEnv(n); v && !v->empty()) return *v;
  }
  return "";
}

// --- Extra trusted roots (SSL_CERT_FILE / SSL_CERT_DIR) ---

// Certificates of every PEM block in `text`, added to `store`.
void addPemCertificates(HCERTSTORE store, const std::string& text) {
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  size_t pos = 0;
  while ((pos = text.find(begin, pos)) != std::string::npos) {
    size_t stop = text.find(end, pos);
    if (stop == std::string::npos) break;
    stop += end.size();
    const std::string block = text.substr(pos, stop - pos);
    // Moved on before decoding, so a block that cannot be decoded is skipped and the search goes
    // on behind it.
    pos = stop;
    DWORD n = 0;
    // The first call only asks for the decoded size, the second fills the buffer.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &n, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(n);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &n, nullptr, nullptr)) {
      continue;
    }
    // A certificate named by both the file and the directory is stored once.
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_USE_EXISTING,
                                     nullptr);
  }
}

// A file that cannot be opened reads as empty and so adds no certificates.
std::string readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The roots SSL_CERT_FILE and SSL_CERT_DIR name, or null when neither is
// set (the Windows trust store alone then decides).
HCERTSTORE extraRoots() {
  const std::string file = platform::GetEnvOr("SSL_CERT_FILE");
  const std::string dir = platform::GetEnvOr("SSL_CERT_DIR");
  if (file.empty() && dir.empty()) return nullptr;
  // Lives in memory only. The caller owns it; Transfer::cleanup closes it.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  if (!file.empty()) addPemCertificates(store, readWhole(std::filesystem::path(Widen(file))));
  if (!dir.empty()) {
    // With an error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Widen(dir)), ec)) {
      if (e.is_regular_file(ec)) addPemCertificates(store, readWhole(e.path()));
    }
  }
  // A store that ended up empty is still returned: chainTrusted then finds no match and refuses
  // the server, rather than falling back to the Windows roots.
  return store;
}

// Whether the server's chain, as WinHTTP received it, is valid for `host`
// and leads to one of `roots`. The system's chain engine builds and checks
// it; only the trust in its root is decided here.
bool chainTrusted(HINTERNET request, HCERTSTORE roots, const std::string& host, std::string* why) {
  // WinHTTP hands over a reference that must be freed, as done at the end. The certificate's
  // hCertStore holds what else the server sent, from which the chain is built.
  PCCERT_CONTEXT leaf = nullptr;
  DWORD size = sizeof leaf;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &leaf, &size) || leaf == nullptr) {
    *why = "no server certificate";
    return false;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool ok = false;
  // Built from what the server sent: no fetching of missing issuers or
  // revocation lists from the network for roots the system does not know.
  const DWORD chainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
  if (CertGetCertificateChain(nullptr, leaf, nullptr, leaf->hCertStore, &para, chainFlags, nullptr, &chain) &&
      chain) {
    std::wstring whost = Widen(host);
    HTTPSPolicyCallbackData https{};
    https.cbSize = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    // The root is judged below, against the named roots only.
    https.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    // The policy keeps only this pointer, so `whost` has to live until the check below is done.
    https.pwszServerName = whost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value says only whether the check could be made; the verdict is in
    // status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      *why = "certificate chain could not be checked";
    } else if (status.dwError != 0) {
      *why = status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)
                 ? "certificate is not valid for " + host
                 : "certificate verify failed: " + platform::SystemMessage(status.dwError);
    } else if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      // One exact match anywhere in the chain is enough, so naming an intermediate or the server's
      // own certificate works too.
      for (DWORD i = 0; i < simple->cElement && !ok; ++i) {
        PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
        PCCERT_CONTEXT found = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, c, nullptr);
        if (found != nullptr) {
          ok = true;
          CertFreeCertificateContext(found);
        }
      }
      if (!ok) *why = "certificate verify failed: unable to get local issuer certificate";
    }
    CertFreeCertificateChain(chain);
  } else {
    *why = "certificate chain could not be built";
  }
  CertFreeCertificateContext(leaf);
  return ok;
}

// Why WinHTTP gave up, in words.
std::string winhttpReason(DWORD code, const URLParts& u, DWORD secureFlags) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host: " + u.host;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "failed to connect to " + u.host + " port " + u.port + ": connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset or closed by the server";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid reply from the server";
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate verify failed: unknown certificate authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is not valid for " + u.host;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "certificate has been revoked";
    // This code covers several causes. The flags that onStatus stored tell them apart, and the
    // first match in this order is named.
    case ERROR_WINHTTP_SECURE_FAILURE: {
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return "certificate verify failed: unknown certificate authority";
      }
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is not valid for " + u.host;
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return "certificate has expired or is not yet valid";
      }
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
      return "TLS certificate verify failed";
    }
    default: return platform::SystemMessage(code);
  }
}

HINTERNET session() {
  // Made once, at first use, and kept for the whole process, so that hops and later requests can
  // share its connections. Null when both attempts fail, which start() reports.
  static HINTERNET s = [] {
    // The system's proxy settings when the environment names none.
    HINTERNET h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Older Windows versions refuse the automatic mode; the default proxy setting takes its place.
    if (h == nullptr) {
      h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return h;
  }();
  return s;
}

// WinHTTP reads 0 as "no limit", so a limit that has run out becomes 1 ms instead; a value beyond
// the int range is cut to its maximum.
int clampMs(std::chrono::milliseconds d) {
  if (d.count() <= 0) return 1;
  return d.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(d.count());
}

}  // namespace

// nextHop relies on this list to keep such requests on their origin, so a new header that carries
// a secret belongs here.
bool IsCredentialHeader(const std::string& name) {
  for (const char* h : {"Authorization", "Proxy-Authorization", "Cookie", "X-Velmora-ID"}) {
    if (EqualFold(name, h)) return true;
  }
  return false;
}

// The first of several headers wins. A missing header and an empty one both read as ""; Has tells
// them apart.
std::string Headers::Get(const std::string& name) const {
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return EqualFold(kv.first, name); });
}

// Drops all headers of that name, whatever their case, and appends the new one at the end; Add
// leaves the others, as repeated reply headers need.
void Headers::Set(const std::string& name, const std::string& value) {
  Del(name);
  items_.emplace_back(name, value);
}

void Headers::Add(const std::string& name, const std::string& value) { items_.emplace_back(name, value); }

void Headers::Del(const std::string& name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& kv) { return EqualFold(kv.first, name); }),
               items_.end());
}

// One hop of an exchange, from opening the handles to the last byte of the reply. It owns its
// handles and the root store, and is itself owned first by Send, then by the Response. WinHTTP
// holds its address as the callback context, so only the pointer to it may move while `req` is
// open.
struct Response::Transfer {
  Request request;
  URLParts parts;
  TimeLimits limits;
  std::optional<Clock::time_point> deadline;  // end of the whole exchange
  HINTERNET connect = nullptr;
  HINTERNET req = nullptr;
  HCERTSTORE roots = nullptr;

  int status = 0;
  Headers headers;
  std::string url;
  // Switches the wait from the start limit to the stall limit, and changes which texts failureFor
  // picks.
  bool headers_done = false;
  bool done = false;
  // Set when Read fails, and kept after cleanup for BrokenOff.
  std::optional<Error> broken;
  std::string reason;           // why the exchange failed
  DWORD secure_flags = 0;       // what WinHTTP found wrong with a certificate
  std::string untrusted;        // why the extra roots refused the chain
  // Unset when the length is not known, as in a chunked reply.
  std::optional<uint64_t> content_length;
  uint64_t received = 0;
  uint64_t uploaded = 0;

  void progress() const {
    if (!request.on_progress) return;
    // A total of -1 stands for an unknown length.
    request.on_progress(static_cast<int64_t>(uploaded), static_cast<int64_t>(received),
                        content_length ? static_cast<int64_t>(*content_length) : -1);
  }

  ~Transfer() { cleanup(); }

  // Runs after a failed Read, on Close and again in the destructor, so each handle is set to null
  // once closed. Status, headers and counters stay readable.
  void cleanup() {
    if (req != nullptr) WinHttpCloseHandle(req);
    if (connect != nullptr) WinHttpCloseHandle(connect);
    if (roots != nullptr) CertCloseStore(roots, 0);
    req = nullptr;
    connect = nullptr;
    roots = nullptr;
    done = true;
  }

  std::string what() const { return methodWord(request.method) + " " + Quote(redactedURL(request.url)); }

  // The limit that applies to the next wait, for the phase the exchange is in.
  std::chrono::milliseconds waitLimit() const {
    // A limit of 0 means none. With a stall limit of 30 s and 10 s left to the deadline the wait
    // is 10 s; a deadline already past gives 1 ms, since 0 would lift the limit.
    std::chrono::milliseconds idle = headers_done ? limits.stall : limits.start;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) left = std::chrono::milliseconds(1);
      if (idle.count() == 0 || left < idle) idle = left;
    }
    return idle;
  }

  // Has to run again before each blocking step, because the time left to the deadline shrinks. The
  // four equal values cover resolving, connecting, sending and receiving; the wait for the reply's
  // headers has an option of its own.
  void applyTimeouts() {
    const auto limit = waitLimit();
    const int ms = limit.count() == 0 ? 0 : clampMs(limit);  // 0: no limit
    WinHttpSetTimeouts(req, ms, ms, ms, ms);
    DWORD v = static_cast<DWORD>(ms);
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
  }

  // The text for a failed call, naming the limit that ran out when one did.
  std::string failureFor(DWORD code) const {
    std::string detail;
    // The order matters: a refusal by the named roots comes first, because closing the handle then
    // makes WinHTTP report some other code, and a limit that ran out comes before WinHTTP's own
    // reason.
    if (!untrusted.empty()) {
      detail = untrusted;
    } else if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || (deadline && Clock::now() >= *deadline)) {
      // WinHTTP's timer may fire a little before the deadline it was derived from. With a limit of
      // 20 s, a timeout at 19.97 s still reads "timed out after 20 s".
      if (deadline && Clock::now() + std::chrono::milliseconds(50) >= *deadline) {
        detail = "timed out after " + durationText(limits.exchange);
      } else if (!headers_done && limits.start.count() > 0) {
        detail = "timed out after " + durationText(limits.start) + " without a reply";
      } else if (headers_done && limits.stall.count() > 0) {
        detail = "stalled: no data for " + durationText(limits.stall);
      } else {
        detail = "timed out";
      }
    } else if (headers_done && code == ERROR_WINHTTP_CONNECTION_ERROR) {
      detail = "connection closed before the reply ended";
    } else if (!headers_done && (code == ERROR_WINHTTP_CONNECTION_ERROR ||
                                 code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) && status == 0 && sent) {
      // Reached only once the request is out and no status has been read; before that, the same
      // codes get winhttpReason's text.
      detail = "connection closed without a reply";
    } else {
      detail = winhttpReason(code, parts, secure_flags);
    }
    return what() + ": " + detail;
  }

  // Set once WinHttpSendRequest has succeeded.
  bool sent = false;

  // Called by WinHTTP while one of its calls is under way. It has no way to return an error, so it
  // leaves what it finds in fields that failureFor reads after that call has failed.
  static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID info, DWORD) {
    auto* t = reinterpret_cast<Transfer*>(context);
    if (t == nullptr) return;
    if (code == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr) {
      t->secure_flags = *static_cast<DWORD*>(info);
    } else if (code == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && t->roots != nullptr && t->parts.scheme == "https") {
      // The handshake is done and nothing of the request has left: a chain
      // the named roots do not vouch for ends the exchange here.
      std::string why;
      if (!chainTrusted(handle, t->roots, t->parts.host, &why)) {
        t->untrusted = why;
        // Closing the handle is what makes the send under way fail. `req` is set to null so that
        // cleanup does not close it a second time.
        WinHttpCloseHandle(handle);
        t->req = nullptr;
      }
    }
  }

  // Sends one piece of the body, in slices WinHTTP takes at once.
  Status writeBody(std::string_view piece) {
    // WinHTTP may take less than offered, so the piece shrinks by what was written. 150 KiB leaves
    // as 64, 64 and 22 KiB when each slice is taken whole.
    while (!piece.empty()) {
      const size_t k = std::min(piece.size(), kSendChunk);
      applyTimeouts();
      DWORD written = 0;
      if (!WinHttpWriteData(req, piece.data(), static_cast<DWORD>(k), &written)) {
        return Error(failureFor(GetLastError()));
      }
      // Slices can each keep within their timeout while the exchange as a whole runs late.
      if (deadline && Clock::now() >= *deadline) return Error(failureFor(ERROR_WINHTTP_TIMEOUT));
      piece.remove_prefix(written);
      uploaded += written;
      progress();
    }
    return OK;
  }

  // Returns OK once the reply's headers are parsed, whatever the status code, and leaves the
  // reply's body to Response::Read. The order counts: the proxy is set on `req` before
  // vouchForServer copies it, and the chain is judged before the request is sent. After an error
  // the destructor closes what was opened.
  Status start() {
    url = request.url;
    auto u = parseURL(request.url);
    if (!u || (u->scheme != "http" && u->scheme != "https")) {
      return Error(what() + ": unsupported protocol scheme or invalid URL");
    }
    parts = *u;
    HINTERNET s = session();
    if (s == nullptr) return Error(what() + ": " + platform::SystemMessage(GetLastError()));
    std::string host = parts.host;
    // The brackets are URL syntax and not part of the address.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    connect = WinHttpConnect(s, Widen(host).c_str(), static_cast<INTERNET_PORT>(std::stoi(parts.port)), 0);
    if (connect == nullptr) return Error(failureFor(GetLastError()));

    const std::string method = ToUpper(request.method.empty() ? "GET" : request.method);
    const std::wstring object = Widen(parts.path + parts.query);
    req = WinHttpOpenRequest(connect, Widen(method).c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, parts.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (req == nullptr) return Error(failureFor(GetLastError()));

    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);

    if (parts.scheme == "https") {
      // Stays null for plain http, which has no certificate; null also switches off the probe and
      // the check in onStatus.
      roots = extraRoots();
      if (roots != nullptr) {
        // The Windows trust store does not know these roots: the unknown
        // authority is let through WinHTTP's own check (names and dates are
        // still its to check) and judged here (see vouchForServer).
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      }
    }
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    // Set before the callback is installed, so that onStatus finds its Transfer from the first
    // notice on.
    WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    WinHttpSetStatusCallback(req, &Transfer::onStatus,
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);

    // NO_PROXY goes before a proxy from the environment and before the system's settings. When
    // neither branch applies, the session's own proxy setup stays in force.
    if (proxyBypassed(parts.host)) {
      WINHTTP_PROXY_INFO none{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
      WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &none, sizeof none);
    } else if (std::string proxy = environmentProxy(parts); !proxy.empty()) {
      std::wstring wproxy = Widen(proxy);
      WINHTTP_PROXY_INFO named{WINHTTP_ACCESS_TYPE_NAMED_PROXY, wproxy.data(), nullptr};
      WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &named, sizeof named);
    }

    std::wstring headerBlock;
    for (const auto& [name, value] : request.headers.items()) {
      headerBlock += Widen(name + ": " + value) + L"\r\n";
    }
    if (!headerBlock.empty() &&
        !WinHttpAddRequestHeaders(req, headerBlock.c_str(), static_cast<DWORD>(headerBlock.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return Error(what() + ": invalid header: " + platform::SystemMessage(GetLastError()));
    }

    if (roots != nullptr) {
      if (auto err = vouchForServer()) return err;
    }

    uint64_t total = 0;
    const bool sendsBody = method != "GET" && method != "HEAD";
    // GET and HEAD go out without a body even if the request holds one. A stream is preferred to
    // body_parts, and those to body.
    if (sendsBody) {
      if (request.body_stream != nullptr) {
        // Sent with its length: the whole body is waited for first.
        auto size = request.body_stream->WaitFor(std::numeric_limits<uint64_t>::max());
        if (!size) return Error(what() + ": " + size.error().message());
        total = *size;
      } else if (!request.body_parts.empty()) {
        for (const auto& piece : request.body_parts) total += piece.size();
      } else {
        total = request.body.size();
      }
    }
    // WinHTTP takes the length as a 32-bit number, so the cast below would cut anything over 4 GiB
    // less one byte.
    if (total > 0xFFFFFFFFull) return Error(what() + ": request body too large");

    applyTimeouts();
    // Sends the headers only; `total` announces the body that writeBody then delivers.
    if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(total), 0)) {
      return Error(failureFor(GetLastError()));
    }
    sent = true;
    if (total > 0) {
      // Views, not copies: what they point to must stay alive until the last write, including the
      // one after a redirect that keeps the body.
      std::vector<std::string_view> pieces = request.body_parts;
      std::string streamed;  // one piece of body_stream at a time
      if (request.body_stream != nullptr) {
        pieces.clear();
        streamed.resize(kSendChunk);
        // Reads by position from 0, so a redirect that keeps the body can send the same stream
        // again.
        for (uint64_t pos = 0; pos < total;) {
          auto got = request.body_stream->ReadAt(pos, streamed.data(), streamed.size());
          if (!got) return Error(what() + ": " + got.error().message());
          if (*got == 0) break;
          if (auto err = writeBody(std::string_view(streamed.data(), *got))) return err;
          pos += *got;
        }
      } else if (pieces.empty()) {
        pieces.push_back(request.body);
      }
      for (std::string_view piece : pieces) {
        if (auto err = writeBody(piece)) return err;
      }
    }
    applyTimeouts();
    if (!WinHttpReceiveResponse(req, nullptr)) return Error(failureFor(GetLastError()));
    // The reply may have come within its own timeout and still be past the end of the exchange.
    if (deadline && Clock::now() >= *deadline) return Error(failureFor(ERROR_WINHTTP_TIMEOUT));
    readHeaders();
    headers_done = true;
    return OK;
  }

  // With roots of its own (SSL_CERT_FILE / SSL_CERT_DIR) the server's chain
  // is judged on a bare "HEAD /" first: WinHTTP shows the certificate only
  // once the handshake is over and it is already sending, so the request
  // itself (path, credentials, body) waits until the chain is known to be
  // good. The probe's connection is kept for the request; should the
  // request get another one, the check before it is sent still holds its
  // body back.
  Status vouchForServer() {
    // Opened on the same `connect` as the request, and so for the same host and port.
    HINTERNET probe = WinHttpOpenRequest(connect, L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (probe == nullptr) return Error(failureFor(GetLastError()));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(probe, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(probe, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(probe, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    WINHTTP_PROXY_INFO proxy{};
    DWORD size = sizeof proxy;
    // The probe must take the same route as the request, or it would judge another connection. The
    // strings the query returns are the caller's to free.
    if (WinHttpQueryOption(req, WINHTTP_OPTION_PROXY, &proxy, &size)) {
      WinHttpSetOption(probe, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
      if (proxy.lpszProxy != nullptr) GlobalFree(proxy.lpszProxy);
      if (proxy.lpszProxyBypass != nullptr) GlobalFree(proxy.lpszProxyBypass);
    }
    HINTERNET saved = req;
    // applyTimeouts works on `req`, so the probe stands in for it during that one call.
    req = probe;
    applyTimeouts();
    req = saved;
    Status result;
    if (!WinHttpSendRequest(probe, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      result = Error(failureFor(GetLastError()));
    } else if (std::string why; !chainTrusted(probe, roots, parts.host, &why)) {
      result = Error(what() + ": " + why);
    } else if (WinHttpReceiveResponse(probe, nullptr)) {
      // Read to the end, so that the connection can carry the request.
      char buf[4096];
      DWORD n = 0;
      while (WinHttpReadData(probe, buf, sizeof buf, &n) && n > 0) {
      }
    }
    WinHttpCloseHandle(probe);
    return result;
  }

  void readHeaders() {
    DWORD size = 0;
    // Asks for the size, which comes in bytes while the string counts wide characters. The second
    // call reports the length without the closing null, and the string is cut to that.
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
    } else {
      raw.clear();
    }
    const std::string text = Narrow(raw);
    bool first = true;
    for (const auto& line : Split(text, "\r\n")) {
      if (first) {
        first = false;
        // In "HTTP/1.1 200 OK" the second field is the code. A line with fewer fields leaves the
        // status at 0.
        auto fields = Fields(line);
        long long code = 0;
        if (fields.size() >= 2) ParseInt64(fields[1], &code);
        status = static_cast<int>(code);
        continue;
      }
      size_t colon = line.find(':');
      if (colon != std::string::npos) headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    long long length = 0;
    // Next to chunked coding a Content-Length does not tell where the body ends, so it is ignored,
    // as is a negative one.
    if (headers.Has("Content-Length") && ParseInt64(headers.Get("Content-Length"), &length) && length >= 0 &&
        !EqualFold(headers.Get("Transfer-Encoding"), "chunked")) {
      content_length = static_cast<uint64_t>(length);
    }
    // These replies have no body, whatever Content-Length says; with 0 here Read ends at once
    // instead of waiting.
    if (ToUpper(request.method) == "HEAD" || status == 204 || status == 304) content_length = 0;
  }

  // Where the reply's Location points, resolved against the request URL.
  std::string redirectTarget() const { return resolveReference(request.url, headers.Get("Location")); }
};

namespace {

// The request that follows a redirect from `prev`, or why it may not: https
// never leads to http, and a request with a body or credentials stays on its
// origin. Credential headers never travel to another origin.
Result<Request> nextHop(const Request& prev, int status, const std::string& target) {
  const std::string what = methodWord(prev.method) + " " + Quote(redactedURL(prev.url));
  auto from = originOf(prev.url);
  auto to = originOf(target);
  if (target.empty() || !to || (to->scheme != "http" && to->scheme != "https")) {
    return Error(what + ": redirect to an unusable location " + Quote(redactedURL(target)));
  }
  if (from && from->scheme == "https" && to->scheme == "http") {
    return Error(what + ": redirect from https to http refused: " + redactedURL(target));
  }
  // Scheme and port count too, so going from http to https on one host is a change of origin: a
  // plain GET may follow it, a POST or a request with a Cookie may not.
  const bool sameOrigin = from && *from == *to;
  if (!sameOrigin && (hasBody(prev) || carriesCredentials(prev))) {
    return Error(what + ": redirect to another origin refused: " + redactedURL(target));
  }
  Request next = prev;
  next.url = target;
  const std::string method = ToUpper(prev.method);
  // 303 turns any method but HEAD into GET, 301 and 302 only POST; 307 and 308 repeat the method
  // and the body.
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
    next.method = "GET";
    next.body.clear();
    next.body_parts.clear();
    next.body_stream = nullptr;
    // These describe the body that was just dropped.
    next.headers.Del("Content-Type");
    next.headers.Del("Content-Length");
  }
  if (!sameOrigin) {
    std::vector<std::string> drop;
    for (const auto& [name, value] : next.headers.items()) {
      if (IsCredentialHeader(name)) drop.push_back(name);
    }
    for (const auto& name : drop) next.headers.Del(name);
  }
  return next;
}

}  // namespace

// Expects a Transfer whose start() has succeeded. The accessors below read straight from it, also
// after Close.
Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::~Response() { Close(); }

int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
const std::string& Response::url() const { return t_->url; }
// ReadAllLenient and ReadPrefix swallow read errors; this is where their callers can see that the
// reply was cut short.
const std::optional<Error>& Response::BrokenOff() const { return t_->broken; }

// Hands out at most n bytes; 0 means the end, but also comes back for n = 0 and after Close. A
// failure is returned once, kept in `broken`, and ends the transfer, so later reads give 0.
Result<size_t> Response::Read(char* buf, size_t n) {
  Transfer& t = *t_;
  if (n == 0 || t.done || t.req == nullptr) return size_t{0};
  // With all announced bytes in, the end is known without asking WinHTTP and perhaps waiting.
  if (t.content_length && t.received >= *t.content_length) {
    t.done = true;
    return size_t{0};
  }
  t.applyTimeouts();
  // Waits for what has arrived, then takes no more than that: a read asking
  // for more would wait for the buffer to fill, holding back a chunk the
  // caller should see now (a followed log line).
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(t.req, &available)) {
    Error err(t.failureFor(GetLastError()));
    t.broken = err;
    t.cleanup();
    return err;
  }
  DWORD got = 0;
  // At most 1 MiB a call, which also keeps the size within a DWORD.
  DWORD want = n > 0x100000 ? 0x100000 : static_cast<DWORD>(n);
  if (available > 0 && available < want) want = available;
  if (available > 0 && !WinHttpReadData(t.req, buf, want, &got)) {
    Error err(t.failureFor(GetLastError()));
    t.broken = err;
    t.cleanup();
    return err;
  }
  // Past the deadline, bytes count only if they complete a reply of known length: of 100 expected
  // with 90 received, 10 more succeed and 5 more fail.
  if (t.deadline && Clock::now() >= *t.deadline && (got == 0 || !t.content_length || t.received + got < *t.content_length)) {
    Error err(t.failureFor(ERROR_WINHTTP_TIMEOUT));
    t.broken = err;
    t.cleanup();
    return err;
  }
  if (got == 0) {
    // The data ended before the announced length. Without a known length, the same end is taken as
    // the regular one.
    if (t.content_length && t.received < *t.content_length) {
      Error err(t.what() + ": connection closed before the reply ended");
      t.broken = err;
      t.cleanup();
      return err;
    }
    t.done = true;
    return size_t{0};
  }
  t.received += got;
  t.progress();
  return static_cast<size_t>(got);
}

// Stops at `limit` without an error, so a result of exactly that size may be cut. A failed read
// returns its error and drops the text read so far.
Result<std::string> Response::ReadAll(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// The reverse of ReadAll at both ends: a failed read keeps what has arrived, and a reply beyond
// the cap is an error.
Result<std::string> Response::ReadAllLenient(size_t cap) {
  if (cap == 0) cap = status() >= 400 ? kErrorTextCap : kReplyCap;
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    auto n = Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    // `out` never grows past `cap`, so the subtraction cannot wrap. A reply of exactly `cap` bytes
    // passes; one byte more is refused.
    if (*n > cap - out.size()) {
      Close();
      return Error("reply too large (more than " + sizeText(cap) + ")");
    }
    out.append(buf, *n);
  }
  return out;
}

// Gives what could be read, up to `limit`, and no error. The transfer is not closed here, so a
// later Read goes on where this stopped.
std::string Response::ReadPrefix(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Response::Close() {
  if (t_) t_->cleanup();
}

// Takes the request by value, because each hop moves it into its Transfer and the next one is
// built from there. A 404 or a redirect without Location still comes back as a Response; errors
// stand for failed exchanges and refused redirects.
Result<std::unique_ptr<Response>> HttpClient::Send(Request request) const {
  std::optional<Clock::time_point> deadline;
  // Fixed once before the loop, so all hops share it: of 20 s, a first hop that takes 15 s leaves
  // 5 s for the rest.
  if (limits_.exchange.count() > 0) deadline = Clock::now() + limits_.exchange;

  for (long hops = 0;; ++hops) {
    auto t = std::make_unique<Response::Transfer>();
    t->request = std::move(request);
    t->limits = limits_;
    t->deadline = deadline;
    if (auto err = t->start()) return *err;
    Response::Transfer* raw = t.get();
    if (isRedirect(raw->status) && raw->headers.Has("Location")) {
      // `hops` counts the redirects already followed, so ten are followed and the eleventh ends
      // here.
      if (hops >= kMaxRedirects) return Error(raw->what() + ": stopped after 10 redirects");
      auto next = nextHop(raw->request, raw->status, raw->redirectTarget());
      if (!next) return next.error();
      request = std::move(*next);
      // Leaving this round destroys the hop's Transfer, which closes its handles before the next
      // one is made.
      continue;
    }
    return std::make_unique<Response>(std::move(t));
  }
}

}  // namespace tw::base
