// The front end as a user meets it: usage, version, unknown commands and the
// global option, run through the real binary.
#include <gtest/gtest.h>

#include <map>

#include "fake_server.h"
#include "tw_env.h"
#include "version.h"

namespace tw::test {
namespace {

// The host in the self-update line follows TW_DOWNLOAD_BASE. A test that compares this whole text
// must first erase that variable from the environment, or the line would name another host.
const std::string kUsage =
    "tw CLI - Tarnwick Developer & Cloud Tools\n"
    "\n"
    "Usage:\n"
    "  tw <command> [arguments]\n"
    "\n"
    "Available Commands:\n"
    "  login          Authenticate with Tarnwick (OAuth, Credentials, or Device Code)\n"
    "  logout         Log out and remove stored credentials\n"
    "  whoami         Display current authenticated user and Velmora ID\n"
    "  deploy         Deploy local project, Git repo, archive, image, or webapp template\n"
    "  deployments    List deployments or attach databases / DB UIs\n"
    "  domains        A deployment's domains: list, add (custom or free, any port, CORS), set, remove\n"
    "  my             View your resources by category (tw my pod|db|dbui)\n"
    "  pod            Manage pods (ls, rm, start, stop, restart)\n"
    "  rm, delete     Remove a pod or deployment (-a/--all for cascade, -v for volumes)\n"
    "  start          Start a stopped pod\n"
    "  stop           Stop a running pod\n"
    "  restart        Restart a pod\n"
    "  update         Sync local code or update an existing deployment\n"
    "  log, logs      View or stream pod build and container logs\n"
    "  fs             Inspect and copy files inside a pod (ls, cp, rm)\n"
    "  backup         Download a complete backup archive of a deployment\n"
    "  tunnel         Expose a local port to a public HTTPS URL\n"
    "  self-update    Update tw CLI from tarnwick.example to the latest version\n"
    "  completion     Generate or install shell auto-completions (bash, zsh, fish)\n"
    "  version        Show CLI version\n";

// "help" followed by a word that is no command gives the general usage and exit code 0, not an
// error. A global option without a command counts as no words at all, because it is taken out
// together with its value before the command is looked up.
TEST(FrontEnd, UsageForNoWordsAndHelpWords) {
  TwEnv t;
  t.env.erase("TW_DOWNLOAD_BASE");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"help"},
      {"-h"},
      {"--help"},
      {"help", "nosuch", "x"},
      {"help", "help"},
      {"--dm", "https://x.example"},
      {"--server=https://x.example"},
  };
  for (const auto& words : cases) {
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(words);
    EXPECT_EQ(r.out, kUsage) << testing::PrintToString(words);
    EXPECT_EQ(r.err, "");
  }
}

// Only the host is kept from the variable: the blanks around the value, the scheme, the port and
// the path all go. Searching for the single line keeps this test independent of the rest of the
// usage.
TEST(FrontEnd, SelfUpdateLineNamesTheReleaseHost) {
  TwEnv t;
  t.env["TW_DOWNLOAD_BASE"] = "  http://127.0.0.1:9/releases  ";
  auto r = t.Run({});
  EXPECT_NE(r.out.find("  self-update    Update tw CLI from 127.0.0.1 to the latest version\n"), std::string::npos)
      << r.out;
}

// Words after the version word are ignored. The expected text is built from kVersion, so a new
// version number needs no edit here.
TEST(FrontEnd, VersionForms) {
  TwEnv t;
  for (const char* w : {"version", "-v", "--version"}) {
    auto r = t.Run({w, "ignored"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, (std::string("tw CLI version ") + kVersion + "\n"));
    EXPECT_EQ(r.err, "");
  }
}

// The usage goes to stdout and the error to stderr. An option such as --dm that stands last has no
// value to take, so it is not removed and ends up as the command word; "--dm=..." is complete and
// vanishes, which leaves "--server" to be reported. Control characters in the word are escaped: a
// tab prints as \t and byte 1 as \x01.
TEST(FrontEnd, UnknownCommandPrintsUsageThenError) {
  TwEnv t;
  t.env.erase("TW_DOWNLOAD_BASE");
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"Login"}, "Error: unknown command \"Login\"\nDid you mean \"login\"?\n"},
      {{"--dm"}, "Error: unknown command \"--dm\"\n"},
      {{"frob\tx\x01"}, "Error: unknown command \"frob\\tx\\x01\"\n"},
      {{"--dm=https://a.example", "--server"}, "Error: unknown command \"--server\"\n"},
  };
  for (const auto& c : cases) {
    auto r = t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, c.err);
  }
}

// "tw help <command>" is "tw <command> --help"; a command without a usage of
// its own gets a usage line. Nothing is sent anywhere.
TEST(FrontEnd, HelpForACommandIsItsOwnUsage) {
  TwEnv t;
  // Aliases such as delete and logs are listed beside rm and log, since each word has to answer
  // for itself.
  for (const char* command : {"login",  "logout",  "deploy", "update",      "deployments", "my",        "pod",
                              "rm",     "delete",  "start",  "stop",        "restart",     "log",       "logs",
                              "backup", "domains", "fs",     "self-update", "tunnel",      "completion"}) {
    SCOPED_TRACE(command);
    auto viaHelp = t.Run({"help", command});
    auto direct = t.Run({command, "--help"});
    EXPECT_EQ(viaHelp.exit_code, 0) << viaHelp.err;
    // The general usage begins with "tw CLI", so this check rules out that both forms merely fall
    // back to it and therefore agree.
    EXPECT_EQ(viaHelp.out.rfind("Usage:", 0), 0u) << viaHelp.out;
    EXPECT_EQ(viaHelp.out, direct.out);
    EXPECT_EQ(viaHelp.err, direct.err);
  }
  // Neither runs for its help word, and whoami's names its flag.
  for (const auto& words : {std::vector<std::string>{"help", "whoami"}, {"whoami", "--help"}}) {
    auto whoami = t.Run(words);
    EXPECT_EQ(whoami.exit_code, 0);
    // Only the first line is compared, newline included; the text below it is free to change.
    // Without a newline, find gives npos, adding 1 wraps to 0, and the empty string fails the
    // comparison.
    EXPECT_EQ(whoami.out.substr(0, whoami.out.find('\n') + 1), "Usage: tw whoami [--json] [--check]\n");
  }
  // The help word wins over the command, so the version itself is not printed, even for the -v
  // form.
  for (const auto& words : {std::vector<std::string>{"help", "version"}, {"version", "--help"}, {"-v", "-h"}}) {
    EXPECT_EQ(t.Run(words).out, "Usage: tw version\n");
  }
}

// A mistyped command: the usage, the error, then the command it was
// probably meant to be, when one is near.
TEST(FrontEnd, AMistypedCommandNamesTheNearestOne) {
  TwEnv t;
  t.env.erase("TW_DOWNLOAD_BASE");
  // The table fixes what counts as near: a beginning ("dep"), swapped letters ("lgos"), a missing
  // letter ("rn" is one letter off "rm"), or another letter case ("DOMAIN", which yields the alias
  // domain that the usage does not list). "tunnelling" is too far from tunnel, although it starts
  // with it.
  const struct {
    const char* word;
    const char* near;  // empty: no suggestion
  } cases[] = {
      {"deplyo", "deploy"},
      {"dep", "deploy"},
      {"lgos", "logs"},
      {"self-updat", "self-update"},
      {"rn", "rm"},
      {"DOMAIN", "domain"},
      {"wohami", "whoami"},
      {"xyz", ""},
      {"-x", ""},
      {"tunnelling", ""},
      // Words other tools use for their list of what runs.
      {"ls", "deployments"},
      {"ps", "deployments"},
      {"list", "deployments"},
      {"status", "deployments"},
      {"PS", "deployments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto r = t.Run({c.word});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kUsage);
    std::string want = "Error: unknown command \"" + std::string(c.word) + "\"\n";
    // The pointer is never null in this table; an empty string stands for no suggestion, so
    // reading its first character is enough.
    if (*c.near != '\0') want += "Did you mean \"" + std::string(c.near) + "\"?\n";
    EXPECT_EQ(r.err, want);
  }
}

TEST(FrontEnd, AMistypedSchemeIsRefusedBeforeAnyLookup) {
  // A fake server on each side, so that anything that went out would be seen.
  FakeServer dm;
  FakeServer auth;
  // Leaves host and port, so each mistyped URL below still points at a listening server. Code that
  // ignored the bad scheme and connected anyway would show up in that server's record.
  const std::string dmAddr = dm.url().substr(std::string("http://").size());
  const std::string authAddr = auth.url().substr(std::string("http://").size());
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    // Without the "Error: " and the newline, which the comparison adds. Each text names the
    // variable or option the URL came from, and logs and self-update put their own words before
    // it. "http:/" has a known scheme and so counts as malformed, not unsupported. The download
    // base is shown with the slash appended to it: "/dl" as "/dl/".
    std::string err;
  } cases[] = {
      {{"deployments"},
       {{"TW_DEPLOYMENT_MANAGER", "htp://" + dmAddr}},
       "unsupported URL scheme \"htp\" in TW_DEPLOYMENT_MANAGER (htp://" + dmAddr + "): use https:// or http://"},
      {{"--dm", "ftp://" + dmAddr, "deployments"},
       {},
       "unsupported URL scheme \"ftp\" in --dm (ftp://" + dmAddr + "): use https:// or http://"},
      {{"logs", "d-1"},
       {{"TW_DEPLOYMENT_MANAGER", "http:/" + dmAddr}},
       "failed to fetch logs for pod 'd-1': malformed URL \"http:/" + dmAddr +
           "\" in TW_DEPLOYMENT_MANAGER: \"http:\" must be followed by \"//\""},
      {{"login", "--token=tok"},
       {{"TW_AUTH_URL", "htp://" + authAddr}},
       "unsupported URL scheme \"htp\" in TW_AUTH_URL (htp://" + authAddr + "): use https:// or http://"},
      {{"login", "--token=tok", "--auth-url=ftp://" + authAddr},
       {},
       "unsupported URL scheme \"ftp\" in --auth-url (ftp://" + authAddr + "): use https:// or http://"},
      {{"self-update"},
       {{"TW_DOWNLOAD_BASE", "htp://" + dmAddr + "/dl"}},
       "self-update failed: unsupported URL scheme \"htp\" in TW_DOWNLOAD_BASE (htp://" + dmAddr +
           "/dl/): use https:// or http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    TwEnv t;
    t.SetEndpoints(auth.url(), dm.url());
    // With a token in place, a missing sign-in cannot be the error that ends the run.
    t.root.Write("xdg/tw/config.json", R"({"access_token":"tok-1"})", 0600);
    // Must come after SetEndpoints, so that the case's bad URL replaces the working one.
    for (const auto& [k, v] : c.env) t.env[k] = v;
    auto r = t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    // self-update says where it downloads from before it starts.
    if (c.words[0] != "self-update") {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // Checked once after the loop, as both servers are shared by all the cases.
  EXPECT_TRUE(dm.requests().empty());
  EXPECT_TRUE(auth.requests().empty());
}

// --dm, --deployment-manager and --server are treated alike. An empty value after "=" is removed
// too. In "--server version version" the first "version" is the option's value and the second is
// the command, so the option takes the next word whatever it looks like.
TEST(FrontEnd, GlobalOptionIsRemovedWhereverItStands) {
  TwEnv t;
  // The option and its value vanish before dispatch, in every position.
  const std::vector<std::vector<std::string>> cases = {
      {"--dm", "https://a.example", "version"},
      {"version", "--deployment-manager", "https://a.example"},
      {"--deployment-manager=", "version"},
      {"--server", "version", "version"},
  };
  for (const auto& words : cases) {
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(words);
    EXPECT_EQ(r.out, (std::string("tw CLI version ") + kVersion + "\n"));
  }
}

}  // namespace
}  // namespace tw::test
