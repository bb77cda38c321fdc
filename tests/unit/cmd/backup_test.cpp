// Backup file naming: the reply's suggestion reduced to a base name, and the
// dated default name.
#include "cmd/backup.h"

#include <gtest/gtest.h>

namespace tw::cmd {
namespace {

TEST(BackupNames, SuggestionKeepsOnlyTheLastPathElement) {
  struct Case {
    std::string header, want;
  } cases[] = {
      {"nightly.tar.gz", "nightly.tar.gz"},
      {"../../x.tar.gz", "x.tar.gz"},
      {"/abs/dir/y.tgz", "y.tgz"},
      {"..\\..\\w.tgz", "w.tgz"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"dir/", ""},
      {"with space.tgz", "with space.tgz"},
      // A dot file is never a backup's name: .profile, .bashrc, .env.
      {".profile", ""},
      {"../.bashrc", ""},
      {".x.tar.gz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SuggestedBackupName(c.header), c.want) << c.header;
}

TEST(BackupNames, DefaultNameFromLocalTime) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 30;
  t.tm_sec = 5;
  EXPECT_EQ(DefaultBackupName("d-1", t), "tw-backup-d-1-20250314-093005.tar.gz");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(DefaultBackupName("a/../b\\c", t), "tw-backup-a_.._b_c-20251231-235959.tar.gz");
}

TEST(BackupWords, IDThenOutputFile) {
  auto o = ParseBackupWords({"--force", "d-1", "-x", "out.tgz", "third"});
  EXPECT_EQ(o.deploymentID, "d-1");
  EXPECT_EQ(o.outputFile, "out.tgz");
  EXPECT_TRUE(ParseBackupWords({}).deploymentID.empty());
}

}  // namespace
}  // namespace tw::cmd
