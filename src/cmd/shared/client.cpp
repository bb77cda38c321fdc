// The failover executor: every deployment-manager request goes through here.
#include "cmd/shared/client.h"

#include <iostream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/auth_refresh.h"
#include "http/policy.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Stands in for a zero or negative time-out in both overloads that take milliseconds.
constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// Adds the usable pieces of one comma-separated source to `urls`, which may already hold those of
// an earlier source. `from` goes to the scheme check so that its error can name the source. On an
// error, pieces added before it stay in `urls`, so callers return the error and drop the list.
base::Status appendURLs(const std::string& source, const std::string& from, std::vector<std::string>* urls) {
  for (const auto& piece : base::Split(source, ",")) {
    if (auto err = http::CheckBaseURLScheme(piece, from)) return err;
    std::string url = getNormalizedServerURL(piece);
    // An empty piece, as in "a,,b" or after a trailing comma, is skipped and is no error.
    if (url.empty()) continue;
    bool seen = false;
    for (const auto& u : *urls) seen = seen || u == url;
    if (!seen) urls->push_back(url);
  }
  return base::OK;
}

// At a terminal, a URL given up on is said at once, with the next one tried:
// a hang or a gateway error is never silent, and each URL's failure is seen,
// not only the last. Piped standard error stays as it was.
void sayFailover(const std::vector<std::string>& urls, size_t i, const std::string& reason) {
  // The last URL has no next one to name; its failure is returned as the call's error instead. The
  // bound also keeps urls[i + 1] below within the list.
  if (i + 1 >= urls.size() || !platform::IsTerminal(2)) return;
  std::cerr << base::Inert(
                   base::Sprintf("%s failed (%s); trying %s", urls[i], base::CutText(reason, 1024), urls[i + 1]))
            << "\n";
}

}  // namespace

// The builder owns both strings, so it may outlive the caller's. `path` needs its leading "/",
// because normalised base URLs end without one.
RequestBuilder JsonPost(std::string path, std::string body) {
  return [path = std::move(path), body = std::move(body)](const std::string& base_url) -> base::Result<http::Request> {
    http::Request req;
    req.method = "POST";
    req.url = base_url + path;
    req.headers.Set("Content-Type", "application/json");
    // Copied, not moved: the builder runs again for the next URL or after a token renewal, and a
    // moved body would then be empty.
    req.body = body;
    return req;
  };
}

base::Result<std::string> ListAsJson(const std::string& body, const std::vector<std::string>& path) {
  return base::ListAsOutputDocument(body, path, base::ListBudget(body.size()));
}

// Stops at the first bad element and counts from 0, so a bad third record is "element 2".
base::Status CheckListElements(const base::Json& list, const std::string& where) {
  // A value that is no array passes; whether a list had to be there is left to the caller.
  if (!list.is_array()) return base::OK;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) {
      return base::Error("malformed reply: element " + std::to_string(i) + " of " + where + " is not an object");
    }
  }
  return base::OK;
}

base::Result<base::Json> DecodeReply(const http::Response& response, const std::string& text,
                                     const std::string& context) {
  auto parsed = base::ParseJson(text);
  if (parsed) return parsed;
  // Asked after the parse has failed, so a document that arrived whole still counts even if the
  // exchange broke off. Cut-off JSON is thus reported as the lost connection and not as a syntax
  // error.
  if (response.BrokenOff()) return *response.BrokenOff();
  return base::Error::Wrap(context, parsed.error());
}

base::Error ListRefused(int status, const std::string& body) {
  if (status == 401) return base::Error("not signed in (HTTP 401): run tw login");
  // The fallback text, kept when the body is no JSON object or its "message" is missing, empty or
  // no string. A 403 with {"message":"quota"} becomes "list failed (HTTP 403): quota".
  std::string text = base::Trim(body);
  if (auto parsed = base::ParseJson(body); parsed && parsed->is_object()) {
    const base::Json& message = base::JsonMember(*parsed, "message");
    if (message.is_string() && !message.get<std::string>().empty()) text = message.get<std::string>();
  }
  return base::Error(base::Sprintf("list failed (HTTP %d): %s", status, text));
}

std::string getNormalizedServerURL(const std::string& raw) {
  std::string url = base::TrimRightChars(base::Trim(raw), "/");
  if (url.empty()) return "";
  // The scheme in any letter case is the scheme ("HTTPS://host"), never the
  // start of a host name.
  for (const char* scheme : {"http://", "https://"}) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (url.size() >= n && base::EqualFold(url.substr(0, n), scheme)) return scheme + url.substr(n);
  }
  return "https://" + url;
}

base::Result<std::vector<std::string>> GetDeploymentManagerURLs(const config::Config* cfg) {
  // Comes before the lookups below, so that a variable it brings in is seen by them.
  config::LoadDotEnv();
  std::vector<std::string> urls;
  // The servers named on the command line are the whole list: a command the
  // user aimed at one environment never falls over to another.
  if (!config::DMOverride().empty()) {
    // The return below holds even if nothing usable is left, as with ",": the list is then empty,
    // and ExecuteWithFailover reports that no URL is reachable.
    if (auto err = appendURLs(config::DMOverride(), "--dm", &urls)) return *err;
    return urls;
  }
  if (std::string env = platform::GetEnvOr("TW_DEPLOYMENT_MANAGER"); !env.empty()) {
    if (auto err = appendURLs(env, "TW_DEPLOYMENT_MANAGER", &urls)) return *err;
  }
  if (cfg != nullptr) {
    if (auto err = appendURLs(cfg->TarnwickDeploymentManager, "the session file", &urls)) return *err;
  }
  return urls;
}

base::Result<FailoverReply> ExecuteWithFailover(config::Config* cfg, std::chrono::milliseconds timeout,
                                                const RequestBuilder& build) {
  return ExecuteWithFailover(cfg, http::TimeLimits::Exchange(timeout.count() > 0 ? timeout : kDefaultTimeout), build);
}

base::Result<FailoverReply> ExecuteWithFailover(config::Config* cfg, http::TimeLimits limits,
                                                const RequestBuilder& build) {
  const http::HttpClient client(limits);
  auto listed = GetDeploymentManagerURLs(cfg);
  if (!listed) return listed.error();
  const std::vector<std::string>& urls = *listed;
  // One for the whole call, outside the loop: a fresh one per attempt could renew on every 401,
  // and the step back below would then repeat without end.
  RenewalOn401 renewal(cfg);
  std::optional<base::Error> last;

  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string& base_url = urls[i];
    auto req = build(base_url);
    // A builder's error counts as a failure of this URL alone; the next one is still tried.
    if (!req) {
      last = req.error();
      sayFailover(urls, i, last->message());
      continue;
    }
    // Read before the request is moved into Send; the answer is needed again once the status is
    // known.
    const bool ownAuth = !req->headers.Get("Authorization").empty();
    if (!ownAuth) setAuthHeaders(cfg, *req);

    auto res = client.Send(std::move(*req));
    if (!res) {
      last = res.error();
      sayFailover(urls, i, last->message());
      continue;
    }
    const int status = (*res)->status();
    // A request that carries its own credentials is not the session's to renew.
    auto renewed = ownAuth ? base::Result<bool>(false) : renewal.Renewed(status);
    // A renewal that fails ends the call at once, with no further URL tried.
    if (!renewed) {
      (*res)->Close();
      return renewed.error();
    }
    if (*renewed) {
      (*res)->Close();
      // At i == 0 this wraps to the largest size_t, and the loop's ++i brings it back to 0. The
      // request is built and given its headers anew.
      --i;  // the same base URL once more, with the new token
      continue;
    }
    // Other statuses, 404 and 500 included, are answers and go to the caller unread.
    if (status == 502 || status == 503 || status == 504) {
      (*res)->Close();
      last = base::Error(base::Sprintf("HTTP %d from %s", status, base_url));
      sayFailover(urls, i, base::Sprintf("HTTP %d", status));
      continue;
    }
    return FailoverReply{std::move(*res), base_url};
  }
  // Holds the latest failure, each one replacing the one before; it is unset when the list was
  // empty.
  if (last) return *last;
  return base::Error("no deployment manager URLs reachable");
}

Refusal RefusedAs(std::string what) {
  return [what = std::move(what)](int status, const std::string& body) {
    return base::Error(base::Sprintf("%s (HTTP %d): %s", what, status, base::Trim(body)));
  };
}

base::Result<SuccessReply> CallExpectingSuccess(config::Config* cfg, http::TimeLimits limits,
                                                const RequestBuilder& build, const Refusal& refused) {
  auto reply = ExecuteWithFailover(cfg, limits, build);
  if (!reply) return reply.error();
  http::Response& response = *reply->response;
  // Read whole before the status is judged, because `refused` needs the body too; closed before
  // any return, so that no path leaves the response open.
  auto read = response.ReadAllLenient();
  response.Close();
  if (!read) return read.error();
  if (response.status() >= 400) return refused(response.status(), *read);
  // A body cut short still counts as success here, so callers that need all of it must look at
  // brokenOff.
  return SuccessReply{std::move(*read), response.BrokenOff()};
}

base::Result<SuccessReply> CallExpectingSuccess(config::Config* cfg, std::chrono::milliseconds timeout,
                                                const RequestBuilder& build, const Refusal& refused) {
  return CallExpectingSuccess(cfg, http::TimeLimits::Exchange(timeout.count() > 0 ? timeout : kDefaultTimeout), build,
                              refused);
}

}  // namespace tw::cmd
