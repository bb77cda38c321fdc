// Shell completion: fixed scripts that complete the command word and leave
// the words after it to the shell's own file name completion.
#include "cmd/completion.h"

#include <iostream>

#include "base/fs.h"
#include "base/text.h"
#include "cmd/words.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

const char* kUsage = "Usage: tw completion <bash|zsh|fish|install [shell]>\n";

}  // namespace

// The function offers nothing after the command word; "-o default" then has
// bash fall back to its file name completion for those words.
const std::string& bashCompletionScript() {
  static const std::string script =
      "_tw_completions() {\n"
      "    local cur prev commands\n"
      "    COMPREPLY=()\n"
      "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      "    commands=\"login logout whoami deploy pod rm delete deployments backup tunnel start "
      "stop restart my update self-update log logs fs completion version help\"\n"
      "\n"
      "    if [[ ${COMP_CWORD} -eq 1 ]]; then\n"
      "        COMPREPLY=( $(compgen -W \"${commands}\" -- \"${cur}\") )\n"
      "        return 0\n"
      "    fi\n"
      "}\n"
      "\n"
      "complete -o default -F _tw_completions tw\n";
  return script;
}

// CURRENT counts the word "tw" as 1: the command word is 2, and the words
// after it complete file names.
const std::string& zshCompletionScript() {
  static const std::string script =
      "#compdef tw\n"
      "\n"
      "_tw() {\n"
      "    local -a commands\n"
      "    commands=(\n"
      "        'login:Authenticate with Tarnwick'\n"
      "        'logout:Log out of Tarnwick'\n"
      "        'whoami:Display current authenticated user'\n"
      "        'deploy:Deploy application, Git repository, archive, or webapp'\n"
      "        'pod:Manage pods (ls, rm, start, stop, restart)'\n"
      "        'rm:Delete a pod or deployment'\n"
      "        'deployments:Manage deployments and attach services'\n"
      "        'my:List resources by category (pod, db, dbui)'\n"
      "        'log:Stream or view pod logs'\n"
      "        'fs:Inspect and transfer pod files'\n"
      "        'backup:Create a full backup of a deployment'\n"
      "        'tunnel:Expose local port to public URL'\n"
      "        'update:Update or sync an existing deployment'\n"
      "        'self-update:Update tw CLI binary'\n"
      "        'completion:Generate shell completions'\n"
      "    )\n"
      "    if (( CURRENT == 2 )); then\n"
      "        _describe 'command' commands\n"
      "    else\n"
      "        _files\n"
      "    fi\n"
      "}\n"
      "\n"
      "_tw \"$@\"\n";
  return script;
}

// "-f" holds back file names only while the entry's condition holds, that is
// at the command word; after it fish offers files as for any command.
const std::string& fishCompletionScript() {
  static const std::string script = [] {
    const std::pair<const char*, const char*> entries[] = {
        {"login", "Authenticate with Tarnwick"},
        {"logout", "Log out of Tarnwick"},
        {"whoami", "Show current user"},
        {"deploy", "Deploy project, Git repo, or webapp"},
        {"pod", "Manage pods"},
        {"deployments", "List deployments and attach services"},
        {"my", "List resources by category (pod, db, dbui)"},
        {"log", "Stream or view pod logs"},
        {"fs", "Inspect and transfer pod files"},
        {"backup", "Create backup of deployment"},
        {"tunnel", "Expose local port to public URL"},
    };
    std::string s;
    for (const auto& [word, desc] : entries) {
      s += std::string("complete -c tw -f -n \"__fish_use_subcommand\" -a \"") + word + "\" -d \"" +
           desc + "\"\n";
    }
    return s;
  }();
  return script;
}

std::string detectShell() {
  std::string shell = base::BaseName(platform::GetEnvOr("SHELL"));
  if (shell == "zsh" || shell == "bash" || shell == "fish") return shell;
  return "bash";
}

base::Status InstallCompletion(const std::string& name) {
  const std::string shell = name.empty() ? detectShell() : name;
  auto home = platform::HomeDir();
  if (!home) return home.error();

  std::string path;
  const std::string* script;
  const char* line;
  if (shell == "zsh") {
    path = base::JoinPath(*home, ".zsh/completions/_tw");
    script = &zshCompletionScript();
    line = "Installed zsh completions to %s\n";
  } else if (shell == "fish") {
    path = base::JoinPath(*home, ".config/fish/completions/tw.fish");
    script = &fishCompletionScript();
    line = "Installed fish completions to %s\n";
  } else {
    path = base::JoinPath(*home, ".bash_completion.d/tw");
    script = &bashCompletionScript();
    line = "Installed bash completions to %s\n";
  }
  (void)platform::MakeDirs(base::DirName(path), 0755);  // a failure shows up at the write
  if (auto err = platform::WriteFileMode(path, *script, 0644)) return err;
  std::cout << base::Sprintf(line, path);
  return base::OK;
}

base::Status RunCompletion(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << kUsage;
    return base::OK;
  }
  const std::string word = base::ToLower(args[0]);
  if (word == "bash") {
    std::cout << bashCompletionScript();
  } else if (word == "zsh") {
    std::cout << zshCompletionScript();
  } else if (word == "fish") {
    std::cout << fishCompletionScript();
  } else if (word == "install") {
    // Installing writes a file: a help word only shows the usage, and a
    // flag that means nothing here stops it.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (helpRequested(rest, {})) {
      std::cout << kUsage;
      return base::OK;
    }
    if (auto err = checkFlags(rest, {})) return err;
    return InstallCompletion(rest.empty() ? "" : rest[0]);
  } else {
    std::cout << kUsage;
  }
  return base::OK;
}

}  // namespace tw::cmd
