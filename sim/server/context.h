// What every route of the stand-in shares: the options, the token store, the
// deployment state, the demo account, and the envelope and guard helpers.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "sim.h"
#include "state.h"
#include "tokens.h"

namespace tw::sim {

// --- Interface ---

struct Context {
  Context(SimOptions o, std::string dir) : opts(std::move(o)), tokens(opts.token_ttl), state(std::move(dir)) {}
  SimOptions opts;
  TokenStore tokens;
  State state;
  Identity demo;
};

// The response envelope: `success`, `message`, `data`.
void SendOk(httplib::Response& res, const std::string& message, const base::Json& data, int status = 200);
void SendError(httplib::Response& res, int status, const std::string& message, const base::Json& data = nullptr);

// The request body as a JSON object; on failure a 400 envelope is sent and
// nullopt returned.
std::optional<base::Json> JsonBody(const httplib::Request& req, httplib::Response& res);
// A query parameter, or "" when absent.
std::string Param(const httplib::Request& req, const std::string& key);
// The first non-empty of several query parameters.
std::string FirstParam(const httplib::Request& req, std::initializer_list<const char*> keys);

// The account behind the request's bearer token; sends 401 (or 403 when the
// account header names someone else) and returns nullopt otherwise.
std::optional<Identity> Authenticate(Context& ctx, const httplib::Request& req, httplib::Response& res);

// A deployment-manager handler that runs only for a valid bearer token.
using GuardedHandler = std::function<void(const httplib::Request&, httplib::Response&, const Identity&)>;
httplib::Server::Handler Guarded(Context& ctx, GuardedHandler handler);

void RegisterAuthRoutes(httplib::Server& svr, Context& ctx);
void RegisterDeployRoutes(httplib::Server& svr, Context& ctx);
void RegisterPodRoutes(httplib::Server& svr, Context& ctx);
void RegisterLogRoutes(httplib::Server& svr, Context& ctx);
void RegisterFileRoutes(httplib::Server& svr, Context& ctx);
void RegisterDomainRoutes(httplib::Server& svr, Context& ctx);

}  // namespace tw::sim
