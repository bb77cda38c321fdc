// The .env reader (config::ApplyDotEnv) on any text. A layer may only fill
// in variables that are unset or empty, each from a name and a value written
// in the text, and applying the same text twice changes nothing more. The
// process environment is put back after every input.
#include <cstdlib>
#include <map>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"

extern char** environ;

namespace {

using Environment = std::map<std::string, std::string>;

Environment snapshot() {
  Environment env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string entry(*p);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void restore(const Environment& want) {
  const Environment now = snapshot();
  for (const auto& [name, value] : now) {
    if (want.count(name) == 0) unsetenv(name.c_str());
  }
  for (const auto& [name, value] : want) {
    auto it = now.find(name);
    if (it == now.end() || it->second != value) setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Environment initial = snapshot();
  const std::string_view text = tw::fuzz::AsText(data, size);

  tw::config::ApplyDotEnv(text);
  const Environment after = snapshot();

  for (const auto& [name, value] : initial) {
    if (value.empty()) continue;
    auto it = after.find(name);
    FUZZ_CHECK(it != after.end() && it->second == value, "a variable that was set has been changed");
  }
  for (const auto& [name, value] : after) {
    auto before = initial.find(name);
    if (before != initial.end() && before->second == value) continue;
    FUZZ_CHECK(!name.empty(), "a variable without a name");
    FUZZ_CHECK(text.find(name) != std::string_view::npos, "a variable name that the text does not hold");
    FUZZ_CHECK(text.find(value) != std::string_view::npos, "a value that the text does not hold");
    FUZZ_CHECK(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
               "a name or value that spans lines");
  }

  tw::config::ApplyDotEnv(text);
  FUZZ_CHECK(snapshot() == after, "applying the same text again changed the environment");

  restore(initial);
  return 0;
}
