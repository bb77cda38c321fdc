// Sets environment variables and the working directory for one in-process
// test and restores them afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tw::test {

class ScopedEnv {
 public:
  // The variables go through the platform layer, which is where tw reads
  // them (on Windows the process environment, not the C run-time's copy).
  ScopedEnv() {
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec).string();
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::SetEnv(name, *value);
      } else {
        platform::UnsetEnv(name);
      }
    }
    std::error_code ec;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);
    if (ec) std::abort();
  }
  void Set(const std::string& name, const std::string& value) {
    remember(name);
    platform::SetEnv(name, value);
  }
  void Unset(const std::string& name) {
    remember(name);
    platform::UnsetEnv(name);
  }
  void Chdir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec) std::abort();
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    saved_[name] = platform::GetEnv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
  std::string cwd_;
};

}  // namespace tw::test
