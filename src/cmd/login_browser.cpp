// The browser login: a loopback server on 127.0.0.1 receives the tokens that
// the auth server's pages send back, and hands the first pair to the login.
#include <httplib.h>

#include <atomic>
#include <iostream>

#include "base/form.h"
#include "base/text.h"
#include "cmd/login.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

const char* const kConfirmationPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Tarnwick CLI</title></head>\n"
    "<body style=\"font-family: sans-serif; text-align: center; padding: 40px;\">\n"
    "<h2>Tarnwick CLI Authenticated!</h2>\n"
    "<p>You may close this tab and return to your terminal.</p>\n"
    "</body></html>\n";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component ("+" is a space); false on a broken
// "%" escape.
bool unescapeQuery(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out->push_back(' ');
    } else if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1]);
      const int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(in[i]);
    }
  }
  return true;
}

// The first value of `key` in the query of a request target; pairs that do
// not decode are skipped.
std::string firstQueryValue(const std::string& target, const std::string& key) {
  size_t q = target.find('?');
  if (q == std::string::npos) return "";
  for (const std::string& pair : base::Split(target.substr(q + 1), "&")) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    size_t eq = pair.find('=');
    std::string k;
    std::string v;
    if (!unescapeQuery(pair.substr(0, eq), &k)) continue;
    if (k != key) continue;
    if (eq != std::string::npos && !unescapeQuery(pair.substr(eq + 1), &v)) continue;
    return v;
  }
  return "";
}

// A provider name becomes one path segment, whatever it holds.
std::string pathSegment(const std::string& s) {
  std::string out;
  for (char c : base::PathEscape(s)) {
    if (c == '/') {
      out += "%2F";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

CallbackServer::CallbackServer() : server_(std::make_unique<httplib::Server>()) {}

CallbackServer::~CallbackServer() { Stop(); }

base::Result<int> CallbackServer::Start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::string access = firstQueryValue(req.target, "token");
    if (access.empty()) access = firstQueryValue(req.target, "access_token");
    res.status = 200;
    res.set_content(kConfirmationPage, "text/html; charset=utf-8");
    if (access.empty()) return;  // nothing to hand over; the login keeps waiting
    offer({access, firstQueryValue(req.target, "refresh_token")});
  };
  // One route, matched exactly, for every method.
  server_->Get("/callback", handler);
  server_->Post("/callback", handler);
  server_->Put("/callback", handler);
  server_->Patch("/callback", handler);
  server_->Delete("/callback", handler);
  server_->Options("/callback", handler);
  // One request per connection, so that closing the server does not wait on
  // a browser's idle keep-alive connection.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(1);

  platform::ClearSocketError();
  // Address and port are numbers: the lookup never asks the system's name
  // services (a static program's C library could not load them).
  const int port = server_->bind_to_any_port("127.0.0.1", AI_NUMERICHOST | AI_NUMERICSERV);
  if (port <= 0) {
    const std::string why = platform::LastSocketError();
    return base::Error(std::string("listen tcp 127.0.0.1:0") + (why.empty() ? "" : ": " + why));
  }
  auto exited = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, exited] {
    server_->listen_after_bind();
    exited->store(true);
  });
  // stop() only works on a running server: wait until it is.
  while (!server_->is_running() && !exited->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

void CallbackServer::offer(oauthResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (slot_) return;  // a pair is already waiting: the first one wins
  slot_ = std::move(result);
  cv_.notify_all();
}

std::optional<oauthResult> CallbackServer::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return slot_.has_value(); })) return std::nullopt;
  std::optional<oauthResult> out = std::move(slot_);
  slot_.reset();
  return out;
}

void CallbackServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();  // closes the listening socket too
  thread_.join();
}

// Where no one can answer a browser, the other ways to sign in.
constexpr const char* kOtherWays = "sign in with --email and --password, with --token, or with TW_API_KEY";

base::Status RunOAuthLoginWithin(config::Config* cfg, const std::string& provider, std::chrono::milliseconds timeout) {
  // A build job has no one at a browser: waiting minutes for one helps no one.
  if (!platform::GetEnvOr("CI").empty()) {
    return base::Error(std::string("a browser login needs a person at a browser, and CI is set: ") + kOtherWays);
  }
  CallbackServer server;
  auto port = server.Start();
  if (!port) return base::Error::Wrap("failed to bind to callback port", port.error());
  const std::string callback = base::Sprintf("http://127.0.0.1:%d/callback", *port);

  const std::string loginURL = provider.empty() ? base::Sprintf("%s/login?redirect=%s", cfg->LoginURL, callback)
                                                : base::Sprintf("%s/v1/auth/oauth/%s/login?redirect=%s", cfg->LoginURL,
                                                                pathSegment(provider), callback);
  std::cout << base::Sprintf("Opening browser for authentication:\n  %s\n", loginURL) << std::flush;
  if (auto err = openBrowser(loginURL)) {
    // At a terminal the user can still open the URL by hand; elsewhere no
    // one would.
    if (!platform::IsTerminal(0)) {
      server.Stop();
      return base::Error("no browser could be started (" + err->message() + "): " + kOtherWays);
    }
    std::cerr << "No browser could be started (" << base::Inert(err->message()) << "); open the URL above by hand.\n"
              << std::flush;
  }

  auto result = server.Wait(timeout);
  // The token pair is all we need from the browser: close before verifying.
  server.Stop();
  if (!result) return base::Error("authentication timed out");
  return verifyAndSaveToken(cfg, result->access, result->refresh);
}

}  // namespace tw::cmd
