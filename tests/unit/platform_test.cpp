// What the platform layer decides from words and names, on each system.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "tw_env.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include "platform/windows_text.h"
#endif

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

#ifdef _WIN32
// Whether the file's access list is its own (nothing handed down from the
// folder) and how many entries it has.
std::pair<bool, int> accessList(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return {false, -1};
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const int aces = dacl != nullptr ? dacl->AceCount : -1;
  LocalFree(sd);
  return {(control & SE_DACL_PROTECTED) != 0, aces};
}

TEST(PrivateFiles, AFileForItsOwnerHasAnAccessListForItsOwner) {
  test::TempDir dir;
  const std::string secret = dir / "config.json";
  ASSERT_FALSE(WriteFileAtomic(secret, "{}", 0600));
  EXPECT_EQ(accessList(secret), std::make_pair(true, 2));  // the user and SYSTEM
  const std::string shared = dir / "notes.txt";
  ASSERT_FALSE(WriteFileAtomic(shared, "x", 0644));
  EXPECT_FALSE(accessList(shared).first);
}
#endif

}  // namespace
}  // namespace tw::platform
