// Shell completion: fixed scripts that complete the command word and leave
// the words after it to the shell's own file name completion.
#include "cmd/completion.h"

#include <iostream>

#include "base/text.h"
#include "cmd/shared/words.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

const char* kUsage = "Usage: tw completion <bash|zsh|fish|install [shell]>\n";

// Every command word the scripts offer, in the bash script's order; zsh and
// fish describe a part of them.
const char* kCommandWords =
    "login logout whoami deploy pod rm delete deployments backup tunnel start stop restart my "
    "update self-update log logs fs completion version help";

const char* kShellChoice = "choose bash, zsh, fish or powershell";

// A name (any case, as the printing words are) as one of the shells a script
// is written for; empty for any other.
std::string knownShell(const std::string& name) {
  const std::string lower = base::ToLower(name);
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    if (lower == shell) return lower;
  }
  return "";
}

// Where the PowerShell script goes: the folder PowerShell keeps its profile
// in, which the user's profile then loads the script from.
std::string powershellScriptPath(const std::string& home) {
  const bool windows = std::string(platform::OSName()) == "windows";
  std::string dir = windows ? platform::JoinPath(platform::JoinPath(home, "Documents"), "PowerShell")
                            : platform::JoinPath(platform::JoinPath(home, ".config"), "powershell");
  return platform::JoinPath(dir, "tw-completion.ps1");
}

// A path as a literal PowerShell string. PowerShell reads the typographic
// single quotes (U+2018 to U+201B) as quotes too; doubling keeps each one.
std::string powershellQuoted(const std::string& text) {
  static const std::string kQuotes[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    for (const auto& q : kQuotes) {
      if (text.compare(i, q.size(), q) == 0) {
        out += q;
        len = q.size();
        break;
      }
    }
    out.append(text, i, len);
    i += len;
  }
  return out + "'";
}

}  // namespace

// The function offers nothing after the command word; "-o default" then has
// bash fall back to its file name completion for those words.
const std::string& bashCompletionScript() {
  static const std::string script =
      std::string(
          "_tw_completions() {\n"
          "    local cur prev commands\n"
          "    COMPREPLY=()\n"
          "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
          "    commands=\"") +
      kCommandWords +
      "\"\n"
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

// PowerShell hands the script the command line and where the cursor is, and
// falls back to its file name completion whenever the script offers nothing.
const std::string& powershellCompletionScript() {
  static const std::string script = [] {
    std::string commands;
    const auto words = base::Fields(kCommandWords);
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) commands += i % 8 == 0 ? ",\n        " : ", ";
      commands += "'" + words[i] + "'";
    }
    return "Register-ArgumentCompleter -Native -CommandName tw, tw.exe -ScriptBlock {\n"
           "    param($wordToComplete, $commandAst, $cursorPosition)\n"
           "    # The command word only: \"tw\" is then the one word that ends before the\n"
           "    # cursor. Offering nothing leaves the words after it to file completion.\n"
           "    $before = @($commandAst.CommandElements |\n"
           "        Where-Object { $_.Extent.EndOffset -lt $cursorPosition })\n"
           "    if ($before.Count -ne 1) { return }\n"
           "    $commands = " +
           commands +
           "\n"
           "    $commands | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
           "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
           "    }\n"
           "}\n";
  }();
  return script;
}

std::string detectShell() {
  const std::string value = platform::GetEnvOr("SHELL");
  // Windows consoles (cmd, PowerShell) set no SHELL, and PowerShell is the
  // one of them that completes; elsewhere a login without SHELL gets bash's.
  if (value.empty()) return std::string(platform::OSName()) == "windows" ? "powershell" : "bash";
  std::string name = base::ToLower(platform::BaseName(value));
  if (base::HasSuffix(name, ".exe")) name.resize(name.size() - 4);
  if (name == "pwsh") return "powershell";  // PowerShell 7's program name
  return knownShell(name);
}

base::Status InstallCompletion(const std::string& name) {
  // An unknown shell stops here: another shell's script would only fail
  // where it is loaded, or be loaded by nothing.
  const std::string shell = name.empty() ? detectShell() : knownShell(name);
  if (shell.empty() && name.empty()) {
    return base::Error("unsupported shell " + base::Quote(platform::GetEnvOr("SHELL")) +
                       " (from $SHELL): " + kShellChoice);
  }
  if (shell.empty()) return base::Error("unsupported shell " + base::Quote(name) + ": " + kShellChoice);
  auto home = platform::HomeDir();
  if (!home) return home.error();

  std::string path;
  const std::string* script;
  const char* line;
  if (shell == "zsh") {
    path = platform::JoinPath(*home, ".zsh/completions/_tw");
    script = &zshCompletionScript();
    line = "Installed zsh completions to %s\n";
  } else if (shell == "fish") {
    path = platform::JoinPath(*home, ".config/fish/completions/tw.fish");
    script = &fishCompletionScript();
    line = "Installed fish completions to %s\n";
  } else if (shell == "powershell") {
    path = powershellScriptPath(*home);
    script = &powershellCompletionScript();
    line = "Installed PowerShell completions to %s\n";
  } else {
    path = platform::JoinPath(*home, ".bash_completion.d/tw");
    script = &bashCompletionScript();
    line = "Installed bash completions to %s\n";
  }
  (void)platform::MakeDirs(platform::DirName(path), 0755);  // a failure shows up at the write
  if (auto err = platform::WriteFileMode(path, *script, 0644)) return err;
  std::cout << base::Sprintf(line, path);
  // PowerShell has no folder it loads completions from by itself: the
  // user's profile has to load the script.
  if (shell == "powershell") {
    std::cout << "Add this line to your PowerShell profile ($PROFILE): . " << powershellQuoted(path)
              << "\n";
  }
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
  } else if (word == "powershell") {
    std::cout << powershellCompletionScript();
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
