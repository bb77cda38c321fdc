// The stand-in auth server: credentials login, browser login pages that hand
// tokens to the client's loopback callback, renewal, API keys, identity and
// logout.
#include <string>

#include "base/form.h"
#include "base/text.h"
#include "context.h"

namespace tw::sim {

namespace {

// Serves sign-in for a single demo account, with sessions and keys held by the shared token store.
// The JSON login and the browser form both go through credentialsMatch and then StartSession; the
// first returns the token pair in an envelope, the second appends it to the callback URL of a
// redirect. That URL is checked when the form is shown and again when it is posted, because it
// travels through a hidden field. The handlers that need the context hold it by reference, so it
// must outlive the server.
base::Json identityJson(const Identity& who) {
  return {{"velmora_id", who.velmora_id}, {"email", who.email}, {"name", who.name}, {"roles", who.roles}};
}

// Surrounding spaces in the login are dropped and the e-mail matches in either case, while the ID
// and the password must match exactly.
bool credentialsMatch(const Context& ctx, const std::string& login, const std::string& password) {
  const std::string who = base::Trim(login);
  const bool known = base::EqualFold(who, ctx.opts.email) || who == ctx.demo.velmora_id;
  return known && password == ctx.opts.password;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: a"b&c
// becomes a&quot;b&amp;c. Both quote characters are covered because results also go inside
// attribute values.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tokens may only travel to a callback on this machine: anything else would
// hand the session to whoever owns that address.
bool isLoopbackCallback(const std::string& url) {
  // The prefixes end in a colon, so a URL without a port is refused.
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (base::HasPrefix(url, prefix)) {
      std::string rest = url.substr(std::string(prefix).size());
      size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') digits++;
      return digits > 0 && (digits == rest.size() || rest[digits] == '/');
    }
  }
  return false;
}

// Escapes the title but inserts the body as markup, so callers must escape values they put into
// the body.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
         "</title></head><body style=\"font-family:sans-serif;max-width:28em;margin:3em auto\">" + body +
         "</body></html>\n";
}

// The provider changes just the heading. The form posts to /login whichever page showed it, and
// the redirect rides along in the hidden field; an empty problem leaves the red line out.
std::string loginForm(const std::string& redirect, const std::string& provider, const std::string& problem) {
  std::string heading = provider.empty() ? "Sign in to Tarnwick (local stand-in)"
                                         : "Sign in with " + htmlEscape(provider) + " (local stand-in)";
  std::string body = "<h2>" + heading + "</h2>";
  if (!problem.empty()) body += "<p style=\"color:#b00\">" + htmlEscape(problem) + "</p>";
  body +=
      "<form method=\"post\" action=\"/login\">"
      "<input type=\"hidden\" name=\"redirect\" value=\"" +
      htmlEscape(redirect) +
      "\">"
      "<p><label>Email or Velmora ID<br><input name=\"email\" autofocus></label></p>"
      "<p><label>Password<br><input name=\"password\" type=\"password\"></label></p>"
      "<p><button type=\"submit\">Sign in</button></p></form>"
      "<p style=\"color:#666\">The demo account is printed by tw-sim when it starts.</p>";
  return page("Tarnwick sign-in", body);
}

void showLoginPage(const httplib::Request& req, httplib::Response& res, const std::string& provider) {
  const std::string redirect = Param(req, "redirect");
  if (!isLoopbackCallback(redirect)) {
    res.status = 400;
    res.set_content(page("Bad sign-in request",
                         "<h2>Bad sign-in request</h2><p>The redirect must be a callback on this machine "
                         "(http://127.0.0.1:&lt;port&gt;/...).</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  res.set_content(loginForm(redirect, provider, ""), "text/html; charset=utf-8");
}

void credentialsLogin(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto body = JsonBody(req, res);
  // JsonBody has already sent the 400 reply, so returning is enough.
  if (!body) return;
  std::string login = base::JsonString(*body, "emailOrId");
  // Clients may send the login under either field name; emailOrId wins when both are filled.
  if (login.empty()) login = base::JsonString(*body, "email");
  if (login.empty() || base::JsonString(*body, "password").empty()) {
    SendError(res, 400, "email (or Velmora ID) and password are required");
    return;
  }
  if (!credentialsMatch(ctx, login, base::JsonString(*body, "password"))) {
    SendError(res, 401, "invalid email or password");
    return;
  }
  auto pair = ctx.tokens.StartSession(ctx.demo);
  if (!pair) {
    SendError(res, 500, pair.error().message());
    return;
  }
  // The access token is sent under two names with the same value, so a client can read either.
  SendOk(res, "login successful",
         {{"token", pair->access},
          {"access_token", pair->access},
          {"refresh_token", pair->refresh},
          {"user", {{"velmora_id", ctx.demo.velmora_id}, {"email", ctx.demo.email}, {"name", ctx.demo.name}}}});
}

}  // namespace

void RegisterAuthRoutes(httplib::Server& svr, Context& ctx) {
  svr.Post("/v1/auth/login",
           [&ctx](const httplib::Request& req, httplib::Response& res) { credentialsLogin(ctx, req, res); });
  // Same handler under a second path, so both logins behave alike.
  svr.Post("/api/auth/login",
           [&ctx](const httplib::Request& req, httplib::Response& res) { credentialsLogin(ctx, req, res); });

  svr.Post("/v1/auth/refresh", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = JsonBody(req, res);
    if (!body) return;
    const std::string rt = base::JsonString(*body, "refresh_token");
    if (rt.empty()) {
      SendError(res, 400, "refresh_token is required");
      return;
    }
    RefreshResult r = ctx.tokens.Refresh(rt);
    // A conflict is answered with 409 and a rejected token with 401, so the client can tell the
    // two apart by status.
    switch (r.outcome) {
      case RefreshOutcome::Renewed:
        SendOk(res, "token renewed", {{"access_token", r.tokens.access}, {"refresh_token", r.tokens.refresh}});
        return;
      case RefreshOutcome::Conflict:
        SendError(res, 409, r.message);
        return;
      case RefreshOutcome::Rejected:
        SendError(res, 401, r.message);
        return;
    }
  });

  svr.Post("/v1/auth/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = JsonBody(req, res);
    if (!body) return;
    const std::string key = base::JsonString(*body, "api_key");
    // A key of the wrong form, the empty one included, gets 400 here; a well-formed key that the
    // store does not accept gets 401 below.
    if (!base::HasPrefix(key, "twk_")) {
      SendError(res, 400, "api_key must be a Tarnwick API key (twk_...)");
      return;
    }
    // The result has two layers: an outer error means the exchange itself failed and gives 500,
    // while an empty inner value means that the key was not accepted.
    auto pair = ctx.tokens.ExchangeAPIKey(key);
    if (!pair) {
      SendError(res, 500, pair.error().message());
    } else if (!pair->has_value()) {
      SendError(res, 401, "API key is invalid or revoked");
    } else {
      // No refresh token goes out here: the client gets just the access token for its key.
      SendOk(res, "token issued", {{"access_token", (*pair)->access}});
    }
  });

  // Creates a key for the signed-in account; the key is shown once, here.
  svr.Post("/v1/auth/api-keys", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // On failure Authenticate has already written the 401 or 403 reply.
    auto who = Authenticate(ctx, req, res);
    if (!who) return;
    auto key = ctx.tokens.CreateAPIKey(*who);
    if (!key) {
      SendError(res, 500, key.error().message());
      return;
    }
    SendOk(res, "API key created; it is shown only once", {{"api_key", *key}}, 201);
  });

  svr.Get("/v1/auth/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto who = Authenticate(ctx, req, res);
    if (!who) return;
    base::Json body = identityJson(*who);
    // The identity fields appear both at the top level and under data, so the reply serves readers
    // of either shape.
    body["success"] = true;
    body["data"] = identityJson(*who);
    res.set_content(base::DumpJson(body) + "\n", "application/json");
  });

  svr.Post("/v1/auth/logout", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // Parsed directly instead of through JsonBody, so a missing or malformed body is not an error
    // and the bearer header alone can name the session.
    auto body = base::ParseJson(req.body);
    const std::string rt = body ? base::JsonString(*body, "refresh_token") : "";
    std::string bearer = req.get_header_value("Authorization");
    // Missing credentials become empty strings. The bearer token is passed on without
    // Authenticate, so logout does not answer 401 for one that no longer verifies.
    bearer = base::HasPrefix(bearer, "Bearer ") ? base::Trim(bearer.substr(7)) : "";
    const bool ended = ctx.tokens.Revoke(rt, bearer);
    // Both outcomes are a success, so logging out twice does no harm.
    SendOk(res, ended ? "session revoked" : "no active session", nullptr);
  });

  svr.Get("/login", [](const httplib::Request& req, httplib::Response& res) { showLoginPage(req, res, ""); });
  // The captured provider name reaches the page heading and nothing else; sign-in still uses the
  // demo account.
  svr.Get(R"(/v1/auth/oauth/([A-Za-z0-9_-]+)/login)",
          [](const httplib::Request& req, httplib::Response& res) { showLoginPage(req, res, req.matches[1]); });
  svr.Post("/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // The field comes back from the browser and may differ from what the page was given, so it is
    // checked before the password.
    const std::string redirect = Param(req, "redirect");
    if (!isLoopbackCallback(redirect)) {
      res.status = 400;
      res.set_content(page("Bad sign-in request", "<h2>Bad sign-in request</h2>"), "text/html; charset=utf-8");
      return;
    }
    if (!credentialsMatch(ctx, Param(req, "email"), Param(req, "password"))) {
      res.status = 401;
      // Shows the form again with the same redirect, so a retry still ends at the client's
      // callback. The provider is not posted, hence the general heading.
      res.set_content(loginForm(redirect, "", "Wrong e-mail or password."), "text/html; charset=utf-8");
      return;
    }
    auto pair = ctx.tokens.StartSession(ctx.demo);
    if (!pair) {
      res.status = 500;
      res.set_content(page("Sign-in failed", "<h2>Sign-in failed</h2>"), "text/html; charset=utf-8");
      return;
    }
    // A callback ending in /cb continues with ?token=, while one ending in /cb?state=1 already has
    // a query and continues with &token=.
    const char sep = redirect.find('?') == std::string::npos ? '?' : '&';
    // Escaping keeps characters such as & or + in a token from being read as part of the query
    // syntax.
    res.set_redirect(redirect + sep + "token=" + base::QueryEscape(pair->access) +
                         "&refresh_token=" + base::QueryEscape(pair->refresh),
                     302);
  });

  svr.Get("/activate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("Device sign-in",
                         "<h2>Device sign-in</h2><p>The local stand-in has no device codes. Sign in with "
                         "<code>tw login</code> (browser) or <code>tw login --email=... --password=...</code>."
                         "</p>"),
                    "text/html; charset=utf-8");
  });
}

}  // namespace tw::sim
