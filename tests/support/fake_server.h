// An HTTP server on 127.0.0.1 for tests: records every request and answers
// from a script (status, headers, body, delays, streamed chunks, dropped
// connections).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tw::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // raw, as received (no leading "?")
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes, multipart included

  // First value of a header (case-insensitive), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Holds a streamed reply after its first chunk until the test opens it, so
// that a test can see the first chunk arrive while the rest is still unsent.
class Gate {
 public:
  void Open();
  // False when the gate stayed shut for the whole time-out.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  std::string body;
  std::chrono::milliseconds delay{0};        // before the reply starts
  std::vector<std::string> chunks;           // when set: the body, sent piece by piece
  std::chrono::milliseconds chunk_delay{0};  // pause between chunks
  bool drop = false;                         // with chunks: close the connection after them, body unfinished
  // With drop: the body goes chunked, and the closing zero-length chunk
  // never comes (otherwise a declared length is left short).
  bool drop_chunked = false;
  std::shared_ptr<Gate> gate;  // with chunks: wait for it before the second chunk

  static Reply Json(int status, std::string body);
  static Reply Text(int status, std::string body);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A certificate and key for serving https (see MakeTestCertificate).
struct TlsFiles {
  std::string cert_path;
  std::string key_path;
};

// Writes a self-signed certificate for 127.0.0.1 (it is its own CA) into
// `dir` with the openssl tool; false when that fails.
bool MakeTestCertificate(const std::string& dir, TlsFiles* out);

class FakeServer {
 public:
  FakeServer();
  // Serves https with the given certificate.
  explicit FakeServer(const TlsFiles& tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  int port() const { return port_; }

  // Answers requests for exactly this method and path (query ignored).
  void On(const std::string& method, const std::string& path, Handler handler);
  // Each request takes the next reply; the last one repeats.
  void OnSequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // Fixed reply.
  void OnReply(const std::string& method, const std::string& path, Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;

 private:
  Reply dispatch(const RecordedRequest& req);
  void start();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<RecordedRequest> log_;
};

}  // namespace tw::test
