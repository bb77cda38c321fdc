// The local stand-in for the platform's two services (auth server and
// deployment manager), served together on one loopback port so that every
// command of tw can be tried on one machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::sim {

// --- Interface ---

struct SimOptions {
  int port = 0;           // 0: the system picks a free port
  std::string state_dir;  // empty: a fresh temporary directory
  std::string email = "demo@tarnwick.test";
  std::string password = "tarnwick-demo";
  int64_t token_ttl = 900;      // access-token lifetime in seconds
  bool create_api_key = false;  // --api-key: make a key at start and print it
  std::string api_key;          // --api-key=twk_...: register this key
  std::string releases_dir;     // --releases DIR: served under /downloads/tw/
  bool verbose = false;         // log each request on stderr
  bool help = false;
};

// Reads the program's words; an unknown flag or a bad value is an error.
base::Result<SimOptions> ParseSimOptions(const std::vector<std::string>& args);
std::string SimUsage();

class Sim {
 public:
  explicit Sim(SimOptions options);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Binds 127.0.0.1 and prepares the state directory; does not serve yet.
  base::Status Bind();
  // Serves until Stop is called from another thread (or a signal handler
  // thread); returns when the listener has closed.
  base::Status Serve();
  void Stop();

  int port() const;
  std::string url() const;
  const std::string& state_dir() const;
  // The API key made for --api-key, empty when none was asked for.
  const std::string& startup_api_key() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::sim
