// The resources of the Windows programs: the version information of tw.exe
// and tw-tunnel.exe (built beside this test program) and their application
// manifest, which this test program carries too, so that it runs with the
// code page tw.exe runs with.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "version.h"

namespace tw::platform {
namespace {

std::string besideThisProgram(const std::string& name) {
  auto exe = ExecutablePath();
  if (!exe) return name;
  return JoinPath(DirName(*exe), name);
}

struct VersionInfo {
  bool found = false;
  VS_FIXEDFILEINFO fixed{};
  std::string block;  // the raw version resource
};

VersionInfo readVersionInfo(const std::string& path) {
  VersionInfo info;
  const std::wstring w = Widen(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
  if (size == 0) return info;
  info.block.resize(size);
  if (!GetFileVersionInfoW(w.c_str(), 0, size, info.block.data())) return info;
  void* fixed = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.block.data(), L"\\", &fixed, &len) || len < sizeof(VS_FIXEDFILEINFO)) return info;
  info.fixed = *static_cast<VS_FIXEDFILEINFO*>(fixed);
  info.found = true;
  return info;
}

// A string of the U.S. English, Unicode block; "(missing)" when absent.
std::string versionString(VersionInfo& info, const wchar_t* name) {
  void* value = nullptr;
  UINT len = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.block.data(), key.c_str(), &value, &len) || len == 0) return "(missing)";
  return Narrow(static_cast<const wchar_t*>(value));
}

// The project's version as the four numbers of the fixed block.
void expectedNumbers(DWORD* ms, DWORD* ls) {
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(kVersion, "%u.%u.%u", &major, &minor, &patch), 3) << kVersion;
  *ms = (major << 16) | minor;
  *ls = patch << 16;
}

TEST(WindowsResources, BothProgramsCarryTheProjectVersion) {
  DWORD ms = 0, ls = 0;
  expectedNumbers(&ms, &ls);
  struct Case {
    const char* file;
    const char* description;
  } cases[] = {
      {"tw.exe", "Tarnwick command-line client"},
      {"tw-tunnel.exe", "Tarnwick tunnel client"},
  };
  for (const auto& c : cases) {
    VersionInfo info = readVersionInfo(besideThisProgram(c.file));
    ASSERT_TRUE(info.found) << c.file << " has no version information";
    EXPECT_EQ(info.fixed.dwFileVersionMS, ms) << c.file;
    EXPECT_EQ(info.fixed.dwFileVersionLS, ls) << c.file;
    EXPECT_EQ(info.fixed.dwProductVersionMS, ms) << c.file;
    EXPECT_EQ(info.fixed.dwFileType, static_cast<DWORD>(VFT_APP)) << c.file;
    EXPECT_EQ(versionString(info, L"FileVersion"), kVersion) << c.file;
    EXPECT_EQ(versionString(info, L"ProductVersion"), kVersion) << c.file;
    EXPECT_EQ(versionString(info, L"ProductName"), "tw") << c.file;
    EXPECT_EQ(versionString(info, L"CompanyName"), "Tarnwick") << c.file;
    EXPECT_EQ(versionString(info, L"OriginalFilename"), c.file) << c.file;
    EXPECT_EQ(versionString(info, L"FileDescription"), c.description) << c.file;
  }
}

// The manifest as the loader reads it: resource 1 of type RT_MANIFEST.
std::string manifestOf(const std::string& path) {
  HMODULE module =
      LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "";
  std::string text;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    HGLOBAL loaded = LoadResource(module, res);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) text.assign(static_cast<const char*>(data), SizeofResource(module, res));
  }
  FreeLibrary(module);
  return text;
}

TEST(WindowsResources, ManifestDeclaresLongPathsUTF8AndWindows10) {
  for (const char* file : {"tw.exe", "tw-tunnel.exe"}) {
    const std::string manifest = manifestOf(besideThisProgram(file));
    ASSERT_FALSE(manifest.empty()) << file << " has no application manifest";
    for (const char* want : {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
                             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                             "<requestedExecutionLevel level=\"asInvoker\""}) {
      EXPECT_NE(manifest.find(want), std::string::npos) << file << " lacks " << want;
    }
  }
}

// The icon as Explorer takes it: the first icon group, and from it the
// image of each size asked for, which must decode to an icon of that size.
TEST(WindowsResources, IconDecodesAtEachSizeExplorerAsksFor) {
  for (const char* file : {"tw.exe", "tw-tunnel.exe"}) {
    HMODULE module = LoadLibraryExW(Widen(besideThisProgram(file)).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << file;
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    if (group == nullptr) {
      FreeLibrary(module);
      FAIL() << file << " has no icon";
    }
    auto* directory = static_cast<PBYTE>(LockResource(LoadResource(module, group)));
    ASSERT_NE(directory, nullptr) << file;
    for (int size : {16, 32, 48, 256}) {
      const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      HRSRC image = id != 0 ? FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;  // RT_ICON
      ASSERT_NE(image, nullptr) << file << ": no image for " << size << " pixels";
      auto* bits = static_cast<PBYTE>(LockResource(LoadResource(module, image)));
      HICON icon =
          CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr) << file << ": the " << size << " pixel image does not decode";
      ICONINFO info{};
      BITMAP color{};
      ASSERT_TRUE(GetIconInfo(icon, &info)) << file;
      ASSERT_NE(GetObjectW(info.hbmColor, sizeof(color), &color), 0) << file;
      EXPECT_EQ(color.bmWidth, size) << file;
      EXPECT_EQ(color.bmHeight, size) << file;
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
    FreeLibrary(module);
  }
}

// What the manifest's activeCodePage does: a narrow Win32 call made by a
// library, or one that slips through, gets UTF-8.
TEST(WindowsResources, ActiveCodePageIsUTF8) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  // A narrow call with UTF-8 bytes names the file the wide call names.
  const std::string dir = besideThisProgram("");
  const std::string name = "resources-\xC3\xA9\xE6\x97\xA5.tmp";
  const std::wstring wide = Widen(JoinPath(dir, name));
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const DWORD narrow = GetFileAttributesA(JoinPath(dir, name).c_str());
  DeleteFileW(wide.c_str());
  EXPECT_NE(narrow, INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tw::platform
