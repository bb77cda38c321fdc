// Shell completion: the scripts for bash, zsh, fish and PowerShell, printed
// or installed; each asks tw what fits the words typed so far.
#include "cmd/completion.h"

#include <iostream>

#include "base/text.h"
#include "cmd/shared/words.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

const char* kUsage = "Usage: tw completion <bash|zsh|fish|install [shell]>\n";

const char* kShellChoice = "choose bash, zsh, fish or powershell";

// What a Windows user needs for the profile line to take effect: each
// PowerShell has its own profile, in a Documents folder that may have moved
// to OneDrive, and Windows runs it only if the execution policy lets it.
const char* kWindowsProfileNotes =
    "PowerShell 7 reads its profile from Documents\\PowerShell, Windows PowerShell 5.1 from "
    "Documents\\WindowsPowerShell; when Documents is redirected to OneDrive, they are there "
    "(in each, $PROFILE names the file). Add the line to the profile of each one you use.\n"
    "Windows runs the profile only if the execution policy allows local scripts: "
    "Set-ExecutionPolicy -Scope CurrentUser RemoteSigned\n";

// A name (any case, as the printing words are) as one of the shells a script
// is written for; empty for any other.
std::string knownShell(const std::string& name) {
  std::string lower = base::ToLower(name);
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

// Whether $FPATH (when the shell exports it) names `dir`.
bool onZshPath(const std::string& dir) {
  const std::string fpath = platform::GetEnvOr("FPATH");
  for (const auto& part : base::Split(fpath, ":")) {
    if (part == dir) return true;
  }
  return false;
}

}  // namespace

// Every script asks tw itself what fits the words typed so far (`tw
// __complete`, see completion_words.cpp), so that all shells offer the same
// command words, sub-words and flags; where tw offers nothing, each shell
// completes file names as it would for any command.

const std::string& BashCompletionScript() {
  static const std::string script =
      "_tw_completions() {\n"
      "    local line\n"
      "    COMPREPLY=()\n"
      "    while IFS= read -r line; do\n"
      "        COMPREPLY+=(\"${line%%$'\\t'*}\")\n"
      "    done < <(command tw __complete \"$((COMP_CWORD - 1))\" \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null)\n"
      "    # A flag whose value follows its \"=\" keeps the cursor there.\n"
      "    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then\n"
      "        compopt -o nospace 2>/dev/null\n"
      "    fi\n"
      "    return 0\n"
      "}\n"
      "\n"
      "complete -o default -F _tw_completions tw\n";
  return script;
}

// CURRENT counts the word "tw" as 1; _describe takes "word:description".
const std::string& ZshCompletionScript() {
  static const std::string script =
      "#compdef tw\n"
      "\n"
      "_tw() {\n"
      "    local -a lines described\n"
      "    local line\n"
      "    lines=(\"${(@f)$(command tw __complete $((CURRENT - 2)) \"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
      "    for line in \"${lines[@]}\"; do\n"
      "        [[ -z $line ]] && continue\n"
      "        if [[ $line == *$'\\t'* ]]; then\n"
      "            described+=(\"${${line%%$'\\t'*}//:/\\\\:}:${line#*$'\\t'}\")\n"
      "        else\n"
      "            described+=(\"${line//:/\\\\:}\")\n"
      "        fi\n"
      "    done\n"
      "    if (( ${#described} )); then\n"
      "        _describe 'tw' described\n"
      "    else\n"
      "        _files\n"
      "    fi\n"
      "}\n"
      "\n"
      "# Autoloaded from fpath, the file is the body of _tw: complete. Sourced\n"
      "# (source <(tw completion zsh) after compinit), register it instead.\n"
      "if [[ \"${funcstack[1]}\" == _tw ]]; then\n"
      "    _tw \"$@\"\n"
      "elif (( $+functions[compdef] )); then\n"
      "    compdef _tw tw\n"
      "fi\n";
  return script;
}

// One run of tw a Tab: where it offers nothing, fish's own helper lists the
// file names it would complete for any command.
const std::string& FishCompletionScript() {
  static const std::string script =
      "function __tw_candidates\n"
      "    set -l words (commandline -opc)\n"
      "    set -l current (commandline -ct)\n"
      "    set -l offered (command tw __complete (math (count $words) - 1) $words[2..-1] \"$current\" 2>/dev/null)\n"
      "    if set -q offered[1]\n"
      "        printf '%s\\n' $offered\n"
      "    else\n"
      "        __fish_complete_path \"$current\"\n"
      "    end\n"
      "end\n"
      "complete -c tw -f -a '(__tw_candidates)'\n";
  return script;
}

// PowerShell hands the script the command line and where the cursor is, and
// falls back to its file name completion whenever the script offers nothing.
// Older versions drop an empty argument: the count of complete words says
// where the word at the cursor is.
const std::string& PowershellCompletionScript() {
  static const std::string script =
      "Register-ArgumentCompleter -Native -CommandName tw, tw.exe -ScriptBlock {\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n"
      "    $before = @($commandAst.CommandElements |\n"
      "        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |\n"
      "        Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })\n"
      "    $lines = @(& tw __complete $before.Count @before $wordToComplete 2>$null)\n"
      "    foreach ($line in $lines) {\n"
      "        $word, $description = $line -split \"`t\", 2\n"
      "        if (-not $description) { $description = $word }\n"
      "        [System.Management.Automation.CompletionResult]::new($word, $word, 'ParameterValue', $description)\n"
      "    }\n"
      "}\n";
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
    script = &ZshCompletionScript();
    line = "Installed zsh completions to %s\n";
  } else if (shell == "fish") {
    path = platform::JoinPath(*home, ".config/fish/completions/tw.fish");
    script = &FishCompletionScript();
    line = "Installed fish completions to %s\n";
  } else if (shell == "powershell") {
    path = powershellScriptPath(*home);
    script = &PowershellCompletionScript();
    line = "Installed PowerShell completions to %s\n";
  } else {
    path = platform::JoinPath(*home, ".bash_completion.d/tw");
    script = &BashCompletionScript();
    line = "Installed bash completions to %s\n";
  }
  (void)platform::MakeDirs(platform::DirName(path), 0755);  // a failure shows up at the write
  if (auto err = platform::WriteFileMode(path, *script, 0644)) return err;
  std::cout << base::Sprintf(line, path);
  // PowerShell has no folder it loads completions from by itself: the
  // user's profile has to load the script.
  if (shell == "powershell") {
    std::cout << "Add this line to your PowerShell profile ($PROFILE): . " << powershellQuoted(path) << "\n";
    if (std::string(platform::OSName()) == "windows") std::cout << kWindowsProfileNotes;
  }
  // zsh loads completions from the folders on its fpath, which few list
  // in the environment: say how to add this one.
  if (shell == "zsh" && !onZshPath(platform::DirName(path))) {
    std::cout << "If " << platform::DirName(path)
              << " is not on your fpath, add this line to ~/.zshrc before compinit: fpath=(" << platform::DirName(path)
              << " $fpath)\n";
  }
  return base::OK;
}

void PrintCompletionUsage(std::ostream& out) {
  out << kUsage
      << "Shells: bash, zsh, fish and powershell (Windows PowerShell 5.1 and PowerShell 7). "
         "'tw completion <shell>' prints the script; 'tw completion install [shell]' writes it to your home "
         "directory (without a shell: the one $SHELL names; on Windows, where SHELL is unset, PowerShell).\n";
}

base::Status RunCompletion(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << kUsage;
    return base::OK;
  }
  const std::string word = base::ToLower(args[0]);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string shell = knownShell(word);
  if (shell.empty() && word != "install") {
    std::cout << kUsage;
    return base::OK;
  }
  // A flag that means nothing here stops the command before it prints or
  // writes a script.
  if (auto err = CheckFlags(rest, {})) return err;
  if (word == "install") {
    const std::vector<std::string> shells = PlainWords(rest, {});
    return InstallCompletion(shells.empty() ? "" : shells[0]);
  }
  if (shell == "zsh") {
    std::cout << ZshCompletionScript();
  } else if (shell == "fish") {
    std::cout << FishCompletionScript();
  } else if (shell == "powershell") {
    std::cout << PowershellCompletionScript();
  } else {
    std::cout << BashCompletionScript();
  }
  return base::OK;
}

}  // namespace tw::cmd
