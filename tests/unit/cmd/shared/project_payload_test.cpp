// Project packaging: the files written into a project, the ignore rules, and
// the payload read back with libarchive.
#include "cmd/shared/project_payload.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "base/text.h"
#include "config/project.h"
#include "payload.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using test::CreateTarPayload;
using test::FileMode;
using test::PathExists;
using test::ReadFileOrEmpty;
using test::TempDir;

struct Entry {
  std::string name;
  mode_t type = 0;
  int mode = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  std::string link;
  std::string content;
};

// Every entry of a tar.gz payload, with the content of regular files.
std::vector<Entry> readPayload(const std::string& payload) {
  // libarchive hands out UTF-8 names only under a UTF-8 locale.
  const std::string oldLocale = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, payload.data(), payload.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    Entry en;
    en.name = archive_entry_pathname(e);
    en.type = archive_entry_filetype(e);
    en.mode = static_cast<int>(archive_entry_mode(e) & 07777);
    en.size = archive_entry_size(e);
    en.mtime = archive_entry_mtime(e);
    const char* link = archive_entry_symlink(e);
    en.link = link ? link : "";
    char buf[4096];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) en.content.append(buf, static_cast<size_t>(n));
    out.push_back(en);
  }
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  setlocale(LC_CTYPE, oldLocale.c_str());
  return out;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ProjectFiles, DefaultIgnoreFileAndGeneratedEnvTemplate) {
  TempDir a, b;
  ensureLocalTwFiles(a.path());
  ensureLocalTwFiles(b.path());
  const std::string ignore = ReadFileOrEmpty(a / ".twignore");
  EXPECT_EQ(ignore.size(), 180u);
  EXPECT_EQ(ignore, kDefaultTwIgnore);
  EXPECT_EQ(FileMode(a / ".twignore"), 0644);

  const std::string env = ReadFileOrEmpty(a / ".env.tw");
  EXPECT_EQ(FileMode(a / ".env.tw"), 0600);
  const std::string head = "# Auto-generated .env.tw file by tw CLI\nPORT=3000\nNODE_ENV=production\nSESSION_SECRET=";
  ASSERT_TRUE(base::HasPrefix(env, head));
  const std::string secret = env.substr(head.size());
  ASSERT_EQ(secret.size(), 43u);
  EXPECT_EQ(secret.back(), '\n');
  for (size_t i = 0; i < 42; ++i) EXPECT_TRUE(isalnum(static_cast<unsigned char>(secret[i]))) << secret;
  EXPECT_NE(ReadFileOrEmpty(b / ".env.tw"), env) << "each project gets its own secret";
}

TEST(ProjectFiles, EnvCopiedFromFirstReadableVariantAndNothingRewritten) {
  TempDir dir;
  const std::string env("A=1\r\nSECRET=\xff x\n", 15);
  dir.Write(".env", env);
  dir.Write(".env.example", "A=example\n");
  dir.Write(".env.production", "A=prod\n");
  dir.Write(".twignore", "custom\n");
  ensureLocalTwFiles(dir.path());
  // Text in an encoding that cannot be told is copied as it stands, its
  // lines ended by line feeds.
  EXPECT_EQ(ReadFileOrEmpty(dir / ".env.tw"), std::string("A=1\nSECRET=\xff x", 14));
  EXPECT_EQ(FileMode(dir / ".env.tw"), 0600);
  EXPECT_EQ(ReadFileOrEmpty(dir / ".twignore"), "custom\n");

  TempDir second;
  second.Write(".env.sample", "S=1\n");
  second.Write(".env.tw", "KEEP=1\n", 0640);
  ensureLocalTwFiles(second.path());
  EXPECT_EQ(ReadFileOrEmpty(second / ".env.tw"), "KEEP=1\n");
  EXPECT_EQ(FileMode(second / ".env.tw"), 0640);

  TempDir third;
  third.Write(".env.example", "E=1\n");
  third.Write(".env.sample", "S=1\n");
  ensureLocalTwFiles(third.path());
  EXPECT_EQ(ReadFileOrEmpty(third / ".env.tw"), "E=1\n");
}

// The names collectProject keeps, folders marked with a trailing "/".
std::vector<std::string> packed(const std::string& dir) {
  auto entries = CollectProject(dir);
  EXPECT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::string> out;
  if (!entries) return out;
  for (const auto& e : *entries) {
    out.push_back(e.name + (e.kind == platform::FileInfo::Kind::Directory ? "/" : ""));
  }
  return out;
}

TEST(IgnoreFiles, ReadAsGitReadsThemFolderByFolder) {
  // A Node project as users write them: secrets anywhere, the root's build
  // only, logs but one, dist folders but not a file of that name.
  TempDir dir;
  dir.Write(".twignore", "# nothing of tw's own\n");
  dir.Write(".gitignore", "**/secrets.json\n/build\n*.log\n!keep.log\ndist/\n");
  for (const char* f :
       {"secrets.json", "config/secrets.json", "src/config/secrets.json", "build/out.js", "src/build/gen.js",
        "debug.log", "keep.log", "logs/keep.log", "logs/x.log", "dist/app.js", "src/dist", "src/index.js"}) {
    dir.Write(f, "x");
  }
  // A folder's own .gitignore speaks for what is below it, after the root's.
  dir.Write("src/.gitignore", "!debug.log\n/index.js\n");
  dir.Write("src/debug.log", "x");
  dir.Write("src/sub/index.js", "x");
  EXPECT_EQ(packed(dir.path()),
            (std::vector<std::string>{".gitignore", ".twignore", "config/", "keep.log", "logs/", "logs/keep.log",
                                      "src/", "src/.gitignore", "src/build/", "src/build/gen.js", "src/config/",
                                      "src/debug.log", "src/dist", "src/sub/", "src/sub/index.js"}));
}

TEST(IgnoreFiles, TwignoreWinsAtTheRootAndTheDefaultsStandInForAMissingOne) {
  TempDir dir;
  dir.Write(".gitignore", "dist/\n");
  dir.Write(".twignore", "!dist/\n");  // deploy the build that git leaves out
  dir.Write("dist/app.js", "x");
  EXPECT_EQ(packed(dir.path()), (std::vector<std::string>{".gitignore", ".twignore", "dist/", "dist/app.js"}));

  // No .twignore (an update, or a checkout where it could not be written):
  // the default list applies, as for a deploy.
  TempDir bare;
  for (const char* f :
       {".env", ".env.tw", "app.log", "build/x", "node_modules/m/i.js", ".git/HEAD", "main.js", ".tw-deployment-id"}) {
    bare.Write(f, "x");
  }
  EXPECT_EQ(packed(bare.path()), (std::vector<std::string>{".env.tw", "main.js"}));
}

// A project may share its ignore rules by linking to them: the rules are
// read through the link, never taken for none.
TEST(IgnoreFiles, ALinkedIgnoreFileMeansItsRules) {
  TempDir root;
  root.Write("shared/deploy-rules", ".env\n*.key\n");
  root.Write("shared/sub-rules", "*.bak\n");
  const std::string dir = root / "app";
  for (const char* f : {"index.js", ".env", "server.key", "sub/x.bak", "sub/y.js", "lib/z.bak"}) {
    test::WriteFileAt(dir + "/" + f, "x");
  }
  ASSERT_EQ(symlink("../shared/deploy-rules", (dir + "/.twignore").c_str()), 0);
  ASSERT_EQ(symlink((root / "shared/sub-rules").c_str(), (dir + "/sub/.gitignore").c_str()), 0);
  EXPECT_EQ(packed(dir), (std::vector<std::string>{".twignore", "index.js", "lib/", "lib/z.bak", "sub/",
                                                   "sub/.gitignore", "sub/y.js"}));

  // One that cannot be read through its link fails the payload, naming it.
  struct Case {
    const char* what;
    const char* target;
    std::string (*error)(const std::string& path);
  } cases[] = {
      {"a link to nothing", "gone",
       [](const std::string& path) {
         return path + " is a link to nothing that can be read: stat " + path + ": No such file or directory";
       }},
      {"a link to a folder", ".",
       [](const std::string& path) { return path + " is a link to something that is not a file"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir project;
    project.Write("index.js", "x");
    ASSERT_EQ(symlink(c.target, (project / ".gitignore").c_str()), 0);
    auto entries = CollectProject(project.path());
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().message(), c.error(project / ".gitignore"));
  }
}

TEST(ProjectFiles, NothingIsWrittenThroughADanglingLink) {
  TempDir root;
  const std::string dir = root / "app";
  test::WriteFileAt(dir + "/index.js", "x");
  ASSERT_EQ(symlink("../elsewhere/rules", (dir + "/.twignore").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/env", (dir + "/.env.tw").c_str()), 0);
  std::filesystem::create_directories(root / "elsewhere");
  ensureLocalTwFiles(dir);
  EXPECT_TRUE(std::filesystem::is_empty(root / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/.twignore"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/.env.tw"));
  EXPECT_FALSE(CollectProject(dir).ok()) << "the linked .twignore cannot be read";
}

// Backups noted in a project's backup list never ride along; files named
// like tw's temporaries that tw did not make (the ledger knows those) are
// the user's, and go.
TEST(Payload, BackupsStayOutAndTheUsersFilesGo) {
  TempDir dir;
  dir.Write(".twignore", "");
  for (const char* f : {"index.js", "tw-backup-d-1-20250314-093005.tar.gz", "sub/tw-backup-old.tar.gz",
                        ".index.js.123456.tmp", ".nightly.tar.gz.99.part", "sub/.a.js.7.tw-part", "nightly.tar.gz",
                        "new\nline.tgz", "#1.tgz", "sub/nightly.tar.gz", "mine.tar.gz"}) {
    dir.Write(f, "x");
  }
  // Noted only in a project folder.
  EXPECT_FALSE(config::RecordBackup(dir.path(), "nightly.tar.gz"));
  EXPECT_FALSE(PathExists(dir / config::kBackupListFile));
  dir.Write(config::kDeploymentIDFile, "d-1\n");
  for (const char* name :
       {"nightly.tar.gz", "new\nline.tgz", "#1.tgz", "nightly.tar.gz", "tw-backup-d-1-20250314-093005.tar.gz"}) {
    EXPECT_FALSE(config::RecordBackup(dir.path(), name)) << name;
  }
  // Each name once, in a form that reads back unchanged; the default name
  // needs no line.
  EXPECT_EQ(ReadFileOrEmpty(dir / config::kBackupListFile),
            "# Backups tw wrote into this folder: tw deploy and tw update leave them out.\n"
            "nightly.tar.gz\n\"new\\nline.tgz\"\n\"#1.tgz\"\n");
  EXPECT_EQ(packed(dir.path()),
            (std::vector<std::string>{".index.js.123456.tmp", ".nightly.tar.gz.99.part", ".twignore", "index.js",
                                      "mine.tar.gz", "sub/", "sub/.a.js.7.tw-part", "sub/nightly.tar.gz"}));
}

// tw's own settings directory and session file are never packed, wherever
// the settings lie; a project inside them is refused.
TEST(Payload, TheSettingsDirectoryAndSessionNeverGo) {
  test::ScopedEnv env;
  TempDir dir;
  dir.Write(".twignore", "");
  dir.Write("index.js", "x");
  dir.Write("cfg/notes.txt", "x");
  dir.Write("cfg/tw/config.json", "{\"access_token\":\"secret\"}");
  dir.Write("cfg/tw/.env", "TW_API_KEY=key\n");
  const std::vector<std::string> without = {".twignore", "cfg/", "cfg/notes.txt", "index.js"};
  env.Set("XDG_CONFIG_HOME", dir / "cfg");
  EXPECT_EQ(packed(dir.path()), without);
  // Named through a link, the same folder is known for what it is.
  TempDir other;
  ASSERT_EQ(symlink((dir / "cfg").c_str(), (other / "link").c_str()), 0);
  env.Set("XDG_CONFIG_HOME", other / "link");
  EXPECT_EQ(packed(dir.path()), without);

  // A session file that is a link into the project.
  env.Set("XDG_CONFIG_HOME", other / "xdg");
  std::filesystem::create_directories(other / "xdg/tw");
  ASSERT_EQ(symlink((dir / "cfg/tw/config.json").c_str(), (other / "xdg/tw/config.json").c_str()), 0);
  EXPECT_EQ(packed(dir.path()),
            (std::vector<std::string>{".twignore", "cfg/", "cfg/notes.txt", "cfg/tw/", "cfg/tw/.env", "index.js"}));

  env.Set("XDG_CONFIG_HOME", dir / "cfg");
  for (const std::string& inside : {dir / "cfg/tw", dir / "cfg/tw/sub"}) {
    std::filesystem::create_directories(inside);
    auto entries = CollectProject(inside);
    ASSERT_FALSE(entries.ok()) << inside;
    EXPECT_EQ(entries.error().message(),
              inside + " is inside tw's settings directory " + dir / "cfg/tw" + ", which is never packed");
  }
}

TEST(Payload, EntriesInByteOrderWithTheirMetadata) {
  TempDir dir;
  dir.Write("a.txt", "alpha");
  dir.Write("sub/b.txt", "bravo!", 0600);
  dir.Write("B.txt", "upper");
  dir.Write("run.sh", "#!/bin/sh\n", 04755);
  std::filesystem::create_directories(dir / "empty");
  ASSERT_EQ(chmod((dir / "empty").c_str(), 01777), 0);
  ASSERT_EQ(symlink("/etc/passwd", (dir / "link").c_str()), 0);
  // 1.6 s past a whole second rounds up, 2.4 s rounds down.
  timespec times[2] = {{1700000001, 600000000}, {1700000001, 600000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  times[0] = times[1] = {1700000002, 400000000};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "B.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  auto payload = CreateTarPayload(dir.path());
  ASSERT_TRUE(payload.ok()) << payload.error().message();
  auto entries = readPayload(payload->Join());
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"B.txt", "a.txt", "empty", "link", "run.sh", "sub", "sub/b.txt"}));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].mtime, 1700000002);
  EXPECT_EQ(entries[1].mtime, 1700000002);
  EXPECT_EQ(entries[1].content, "alpha");
  EXPECT_EQ(entries[1].type, AE_IFREG);
  EXPECT_EQ(entries[1].mode, 0644);
  EXPECT_EQ(entries[2].type, AE_IFDIR);
  EXPECT_EQ(entries[2].mode, 01777);
  EXPECT_EQ(entries[2].size, 0);
  EXPECT_EQ(entries[3].type, AE_IFLNK);
  EXPECT_EQ(entries[3].link, "") << "the link target is not read";
  EXPECT_EQ(entries[4].mode, 04755);
  EXPECT_EQ(entries[5].type, AE_IFDIR);
  EXPECT_EQ(entries[6].mode, 0600);
  EXPECT_EQ(entries[6].size, 6);
  EXPECT_EQ(entries[6].content, "bravo!");
}

TEST(Payload, TheMeterCountsEveryFileByteTheWalkFound) {
  TempDir dir;
  dir.Write("a.txt", std::string(700, 'a'));  // more than one tar block
  dir.Write("sub/b.bin", std::string(70000, 'b'));
  dir.Write("empty.txt", "");
  ASSERT_EQ(symlink("a.txt", (dir / "link").c_str()), 0);
  auto entries = CollectProject(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  EXPECT_EQ(ProjectBytes(*entries), 70700);
  ReadMeter meter;
  size_t packed = 0;
  auto err = PackEntries(
      *entries,
      [&packed](const char*, size_t n) -> base::Status {
        packed += n;
        return base::OK;
      },
      false, &meter);
  ASSERT_FALSE(err) << err->message();
  // Headers and padding are the archive's, not the project's.
  EXPECT_EQ(meter.read.load(), 70700);
  EXPECT_GT(packed, 0u);
}

// What an upload sends: the same bytes each time the payload is written (a
// retry writes it again), its meter counting each write from zero up to the
// bytes of the files, whatever headers and padding the archive adds.
TEST(Payload, AProjectPayloadWritesTheSameArchiveEachTimeAndMetersEachWrite) {
  TempDir dir;
  dir.Write(".twignore", "");
  dir.Write("a.txt", std::string(700, 'a'));
  dir.Write("sub/b.bin", std::string(70000, 'b'));
  auto entries = CollectProject(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ProjectPayload payload(std::move(*entries));
  const ReadMeter* meter = payload.Meter();
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->total, 70700);
  std::string written[2];
  for (std::string& out : written) {
    auto err = payload.Write([&out](const char* data, size_t n) -> base::Status {
      out.append(data, n);
      return base::OK;
    });
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(meter->read.load(), 70700);
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(names(readPayload(written[0])), (std::vector<std::string>{".twignore", "a.txt", "sub", "sub/b.bin"}));
}

TEST(Payload, IgnoredEntriesAtAnyDepthAndTheDeploymentIDFileNever) {
  TempDir dir;
  for (const char* rel : {"node_modules/x.js", ".git/HEAD", "dist/a", "build/b", "app.log", ".env", ".twignore",
                          ".gitignore", "src/node_modules/y.js", "src/dist/c", "src/deep/app.log", "src/.env",
                          "src/main.js", ".env.tw", "src/.tw-deployment-id", ".tw-deployment-id"}) {
    dir.Write(rel, "x");
  }
  dir.Write(".twignore", kDefaultTwIgnore);
  auto payload = CreateTarPayload(dir.path());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(names(readPayload(payload->Join())),
            (std::vector<std::string>{".env.tw", "src", "src/deep", "src/main.js"}));

  // With an empty .twignore and no .gitignore only the always-out names
  // stay out.
  TempDir bare;
  bare.Write(".twignore", "");
  bare.Write(".tw-deployment-id", "d-1\n");
  bare.Write("dist/a", "x");
  payload = CreateTarPayload(bare.path());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(names(readPayload(payload->Join())), (std::vector<std::string>{".twignore", "dist", "dist/a"}));
}

TEST(Payload, LongAndNonASCIINamesSurviveAndTheStreamIsNotPadded) {
  TempDir dir;
  const std::string longDir(120, 'd');
  dir.Write(longDir + "/" + std::string(150, 'f'), "long");
  dir.Write("caf\xc3\xa9.txt", "utf8");
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  dir.Write("big.bin", big);

  auto payload = CreateTarPayload(dir.path() + "/");
  ASSERT_TRUE(payload.ok());
  auto entries = readPayload(payload->Join());
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"big.bin", "caf\xc3\xa9.txt", longDir, longDir + "/" + std::string(150, 'f')}));
  EXPECT_EQ(entries[0].content, big);

  // One gzip member with no name and mtime 0.
  const std::string p = payload->Join();
  ASSERT_GT(p.size(), 10u);
  EXPECT_EQ(p.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(p.substr(4, 4), std::string(4, '\0'));
  // The tar stream ends right after its two zero blocks.
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_raw(a);
  ASSERT_EQ(archive_read_open_memory(a, p.data(), p.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
  std::string raw;
  char buf[65536];
  la_ssize_t n = 0;
  while ((n = archive_read_data(a, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  archive_read_free(a);
  ASSERT_EQ(raw.size() % 512, 0u);
  EXPECT_EQ(raw.substr(raw.size() - 1024), std::string(1024, '\0'));
  EXPECT_NE(raw.substr(raw.size() - 1536, 512), std::string(512, '\0'));
}

TEST(Payload, ProjectReachedThroughALinkIsFollowedAtTheStartOnly) {
  TempDir dir;
  dir.Write("real/a.txt", "a");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "real/loop").c_str()), 0);
  auto payload = CreateTarPayload(dir / "alias");
  ASSERT_TRUE(payload.ok());
  auto entries = readPayload(payload->Join());
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a.txt", "loop"}));
  EXPECT_EQ(entries[1].type, AE_IFLNK);

  // A project that cannot be listed is an error, not an empty payload.
  auto missing = CreateTarPayload(dir / "nothing-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir / "nothing-here" + ": No such file or directory");
}

// Runs `f` with the effective user `uid` when the tests run as root, whose
// reads no permission bits stop.
template <typename F>
void asUnprivileged(const std::string& tree, F f) {
  if (::geteuid() != 0) {
    f();
    return;
  }
  const uid_t nobody = 65534;
  for (auto it = std::filesystem::recursive_directory_iterator(tree);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ASSERT_EQ(::lchown(it->path().c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chown(tree.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::setegid(nobody), 0);
  ASSERT_EQ(::seteuid(nobody), 0);
  f();
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::setegid(0), 0);
}

TEST(Payload, WhatCannotBeReadFailsThePayloadNamingIt) {
  struct Case {
    const char* what;
    const char* locked;  // made unreadable (mode 0)
    const char* verb;
  } cases[] = {
      {"a folder", "lib", "open"},
      {"a file", "lib/util.js", "open"},
      {"an ignore file", "lib/.gitignore", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string dir = root / "app";
    test::WriteFileAt(dir + "/index.js", "x");
    test::WriteFileAt(dir + "/lib/util.js", "x");
    test::WriteFileAt(dir + "/lib/.gitignore", "*.tmp\n");
    asUnprivileged(dir, [&] {
      ASSERT_EQ(chmod((dir + "/" + c.locked).c_str(), 0), 0);
      auto entries = CollectProject(dir);
      ASSERT_FALSE(entries.ok());
      EXPECT_EQ(entries.error().message(), std::string(c.verb) + " " + dir + "/" + c.locked + ": Permission denied");
      ASSERT_EQ(chmod((dir + "/" + c.locked).c_str(), 0755), 0);
    });
  }
}

// Names in a directory, hidden ones included.
std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProjectFiles, AWriteCutShortLeavesNoPartOfAFile) {
  TempDir dir;
  dir.Write(".tw-deployment-id", "old-id\n");
  // Writes past 4 bytes fail, as on a full disk.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = config::SaveDeploymentID(dir.path(), "a-much-longer-deployment-id");
  TempDir fresh;
  ensureLocalTwFiles(fresh.path());  // says on standard error that it could not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, previous);

  EXPECT_TRUE(saved.has_value());
  EXPECT_EQ(ReadFileOrEmpty(dir / ".tw-deployment-id"), "old-id\n");
  EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{".tw-deployment-id"});
  // Neither file is there in part, nor any temporary.
  EXPECT_TRUE(listNames(fresh.path()).empty());
}

}  // namespace
}  // namespace tw::cmd
