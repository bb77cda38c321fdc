#include "front.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "base/text.h"
#include "cmd/completion.h"
#include "cmd/deployments.h"
#include "cmd/logs.h"
#include "cmd/pod.h"
#include "cmd/shared/command.h"
#include "config/config.h"

namespace tw {
namespace {

TEST(ParseDMFlag, AllFormsAnyPositionLastWins) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::string override_;
  } cases[] = {
      {{"--dm", "https://a.example"}, {}, "https://a.example"},
      {{"deploy", "--server=https://s.example/", "."}, {"deploy", "."}, "https://s.example"},
      {{"--dm=A", "--server", "B", "whoami"}, {"whoami"}, "B"},
      {{"--dm"}, {"--dm"}, ""},
      {{"x", "--deployment-manager"}, {"x", "--deployment-manager"}, ""},
      {{"--deployment-manager=a=b/", "logs", "-n", "5"}, {"logs", "-n", "5"}, "a=b"},
      {{"--dm=A", "--dm="}, {}, ""},
      {{"--DM=A", "--dmx=1"}, {"--DM=A", "--dmx=1"}, ""},
      {{"--dm", "--server", "x"}, {"x"}, "--server"},
      {{"a", "--server", " https://x.example// ", "b"}, {"a", "b"}, "https://x.example"},
  };
  for (const auto& c : cases) {
    config::SetDMOverride("");
    EXPECT_EQ(parseDMFlag(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(config::DMOverride(), c.override_) << testing::PrintToString(c.in);
  }
  config::SetDMOverride("");
}

TEST(ParseDMFlag, NotAfterTheDashDashThatEndsTheOptions) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::string override_;
  } cases[] = {
      {{"rm", "--", "--dm", "x"}, {"rm", "--", "--dm", "x"}, ""},
      {{"--dm=A", "rm", "--", "--server", "B", "--dm=C"}, {"rm", "--", "--server", "B", "--dm=C"}, "A"},
      {{"rm", "--", "--", "--deployment-manager=x"}, {"rm", "--", "--", "--deployment-manager=x"}, ""},
      // Taken as a value, "--" ends nothing: of the option itself, or of
      // a command's flag whose value may stand in the next word.
      {{"--dm", "--", "rm"}, {"rm"}, "--"},
      {{"logs", "-n", "--", "--dm", "x", "abc"}, {"logs", "-n", "--", "abc"}, "x"},
      {{"deploy", "--image", "--", "--server=B"}, {"deploy", "--image", "--"}, "B"},
      // A flag whose value follows its "=" takes no next word.
      {{"login", "--email", "--", "--dm", "x"}, {"login", "--email", "--", "--dm", "x"}, ""},
      {{"tunnel", "8080", "--", "--server", "x"}, {"tunnel", "8080", "--", "--server", "x"}, ""},
  };
  for (const auto& c : cases) {
    config::SetDMOverride("");
    EXPECT_EQ(parseDMFlag(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(config::DMOverride(), c.override_) << testing::PrintToString(c.in);
  }
  config::SetDMOverride("");
}

TEST(SettingsTemplate, SixLines) {
  std::string t = BuiltinSettingsTemplate();
  EXPECT_EQ(t.substr(0, 66), "# " + std::string(61, '=') + "\n# ");
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 6);
  EXPECT_NE(t.find("\n\nTW_DEPLOYMENT_MANAGER=https://"), std::string::npos);
  EXPECT_NE(t.find("\nTW_AUTH_URL=https://"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

std::string usageOf(const std::vector<std::string>& words) {
  const cmd::UsagePrinter* usage = HelpAsked(words);
  if (usage == nullptr) return "";
  std::ostringstream out;
  (*usage)(out);
  return out.str();
}

std::string allSpellings(const cmd::Command& c) {
  std::string out;
  for (const auto& n : c.names) out += n + " ";
  for (const auto& n : c.aliases) out += n + " ";
  return out;
}

// Whether `text` holds `word` with no letter, digit or dash on either side.
bool namesWord(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

// Every entry of the table and each of its sub-words: the spellings reach
// it, its help prints a usage that names each of its flags, and completion
// offers its names and flags.
void walk(const cmd::Command& c, const std::vector<std::string>& path, std::set<std::string>* seen) {
  SCOPED_TRACE(base::Join(path, " "));
  const std::string usage = usageOf(path.empty() ? std::vector<std::string>{} : [&] {
    auto words = path;
    words.push_back("--help");
    return words;
  }());
  if (c.help == cmd::HelpWord::Anywhere && c.usage) {
    EXPECT_FALSE(usage.empty());
    for (const auto& flag : c.flags) {
      bool named = false;
      for (const auto& spelling : flag.names) named = named || namesWord(usage, spelling);
      EXPECT_TRUE(named) << "the usage names none of " << base::Join(flag.names, ", ") << ":\n" << usage;
    }
  }
  for (const auto& s : c.subs) {
    for (const auto& spelling : s.names) {
      auto words = path;
      // The domains' actions follow the deployment ID.
      for (size_t i = 0; i < c.subAfter; ++i) words.push_back("d-1");
      words.push_back(spelling);
      const cmd::Route route = cmd::RouteWords(CommandTable(), words);
      EXPECT_EQ(route.deepest, &s) << spelling;
      if (spelling == s.names.front()) walk(s, words, seen);
    }
    for (const auto& alias : s.aliases) {
      auto words = path;
      for (size_t i = 0; i < c.subAfter; ++i) words.push_back("d-1");
      words.push_back(alias);
      EXPECT_EQ(cmd::RouteWords(CommandTable(), words).deepest, &s) << alias;
    }
  }
  seen->insert(base::Join(path, " "));
}

TEST(CommandTable, EverySpellingRoutesAndEveryHelpNamesItsFlags) {
  std::set<std::string> seen;
  std::set<std::string> spellings;
  for (const auto& entry : CommandTable()) {
    for (const auto& spelling : entry.names) {
      EXPECT_TRUE(spellings.insert(spelling).second) << "twice: " << spelling;
      EXPECT_EQ(cmd::RouteWords(CommandTable(), {spelling}).top, &entry) << spelling;
    }
    for (const auto& alias : entry.aliases) {
      EXPECT_TRUE(spellings.insert(alias).second) << "twice: " << alias;
      EXPECT_EQ(cmd::RouteWords(CommandTable(), {alias}).top, &entry) << alias;
    }
    walk(entry, {entry.names.front()}, &seen);
  }
  // The commands and sub-words the usage texts and completion rest on.
  for (const char* path : {"deploy", "deploy attach", "deployments ls", "domains d-1 add", "pod rm", "rm", "fs rm",
                           "completion install", "my", "whoami", "version", "logs"}) {
    const std::string want = std::string(path) == "logs" ? "log" : path;
    EXPECT_TRUE(seen.count(want) == 1) << path;
  }
}

TEST(CommandTable, CompletionOffersExactlyTheTablesWords) {
  // The command words: every entry's names but the hidden ones.
  std::vector<std::string> want;
  for (const auto& entry : CommandTable()) {
    for (const auto& name : entry.names) {
      if (name[0] != '_' && name[0] != '-') want.push_back(name);
    }
  }
  std::vector<std::string> got;
  for (const auto& line : cmd::CompletionCandidates(CommandTable(), {}, "")) {
    got.push_back(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ(got, want);

  // At each entry with sub-words, those; at each entry, its flags.
  for (const auto& entry : CommandTable()) {
    std::vector<std::string> before = {entry.names.front()};
    for (size_t i = 0; i < entry.subAfter; ++i) before.push_back("d-1");
    if (!entry.subs.empty()) {
      std::vector<std::string> subs, offered;
      for (const auto& s : entry.subs) {
        if (s.listed) subs.push_back(s.names.front());
      }
      for (const auto& line : cmd::CompletionCandidates(CommandTable(), before, "")) offered.push_back(line);
      if (entry.names.front() != "help") {
        EXPECT_EQ(offered, subs) << allSpellings(entry);
      }
    }
    std::vector<std::string> flags, offered;
    for (const auto& f : entry.flags) {
      if (const std::string w = cmd::OfferedFlag(f); !w.empty()) flags.push_back(w);
    }
    for (const auto& line : cmd::CompletionCandidates(CommandTable(), {entry.names.front()}, "-")) {
      offered.push_back(line);
    }
    EXPECT_EQ(offered, flags) << allSpellings(entry);
  }
}

// The usages printed from the table, whole: the flags with help in the
// usage line and in one column below, the about text between.
TEST(TableUsage, WholeTexts) {
  const struct {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"whoami", "-h"},
       "Usage: tw whoami [--json] [--check]\n"
       "  --json   The same as one JSON object\n"
       "  --check  Ask the auth server whom the session belongs to (renewing it when due); exit 1 when it refuses\n"},
      {{"logout", "--help"}, "Usage: tw logout\n"},
      {{"restart", "-h"}, "Usage: tw restart <PodID|DeploymentID>\n"},
      {{"open", "-h"},
       "Usage: tw open [DeploymentID]\n"
       "Opens the deployment's primary domain in the browser; without an ID, the\n"
       "deployment of the working directory (.tw-deployment-id).\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(usageOf(c.words), c.want) << base::Join(c.words, " ");
  // A flag with a value shows where it goes; one without help is not listed.
  std::ostringstream out;
  cmd::TableUsage("x y", "<ID>", "",
                  {{.names = {"-p", "--port"}, .value = true, .help = "The port"}, {{"--quiet"}}})(out);
  EXPECT_EQ(out.str(), "Usage: tw x y <ID> [--port=<value>]\n  --port=<value>  The port\n");
}

TEST(HelpWords, PrintTheUsageOfWhatTheWordsNameUnlessAFlagTookThem) {
  std::ostringstream pod, deployments, logs;
  cmd::printPodUsage(pod);
  cmd::printDeploymentsUsage(deployments);
  cmd::PrintLogsUsage(logs);
  struct Case {
    std::vector<std::string> words;
    std::string want;  // empty: no help; the command runs
  } cases[] = {
      {{"rm", "abc", "-a", "-h"}, pod.str()},
      {{"pod", "rm", "--help"}, pod.str()},
      {{"deploy", "attach", "db", "x", "-h"}, deployments.str()},
      {{"whoami", "--help"}, "Usage: tw whoami [--json] [--check]\n"},
      {{"version", "--help"}, "Usage: tw version\n"},
      {{"start", "-h", "abc"}, "Usage: tw start <PodID|DeploymentID>\n"},
      {{"backup", "d-1", "-h"}, "Usage: tw backup <DeploymentID> [output-file.tar.gz]\n"},
      {{"deploy", "x", "-h", "--port=9"}, "Usage: tw deploy [source] [name] [flags]\n"},
      {{"log", "abc", "--help"}, logs.str()},
      // A help word taken as a flag's value is the value.
      {{"deploy", "-t", "-h"}, ""},
      {{"login", "--token", "-h"}, ""},
      {{"logs", "-n", "-h"}, ""},
      // The tunnel passes its words on; "help" is a deployment ID to domains.
      {{"tunnel", "8080", "--help"}, ""},
      {{"domains", "help"}, ""},
      {{"__complete", "1", "deploy", "-h"}, ""},
      {{"help", "-h"}, ""},
      // After "--" a help word is a plain word, unless the "--" was a value.
      {{"rm", "--", "--help"}, ""},
      {{"fs", "rm", "--", "-h"}, ""},
      {{"domains", "--", "-h"}, ""},
      {{"logs", "-n", "--", "-h"}, logs.str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Join(c.words, " "));
    const std::string got = usageOf(c.words);
    if (c.want.find('\n') + 1 == c.want.size() || c.want.empty()) {
      EXPECT_EQ(got.substr(0, got.find('\n') + 1), c.want);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace tw
