// Entry, dispatch and usage.
#include "front.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <utility>

#include "base/text.h"
#include "cmd/backup.h"
#include "cmd/completion.h"
#include "cmd/deploy.h"
#include "cmd/deployments.h"
#include "cmd/domains.h"
#include "cmd/fs.h"
#include "cmd/lifecycle.h"
#include "cmd/login.h"
#include "cmd/logout.h"
#include "cmd/logs.h"
#include "cmd/my.h"
#include "cmd/open.h"
#include "cmd/pod.h"
#include "cmd/self_update.h"
#include "cmd/shared/catalog.h"
#include "cmd/shared/command.h"
#include "cmd/shared/release.h"
#include "cmd/shared/words.h"
#include "cmd/tunnel.h"
#include "cmd/update.h"
#include "cmd/whoami.h"
#include "config/config.h"
#include "endpoints.h"
#include "platform/platform.h"
#include "version.h"

namespace tw {
namespace {

// An error quoting a huge reply is cut: a screenful of one line helps nobody.
constexpr size_t kMaxErrorText = 64 * 1024;

using Args = std::vector<std::string>;

// Edit distance between two words, a swap of neighbours counting as one.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The command or alias a mistyped word was probably meant to be: the shortest
// one that starts with it, else the nearest within two edits (one for words
// of up to four letters); empty when none is near. Option spellings
// ("-h", "--version") and the hidden "__complete" are never offered.
std::string nearestCommand(const std::string& word) {
  // No command name is longer than a dozen letters: a long word is near none.
  if (word.empty() || word[0] == '-' || word.size() > 16) return "";
  const std::string lower = base::ToLower(word);
  for (const auto& entry : CommandTable()) {
    for (const auto& habit : entry.suggestedFor) {
      if (lower == habit) return entry.names.front();
    }
  }
  std::string best;
  size_t bestDistance = word.size() <= 4 ? 2 : 3;
  std::string prefixed;
  for (const auto& entry : CommandTable()) {
    std::vector<std::string> spellings = entry.names;
    spellings.insert(spellings.end(), entry.aliases.begin(), entry.aliases.end());
    for (const std::string& candidate : spellings) {
      if (candidate[0] == '-' || candidate[0] == '_') continue;
      const size_t dist = distance(lower, candidate);
      if (dist < bestDistance) {
        bestDistance = dist;
        best = candidate;
      }
      if (word.size() >= 2 && base::HasPrefix(candidate, lower) &&
          (prefixed.empty() || candidate.size() < prefixed.size())) {
        prefixed = candidate;
      }
    }
  }
  return prefixed.empty() ? best : prefixed;
}

// "tw help" prints the usage; "tw help <command> [<sub-word>]" what "tw
// <command> [<sub-word>] --help" prints.
base::Status showUsage(const Args& args) {
  const cmd::Route route = cmd::RouteWords(CommandTable(), args);
  if (route.top == nullptr || route.usage == nullptr || route.top->names.front() == "help") {
    printUsage();
    return base::OK;
  }
  (*route.usage)(std::cout);
  return base::OK;
}

base::Status showVersion(const Args&) {
  std::cout << base::Sprintf("tw CLI version %s\n", kVersion);
  return base::OK;
}

// start, stop and restart: the same operation with the action word.
cmd::Command lifecycle(const std::string& action, const std::string& summary) {
  cmd::Command c;
  c.names = {action};
  c.summary = summary;
  c.usage = cmd::TableUsage(action, "<PodID|DeploymentID>", "", {});
  c.run = [action](const Args& args) { return cmd::performLifecycleAction(action, args); };
  c.idWord = 0;
  return c;
}

cmd::Command sub(std::vector<std::string> names, std::vector<std::string> aliases = {},
                 std::vector<cmd::FlagSpec> flags = {}, cmd::Handler run = nullptr) {
  cmd::Command c;
  c.names = std::move(names);
  c.aliases = std::move(aliases);
  c.flags = std::move(flags);
  c.run = std::move(run);
  return c;
}

std::vector<cmd::Command> buildTable() {
  using cmd::Command;
  std::vector<Command> t;
  auto add = [&t](std::vector<std::string> names, std::string summary, cmd::UsagePrinter usage,
                  std::vector<cmd::FlagSpec> flags, cmd::Handler run) -> Command& {
    Command c;
    c.names = std::move(names);
    c.summary = std::move(summary);
    c.usage = std::move(usage);
    c.flags = std::move(flags);
    c.run = std::move(run);
    t.push_back(std::move(c));
    return t.back();
  };
  const std::vector<cmd::FlagSpec> json = {cmd::JsonFlag()};

  add(
      {"login"}, "Authenticate with Tarnwick (OAuth, Credentials, or Device Code)",
      [](std::ostream& out) { out << cmd::LoginHelpText(); }, cmd::LoginFlags(), cmd::RunLogin);
  add({"logout"}, "Log out and remove stored credentials", cmd::TableUsage("logout", "", "", {}), {}, cmd::RunLogout);
  add({"whoami"}, "Display current authenticated user and Velmora ID",
      cmd::TableUsage("whoami", "", "", cmd::WhoamiFlags()), cmd::WhoamiFlags(), cmd::RunWhoami);
  add(
      {"deploy"}, "Deploy local project, Git repo, archive, image, or webapp template",
      [](std::ostream& out) { cmd::PrintDeployUsage(out); }, cmd::DeployFlags(), cmd::RunDeploy)
      // An older spelling of "deployments attach".
      .subs = {sub({"attach"}, {}, {}, cmd::runDeploymentsAttach)};
  t.back().subs[0].usage = [](std::ostream& out) { cmd::printDeploymentsUsage(out); };
  t.back().subs[0].listed = false;  // a folder named "attach" is the likelier word
  {
    Command& c = add(
        {"deployments"}, "List deployments or attach databases / DB UIs",
        [](std::ostream& out) { cmd::printDeploymentsUsage(out); }, cmd::ListFlags(), cmd::RunDeployments);
    c.subs = {sub({"ls"}, {"list"}, cmd::ListFlags(), cmd::runDeploymentsList),
              sub({"attach"}, {}, {}, cmd::runDeploymentsAttach)};
    c.subs[1].subs = {sub({"db"}), sub({"dbui"})};
    for (auto& kind : c.subs[1].subs) kind.idWord = 1;  // <name> <deploymentId>
    c.subs[1].subs[0].firstWordValues = cmd::DatabaseKinds();
    c.subs[1].subs[1].firstWordValues = cmd::DatabaseUIs();
    c.defaultSub = "ls";
    c.suggestedFor = {"ls", "ps", "list", "status"};
  }
  {
    Command& c = add(
        {"domains", "domain"}, "A deployment's domains: list, add (custom or free, any port, CORS), set, remove",
        [](std::ostream& out) { cmd::printDomainsUsage(out); }, cmd::DomainListFlags(), cmd::RunDomains);
    c.listedAs = "domains";
    c.subAfter = 1;  // the deployment ID
    c.idWord = 0;
    c.subs = {sub({"list"}, {"ls"}, cmd::DomainListFlags()), sub({"add"}, {}, cmd::DomainChangeFlags()),
              sub({"set"}, {}, cmd::DomainChangeFlags()), sub({"remove"}, {"rm"}), sub({"check"}, {"challenge"})};
  }
  add({"my"}, "View your resources by category (tw my pod|db|dbui)", cmd::PrintMyUsage, json, cmd::RunMy).subs = {
      sub({"pod"}, {"pods", "deployment", "deployments"}), sub({"db"}, {"dbs", "database", "databases"}),
      sub({"dbui"}, {"dbuis", "ui", "uis"})};
  {
    Command& c = add(
        {"pod"}, "Manage pods (ls, rm, start, stop, restart)", [](std::ostream& out) { cmd::printPodUsage(out); }, {},
        cmd::RunPod);
    c.subs = {sub({"ls"}, {"list"}, cmd::ListFlags(), cmd::runDeploymentsList),
              sub({"rm"}, {"remove", "del", "delete"}, cmd::PodDeleteFlags(), cmd::RunPodDelete)};
    c.subs[1].idWord = 0;
    for (const char* action : {"start", "stop", "restart"}) {
      Command c2 = lifecycle(action, "");
      c2.usage = nullptr;  // the pod usage names them
      c.subs.push_back(std::move(c2));
    }
    c.defaultSub = "ls";
  }
  add(
      {"rm", "del", "delete"}, "Remove a pod or deployment (-a/--all for cascade, -v for volumes)",
      [](std::ostream& out) { cmd::printPodUsage(out); }, cmd::PodDeleteFlags(), cmd::RunPodDelete)
      .listedAs = "rm, delete";
  t.back().idWord = 0;
  t.push_back(lifecycle("start", "Start a stopped pod"));
  t.push_back(lifecycle("stop", "Stop a running pod"));
  t.push_back(lifecycle("restart", "Restart a pod"));
  add(
      {"update"}, "Sync local code or update an existing deployment",
      [](std::ostream& out) { cmd::printUpdateUsage(out); }, cmd::UpdateFlags(), cmd::RunUpdate)
      .idWord = 0;
  add({"log", "logs"}, "View or stream pod build and container logs", cmd::PrintLogsUsage, cmd::LogsFlags(),
      cmd::RunLogs)
      .listedAs = "log, logs";
  t.back().idWord = 0;
  {
    Command& c = add({"fs"}, "Inspect and copy files inside a pod (ls, cp, rm)", cmd::printFSUsage, {}, cmd::RunFS);
    c.subs = {sub({"ls"}, {"list"}, cmd::FSListFlags(), cmd::runFSLs), sub({"cp"}, {"copy"}, {}, cmd::runFSCp),
              sub({"rm"}, {"remove", "del"}, cmd::FSRemoveFlags(), cmd::runFSRm)};
    c.subs[0].podPathWords = c.subs[2].podPathWords = 1;
    c.subs[1].podPathWords = 2;  // from a pod, or into one
    c.subs[1].localPathsToo = true;
  }
  add({"backup"}, "Download a complete backup archive of a deployment", cmd::PrintBackupUsage, {}, cmd::RunBackup)
      .idWord = 0;
  {
    // Not in the usage of tw, whose list of commands is fixed; completion,
    // help and the man page name it.
    Command& c = add({"open"}, "Open a deployment's primary domain in the browser",
                     cmd::TableUsage("open", "[DeploymentID]",
                                     "Opens the deployment's primary domain in the browser; without an ID, the\n"
                                     "deployment of the working directory (.tw-deployment-id).",
                                     {}),
                     {}, cmd::RunOpen);
    c.idWord = 0;
    c.listed = false;
  }
  add({"tunnel"}, "Expose a local port to a public HTTPS URL", cmd::PrintTunnelUsage, cmd::TunnelFlags(),
      cmd::RunTunnel)
      .help = cmd::HelpWord::Own;  // its words go on to the tunnel client
  {
    const std::string does = "Update tw CLI from " + cmd::DownloadHost() + " to the latest version";
    add({"self-update"}, does,
        cmd::TableUsage("self-update", "",
                        does + " (and tw-tunnel beside it); every file is checked against SHA256SUMS.", {}),
        {}, cmd::RunSelfUpdate);
  }
  {
    Command& c = add({"completion"}, "Generate or install shell auto-completions (bash, zsh, fish)",
                     cmd::PrintCompletionUsage, {}, cmd::RunCompletion);
    for (const char* shell : {"bash", "zsh", "fish", "powershell"}) c.subs.push_back(sub({shell}));
    c.subs.push_back(sub({"install"}));
    c.subs.back().subs = std::vector<Command>(c.subs.begin(), c.subs.end() - 1);
  }
  add({"version"}, "Show CLI version", cmd::TableUsage("version", "", "", {}), {}, showVersion).aliases = {"-v",
                                                                                                           "--version"};
  {
    Command& c = add({"help"}, "Usage of tw or of a command", nullptr, {}, showUsage);
    c.aliases = {"-h", "--help"};
    c.listed = false;
  }
  {
    // What the completion scripts run at each Tab; listed nowhere.
    Command& c = add({"__complete"}, "", nullptr, {},
                     [](const Args& args) { return cmd::RunCompleteWords(CommandTable(), args); });
    c.listed = false;
    c.help = cmd::HelpWord::Own;
  }
  return t;
}

bool takeValueForm(const std::string& word, std::string* value) {
  for (const char* prefix : {"--dm=", "--deployment-manager=", "--server="}) {
    if (base::HasPrefix(word, prefix)) {
      *value = word.substr(word.find('=') + 1);
      return true;
    }
  }
  return false;
}

bool isBareOption(const std::string& word) {
  return word == "--dm" || word == "--deployment-manager" || word == "--server";
}

}  // namespace

std::string BuiltinSettingsTemplate() {
  const std::string rule = "# " + std::string(61, '=') + "\n";
  return rule + "# tw_cli - Tarnwick Command Line Interface\n" + rule + "\n" +
         "TW_DEPLOYMENT_MANAGER=" + kDefaultDeploymentManager + "\n" + "TW_AUTH_URL=" + kDefaultAuthURL + "\n";
}

std::vector<std::string> parseDMFlag(const std::vector<std::string>& words) {
  // The option is taken wherever it stands, but not after the "--" that ends
  // the options; whether a "--" ends them or is a flag's value ("logs -n --")
  // the command's flags say, and the command is named by the words without
  // the option. So: take it out everywhere, find that "--" among the rest,
  // then put back what stood after it.
  std::vector<std::string> kept;
  std::vector<size_t> keptAt;  // where each kept word stands among `words`
  std::vector<std::pair<size_t, std::string>> values;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    if (takeValueForm(words[i], &value)) {
      values.emplace_back(i, value);
    } else if (isBareOption(words[i]) && i + 1 < words.size()) {
      values.emplace_back(i, words[i + 1]);
      ++i;
    } else {
      kept.push_back(words[i]);
      keptAt.push_back(i);
    }
  }
  const size_t end = cmd::OptionsEnd(kept, cmd::RouteWords(CommandTable(), kept).flags);
  const size_t cut = end < kept.size() ? keptAt[end] : words.size();
  for (const auto& [at, value] : values) {
    if (at < cut) config::SetDMOverride(value);
  }
  if (cut == words.size()) return kept;
  std::vector<std::string> out(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(end));
  out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(cut), words.end());
  return out;
}

const std::vector<cmd::Command>& CommandTable() {
  static const std::vector<cmd::Command> table = buildTable();
  return table;
}

void printUsage() {
  std::string out =
      "tw CLI - Tarnwick Developer & Cloud Tools\n\nUsage:\n  tw <command> [arguments]\n\n"
      "Available Commands:\n";
  for (const auto& entry : CommandTable()) {
    if (!entry.listed) continue;
    const std::string& name = entry.listedAs.empty() ? entry.names.front() : entry.listedAs;
    out += "  " + base::PadRight(name, 15) + entry.summary + "\n";
  }
  std::cout << out;
}

const cmd::UsagePrinter* HelpAsked(const std::vector<std::string>& words) {
  const cmd::Route route = cmd::RouteWords(CommandTable(), words);
  if (route.top == nullptr || route.top->help != cmd::HelpWord::Anywhere || route.usage == nullptr) return nullptr;
  return cmd::HelpRequested(Args(words.begin() + 1, words.end()), route.flags) ? route.usage : nullptr;
}

base::Status Dispatch(const std::vector<std::string>& words) {
  // A help word prints the usage of what the words name, and nothing runs.
  if (const cmd::UsagePrinter* usage = HelpAsked(words)) {
    (*usage)(std::cout);
    return base::OK;
  }
  const cmd::Route route = cmd::RouteWords(CommandTable(), words);
  if (route.top != nullptr) {
    return route.runner->run(route.runWords);
  }
  const std::string& word = words.front();
  printUsage();
  const std::string message = "unknown command " + base::Quote(word);
  // A near miss is named on a line of its own, after the error.
  if (const std::string near = nearestCommand(word); !near.empty()) {
    return base::Error(message + "\nDid you mean " + base::Quote(near) + "?", base::ErrorKind::Lines);
  }
  return base::Error(message);
}

int Main(int argc, char** argv) {
  try {
    platform::EndOnInterrupt();
    // Found when a command first makes or reads a file tw made, not before.
    platform::SetLedgerLocation([] {
      auto path = config::GetLedgerPath();
      return path ? *path : std::string();
    });
    cmd::CleanupOldBinaries();
    config::SetSettingsTemplate(BuiltinSettingsTemplate());
    (void)cmd::DownloadBase();  // fixed from the environment as it is at start

    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    words = parseDMFlag(words);
    if (words.empty()) {
      printUsage();
      std::cout.flush();
      return 0;
    }
    base::Status err = Dispatch(words);
    std::cout.flush();
    if (err) {
      // Error texts quote server replies: one line of bounded length,
      // nothing the terminal obeys; only an error of several lines by design
      // keeps its line ends.
      const bool lines = err->kind() == base::ErrorKind::Lines;
      std::cerr << "Error: " << base::Inert(base::CutText(err->message(), kMaxErrorText), lines) << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Library failures are turned into errors where they happen; this is the
    // last guard so that nothing ends the process with an uncaught exception.
    std::cout.flush();
    std::cerr << "Error: " << base::Inert(base::CutText(e.what(), kMaxErrorText)) << "\n";
    return 1;
  }
}

}  // namespace tw
