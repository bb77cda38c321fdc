// Completion scripts: printed, installed, and loaded into real shells.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw::test
