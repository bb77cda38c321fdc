// The ledger of files tw made: a killed run's temporary is removed by the
// next sweep only while it is the very file recorded and nobody writes it;
// a backup is known under any name it is given later.
#include "platform/ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/sha256.h"
#include "platform/platform.h"
#include "tw_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tw::platform {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;
namespace fs = std::filesystem;

// A ledger of its own in a temporary folder, for one test.
struct LedgerWorld {
  TempDir dir;
  std::string ledger = dir / "settings/made-files";
  LedgerWorld() {
    (void)MakeDirs(dir / "settings", 0700);
    SetLedgerLocation([path = ledger] { return path; });
  }
  ~LedgerWorld() { SetLedgerLocation(nullptr); }
  // As a later run sees it: swept afresh.
  void NextRun() {
    SetLedgerLocation([path = ledger] { return path; });
  }
  // A temporary of `name` made as a run killed outright leaves it: recorded,
  // written, never ended, last written an hour ago.
  std::string Killed(const std::string& name) {
    OutputFile f;
    auto tmp = OpenTemporaryBeside(dir / name, TemporaryKind::Partial, 0600, &f);
    EXPECT_TRUE(tmp.ok());
    (void)f.Write("part", 4);
    (void)f.Close();
    ForgetOnInterrupt(*tmp);
    Age(*tmp);
    return *tmp;
  }
  static void Age(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

TEST(Ledger, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  LedgerWorld w;
  const std::string killed = w.Killed("backup.tar.gz");
  // An ended one leaves nothing to do.
  OutputFile f;
  auto ended = OpenTemporaryBeside(w.dir / "done.txt", TemporaryKind::Whole, 0600, &f);
  ASSERT_TRUE(ended.ok());
  (void)f.Close();
  ASSERT_FALSE(RenameOver(*ended, w.dir / "done.txt"));
  EndTemporary(*ended);

  w.NextRun();
  SweepLedger();
  EXPECT_FALSE(test::PathExists(killed));
  EXPECT_EQ(ReadFileOrEmpty(w.dir / "done.txt"), "");
  EXPECT_TRUE(test::PathExists(w.dir / "done.txt"));
  // Nothing of either is left in the ledger.
  EXPECT_EQ(ReadFileOrEmpty(w.ledger), "");
}

// What stands at a recorded path now and is not the file recorded, or is
// still being written, stays.
TEST(Ledger, OnlyTheFileRecordedGoes) {
  LedgerWorld w;
  // Replaced by the user's own file of the same name.
  const std::string replaced = w.Killed("a.bin");
  ASSERT_FALSE(RenameOver(test::WriteFileAt(w.dir / "users.bin", "the user's"), replaced));
  LedgerWorld::Age(replaced);
  // Written since the sweeping run started: a run under way.
  const std::string live = w.Killed("b.bin");
  fs::last_write_time(live, fs::file_time_type::clock::now() + std::chrono::hours(1));
#ifndef _WIN32
  // Held open and locked by a run under way, however old.
  const std::string held = w.Killed("c.bin");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  // A link now where the temporary was: neither followed nor removed.
  const std::string linked = w.Killed("d.bin");
  const std::string target = test::WriteFileAt(w.dir / "elsewhere.txt", "kept");
  ASSERT_FALSE(RemoveFile(linked));
  fs::create_symlink(target, linked);
#endif

  w.NextRun();
  SweepLedger();
  EXPECT_EQ(ReadFileOrEmpty(replaced), "the user's");
  EXPECT_TRUE(test::PathExists(live));
#ifndef _WIN32
  EXPECT_TRUE(test::PathExists(held));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(ReadFileOrEmpty(target), "kept");
  ::close(fd);
  // Once nobody holds it, the next run removes it; the live one's record
  // was kept for that too.
  LedgerWorld::Age(live);
  w.NextRun();
  SweepLedger();
  EXPECT_FALSE(test::PathExists(held));
  EXPECT_FALSE(test::PathExists(live));
#endif
}

// A record of a temporary about to be made whose identity was never written
// (killed in between) removes only a file made after it.
TEST(Ledger, ARecordWithoutIdentityRemovesNothingOlder) {
  LedgerWorld w;
  const std::string older = test::WriteFileAt(w.dir / ".x.1.part", "the user's");
  LedgerWorld::Age(older);
  NoteTemporaryMaking(AbsolutePath(older));
  w.NextRun();
  SweepLedger();
  EXPECT_EQ(ReadFileOrEmpty(older), "the user's");
}

// A ledger that is not one, or that is past its cap, is acted on in no part.
TEST(Ledger, AnUnreadableLedgerRemovesNothing) {
  LedgerWorld w;
  const std::string mine = test::WriteFileAt(w.dir / ".notes.7.tmp", "mine");
  LedgerWorld::Age(mine);
  const std::string hex = base::HexEncode(AbsolutePath(mine));
  // A made record naming the file with the wrong identity, then a huge one.
  test::WriteFileAt(w.ledger, "not json\n{\"op\":\"made\",\"path\":\"" + hex + "\",\"dev\":1,\"ino\":2}\n" +
                                  std::string(5 << 20, 'x') + "\n");
  SweepLedger();
  EXPECT_EQ(ReadFileOrEmpty(mine), "mine");
  EXPECT_EQ(ReadFileOrEmpty(w.ledger), "");  // started afresh
}

// A backup is known by what it is, not by its name: renamed, it is still
// tw's; a copy of it is the user's.
TEST(Ledger, BackupsAreKnownUnderAnyName) {
  LedgerWorld w;
  const std::string backup = test::WriteFileAt(w.dir / "project/nightly.tar.gz", "backup");
  ASSERT_FALSE(NoteBackup(backup));
  const auto holds = [](const std::string& path) {
    auto info = Lstat(path);
    return info.ok() && ReadLedger().Holds(path, *info);
  };
  EXPECT_TRUE(holds(backup));
  ASSERT_FALSE(RenameOver(backup, w.dir / "project/renamed.tgz"));
  EXPECT_TRUE(holds(w.dir / "project/renamed.tgz"));
  fs::copy_file(w.dir / "project/renamed.tgz", w.dir / "project/copy.tgz");
  EXPECT_FALSE(holds(w.dir / "project/copy.tgz"));
  // Sweeps keep backups.
  w.NextRun();
  SweepLedger();
  EXPECT_TRUE(holds(w.dir / "project/renamed.tgz"));
  // Without a ledger nothing is tw's.
  SetLedgerLocation(nullptr);
  EXPECT_FALSE(holds(w.dir / "project/renamed.tgz"));
}

}  // namespace
}  // namespace tw::platform
