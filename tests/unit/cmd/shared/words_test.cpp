// How every command reads its words: flags and their values, help words,
// unknown flags, plain words, and "--", after which every word is plain.
#include "cmd/shared/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace tw::cmd {
namespace {

using Words = std::vector<std::string>;

// A flag of each kind: a boolean, a value in the next word or after "=",
// and a value only after "=".
const std::vector<FlagSpec>& testFlags() {
  static const std::vector<FlagSpec> flags = {
      {{"-f", "--follow"}}, {{"-n", "--tail"}, true}, {{"--port"}, true, false}};
  return flags;
}

// The flags given, as "name=value" ("name" for a boolean), joined by spaces.
std::string given(const Words& words) {
  Words out;
  for (const auto& g : GivenFlags(words, testFlags())) {
    out.push_back(g.flag->value ? g.flag->names.back() + "=" + g.value : g.flag->names.back());
  }
  return base::Join(out, " ");
}

TEST(Words, DashDashEndsTheOptionsUnlessItIsAFlagsValue) {
  struct Case {
    Words words;
    Words plain;
    size_t end;  // where the options end (words.size(): nowhere)
    std::string given;
    bool help;
    std::string error;  // of checkFlags; empty: none
  } cases[] = {
      // Without "--", as ever: dashed words are flags or refused.
      {{"abc", "-f", "def"}, {"abc", "def"}, 3, "--follow", false, ""},
      {{"abc", "-x"}, {"abc"}, 2, "", false, "unknown flag -x"},
      {{"abc", "--help"}, {"abc"}, 2, "", true, ""},
      // After "--" every word is plain: a flag's spelling, a help word, an
      // unknown flag, another "--"; the "--" itself is none.
      {{"--", "--yes"}, {"--yes"}, 0, "", false, ""},
      {{"-f", "--", "-f", "-n", "5"}, {"-f", "-n", "5"}, 1, "--follow", false, ""},
      {{"--", "--help"}, {"--help"}, 0, "", false, ""},
      {{"--", "-h", "-x"}, {"-h", "-x"}, 0, "", false, ""},
      {{"a", "--", "b", "--", "c"}, {"a", "b", "--", "c"}, 1, "", false, ""},
      {{"--"}, {}, 0, "", false, ""},
      // Before it, everything holds.
      {{"-x", "--", "-y"}, {"-y"}, 1, "", false, "unknown flag -x"},
      {{"-h", "--", "abc"}, {"abc"}, 1, "", true, ""},
      {{"--tail=3", "--", "--tail=4"}, {"--tail=4"}, 1, "--tail=3", false, ""},
      // A "--" taken as a flag's value is that value.
      {{"-n", "--", "abc"}, {"abc"}, 3, "--tail=--", false, ""},
      {{"-n", "--", "--", "-x"}, {"-x"}, 2, "--tail=--", false, ""},
      {{"--port=--", "--", "-"}, {"-"}, 1, "--port=--", false, ""},
      // A flag whose value goes after "=" never takes the "--".
      {{"--port", "--", "x"}, {"x"}, 1, "", false, "flag --port needs a value"},
      // A value-taking flag just before "--" has taken it; none is left.
      {{"abc", "-n"}, {"abc"}, 2, "", false, "flag -n needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(PlainWords(c.words, testFlags()), c.plain);
    EXPECT_EQ(OptionsEnd(c.words, testFlags()), c.end);
    EXPECT_EQ(given(c.words), c.given);
    EXPECT_EQ(HelpRequested(c.words, testFlags()), c.help);
    auto err = CheckFlags(c.words, testFlags());
    EXPECT_EQ(err ? err->message() : "", c.error);
    EXPECT_EQ(FlagGiven(c.words, testFlags(), testFlags()[0]), c.given.find("--follow") != std::string::npos);
  }
}

TEST(Words, ALoneDashIsPlainAfterDashDashWhateverTheCommandMakesOfItBefore) {
  struct Case {
    Words words;
    Words plain;    // a lone "-" plain everywhere
    Words ignored;  // a lone "-" ignored before "--"
  } cases[] = {
      {{"-", "abc"}, {"-", "abc"}, {"abc"}},
      {{"-", "--", "-"}, {"-", "-"}, {"-"}},
      {{"--", "-", "abc"}, {"-", "abc"}, {"-", "abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(PlainWords(c.words, {}), c.plain);
    EXPECT_EQ(PlainWords(c.words, {}, LoneDash::Ignored), c.ignored);
  }
}

}  // namespace
}  // namespace tw::cmd
