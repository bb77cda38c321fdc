// HTTP client over libcurl's multi interface, so that the reply body can be
// pulled chunk by chunk: the write callback buffers what arrives and pauses
// the transfer when the caller falls behind.
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "platform/platform.h"

namespace tw::base {
namespace {

// Runs one HTTP exchange per Send and lets the caller pull the reply body at its own pace. Send
// sets up a Transfer and drives it until the final headers are in, then hands it to a Response.
// Each Read drives the same transfer further when nothing is buffered. There is no background
// thread: libcurl calls onHeader and onBody from inside those calls, and they leave their results
// in the Transfer. Close, or the destructor, releases the handles.
constexpr size_t kPauseAbove = 512 * 1024;  // buffered bytes before the transfer pauses
// An eleventh redirect ends the transfer with an error.
constexpr long kMaxRedirects = 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL as error texts show it: a password in the user part becomes "***".
std::string redactedURL(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  size_t at = url.rfind('@', hostEnd);
  if (at == std::string::npos || at < hostStart) return url;
  size_t colon = url.find(':', hostStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// "Get", "Post", ...: how the failed exchange is named in transport errors.
std::string methodWord(const std::string& method) {
  std::string out = ToLower(method);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

// The first match wins. An absent header and an empty one both give ""; Has tells them apart.
std::string Headers::Get(const std::string& name) const {
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

void Headers::Set(const std::string& name, const std::string& value) {
  Del(name);
  items_.emplace_back(name, value);
}

void Headers::Add(const std::string& name, const std::string& value) {
  items_.emplace_back(name, value);
}

void Headers::Del(const std::string& name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& kv) { return EqualFold(kv.first, name); }),
               items_.end());
}

// The state of one exchange. libcurl keeps plain pointers to this object, its errbuf and the
// request body, so it must stay at one address until cleanup; that is why it lives behind a
// unique_ptr.
struct Response::Transfer {
  Request request;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  int status = 0;
  Headers headers;
  std::string url;
  bool headers_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool paused = false;
  std::string pending;  // body bytes received, not yet read
  size_t pending_pos = 0;

  ~Transfer() { cleanup(); }

  void cleanup() {
    // The easy handle leaves the multi before either is freed, and the header list goes last
    // because the easy handle refers to it. Clearing the pointers lets cleanup run again from the
    // destructor, and setting done keeps driveUntil off the freed handles.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    easy = nullptr;
    multi = nullptr;
    header_list = nullptr;
    done = true;
  }

  size_t buffered() const { return pending.size() - pending_pos; }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    if (HasPrefix(line, "HTTP/")) {
      // A new reply starts (after a redirect or an interim 1xx).
      t->headers = Headers();
      auto parts = Fields(line);
      long long code = 0;
      if (parts.size() >= 2) ParseInt64(parts[1], &code);
      t->status = static_cast<int>(code);
    } else if (line == "\r\n" || line == "\n") {
      // A redirect with a Location will be followed, so its headers are not the final ones; a 302
      // without one is. Interim replies such as 100 are passed over too.
      bool followed = isRedirect(t->status) && t->headers.Has("Location");
      if (t->status >= 200 && !followed) t->headers_done = true;
    } else {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        t->headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
    }
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Pausing makes libcurl keep this piece and deliver it again later, so nothing is lost. The
    // test comes before the append, so the buffer can pass the threshold by one delivery.
    if (t->buffered() > kPauseAbove) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->pending_pos > 0 && t->pending_pos == t->pending.size()) {
      t->pending.clear();
      t->pending_pos = 0;
    }
    t->pending.append(data, size * n);
    t->headers_done = true;
    return size * n;
  }

  // Runs the transfer until pred() holds or it ends.
  template <typename Pred>
  void driveUntil(Pred pred) {
    // The condition is tested before any network work, so data already buffered is served at once.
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
      // A failure of the multi handle itself brings no result for the transfer, so one is set here
      // to end the loop.
      if (mc != CURLM_OK && !done) {
        result = CURLE_RECV_ERROR;
        done = true;
      }
      // Tested again so as not to sleep in the poll when the data has just come in.
      if (done || pred()) break;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }

  std::string failure() const {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    return methodWord(request.method) + " " + Quote(redactedURL(request.url)) + ": " + detail;
  }
};

Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::~Response() { Close(); }

int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
const std::string& Response::url() const { return t_->url; }

Result<size_t> Response::Read(char* buf, size_t n) {
  Transfer& t = *t_;
  if (n == 0) return size_t{0};
  t.driveUntil([&] { return t.buffered() > 0; });
  // Buffered bytes go out before a failure is reported: a broken transfer first yields what
  // arrived, then the error.
  if (t.buffered() > 0) {
    size_t k = std::min(n, t.buffered());
    std::memcpy(buf, t.pending.data() + t.pending_pos, k);
    t.pending_pos += k;
    if (t.paused && t.buffered() == 0 && t.easy != nullptr) {
      // The flag and the buffer are reset before resuming, because curl_easy_pause may call onBody
      // at once; clearing afterwards would drop the bytes it had just added.
      t.paused = false;
      t.pending.clear();
      t.pending_pos = 0;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    return k;
  }
  if (t.result != CURLE_OK) return Error(t.failure());
  return size_t{0};
}

Result<std::string> Response::ReadAll(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  // Reaching the limit is not an error: a longer body is cut there, and the rest stays unread.
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string Response::ReadAllLenient(size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    // Unlike ReadAll, a failure just ends the loop, and what came before it is returned.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Response::Close() {
  if (t_) t_->cleanup();
}

Result<std::unique_ptr<Response>> HttpClient::Send(Request request) const {
  globalInit();
  auto t = std::make_unique<Response::Transfer>();
  t->request = std::move(request);
  const Request& req = t->request;
  t->url = req.url;
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  // On this return the Transfer's destructor frees whichever handle was made.
  if (t->easy == nullptr || t->multi == nullptr) return Error("cannot start an HTTP exchange");
  CURL* e = t->easy;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto file = platform::GetEnv("SSL_CERT_FILE"); file && !file->empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
  }
  if (auto dir = platform::GetEnv("SSL_CERT_DIR"); dir && !dir->empty()) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
  }
  // The timeout covers the whole transfer, including the time the caller takes to read the body;
  // zero sets none.
  if (timeout_.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  const std::string method = ToUpper(req.method.empty() ? "GET" : req.method);
  // POST, PUT and PATCH send a body even when it is empty, so that the request states a length of
  // zero.
  bool sendsBody = !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "POST") {
    // This replaces just the method word: a DELETE with a body is set up as a POST below and sent
    // under its own name. A plain POST needs nothing here.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sendsBody && method != "GET" && method != "HEAD") {
    // Without an explicit size libcurl would stop at the first zero byte of the body.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  }

  for (const auto& [name, value] : req.headers.items()) {
    // libcurl's list syntax: "Name;" sends a header with an empty value, while "Name:" with
    // nothing after it removes the header, as done for Expect below.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no made-up Content-Type.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (!req.headers.Has("Content-Type")) {
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  curl_multi_add_handle(t->multi, e);
  Response::Transfer* raw = t.get();
  // Body bytes that arrive along with the headers stay in pending for the first Read.
  raw->driveUntil([raw] { return raw->headers_done; });
  if (!raw->headers_done) {
    if (raw->result != CURLE_OK) return Error(raw->failure());
    return Error(methodWord(req.method) + " " + Quote(redactedURL(req.url)) +
                 ": empty reply from server");
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    // Copied because the string belongs to the easy handle, while url() must still work after
    // Close.
    raw->url = effective;
  }
  return std::make_unique<Response>(std::move(t));
}

}  // namespace tw::base
