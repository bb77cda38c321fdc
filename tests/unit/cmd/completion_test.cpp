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
      // The values the platform lists: database kinds and UIs where an
      // attach names one, templates as --template's value in every form
      // the shells hand over (bash splits "--template=g" at "=").
      {{"deployments", "attach", "db"}, "", "shared-mariadb mariadb postgres mongodb valkey"},
      {{"deployments", "attach", "db"}, "m", "mariadb mongodb"},
      {{"deployments", "attach", "dbui"}, "p", "phpmyadmin pgadmin"},
      {{"deployments", "attach", "db", "postgres"}, "", ""},  // then the deployment ID
      {{"deploy", "--template"}, "g", "ghost gitea"},
      {{"deploy", "-t"}, "n", "nextcloud n8n"},
      {{"deploy"}, "--template=w", "--template=wordpress"},
      {{"deploy", "--template", "="}, "m", "mediawiki matomo"},
      {{"update", "d-1", "-t"}, "pr", "prestashop"},
      {{"update"}, "-t=g", "-t=ghost -t=gitea"},
      {{"deploy", "--template", "ghost"}, "", ""},  // a project folder after the value
      {{"deploy", "--port"}, "", ""},               // a value with no list: the shell's own
      {{"domains"}, "", ""},                        // the deployment ID first
      {{"domains", "d-1"}, "", "list add set remove check"},
      {{"domain", "d-1", "add", "x.example"},
       "--cors",
       "--cors= --cors-methods= --cors-headers= --cors-credentials --cors-max-age="},
      {{"domains", "d-1", "ls"}, "-", "--json"},
      {{"completion"}, "", "bash zsh fish powershell install"},
      {{"completion", "install"}, "", "bash zsh fish powershell"},
      {{"deploy"}, "--p", "--port --private"},
      {{"deploy"}, "", ""},  // a project folder
      // A flag's value in the next word is no sub-word position.
      {{"deploy", "--port", "80"}, "--d", "--detach --dry-run"},
      {{"logs", "-n", "5"}, "--f", "--follow"},
      {{"log"}, "--t", "--tail --timestamps"},
      {{"whoami"}, "-", "--json --check"},
      {{"login"}, "--e", "--email="},
      {{"tunnel"}, "--", "--domain= --subdomain= --deployment-server= --update-client"},
      {{"version"}, "", ""},
      {{"nonsense"}, "", ""},
      // After "--" no flags, and no sub-words: every word is plain.
      {{"rm", "--"}, "-", ""},
      {{"pod", "rm", "-a", "--"}, "--", ""},
      {{"fs", "--"}, "", ""},
      {{"help", "--"}, "", ""},
      {{"--"}, "", ""},
      // Unless it was a flag's value.
      {{"logs", "-n", "--"}, "--f", "--follow"},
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

TEST(CompletionCandidates, DeploymentsWhereAnIDGoesAndOnlyThere) {
  int asked = 0;
  const DeploymentSource source = [&asked] {
    ++asked;
    return std::vector<DeploymentName>{{"d-1", "web"}, {"d-2", ""}};
  };
  struct Case {
    Words before;
    std::string current;
    std::string want;
  } cases[] = {
      {{"logs"}, "", "d-1 d-2"},
      {{"rm"}, "d-2", "d-2"},
      {{"pod", "rm", "-a"}, "", "d-1 d-2"},
      {{"pod", "restart"}, "", "d-1 d-2"},
      {{"stop"}, "", "d-1 d-2"},
      {{"backup"}, "", "d-1 d-2"},
      {{"update"}, "", "d-1 d-2"},
      {{"domains"}, "", "d-1 d-2"},
      {{"domains", "d-1"}, "", "list add set remove check"},
      {{"deployments", "attach", "db"}, "", "shared-mariadb mariadb postgres mongodb valkey"},  // the database first
      {{"deployments", "attach", "db", "mydb"}, "", "d-1 d-2"},
      {{"fs", "ls"}, "", "d-1: d-2:"},
      {{"fs", "rm", "-r"}, "d-1", "d-1:"},
      {{"fs", "cp"}, "", ""},  // a local path as likely: the shell's file names
      {{"fs", "cp"}, "d", "d-1: d-2:"},
      {{"fs", "cp", "d-1:/x"}, "d", "d-1: d-2:"},
      {{"fs", "ls"}, "d-1:", ""},
      {{"logs", "d-1"}, "", ""},
      {{"logs"}, "--t", "--tail --timestamps"},
      // After "--" the ID is still offered where it goes, and only there.
      {{"logs", "--"}, "", "d-1 d-2"},
      {{"rm", "-a", "--"}, "d", "d-1 d-2"},
      {{"fs", "rm", "-r", "--"}, "d-1", "d-1:"},
      {{"logs", "--", "d-1"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before) + " [" + c.current + "]");
    std::vector<std::string> words;
    for (const auto& line : CompletionCandidates(CommandTable(), c.before, c.current, source)) {
      words.push_back(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(base::Join(words, " "), c.want);
  }
  // The names go beside the IDs; nothing asks where no ID goes.
  EXPECT_EQ(CompletionCandidates(CommandTable(), {"logs"}, "d-1", source), (Words{"d-1\tweb"}));
  asked = 0;
  for (const Words& before : {Words{"deploy"}, Words{"whoami"}, Words{"fs"}, Words{}}) {
    (void)CompletionCandidates(CommandTable(), before, "", source);
  }
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace tw::cmd
