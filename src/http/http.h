// HTTP client over libcurl: one request, one reply whose body is pulled by the
// caller as it arrives. Redirects are followed (at most 10, http/https only)
// under trust rules: never from https to http, never to another origin for a
// request that carries a body or credentials. TLS is always verified, against
// the system roots or SSL_CERT_FILE / SSL_CERT_DIR.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chunks.h"
#include "base/error.h"
#include "base/pipe.h"

namespace tw::http {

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

// Size caps of replies read whole: a JSON reply, and an error text that is
// shown to the user (any reply with status 400 or higher).
inline constexpr size_t kReplyCap = 64 * 1024 * 1024;
inline constexpr size_t kErrorTextCap = 64 * 1024;

// How long an exchange may take.
struct TimeLimits {
  // Whole exchange, reading the body included; zero means no such limit.
  std::chrono::milliseconds exchange{0};
  // Streaming transfers instead: until the reply's headers arrive, at most
  // `start` without a byte moving either way (connecting, sending, waiting);
  // afterwards at most `stall` without one (zero: none, as a followed log).
  std::chrono::milliseconds start{0};
  std::chrono::milliseconds stall{0};

  static TimeLimits Exchange(std::chrono::milliseconds whole) { return {whole, {}, {}}; }
  static TimeLimits Streaming(std::chrono::milliseconds start, std::chrono::milliseconds stall) {
    return {{}, start, stall};
  }
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // A large body sent without a copy: these pieces one after the other (a
  // multipart head, the payload, its tail), read again from the start by
  // every exchange that sends them. Used instead of `body` when not empty;
  // the bytes must outlive every exchange of the request.
  std::vector<std::string_view> bodyParts;
  // A body still being produced while it is sent (used instead of the two
  // above when set): read from its start by every exchange; sent with its
  // length when it is complete at the start, chunked otherwise. A producer's
  // failure stops the exchange. It must outlive every exchange of the request.
  const base::GrowingBytes* bodyStream = nullptr;
  // A body read from a source while it is sent, kept nowhere (used instead
  // of the three above when set): opened anew by every exchange that sends
  // it (each base URL tried, each redirect that sends the body again), so
  // that each reads it from the start; sent chunked. An error of the reader,
  // or of the opening, stops the exchange with that error.
  std::function<base::Result<std::unique_ptr<base::ByteReader>>()> bodySource;
  // Told as bytes move: sent so far, received so far, and the length the
  // reply announced (-1 when it did not); for progress lines.
  std::function<void(int64_t sent, int64_t received, int64_t expected)> onProgress;

  bool HasBody() const { return !body.empty() || !bodyParts.empty() || bodyStream != nullptr || bodySource != nullptr; }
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
  base::Result<size_t> Read(char* buf, size_t n);
  // Reads the body to its end, or up to `limit` bytes, whichever comes first.
  base::Result<std::string> ReadAll(size_t limit = static_cast<size_t>(-1));
  // Reads a reply whose text is shown or decoded whatever state it is in: an
  // exchange that breaks off keeps what arrived (see BrokenOff). More than
  // `cap` bytes fails with "reply too large"; a zero cap means kReplyCap, or
  // kErrorTextCap for a status of 400 or higher.
  base::Result<std::string> ReadAllLenient(size_t cap = 0);
  // Reads at most `limit` bytes, leaving the rest unread; an exchange that
  // breaks off keeps what arrived (see BrokenOff).
  std::string ReadPrefix(size_t limit);
  // Why the exchange broke off before the body's end (time-out, dropped
  // connection), if it did.
  const std::optional<base::Error>& BrokenOff() const;
  // Ends the exchange; reading afterwards gives 0. Called by the destructor.
  void Close();

 private:
  std::unique_ptr<Transfer> t_;
};

class HttpClient {
 public:
  // A time-out for the whole exchange; zero means no limit.
  explicit HttpClient(std::chrono::milliseconds timeout) : limits_(TimeLimits::Exchange(timeout)) {}
  explicit HttpClient(TimeLimits limits) : limits_(limits) {}

  // Sends the request and waits for the reply's status and headers.
  base::Result<std::unique_ptr<Response>> Send(Request request) const;

 private:
  TimeLimits limits_;
};

}  // namespace tw::http
