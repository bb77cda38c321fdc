// What the platform layer decides from words and names, on each system.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::platform {
namespace {

bool onWindows() { return std::string(OSName()) == "windows"; }

TEST(LocalPathWords, DriveUNCAndDotForms) {
  struct Case {
    const char* word;
    bool windows;  // a local path on Windows; nowhere else does a colon leave a word local
  } cases[] = {
      {"C:\\Users\\me\\notes.txt", true}, {"c:/temp/x", true},    {"Z:\\", true},
      {"\\\\server\\share\\x", true},     {".\\a:b", true},       {"..\\up:x", true},
      {"C:x", false},                     {"ab:/data", false},    {"abc:/tmp", false},
      {"1:\\x", false},                   {"./a:b", false},       {"pod", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLocalPathWord(c.word), onWindows() && c.windows) << c.word;
  }
}

}  // namespace
}  // namespace tw::platform
