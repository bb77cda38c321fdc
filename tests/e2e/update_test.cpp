// The update command through the real binary: the choice between a code sync
// and a settings update, and what each sends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using Words = std::vector<std::string>;

// The table-driven test compares these with a std::string, so `c.path == kSync` compares text, not
// pointers.
const char* kSync = "/deployments/sync";
const char* kUpdate = "/deployments/update";

// Compared whole with standard output, both for -h and for a missing reference, so a change to the
// command's help text has to be made here too, down to the spacing.
const std::string kUsage =
    "Usage: tw update [DeploymentID|Name] [flags]\n"
    "Flags:\n"
    "  -t, --template=<tpl>      Override webapp template\n"
    "  -p, --port=<port>         Override internal port\n"
    "      --image=<image>       Update container registry image\n"
    "      --detach              Submit and return without waiting for the build\n"
    "      --dry-run             List what a code sync would pack; send nothing\n"
    "      --json                With --dry-run: the list as a JSON array\n"
    "  -z                        With --dry-run: names unquoted, each ended by a NUL byte\n";

// Carries no data.deploymentId, so the command has no job to follow: it prints this body as it
// came and ends after the one request.
const std::string kSubmitted = R"({"success":true,"message":"accepted"})";

// A signed-in user and a deployment manager that accepts every code sync and
// settings update.
struct World : SignedInWorld {
  // These are defaults: a test that needs another answer calls OnReply again for the same method
  // and path before it runs the command.
  World() {
    dm.OnReply("POST", kSync, Reply::Json(200, kSubmitted));
    dm.OnReply("POST", kUpdate, Reply::Json(200, kSubmitted));
  }
  // Makes the working directory a project deployed as `id`.
  void Project(const std::string& id) {
    // The newline is not part of the ID: the requests are expected to carry id=d-1.
    t.root.Write("work/.tw-deployment-id", id + "\n");
    // 16 bytes with the newline; the JSON dry run below expects that size.
    t.root.Write("work/server.js", "require('http')\n");
    // Must never be packed: the archive and dry-run listings below name neither this file nor the
    // ID file, though no ignore file mentions them.
    t.root.Write("work/node_modules/dep.js", "x");
  }
};

// A sync needs a project directory, a reference that is absent or equal to the project's ID, and
// no --image; otherwise settings are sent. So inside project d-1, "update d-2" is a settings
// update. A sync's query leaves out the port given with -p, and in the last case the unreadable
// port "abc" and the extra word "x" are dropped without an error.
TEST(Update, FormChosenByTheProjectDirectory) {
  struct Case {
    bool project;
    Words words;
    std::string path;   // the request expected
    std::string query;  // sync only
    std::string body;   // settings update only
  } cases[] = {
      {true, {"update"}, kSync, "id=d-1&name=work", ""},
      {true, {"update", "d-1"}, kSync, "id=d-1&name=work", ""},
      {true, {"update", "-p", "8080", "-t=ghost"}, kSync, "id=d-1&name=work&template=ghost", ""},
      {true, {"update", "d-2"}, kUpdate, "", R"({"deploymentId":"d-2"})"},
      {true, {"update", "--image", "nginx:1.27"}, kUpdate, "", R"({"deploymentId":"d-1","image":"nginx:1.27"})"},
      {false, {"update", "d-1", "-p", "8080"}, kUpdate, "", R"({"deploymentId":"d-1","port":8080})"},
      {false,
       {"update", "--port=abc", "d-1", "x", "--template", "wp"},
       kUpdate,
       "",
       R"({"deploymentId":"d-1","template":"wp"})"},
  };
  for (const auto& c : cases) {
    // A fresh world for each case, so that the request count below covers one run only.
    World w;
    if (c.project) w.Project("d-1");
    auto r = w.t.Run(c.words);
    const auto label = testing::PrintToString(c.words);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.out, "Deployment submitted: " + kSubmitted + "\n") << label;
    auto sent = w.dm.requests();
    // An assertion that ends the test, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u) << label;
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, c.path) << label;
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
    if (c.path == kSync) {
      EXPECT_EQ(sent[0].query, c.query) << label;
      EXPECT_EQ(sent[0].Header("Content-Type"), "application/gzip");
    } else {
      EXPECT_EQ(sent[0].body, c.body) << label;
      EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    }
  }
}

// --detach: a code sync and a settings update end once accepted, with the
// job named and never polled.
TEST(Update, DetachEndsOnceTheChangeIsAccepted) {
  for (const bool project : {true, false}) {
    World w;
    if (project) w.Project("d-1");
    const char* path = project ? kSync : kUpdate;
    // Unlike the default reply this names a job, which the command would follow if --detach were
    // not given.
    w.dm.OnReply("POST", path, Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1"}})"));
    // Outside a project the ID has to be given as a word; inside, it comes from the project's
    // file.
    auto r = w.t.Run(project ? Words{"update", "--detach"} : Words{"update", "d-1", "--detach", "-p", "80"});
    EXPECT_EQ(r.exit_code, 0) << project << r.err;
    EXPECT_EQ(r.out, "Deployment d-1 queued on " + w.dm.url() +
                         ".\nNot waiting for the build; follow it with: tw logs d-1 -f\n")
        << project;
    EXPECT_EQ(w.dm.requests("POST", path).size(), 1u) << project;
    EXPECT_TRUE(w.dm.requests("GET", "/deployments/status").empty()) << project;
  }
}

TEST(Update, SyncBodyIsThePayloadAndTheJobIsFollowed) {
  World w;
  w.Project("d-1");
  w.dm.OnReply("POST", kSync, Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1"}})"));
  // "running" on the first poll ends the wait; the two ports become the "8080 -> 3000" line
  // checked below.
  w.dm.OnReply("GET", "/deployments/status",
               Reply::Json(200, R"({"data":{"deploymentId":"d-1","podName":"web","status":"running",)"
                                R"("externalPort":8080,"internalPort":3000}})"));
  auto r = w.t.Run({"update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Takes the first line with its newline. If there is none, npos + 1 wraps to 0 and the empty
  // string fails the comparison.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "Deployment d-1 queued on " + w.dm.url() + ". Waiting for pod to become ready...\n");
  EXPECT_NE(r.out.find("  Port:           8080 -> 3000\n"), std::string::npos) << r.out;
  // The ignore and environment files are not created by a sync.
  EXPECT_FALSE(PathExists(w.t.work + "/.twignore"));
  EXPECT_FALSE(PathExists(w.t.work + "/.env.tw"));

  TempDir out;
  RunOptions tar;
  tar.program = "/usr/bin/tar";
  // The request body is written to a file and listed by the system's tar, which shows that it is a
  // real gzip archive. at(0) throws, and so fails the test, if no sync was sent.
  tar.args = {"-tzf", out.Write("sync.tar.gz", w.dm.requests("POST", kSync).at(0).body)};
  tar.env = {{"LANG", "C"}};
  auto listed = tw::test::Run(tar);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "server.js\n");
}

TEST(Update, SyncQueryIsFormEncoded) {
  World w;
  // The name sent is that of the working directory, so a space in it and one in the ID test the
  // encoding of both values: each becomes "+".
  w.t.work = w.t.root / "my app";
  w.t.root.Write("my app/.tw-deployment-id", "d 1\n");
  w.t.root.Write("my app/index.html", "hi");
  auto r = w.t.Run({"update", "--template", "ghost"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(w.dm.requests("POST", kSync).at(0).query, "id=d+1&name=my+app&template=ghost");
}

TEST(Update, UsageAndMissingReference) {
  World w;
  auto help = w.t.Run({"update", "d-1", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, kUsage);

  // The working directory holds no ID file here, so a port alone does not say which deployment is
  // meant.
  auto missing = w.t.Run({"update", "-p", "8080"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, kUsage);
  EXPECT_EQ(missing.err,
            "Error: deployment ID is required (or run inside a project directory with .tw-deployment-id)\n");
  EXPECT_TRUE(w.dm.requests().empty());
}

TEST(Update, FailedReplyIsReported) {
  World w;
  // The line breaks around the text must not show up in the one-line error.
  w.dm.OnReply("POST", kUpdate, Reply::Text(404, "\nno such deployment\n"));
  auto r = w.t.Run({"update", "d-9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: deploy failed (HTTP 404): no such deployment\n");
}

TEST(Update, AnUnreadableFolderStopsTheSyncBeforeThePodLosesIt) {
  if (TestingWindows()) GTEST_SKIP() << "permission bits: a POSIX test";
  World w;
  w.Project("d-1");
  w.t.root.Write("work/lib/util.js", "x");
  ASSERT_EQ(chmod((w.t.work + "/lib").c_str(), 0), 0);
  // Root could read the folder whatever its mode, so the command has to run without those rights.
  auto r = w.t.RunUnprivileged({"update"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: open " + w.t.work + "/lib: Permission denied\n");
  // The folder must be found unreadable before anything is sent, not halfway through an upload.
  EXPECT_TRUE(w.dm.requests().empty());
}

TEST(Update, DryRunListsTheSyncAndSendsNothing) {
  World w;
  w.Project("d-1");
  w.t.root.Write("work/.twignore", "*.md\n");
  w.t.root.Write("work/README.md", "x");
  auto r = w.t.Run({"update", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The ignore file is itself part of the sync, while its *.md pattern keeps README.md out.
  EXPECT_EQ(r.out, ".twignore\nserver.js\n");
  EXPECT_TRUE(w.dm.requests().empty());

  // With no project directory this is a settings update, which has no files to list.
  World remote;
  r = remote.t.Run({"update", "d-9", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: --dry-run lists the files a code sync packs; this update sends no code\n");
  EXPECT_TRUE(remote.dm.requests().empty());
}

// The sync's dry run in the forms a script reads; -z and --json only with
// --dry-run.
TEST(Update, DryRunListsForScripts) {
  World w;
  w.Project("d-1");
  // The space shows that -z leaves names unquoted; the two bytes are the "size": 2 below.
  w.t.root.Write("work/lib/a b.js", "12");
  auto r = w.t.Run({"update", "--dry-run", "-z"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The length is given because a plain literal would end at the first NUL. It counts each name
  // and its NUL: 5 + 11 + 10 = 26.
  EXPECT_EQ(r.out, std::string("lib/\0lib/a b.js\0server.js\0", 26));
  r = w.t.Run({"update", "--json", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n    \"path\": \"lib/\",\n    \"size\": 0\n  },\n"
            "  {\n    \"path\": \"lib/a b.js\",\n    \"size\": 2\n  },\n"
            "  {\n    \"path\": \"server.js\",\n    \"size\": 16\n  }\n"
            "]\n");
  // Run inside a project, so a flag that was merely ignored would start a real sync; the empty
  // request list below rules that out.
  for (const char* flag : {"-z", "--json"}) {
    r = w.t.Run({"update", flag});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string("Error: unknown flag ") + flag + "\n");
  }
  EXPECT_TRUE(w.dm.requests().empty());
}

}  // namespace
}  // namespace tw::test
