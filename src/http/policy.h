// What the HTTP client decides, apart from moving bytes: how URLs are read
// and shown, which redirect may be followed and what it carries along, which
// headers are credentials, and the words of its limits. One set of rules
// for every system.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "http/http.h"

namespace tw::http {

// --- Interface ---

// Redirects followed for one request, at most.
inline constexpr long kMaxRedirects = 10;

// Headers that identify the account; they never reach another origin.
bool IsCredentialHeader(const std::string& name);

// Whether a status sends the client elsewhere (with a Location).
bool IsRedirect(int status);

// Scheme, host and port of a URL (the scheme's default port when none is
// written), lower-cased; nullopt when it cannot be parsed.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> OriginOf(const std::string& url);

// A reference (a Location value) resolved against the absolute URL it came
// from, as RFC 3986 section 5.2 resolves it; empty when either cannot be
// parsed.
std::string ResolveReference(const std::string& base, const std::string& ref);

// Refuses a base URL from the user's settings that names a scheme other than
// http or https ("htp://host", "ftp://host"), or one that is cut short
// ("http:/host"), before anything is looked up: such a text would otherwise
// become a host name. `source` says where the URL came from
// ("TW_DEPLOYMENT_MANAGER", "--dm", ...). A text with no scheme at all
// ("host", "host:8443/path") passes.
base::Status CheckBaseURLScheme(const std::string& url, const std::string& source);

// The URL as messages show it: a password in the user part becomes "***".
std::string RedactURL(const std::string& url);

// "Get", "Post", ...: how a failed exchange is named in its error.
std::string MethodWord(const std::string& method);
// "Get \"https://host/path\"": the exchange as its errors name it.
std::string ExchangeName(const Request& req);
// "20 s", or "1500 ms" when not whole seconds.
std::string DurationText(std::chrono::milliseconds d);
// "64 MiB", "64 KiB" or "100 bytes".
std::string SizeText(size_t n);

// The request that follows a redirect from `prev` to `target` (resolved),
// or why it may not: only http and https, https never leads to http, and a
// request with a body or credentials stays on its origin. 303 (and 301/302
// after a POST) turn it into a GET without a body; credential headers never
// travel to another origin.
base::Result<Request> NextHop(const Request& prev, int status, const std::string& target);

// Whether a proxy variable of the environment applies to `url`, as libcurl
// reads them: the scheme's own, then ALL_PROXY ("http_proxy" in lower case
// only).
bool EnvironmentNamesProxy(const std::string& url);

}  // namespace tw::http
