// What completion offers for the words typed so far: the same for every
// shell, since each script asks tw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "cmd/completion.h"
#include "front.h"

namespace tw::cmd {
namespace {

using Words = std::vector<std::string>;

// The offered words without their descriptions, joined by spaces.
std::string offered(const Words& before, const std::string& current) {
  std::vector<std::string> words;
  for (const auto& line : CompletionCandidates(CommandTable(), before, current))
    words.push_back(line.substr(0, line.find('\t')));
  return base::Join(words, " ");
}

TEST(CompletionCandidates, CommandsSubWordsAndFlagsByPosition) {
  struct Case {
    Words before;
    std::string current;
    std::string want;
  } cases[] = {
      {{}, "de", "deploy deployments del delete"},
      {{}, "do", "domains domain"},
      {{}, "--", ""},
      {{"help"}, "st", "start stop"},
      {{"fs"}, "", "ls cp rm"},
      {{"fs", "cp"}, "", ""},  // local paths: the shell's file names
      {{"fs", "rm", "d-1:/x"}, "-", "--recursive --force"},
      {{"fs", "list"}, "--", "--json"},
      {{"my"}, "d", "db dbui"},
      {{"my", "--json"}, "", "pod db dbui"},
      {{"pod"}, "", "ls rm start stop restart"},
      {{"pod", "remove", "d-1"}, "--", "--all --volumes --yes --force"},
      {{"delete"}, "--v", "--volumes"},
      {{"deployments"}, "", "ls attach"},
      {{"deployments", "attach"}, "", "db dbui"},
      {{"deployments", "attach", "db"}, "", ""},
      {{"domains"}, "", ""},  // the deployment ID first
      {{"domains", "d-1"}, "", "list add set remove check"},
      {{"domain", "d-1", "add", "x.example"}, "--cors", "--cors= --cors-methods= --cors-headers= --cors-credentials --cors-max-age="},
      {{"domains", "d-1", "ls"}, "-", "--json"},
      {{"completion"}, "", "bash zsh fish powershell install"},
      {{"completion", "install"}, "", "bash zsh fish powershell"},
      {{"deploy"}, "--p", "--port --private"},
      {{"deploy"}, "", ""},  // a project folder
      // A flag's value in the next word is no sub-word position.
      {{"deploy", "--port", "80"}, "--d", "--dry-run"},
      {{"logs", "-n", "5"}, "--f", "--follow"},
      {{"log"}, "--t", "--tail --timestamps"},
      {{"whoami"}, "-", "--json"},
      {{"login"}, "--e", "--email="},
      {{"tunnel"}, "--", "--domain= --subdomain= --deployment-server= --update-client"},
      {{"version"}, "", ""},
      {{"nonsense"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before) + " [" + c.current + "]");
    EXPECT_EQ(offered(c.before, c.current), c.want);
  }
}

TEST(CompletionCandidates, CommandWordsCarryTheirDescriptions) {
  const auto lines = CompletionCandidates(CommandTable(), {}, "whoa");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "whoami\tDisplay current authenticated user and Velmora ID");
}

}  // namespace
}  // namespace tw::cmd
