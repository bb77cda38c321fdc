// What completion offers at the cursor, for every shell alike: the scripts
// hand the words typed so far to `tw __complete` and show what it prints.
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cmd/completion.h"

namespace tw::cmd {
namespace {

struct Offer {
  const char* word;
  const char* description;  // may be empty
};

// Every command and alias, as the front end knows them.
const std::vector<Offer>& commandOffers() {
  static const std::vector<Offer> offers = {
      {"login", "Authenticate with Tarnwick"},
      {"logout", "Log out and remove stored credentials"},
      {"whoami", "Show the signed-in user"},
      {"deploy", "Deploy a project, Git repo, archive, image or webapp template"},
      {"update", "Sync local code or update an existing deployment"},
      {"deployments", "List deployments or attach databases and DB UIs"},
      {"my", "Your resources by category (pod, db, dbui)"},
      {"pod", "Manage pods (ls, rm, start, stop, restart)"},
      {"rm", "Remove a pod or deployment"},
      {"del", "Remove a pod or deployment"},
      {"delete", "Remove a pod or deployment"},
      {"start", "Start a stopped pod"},
      {"stop", "Stop a running pod"},
      {"restart", "Restart a pod"},
      {"log", "View or stream pod logs"},
      {"logs", "View or stream pod logs"},
      {"backup", "Download a backup archive of a deployment"},
      {"domains", "A deployment's domains"},
      {"domain", "A deployment's domains"},
      {"fs", "Inspect and copy files inside a pod"},
      {"self-update", "Update the tw CLI"},
      {"tunnel", "Expose a local port to a public HTTPS URL"},
      {"completion", "Shell completions"},
      {"help", "Usage of tw or of a command"},
      {"version", "Show the CLI version"},
  };
  return offers;
}

// What is offered after the words of `path` ("*" stands for any one word,
// such as an ID): sub-words when the word at the cursor is no flag, flags
// when it is one.
struct Rule {
  std::vector<const char*> path;
  std::vector<const char*> words;
  std::vector<const char*> flags;
};

const std::vector<Rule>& rules() {
  static const std::vector<const char*> shells = {"bash", "zsh", "fish", "powershell"};
  static const std::vector<const char*> domainChanges = {
      "--port=",         "--cors=",          "--no-cors",          "--cors-methods=", "--cors-headers=",
      "--cors-credentials", "--cors-max-age=", "--access-log", "--primary"};
  static const std::vector<Rule> table = {
      {{"login"},
       {},
       {"--token", "--refresh-token=", "--email=", "--user=", "--password=", "--method=", "--provider=",
        "--auth-url="}},
      {{"whoami"}, {}, {"--json"}},
      {{"deploy"},
       {},
       {"--port", "--template", "--image", "--stack", "--node", "--mounts", "--type", "--token", "--key",
        "--private", "--json", "--dry-run"}},
      {{"update"}, {}, {"--template", "--image", "--port", "--dry-run"}},
      {{"deployments"}, {"ls", "attach"}, {"--json"}},
      {{"deployments", "ls"}, {}, {"--json"}},
      {{"deployments", "attach"}, {"db", "dbui"}, {}},
      {{"my"}, {"pod", "db", "dbui"}, {"--json"}},
      {{"pod"}, {"ls", "rm", "start", "stop", "restart"}, {}},
      {{"pod", "ls"}, {}, {"--json"}},
      {{"pod", "rm"}, {}, {"--all", "--volumes", "--yes", "--force"}},
      {{"rm"}, {}, {"--all", "--volumes", "--yes", "--force"}},
      {{"logs"}, {}, {"--follow", "--tail", "--timestamps"}},
      {{"domains", "*"}, {"list", "add", "set", "remove", "check"}, {"--json"}},
      {{"domains", "*", "list"}, {}, {"--json"}},
      {{"domains", "*", "add"}, {}, domainChanges},
      {{"domains", "*", "set"}, {}, domainChanges},
      {{"fs"}, {"ls", "cp", "rm"}, {}},
      {{"fs", "ls"}, {}, {"--json"}},
      {{"fs", "rm"}, {}, {"--recursive", "--force"}},
      {{"tunnel"}, {}, {"--domain=", "--subdomain=", "--deployment-server=", "--update-client"}},
      {{"completion"}, {"bash", "zsh", "fish", "powershell", "install"}, {}},
      {{"completion", "install"}, shells, {}},
  };
  return table;
}

// The one spelling the rules use for a command or sub-word alias.
std::string canonical(const std::vector<std::string>& typed, size_t i) {
  const std::string& w = typed[i];
  if (i == 0) {
    if (w == "del" || w == "delete") return "rm";
    if (w == "log") return "logs";
    if (w == "domain") return "domains";
    return w;
  }
  const std::string command = canonical(typed, 0);
  const bool domainsAction = command == "domains" && i == 2;  // after the deployment ID
  if (command == "pod" && (w == "remove" || w == "del" || w == "delete")) return "rm";
  if ((command == "pod" || command == "fs" || command == "deployments") && w == "list") return "ls";
  if (command == "fs" && (w == "remove" || w == "del")) return "rm";
  if (command == "fs" && w == "copy") return "cp";
  if (domainsAction && w == "ls") return "list";
  if (domainsAction && w == "rm") return "remove";
  return w;
}

bool matches(const Rule& rule, const std::vector<std::string>& typed, size_t count) {
  if (rule.path.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (std::string(rule.path[i]) != "*" && canonical(typed, i) != rule.path[i]) return false;
  }
  return true;
}

// A flag's value is the next word when the flag takes one there.
bool takesNextWord(const std::string& flag) {
  static const char* const kFlags[] = {"--port", "-p", "--template", "-t", "--image", "--stack", "--node",
                                       "--mounts", "--mount", "--volume", "--type", "--token", "--key",
                                       "--tail", "-n"};
  for (const char* f : kFlags) {
    if (flag == f) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> CompletionCandidates(const std::vector<std::string>& before, const std::string& current) {
  // The words that choose what is offered: flags and their values left out.
  std::vector<std::string> typed;
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& w = before[i];
    if (w.size() > 1 && w[0] == '-') {
      if (w.find('=') == std::string::npos && takesNextWord(w)) ++i;
      continue;
    }
    typed.push_back(w);
  }

  std::vector<std::string> out;
  auto offer = [&](const std::string& word, const std::string& description) {
    if (!base::HasPrefix(word, current)) return;
    out.push_back(description.empty() ? word : word + "\t" + description);
  };
  if (typed.empty() || (typed.size() == 1 && typed[0] == "help")) {
    if (current.empty() || current[0] != '-') {
      for (const auto& o : commandOffers()) offer(o.word, o.description);
    }
    return out;
  }
  const bool flag = !current.empty() && current[0] == '-';
  if (flag) {
    // The flags of the deepest rule the words lead to.
    const Rule* best = nullptr;
    for (const auto& rule : rules()) {
      if (rule.path.size() <= typed.size() && matches(rule, typed, rule.path.size()) &&
          (best == nullptr || rule.path.size() > best->path.size())) {
        best = &rule;
      }
    }
    if (best != nullptr) {
      for (const char* f : best->flags) offer(f, "");
    }
    return out;
  }
  for (const auto& rule : rules()) {
    if (matches(rule, typed, typed.size())) {
      for (const char* w : rule.words) offer(w, "");
    }
  }
  return out;
}

base::Status RunCompleteWords(const std::vector<std::string>& args) {
  // "K w1 ... wn": K words are complete; the word at the cursor is the next
  // one, or empty when the shell passed none (some drop an empty argument).
  long long complete = 0;
  if (args.empty() || !base::ParseInt64(args[0], &complete) || complete < 0) return base::OK;
  const std::vector<std::string> words(args.begin() + 1, args.end());
  const size_t k = std::min(static_cast<size_t>(complete), words.size());
  const std::vector<std::string> before(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
  const std::string current = k < words.size() ? words[k] : "";
  std::string text;
  for (const auto& line : CompletionCandidates(before, current)) text += line + "\n";
  std::cout << text;
  return base::OK;
}

}  // namespace tw::cmd
