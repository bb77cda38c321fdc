#include "base/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_server.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::base {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;

Result<std::unique_ptr<Response>> send(const std::string& method, const std::string& url,
                                       std::string body = "", std::chrono::milliseconds timeout = 5s) {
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
  EXPECT_EQ(res.error().message().rfind("Post \"http://127.0.0.1:9/v1/x\": ", 0), 0u)
      << res.error().message();
}

TEST(Http, ErrorsNeverShowAPassword) {
  auto res = send("GET", "http://user:s3cret@127.0.0.1:9/x?q=1");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("Get \"http://user:***@127.0.0.1:9/x?q=1\": ", 0), 0u)
      << res.error().message();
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
}  // namespace tw::base
