// The open command through the real binary: which deployment it asks for,
// the address it hands to the browser opener, and when it hands none.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

const char* kPath = "/deployments/domains";

// A stand-in browser opener on PATH that writes down what it was given.
struct OpenWorld : SignedInWorld {
  TempDir bin;
  OpenWorld() {
    bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.path() + "/opened'\n", 0755);
    t.env["PATH"] = bin.path() + ":/usr/bin:/bin";
  }
  // What the opener was given, once it ran; empty when it never did.
  std::string Opened(bool expected) const {
    std::string opened;
    for (int i = 0; i < (expected ? 200 : 10) && opened.empty(); ++i) {
      opened = ReadFileOrEmpty(bin / "opened");
      if (opened.empty()) std::this_thread::sleep_for(50ms);
    }
    return opened;
  }
};

TEST(Open, OpensThePrimaryDomainOfTheDeploymentNamedOrOfTheProject) {
  struct Case {
    std::string label;
    std::vector<std::string> words;
    bool project;
    std::string query;
  } cases[] = {
      {"ID given", {"open", "d-1"}, false, "id=d-1"},
      {"ID from the project", {"open"}, true, "id=d-2"},
      {"ID with characters a query must escape", {"open", "a&b"}, false, "id=a%26b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OpenWorld w;
    if (c.project) w.t.root.Write("work/.tw-deployment-id", "d-2\n");
    w.dm.OnReply("GET", kPath,
                 Reply::Json(200, R"({"success":true,"data":[{"domain":"other.example","primary":false},)"
                                  R"({"domain":"shop.example","primary":true}]})"));
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Opening https://shop.example\n");
    EXPECT_EQ(r.err, "");
    auto sent = w.dm.requests("GET", kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, c.query);
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
    // Wine's URL handler passes the address on with the root path written out.
    EXPECT_EQ(w.Opened(true), ForTarget("https://shop.example\n", "https://shop.example/\n"));
  }
}

// Nothing reaches the opener unless it is the https address of a plain host
// name: no primary name, a refusal, or a name that is more than a host.
TEST(Open, HandsNothingToTheOpenerWithoutAPlainPrimaryName) {
  struct Case {
    std::string label;
    std::vector<std::string> words;
    int status;
    std::string body;
    std::string err;
  } cases[] = {
      {"no primary name",
       {"open", "d-1"},
       200,
       R"({"success":true,"data":[{"domain":"a.example"}]})",
       "Error: deployment \"d-1\" has no public domain (add one with: tw domains d-1 add)\n"},
      {"no names",
       {"open", "d-1"},
       200,
       R"({"success":true,"data":[]})",
       "Error: deployment \"d-1\" has no public domain (add one with: tw domains d-1 add)\n"},
      {"a name with a path and a space",
       {"open", "d-1"},
       200,
       R"({"success":true,"data":[{"domain":"evil.example/x y","primary":true}]})",
       "Error: the server named no usable domain for \"d-1\": \"evil.example/x y\"\n"},
      {"a name that is an option",
       {"open", "d-1"},
       200,
       R"({"success":true,"data":[{"domain":"--help","primary":true}]})",
       "Error: the server named no usable domain for \"d-1\": \"--help\"\n"},
      {"refused", {"open", "d-1"}, 404, "no such deployment\n", "Error: open failed (HTTP 404): no such deployment\n"},
      {"not JSON", {"open", "d-1"}, 200, "<html>", "Error: failed to parse domains list: the reply is not JSON\n"},
      {"no ID and no project",
       {"open"},
       200,
       "{}",
       "Error: deployment ID is required (or run inside a project directory with .tw-deployment-id)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OpenWorld w;
    w.dm.OnReply("GET", kPath, Reply::Json(c.status, c.body));
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(w.Opened(false), "");
  }
}

}  // namespace
}  // namespace tw::test
