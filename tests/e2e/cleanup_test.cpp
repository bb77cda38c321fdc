// Start-up removal of executables left behind by an earlier replacement.
#include <gtest/gtest.h>

#include "tw_env.h"
#include "version.h"

namespace tw::test {
namespace {

TEST(StartupCleanup, RemovesFixedLeftoverNamesBesideTheExecutable) {
  TwEnv t;
  std::string bin = t.root / "bin";
  // The fixed names carry the system's executable suffix.
  const std::string exe = ForTarget("", ".exe");
  t.UseBinaryCopy(bin, "tw-renamed");
  t.root.Write("bin/tw" + exe + ".old", "old cli");
  t.root.Write("bin/tw-tunnel" + exe + ".old", "old tunnel");
  t.root.Write("bin/tw-renamed" + exe + ".old", "not a fixed name");
  t.root.Write("bin/tw-tunnel" + exe, "current tunnel");
  t.root.Write("home/.tw/bin/tw-tunnel" + exe + ".old", "per-user leftover");

  auto r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, (std::string("tw CLI version ") + kVersion + "\n"));
  EXPECT_FALSE(PathExists(bin + "/tw" + exe + ".old"));
  EXPECT_FALSE(PathExists(bin + "/tw-tunnel" + exe + ".old"));
  EXPECT_TRUE(PathExists(bin + "/tw-renamed" + exe + ".old"));
  EXPECT_TRUE(PathExists(bin + "/tw-tunnel" + exe));
  EXPECT_TRUE(PathExists(t.home + "/.tw/bin/tw-tunnel" + exe + ".old"));

  // Nothing to remove: nothing happens, nothing printed.
  r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(StartupCleanup, FailuresAreIgnored) {
  TwEnv t;
  std::string bin = t.root / "bin";
  t.UseBinaryCopy(bin);
  // A leftover that cannot be removed (a non-empty directory) stays; the
  // command still runs.
  const std::string old = std::string("bin/tw") + ForTarget("", ".exe") + ".old";
  t.root.Write(old + "/inside", "x");
  auto r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, (std::string("tw CLI version ") + kVersion + "\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(PathExists(t.root / (old + "/inside")));
}

}  // namespace
}  // namespace tw::test
