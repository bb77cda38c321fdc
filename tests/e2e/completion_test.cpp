// Completion scripts: printed, installed, and loaded into real shells.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
  o.timeout = std::chrono::seconds(30);
  return Run(o);
}

// Runs a program on a new terminal, types `keys` into it and returns all the
// terminal showed until the program ended. A program that hangs is killed
// after a generous guard, and the transcript then says so.
std::string runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env, const std::string& cwd,
                          const std::string& keys) {
  env["TERM"] = "dumb";
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize size {};
  size.ws_row = 50;
  size.ws_col = 200;  // wide enough that no typed line wraps
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  if (pid < 0) return "[forkpty failed]";
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  // The terminal holds the keys until the shell reads them, one line at a
  // time, so they can all go at once.
  for (size_t done = 0; done < keys.size();) {
    ssize_t n = write(fd, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string shown;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      shown += "\n[killed: still running after 30 s]";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the shell has gone
    shown.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

// Lines of a terminal transcript that start with `prefix`, without the
// carriage returns the terminal adds.
std::vector<std::string> linesStartingWith(const std::string& transcript,
                                           const std::string& prefix) {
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
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"completion"}, {"completion", "tcsh"}, {"completion", "--help"}}) {
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Completion, PrintedScripts) {
  TwEnv t;
  auto bash = t.Run({"completion", "BASH", "extra"});
  EXPECT_EQ(bash.exit_code, 0);
  EXPECT_EQ(bash.out.rfind("_tw_completions() {\n", 0), 0u);
  EXPECT_NE(bash.out.find("commands=\"login logout whoami deploy pod rm delete deployments backup "
                          "tunnel start stop restart my update self-update log logs fs completion "
                          "version help\""),
            std::string::npos);
  EXPECT_TRUE(bash.out.ends_with("\n}\n\ncomplete -o default -F _tw_completions tw\n"));

  auto zsh = t.Run({"completion", "zsh"});
  EXPECT_EQ(zsh.out.rfind("#compdef tw\n", 0), 0u);
  EXPECT_NE(zsh.out.find("        'self-update:Update tw CLI binary'\n"), std::string::npos);
  EXPECT_NE(zsh.out.find("_describe 'command' commands\n"), std::string::npos);
  EXPECT_TRUE(zsh.out.ends_with("}\n\n_tw \"$@\"\n"));

  auto fish = t.Run({"completion", "Fish"});
  EXPECT_EQ(std::count(fish.out.begin(), fish.out.end(), '\n'), 11);
  EXPECT_EQ(fish.out.substr(0, fish.out.find('\n') + 1),
            "complete -c tw -f -n \"__fish_use_subcommand\" -a \"login\" -d \"Authenticate with "
            "Tarnwick\"\n");
  EXPECT_NE(fish.out.find("-a \"tunnel\" -d \"Expose local port to public URL\"\n"), std::string::npos);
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
      {{"completion", "install"}, "/bin/ksh", ".bash_completion.d/tw", "bash", "bash"},
      {{"completion", "INSTALL", "fish"}, "", ".config/fish/completions/tw.fish", "fish", "fish"},
      {{"completion", "install", "ZSH"}, "/bin/zsh", ".bash_completion.d/tw", "bash", "bash"},
  };
  for (const auto& c : cases) {
    TwEnv t;
    if (!c.shell_env.empty()) t.env["SHELL"] = c.shell_env;
    std::string path = t.home + "/" + c.rel;
    for (int round = 0; round < 2; ++round) {  // installing twice replaces the file
      auto r = t.Run(c.words);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Installed " + c.line + " completions to " + path + "\n");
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

TEST(Completion, BashCompletesTheCommandWord) {
  if (shellPath("bash").empty()) GTEST_SKIP() << "bash not installed";
  TwEnv t;
  ASSERT_EQ(t.Run({"completion", "install", "bash"}).exit_code, 0);
  auto r = runShell(t, "bash",
                    {"-c",
                     "source \"$HOME/.bash_completion.d/tw\"; "
                     "COMP_WORDS=(tw de); COMP_CWORD=1; _tw_completions; echo \"${COMPREPLY[*]}\"; "
                     "COMP_WORDS=(tw deploy d); COMP_CWORD=2; _tw_completions; echo \"[${COMPREPLY[*]}]\"; "
                     "complete -p tw"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "deploy delete deployments\n[]\ncomplete -o default -F _tw_completions tw\n");
}

TEST(Completion, ZshScriptHandsEntriesToDescribe) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh not installed";
  TwEnv t;
  ASSERT_EQ(t.Run({"completion", "install", "zsh"}).exit_code, 0);
  // _describe comes from the completion system; a stand-in shows what it gets.
  auto r = runShell(t, "zsh",
                    {"-f", "-c",
                     "_describe() { print -r -- \"$1\"; print -rl -- \"${(@P)2}\" | head -3; }; "
                     "CURRENT=2; source \"$HOME/.zsh/completions/_tw\""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "command\nlogin:Authenticate with Tarnwick\nlogout:Log out of Tarnwick\n"
            "whoami:Display current authenticated user\n");
}

TEST(Completion, FishCompletesTheCommandWord) {
  if (shellPath("fish").empty()) GTEST_SKIP() << "fish not installed";
  TwEnv t;
  ASSERT_EQ(t.Run({"completion", "install", "fish"}).exit_code, 0);
  auto r = runShell(t, "fish",
                    {"--no-config", "-c",
                     "source $HOME/.config/fish/completions/tw.fish; complete -C 'tw de'"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "deploy\tDeploy project, Git repo, or webapp\n"
            "deployments\tList deployments and attach services\n");
}

TEST(Completion, BashCompletesFileNamesAfterTheCommandWord) {
  if (shellPath("bash").empty()) GTEST_SKIP() << "bash not installed";
  TwEnv t;
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "bash"}).exit_code, 0);
  auto env = t.env;
  env["INPUTRC"] = "/dev/null";
  std::string shown = runOnTerminal(shellPath("bash"), {"--norc", "--noprofile", "-i"}, env, t.work,
                                    typedSession("source \"$HOME/.bash_completion.d/tw\"\n"));
  EXPECT_EQ(linesStartingWith(shown, "ARGS:"), expectedArgsLines()) << shown;
}

TEST(Completion, ZshCompletesFileNamesAfterTheCommandWord) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh not installed";
  TwEnv t;
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "zsh"}).exit_code, 0);
  // The completion system finds _tw where install put it; the slash stays on
  // a completed directory name so that all shells show the same line.
  std::string shown = runOnTerminal(
      shellPath("zsh"), {"-f", "-i"}, t.env, t.work,
      typedSession("fpath=(\"$HOME/.zsh/completions\" $fpath); autoload -U compinit; compinit -u -D\n"
                   "unsetopt auto_remove_slash\n"));
  EXPECT_EQ(linesStartingWith(shown, "ARGS:"), expectedArgsLines()) << shown;
}

TEST(Completion, FishCompletesFileNamesAfterTheCommandWord) {
  if (shellPath("fish").empty()) GTEST_SKIP() << "fish not installed";
  TwEnv t;
  makeCompletionWorkDir(t);
  ASSERT_EQ(t.Run({"completion", "install", "fish"}).exit_code, 0);
  // fish loads the installed file itself, as it would for a user, once tw is
  // a command it can find.
  t.env["PATH"] = t.binary.substr(0, t.binary.rfind('/')) + ":" + t.env["PATH"];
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
                                               : typed + " -> " + std::to_string(candidates.size()) +
                                                     " candidates");
    candidates.clear();
  }
  std::vector<std::string> expected;
  for (const auto& line : kTypedLines) expected.push_back(line.completed);
  EXPECT_EQ(completed, expected) << r.out;
}

}  // namespace
}  // namespace tw::test
