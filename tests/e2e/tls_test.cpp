// TLS end to end: a login with a password against an https auth server
// succeeds only when the server's certificate is trusted and names the host
// it was reached at; otherwise the login request never reaches the server.
// Under `make test-windows` this checks tw.exe's TLS under wine: the
// Windows certificate store, or the roots SSL_CERT_FILE names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_server.h"
#include "jwt.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// A self-signed certificate (its own authority) for `san` in `dir`.
bool makeCertificate(const std::string& dir, const std::string& cn, const std::string& san, TlsFiles* out) {
  std::filesystem::create_directories(dir);
  out->cert_path = dir + "/cert.pem";
  out->key_path = dir + "/key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + cn +
                    " -addext subjectAltName=" + san + " -keyout '" + out->key_path + "' -out '" + out->cert_path +
                    "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(Tls, OnlyATrustedCertificateForTheHostIsAccepted) {
  TempDir certs;
  TlsFiles right, otherHost, otherAuthority;
  // Named by host name: wine's certificate checks know no IP addresses.
  if (!makeCertificate(certs / "right", "localhost", "DNS:localhost", &right) ||
      !makeCertificate(certs / "host", "other.example", "DNS:other.example", &otherHost) ||
      !makeCertificate(certs / "ca", "localhost", "DNS:localhost", &otherAuthority)) {
    GTEST_SKIP() << "openssl tool not available";
  }
  const std::string access = MakeJWT(R"({"velmora_id":"T-1","email":"tls@x","exp":4102444800})");

  struct Case {
    std::string name;
    const TlsFiles* served;
    std::string cert_file;  // SSL_CERT_FILE; empty: the system's roots only
    bool accepted;
  } cases[] = {
      {"self-signed, not among the roots", &right, "", false},
      {"issued by an authority that is not named", &right, otherAuthority.cert_path, false},
      {"trusted, but for another host", &otherHost, otherHost.cert_path, false},
      {"trusted and for this host", &right, right.cert_path, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth(*c.served);
    auth.OnReply("POST", "/v1/auth/login", Reply::Json(200, R"({"token":")" + access + R"("})"));
    const std::string url = "https://localhost:" + std::to_string(auth.port());
    t.SetEndpoints(url, "http://127.0.0.1:9");
    if (!c.cert_file.empty()) t.env["SSL_CERT_FILE"] = c.cert_file;

    auto r = t.Run({"login", "--email=tls@x", "--password=secret-pw"});
    if (c.accepted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Login successful! Authenticated as tls@x (Velmora ID: T-1)\n");
      ASSERT_EQ(auth.requests("POST", "/v1/auth/login").size(), 1u);
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.out.find("Login successful"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
      // The login itself never went out: nothing reached its path, and no
      // request that arrived carries the password.
      EXPECT_TRUE(auth.requests("POST", "/v1/auth/login").empty());
      for (const auto& req : auth.requests()) {
        EXPECT_EQ(req.body.find("secret-pw"), std::string::npos) << req.method << " " << req.target;
        EXPECT_EQ(req.target, "/") << req.method;
      }
    }
  }
}

}  // namespace
}  // namespace tw::test
