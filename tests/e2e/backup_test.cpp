// The backup command through the real binary: the file name rules, the size
// line, error texts, and a broken download that leaves no partial file and
// keeps an earlier backup intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// A signed-in user whose deployment manager serves the backup archive that
// the test hands to Serve.
struct BackupWorld : SignedInWorld {
  void Serve(const std::string& body, const std::string& suggested = "") {
    Reply r = Reply::Text(200, body);
    r.content_type = "application/gzip";
    if (!suggested.empty()) r.headers.emplace_back("X-Backup-File", suggested);
    dm.OnReply("GET", "/deployments/backup", r);
  }
  // Names in the working directory, hidden ones included.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.work)) names.insert(e.path().filename().string());
    return names;
  }
};

TEST(Backup, FileNameRules) {
  const std::regex defaultName(R"(tw-backup-d-1-\d{8}-\d{6}\.tar\.gz)");
  struct Case {
    std::vector<std::string> words;
    std::string suggested;  // X-Backup-File, empty: no header
    std::string file;       // expected name; empty: the default pattern
  } cases[] = {
      {{"d-1", "out.tgz"}, "nightly.tar.gz", "out.tgz"},
      {{"d-1"}, "nightly.tar.gz", "nightly.tar.gz"},
      {{"d-1"}, "../../x.tar.gz", "x.tar.gz"},
      {{"d-1"}, "/etc/cron.d/y.tar.gz", "y.tar.gz"},
      {{"d-1"}, "..", ""},
      {{"d-1"}, "dir/", ""},
      {{"d-1"}, "", ""},
      {{"d-1"}, ".profile", ""},  // a dot file never comes from the server
      {{"d-1", "out.tgz", "third"}, "", "out.tgz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + " " + c.suggested);
    BackupWorld w;
    w.Serve("archive bytes", c.suggested);
    std::vector<std::string> args = {"backup"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = w.t.Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto files = w.Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = *files.begin();
    if (c.file.empty()) {
      EXPECT_TRUE(std::regex_match(name, defaultName)) << name;
    } else {
      EXPECT_EQ(name, c.file);
    }
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/" + name), "archive bytes");
    EXPECT_EQ(r.out, "Backup created successfully: " + name + " (0.01 KB)\n");
    auto reqs = w.dm.requests("GET", "/deployments/backup");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "id=d-1");
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  }
}

// A backup made in a project folder never rides along with the next update
// or deploy of it, whatever its name.
TEST(Backup, BackupsInAProjectStayOutOfItsPackage) {
  BackupWorld w;
  w.t.root.Write("work/.tw-deployment-id", "d-1\n");
  w.t.root.Write("work/server.js", "x");
  for (const auto& [words, suggested] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"backup"}, ""}, {{"backup"}, "nightly.tar.gz"}, {{"backup", "d-1", "mine.tgz"}, "x.tar.gz"}}) {
    w.Serve("archive bytes", suggested);
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(w.Files().size(), 6u);  // three backups, the list, the project's two files
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/.tw-backups"),
            "# Backups tw wrote into this folder: tw deploy and tw update leave them out.\n"
            "nightly.tar.gz\nmine.tgz\n");
  auto r = w.t.Run({"update", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "server.js\n");
  r = w.t.Run({"deploy", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ".env.tw\nserver.js\n");
}

TEST(Backup, SizeLineAndFileMode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    size_t bytes;
    std::string size;
  } cases[] = {{2048, "2.00 KB"}, {1000, "0.98 KB"}, {0, "0.00 KB"}, {1536 * 1024 + 5, "1536.00 KB"}};
  for (const auto& c : cases) {
    BackupWorld w;
    const std::string body(c.bytes, 'z');
    w.Serve(body);
    auto r = w.t.Run({"backup", "d-1", "b.tar.gz"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Backup created successfully: b.tar.gz (" + c.size + ")\n");
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/b.tar.gz"), body);
    EXPECT_EQ(FileMode(w.t.work + "/b.tar.gz"), ModeOpenedUp(static_cast<int>(0666 & ~mask)));
  }
}

TEST(Backup, IDFromProjectFileAndQueryEncoding) {
  BackupWorld w;
  w.t.root.Write("work/.tw-deployment-id", "my db/1\n");
  w.Serve("x");
  auto r = w.t.Run({"backup"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto reqs = w.dm.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "id=my+db%2F1");
  // The ID's separator does not make the default name reach into a directory.
  bool found = false;
  for (const auto& name : w.Files()) {
    found = found || std::regex_match(name, std::regex(R"(tw-backup-my db_1-\d{8}-\d{6}\.tar\.gz)"));
  }
  EXPECT_TRUE(found) << r.out;
}

TEST(Backup, UsageAndErrors) {
  BackupWorld w;
  auto r = w.t.Run({"backup", "d-1", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Usage: tw backup <DeploymentID> [output-file.tar.gz]\n");

  r = w.t.Run({"backup"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: usage: tw backup <DeploymentID>\n");
  EXPECT_TRUE(w.dm.requests().empty());

  w.dm.OnReply("GET", "/deployments/backup", Reply::Text(404, "not found\n"));
  r = w.t.Run({"backup", "d-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: backup failed: not found\n");
  EXPECT_TRUE(w.Files().empty());

  w.Serve("x");
  r = w.t.Run({"backup", "d-1", "missing-dir/out.tgz"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(ForTarget("No such file or directory", "The system cannot find the path specified")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(w.Files().empty());

  TwEnv unreachable;
  r = unreachable.Run({"backup", "d-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: backup failed: ", 0), 0u) << r.err;
}

TEST(Backup, BrokenDownloadLeavesNoPartialFileAndKeepsTheOldOne) {
  // Cut short of its declared length, or chunked and cut before the last
  // chunk, over nothing or over an earlier backup.
  for (int c = 0; c < 4; ++c) {
    const bool existing = c & 1, chunked = c & 2;
    SCOPED_TRACE(std::string(existing ? "over an earlier backup" : "fresh name") + (chunked ? ", chunked" : ""));
    BackupWorld w;
    if (existing) w.t.root.Write("work/out.tgz", "yesterday's good backup");
    Reply reply = Reply::Text(200, "");
    reply.chunks = {std::string(4000, 'a'), std::string(4000, 'b')};
    reply.drop = true;
    reply.drop_chunked = chunked;
    w.dm.OnReply("GET", "/deployments/backup", reply);
    auto r = w.t.Run({"backup", "d-1", "out.tgz"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
    if (existing) {
      EXPECT_EQ(w.Files(), std::set<std::string>{"out.tgz"});
      EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out.tgz"), "yesterday's good backup");
    } else {
      EXPECT_TRUE(w.Files().empty());
    }
  }
}

TEST(Backup, CompleteDownloadReplacesAnEarlierFile) {
  BackupWorld w;
  w.t.root.Write("work/out.tgz", "old");
  w.Serve("new archive");
  auto r = w.t.Run({"backup", "d-1", "out.tgz"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(w.Files(), std::set<std::string>{"out.tgz"});
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out.tgz"), "new archive");
}

TEST(Backup, ANameTheServerSuggestsNeverReplacesAFile) {
  struct Case {
    std::string suggested;
    std::string existing;  // a file already in the working directory
  } cases[] = {
      {"package.json", "package.json"},
      {"../../package.json", "package.json"},
      {"", ""},  // the default name, taken by an earlier run in the same second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    BackupWorld w;
    w.Serve("archive bytes", c.suggested);
    std::string existing = c.existing;
    if (existing.empty()) {
      // Every default name of the next few seconds is taken (tw runs in UTC here).
      const std::time_t now = std::time(nullptr);
      for (int s = 0; s < 5; ++s) {
        const std::time_t at = now + s;
        std::tm tm{};
        gmtime_r(&at, &tm);
        char name[64];
        std::strftime(name, sizeof name, "tw-backup-d-1-%Y%m%d-%H%M%S.tar.gz", &tm);
        w.t.root.Write("work/" + std::string(name), "mine");
        if (s == 0) existing = name;
      }
    } else {
      w.t.root.Write("work/" + existing, "mine");
    }
    auto r = w.t.Run({"backup", "d-1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" already exists; name the output file to replace it: tw backup d-1 "), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/" + existing), "mine");
    if (!c.suggested.empty()) {
      EXPECT_EQ(r.err, "Error: backup failed: " + existing +
                           " already exists; name the output file to replace it: tw backup d-1 " + existing + "\n");
      EXPECT_EQ(w.Files(), std::set<std::string>{existing});
    }
  }
  // Named by the user, the file is replaced as asked.
  BackupWorld w;
  w.Serve("archive bytes", "package.json");
  w.t.root.Write("work/package.json", "mine");
  auto r = w.t.Run({"backup", "d-1", "package.json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/package.json"), "archive bytes");
}

}  // namespace
}  // namespace tw::test
