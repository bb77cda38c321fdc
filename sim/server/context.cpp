// Envelope replies and the bearer-token guard of the deployment manager.
#include "context.h"

#include "base/text.h"

namespace tw::sim {

// Shapes the replies and admits requests for the route handlers. Helpers that return an optional
// have already written the error reply when it is empty, so the caller must simply return.
// Authenticate turns the bearer header into an identity, and Guarded wraps a handler so that it
// runs just when that succeeds.
void SendOk(httplib::Response& res, const std::string& message, const base::Json& data, int status) {
  base::OrderedJson body = {{"success", true}, {"message", message}, {"data", data}};
  res.status = status;
  res.set_content(base::DumpJson(body) + "\n", "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message, const base::Json& data) {
  base::OrderedJson body = {{"success", false}, {"message", message}, {"data", data}};
  res.status = status;
  res.set_content(base::DumpJson(body) + "\n", "application/json");
}

std::optional<base::Json> JsonBody(const httplib::Request& req, httplib::Response& res) {
  auto parsed = base::ParseJson(req.body);
  // Valid JSON that is an array or a plain value is refused too, so callers can look up members
  // directly.
  if (!parsed || !parsed->is_object()) {
    SendError(res, 400, "request body must be a JSON object");
    return std::nullopt;
  }
  return *parsed;
}

std::string Param(const httplib::Request& req, const std::string& key) {
  // httplib also puts URL-encoded form fields among the parameters, which is how the posted login
  // form is read.
  return req.has_param(key.c_str()) ? req.get_param_value(key.c_str()) : std::string();
}

std::string FirstParam(const httplib::Request& req, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string v = Param(req, k);
    if (!v.empty()) return v;
  }
  return "";
}

std::optional<Identity> Authenticate(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  if (!base::HasPrefix(header, "Bearer ") || base::Trim(header.substr(7)).empty()) {
    SendError(res, 401, "missing bearer token: run 'tw login'");
    return std::nullopt;
  }
  auto who = ctx.tokens.Verify(base::Trim(header.substr(7)));
  if (!who) {
    SendError(res, 401, who.error().message());
    return std::nullopt;
  }
  // The header is optional; it is compared when present, and a mismatch is 403 because the token
  // itself was valid.
  const std::string claimed = req.get_header_value("X-Velmora-ID");
  if (!claimed.empty() && claimed != who->velmora_id) {
    SendError(res, 403, "X-Velmora-ID does not match the signed-in account");
    return std::nullopt;
  }
  return *who;
}

httplib::Server::Handler Guarded(Context& ctx, GuardedHandler handler) {
  // The handler is copied into the closure, but the context is held by reference and must outlive
  // the server.
  return [&ctx, handler](const httplib::Request& req, httplib::Response& res) {
    auto who = Authenticate(ctx, req, res);
    if (who) handler(req, res, *who);
  };
}

}  // namespace tw::sim
