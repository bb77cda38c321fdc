// The progress line through the real binary: drawn on a terminal's standard
// error while a download runs, never in piped output, never on standard
// output.
#include <gtest/gtest.h>

#include <chrono>

#include "base/progress.h"
#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Single-quoted for the shell that `script` starts.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A signed-in user and a deployment manager that sends a backup of 800 kB
// in pieces over more than a second, long enough for the progress line.
struct SlowBackup : SignedInWorld {
  SlowBackup() {
    Reply slow;
    slow.content_type = "application/gzip";
    slow.chunks = std::vector<std::string>(8, std::string(100000, 'b'));
    slow.chunk_delay = 200ms;
    dm.OnReply("GET", "/deployments/backup", slow);
  }
  // Runs `tw backup` with standard error on a pseudo-terminal (through
  // script) and standard output in a file; returns what the terminal showed.
  RunResult OnTerminal(const std::map<std::string, std::string>& extraEnv = {}) {
    RunOptions o = t.Options({});
    for (const auto& [k, v] : extraEnv) o.env[k] = v;
    const std::string line = shellQuote(t.binary) + " backup d-1 out.tgz > stdout.txt";
    o.program = "/usr/bin/script";
    o.args = {"-q", "-e", "-c", line, "/dev/null"};
    return Run(o);
  }
};

TEST(Progress, DrawnOnATerminalOnly) {
  if (!PathExists("/usr/bin/script")) GTEST_SKIP() << "script not installed";
  SlowBackup w;
  auto tty = w.OnTerminal();
  EXPECT_EQ(tty.exit_code, 0) << tty.out;
  EXPECT_NE(tty.out.find("\r\x1b[KDownloading "), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" MB/s"), std::string::npos) << tty.out;
  // The line is cleared before the result is written.
  EXPECT_EQ(tty.out.substr(tty.out.size() - 4), "\r\x1b[K");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/stdout.txt"), "Backup created successfully: out.tgz (781.25 KB)\n");

  for (const auto& env : std::vector<std::map<std::string, std::string>>{{{"TW_NO_PROGRESS", "1"}}, {{"CI", "true"}}}) {
    auto quiet = w.OnTerminal(env);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out.find("Downloading"), std::string::npos) << quiet.out;
  }
  // Piped: nothing at all on standard error.
  auto piped = w.t.Run({"backup", "d-1", "out2.tgz"});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

TEST(Progress, LineSaysHowFarHowFastAndHowLong) {
  EXPECT_EQ(base::Progress::Line("Uploading", 25000000, 100000000, -1, 5.0),
            "Uploading 25.0 MB / 100.0 MB (25%)  5.0 MB/s  0:15 left");
  EXPECT_EQ(base::Progress::Line("Downloading", 3000000, -1, -1, 2.0), "Downloading 3.0 MB  1.5 MB/s");
  EXPECT_EQ(base::Progress::Line("Packing", 1500000, -1, 42, 1.0), "Packing 42 files, 1.5 MB  1.5 MB/s");
  EXPECT_EQ(base::Progress::Line("Downloading", 0, 10, -1, 0.6), "Downloading 0.0 MB / 0.0 MB (0%)");
  // A project being packed while it is sent: how much of it has been read,
  // of what the walk found, and how much has gone.
  EXPECT_EQ(base::Progress::ReadLine("Uploading", 12000000, 60000000, 5100000, 2.0),
            "Uploading 12.0 MB / 60.0 MB read (20%)  6.0 MB/s  0:08 left, 5.1 MB sent");
  EXPECT_EQ(base::Progress::ReadLine("Uploading", 0, 0, 0, 0.7), "Uploading 0.0 MB, 0.0 MB sent");
}

}  // namespace
}  // namespace tw::test
