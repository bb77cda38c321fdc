#include "base/text.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/form.h"

namespace tw::base {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"login", "\"login\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
      {std::string("\x07\x08\x0c\x0b", 4), "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[0m", "\"\\x1b[0m\""},
      {"\x7f", "\"\\x7f\""},
      {"bad\xff\xfe", "\"bad\\xff\\xfe\""},
      {"\xc3", "\"\\xc3\""},                                         // truncated sequence
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable stays
      {"\xc2\xa0", "\"\\u00a0\""},                                   // no-break space
      {"\xe2\x80\x8b", "\"\\u200b\""},                               // zero-width space
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                       // tag character
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Pad, CountsCodePointsNotBytes) {
  EXPECT_EQ(PadRight("abc", 6), "abc   ");
  EXPECT_EQ(PadRight("\xc3\xa9t\xc3\xa9", 5), "\xc3\xa9t\xc3\xa9  ");
  EXPECT_EQ(PadRight("longer than width", 4), "longer than width");
  EXPECT_EQ(CodePointCount("\xe2\x9c\x93\xff"), 2u);
}

TEST(Trim, RemovesAsciiAndUnicodeSpace) {
  EXPECT_EQ(Trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xff "), "\xff");
  EXPECT_EQ(TrimRightChars("https://x///", "/"), "https://x");
  EXPECT_EQ(TrimChars("'\"'v'a\"'\"", "\"'"), "v'a");
}

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(Fields, SplitsAtWhiteSpaceCharactersNotBytes) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n", {}},
      {"  a \t b\n", {"a", "b"}},
      // 0xA0 and 0x85 as the last byte of a letter's UTF-8 sequence.
      {"voil\xc3\xa0  tw", {"voil\xc3\xa0", "tw"}},
      {"x\xe1\xba\x85y z", {"x\xe1\xba\x85y", "z"}},
      // The same values as characters: no-break space, next line, em space.
      {"a\xc2\xa0"
       "b\xc2\x85"
       "c\xe2\x80\x83"
       "d",
       {"a", "b", "c", "d"}},
      // Stray bytes are not characters, so not white space either.
      {"\xa0\x85 x", {"\xa0\x85", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.in), c.out) << Quote(c.in);
}

TEST(ParseInt64, SignsAndRange) {
  long long v = 0;
  EXPECT_TRUE(ParseInt64("+42", &v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(ParseInt64("-9223372036854775808", &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(ParseInt64("9223372036854775808", &v));
  EXPECT_FALSE(ParseInt64("12a", &v));
  EXPECT_FALSE(ParseInt64("-", &v));
  EXPECT_FALSE(ParseInt64(" 1", &v));
}

TEST(Inert, ReplacesWhatATerminalWouldObey) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain name-1.example", "plain name-1.example"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},  // retitle, clear screen
      {"row\r\nforged | row", "row??forged | row"},   // no line of its own
      {"del\x7f c1\xc2\x9b"
       "31m",
       "del? c1?31m"},                                                     // DEL, C1 CSI as UTF-8
      {"stray\x9b byte", "stray? byte"},                                   // C1 CSI as a lone byte
      {"caf\xc3\xa9 \xe2\x9c\x93 \xff", "caf\xc3\xa9 \xe2\x9c\x93 \xff"},  // text and other bytes kept
      {std::string("nul\0byte", 8), "nul?byte"},
      // Bidirectional controls that make a name read backwards, and
      // characters that hide: U+202E, U+2066..2069, U+200E/F, U+200B,
      // U+2028/9, U+FEFF.
      {"\xE2\x80\xAE"
       "exe.txt",
       "?exe.txt"},
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9"
       "c\xE2\x80\x8E"
       "d\xE2\x80\x8F",
       "a?b?c?d?"},
      {"zero\xE2\x80\x8Bwidth\xE2\x80\xA8line\xE2\x80\xA9para\xEF\xBB\xBF", "zero?width?line?para?"},
      // The joiners stay: scripts and emoji are made with them.
      {"\xE0\xA4\x95\xE2\x80\x8C\xE0\xA4\xB7 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "\xE0\xA4\x95\xE2\x80\x8C\xE0\xA4\xB7 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Inert(c.in), c.out) << Quote(c.in);
}

TEST(Inert, CanKeepLineFeedsOfServerProse) {
  EXPECT_EQ(Inert("step 1\nstep 2\r\n\x1b[1m", true), "step 1\nstep 2?\n?[1m");
}

// Paths quoted as git quotes them with core.quotePath=false, and beyond git
// where a name would act on the terminal.
TEST(QuotePath, QuotesOnlyWhatNeedsItAsGitDoes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"src/main.js", "src/main.js"},
      {"with space.txt", "with space.txt"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},  // UTF-8 stays
      {"new?line.txt", "new?line.txt"},
      {"new\nline.txt", "\"new\\nline.txt\""},
      {"tab\there", "\"tab\\there\""},
      {"q\"uote", "\"q\\\"uote\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
      {"esc\x1b[2J", "\"esc\\033[2J\""},
      {std::string("nul\0", 4), "\"nul\\000\""},
      {"del\x7f", "\"del\\177\""},
      // Beyond git: C1 controls, a stray C1 byte, bidirectional and
      // invisible characters go in octal too; other bytes stay.
      {"c1\xc2\x9b", "\"c1\\302\\233\""},
      {"stray\x9b", "\"stray\\233\""},
      {"\xE2\x80\xAE"
       "exe.txt",
       "\"\\342\\200\\256exe.txt\""},
      {"zw\xE2\x80\x8B", "\"zw\\342\\200\\213\""},
      {"latin1 \xe9", "latin1 \xe9"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotePath(c.in), c.out) << Quote(c.in);
  EXPECT_EQ(QuotePathAlways("#x"), "\"#x\"");
}

TEST(CutText, CutsAtACharacterBoundaryAndSaysSo) {
  EXPECT_EQ(CutText("short", 5), "short");
  EXPECT_EQ(CutText("longer", 4), "long\xE2\x80\xA6");
  // "é" is two bytes: a cut inside it drops the whole character.
  EXPECT_EQ(CutText("ab\xC3\xA9", 3), "ab\xE2\x80\xA6");
  EXPECT_EQ(CutText(std::string(1 << 20, 'x'), 64 * 1024).size(), 64 * 1024 + 3);
}

TEST(IncompleteUTF8Tail, KeepsBackOnlyASequenceStillToBeFinished) {
  struct Case {
    std::string text;
    size_t tail;
  } cases[] = {
      {"", 0},
      {"plain", 0},
      {"caf\xC3", 1},            // é cut after its lead byte
      {"caf\xC3\xA9", 0},        // é whole
      {"\xE6\x97", 2},           // 日 cut after two of three
      {"\xF0\x9F\x91", 3},       // an emoji cut after three of four
      {"\xF0\x9F\x91\xA9", 0},   // whole
      {"x\x80\x80\x80\x80", 0},  // stray continuation bytes: nothing to wait for
      {"\xFF", 0},               // no lead byte at all
  };
  for (const auto& c : cases) EXPECT_EQ(IncompleteUTF8Tail(c.text), c.tail) << Quote(c.text);
}

TEST(Sprintf, TakesStdStrings) {
  std::string word = "x";
  EXPECT_EQ(Sprintf("%s=%d %.2f", word, 3, 2.0 / 1024 * 1024), "x=3 2.00");
  EXPECT_EQ(Sprintf("no args %"), "no args %");
}

TEST(Form, EncodesLikeUrlValues) {
  EXPECT_EQ(QueryEscape("a b+c/d?e=f&g~h_i.j-k\xc3\xa9"), "a+b%2Bc%2Fd%3Fe%3Df%26g~h_i.j-k%C3%A9");
  FormValues v{{"tail", {"100"}}, {"follow", {"true"}}, {"pod_id", {"p 1"}}, {"a", {"1", "2"}}};
  EXPECT_EQ(FormEncode(v), "a=1&a=2&follow=true&pod_id=p+1&tail=100");
  EXPECT_EQ(FormEncode({}), "");
}

TEST(ErrorValue, WrapKeepsTextAndKind) {
  Error inner("session expired, please log in again", ErrorKind::SessionExpired);
  Error outer = Error::Wrap("backup failed", Error::Wrap("refresh", inner));
  EXPECT_EQ(outer.message(), "backup failed: refresh: session expired, please log in again");
  EXPECT_TRUE(outer.Is(ErrorKind::SessionExpired));
  EXPECT_FALSE(Error("x").Is(ErrorKind::SessionExpired));
}

}  // namespace
}  // namespace tw::base
