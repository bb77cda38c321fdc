// Shell completion scripts for bash, zsh, fish and PowerShell: printed or
// installed.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/command.h"

namespace tw::cmd {

// --- Interface ---

base::Status RunCompletion(const std::vector<std::string>& args);
void PrintCompletionUsage(std::ostream& out);
// Installs the script for `shell` (empty: the shell named by $SHELL, or
// without SHELL PowerShell on Windows and bash elsewhere) below the home
// directory and prints where it went; fails for a shell with no script.
base::Status InstallCompletion(const std::string& shell);

// `tw __complete K WORDS...`, which the scripts run at each Tab: K of the
// words after "tw" are complete, the next one (or an empty word) is at the
// cursor. Prints one candidate a line, "word" or "word<TAB>description";
// nothing leaves the shell to complete file names.
// The words are those of the command table.
base::Status RunCompleteWords(const std::vector<Command>& table, const std::vector<std::string>& args);
// A deployment as completion offers it: its ID, its pod name beside.
struct DeploymentName {
  std::string id;
  std::string name;
};
using DeploymentSource = std::function<std::vector<DeploymentName>()>;

// The candidates for the words `before` the cursor and the word at it; where
// a deployment ID goes, those `deployments` gives (when given).
std::vector<std::string> CompletionCandidates(const std::vector<Command>& table, const std::vector<std::string>& before,
                                              const std::string& current, const DeploymentSource& deployments = {});
// The signed-in user's deployments for completion: from a cache at most 30 s
// old (owner-only, in the settings directory, for this session and manager
// only), else asked with a 1 s limit. Signed out, expired, offline or slow:
// none, and nothing is printed.
std::vector<DeploymentName> CompletionDeployments();

// Internals shared with the tests.
std::string detectShell();  // empty when $SHELL names a shell with no script
const std::string& BashCompletionScript();
const std::string& ZshCompletionScript();
const std::string& FishCompletionScript();
const std::string& PowershellCompletionScript();

}  // namespace tw::cmd
