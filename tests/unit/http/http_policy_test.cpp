// The HTTP client's rules on their own: reference resolution (RFC 3986's own
// examples), origins, redaction and the hop that follows a redirect.
#include "http/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "base/chunks.h"

namespace tw::http {
namespace {

TEST(HttpPolicy, ReferencesResolveAsRFC3986Says) {
  // Section 5.4: the normal and the abnormal examples against its base. An
  // empty path after a host is written "/", as a request sends it.
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char *ref, *want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      // Absolute references stand alone.
      {"https://other.example:8443/x?y", "https://other.example:8443/x?y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveReference(base, c.ref), c.want) << c.ref;
  EXPECT_EQ(ResolveReference("not a url", "g"), "");
}

TEST(HttpPolicy, OriginsAndTheirDefaultPorts) {
  const struct {
    const char* url;
    std::optional<Origin> want;
  } cases[] = {
      {"https://Example.COM/x", Origin{"https", "example.com", "443"}},
      {"https://example.com:443/", Origin{"https", "example.com", "443"}},
      {"http://example.com/", Origin{"http", "example.com", "80"}},
      {"http://u:p@127.0.0.1:8080/a", Origin{"http", "127.0.0.1", "8080"}},
      {"http://[::1]:9/", Origin{"http", "[::1]", "9"}},
      {"::nonsense", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url), c.want) << c.url;
}

TEST(HttpPolicy, PasswordsInURLsAreNotShown) {
  const struct {
    const char *url, *want;
  } cases[] = {
      {"https://user:s3cret@dl.example.org/tw/", "https://user:***@dl.example.org/tw/"},
      {"https://user@dl.example.org/tw/", "https://user@dl.example.org/tw/"},
      {"https://dl.example.org:8443/tw/", "https://dl.example.org:8443/tw/"},
      {"http://127.0.0.1:8/a@b/", "http://127.0.0.1:8/a@b/"},
      {"https://u:p:q@h/x?y=z@w", "https://u:***@h/x?y=z@w"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.url), c.want) << c.url;
}

TEST(HttpPolicy, BaseURLSchemes) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://dm.example", true},
      {"http://127.0.0.1:8080", true},
      {"HTTPS://dm.example", true},
      {"dm.example", true},
      {"dm.example/api", true},
      {"localhost:8443", true},
      {"localhost:8443/api", true},
      {"127.0.0.1:9", true},
      {"[::1]:9", true},
      {"", true},
      {"htp://127.0.0.1:1", false},
      {"ftp://dm.example", false},
      {"http:/127.0.0.1:1", false},
      {"https:dm.example", false},
      {"file:///etc/passwd", false},
      {"mailto:me@example", false},
      {"dm.example:abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!CheckBaseURLScheme(c.url, "X").has_value(), c.ok) << c.url;
  }
}

TEST(HttpPolicy, WhatARedirectMayCarry) {
  Request get;
  get.url = "https://a.example/x";
  Request withKey = get;
  withKey.headers.Set("Authorization", "Bearer t");
  withKey.headers.Set("Accept", "application/json");
  Request post = get;
  post.method = "POST";
  post.body = "{}";
  post.headers.Set("Content-Type", "application/json");

  struct Case {
    const char* name;
    const Request* req;
    int status;
    std::string target;
    std::string error;  // empty: followed
    std::string method;
    bool keepsKey;
  } cases[] = {
      {"same origin keeps the key", &withKey, 302, "https://a.example/y", "", "GET", true},
      {"another origin: refused with a key", &withKey, 302, "https://b.example/y",
       "Get \"https://a.example/x\": redirect to another origin refused: https://b.example/y", "", false},
      {"another origin without a key", &get, 301, "https://b.example/y", "", "GET", false},
      {"https to http", &get, 302, "http://a.example/y",
       "Get \"https://a.example/x\": redirect from https to http refused: http://a.example/y", "", false},
      {"not http", &get, 302, "ftp://a.example/y",
       "Get \"https://a.example/x\": redirect to an unusable location \"ftp://a.example/y\"", "", false},
      {"a body stays home", &post, 307, "https://b.example/y",
       "Post \"https://a.example/x\": redirect to another origin refused: https://b.example/y", "", false},
      {"303 turns a POST into a GET", &post, 303, "https://a.example/y", "", "GET", false},
      {"307 keeps the POST", &post, 307, "https://a.example/y", "", "POST", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = NextHop(*c.req, c.status, c.target);
    if (!c.error.empty()) {
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(next->url, c.target);
    EXPECT_EQ(next->method, c.method);
    EXPECT_EQ(next->headers.Has("Authorization"), c.keepsKey);
    if (c.method == "GET") {
      EXPECT_FALSE(next->HasBody());
      EXPECT_FALSE(next->headers.Has("Content-Type"));
    } else {
      EXPECT_EQ(next->body, "{}");
    }
  }
}

}  // namespace
}  // namespace tw::http
