// HTTP client over libcurl's multi interface, so that the reply body can be
// pulled chunk by chunk: the write callback buffers what arrives and pauses
// the transfer when the caller falls behind. Redirects and time limits are
// handled here rather than by libcurl, so that each hop is checked against
// the trust rules and each limit fails with a plain reason.
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "http/policy.h"
#include "platform/platform.h"

namespace tw::http {

using base::EqualFold;
using base::Error;
using base::Fields;
using base::HasPrefix;
using base::OK;
using base::ParseInt64;
using base::Quote;
using base::Result;
using base::Status;
using base::ToLower;
using base::ToUpper;
using base::Trim;

namespace {

constexpr size_t kPauseAbove = 512 * 1024;  // buffered bytes before the transfer pauses

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string Headers::Get(const std::string& name) const {
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return EqualFold(kv.first, name); });
}

void Headers::Set(const std::string& name, const std::string& value) {
  Del(name);
  items_.emplace_back(name, value);
}

void Headers::Add(const std::string& name, const std::string& value) { items_.emplace_back(name, value); }

void Headers::Del(const std::string& name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& kv) { return EqualFold(kv.first, name); }),
               items_.end());
}

struct Response::Transfer {
  Request request;
  TimeLimits limits;
  std::optional<Clock::time_point> deadline;  // end of the whole exchange
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  int status = 0;
  Headers headers;
  std::string url;
  bool headersDone = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string reason;  // why the exchange was stopped here, when it was
  std::optional<Error> broken;
  bool paused = false;
  std::string pending;  // body bytes received, not yet read
  size_t pendingPos = 0;

  Clock::time_point lastProgress = Clock::now();
  curl_off_t seenDown = 0;
  curl_off_t seenUp = 0;
  size_t part = 0;                               // the body piece being sent ...
  size_t partOffset = 0;                         // ... and how far into it
  uint64_t streamPos = 0;                        // bytes of bodyStream sent
  std::optional<Error> sendFailure;              // why bodyStream or bodyReader could not be read
  std::unique_ptr<base::ByteReader> bodyReader;  // this exchange's reader of bodySource

  ~Transfer() { Cleanup(); }

  void Cleanup() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headerList != nullptr) curl_slist_free_all(headerList);
    // After libcurl is done with it: a reader that made its bytes on a
    // thread of its own stops it.
    bodyReader.reset();
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
    done = true;
  }

  size_t Buffered() const { return pending.size() - pendingPos; }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    t->lastProgress = Clock::now();
    if (HasPrefix(line, "HTTP/")) {
      // A new reply starts (after an interim 1xx).
      t->headers = Headers();
      auto parts = Fields(line);
      long long code = 0;
      if (parts.size() >= 2) ParseInt64(parts[1], &code);
      t->status = static_cast<int>(code);
    } else if (line == "\r\n" || line == "\n") {
      if (t->status >= 200) t->headersDone = true;
    } else {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        t->headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
    }
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->Buffered() > kPauseAbove) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->pendingPos > 0 && t->pendingPos == t->pending.size()) {
      t->pending.clear();
      t->pendingPos = 0;
    }
    t->pending.append(data, size * n);
    t->headersDone = true;
    t->lastProgress = Clock::now();
    return size * n;
  }

  // Hands libcurl the next bytes of the body pieces, straight from them.
  static size_t OnSend(char* buf, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->bodyReader) {
      // Waits for the source when it is behind, as below.
      auto got = t->bodyReader->Read(buf, size * n);
      t->lastProgress = Clock::now();
      if (!got) {
        t->sendFailure = got.error();
        return CURL_READFUNC_ABORT;
      }
      return *got;
    }
    if (t->request.bodyStream != nullptr) {
      // Waits for the producer when it is behind; that wait is not the
      // network's, so it does not count against the idle limits.
      auto got = t->request.bodyStream->ReadAt(t->streamPos, buf, size * n);
      t->lastProgress = Clock::now();
      if (!got) {
        t->sendFailure = got.error();
        return CURL_READFUNC_ABORT;
      }
      t->streamPos += *got;
      return *got;
    }
    const auto& parts = t->request.bodyParts;
    size_t room = size * n;
    size_t given = 0;
    while (room > 0 && t->part < parts.size()) {
      std::string_view piece = parts[t->part].substr(t->partOffset);
      size_t k = std::min(room, piece.size());
      std::memcpy(buf + given, piece.data(), k);
      given += k;
      room -= k;
      t->partOffset += k;
      if (t->partOffset == parts[t->part].size()) {
        ++t->part;
        t->partOffset = 0;
      }
    }
    return given;
  }

  // Any byte moved either way restarts the idle clock of streaming limits.
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->seenDown || ulnow != t->seenUp) {
      t->seenDown = dlnow;
      t->seenUp = ulnow;
      t->lastProgress = Clock::now();
      if (t->request.onProgress) {
        t->request.onProgress(static_cast<int64_t>(ulnow), static_cast<int64_t>(dlnow),
                              dltotal > 0 ? static_cast<int64_t>(dltotal) : -1);
      }
    }
    return 0;
  }

  // Stops the exchange when one of its time limits has run out.
  bool Expired() {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      reason = "timed out after " + DurationText(limits.exchange);
    } else if (!headersDone && limits.start.count() > 0 && now - lastProgress >= limits.start) {
      reason = "timed out after " + DurationText(limits.start) + " without a reply";
    } else if (headersDone && limits.stall.count() > 0 && now - lastProgress >= limits.stall) {
      reason = "stalled: no data for " + DurationText(limits.stall);
    } else {
      return false;
    }
    result = CURLE_OPERATION_TIMEDOUT;
    done = true;
    return true;
  }

  // Runs the transfer until pred() holds or it ends.
  template <typename Pred>
  void DriveUntil(Pred pred) {
    while (!done && !pred()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (mc != CURLM_OK && !done) {
        result = CURLE_RECV_ERROR;
        done = true;
      }
      if (done || pred() || Expired()) break;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }

  std::string Failure() const {
    std::string detail;
    if (!reason.empty()) {
      detail = reason;
    } else if (result == CURLE_PARTIAL_FILE) {
      detail = "connection closed before the reply ended";
    } else if (result == CURLE_GOT_NOTHING) {
      detail = "connection closed without a reply";
    } else if (sendFailure) {
      detail = sendFailure->message();
    } else {
      detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    }
    return ExchangeName(request) + ": " + detail;
  }

  // Sets up the easy handle for `request` and starts it.
  Status Start() {
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) return Error("cannot start an HTTP exchange");
    CURL* e = easy;
    const Request& req = request;
    url = req.url;

    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // SSL_CERT_FILE / SSL_CERT_DIR name the roots, as with OpenSSL's own
    // tools; otherwise the system's (on Windows its certificate store).
    const auto file = platform::GetEnv("SSL_CERT_FILE");
    const auto dir = platform::GetEnv("SSL_CERT_DIR");
    const bool named = (file && !file->empty()) || (dir && !dir->empty());
    if (file && !file->empty()) curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
    if (dir && !dir->empty()) curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
    if (!named && platform::TlsRootsFromSystemStore()) {
      curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    } else if (!named) {
      // Wherever this distribution keeps them: a path compiled into the TLS
      // library is the build machine's, not necessarily this one's.
      static const platform::TlsRootPaths roots = platform::SystemTlsRoots();
      if (!roots.file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, roots.file.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      } else if (!roots.dir.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, roots.dir.c_str());
      } else if (base::HasPrefix(ToLower(req.url), "https:")) {
        return Error(ExchangeName(req) + ": no trusted root certificates found (looked for " +
                     base::Join(roots.tried, ", ") +
                     "); name a bundle with SSL_CERT_FILE or a folder with SSL_CERT_DIR");
      }
    }
    // The environment's proxy variables are libcurl's to read; without them,
    // the system's settings where it has some.
    if (!EnvironmentNamesProxy(req.url)) {
      if (std::string proxy = platform::SystemProxyFor(req.url); !proxy.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
      }
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    const std::string method = ToUpper(req.method.empty() ? "GET" : req.method);
    bool sendsBody = req.HasBody() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    bool chunked = false;
    if (sendsBody && method != "GET" && method != "HEAD") {
      if (req.bodySource) {
        auto reader = req.bodySource();
        if (!reader) return reader.error();
        bodyReader = std::move(*reader);
        chunked = true;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnSend);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
      } else if (req.bodyStream != nullptr) {
        const auto size = req.bodyStream->FinalSize();
        chunked = !size;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size ? static_cast<curl_off_t>(*size) : curl_off_t{-1});
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnSend);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
      } else if (!req.bodyParts.empty()) {
        size_t total = 0;
        for (const auto& piece : req.bodyParts) total += piece.size();
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnSend);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
      } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      }
    }

    for (const auto& [name, value] : req.headers.items()) {
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no made-up Content-Type.
    headerList = curl_slist_append(headerList, "Expect:");
    if (chunked) headerList = curl_slist_append(headerList, "Transfer-Encoding: chunked");
    if (!req.headers.Has("Content-Type")) {
      headerList = curl_slist_append(headerList, "Content-Type:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);

    lastProgress = Clock::now();
    curl_multi_add_handle(multi, e);
    return OK;
  }

  // Where the reply's Location points, resolved against the request URL.
  std::string RedirectTarget() const { return ResolveReference(request.url, headers.Get("Location")); }
};

Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::~Response() { Close(); }

int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
const std::string& Response::url() const { return t_->url; }
const std::optional<Error>& Response::BrokenOff() const { return t_->broken; }

Result<size_t> Response::Read(char* buf, size_t n) {
  Transfer& t = *t_;
  if (n == 0) return size_t{0};
  t.DriveUntil([&] { return t.Buffered() > 0; });
  if (t.Buffered() > 0) {
    size_t k = std::min(n, t.Buffered());
    std::memcpy(buf, t.pending.data() + t.pendingPos, k);
    t.pendingPos += k;
    if (t.paused && t.Buffered() == 0 && t.easy != nullptr) {
      t.paused = false;
      t.pending.clear();
      t.pendingPos = 0;
      t.lastProgress = Clock::now();  // the wait was ours, not the network's
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    return k;
  }
  if (t.result != CURLE_OK) {
    Error err(t.Failure());
    t.broken = err;
    return err;
  }
  return size_t{0};
}

Result<std::string> Response::ReadAll(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Result<std::string> Response::ReadAllLenient(size_t cap) {
  if (cap == 0) cap = status() >= 400 ? kErrorTextCap : kReplyCap;
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    auto n = Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    if (*n > cap - out.size()) {
      Close();
      return Error("reply too large (more than " + SizeText(cap) + ")");
    }
    out.append(buf, *n);
  }
  return out;
}

std::string Response::ReadPrefix(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Response::Close() {
  if (t_) t_->Cleanup();
}

Result<std::unique_ptr<Response>> HttpClient::Send(Request request) const {
  globalInit();
  std::optional<Clock::time_point> deadline;
  if (limits_.exchange.count() > 0) deadline = Clock::now() + limits_.exchange;

  for (long hops = 0;; ++hops) {
    auto t = std::make_unique<Response::Transfer>();
    t->request = std::move(request);
    t->limits = limits_;
    t->deadline = deadline;
    if (auto err = t->Start()) return *err;
    Response::Transfer* raw = t.get();
    raw->DriveUntil([raw] { return raw->headersDone; });
    if (!raw->headersDone) {
      if (raw->result != CURLE_OK) return Error(raw->Failure());
      return Error(ExchangeName(raw->request) + ": empty reply from server");
    }
    if (IsRedirect(raw->status) && raw->headers.Has("Location")) {
      if (hops >= kMaxRedirects) {
        return Error(ExchangeName(raw->request) + ": stopped after 10 redirects");
      }
      auto next = NextHop(raw->request, raw->status, raw->RedirectTarget());
      if (!next) return next.error();
      request = std::move(*next);
      continue;
    }
    return std::make_unique<Response>(std::move(t));
  }
}

}  // namespace tw::http
