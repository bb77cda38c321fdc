// Completion scripts: printed, installed, and loaded into real shells.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include "fake_server.h"
#include "signed_in.h"
#include "terminal.h"
#include "tw_env.h"

namespace tw::test {
namespace {

const char* kUsage = "Usage: tw completion <bash|zsh|fish|install [shell]>\n";

std::string shellPath(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (PathExists(dir + name)) return dir + name;
  }
  return "";
}

RunResult runShell(const TwEnv& t, const std::string& shell, const std::vector<std::string>& args) {
  RunOptions o;
  o.program = shellPath(shell);
  o.args = args;
  o.env = t.env;
  o.cwd = t.work;
  // A guard against a hung shell, not a measure: zsh's compinit alone takes
  // 20 s on a loaded 2-core machine.
  o.timeout = std::chrono::seconds(90);
  return Run(o);
}

// Lines of a terminal transcript that start with `prefix`, without the
// carriage returns the terminal adds.
std::vector<std::string> linesStartingWith(const std::string& transcript, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < transcript.size()) {
    size_t end = transcript.find('\n', start);
    if (end == std::string::npos) end = transcript.size();
    std::string line = transcript.substr(start, end - start);
    std::erase(line, '\r');
    if (line.starts_with(prefix)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Lines typed after "tw " up to a Tab, and the line the shell makes of them.
// The working directory holds the directory myproject and the files
// notes.txt and whoa.txt (the latter must not get in the way of the command
// word).
struct TypedLine {
  std::string typed;
  std::string completed;
};
const TypedLine kTypedLines[] = {
    {"deploy ./my", "deploy ./myproject/"},
    {"fs cp not", "fs cp notes.txt"},
    {"whoa", "whoami"},
    {"fs l", "fs ls"},
    {"deploy --dr", "deploy --dry-run"},
    {"domains d-1 che", "domains d-1 check"},
};

void makeCompletionWorkDir(const TwEnv& t) {
  t.root.Write("work/myproject/app.py", "print('hi')\n");
  t.root.Write("work/notes.txt", "notes\n");
  t.root.Write("work/whoa.txt", "whoa\n");
}

// For an interactive shell: defines tw as a function that shows the words it
// got, then types each line and a Tab, and Enter to run what it became.
std::string typedSession(const std::string& setup) {
  std::string keys = setup + "tw() { printf 'ARGS:%s\\n' \"$*\"; }\n";
  for (const auto& line : kTypedLines) keys += "tw " + line.typed + "\t\n";
  return keys + "exit\n";
}

std::vector<std::string> expectedArgsLines() {
  std::vector<std::string> lines;
  for (const auto& line : kTypedLines) lines.push_back("ARGS:" + line.completed);
  return lines;
}

TEST(Completion, UsageForNoOrUnknownWord) {
  TwEnv t;
  for (const std::vector<std::string>& words : {std::vector<std::string>{"completion"}, {"completion", "tcsh"}}) {
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  // The help words add which shells there are, PowerShell among them.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"completion", "--help"}, {"help", "completion"}}) {
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(kUsage) +
                         "Shells: bash, zsh, fish and powershell (Windows PowerShell 5.1 and PowerShell 7). "
                         "'tw completion <shell>' prints the script; 'tw completion install [shell]' writes it "
                         "to your home directory (without a shell: the one $SHELL names; on Windows, where "
                         "SHELL is unset, PowerShell).\n");
    EXPECT_EQ(r.err, "");
  }
}

// On Windows the install says where each PowerShell keeps its profile and
// what the execution policy must allow.
std::string windowsProfileNotes() {
  if (!TestingWindows()) return "";
  return "PowerShell 7 reads its profile from Documents\\PowerShell, Windows PowerShell 5.1 from "
         "Documents\\WindowsPowerShell; when Documents is redirected to OneDrive, they are there "
         "(in each, $PROFILE names the file). Add the line to the profile of each one you use.\n"
         "Windows runs the profile only if the execution policy allows local scripts: "
         "Set-ExecutionPolicy -Scope CurrentUser RemoteSigned\n";
}

TEST(Completion, PrintedScripts) {
  TwEnv t;
  // Every script asks tw what fits, and registers for tw.
  struct Case {
    std::string word, start, end;
  } cases[] = {
      {"BASH", "_tw_completions() {\n", "\n}\n\ncomplete -o default -F _tw_completions tw\n"},
      {"zsh", "#compdef tw\n", "    _tw \"$@\"\nelif (( $+functions[compdef] )); then\n    compdef _tw tw\nfi\n"},
      {"Fish", "function __tw_candidates\n", "-a '(__tw_candidates)'\n"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName tw, tw.exe -ScriptBlock {\n", "\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto r = t.Run({"completion", c.word, "extra"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.start)) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.end)) << r.out;
    EXPECT_NE(r.out.find(" __complete "), std::string::npos) << r.out;
  }
}

TEST(Completion, InstallChoosesFileByShell) {
  struct Case {
    std::vector<std::string> words;
    std::string shell_env;  // empty: unset
    std::string rel;
    std::string line;
    std::string script;
  } cases[] = {
      {{"completion", "install"}, "/usr/bin/zsh", ".zsh/completions/_tw", "zsh", "zsh"},
      {{"completion", "install"}, "", ".bash_completion.d/tw", "bash", "bash"},
      {{"completion", "install"}, "/usr/local/bin/fish", ".config/fish/completions/tw.fish", "fish", "fish"},
      {{"completion", "INSTALL", "fish"}, "", ".config/fish/completions/tw.fish", "fish", "fish"},
      {{"completion", "install", "ZSH"}, "/bin/bash", ".zsh/completions/_tw", "zsh", "zsh"},
      {{"completion", "install", "bash"}, "/bin/zsh", ".bash_completion.d/tw", "bash", "bash"},
  };
  for (const auto& c : cases) {
    TwEnv t;
    if (!c.shell_env.empty()) t.env["SHELL"] = c.shell_env;
    std::string path = t.home + "/" + c.rel;
    for (int round = 0; round < 2; ++round) {  // installing twice replaces the file
      auto r = t.Run(c.words);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      std::string want = "Installed " + c.line + " completions to " + path + "\n";
      // zsh finds the file only through fpath: where to add the folder.
      if (c.line == "zsh") {
        const std::string dir = path.substr(0, path.rfind('/'));
        want += "If " + dir + " is not on your fpath, add this line to ~/.zshrc before compinit: fpath=(" + dir +
                " $fpath)\n";
      }
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ReadFileOrEmpty(path), t.Run({"completion", c.script}).out);
    EXPECT_EQ(FileMode(path), 0644);
  }
}

TEST(Completion, InstallErrors) {
  TwEnv t;
  t.env.erase("HOME");
  auto r = t.Run({"completion", "install", "bash"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: $HOME is not defined\n");

  TwEnv blocked;
  blocked.root.Write("home/.bash_completion.d", "a file where the directory should be");
  r = blocked.Run({"completion", "install", "bash"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
}

// What `tw __complete` offers for `words` (the last one at the cursor),
// without descriptions.
std::vector<std::string> offered(const TwEnv& t, std::vector<std::string> words) {
  std::vector<std::string> args = {"__complete", std::to_string(words.size() - 1)};
  args.insert(args.end(), words.begin(), words.end());
  auto r = t.Run(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out;
  for (const auto& line : linesStartingWith(r.out, "")) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

TEST(Completion, EveryCommandOfTheUsageIsOffered) {
  TwEnv t;
  const auto words = offered(t, {""});
  const std::set<std::string> known(words.begin(), words.end());
  // "  name, alias   description" lines of the usage.
  size_t listed = 0;
  for (const auto& line : linesStartingWith(t.Run({"help"}).out, "  ")) {
    if (line.rfind("  tw ", 0) == 0) continue;
    std::istringstream names(line.substr(2, 15));
    for (std::string name; names >> name;) {
      if (name.back() == ',') name.pop_back();
      EXPECT_TRUE(known.count(name)) << name;
      ++listed;
    }
  }
  EXPECT_GT(listed, 20u);
  EXPECT_FALSE(known.count("__complete"));
}

TEST(Completion, EveryOfferedFlagIsOneTheCommandKnows) {
  TwEnv t;               // every server a closed port: the commands fail, but not on a flag
  t.env["CI"] = "true";  // a browser login fails at once instead of waiting
  size_t tried = 0;
  for (const auto& command : offered(t, {""})) {
    // The tunnel's words go to its client; help and version ignore theirs.
    if (command == "tunnel" || command == "help" || command == "version") continue;
    std::vector<std::vector<std::string>> paths = {{command}};
    for (const auto& sub : offered(t, {command, ""})) paths.push_back({command, sub});
    for (const auto& path : paths) {
      std::vector<std::string> words = path;
      words.push_back("-");
      for (std::string flag : offered(t, words)) {
        SCOPED_TRACE(testing::PrintToString(path) + " " + flag);
        if (flag.back() == '=') flag += "x";
        std::vector<std::string> run = path;
        run.push_back(flag);
        auto r = t.Run(run, "");
        EXPECT_EQ(r.err.find("unknown flag"), std::string::npos) << r.err;
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 30u);
}

// Under wine the PowerShell script goes to the profile of the shared prefix,
// whose Documents folder wine links to this machine's own home: what was
// there before a test is put back, and a folder it made is removed.
class RestoredAfterwards {
 public:
  explicit RestoredAfterwards(std::string path)
      : path_(std::move(path)),
        dir_(path_.substr(0, path_.rfind('/'))),
        had_file_(PathExists(path_)),
        had_dir_(PathExists(dir_)),
        before_(ReadFileOrEmpty(path_)) {}
  ~RestoredAfterwards() {
    std::error_code ec;
    if (had_file_) {
      WriteFileAt(path_, before_);
      return;
    }
    std::filesystem::remove(path_, ec);
    if (!had_dir_) std::filesystem::remove(dir_, ec);  // only when empty
  }
  RestoredAfterwards(const RestoredAfterwards&) = delete;
  RestoredAfterwards& operator=(const RestoredAfterwards&) = delete;

 private:
  std::string path_, dir_;
  bool had_file_, had_dir_;
  std::string before_;
};

// Where `completion install` puts the PowerShell script for the home `home`
// (on Windows: the profile's documents, whatever HOME says).
std::string powershellScriptPath(const TwEnv& t, const std::string& home) {
  return TestingWindows() ? t.TargetHome() + "/Documents/PowerShell/tw-completion.ps1"
                          : home + "/.config/powershell/tw-completion.ps1";
}

TEST(Completion, InstallPowerShellWritesTheScriptAndTheLineForTheProfile) {
  struct Case {
    std::vector<std::string> words;
    std::string shell_env;  // empty: unset
  } cases[] = {
      {{"completion", "install", "powershell"}, ""},
      {{"completion", "install", "PowerShell"}, "/bin/zsh"},  // the name given wins
      {{"completion", "install"}, "/usr/bin/pwsh"},
      {{"completion", "install"}, "C:\\Program Files\\PowerShell\\7\\pwsh.exe"},
  };
  for (const auto& c : cases) {
    TwEnv t;
    // A home whose name holds quotes, plain and typographic, that the
    // profile line must keep in PowerShell's quoting.
    const std::string home = t.root / "it's \u2018home\u2019";
    std::filesystem::create_directories(home);
    t.env["HOME"] = home;
    if (!c.shell_env.empty()) t.env["SHELL"] = c.shell_env;
    const std::string path = powershellScriptPath(t, home);
    RestoredAfterwards restore(path);
    const std::string shown =
        TestingWindows() ? PathForTarget(path)
                         : t.root.path() + "/it''s \u2018\u2018home\u2019\u2019/.config/powershell/tw-completion.ps1";
    for (int round = 0; round < 2; ++round) {  // installing twice replaces the file
      auto r = t.Run(c.words);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Installed PowerShell completions to " + PathForTarget(path) +
                           "\nAdd this line to your PowerShell profile ($PROFILE): . '" + shown + "'\n" +
                           windowsProfileNotes());
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ReadFileOrEmpty(path), t.Run({"completion", "powershell"}).out);
    EXPECT_EQ(FileMode(path), ModeAsWritten(0644));
  }
}

TEST(Completion, InstallWithoutShellVariable) {
  // A Windows console sets no SHELL and completes in PowerShell; elsewhere
  // no SHELL means bash, as it always has.
  TwEnv t;
  t.env.erase("SHELL");
  const std::string path = TestingWindows() ? powershellScriptPath(t, t.home) : t.home + "/.bash_completion.d/tw";
  RestoredAfterwards restore(path);
  auto r = t.Run({"completion", "install"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (TestingWindows()) {
    EXPECT_EQ(r.out, "Installed PowerShell completions to " + PathForTarget(path) +
                         "\nAdd this line to your PowerShell profile ($PROFILE): . '" + PathForTarget(path) + "'\n" +
                         windowsProfileNotes());
    EXPECT_EQ(ReadFileOrEmpty(path), t.Run({"completion", "powershell"}).out);
  } else {
    EXPECT_EQ(r.out, "Installed bash completions to " + path + "\n");
    EXPECT_EQ(ReadFileOrEmpty(path), t.Run({"completion", "bash"}).out);
  }
}

TEST(Completion, InstallForAnUnknownShellFailsAndWritesNothing) {
  const std::string choice = ": choose bash, zsh, fish or powershell\n";
  struct Case {
    std::vector<std::string> words;
    std::string shell_env;  // empty: unset
    std::string err;
  } cases[] = {
      {{"completion", "install", "tcsh"}, "/bin/bash", "Error: unsupported shell \"tcsh\"" + choice},
      {{"completion", "install", "pwsh7"}, "", "Error: unsupported shell \"pwsh7\"" + choice},
      {{"completion", "install"}, "/usr/bin/tcsh", "Error: unsupported shell \"/usr/bin/tcsh\" (from $SHELL)" + choice},
      {{"completion", "install"}, "/bin/ksh", "Error: unsupported shell \"/bin/ksh\" (from $SHELL)" + choice},
  };
  for (const auto& c : cases) {
    TwEnv t;
    if (!c.shell_env.empty()) t.env["SHELL"] = c.shell_env;
    // Under wine the home is the shared profile: no script may appear there.
    const std::string home = t.TargetHome();
    std::vector<std::string> missing;
    for (const std::string& path : {home + "/.bash_completion.d/tw", home + "/.zsh/completions/_tw",
                                    home + "/.config/fish/completions/tw.fish", powershellScriptPath(t, t.home)}) {
      if (!PathExists(path)) missing.push_back(path);
    }
    auto r = t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    for (const auto& path : missing) EXPECT_FALSE(PathExists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_empty(t.home));
  }
}

TEST(Completion, PwshCompletesWhatTwOffersAndLeavesTheRestToFiles) {
  if (shellPath("pwsh").empty()) GTEST_SKIP() << "pwsh not installed";
  TwEnv t;
  makeCompletionWorkDir(t);
  const std::string script = t.root.Write("tw-completion.ps1", t.Run({"completion", "powershell"}).out);
  // Nothing may leave this machine: no telemetry, no update check.
  t.env["POWERSHELL_TELEMETRY_OPTOUT"] = "1";
  t.env["POWERSHELL_UPDATECHECK"] = "Off";
  t.env["PATH"] = t.binary.substr(0, t.binary.rfind('/')) + ":" + t.env["PATH"];
  auto r = runShell(t, "pwsh",
                    {"-NoProfile", "-NonInteractive", "-Command",
                     ". '" + script +
                         "'; foreach ($line in 'tw de', 'tw whoa', 'tw fs cp not', "
                         "'tw deploy who', 'tw fs ', 'tw deploy --p') { 'LINE:' + ((TabExpansion2 $line $line.Length)"
                         ".CompletionMatches.CompletionText -join ' ') }"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = linesStartingWith(r.out, "LINE:");
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "LINE:deploy deployments del delete");
  EXPECT_EQ(lines[4], "LINE:ls cp rm");
  EXPECT_EQ(lines[5], "LINE:--port --private");
  EXPECT_EQ(lines[1], "LINE:whoami");  // whoa.txt does not get in the way
  EXPECT_NE(lines[2].find("notes.txt"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("whoa.txt"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[3].find("whoami"), std::string::npos) << lines[3];
}

// The folder of the tw under test first on PATH, where the scripts find it.
void putTwOnPath(TwEnv* t) { t->env["PATH"] = t->binary.substr(0, t->binary.rfind('/')) + ":" + t->env["PATH"]; }

TEST(Completion, BashOffersWhatTwOffersPastTheFirstWord) {
  if (shellPath("bash").empty()) GTEST_SKIP() << "bash not installed";
  TwEnv t;
  putTwOnPath(&t);
  ASSERT_EQ(t.Run({"completion", "install", "bash"}).exit_code, 0);
  std::string script = "source \"$HOME/.bash_completion.d/tw\"\n";
  // Bash hands "--template=g" over as three words, split at "=".
  const std::vector<std::string> lines = {"tw de",
                                          "tw fs ''",
                                          "tw deploy --p",
                                          "tw deploy d",
                                          "tw domains d-1 ''",
                                          "tw pod rm d-1 --v",
                                          "tw login --em",
                                          "tw deploy --template = g",
                                          "tw deployments attach dbui p"};
  for (const auto& line : lines) {
    script += "COMP_WORDS=(" + line +
              "); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _tw_completions; "
              "echo \"[${COMPREPLY[*]}]\"\n";
  }
  script += "complete -p tw\n";
  auto r = runShell(t, "bash", {"-c", script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "[deploy deployments del delete]\n[ls cp rm]\n[--port --private]\n[]\n[list add set remove check]\n"
      "[--volumes]\n[--email=]\n[ghost gitea]\n[phpmyadmin pgadmin]\ncomplete -o default -F _tw_completions tw\n");
}

TEST(Completion, ZshHandsWhatTwOffersToDescribeAndFilesOtherwise) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh not installed";
  TwEnv t;
  putTwOnPath(&t);
  ASSERT_EQ(t.Run({"completion", "install", "zsh"}).exit_code, 0);
  // _describe and _files come from the completion system; stand-ins show
  // what they get.
  auto r = runShell(t, "zsh",
                    {"-f", "-c",
                     "_describe() { print -rl -- \"${(@P)2}\"; }; _files() { print -r -- FILES; }; "
                     "source \"$HOME/.zsh/completions/_tw\"; "
                     "words=(tw whoa); CURRENT=2; _tw; "
                     "words=(tw my ''); CURRENT=3; _tw; "
                     "words=(tw fs cp no); CURRENT=4; _tw"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Sourced without the completion system, the file only defines _tw.
  EXPECT_EQ(r.out, "whoami:Display current authenticated user and Velmora ID\npod\ndb\ndbui\nFILES\n");
}

TEST(Completion, FishOffersWhatTwOffersWithDescriptions) {
  if (shellPath("fish").empty()) GTEST_SKIP() << "fish not installed";
  TwEnv t;
  putTwOnPath(&t);
  ASSERT_EQ(t.Run({"completion", "install", "fish"}).exit_code, 0);
  auto r = runShell(t, "fish",
                    {"--no-config", "-c",
                     "source $HOME/.config/fish/completions/tw.fish; complete -C 'tw dep'; "
                     "complete -C 'tw completion install '"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "deploy\tDeploy local project, Git repo, archive, image, or webapp template\n"
            "deployments\tList deployments or attach databases / DB UIs\n"
            "bash\nfish\npowershell\nzsh\n");
}

TEST(Completion, BashCompletesAtATerminal) {
  if (shellPath("bash").empty()) GTEST_SKIP() << "bash not installed";
  TwEnv t;
  putTwOnPath(&t);
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "bash"}).exit_code, 0);
  auto env = t.env;
  env["INPUTRC"] = "/dev/null";
  std::string shown = RunOnTerminal(shellPath("bash"), {"--norc", "--noprofile", "-i"}, env, t.work,
                                    typedSession("source \"$HOME/.bash_completion.d/tw\"\n"));
  EXPECT_EQ(linesStartingWith(shown, "ARGS:"), expectedArgsLines()) << shown;
}

TEST(Completion, ZshCompletesAtATerminal) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh not installed";
  TwEnv t;
  putTwOnPath(&t);
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "zsh"}).exit_code, 0);
  // The completion system finds _tw where install put it; the slash stays on
  // a completed directory name so that all shells show the same line.
  std::string shown =
      RunOnTerminal(shellPath("zsh"), {"-f", "-i"}, t.env, t.work,
                    typedSession("fpath=(\"$HOME/.zsh/completions\" $fpath); autoload -U compinit; compinit -u -D\n"
                                 "unsetopt auto_remove_slash\n"));
  EXPECT_EQ(linesStartingWith(shown, "ARGS:"), expectedArgsLines()) << shown;
}

TEST(Completion, FishCompletesLineByLine) {
  if (shellPath("fish").empty()) GTEST_SKIP() << "fish not installed";
  TwEnv t;
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "fish"}).exit_code, 0);
  // fish loads the installed file itself, as it would for a user, once tw is
  // a command it can find.
  putTwOnPath(&t);
  std::string script = "set fish_complete_path $HOME/.config/fish/completions\n";
  for (const auto& line : kTypedLines) script += "complete -C 'tw " + line.typed + "'; echo @@\n";
  auto r = runShell(t, "fish", {"--no-config", "-c", script});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Between the markers: the candidates for one line, each maybe with a tab
  // and a description. A unique candidate replaces the last typed word.
  std::vector<std::string> completed;
  std::vector<std::string> candidates;
  for (const auto& out_line : linesStartingWith(r.out, "")) {
    if (out_line != "@@") {
      candidates.push_back(out_line.substr(0, out_line.find('\t')));
      continue;
    }
    ASSERT_LT(completed.size(), std::size(kTypedLines)) << r.out;
    const std::string& typed = kTypedLines[completed.size()].typed;
    size_t last_word = typed.rfind(' ');
    std::string head = last_word == std::string::npos ? "" : typed.substr(0, last_word + 1);
    completed.push_back(candidates.size() == 1 ? head + candidates[0]
                                               : typed + " -> " + std::to_string(candidates.size()) + " candidates");
    candidates.clear();
  }
  std::vector<std::string> expected;
  for (const auto& line : kTypedLines) expected.push_back(line.completed);
  EXPECT_EQ(completed, expected) << r.out;
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

const char* kPodList =
    R"({"success":true,"data":{"pods":[{"deploymentId":"d-1","podName":"web"},)"
    R"({"deploymentId":"d-2","podName":"api\tv2\u001b[31m"},{"deploymentId":"bad id","podName":"x"}]}})";

// Where an ID goes, Tab offers the deployments with their pod names, from
// the list asked once and kept for a moment in an owner-only cache.
TEST(Completion, OffersDeploymentsWhereAnIDGoes) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, kPodList));
  auto r = w.t.Run({"__complete", "1", "logs", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // An ID the shell could not take as one word is left out; names are made inert.
  EXPECT_EQ(r.out, "d-1\tweb\nd-2\tapi v2?[31m\n");
  EXPECT_EQ(w.t.Run({"__complete", "2", "fs", "ls", "d-"}).out, "d-1:\tweb\nd-2:\tapi v2?[31m\n");
  EXPECT_EQ(w.t.Run({"__complete", "1", "restart", "d-2"}).out, "d-2\tapi v2?[31m\n");
  // The second and third asked no one: the list came from the cache.
  EXPECT_EQ(w.dm.requests("GET", "/deployments/pod").size(), 1u);
  const std::string cache = w.t.ConfigDir() + "/completion-deployments.json";
  EXPECT_EQ(FileMode(cache), ModeAsWritten(0600));
  EXPECT_EQ(ReadFileOrEmpty(cache).find("tok-1"), std::string::npos);
  // Where no ID goes, the list is not asked for.
  EXPECT_EQ(w.t.Run({"__complete", "1", "deploy", ""}).out, "");
}

TEST(Completion, OffersNothingSignedOutOrWhenTheListFails) {
  {
    TwEnv t;
    FakeServer dm;
    dm.OnReply("GET", "/deployments/pod", Reply::Json(200, kPodList));
    t.SetEndpoints("http://127.0.0.1:9", dm.url());
    auto r = t.Run({"__complete", "1", "logs", ""});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dm.requests().empty());
  }
  for (const Reply& reply : {Reply::Text(500, "down"), Reply::Text(200, "not json")}) {
    SignedInWorld w;
    w.dm.OnReply("GET", "/deployments/pod", reply);
    auto r = w.t.Run({"__complete", "1", "rm", ""});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Sourced the way other tools' scripts are (after compinit), the zsh script
// registers its function and prints nothing.
TEST(Completion, ZshScriptSourcedAfterCompinitRegistersItself) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh not installed";
  TwEnv t;
  putTwOnPath(&t);
  auto r = runShell(t, "zsh",
                    {"-f", "-c",
                     "autoload -U compinit && compinit -u -d \"$HOME/.zcompdump\"; "
                     "source <(tw completion zsh); print -r -- \"tw=${_comps[tw]}\""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "tw=_tw\n");
}

}  // namespace
}  // namespace tw::test
