// Tunnel client helpers: the version probe, the writable-directory probe and
// the choice of where a fetched client goes.
#include "cmd/tunnel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

#include "tw_env.h"
#include "version.h"

namespace tw::cmd {
namespace {

using test::TempDir;

// Small shell scripts stand for the client. The version is the last word, split at white space,
// that a run with the single argument --version writes to standard output. A client that cannot be
// started, exits with an error or prints nothing gives an empty string, so callers see no
// difference between these.
TEST(Tunnel, VersionProbeTakesTheLastWordOfASuccessfulRun) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string script;  // empty: no file at all
    int mode;
    std::string want;
  } cases[] = {
      {"current",
       (std::string("#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = --version ] || exit 9\necho 'tw-tunnel ") + kVersion +
        "'\n"),
       0755, kVersion},
      {"trailing white space", "#!/bin/sh\nprintf 'tw-tunnel\\n  version 2.0.1 \\n\\n'\n", 0755, "2.0.1"},
      {"stderr not part of it", (std::string("#!/bin/sh\necho ") + kVersion + "\necho noise >&2\n"), 0755, kVersion},
      {"stdin is empty", (std::string("#!/bin/sh\nread line && echo \"$line\" || echo ") + kVersion + "\n"), 0755,
       kVersion},
      {"non-zero exit", (std::string("#!/bin/sh\necho 'tw-tunnel ") + kVersion + "'\nexit 1\n"), 0755, ""},
      {"silent", "#!/bin/sh\nexit 0\n", 0755, ""},
      {"not executable", (std::string("#!/bin/sh\necho ") + kVersion + "\n"), 0644, ""},
      {"missing", "", 0, ""},
  };
  // Gives each case a file of its own, so neither a script nor a mode is carried over to the next
  // one.
  int i = 0;
  for (const auto& c : cases) {
    std::string path = dir / ("client" + std::to_string(i++));
    // The "missing" case writes nothing, and its path names no file.
    if (!c.script.empty()) dir.Write(platform::BaseName(path), c.script, c.mode);
    EXPECT_EQ(tunnelVersion(path), c.want) << c.what;
  }
}

// The check has a side effect: missing directories are created along the whole path and stay
// there. A regular file fails both as the directory itself and as a parent of it.
TEST(Tunnel, WritableDirCreatesTheDirectoryAndLeavesNoProbe) {
  TempDir dir;
  const std::string nested = dir / "a/b/bin";
  EXPECT_TRUE(writableDir(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested));

  dir.Write("file", "not a directory");
  EXPECT_FALSE(writableDir(dir / "file"));
  EXPECT_FALSE(writableDir(dir / "file/bin"));
}

// The order is an existing client whose directory takes files, then the first directory that does.
// Directories are tried as needed, so later ones are not created without cause.
TEST(Tunnel, InstallTargetPrefersAnExistingClientInAWritableDirectory) {
  TempDir dir;
  dir.Write("blocked", "a file where a directory should be");
  // The parent is a regular file, which stops directory creation for root too; permission bits
  // would not.
  const std::string unwritable = dir / "blocked/tw-tunnel";
  const std::string first = dir / "cli/tw-tunnel";
  const std::string second = dir / "home/.tw/bin/tw-tunnel";
  std::filesystem::create_directories(dir / "cli");

  // Nothing installed: the first writable directory.
  auto t = TunnelInstallTarget({first, second});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, first);
  EXPECT_FALSE(test::PathExists(dir / "home/.tw/bin"));  // never probed

  // A client in the second place is replaced where it is.
  dir.Write("home/.tw/bin/tw-tunnel", "old client", 0755);
  // The first directory is still writable and was the choice a moment ago, but the client already
  // present at the second place outweighs its position.
  t = TunnelInstallTarget({first, second});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, second);

  // The first directory cannot take files: the second is created and used.
  TempDir other;
  const std::string perUser = other / "home/.tw/bin/tw-tunnel";
  // Trying the per-user directory is what creates it.
  t = TunnelInstallTarget({unwritable, perUser});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, perUser);
  EXPECT_TRUE(std::filesystem::is_directory(other / "home/.tw/bin"));

  // Both places lie below the regular file. The message has fixed wording and does not name the
  // paths passed in.
  t = TunnelInstallTarget({unwritable, dir / "blocked/again/tw-tunnel"});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "no writable directory for tw-tunnel (tried next to tw and ~/.tw/bin)");
}

}  // namespace
}  // namespace tw::cmd
