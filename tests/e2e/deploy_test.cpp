// The deploy command through the real binary: what the deployment manager
// receives for each kind of source, the job poll and its output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>

#include "base/text.h"
#include "fake_server.h"
#include "jwt.h"
#include "signed_in.h"
#include "tw_env.h"
#include "uploads.h"

namespace tw::test {
namespace {

using Words = std::vector<std::string>;

const char* kPod = "/deployments/pod";
const char* kStatus = "/deployments/status";

std::string statusBody(const std::string& status, const std::string& extra = "") {
  return R"({"success":true,"data":{"deploymentId":"d-1","podName":"web","status":")" + status + "\"" + extra + "}}";
}

// A signed-in user and a deployment manager that accepts the job as d-1.
struct DeployWorld : SignedInWorld {
  explicit DeployWorld(const SignedInOptions& options = {}) : SignedInWorld(options) {
    dm.OnReply("POST", kPod, Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1","status":"queued"}})"));
  }
  std::string queuedLine() const {
    return "Deployment d-1 queued on " + dm.url() + ". Waiting for pod to become ready...\n";
  }
};

const std::string kRunningPrivate =
    R"(,"externalPort":30080,"internalPort":8080,"domains":[{"domain":"web.example","primary":false}])";

TEST(Deploy, ImageJobPolledToRunning) {
  DeployWorld w;
  w.dm.OnSequence("GET", kStatus,
                  {Reply::Json(200, statusBody("queued")), Reply::Json(200, statusBody("queued")),
                   Reply::Json(200, statusBody("building")), Reply::Json(200, statusBody("running", kRunningPrivate))});
  auto r = w.t.Run(
      {"deploy", "--image", "nginx:1.27", "--private", "--node", "wk5", "--mounts", " /data, ,/logs ", "--stack=Go"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, w.queuedLine() +
                       "  -> Status: queued\n"
                       "  -> Status: building\n"
                       "  -> Status: running\n"
                       "----------------------------------------\n"
                       "Deployment Successful!\n"
                       "  Deployment ID:  d-1\n"
                       "  Pod Name:       web\n"
                       "  Status:         running\n"
                       "  Port:           30080 -> 8080\n"
                       "  Domain:         none (private; add one with: tw domains d-1 add)\n"
                       "----------------------------------------\n");

  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].body, R"({"deployment_type":"image","image":"nginx:1.27","mounts":["/data","/logs"],)"
                          R"("node":"wk5","pod_name":"img-app","port":0,"public":false})");
  auto polls = w.dm.requests("GET", kStatus);
  ASSERT_EQ(polls.size(), 4u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.query, "id=d-1");
    EXPECT_EQ(p.Header("Authorization"), "Bearer tok-1");
  }
  // A JSON kind has no project directory to remember the deployment in.
  EXPECT_FALSE(PathExists(w.t.work + "/.tw-deployment-id"));
}

TEST(Deploy, JsonOutputPrintsOnlyTheLastStatusBody) {
  DeployWorld w;
  const std::string running = statusBody("running", kRunningPrivate);
  w.dm.OnSequence("GET", kStatus, {Reply::Json(200, statusBody("building")), Reply::Json(200, running)});
  auto r = w.t.Run({"deploy", "-t", "ghost", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, running + "\n");
  EXPECT_EQ(w.dm.requests("POST", kPod).at(0).body,
            R"({"deployment_type":"webapp","pod_name":"ghost-app","port":0,"template":"ghost"})");
}

TEST(Deploy, PrimaryDomainLineAndFailedJob) {
  {
    DeployWorld w;
    // The warm-up goes to the primary name: a closed loopback port here.
    w.dm.OnReply("GET", kStatus,
                 Reply::Json(200, statusBody("running", R"(,"domains":[{"domain":"a.example"},)"
                                                        R"({"domain":"127.0.0.1:9","primary":true}])")));
    auto r = w.t.Run({"deploy", "--image=nginx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("  Port:           0 -> 0\n  Domain:         https://127.0.0.1:9\n"
                         "----------------------------------------\n"),
              std::string::npos)
        << r.out;
  }
  for (bool json : {false, true}) {
    DeployWorld w;
    const std::string failed = statusBody("failed", R"(,"error":"build error")");
    w.dm.OnReply("GET", kStatus, Reply::Json(200, failed));
    Words words = {"deploy", "https://git.example.org/team/api.git", "--token=pat"};
    if (json) words.push_back("--json");
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: deployment d-1 failed: build error\n");
    EXPECT_EQ(r.out, json ? failed + "\n" : w.queuedLine() + "  -> Status: failed\n");
    EXPECT_EQ(w.dm.requests("POST", kPod).at(0).body,
              R"({"access_token":"pat","deploy_key":"","deployment_type":"git_private",)"
              R"("git_type":"","git_url":"https://git.example.org/team/api.git","pod_name":"api",)"
              R"("port":0,"stack":"","template":""})");
  }
}

TEST(Deploy, SubmissionReplies) {
  struct Case {
    Reply reply;
    Words extra;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {Reply::Text(500, "boom\n"), {}, 1, "", "Error: deploy failed (HTTP 500): boom\n"},
      {Reply::Json(200, R"({"success":true,"message":"later"})"),
       {},
       0,
       "Deployment submitted: {\"success\":true,\"message\":\"later\"}\n",
       ""},
      {Reply::Text(202, "not json"), {"--json"}, 0, "not json\n", ""},
  };
  for (const auto& c : cases) {
    DeployWorld w;
    w.dm.OnReply("POST", kPod, c.reply);
    Words words = {"deploy", "--image=nginx"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(w.dm.requests("GET", kStatus).empty());
  }
}

TEST(Deploy, PollRenewsTheTokenOn401AndGoesOn) {
  FakeServer auth;
  auth.OnReply("POST", "/v1/auth/refresh",
               Reply::Json(200, R"({"data":{"access_token":"tok-2","refresh_token":"ref-2"}})"));
  DeployWorld w({.session = R"({"access_token":"tok-1","refresh_token":"ref-1"})", .auth_url = auth.url()});
  w.dm.On("GET", kStatus, [](const RecordedRequest& req) {
    if (req.Header("Authorization") != "Bearer tok-2") return Reply::Json(401, R"({"error":"expired"})");
    return Reply::Json(200, statusBody("running"));
  });
  auto r = w.t.Run({"deploy", "--image=nginx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  -> Status: running\n"), std::string::npos) << r.out;
  auto refresh = auth.requests("POST", "/v1/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, R"({"refresh_token":"ref-1"})");
  EXPECT_EQ(w.dm.requests("GET", kStatus).size(), 2u);
  EXPECT_NE(ReadFileOrEmpty(w.t.SessionFile()).find("tok-2"), std::string::npos);
}

// --detach ends once the job is accepted: the job is named (with --json the
// reply is printed), never polled, and a project still remembers it.
TEST(Deploy, DetachNamesTheAcceptedJobAndPollsNothing) {
  struct Case {
    Words words;
    bool json;
    bool project;
  } cases[] = {
      {{"deploy", "--image", "nginx:1.27", "--detach"}, false, false},
      {{"deploy", "--detach", "-t", "ghost", "--json"}, true, false},
      {{"deploy", "app", "--detach"}, false, true},
  };
  for (const auto& c : cases) {
    DeployWorld w;
    w.t.root.Write("work/app/index.html", "<p>hi</p>\n");
    auto r = w.t.Run(c.words);
    const auto label = testing::PrintToString(c.words);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.out, c.json ? std::string("{\n  \"success\": true,\n  \"data\": {\n    \"deploymentId\": \"d-1\",\n"
                                          "    \"status\": \"queued\"\n  }\n}\n")
                            : "Deployment d-1 queued on " + w.dm.url() +
                                  ".\nNot waiting for the build; follow it with: tw logs d-1 -f\n")
        << label;
    EXPECT_EQ(w.dm.requests("POST", kPod).size(), 1u) << label;
    EXPECT_TRUE(w.dm.requests("GET", kStatus).empty()) << label;
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/.tw-deployment-id"), c.project ? "d-1\n" : "") << label;
  }
}

TEST(Deploy, HelpAndMissingSource) {
  DeployWorld w;
  auto help = w.t.Run({"deploy", "x", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 17);
  EXPECT_EQ(help.out.substr(0, 41), "Usage: tw deploy [source] [name] [flags]\n");

  auto missing = w.t.Run({"deploy", "./missing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, ForTarget("Error: local source path './missing' not found: stat ./missing: "
                                   "No such file or directory\n",
                                   "Error: local source path './missing' not found: stat .\\missing: "
                                   "The system cannot find the file specified\n"));
  EXPECT_TRUE(w.dm.requests().empty());

  // "-h" taken as the template's value is no help word.
  w.dm.OnReply("POST", kPod, Reply::Json(200, "{}"));
  auto tmpl = w.t.Run({"deploy", "-t", "-h"});
  EXPECT_EQ(tmpl.exit_code, 0) << tmpl.err;
  EXPECT_EQ(w.dm.requests("POST", kPod).at(0).body,
            R"({"deployment_type":"webapp","pod_name":"-h-app","port":0,"template":"-h"})");
}

TEST(Deploy, ProjectDirectoryIsPackedSentAndRemembered) {
  DeployWorld w;
  TempDir& root = w.t.root;
  root.Write("work/app/src/main.js", "console.log(1)\n");
  root.Write("work/app/node_modules/dep/index.js", "x");
  root.Write("work/app/.env", "TOKEN=abc\n");
  root.Write("work/app/app.log", "log");
  root.Write("work/app/src/dist/out.js", "x");
  // The job fails: the deployment is remembered all the same.
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"no start script")")));
  auto r = w.t.Run({"deploy", "app", "-p", "3000", "--stack", "Node", "--mounts=/data", "--private"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: no start script\n");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/.tw-deployment-id"), "d-1\n");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/.env.tw"), "TOKEN=abc\n");
  EXPECT_EQ(FileMode(w.t.work + "/app/.env.tw"), ModeAsWritten(0600));
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/.twignore").size(), 180u);

  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  // Text parts in their order, each with only its disposition.
  std::vector<std::string> order;
  for (size_t pos = body.find("name=\""); pos != std::string::npos; pos = body.find("name=\"", pos + 1)) {
    if (body.compare(pos - 1, 1, " ") != 0) continue;  // "filename=" is not a part name
    order.push_back(body.substr(pos + 6, body.find('"', pos + 6) - pos - 6));
  }
  EXPECT_EQ(order, (Words{"pod_name", "name", "deployment_type", "public", "mounts", "port", "stack", "file"}));
  EXPECT_NE(body.find("name=\"pod_name\"\r\n\r\napp\r\n--"), std::string::npos);
  EXPECT_NE(body.find("name=\"port\"\r\n\r\n3000\r\n--"), std::string::npos);
  EXPECT_NE(body.find("name=\"stack\"\r\n\r\nnode\r\n--"), std::string::npos);
  EXPECT_NE(body.find("name=\"public\"\r\n\r\nfalse\r\n--"), std::string::npos);

  FilePart file = UploadedFile(sent[0]);
  EXPECT_EQ(file.headers, "name=\"file\"; filename=\"source.tar.gz\"\r\nContent-Type: application/octet-stream");
  TempDir out;
  const std::string archive = out.Write("source.tar.gz", file.content);
  auto listed = RunTar({"-tzf", archive});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, ".env.tw\nsrc\nsrc/main.js\n");
  auto verbose = RunTar({"-tvzf", archive});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  // .env.tw goes for its owner alone from every system, Windows too, which
  // keeps no permission bits of its own.
  EXPECT_EQ(verbose.out.substr(0, 10), "-rw-------");
  EXPECT_NE(verbose.out.find("\ndrwx"), std::string::npos) << verbose.out;
}

TEST(Deploy, AProjectFileThatCannotBeWrittenIsSaid) {
  DeployWorld w;
  w.t.root.Write("work/app/index.js", "x");
  // A directory where the deployment ID file goes: it cannot be written.
  std::filesystem::create_directories(w.t.work + "/app/.tw-deployment-id");
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string("warning: .tw-deployment-id not written: rename ") +
                       ForTarget("app/.tw-deployment-id: Is a directory", "app\\.tw-deployment-id: Access is denied") +
                       "\n"
                       "Error: deployment d-1 failed: stop here\n");
}

TEST(Deploy, ArchiveFileIsSentUnderItsOwnName) {
  DeployWorld w;
  // Split after \x00: a hex escape would swallow the "b" that follows.
  const std::string bytes(
      "\x1f\x8b\x08\x00"
      "binary\r\n\0tail",
      17);
  w.t.root.Write("work/build.tar.gz", bytes);
  w.dm.OnReply("POST", kPod, Reply::Json(200, R"({"success":true})"));
  auto r = w.t.Run({"deploy", "./build.tar.gz", "-t", "ghost"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Deployment submitted: {\"success\":true}\n");
  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("name=\"pod_name\"\r\n\r\nbuild.tar\r\n"), std::string::npos);
  EXPECT_NE(sent[0].body.find("name=\"template\"\r\n\r\nghost\r\n"), std::string::npos);
  EXPECT_EQ(sent[0].body.find("name=\"port\""), std::string::npos);
  FilePart file = UploadedFile(sent[0]);
  EXPECT_EQ(file.headers, "name=\"file\"; filename=\"build.tar.gz\"\r\nContent-Type: application/octet-stream");
  EXPECT_EQ(file.content, bytes);
  // Nothing is written next to an archive.
  EXPECT_FALSE(PathExists(w.t.work + "/.twignore"));
}

TEST(Deploy, FailsOverToTheNextURLWithTheSamePayload) {
  // A small project goes with its length; a large one is sent while it is
  // packed (chunked) and again, whole, to the next URL.
  std::string noise(6 << 20, '\0');
  uint32_t x = 99;
  for (auto& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"small", "<h1>hi</h1>"}, {"large", noise}};
  for (const auto& c : cases) {
    FakeServer down;
    down.OnReply("POST", kPod, Reply::Text(503, "busy"));
    DeployWorld w;
    w.t.env["TW_DEPLOYMENT_MANAGER"] = down.url() + "," + w.dm.url();
    w.t.root.Write("work/index.html", c.data);
    w.dm.OnReply("POST", kPod, Reply::Json(200, "{}"));
    auto r = w.t.Run({"deploy"});
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    auto first = down.requests("POST", kPod);
    auto second = w.dm.requests("POST", kPod);
    ASSERT_EQ(first.size(), 1u) << c.name;
    ASSERT_EQ(second.size(), 1u) << c.name;
    EXPECT_EQ(UploadedFile(first[0]).content, UploadedFile(second[0]).content) << c.name;
    // The large payload left for the first URL while it was still being
    // packed: chunked, on every system.
    const bool large = c.data.size() > (1 << 20);
    EXPECT_EQ(first[0].Header("Transfer-Encoding"), large ? "chunked" : "") << c.name;
    EXPECT_EQ(first[0].Header("Content-Length").empty(), large) << c.name;
    EXPECT_FALSE(second[0].Header("Content-Length").empty()) << c.name;
    EXPECT_NE(second[0].body.find("name=\"pod_name\"\r\n\r\nwork\r\n"), std::string::npos) << c.name;

    TempDir out;
    const std::string archive = out.Write("source.tar.gz", UploadedFile(second[0]).content);
    auto unpacked = RunTar({"-xzf", archive, "-C", out.path()});
    EXPECT_EQ(unpacked.exit_code, 0) << c.name << ": " << unpacked.err;
    EXPECT_TRUE(ReadFileOrEmpty(out.path() + "/index.html") == c.data) << c.name;
  }
}

TEST(Deploy, AttachWordHandsOverToAttach) {
  DeployWorld w;
  w.dm.OnReply("POST", "/deployments/attach", Reply::Json(200, R"({"data":{"deploymentId":"db-1"}})"));
  auto r = w.t.Run({"deploy", "attach", "DB", "MariaDB", "Abc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 38), "Attached mariadb (db) successfully!\n  ");
  EXPECT_EQ(w.dm.requests("POST", "/deployments/attach").at(0).body,
            R"({"deploymentId":"Abc","name":"mariadb","type":"db"})");
}

TEST(Deploy, DryRunListsWhatWouldBePackedAndSendsNothing) {
  DeployWorld w;
  w.t.root.Write("work/app/index.js", "x");
  w.t.root.Write("work/app/.env", "SECRET=1\n");
  w.t.root.Write("work/app/.gitignore", "**/secrets.json\n*.BAK\n");
  w.t.root.Write("work/app/config/secrets.json", "{}");
  // Letter case counts in a pattern as it does in file names: on Windows,
  // as git there (core.ignoreCase), *.BAK leaves data.bak out.
  w.t.root.Write("work/app/data.bak", "x");
  w.t.root.Write("work/app/node_modules/m.js", "x");
  w.t.root.Write(
      "work/app/src/\xE2\x80\xAE"
      "exe.txt",
      "x");  // U+202E: reads as "txt.exe"
  auto r = w.t.Run({"deploy", "app", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // .env.tw is listed as the deploy would write it (from .env); the default
  // ignore list applies though .twignore is not written yet; a name that
  // would read backwards is quoted, its bidirectional control in octal.
  EXPECT_EQ(r.out, std::string(".env.tw\nconfig/\n") + ForTarget("data.bak\n", "") +
                       "index.js\nsrc/\n\"src/\\342\\200\\256exe.txt\"\n");
  EXPECT_TRUE(w.dm.requests().empty());
  EXPECT_FALSE(PathExists(w.t.work + "/app/.twignore"));
  EXPECT_FALSE(PathExists(w.t.work + "/app/.env.tw"));

  r = w.t.Run({"deploy", "--image", "nginx", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: --dry-run lists the files a directory deploy packs; this deploy packs none\n");
  EXPECT_TRUE(w.dm.requests().empty());
}

// A dry run's list read by a script: every name on a line of its own (quoted
// as git quotes paths where it must be), NUL-terminated with -z, or a JSON
// array with --json.
TEST(Deploy, DryRunListsAreUnambiguous) {
  DeployWorld w;
  const std::string app = w.t.work + "/app";
  w.t.root.Write("work/app/.twignore", ".twignore\n.env\n");
  w.t.root.Write("work/app/.env", "A=1\n");
  w.t.root.Write("work/app/caf\xC3\xA9.txt", "12345");
  w.t.root.Write("work/app/sub/x.js", "x");
  std::vector<std::string> names = {"caf\xC3\xA9.txt", "sub/", "sub/x.js"};
  std::string lines = ".env.tw\ncaf\xC3\xA9.txt\nsub/\nsub/x.js\n";
  if (!TestingWindows()) {
    // Names Windows cannot hold: two that printed alike, a tab, a quote, a
    // backslash, an escape character.
    for (const char* name :
         {"new\nline.txt", "new?line.txt", "tab\there.txt", "quote\"d.txt", "back\\slash.txt", "esc\x1b[1m.txt"}) {
      WriteFileAt(app + "/" + name, "x");
    }
    names = {"back\\slash.txt", "caf\xC3\xA9.txt", "esc\x1b[1m.txt", "new\nline.txt",
             "new?line.txt",    "quote\"d.txt",    "sub/",           "sub/x.js",
             "tab\there.txt"};
    lines =
        ".env.tw\n\"back\\\\slash.txt\"\ncaf\xC3\xA9.txt\n\"esc\\033[1m.txt\"\n\"new\\nline.txt\"\n"
        "new?line.txt\n\"quote\\\"d.txt\"\nsub/\nsub/x.js\n\"tab\\there.txt\"\n";
  }
  auto r = w.t.Run({"deploy", "app", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, lines);

  r = w.t.Run({"deploy", "app", "--dry-run", "-z"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string nul = std::string(".env.tw") + '\0';
  for (const auto& name : names) nul += name + '\0';
  EXPECT_EQ(r.out, nul);

  r = w.t.Run({"deploy", "--json", "app", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // .env.tw as the deploy would write it: a copy of .env. Non-ASCII is
  // written as \u escapes, as in every --json document.
  EXPECT_NE(r.out.find("[\n  {\n    \"path\": \".env.tw\",\n    \"size\": 4\n  },\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\n    \"path\": \"caf\\u00e9.txt\",\n    \"size\": 5\n  }"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\n    \"path\": \"sub/\",\n    \"size\": 0\n  }"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "]\n");
  EXPECT_TRUE(w.dm.requests().empty());
  EXPECT_FALSE(PathExists(app + "/.env.tw"));

  // -z shapes a dry run's list only; -z and --json do not go together.
  const struct {
    Words words;
    std::string err;
  } refused[] = {
      {{"deploy", "app", "-z"}, "Error: unknown flag -z\n"},
      {{"deploy", "app", "--dry-run", "-z", "--json"}, "Error: -z and --json cannot be used together\n"},
  };
  for (const auto& c : refused) {
    r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(w.dm.requests().empty());
}

// The dry run's quoting is git's own (core.quotePath=false), checked
// against git where it is installed.
TEST(Deploy, DryRunQuotesNamesAsGitDoes) {
  if (TestingWindows()) GTEST_SKIP() << "names Windows cannot hold";
  RunOptions probe;
  probe.program = "/usr/bin/git";
  probe.args = {"--version"};
  if (!std::filesystem::exists(probe.program) || tw::test::Run(probe).exit_code != 0) GTEST_SKIP() << "no git here";
  DeployWorld w;
  const std::string app = w.t.work + "/app";
  // tw's own files are left out of git's list the same way.
  w.t.root.Write("work/app/.twignore", ".twignore\n.env.tw\n");
  for (const char* name : {"new\nline.txt", "new?line.txt", "tab\there.txt", "quote\"d.txt", "back\\slash.txt",
                           "caf\xC3\xA9 \xE6\x97\xA5.txt", "bell\a.txt", "cr\r.txt", "del\x7f.txt", "ctl\x01.txt",
                           "plain.txt", "with space.txt"}) {
    WriteFileAt(app + "/" + name, "x");
  }
  auto r = w.t.Run({"deploy", "app", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  RunOptions git;
  git.program = "/usr/bin/git";
  git.cwd = app;
  git.env = {{"HOME", w.t.home}, {"LANG", "C.UTF-8"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  git.args = {"init", "-q"};
  ASSERT_EQ(tw::test::Run(git).exit_code, 0);
  git.args = {"-c", "core.quotePath=false", "ls-files", "--others", "--exclude-from=.twignore"};
  auto listed = tw::test::Run(git);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(r.out, listed.out);
}

// A .twignore that links to shared rules means those rules.
TEST(Deploy, ALinkedTwignoreKeepsItsFilesOut) {
  if (TestingWindows()) GTEST_SKIP() << "symbolic links made by the test: a POSIX test";
  DeployWorld w;
  w.t.root.Write("work/rules/deploy.ignore", ".env\n*.key\n.twignore\n");
  w.t.root.Write("work/app/.env", "PASSWORD=hunter2\n");
  w.t.root.Write("work/app/server.key", "KEY");
  w.t.root.Write("work/app/index.js", "x");
  ASSERT_EQ(symlink("../rules/deploy.ignore", (w.t.work + "/app/.twignore").c_str()), 0);
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  TempDir out;
  auto listed = RunTar({"-tzf", out.Write("source.tar.gz", UploadedFile(sent[0]).content)});
  EXPECT_EQ(listed.out, ".env.tw\nindex.js\n");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/rules/deploy.ignore"), ".env\n*.key\n.twignore\n");

  // One whose target is gone stops the deploy, naming it; nothing is
  // written through the link.
  DeployWorld gone;
  gone.t.root.Write("work/app/index.js", "x");
  ASSERT_EQ(symlink("../rules/gone", (gone.t.work + "/app/.twignore").c_str()), 0);
  r = gone.t.Run({"deploy", "app"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: app/.twignore is a link to nothing that can be read: stat app/.twignore: "
            "No such file or directory\n");
  EXPECT_TRUE(gone.dm.requests().empty());
  EXPECT_FALSE(PathExists(gone.t.work + "/rules"));
}

// "\" in an ignore line is git's escape: a line written as a Windows path
// keeps that meaning, and the user hears about it once per line.
TEST(Deploy, AnIgnoreLineWrittenAsAWindowsPathIsSaid) {
  DeployWorld w;
  w.t.root.Write("work/app/.twignore", "# keep C:\\Users out of it\nprivate\\\nconf\\secrets.json\n\\#literal\n");
  w.t.root.Write("work/app/sub/.gitignore", "\n\nlogs\\a.log\n");
  for (const char* f : {"private/key.pem", "conf/secrets.json", "index.js", "sub/logs/a.log"}) {
    w.t.root.Write(std::string("work/app/") + f, "x");
  }
  auto r = w.t.Run({"deploy", "app", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string twignore = ForTarget("app/.twignore", "app\\.twignore");
  const std::string gitignore = ForTarget("app/sub/.gitignore", "app\\sub\\.gitignore");
  const std::string escape = ": \"\\\" is an escape in ignore files, not a folder separator; write ";
  EXPECT_EQ(r.err, "warning: " + twignore + ":2" + escape +
                       "private/ to match the path\n"
                       "warning: " +
                       twignore + ":3" + escape +
                       "conf/secrets.json to match the path\n"
                       "warning: " +
                       gitignore + ":3" + escape + "logs/a.log to match the path\n");
  // Matching stays git's: those lines leave nothing out.
  EXPECT_EQ(r.out,
            ".env.tw\n.twignore\nconf/\nconf/secrets.json\nindex.js\nprivate/\nprivate/key.pem\nsub/\n"
            "sub/.gitignore\nsub/logs/\nsub/logs/a.log\n");
}

// A folder whose name holds nothing a pod can be named by stops the deploy
// before anything is written or sent.
TEST(Deploy, AFolderNameThatDerivesToNothingAsksForAName) {
  DeployWorld w;
  const std::string cafe = "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7";  // カフェ
  w.t.root.Write("work/" + cafe + "/index.js", "x");
  auto r = w.t.Run({"deploy", cafe});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: cannot derive a pod name from \"" + cafe + "\": give one, e.g. tw deploy " + cafe + " <name>\n");
  EXPECT_TRUE(w.dm.requests().empty());
  EXPECT_FALSE(PathExists(w.t.work + "/" + cafe + "/.twignore"));
  EXPECT_FALSE(PathExists(w.t.work + "/" + cafe + "/.env.tw"));

  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  r = w.t.Run({"deploy", cafe, "cafe"});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  ASSERT_EQ(w.dm.requests("POST", kPod).size(), 1u);
  EXPECT_NE(w.dm.requests("POST", kPod)[0].body.find("name=\"pod_name\"\r\n\r\ncafe\r\n"), std::string::npos);
}

// tw's settings directory and session are never packed, even when the
// project holds them.
TEST(Deploy, TheSettingsDirectoryNeverRidesAlong) {
  DeployWorld w;
  w.t.root.Write("xdg/index.html", "hi");
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  auto r = w.t.Run({"deploy", "../xdg", "site", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ".env.tw\nindex.html\n");
  r = w.t.Run({"deploy", "../xdg", "site"});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  TempDir out;
  EXPECT_EQ(RunTar({"-tzf", out.Write("source.tar.gz", UploadedFile(sent[0]).content)}).out, ".env.tw\nindex.html\n");
}

TEST(Deploy, AnUnreadableFolderOrFileStopsTheDeployBeforeAnythingIsSent) {
  if (TestingWindows()) GTEST_SKIP() << "permission bits: a POSIX test";
  for (const char* locked : {"lib", "lib/util.js"}) {
    SCOPED_TRACE(locked);
    DeployWorld w;
    w.t.root.Write("work/app/index.js", "x");
    w.t.root.Write("work/app/lib/util.js", "x");
    ASSERT_EQ(chmod((w.t.work + "/app/" + locked).c_str(), 0), 0);
    auto r = w.t.RunUnprivileged({"deploy", "app"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: open app/" + std::string(locked) + ": Permission denied\n");
    EXPECT_TRUE(w.dm.requests().empty());
  }
}

TEST(Deploy, AnErrorQuotingAHugeReplyIsCutToOneBoundedLine) {
  DeployWorld w;
  w.t.root.Write("work/app/index.js", "x");
  const std::string huge(1 << 20, 'e');
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":")" + huge + "\u202e\"")));
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string prefix = "Error: deployment d-1 failed: ";
  // 64 KiB of the message, then "…" and the line end.
  EXPECT_EQ(r.err, prefix + std::string(64 * 1024 - (prefix.size() - 7), 'e') + "\xE2\x80\xA6\n");
}

TEST(Deploy, AProjectUnderALongNonASCIIPathArrivesWhole) {
  // A project in "café 日本" holding a file more than 300 characters deep,
  // named as the system under test names an absolute path (on Windows with
  // its drive letter).
  DeployWorld w;
  const std::string project = w.t.work + "/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  std::string deep = "r\xC3\xA9sum\xC3\xA9s";
  while (deep.size() < 320) deep += "/" + std::string(40, 'd');
  w.t.root.Write("work/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC/" + deep + "/na\xC3\xAFve.txt", "deep");
  w.t.root.Write("work/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC/index.js", "top");
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  auto r = w.t.Run({"deploy", PathForTarget(project)});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  EXPECT_EQ(ReadFileOrEmpty(project + "/.tw-deployment-id"), "d-1\n");
  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("name=\"pod_name\"\r\n\r\ncaf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\r\n"), std::string::npos);

  TempDir out;
  const std::string archive = out.Write("source.tar.gz", UploadedFile(sent[0]).content);
  auto unpacked = RunTar({"-xzf", archive, "-C", out.path()});
  EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
  EXPECT_EQ(ReadFileOrEmpty(out.path() + "/index.js"), "top");
  EXPECT_EQ(ReadFileOrEmpty(out.path() + "/" + deep + "/na\xC3\xAFve.txt"), "deep");
}

TEST(Deploy, ScriptsKeepTheirRunBitsFromEverySystem) {
  // Windows keeps no run bits: a file that starts with "#!" is a script and
  // goes as 0777 (0555 read-only), as the POSIX layers of Windows report it.
  DeployWorld w;
  w.t.root.Write("work/app/start.sh", "#!/bin/sh\nexec node server.js\n", 0644);
  w.t.root.Write("work/app/ro.sh", "#!/bin/sh\n", 0444);
  w.t.root.Write("work/app/notes.txt", "#not a script\n", 0644);
  w.t.root.Write("work/app/.twignore", "");
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("failed", R"(,"error":"stop here")")));
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  auto sent = w.dm.requests("POST", kPod);
  ASSERT_EQ(sent.size(), 1u);
  TempDir out;
  const std::string archive = out.Write("source.tar.gz", UploadedFile(sent[0]).content);
  auto listed = RunTar({"-tvzf", archive});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto modeOf = [&listed](const std::string& name) {
    for (const auto& line : base::Split(listed.out, "\n")) {
      if (base::HasSuffix(line, " " + name)) return line.substr(0, 10);
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(modeOf("start.sh"), ForTarget("-rw-r--r--", "-rwxrwxrwx"));
  EXPECT_EQ(modeOf("ro.sh"), ForTarget("-r--r--r--", "-r-xr-xr-x"));
  EXPECT_EQ(modeOf("notes.txt"), ForTarget("-rw-r--r--", "-rw-rw-rw-"));
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// Deploying a folder linked to a deployment again is allowed, and said: the
// user probably meant a code sync.
TEST(Deploy, AFolderLinkedToADeploymentIsDeployedAgainWithAWarning) {
  DeployWorld w;
  w.t.root.Write("work/app/index.html", "<p>hi</p>\n");
  w.t.root.Write("work/app/.tw-deployment-id", "d-0\n");
  w.dm.OnReply("GET", kStatus, Reply::Json(200, statusBody("running")));
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: this folder is deployed as d-0; tw update syncs it\n", 0), 0u) << r.err;
  EXPECT_EQ(w.dm.requests("POST", kPod).size(), 1u);
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/.tw-deployment-id"), "d-1\n");

  // A folder never deployed gets no warning.
  w.t.root.Write("work/fresh/index.html", "x");
  auto fresh = w.t.Run({"deploy", "fresh"});
  EXPECT_EQ(fresh.err.find("warning:"), std::string::npos) << fresh.err;
}

}  // namespace
}  // namespace tw::test
