// The tour of the README against tw-sim, the local stand-in of the platform:
// the real tw binary signs in, deploys the sample project and works with it;
// renewal through a short token lifetime; and the stand-in's own guards
// (bearer check, paths and archives confined to the pod's folder).
#ifdef TW_SIM_BINARY

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/gzip.h"
#include "base/json.h"
#include "base/tar.h"
#include "base/text.h"
#include "tw_env.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running tw-sim on a free loopback port, stopped at the end of the test.
class SimProcess {
 public:
  // `state_dir` empty: a directory of its own.
  explicit SimProcess(std::vector<std::string> flags, const std::string& state_dir = "") {
    RunOptions o;
    o.program = TW_SIM_BINARY;
    o.args = std::move(flags);
    // With `state_dir` given, the `state` member's directory goes unused and the sim's files
    // outlive this object, which is what lets a second sim pick them up.
    o.args.push_back("--state-dir=" + (state_dir.empty() ? state.path() : state_dir));
    o.env = {{"PATH", "/usr/bin:/bin"}};
    proc = std::make_unique<LiveProcess>(o);
    // The banner doubles as the readiness signal: tests send requests as soon as the constructor
    // returns, so it has to wait here for the sim's announcement, up to 10 s.
    banner = proc->ReadStdoutUntil("Point tw at it", 10s);
    std::smatch m;
    if (std::regex_search(banner, m, std::regex(R"(listening on (http://127\.0\.0\.1:(\d+)))"))) {
      url = m[1];
      port = std::stoi(m[2]);
    }
  }
  ~SimProcess() {
    proc->Signal(SIGTERM);
    proc->Wait(10s);
  }

  // Declared before `proc`, so it is destroyed after it: the directory is still there while the
  // destructor stops the sim.
  TempDir state;
  std::unique_ptr<LiveProcess> proc;
  std::string banner;
  std::string url;
  int port = 0;
};

// Reads the session file afresh on each call, so a value taken before a command can be compared
// with the one after it. Text that does not parse gives "", which is why a test that relies on a
// difference first checks that the old value is not empty.
std::string SessionValue(const TwEnv& t, const char* key) {
  auto j = base::ParseJson(ReadFileOrEmpty(t.SessionFile()));
  return j ? base::JsonString(*j, key) : "";
}

// copy_file without options fails on an existing target, so this works once per TwEnv, before
// anything else puts these two names in the work directory.
void CopySample(const TwEnv& t) {
  for (const char* f : {"package.json", "server.js"}) {
    fs::copy_file(fs::path(TW_SOURCE_DIR) / "examples/hello" / f, fs::path(t.work) / f);
  }
}

// One pod goes through its whole life, and each step builds on the state the earlier ones left:
// login, deploy, update, logs, domains, files, backup, stop and start, removal. A step that is
// moved or dropped can therefore break those after it.
TEST(SimSmoke, TourFromLoginToRemoval) {
  SimProcess sim({"--port=0"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  EXPECT_NE(sim.banner.find("demo account: demo@tarnwick.test  password: tarnwick-demo"), std::string::npos);
  TwEnv t;
  // The sim serves the sign-in and the deployment routes from one address, so both endpoints get
  // the same URL.
  t.SetEndpoints(sim.url, sim.url);
  CopySample(t);

  // For steps that must succeed. It uses EXPECT, so a failing step is reported with its arguments
  // and output while the tour goes on; steps meant to fail call t.Run directly to look at the exit
  // code and stderr.
  auto ok = [&](const std::vector<std::string>& args) {
    auto r = t.Run(args);
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(args) << "\n" << r.out << r.err;
    return r.out;
  };

  EXPECT_EQ(ok({"login", "--email=demo@tarnwick.test", "--password=tarnwick-demo"}),
            "Login successful! Authenticated as demo@tarnwick.test (Velmora ID: VM-100001)\n");

  std::string out = ok({"deploy", ".", "hello"});
  // Each line is searched for on its own, so this proves that the statuses were shown, not in
  // which order.
  for (const char* line : {"  -> Status: queued\n", "  -> Status: building\n", "  -> Status: running\n",
                           "Deployment Successful!\n", "  Pod Name:       hello\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // deploy leaves the new id in the project directory. The fs, domains and backup calls below pass
  // it explicitly, while update, logs, stop, start and rm run from that directory without one.
  const std::string id = base::Trim(ReadFileOrEmpty(t.work + "/.tw-deployment-id"));
  ASSERT_FALSE(id.empty());
  std::smatch m;
  // The free name gets four characters that differ between runs, such as
  // hello-a1b2.tarnwick.localhost, so it has to be taken from the output.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Domain:\s+https://(hello-[a-z0-9]{4}\.tarnwick\.localhost))")))
      << out;
  // A match refers into the string it searched, so the name must be copied out before `out` is
  // assigned again below.
  const std::string freeName = m[1];

  out = ok({"deployments"});
  EXPECT_NE(out.find(id), std::string::npos) << out;
  EXPECT_NE(out.find("running"), std::string::npos) << out;

  // Inside the project directory, update uploads the code again.
  t.root.Write("work/extra.txt", "new file\n");
  out = ok({"update"});
  EXPECT_NE(out.find("  -> Status: running\n"), std::string::npos) << out;
  // The leading space and trailing newline tie the match to a whole name at the end of a line;
  // "myextra.txt" would not pass.
  EXPECT_NE(ok({"fs", "ls", id + ":/app"}).find(" extra.txt\n"), std::string::npos);

  // Build output and the program's own output come back from the same command, told apart by their
  // [build] and [app] tags.
  out = ok({"logs", "--tail=50"});
  EXPECT_NE(out.find("[build] Building with the node stack"), std::string::npos) << out;
  EXPECT_NE(out.find("[app] > node server.js\n"), std::string::npos) << out;

  // A custom name counts only once it points at this machine.
  auto r = t.Run({"domains", id, "add", "shop.test"});
  // Names under .test are reserved and do not resolve in public DNS, so the claim is turned down
  // and the error shows the A record that would connect the name.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: shop.test is not connected yet.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("    shop.test  A     127.0.0.1\n"), std::string::npos) << r.err;
  // A .localhost name stands for the loopback address, so this one is accepted at once.
  out = ok({"domains", id, "add", "shop.localhost", "--port=8080", "--primary"});
  EXPECT_NE(out.find("*   shop.localhost"), std::string::npos) << out;
  out = ok({"domains", id});
  // The star marks the primary name. With --primary given to shop.localhost, the generated name is
  // still listed, but with a blank where the star would be.
  EXPECT_NE(out.find("    " + freeName), std::string::npos) << out;

  out = ok({"fs", "ls", id + ":/app"});
  EXPECT_NE(out.find(" server.js\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" package.json\n"), std::string::npos) << out;

  // Files travel both ways unchanged.
  t.root.Write("work/notes/todo.txt", "ship it\n");
  ok({"fs", "cp", "notes", id + ":/data"});
  ok({"fs", "cp", id + ":/data/notes", "back"});
  EXPECT_EQ(ReadFileOrEmpty(t.work + "/back/notes/todo.txt"), "ship it\n");
  ok({"fs", "rm", "-r", id + ":/data/notes"});
  // The listing has to fail now; an empty listing with exit code 0 would mean that rm -r had left
  // the directory itself behind.
  r = t.Run({"fs", "ls", id + ":/data/notes"});
  EXPECT_EQ(r.exit_code, 1);

  out = ok({"backup", id, "pod.tar.gz"});
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // line is left open.
  EXPECT_EQ(out.rfind("Backup created successfully: pod.tar.gz (", 0), 0u) << out;
  const std::string backup = ReadFileOrEmpty(t.work + "/pod.tar.gz");
  ASSERT_GE(backup.size(), 2u);
  // The two bytes that open a gzip stream. The casts matter where char is signed: 0x8b would
  // otherwise read as -117 and not equal 139.
  EXPECT_EQ(static_cast<unsigned char>(backup[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(backup[1]), 0x8b);

  ok({"stop"});
  EXPECT_NE(ok({"deployments"}).find("stopped"), std::string::npos);
  ok({"start"});

  out = ok({"rm"});
  // The pod's name is fixed but its id is not, hence the pattern. The empty list that follows
  // shows that the pod is gone from the platform too, not just reported as deleted.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Pod 'hello' \(pod-[a-z0-9]+\) deleted successfully\.)"))) << out;
  EXPECT_EQ(ok({"deployments"}), "No deployments found.\n");
}

TEST(SimSmoke, RenewsShortLivedTokensWithRotation) {
  // Tokens live 61 s, so a second after login they are inside the client's
  // 60 s renewal margin and the next request renews first.
  SimProcess sim({"--token-ttl=61", "--api-key=twk_smoketest0001"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  TwEnv t;
  t.SetEndpoints(sim.url, sim.url);
  // The account's Velmora ID is accepted in place of its email address.
  ASSERT_EQ(t.Run({"login", "--email=VM-100001", "--password=tarnwick-demo"}).exit_code, 0);
  // Both tokens are read before the next command, which is expected to overwrite them in the
  // session file.
  const std::string access1 = SessionValue(t, "access_token");
  const std::string refresh1 = SessionValue(t, "refresh_token");
  ASSERT_FALSE(refresh1.empty());

  // After 2 s at most 59 of the 61 seconds are left, which is under the 60 s margin, so the next
  // command has to renew.
  std::this_thread::sleep_for(2s);
  auto r = t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No deployments found.\n");
  const std::string refresh2 = SessionValue(t, "refresh_token");
  // Both tokens must change: the renewal rotates the refresh token as well as issuing a new access
  // token.
  EXPECT_NE(SessionValue(t, "access_token"), access1);
  EXPECT_NE(refresh2, refresh1);

  // The spent refresh token: right away it looks like a race (409, so the
  // loser can adopt the winner's tokens); the current one still renews.
  httplib::Client c("127.0.0.1", sim.port);
  auto spent = c.Post("/v1/auth/refresh", R"({"refresh_token":")" + refresh1 + R"("})", "application/json");
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->status, 409);
  // This renewal goes around the CLI, so the session file still holds refresh2, now spent, and its
  // successor exists only in this reply.
  auto current = c.Post("/v1/auth/refresh", R"({"refresh_token":")" + refresh2 + R"("})", "application/json");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 200);

  // Logout revokes the session: its refresh token is dead from then on.
  ASSERT_EQ(t.Run({"logout"}).exit_code, 0);
  // The token tried after logout is the successor from that reply, which the CLI never stored. A
  // 401 for it shows that logout ends the whole session, not just the token in the file.
  auto next = base::ParseJson(current->body);
  ASSERT_TRUE(next);
  auto after =
      c.Post("/v1/auth/refresh",
             R"({"refresh_token":")" + base::JsonString(base::JsonMember(*next, "data"), "refresh_token") + R"("})",
             "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);

  // An API-key session renews by exchanging the key again.
  r = t.Run({"login", "--token=twk_smoketest0001"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(t.Run({"deployments"}).out, "No deployments found.\n");
}

// Three parties take part: the CLI waiting on a loopback callback, the sim serving the login form,
// and the test as the browser between them. The CLI has to stay running throughout, so it is a
// LiveProcess and not a t.Run, which returns a finished result.
TEST(SimSmoke, BrowserLoginHandsTokensToTheCallback) {
  SimProcess sim({"--port=0"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  TwEnv t;
  t.SetEndpoints(sim.url, sim.url);
  // A URL opener that shows nothing: the test itself plays the browser.
  t.root.Write("bin/xdg-open", "#!/bin/sh\nexit 0\n", 0755);
  // PATH holds the stub's directory alone, so no real opener can be found. The stub itself needs
  // no PATH: it names /bin/sh in full and exit is built into the shell.
  t.env["PATH"] = t.root / "bin";
  LiveProcess login(t.Options({"login"}));
  // "/callback" ends the redirect address, so once it has been read the whole URL is there for the
  // pattern below.
  const std::string shown = login.ReadStdoutUntil("/callback", 10s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"((/login)\?redirect=(http://127\.0\.0\.1:\d+/callback))")))
      << shown;
  const std::string callback = m[2];

  httplib::Client browser("127.0.0.1", sim.port);
  auto form = browser.Get("/login?redirect=" + callback);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("name=\"password\""), std::string::npos);

  // A wrong password must not lead back to the callback: without a Location header nothing reaches
  // the waiting CLI, which goes on waiting for the real sign-in below.
  auto wrong = browser.Post(
      "/login", httplib::Params{{"email", "demo@tarnwick.test"}, {"password", "nope"}, {"redirect", callback}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Location"));
  // The credentials are right here and only the target is foreign. The tokens travel in the
  // redirect URL, so following it would hand them to another host.
  auto elsewhere = browser.Post("/login", httplib::Params{{"email", "demo@tarnwick.test"},
                                                          {"password", "tarnwick-demo"},
                                                          {"redirect", "http://example.com/callback"}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 400);
  EXPECT_FALSE(elsewhere->has_header("Location"));

  auto signed_in = browser.Post(
      "/login",
      httplib::Params{{"email", "demo@tarnwick.test"}, {"password", "tarnwick-demo"}, {"redirect", callback}});
  ASSERT_TRUE(signed_in);
  // httplib does not follow redirects unless told to, so the 302 and its Location can be examined
  // before the test delivers them itself.
  ASSERT_EQ(signed_in->status, 302);
  const std::string location = signed_in->get_header_value("Location");
  ASSERT_EQ(location.rfind(callback + "?token=", 0), 0u) << location;
  EXPECT_NE(location.find("&refresh_token=rt_"), std::string::npos) << location;

  std::smatch cb;
  ASSERT_TRUE(std::regex_search(location, cb, std::regex(R"(^http://127\.0\.0\.1:(\d+)(/.*)$)")));
  httplib::Client loopback("127.0.0.1", std::stoi(cb[1]));
  auto done = loopback.Get(std::string(cb[2]).c_str());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);

  // The callback request above is what lets the login finish, so waiting any earlier would just
  // run into the timeout.
  auto r = login.Wait(20s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Login successful! Authenticated as demo@tarnwick.test (Velmora ID: VM-100001)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(SessionValue(t, "refresh_token").rfind("rt_", 0), 0u);
}

// Logs in through the auth endpoint and returns the bearer header.
httplib::Headers BearerFor(httplib::Client& c) {
  // A failed request, a status other than 200 or a body that does not parse gives empty headers,
  // which a caller can check with empty().
  auto login =
      c.Post("/v1/auth/login", R"({"email":"demo@tarnwick.test","password":"tarnwick-demo"})", "application/json");
  if (!login || login->status != 200) return {};
  auto body = base::ParseJson(login->body);
  if (!body) return {};
  return {{"Authorization", "Bearer " + base::JsonString(base::JsonMember(*body, "data"), "access_token")}};
}

// Polls the job until it leaves the in-between statuses.
std::string SettledStatus(httplib::Client& c, const httplib::Headers& auth, const std::string& id) {
  // Up to 100 tries 100 ms apart, so about 10 s plus the time of the requests. A failed request or
  // an unreadable body just uses up a try, and "unsettled" at the end fails a caller's comparison
  // with "running".
  for (int i = 0; i < 100; ++i) {
    auto res = c.Get("/deployments/status?id=" + id, auth);
    if (res) {
      auto body = base::ParseJson(res->body);
      std::string status = body ? base::JsonString(base::JsonMember(*body, "data"), "status") : "";
      if (status == "running" || status == "failed") return status;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "unsettled";
}

TEST(SimSmoke, FollowedLogsShowLinesAsThePodWritesThem) {
  SimProcess sim({"--port=0"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  TwEnv t;
  t.SetEndpoints(sim.url, sim.url);
  ASSERT_EQ(t.Run({"login", "--email=demo@tarnwick.test", "--password=tarnwick-demo"}).exit_code, 0);
  auto r = t.Run({"deploy", "--image", "nginx:1.27", "web"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  LiveProcess follow(t.Options({"logs", "web", "-f", "-n", "1"}));
  // Tail 1: only the newest line comes before the stream goes quiet.
  std::string seen = follow.ReadStdoutUntil("\n", 10s);
  ASSERT_NE(seen.find("[app] "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("[job]"), std::string::npos) << "tail 1 sent older lines:\n" << seen;
  // The restart comes from a second CLI process while the first still follows, so the lines
  // expected next can only arrive through the open stream.
  r = t.Run({"restart", "web"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  seen = follow.ReadStdoutUntil("started", 10s);
  EXPECT_NE(seen.find("[deploy] Container tw-web-"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" started\n"), std::string::npos) << seen;
  // The follower is ended by a signal, so its exit code says nothing and is not checked.
  follow.Signal(SIGTERM);
  follow.Wait(10s);
}

// Talks to the sim over HTTP without the CLI, so that exact status codes can be checked. Each
// accepted change starts a job, and the next change has to wait for SettledStatus, or it is
// refused with 409.
TEST(SimSmoke, SyncAndUpdateStartNewJobs) {
  SimProcess sim({"--port=0"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  httplib::Client c("127.0.0.1", sim.port);
  const httplib::Headers auth = BearerFor(c);
  ASSERT_FALSE(auth.empty());

  auto deploy =
      c.Post("/deployments/pod", auth, R"({"pod_name":"App 1","deployment_type":"image","image":"nginx","port":0})",
             "application/json");
  ASSERT_TRUE(deploy);
  ASSERT_EQ(deploy->status, 202) << deploy->body;
  const std::string id = base::JsonString(base::JsonMember(*base::ParseJson(deploy->body), "data"), "deploymentId");
  ASSERT_EQ(SettledStatus(c, auth, id), "running");

  // New code: a Python project, which the build detects.
  std::string tar;
  // The writer hands its output to this callback, which gathers the archive in memory. A
  // base::Status is true when it holds an error, hence ASSERT_FALSE on the calls that must
  // succeed.
  base::TarWriter w([&tar](const char* d, size_t n) -> base::Status {
    tar.append(d, n);
    return base::OK;
  });
  base::TarHeader h;
  h.name = "requirements.txt";
  // Must equal the number of bytes written below: "flask\n" is 6.
  h.size = 6;
  ASSERT_FALSE(w.WriteHeader(h));
  ASSERT_FALSE(w.Write("flask\n", 6));
  ASSERT_FALSE(w.Close());
  auto gz = base::GzipBytes(tar);
  ASSERT_TRUE(gz);
  auto sync = c.Post("/deployments/sync?id=" + id + "&name=app", auth, *gz, "application/gzip");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->status, 202) << sync->body;
  // The same request is accepted further down once the pod has settled, so the running job is the
  // one reason for the 409. It has to follow the sync directly, before that job can end.
  auto busy =
      c.Post("/deployments/update", auth, R"({"deploymentId":")" + id + R"(","port":9000})", "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409) << "a second job while one runs";
  ASSERT_EQ(SettledStatus(c, auth, id), "running");
  // Looks into the pod itself: the uploaded file must be in /app, not merely accepted.
  auto ls = c.Get("/deployments/fs/ls?path=%2Fapp&pod_id=" + id, auth);
  ASSERT_TRUE(ls);
  EXPECT_NE(ls->body.find(R"("name":"requirements.txt")"), std::string::npos) << ls->body;

  auto update =
      c.Post("/deployments/update", auth, R"({"deploymentId":")" + id + R"(","port":9000})", "application/json");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, 202) << update->body;
  ASSERT_EQ(SettledStatus(c, auth, id), "running");
  auto status = base::ParseJson(c.Get("/deployments/status?id=" + id, auth)->body);
  ASSERT_TRUE(status);
  const auto& data = base::JsonMember(*status, "data");
  // "App 1" was turned into "app-1" at deployment, and the name=app sent with the sync did not
  // rename the pod.
  EXPECT_EQ(base::JsonString(data, "podName"), "app-1");
  // The pod began as an nginx image; the engine now follows from the requirements.txt that was
  // synced.
  EXPECT_EQ(base::JsonString(data, "engine"), "python");
  EXPECT_EQ(base::JsonInt(data, "internalPort"), 9000);
  // The new port must reach the pod's domain as well as its internalPort, or requests to the
  // domain would still go to the old one.
  EXPECT_EQ(base::JsonInt(base::JsonMember(data, "domains")[0], "port"), 9000);

  // In order: a body that is not gzip, a valid archive for an unknown id, an update that names
  // nothing to change, and JSON that is cut off. The pod has settled by now, so a 409 cannot hide
  // the statuses expected here.
  struct Bad {
    std::string target, body;
    int status;
  } bad[] = {
      {"/deployments/sync?id=" + id, "not gzip", 400},
      {"/deployments/sync?id=nope", *gz, 404},
      {"/deployments/update", R"({"deploymentId":")" + id + R"("})", 400},
      {"/deployments/update", "{", 400},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.target + " " + b.body.substr(0, 20));
    auto res = c.Post(b.target, auth, b.body, "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, b.status) << res->body;
    // Refusals keep the usual JSON envelope: success is false and message says something, so a
    // client can show the reason.
    auto env = base::ParseJson(res->body);
    ASSERT_TRUE(env);
    EXPECT_FALSE(base::JsonBool(*env, "success"));
    EXPECT_FALSE(base::JsonString(*env, "message").empty());
  }
}

TEST(SimSmoke, DeploymentsOutliveARestartOnTheSameStateDirectory) {
  // Declared outside the inner block, so the directory outlasts the first sim, which stops where
  // that block ends.
  TempDir dir;
  std::string id;
  {
    SimProcess sim({"--port=0"}, dir.path());
    ASSERT_FALSE(sim.url.empty()) << sim.banner;
    httplib::Client c("127.0.0.1", sim.port);
    const httplib::Headers auth = BearerFor(c);
    auto deploy =
        c.Post("/deployments/pod", auth,
               R"({"pod_name":"keep","deployment_type":"webapp","template":"ghost","port":0})", "application/json");
    ASSERT_TRUE(deploy);
    // Just the id is awaited, not the job: the sim is stopped right after the deployment is
    // accepted, to catch the job under way.
    id = base::JsonString(base::JsonMember(*base::ParseJson(deploy->body), "data"), "deploymentId");
    ASSERT_FALSE(id.empty()) << deploy->body;
  }
  // The state file may be read and written by its owner alone.
  EXPECT_EQ(FileMode(dir.path() + "/state.json"), 0600);

  // The second sim gets a port of its own, so the endpoints below are taken from `again`; the
  // directory is all it shares with the first.
  SimProcess again({"--port=0"}, dir.path());
  ASSERT_FALSE(again.url.empty()) << again.banner;
  TwEnv t;
  t.SetEndpoints(again.url, again.url);
  ASSERT_EQ(t.Run({"login", "--email=demo@tarnwick.test", "--password=tarnwick-demo"}).exit_code, 0);
  auto r = t.Run({"my", "pod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Stopped mid-job, the deployment comes back as its job would have ended.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(id + R"( +keep +ghost +running +https://keep-)"))) << r.out;
}

TEST(SimSmoke, GuardsEveryRequestAndConfinesPaths) {
  SimProcess sim({"--port=0"});
  ASSERT_FALSE(sim.url.empty()) << sim.banner;
  httplib::Client c("127.0.0.1", sim.port);

  // No header at all, a token that is not one, and one with the three dotted parts of a JWT whose
  // signature must still be rejected.
  struct Case {
    std::string auth;
    std::string why;
  } cases[] = {
      {"", "missing bearer token"},
      {"Bearer not.a.token", "access token signature is not valid"},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjk5OTk5OTk5OTl9.c2ln", "access token signature is not valid"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.auth);
    httplib::Headers h;
    if (!k.auth.empty()) h.emplace("Authorization", k.auth);
    // The second path does not exist, yet it must answer 401 and not 404: the bearer check comes
    // before routing, so a caller without a token cannot find out which routes there are.
    for (const char* path : {"/deployments/pod", "/deployments/no-such-thing"}) {
      auto res = c.Get(path, h);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      auto body = base::ParseJson(res->body);
      ASSERT_TRUE(body);
      EXPECT_FALSE(base::JsonBool(*body, "success"));
      EXPECT_NE(base::JsonString(*body, "message").find(k.why), std::string::npos) << res->body;
    }
  }

  auto login =
      c.Post("/v1/auth/login", R"({"email":"demo@tarnwick.test","password":"tarnwick-demo"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  const std::string token = base::JsonString(base::JsonMember(*base::ParseJson(login->body), "data"), "access_token");
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto deploy =
      c.Post("/deployments/pod", auth, R"({"pod_name":"web","deployment_type":"image","image":"nginx:1.27","port":0})",
             "application/json");
  ASSERT_TRUE(deploy);
  ASSERT_EQ(deploy->status, 202) << deploy->body;
  const std::string id = base::JsonString(base::JsonMember(*base::ParseJson(deploy->body), "data"), "deploymentId");

  // An upload whose entries try to climb out, or are links, writes nothing
  // outside the folder it names.
  std::string tar;
  base::TarWriter w([&tar](const char* d, size_t n) -> base::Status {
    tar.append(d, n);
    return base::OK;
  });
  // Adds one entry to the archive. Only regular files declare a size; a link has no content and
  // declares 0. An ASSERT in here leaves just the lambda, so the test itself carries on.
  auto file = [&](const std::string& name, char type, const std::string& content) {
    base::TarHeader h;
    h.name = name;
    h.type = type;
    h.size = type == base::kTarRegular ? static_cast<int64_t>(content.size()) : 0;
    ASSERT_FALSE(w.WriteHeader(h));
    if (!content.empty()) {
      ASSERT_FALSE(w.Write(content.data(), content.size()));
    }
  };
  // The upload goes to pods/<id>/data in the state directory. Three steps up from there would be
  // the state directory itself, and the second name would end in pods/<id>; both places lie within
  // the tree scanned below.
  file("../../../escaped.txt", base::kTarRegular, "x");
  file("ok/../../escaped2.txt", base::kTarRegular, "x");
  file("link", base::kTarSymlink, "");
  // An ordinary entry after the bad ones: it must still arrive, which shows that they are passed
  // over without ending the upload.
  file("inside.txt", base::kTarRegular, "fine");
  ASSERT_FALSE(w.Close());
  auto up = c.Post("/deployments/fs/upload?path=%2Fdata&pod_id=" + id, auth, tar, "application/x-tar");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200) << up->body;
  const fs::path pod = fs::path(sim.state.path()) / "pods" / id;
  EXPECT_EQ(ReadFileOrEmpty((pod / "data/inside.txt").string()), "fine");
  EXPECT_FALSE(PathExists((pod / "data/link").string()));
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(sim.state.path()); it != fs::end(it); ++it) {
    const std::string name = it->path().filename().string();
    EXPECT_TRUE(name != "escaped.txt" && name != "escaped2.txt") << it->path();
    files++;
  }
  // Guards the loop above, which would also pass if it had visited nothing.
  EXPECT_GT(files, 0u);

  // Paths that climb are read as rooted in the pod; a link is never crossed.
  fs::create_directory_symlink("/etc", pod / "out");
  // The first path becomes /etc inside the pod, which does not exist there, so 404 although the
  // host has an /etc. /out is the link itself and /out/hostname lies behind it, both 403. The last
  // is a plain file and shows that ordinary paths still work.
  struct PathCase {
    std::string path;
    int status;
  } paths[] = {{"/../../../../etc", 404}, {"/out", 403}, {"/out/hostname", 403}, {"/data/inside.txt", 200}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    auto ls = c.Get("/deployments/fs/ls?pod_id=" + id + "&path=" + httplib::detail::encode_query_param(p.path), auth);
    ASSERT_TRUE(ls);
    EXPECT_EQ(ls->status, p.status) << ls->body;
  }
}

}  // namespace
}  // namespace tw::test

#endif  // TW_SIM_BINARY
