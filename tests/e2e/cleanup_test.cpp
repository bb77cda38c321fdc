// Start-up removal of executables left behind by an earlier replacement.
#include <gtest/gtest.h>

#include "tw_env.h"

namespace tw::test {
namespace {

TEST(StartupCleanup, RemovesFixedLeftoverNamesBesideTheExecutable) {
  TwEnv t;
  std::string bin = t.root / "bin";
  t.UseBinaryCopy(bin, "tw-renamed");
  t.root.Write("bin/tw.old", "old cli");
  t.root.Write("bin/tw-tunnel.old", "old tunnel");
  t.root.Write("bin/tw-renamed.old", "not a fixed name");
  t.root.Write("bin/tw-tunnel", "current tunnel");
  t.root.Write("home/.tw/bin/tw-tunnel.old", "per-user leftover");

  auto r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "tw CLI version 1.7.0\n");
  EXPECT_FALSE(PathExists(bin + "/tw.old"));
  EXPECT_FALSE(PathExists(bin + "/tw-tunnel.old"));
  EXPECT_TRUE(PathExists(bin + "/tw-renamed.old"));
  EXPECT_TRUE(PathExists(bin + "/tw-tunnel"));
  EXPECT_TRUE(PathExists(t.home + "/.tw/bin/tw-tunnel.old"));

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
  t.root.Write("bin/tw.old/inside", "x");
  auto r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "tw CLI version 1.7.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(PathExists(bin + "/tw.old/inside"));
}

}  // namespace
}  // namespace tw::test
