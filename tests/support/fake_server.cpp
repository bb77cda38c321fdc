// The fake HTTP server.
#include "fake_server.h"

#include <httplib.h>

#include <cstdlib>
#include <stdexcept>

#include "base/text.h"

namespace tw::test {

namespace {
const char* const kRawContentType = "X-Fake-Server-Multipart-Type";
}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& kv : headers) {
    if (base::EqualFold(kv.first, name)) return true;
  }
  return false;
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
  cv_.notify_all();
}

bool Gate::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return open_; });
}

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

bool MakeTestCertificate(const std::string& dir, TlsFiles* out) {
  out->cert_path = dir + "/cert.pem";
  out->key_path = dir + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      out->key_path + "' -out '" + out->cert_path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Every server speaks https with the certificate TW_TEST_TLS_CERT and
// TW_TEST_TLS_KEY name, when both are set (scripts/test-static: the
// program under test must find the authority among the roots of the
// system it runs on).
FakeServer::FakeServer() {
  const char* cert = std::getenv("TW_TEST_TLS_CERT");
  const char* key = std::getenv("TW_TEST_TLS_KEY");
  if (cert != nullptr && *cert != '\0' && key != nullptr && *key != '\0') {
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  start();
}

FakeServer::FakeServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_path.c_str(), tls.key_path.c_str())), tls_(true) {
  start();
}
#else
FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) { start(); }

// A build of cpp-httplib without OpenSSL (the Windows unit tests) serves no
// https; MakeTestCertificate fails there first, without the openssl tool.
FakeServer::FakeServer(const TlsFiles&) { throw std::runtime_error("this build serves no https"); }
#endif

void FakeServer::start() {
  auto handle = [this](const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    RecordedRequest req;
    req.method = hreq.method;
    req.target = hreq.target;
    size_t q = hreq.target.find('?');
    req.path = hreq.target.substr(0, q);
    req.query = q == std::string::npos ? "" : hreq.target.substr(q + 1);
    const std::string rawType = hreq.get_header_value(kRawContentType);
    for (const auto& [k, v] : hreq.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      if (k == kRawContentType) continue;
      req.headers.emplace_back(k, !rawType.empty() && base::EqualFold(k, "Content-Type") ? rawType : v);
    }
    if (reader != nullptr) {
      const bool whole = (*reader)([&](const char* data, size_t n) {
        req.body.append(data, n);
        return true;
      });
      // A body that broke off (a client that gave up mid-way) is no
      // request: a real server would not act on it either.
      if (!whole) {
        hres.status = 400;
        return;
      }
    } else {
      req.body = hreq.body;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(req);
    }
    Reply reply = dispatch(req);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    hres.status = reply.status;
    for (const auto& [k, v] : reply.headers) hres.set_header(k, v);
    if (reply.chunks.empty()) {
      hres.set_content(reply.body, reply.content_type);
      return;
    }
    auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
    auto delay = reply.chunk_delay;
    auto gate = reply.gate;
    // Sends the chunks in order (the second after the gate opens, each after
    // the delay); false when the client has gone.
    auto sendAll = [chunks, delay, gate](httplib::DataSink& sink) {
      for (size_t i = 0; i < chunks->size(); ++i) {
        if (i == 1 && gate) gate->Wait(std::chrono::seconds(10));
        if (i > 0 && delay.count() > 0) std::this_thread::sleep_for(delay);
        if (!sink.write((*chunks)[i].data(), (*chunks)[i].size())) return false;
      }
      return true;
    };
    if (reply.drop && !reply.drop_chunked) {
      // A declared length longer than what is sent: the client sees the body
      // end early when the connection closes.
      size_t total = 1024;
      for (const auto& c : *chunks) total += c.size();
      hres.set_content_provider(total, reply.content_type, [sendAll](size_t, size_t, httplib::DataSink& sink) {
        sendAll(sink);
        return false;
      });
    } else {
      const bool finish = !reply.drop;
      hres.set_chunked_content_provider(reply.content_type, [sendAll, finish](size_t, httplib::DataSink& sink) {
        if (!sendAll(sink) || !finish) return false;  // dropped: the connection closes with no last chunk
        sink.done();
        return true;
      });
    }
  };
  auto withBody = [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    handle(req, res, &reader);
  };
  auto noBody = [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
  // httplib parses a multipart body itself and has no raw reader for it: the
  // content type is hidden from it here and restored in the recording above,
  // so that multipart bodies are recorded byte for byte like any other.
  server_->set_pre_routing_handler([](const httplib::Request& hreq, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(hreq).headers;
    auto it = headers.find("Content-Type");
    if (it != headers.end() && base::HasPrefix(base::ToLower(it->second), "multipart/form-data")) {
      const std::string original = it->second;
      it->second = "application/octet-stream";
      headers.emplace(kRawContentType, original);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get(".*", noBody);
  server_->Options(".*", noBody);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", noBody);
  server_->set_keep_alive_max_count(100);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[{method, path}] = std::move(handler);
}

void FakeServer::OnSequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  auto state = std::make_shared<std::pair<std::vector<Reply>, size_t>>(std::move(replies), 0);
  auto mu = std::make_shared<std::mutex>();
  On(method, path, [state, mu](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(*mu);
    auto& [list, next] = *state;
    if (list.empty()) return Reply::Text(500, "no reply scripted");
    Reply r = list[std::min(next, list.size() - 1)];
    ++next;
    return r;
  });
}

void FakeServer::OnReply(const std::string& method, const std::string& path, Reply reply) {
  On(method, path, [reply](const RecordedRequest&) { return reply; });
}

Reply FakeServer::dispatch(const RecordedRequest& req) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find({req.method, req.path});
    if (it == handlers_.end()) return Reply::Text(404, "404 page not found\n");
    h = it->second;
  }
  return h(req);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<RecordedRequest> FakeServer::requests(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace tw::test
