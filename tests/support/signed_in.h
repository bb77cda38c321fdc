// A signed-in user and a fake deployment manager: the starting point of most
// end-to-end tests of the commands that talk to the deployment manager.
#pragma once

#include <string>

#include "fake_server.h"
#include "tw_env.h"

namespace tw::test {

// Where a signed-in world differs from the usual one.
struct SignedInOptions {
  // The session file's content (written for its owner alone).
  std::string session = R"({"access_token":"tok-1"})";
  // The auth server's base URL: by default a closed loopback port, where
  // nothing answers.
  std::string auth_url = "http://127.0.0.1:9";
};

// A private environment for tw whose deployment manager is `dm` and whose
// session file holds an access token ("tok-1" unless the options say
// otherwise).
struct SignedInWorld {
  FakeServer dm;
  TwEnv t;

  explicit SignedInWorld(const SignedInOptions& options = {}) {
    t.SetEndpoints(options.auth_url, dm.url());
    t.root.Write("xdg/tw/config.json", options.session, 0600);
  }
};

}  // namespace tw::test
