// Assembles the stand-in: one loopback listener that serves both services,
// the bearer check in front of every deployment-manager path, envelope
// replies for unknown paths and handler failures, and the release folder.
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "base/text.h"
#include "context.h"
#include "sim.h"

namespace tw::sim {

namespace fs = std::filesystem;

// Runs one HTTP server on the loopback address. Bind prepares the state directory, the context and
// the routes and takes the port, Serve blocks while requests are handled, and Stop ends that. Bind
// has to succeed before Serve, and port() and url() are useful only from then on. Impl holds
// everything these steps share, including the Context that the handlers refer to.
struct Sim::Impl {
  explicit Impl(SimOptions o) : opts(std::move(o)) {}
  SimOptions opts;
  std::unique_ptr<Context> ctx;
  // Declared after ctx and so destroyed before it, which means the handlers go before the Context
  // they refer to.
  httplib::Server svr;
  int port = 0;
  std::string state_dir;
  bool temporary_state = false;
  std::string startup_key;
};

namespace {

// 512 shifted left by 20 is 536870912 bytes, or 512 MiB.
constexpr size_t kMaxBody = 512u << 20;
// Followed log streams each hold a worker for as long as they last.
constexpr size_t kWorkers = 32;

}  // namespace

Sim::Sim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Sim::~Sim() {
  // Comes before the removal, so that the server and the state are told to stop while their folder
  // still exists.
  Stop();
  // Only a directory that Bind created itself is removed; one named in the options stays.
  if (impl_->temporary_state && !impl_->state_dir.empty()) {
    std::error_code ec;
    fs::remove_all(impl_->state_dir, ec);
  }
}

base::Status Sim::Bind() {
  Impl& m = *impl_;
  if (m.opts.state_dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "tw-sim-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs a writable buffer,
    // and tmpl holds the real path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) return base::Error("cannot create a temporary state directory");
    m.state_dir = tmpl;
    m.temporary_state = true;
  } else {
    std::error_code ec;
    fs::create_directories(m.opts.state_dir, ec);
    m.state_dir = fs::absolute(m.opts.state_dir, ec).lexically_normal().string();
    if (ec) return base::Error("cannot use state directory " + m.opts.state_dir + ": " + ec.message());
  }

  m.ctx = std::make_unique<Context>(m.opts, m.state_dir);
  Context& ctx = *m.ctx;
  // Set before the keys below, which are tied to this identity.
  ctx.demo = Identity{"VM-100001", m.opts.email, "Demo User", {"developer"}};
  if (auto err = ctx.tokens.Init()) return err;
  if (auto err = ctx.state.Start()) return err;
  // Creating a key takes precedence: if a key was also given, it is not added.
  if (m.opts.create_api_key) {
    auto key = ctx.tokens.CreateAPIKey(ctx.demo);
    if (!key) return key.error();
    m.startup_key = *key;
  } else if (!m.opts.api_key.empty()) {
    if (auto err = ctx.tokens.AddAPIKey(m.opts.api_key, ctx.demo)) return err;
    m.startup_key = m.opts.api_key;
  }

  httplib::Server& svr = m.svr;
  // The server takes ownership of the returned pool.
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  svr.set_payload_max_length(kMaxBody);
  svr.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    // This runs ahead of routing, so an unknown path below /deployments also needs a valid caller
    // before it can get its 404. On failure the reply is whatever Authenticate put into res.
    if (base::HasPrefix(req.path, "/deployments") && !Authenticate(ctx, req, res)) {
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // A handler that failed through SendError already has a body, which is left alone. Only bare
    // errors, such as an unmatched path, get one here.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string what = res.status == 404 ? "no such endpoint: " + req.method + " " + req.path
                                         : "request failed (" + std::to_string(res.status) + ")";
    SendError(res, res.status, what);
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      // Rethrowing is how the type and text inside an exception_ptr are reached. Anything not
      // derived from std::exception keeps the plain "internal error".
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what += ": " + std::string(e.what());
    } catch (...) {
    }
    SendError(res, 500, what);
  });
  if (m.opts.verbose) {
    svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << "tw-sim: " << req.method << " " << req.path << " " << res.status << "\n";
    });
  }

  RegisterAuthRoutes(svr, ctx);
  RegisterDeployRoutes(svr, ctx);
  RegisterPodRoutes(svr, ctx);
  RegisterLogRoutes(svr, ctx);
  RegisterFileRoutes(svr, ctx);
  RegisterDomainRoutes(svr, ctx);
  if (!m.opts.releases_dir.empty() && !svr.set_mount_point("/downloads/tw", m.opts.releases_dir)) {
    return base::Error("--releases: " + m.opts.releases_dir + " is not a directory");
  }

  // Both ways of binding yield the real port or a negative number, so the one check below covers
  // them. With port 0 the system picks the port.
  m.port = m.opts.port == 0 ? svr.bind_to_any_port("127.0.0.1")
                            : (svr.bind_to_port("127.0.0.1", m.opts.port) ? m.opts.port : -1);
  if (m.port <= 0) return base::Error("cannot listen on 127.0.0.1:" + std::to_string(m.opts.port));
  return base::OK;
}

base::Status Sim::Serve() {
  // Blocks until Stop is called or the listener fails.
  if (!impl_->svr.listen_after_bind()) return base::Error("the listener stopped with an error");
  return base::OK;
}

void Sim::Stop() {
  impl_->svr.stop();
  // ctx is null if Bind never got as far as creating it, and the destructor calls Stop in that
  // case too.
  if (impl_->ctx) impl_->ctx->state.Stop();
}

int Sim::port() const { return impl_->port; }
std::string Sim::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
const std::string& Sim::state_dir() const { return impl_->state_dir; }
const std::string& Sim::startup_api_key() const { return impl_->startup_key; }

}  // namespace tw::sim
