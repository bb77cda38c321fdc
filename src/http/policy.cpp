// The HTTP client's rules: URLs read by libcurl's own parser (the same one
// that sends the request), redirects, credentials and the words of limits.
#include "http/policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace tw::http {
namespace {

using base::Error;
using base::Quote;
using base::ToLower;
using base::ToUpper;

// A parsed URL, freed on leaving.
struct URLHandle {
  // May be null when memory runs out; Part then gives nullopt, and curl_url_cleanup accepts null.
  CURLU* u = curl_url();
  ~URLHandle() { curl_url_cleanup(u); }
  std::optional<std::string> Part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (u == nullptr || curl_url_get(u, which, &value, flags) != CURLUE_OK) return std::nullopt;
    // libcurl allocates the string and leaves it to the caller, so it is copied before curl_free.
    std::string out = value;
    curl_free(value);
    return out;
  }
};

// A method other than GET or HEAD counts as carrying a body even with none attached, so a bare
// DELETE is bound to its origin too. An empty method counts as GET.
bool hasBody(const Request& req) {
  const std::string method = ToUpper(req.method);
  return req.HasBody() || (method != "GET" && method != "HEAD" && !method.empty());
}

bool carriesCredentials(const Request& req) {
  return std::any_of(req.headers.items().begin(), req.headers.items().end(),
                     [](const auto& kv) { return IsCredentialHeader(kv.first); });
}

}  // namespace

// A name added here also makes NextHop refuse to take a request with that header to another
// origin.
bool IsCredentialHeader(const std::string& name) {
  for (const char* h : {"Authorization", "Proxy-Authorization", "Cookie", "X-Velmora-ID"}) {
    if (base::EqualFold(name, h)) return true;
  }
  return false;
}

// 300 and 304 are not in the list, so they count as final replies.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<Origin> OriginOf(const std::string& url) {
  URLHandle h;
  // With no flags set, libcurl rejects a text without a scheme instead of guessing one.
  if (h.u == nullptr || curl_url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = h.Part(CURLUPART_SCHEME);
  auto host = h.Part(CURLUPART_HOST);
  auto port = h.Part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ToLower(*scheme), ToLower(*host), *port};
}

std::string ResolveReference(const std::string& base, const std::string& ref) {
  URLHandle h;
  if (h.u == nullptr || curl_url_set(h.u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return "";
  // "#top" sets the fragment to "top"; a lone "#" passes null, which removes it.
  if (!ref.empty() && ref[0] == '#') {
    // Only the fragment changes (libcurl of this age drops the last path
    // segment and the query here).
    if (curl_url_set(h.u, CURLUPART_FRAGMENT, ref.size() > 1 ? ref.c_str() + 1 : nullptr, 0) != CURLUE_OK) {
      return "";
    }
    return h.Part(CURLUPART_URL).value_or("");
  }
  // Set on a handle holding an absolute URL, a relative one is resolved
  // against it.
  if (curl_url_set(h.u, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return "";
  return h.Part(CURLUPART_URL).value_or("");
}

base::Status CheckBaseURLScheme(const std::string& url, const std::string& source) {
  const std::string text = base::Trim(url);
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  size_t colon = 0;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isAlpha(text[0])) return base::OK;
  while (colon < text.size() && (isAlpha(text[colon]) || (text[colon] >= '0' && text[colon] <= '9') ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  // The scan stopped at a character no scheme can hold, or at the end: "host/path" stops at the
  // slash and passes.
  if (colon >= text.size() || text[colon] != ':') return base::OK;
  const std::string_view rest = std::string_view(text).substr(colon + 1);
  // "host:8443" or "host:8443/path": a port, not a scheme.
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > 0 && (digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#')) {
    return base::OK;
  }
  const std::string scheme = text.substr(0, colon);
  const bool known = base::EqualFold(scheme, "http") || base::EqualFold(scheme, "https");
  // "http:/host" leaves "/host" after the colon and falls through to the malformed error.
  if (known && base::HasPrefix(rest, "//")) return base::OK;
  const std::string shown = base::Inert(RedactURL(text));
  if (known) {
    return base::Error(base::Sprintf("malformed URL %s in %s: \"%s:\" must be followed by \"//\"", base::Quote(shown),
                                     source, scheme));
  }
  return base::Error(base::Sprintf("unsupported URL scheme %s in %s (%s): use https:// or http://", base::Quote(scheme),
                                   source, shown));
}

std::string RedactURL(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  const size_t at = url.rfind('@', hostEnd);
  if (at == std::string::npos || at < hostStart) return url;
  const size_t colon = url.find(':', hostStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string MethodWord(const std::string& method) {
  std::string out = ToLower(method);
  // The shift is right only for a first letter from a to z, which ToLower gives for ordinary
  // method names.
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string ExchangeName(const Request& req) { return MethodWord(req.method) + " " + Quote(RedactURL(req.url)); }

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Uses the largest unit that divides exactly, so nothing is rounded: 65536 is "64 KiB", 1572864 is
// "1536 KiB" and 1500 is "1500 bytes".
std::string SizeText(size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

base::Result<Request> NextHop(const Request& prev, int status, const std::string& target) {
  const std::string what = ExchangeName(prev);
  auto from = OriginOf(prev.url);
  auto to = OriginOf(target);
  if (target.empty() || !to || (to->scheme != "http" && to->scheme != "https")) {
    return Error(what + ": redirect to an unusable location " + Quote(RedactURL(target)));
  }
  if (from && from->scheme == "https" && to->scheme == "http") {
    return Error(what + ": redirect from https to http refused: " + RedactURL(target));
  }
  // When the previous URL cannot be parsed, the target counts as another origin, the stricter
  // case.
  const bool sameOrigin = from && *from == *to;
  // Tested on the request as it was sent, before any change to GET: a POST answered with 303 to
  // another origin is refused, though its body would have been dropped.
  if (!sameOrigin && (hasBody(prev) || carriesCredentials(prev))) {
    return Error(what + ": redirect to another origin refused: " + RedactURL(target));
  }
  // The copy still points at the caller's bytes through bodyParts and bodyStream, so they must
  // outlive this hop as well.
  Request next = prev;
  next.url = target;
  const std::string method = ToUpper(prev.method);
  // A PUT answered with 301 keeps its method and body, as does any request answered with 307 or
  // 308. HEAD stays HEAD after a 303.
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
    next.method = "GET";
    // Every form of body has to go, since HasBody is true if one is left.
    next.body.clear();
    next.bodyParts.clear();
    next.bodyStream = nullptr;
    next.bodySource = nullptr;
    next.headers.Del("Content-Type");
    next.headers.Del("Content-Length");
  }
  if (!sameOrigin) {
    // Names are gathered first because Del changes the list being walked.
    std::vector<std::string> drop;
    for (const auto& [name, value] : next.headers.items()) {
      if (IsCredentialHeader(name)) drop.push_back(name);
    }
    for (const auto& name : drop) next.headers.Del(name);
  }
  return next;
}

bool EnvironmentNamesProxy(const std::string& url) {
  std::vector<const char*> names;
  if (ToLower(url.substr(0, 8)) == "https://") {
    names = {"https_proxy", "HTTPS_PROXY"};
  } else {
    // HTTP_PROXY in capitals is left out as libcurl ignores it: CGI servers set that variable from
    // a request's Proxy header.
    names = {"http_proxy"};
  }
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  // A variable set to an empty text counts as not set.
  return std::any_of(names.begin(), names.end(), [](const char* n) { return !platform::GetEnvOr(n).empty(); });
}

}  // namespace tw::http
