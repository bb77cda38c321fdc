#include "http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"

#include "fake_server.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::http {
using namespace tw::base;  // errors, text helpers, GrowingBytes
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;

Result<std::unique_ptr<Response>> send(const std::string& method, const std::string& url, std::string body = "",
                                       std::chrono::milliseconds timeout = 5s) {
  Request req;
  req.method = method;
  req.url = url;
  req.body = std::move(body);
  req.headers.Set("X-Test", "1");
  return HttpClient(timeout).Send(std::move(req));
}

TEST(Http, SendsMethodHeadersAndBodyAsGiven) {
  FakeServer srv;
  Reply r = Reply::Json(201, "{\"ok\":true}");
  r.headers = {{"X-Backup-File", "b.tar.gz"}};
  srv.OnReply("PATCH", "/v1/x", r);
  auto res = send("PATCH", srv.url() + "/v1/x?b=2&a=1", "{\"k\":1}");
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ((*res)->status(), 201);
  EXPECT_EQ((*res)->headers().Get("x-backup-file"), "b.tar.gz");
  auto body = (*res)->ReadAll();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "{\"ok\":true}");

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].query, "b=2&a=1");
  EXPECT_EQ(reqs[0].body, "{\"k\":1}");
  EXPECT_EQ(reqs[0].Header("X-Test"), "1");
  // Nothing made up: no content type unless the caller sets one.
  EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
  EXPECT_FALSE(reqs[0].HasHeader("Expect"));
}

TEST(Http, BodyArrivesChunkByChunk) {
  FakeServer srv;
  Reply r;
  r.content_type = "text/plain";
  r.chunks = {"first\n", "second\n"};
  r.gate = std::make_shared<test::Gate>();
  srv.OnReply("GET", "/stream", r);
  auto res = send("GET", srv.url() + "/stream");
  ASSERT_TRUE(res.ok());
  char buf[64];
  // The first chunk is handed over while the server still holds the second.
  auto n = (*res)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "first\n");
  r.gate->Open();
  auto rest = (*res)->ReadAll();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "second\n");
}

TEST(Http, LargeBodyIsPulledWithBoundedBuffering) {
  FakeServer srv;
  std::string big(8 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  srv.OnReply("GET", "/big", Reply::Text(200, big));
  auto res = send("GET", srv.url() + "/big");
  ASSERT_TRUE(res.ok());
  auto body = (*res)->ReadAll();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, big);
}

TEST(Http, ReadAllStopsAtLimit) {
  FakeServer srv;
  srv.OnReply("GET", "/x", Reply::Text(200, std::string(10000, 'z')));
  auto res = send("GET", srv.url() + "/x");
  ASSERT_TRUE(res.ok());
  auto body = (*res)->ReadAll(100);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->size(), 100u);
}

TEST(Http, DroppedConnectionFailsTheBodyRead) {
  FakeServer srv;
  Reply r;
  r.chunks = {"partial"};
  r.drop = true;
  srv.OnReply("GET", "/drop", r);
  auto res = send("GET", srv.url() + "/drop");
  ASSERT_TRUE(res.ok());
  auto body = (*res)->ReadAll();
  EXPECT_FALSE(body.ok());
}

TEST(Http, TimeoutBoundsTheBodyToo) {
  FakeServer srv;
  Reply r;
  r.chunks = {"a", "b"};
  r.chunk_delay = 1500ms;
  srv.OnReply("GET", "/slow", r);
  auto res = send("GET", srv.url() + "/slow", "", 700ms);
  if (res.ok()) {
    auto body = (*res)->ReadAll();
    ASSERT_FALSE(body.ok());
    EXPECT_NE(body.error().message().find("Get \"" + srv.url() + "/slow\": "), std::string::npos);
  }
}

TEST(Http, RefusedConnectionIsAnError) {
  auto res = send("POST", "http://127.0.0.1:9/v1/x");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("Post \"http://127.0.0.1:9/v1/x\": ", 0), 0u) << res.error().message();
}

TEST(Http, ErrorsNeverShowAPassword) {
  auto res = send("GET", "http://user:s3cret@127.0.0.1:9/x?q=1");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("Get \"http://user:***@127.0.0.1:9/x?q=1\": ", 0), 0u) << res.error().message();
  EXPECT_EQ(res.error().message().find("s3cret"), std::string::npos);
}

TEST(Http, FollowsRedirectsWithinLimitAndScheme) {
  FakeServer srv;
  Reply hop = Reply::Text(302, "");
  hop.headers = {{"Location", "/final"}};
  srv.OnReply("GET", "/start", hop);
  srv.OnReply("GET", "/final", Reply::Text(200, "done"));
  Reply loop = Reply::Text(302, "");
  loop.headers = {{"Location", "/loop"}};
  srv.OnReply("GET", "/loop", loop);
  Reply ftp = Reply::Text(302, "");
  ftp.headers = {{"Location", "ftp://127.0.0.1/x"}};
  srv.OnReply("GET", "/ftp", ftp);

  auto res = send("GET", srv.url() + "/start");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ((*res)->status(), 200);
  EXPECT_EQ(*(*res)->ReadAll(), "done");
  EXPECT_EQ((*res)->url(), srv.url() + "/final");

  EXPECT_FALSE(send("GET", srv.url() + "/loop").ok());
  EXPECT_EQ(srv.requests("GET", "/loop").size(), 11u);
  EXPECT_FALSE(send("GET", srv.url() + "/ftp").ok());
  EXPECT_FALSE(send("GET", "ftp://127.0.0.1:9/x").ok());
}

// Where a redirect to another origin may lead: only a request without body
// and credentials follows it, and the credentials never travel along.
TEST(Http, RedirectsToAnotherOriginCarryNothingOfTheAccount) {
  FakeServer target;
  target.OnReply("GET", "/landing", Reply::Text(200, "landed"));
  target.OnReply("POST", "/landing", Reply::Text(200, "landed"));
  FakeServer origin;
  for (int status : {301, 302, 303, 307, 308}) {
    Reply hop = Reply::Text(status, "");
    hop.headers = {{"Location", target.url() + "/landing"}};
    origin.OnReply("GET", "/s" + std::to_string(status), hop);
    origin.OnReply("POST", "/s" + std::to_string(status), hop);
  }
  struct Case {
    const char* name;
    const char* method;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool follows;
  };
  const std::vector<Case> cases = {
      {"password body, 307", "POST", 307, R"({"password":"pw"})", {}, false},
      {"password body, 308", "POST", 308, R"({"password":"pw"})", {}, false},
      {"POST turned GET, 303", "POST", 303, "x", {}, false},
      {"bearer token", "GET", 302, "", {{"Authorization", "Bearer at"}}, false},
      {"account header", "GET", 302, "", {{"X-Velmora-ID", "V1"}}, false},
      {"cookie", "GET", 301, "", {{"Cookie", "s=1"}}, false},
      {"plain download", "GET", 302, "", {{"User-Agent", "tw"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = target.requests().size();
    Request req;
    req.method = c.method;
    req.url = origin.url() + "/s" + std::to_string(c.status);
    req.body = c.body;
    for (const auto& [k, v] : c.headers) req.headers.Set(k, v);
    auto res = HttpClient(5s).Send(std::move(req));
    if (c.follows) {
      ASSERT_TRUE(res.ok()) << res.error().message();
      EXPECT_EQ(*(*res)->ReadAll(), "landed");
      ASSERT_EQ(target.requests().size(), before + 1);
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().message(), std::string(c.method[0] == 'P' ? "Post" : "Get") + " \"" + origin.url() + "/s" +
                                           std::to_string(c.status) +
                                           "\": redirect to another origin refused: " + target.url() + "/landing");
      EXPECT_EQ(target.requests().size(), before);
    }
  }
}

TEST(Http, RedirectsOnTheSameOriginKeepWhatTheStatusSays) {
  FakeServer srv;
  srv.On("POST", "/final", [](const test::RecordedRequest& r) { return Reply::Text(200, "post:" + r.body); });
  srv.On("GET", "/final", [](const test::RecordedRequest& r) { return Reply::Text(200, "get:" + r.body); });
  Reply keep = Reply::Text(307, "");
  keep.headers = {{"Location", "/final"}};
  srv.OnReply("POST", "/keep", keep);
  Reply seeOther = Reply::Text(303, "");
  seeOther.headers = {{"Location", "/final"}};
  srv.OnReply("POST", "/see", seeOther);

  Request req;
  req.method = "POST";
  req.url = srv.url() + "/keep";
  req.body = "payload";
  req.headers.Set("Authorization", "Bearer at");
  req.headers.Set("Content-Type", "text/plain");
  auto kept = HttpClient(5s).Send(req);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(*(*kept)->ReadAll(), "post:payload");

  req.url = srv.url() + "/see";
  auto seen = HttpClient(5s).Send(req);
  ASSERT_TRUE(seen.ok()) << seen.error().message();
  EXPECT_EQ(*(*seen)->ReadAll(), "get:");
  // The credentials stay with their own origin.
  for (const auto& r : srv.requests("POST", "/final")) EXPECT_EQ(r.Header("Authorization"), "Bearer at");
  for (const auto& r : srv.requests("GET", "/final")) EXPECT_FALSE(r.HasHeader("Content-Type"));
}

TEST(Http, BodyPiecesAreSentInOrderAndAgainAfterARedirect) {
  FakeServer srv;
  srv.On("PUT", "/final", [](const test::RecordedRequest& r) { return Reply::Text(200, r.body); });
  Reply keep = Reply::Text(308, "");
  keep.headers = {{"Location", "/final"}};
  srv.OnReply("PUT", "/start", keep);
  const std::string head = "head|";
  const std::string payload(300000, 'p');  // more than one read of libcurl's
  const std::string tail = "|tail";
  Request req;
  req.method = "PUT";
  req.url = srv.url() + "/start";
  req.bodyParts = {head, payload, tail};
  auto res = HttpClient(5s).Send(std::move(req));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(*(*res)->ReadAll(), head + payload + tail);
  auto first = srv.requests("PUT", "/start");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].body, head + payload + tail);
  EXPECT_EQ(first[0].Header("Content-Length"), std::to_string(head.size() + payload.size() + tail.size()));
}

// A body made while it is sent: the exchange starts before the producer has
// finished, so it goes chunked; once whole, a second exchange sends it with
// its length. (The Windows transport sends it with its length both times.)
TEST(Http, ProducedBodyGoesChunkedWhileGrowingAndWithItsLengthOnceWhole) {
  FakeServer srv;
  srv.On("POST", "/up", [](const test::RecordedRequest& r) { return Reply::Text(200, r.body); });
  const bool streams = std::string(platform::OSName()) != "windows";
  std::string all(3 * GrowingBytes::kChunk / 2 + 17, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>((i * 131) >> 3);
  GrowingBytes body;
  ASSERT_TRUE(body.Append(all.data(), 1000));
  std::promise<void> underway;
  std::atomic<bool> told{false};
  std::thread producer([&] {
    // The rest only once bytes are moving, so that the exchange began without a length.
    if (streams) underway.get_future().wait();
    for (size_t pos = 1000; pos < all.size(); pos += 100000) {
      body.Append(all.data() + pos, std::min<size_t>(100000, all.size() - pos));
    }
    body.Finish();
  });
  auto post = [&] {
    Request req;
    req.method = "POST";
    req.url = srv.url() + "/up";
    req.bodyStream = &body;
    req.onProgress = [&](int64_t sent, int64_t, int64_t) {
      if (sent > 0 && !told.exchange(true)) underway.set_value();
    };
    return HttpClient(10s).Send(std::move(req));
  };
  auto first = post();
  producer.join();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->status(), 200);
  auto second = post();
  ASSERT_TRUE(second.ok()) << second.error().message();

  auto got = srv.requests("POST", "/up");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, all);
  EXPECT_EQ(got[1].body, all);
  if (streams) {
    EXPECT_EQ(got[0].Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(got[0].HasHeader("Content-Length"));
  }
  EXPECT_EQ(got[1].Header("Content-Length"), std::to_string(all.size()));
  EXPECT_FALSE(got[1].HasHeader("Transfer-Encoding"));
}

// A producer that fails mid-way stops the exchange with its error; the
// server never sees a whole request.
TEST(Http, ProducerFailureEndsTheExchangeUnfinished) {
  FakeServer srv;
  srv.OnReply("POST", "/up", Reply::Text(200, "taken"));
  GrowingBytes body;
  ASSERT_TRUE(body.Append(std::string(200000, 'a')));
  std::thread producer([&] { body.Finish(Error("read big.bin: input/output error")); });
  Request req;
  req.method = "POST";
  req.url = srv.url() + "/up";
  req.bodyStream = &body;
  auto res = HttpClient(10s).Send(std::move(req));
  producer.join();
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("read big.bin: input/output error"), std::string::npos) << res.error().message();
  EXPECT_TRUE(srv.requests("POST", "/up").empty());
}

// A body read from a source while it is sent: every exchange opens it anew
// and sends it whole from the start, also after a redirect that keeps the
// body; it goes chunked.
TEST(Http, ABodySourceIsOpenedAnewForEveryExchange) {
  FakeServer srv;
  Reply moved;
  moved.status = 307;
  moved.headers = {{"Location", "/there"}};
  moved.body = "moved";
  srv.OnReply("POST", "/here", moved);
  srv.On("POST", "/there",
         [](const test::RecordedRequest& r) { return Reply::Text(200, std::to_string(r.body.size())); });
  std::string all(3 * kPipeCapacity / 2 + 5, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>((i * 131) >> 3);
  std::atomic<int> opened{0};
  const PipedSource source([&](const ByteSink& write) -> Status {
    ++opened;
    for (size_t pos = 0; pos < all.size(); pos += 70000) {
      if (auto err = write(all.data() + pos, std::min<size_t>(70000, all.size() - pos))) return err;
    }
    return OK;
  });
  Request req;
  req.method = "POST";
  req.url = srv.url() + "/here";
  req.bodySource = [&source]() -> Result<std::unique_ptr<ByteReader>> { return source.Open(); };
  auto res = HttpClient(20s).Send(std::move(req));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ((*res)->status(), 200);
  EXPECT_EQ((*res)->ReadAll().value(), std::to_string(all.size()));
  EXPECT_EQ(opened.load(), 2);

  auto here = srv.requests("POST", "/here");
  auto there = srv.requests("POST", "/there");
  ASSERT_EQ(here.size(), 1u);
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(here[0].body, all);
  EXPECT_EQ(there[0].body, all);
  EXPECT_EQ(there[0].Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(there[0].HasHeader("Content-Length"));
}

// A source that fails mid-way stops the exchange with its error, and one
// that cannot be opened sends nothing.
TEST(Http, ABodySourceThatFailsEndsTheExchange) {
  FakeServer srv;
  srv.OnReply("POST", "/up", Reply::Text(200, "taken"));
  const PipedSource source([](const ByteSink& write) -> Status {
    const std::string some(200000, 'a');
    if (auto err = write(some.data(), some.size())) return err;
    return Error("read big.bin: input/output error");
  });
  Request req;
  req.method = "POST";
  req.url = srv.url() + "/up";
  req.bodySource = [&source]() -> Result<std::unique_ptr<ByteReader>> { return source.Open(); };
  auto res = HttpClient(10s).Send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("read big.bin: input/output error"), std::string::npos) << res.error().message();

  req.bodySource = []() -> Result<std::unique_ptr<ByteReader>> { return Error("open big.bin: gone"); };
  auto unopened = HttpClient(10s).Send(req);
  ASSERT_FALSE(unopened.ok());
  EXPECT_EQ(unopened.error().message(), "open big.bin: gone");
  EXPECT_TRUE(srv.requests("POST", "/up").empty());
}

TEST(Http, HttpsNeverRedirectsToHttp) {
  test::TempDir dir;
  test::TlsFiles tls;
  if (!test::MakeTestCertificate(dir.path(), &tls)) GTEST_SKIP() << "openssl tool not available";
  FakeServer plain;
  plain.OnReply("GET", "/asset", Reply::Text(200, "downgraded"));
  FakeServer secure(tls);
  Reply hop = Reply::Text(302, "");
  hop.headers = {{"Location", plain.url() + "/asset"}};
  secure.OnReply("GET", "/asset", hop);
  test::ScopedEnv scope;
  scope.Set("SSL_CERT_FILE", tls.cert_path);
  // Not even a download without credentials.
  auto res = send("GET", secure.url() + "/asset");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(),
            "Get \"" + secure.url() + "/asset\": redirect from https to http refused: " + plain.url() + "/asset");
  EXPECT_TRUE(plain.requests().empty());
}

TEST(Http, TimeLimitsSayWhichOneRanOut) {
  FakeServer srv;
  Reply trickle;
  trickle.chunks = {"a", "b", "c", "d", "e"};
  trickle.chunk_delay = 300ms;
  srv.OnReply("GET", "/trickle", trickle);
  Reply stuck;
  stuck.chunks = {"a", "b"};
  stuck.chunk_delay = 3s;
  srv.OnReply("GET", "/stuck", stuck);
  Reply late = Reply::Text(200, "late");
  late.delay = 3s;
  srv.OnReply("GET", "/late", late);

  auto read = [&](const std::string& path, TimeLimits limits) -> Result<std::string> {
    Request req;
    req.url = srv.url() + path;
    auto res = HttpClient(limits).Send(std::move(req));
    if (!res) return res.error();
    return (*res)->ReadAll();
  };
  const std::string prefix = "Get \"" + srv.url();
  // A whole-exchange limit cuts a reply that keeps moving.
  auto whole = read("/trickle", TimeLimits::Exchange(700ms));
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message(), prefix + "/trickle\": timed out after 700 ms");
  // A streaming one lets it finish however long it takes as a whole ...
  auto streamed = read("/trickle", TimeLimits::Streaming(700ms, 700ms));
  ASSERT_TRUE(streamed.ok()) << streamed.error().message();
  EXPECT_EQ(*streamed, "abcde");
  // ... but not a stall, nor a reply that does not start.
  auto stalled = read("/stuck", TimeLimits::Streaming(2s, 500ms));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message(), prefix + "/stuck\": stalled: no data for 500 ms");
  // Without a stall limit (a followed log) a quiet stream is waited for.
  auto quiet = read("/stuck", TimeLimits::Streaming(2s, 0ms));
  ASSERT_TRUE(quiet.ok()) << quiet.error().message();
  EXPECT_EQ(*quiet, "ab");
  auto unstarted = read("/late", TimeLimits::Streaming(500ms, 0ms));
  ASSERT_FALSE(unstarted.ok());
  EXPECT_EQ(unstarted.error().message(), prefix + "/late\": timed out after 500 ms without a reply");
}

TEST(Http, LenientReadsAreCappedAndRememberABreak) {
  FakeServer srv;
  srv.OnReply("GET", "/error", Reply::Text(500, std::string(kErrorTextCap + 1, 'e')));
  srv.OnReply("GET", "/error-fits", Reply::Text(500, std::string(kErrorTextCap, 'e')));
  srv.OnReply("GET", "/json", Reply::Text(200, std::string(kReplyCap + 1, ' ')));
  Reply cut;
  cut.chunks = {"{\"data\":"};
  cut.drop = true;
  srv.OnReply("GET", "/cut", cut);

  auto lenient = [&](const std::string& path) {
    auto res = send("GET", srv.url() + path);
    EXPECT_TRUE(res.ok());
    return std::move(*res);
  };
  auto tooLong = lenient("/error")->ReadAllLenient();
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message(), "reply too large (more than 64 KiB)");
  auto fits = lenient("/error-fits")->ReadAllLenient();
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->size(), kErrorTextCap);
  auto huge = lenient("/json")->ReadAllLenient();
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "reply too large (more than 64 MiB)");

  auto broken = lenient("/cut");
  auto partial = broken->ReadAllLenient();
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(*partial, "{\"data\":");
  ASSERT_TRUE(broken->BrokenOff().has_value());
  EXPECT_NE(broken->BrokenOff()->message().find("connection closed"), std::string::npos)
      << broken->BrokenOff()->message();
}

TEST(Http, TlsVerifiedAgainstTrustedRoots) {
  test::TempDir dir;
  test::TlsFiles tls;
  if (!test::MakeTestCertificate(dir.path(), &tls)) GTEST_SKIP() << "openssl tool not available";
  FakeServer srv(tls);
  srv.OnReply("GET", "/x", Reply::Text(200, "secret"));
  {
    // Not among the trusted roots: refused.
    test::ScopedEnv scope;
    scope.Unset("SSL_CERT_FILE");
    scope.Unset("SSL_CERT_DIR");
    EXPECT_FALSE(send("GET", srv.url() + "/x").ok());
  }
  {
    // Named by SSL_CERT_FILE: trusted.
    test::ScopedEnv scope;
    scope.Set("SSL_CERT_FILE", tls.cert_path);
    auto res = send("GET", srv.url() + "/x");
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(*(*res)->ReadAll(), "secret");
  }
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(Http, PlainListenerBehindHttpsFails) {
  // A listener that is not TLS at all fails the handshake: https is never
  // downgraded or left unverified.
  FakeServer srv;
  srv.OnReply("GET", "/x", Reply::Text(200, "plain"));
  std::string url = srv.url();
  url.replace(0, 4, "https");
  EXPECT_FALSE(send("GET", url + "/x").ok());
}

}  // namespace
}  // namespace tw::http
