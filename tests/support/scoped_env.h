// Sets environment variables and the working directory for one in-process
// test and restores them afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tw::test {

class ScopedEnv {
 public:
  ScopedEnv() {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) cwd_ = buf;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) std::abort();
  }
  void Set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }
  void Chdir(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) std::abort();
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
  std::string cwd_;
};

}  // namespace tw::test
