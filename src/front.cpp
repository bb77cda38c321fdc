// Entry, dispatch and usage.
#include "front.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>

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
#include "cmd/pod.h"
#include "cmd/self_update.h"
#include "cmd/shared/release.h"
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
using Operation = std::function<base::Status(const Args&)>;

struct CommandEntry {
  std::vector<const char*> words;
  Operation run;
  // What `tw help <word>` shows: the command's own usage, which it prints
  // for a first word "--help"; commands without one show a usage line.
  const char* usageLine = nullptr;
};

const std::vector<CommandEntry>& commandTable();

const CommandEntry* findCommand(const std::string& word) {
  for (const auto& entry : commandTable()) {
    for (const char* name : entry.words) {
      if (word == name) return &entry;
    }
  }
  return nullptr;
}

// Edit distance between two words, a swap of neighbours counting as one.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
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
  std::string best;
  size_t bestDistance = word.size() <= 4 ? 2 : 3;
  std::string prefixed;
  for (const auto& entry : commandTable()) {
    for (const char* name : entry.words) {
      const std::string candidate = name;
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

// start, stop and restart share one operation that takes the action word.
Operation lifecycle(const char* action) {
  return [action](const Args& args) { return cmd::performLifecycleAction(action, args); };
}

// "tw help" prints the usage; "tw help <command>" what "tw <command>
// --help" prints (a usage line for a command that has no usage of its own).
base::Status showUsage(const Args& args) {
  const CommandEntry* entry = args.empty() ? nullptr : findCommand(args[0]);
  if (entry == nullptr || std::string(entry->words.front()) == "help" || entry->words.front()[0] == '_') {
    printUsage();
    return base::OK;
  }
  if (entry->usageLine != nullptr) {
    std::cout << entry->usageLine;
    return base::OK;
  }
  return entry->run({"--help"});
}

base::Status showVersion(const Args&) {
  std::cout << base::Sprintf("tw CLI version %s\n", kVersion);
  return base::OK;
}

const std::vector<CommandEntry>& commandTable() {
  static const std::vector<CommandEntry> table = {
      {{"login"}, cmd::RunLogin},
      {{"logout"}, cmd::RunLogout},
      {{"whoami"}, cmd::RunWhoami, "Usage: tw whoami\n"},
      {{"deploy"}, cmd::RunDeploy},
      {{"update"}, cmd::RunUpdate},
      {{"deployments"}, cmd::RunDeployments},
      {{"my"}, cmd::RunMy},
      {{"pod"}, cmd::RunPod},
      {{"rm", "del", "delete"}, cmd::RunPodDelete},
      {{"start"}, lifecycle("start")},
      {{"stop"}, lifecycle("stop")},
      {{"restart"}, lifecycle("restart")},
      {{"log", "logs"}, cmd::RunLogs},
      {{"backup"}, cmd::RunBackup},
      {{"domains", "domain"}, cmd::RunDomains},
      {{"fs"}, cmd::RunFS},
      {{"self-update"}, cmd::RunSelfUpdate},
      {{"tunnel"}, cmd::RunTunnel},
      {{"completion"}, cmd::RunCompletion},
      // What the completion scripts run at each Tab; listed nowhere.
      {{"__complete"}, cmd::RunCompleteWords},
      {{"help", "-h", "--help"}, showUsage},
      {{"version", "-v", "--version"}, showVersion, "Usage: tw version\n"},
  };
  return table;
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
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    if (takeValueForm(words[i], &value)) {
      config::SetDMOverride(value);
    } else if (isBareOption(words[i]) && i + 1 < words.size()) {
      config::SetDMOverride(words[++i]);
    } else {
      out.push_back(words[i]);
    }
  }
  return out;
}

void printUsage() {
  struct Line {
    const char* name;
    std::string description;
  };
  const Line lines[] = {
      {"login", "Authenticate with Tarnwick (OAuth, Credentials, or Device Code)"},
      {"logout", "Log out and remove stored credentials"},
      {"whoami", "Display current authenticated user and Velmora ID"},
      {"deploy", "Deploy local project, Git repo, archive, image, or webapp template"},
      {"deployments", "List deployments or attach databases / DB UIs"},
      {"domains", "A deployment's domains: list, add (custom or free, any port, CORS), set, remove"},
      {"my", "View your resources by category (tw my pod|db|dbui)"},
      {"pod", "Manage pods (ls, rm, start, stop, restart)"},
      {"rm, delete", "Remove a pod or deployment (-a/--all for cascade, -v for volumes)"},
      {"start", "Start a stopped pod"},
      {"stop", "Stop a running pod"},
      {"restart", "Restart a pod"},
      {"update", "Sync local code or update an existing deployment"},
      {"log, logs", "View or stream pod build and container logs"},
      {"fs", "Inspect and copy files inside a pod (ls, cp, rm)"},
      {"backup", "Download a complete backup archive of a deployment"},
      {"tunnel", "Expose a local port to a public HTTPS URL"},
      {"self-update", "Update tw CLI from " + cmd::DownloadHost() + " to the latest version"},
      {"completion", "Generate or install shell auto-completions (bash, zsh, fish)"},
      {"version", "Show CLI version"},
  };
  std::string out =
      "tw CLI - Tarnwick Developer & Cloud Tools\n\nUsage:\n  tw <command> [arguments]\n\n"
      "Available Commands:\n";
  for (const auto& line : lines) {
    out += "  " + base::PadRight(line.name, 15) + line.description + "\n";
  }
  std::cout << out;
}

base::Status Dispatch(const std::vector<std::string>& words) {
  const std::string& word = words.front();
  const Args args(words.begin() + 1, words.end());
  if (const CommandEntry* entry = findCommand(word)) return entry->run(args);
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
