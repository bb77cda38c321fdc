// What the platform layer decides from words and names, on each system.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tw_env.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <ostream>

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
      {"C:\\Users\\me\\notes.txt", true},
      {"c:/temp/x", true},
      {"Z:\\", true},
      {"\\\\server\\share\\x", true},
      {".\\a:b", true},
      {"..\\up:x", true},
      {"C:x", false},
      {"ab:/data", false},
      {"abc:/tmp", false},
      {"1:\\x", false},
      {"./a:b", false},
      {"pod", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLocalPathWord(c.word), onWindows() && c.windows) << c.word;
  }
}

TEST(AbsolutePaths, RootsDrivesAndShares) {
  struct Case {
    const char* path;
    bool posix;
    bool windows;
  } cases[] = {
      {"/home/me/.config", true, true},
      {"C:\\Users\\me", false, true},
      {"c:/temp", false, true},
      {"\\\\server\\share", false, true},
      {"\\twconf", false, true},
      {"C:twconf", false, false},
      {"%USERPROFILE%\\twconf", false, false},
      {"twconf", false, false},
      {"./conf", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), onWindows() ? c.windows : c.posix) << c.path;
  }
}

// As unlink does on POSIX, a read-only file goes like any other (Windows
// refuses it unless the attribute is cleared first): a program installed
// read-only and moved aside by self-update must not stay as ".old" for good.
TEST(RemoveFile, AReadOnlyFileGoesLikeAnyOther) {
  test::TempDir dir;
  const std::string path = dir.Write("tw.exe.old", "the program moved aside", 0644);
  ASSERT_FALSE(Chmod(path, 0444));
  ASSERT_EQ(Lstat(path)->mode & 0222, 0);
  EXPECT_FALSE(RemoveFile(path));
  EXPECT_FALSE(PathExists(path));
  // A missing file is no error.
  EXPECT_FALSE(RemoveFile(path));
  // What cannot go (a directory) is reported, and left as it was.
  const std::string folder = dir / "folder.old";
  ASSERT_FALSE(MakeDirs(folder, 0755));
  EXPECT_TRUE(RemoveFile(folder));
  EXPECT_TRUE(IsDir(folder));
}

// Every temporary the program makes is known to the sweep by its name
// alone, and names of the same look that it never makes are not.
TEST(TemporaryNames, TheSweepKnowsEachTemporaryAndNoOtherName) {
  const TemporaryKind kinds[] = {TemporaryKind::Whole, TemporaryKind::Partial, TemporaryKind::Download,
                                 TemporaryKind::Unpacked};
  const std::string names[] = {
      "x", "config.json", ".twignore", "x.tar.gz.12.part", std::string(200, 'n'), "\xE6\x97\xA5\xE6\x9C\xAC"};
  for (TemporaryKind kind : kinds) {
    for (const auto& name : names) {
      for (uint32_t random : {0u, 7u, 4294967295u}) {
        const std::string tmp = TemporaryName(name, kind, random);
        EXPECT_TRUE(IsTemporaryName(tmp)) << tmp;
      }
    }
  }
  for (const char* other :
       {"", ".", "x.1.tmp", ".x.tmp", "..1.tmp", ".x..tmp", ".x.1a.part", ".x.-1.part", ".x.4294967296.tmp",
        ".x.00000000001.tmp", ".x.1.tmp.bak", ".x.1.tw-part2", ".x.1.partial", ".x.1.TMP"}) {
    EXPECT_FALSE(IsTemporaryName(other)) << other;
  }
}

#ifdef _WIN32
// The SIDs the file's access list grants to, as strings ("S-1-5-18"), sorted.
std::vector<std::string> grantees(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::vector<std::string> out;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return {"(unreadable)"};
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    wchar_t* sid = nullptr;
    if (GetAce(dacl, i, &ace) && ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
      out.push_back(Narrow(sid));
      LocalFree(sid);
    }
  }
  LocalFree(sd);
  std::sort(out.begin(), out.end());
  return out;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid);
  std::string out = Narrow(sid);
  LocalFree(sid);
  return out;
}

TEST(PrivateFiles, AFileForItsOwnerGrantsItsOwnerAndTheSystemAlone) {
  test::TempDir dir;
  const std::string secret = dir / "config.json";
  ASSERT_FALSE(WriteFileAtomic(secret, "{}", 0600));
  std::vector<std::string> want = {currentUserSid(), "S-1-5-18"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(grantees(secret), want);
  // A file for everyone takes what its folder hands down.
  const std::string shared = dir / "notes.txt";
  ASSERT_FALSE(WriteFileAtomic(shared, "x", 0644));
  EXPECT_NE(grantees(shared), grantees(secret));
}

TEST(SystemProxy, TheSchemesEntryUnlessTheBypassListTakesTheHost) {
  const struct {
    const char *url, *proxies, *bypass, *want;
  } cases[] = {
      {"https://api.example.org/x", "proxy:8080", "", "proxy:8080"},
      {"https://api.example.org/x", "http=p1:80;https=p2:443", "", "p2:443"},
      {"http://api.example.org/x", "http=p1:80 https=p2:443", "", "p1:80"},
      {"https://api.example.org/x", "http=p1:80", "", ""},
      {"https://intranet/x", "proxy:8080", "<local>", ""},
      {"https://intranet.example.org/x", "proxy:8080", "<local>", "proxy:8080"},
      {"https://Build.Corp.Example:8443/x", "proxy:8080", "*.corp.example;<local>", ""},
      {"https://user:pw@10.1.2.3/x", "proxy:8080", "10.*", ""},
      {"https://corp.example.evil.org/x", "proxy:8080", "*.corp.example", "proxy:8080"},
      {"not a url", "proxy:8080", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyFromSettings(c.url, c.proxies, c.bypass), c.want) << c.url << " " << c.proxies << " " << c.bypass;
  }
}

// What a console screen buffer shows, from its first cell on.
std::wstring shown(HANDLE screen, size_t n) {
  std::wstring cells(n, L'\0');
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(n), COORD{0, 0}, &read)) return L"?";
  cells.resize(read);
  return cells;
}

TEST(Console, TextArrivesAsWholeCharactersInUTF16) {
  // Wine has a console to give when it runs at a terminal.
  if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console to be had";
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  auto buf = NewConsoleBuf(screen);
  std::ostream out(buf.get());
  // Flushed in the middle of a character: what comes before it shows, the
  // character waits for its last byte.
  out << "Zo\xC3" << std::flush;
  EXPECT_EQ(shown(screen, 3), std::wstring(L"Zo ", 3));
  out << "\xAB \xC3\x9Cnal \xCE\xA9\xCE\xBC\xCE" << std::flush;
  out << "\xAD\xCE\xB3\xCE\xB1" << std::flush;
  EXPECT_EQ(shown(screen, 14), L"Zo\u00EB \u00DCnal \u03A9\u03BC\u03AD\u03B3\u03B1");
  CloseHandle(screen);
}
#endif

}  // namespace
}  // namespace tw::platform
