// HTTP client over libcurl: one request, one reply whose body is pulled by the
// caller as it arrives. The time-out bounds the whole exchange, reading the
// body included; redirects are followed (at most 10, http/https only); TLS is
// always verified, against the system roots or SSL_CERT_FILE / SSL_CERT_DIR.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Header list keeping order; names compare without regard to case.
class Headers {
 public:
  // First value of `name`, or empty.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
  // Replaces every value of `name` with `value`.
  void Set(const std::string& name, const std::string& value);
  void Add(const std::string& name, const std::string& value);
  void Del(const std::string& name);
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

class Response {
 public:
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const;
  const Headers& headers() const;
  // URL of the reply that was finally received (after redirects).
  const std::string& url() const;

  // Reads up to n body bytes as they arrive; 0 at the end of the body. An
  // error means the exchange broke off (time-out, dropped connection).
  Result<size_t> Read(char* buf, size_t n);
  // Reads the body to its end, or up to `limit` bytes, whichever comes first.
  Result<std::string> ReadAll(size_t limit = static_cast<size_t>(-1));
  // As ReadAll, but an exchange that breaks off keeps what arrived before:
  // for replies whose text is shown or decoded whatever state they are in.
  std::string ReadAllLenient(size_t limit = static_cast<size_t>(-1));
  // Ends the exchange; reading afterwards gives 0. Called by the destructor.
  void Close();

 private:
  std::unique_ptr<Transfer> t_;
};

class HttpClient {
 public:
  // A zero time-out means no limit.
  explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Sends the request and waits for the reply's status and headers.
  Result<std::unique_ptr<Response>> Send(Request request) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace tw::base
