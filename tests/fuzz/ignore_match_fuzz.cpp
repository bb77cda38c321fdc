// The ignore-pattern matcher of the deploy payload (cmd::WildMatch and
// cmd::IgnoreRules). The input is a pattern, a line feed and a name. The
// matcher is compared with a table-driven matcher over git's glob language
// (* ? ** [..] [!..] [^..] [:class:] and \ escapes, "/" as separator, code
// points, a malformed pattern matches nothing); a name written as an
// escaped pattern matches itself and no longer name, and the input read
// as a whole ignore file never breaks a query. With letter case folded, a
// match does not depend on the case of the name's letters.
#include <optional>
#include <string>
#include <vector>

#include "cmd/shared/ignore_rules.h"
#include "cmd/shared/wild_match.h"
#include "fuzz_check.h"

namespace {

using CodePoints = std::vector<char32_t>;

// Code points of a text; a byte that starts no valid sequence (overlong
// forms and surrogates are not valid) stands for itself above the Unicode
// range, so that it equals only the same byte.
CodePoints decode(std::string_view s, std::vector<size_t>* starts = nullptr) {
  CodePoints out;
  for (size_t i = 0; i < s.size();) {
    if (starts != nullptr) starts->push_back(i);
    char32_t cp;
    size_t len;
    if (tw::fuzz::DecodeUTF8(s, i, &cp, &len)) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0x110000 + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

// The members of each [:name:] class, spelled out; ASCII only, and
// [:space:] without \v and \f, as git has them.
std::optional<std::string_view> namedClass(const CodePoints& name) {
  static const struct {
    const char* name;
    std::string_view members;
  } classes[] = {
      {"alpha", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"digit", "0123456789"},
      {"alnum", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"lower", "abcdefghijklmnopqrstuvwxyz"},
      {"xdigit", "0123456789abcdefABCDEF"},
      {"blank", " \t"},
      {"space", " \t\n\r"},
      {"punct", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"graph",
       "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"print",
       " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"cntrl", std::string_view("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27"
                                 "\30\31\32\33\34\35\36\37\177",
                                 33)},
  };
  for (const auto& c : classes) {
    if (CodePoints(c.name, c.name + std::string_view(c.name).size()) == name) return c.members;
  }
  return std::nullopt;
}

struct Range {
  char32_t lo, hi;
};
struct Item {
  // Star: any run without "/"; Stars: any run; Dirs: nothing, or any run
  // that ends in "/" (a "**/" that follows the start or a "/").
  enum Kind { Literal, Any, Class, Star, Stars, Dirs };
  explicit Item(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;
  bool negated = false;
  std::vector<Range> ranges;
  std::vector<std::string_view> named;
};

// The class after "[" at p[i]; nullopt when unclosed or naming an unknown
// [:class:]. "]" as first member, "-" at either end, and "[:" with no ":]"
// after it are members like any other.
std::optional<Item> parseClass(const CodePoints& p, size_t& i) {
  Item cls(Item::Class);
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    cls.negated = true;
    ++i;
  }
  std::optional<char32_t> prev;
  for (bool first = true;; first = false) {
    if (i >= p.size()) return std::nullopt;
    if (p[i] == ']' && !first) {
      ++i;
      return cls;
    }
    char32_t c = p[i++];
    if (c == '\\') {
      if (i >= p.size()) return std::nullopt;
      c = p[i++];
    } else if (c == '-' && prev && i < p.size() && p[i] != ']') {
      char32_t hi = p[i++];
      if (hi == '\\') {
        if (i >= p.size()) return std::nullopt;
        hi = p[i++];
      }
      cls.ranges.push_back({*prev, hi});
      prev.reset();
      continue;
    } else if (c == '[' && i < p.size() && p[i] == ':') {
      size_t close = i + 1;
      while (close < p.size() && p[close] != ']') ++close;
      if (close >= p.size()) return std::nullopt;
      if (close > i + 1 && p[close - 1] == ':') {
        const auto members = namedClass(CodePoints(p.begin() + i + 1, p.begin() + close - 1));
        if (!members) return std::nullopt;
        cls.named.push_back(*members);
        i = close + 1;
        prev.reset();
        continue;
      }
    }
    cls.ranges.push_back({c, c});
    prev = c;
  }
}

std::optional<std::vector<Item>> parse(const CodePoints& p) {
  std::vector<Item> items;
  size_t i = 0;
  while (i < p.size()) {
    const size_t at = i;
    const char32_t c = p[i++];
    if (c == '*') {
      while (i < p.size() && p[i] == '*') ++i;
      const bool twin = i - at > 1 && (at == 0 || p[at - 1] == '/');
      if (twin && i < p.size() && p[i] == '/') {
        items.emplace_back(Item::Dirs);
        ++i;
      } else if (twin && (i == p.size() || (p[i] == '\\' && i + 1 < p.size() && p[i + 1] == '/'))) {
        items.emplace_back(Item::Stars);
      } else {
        items.emplace_back(Item::Star);
      }
    } else if (c == '?') {
      items.emplace_back(Item::Any);
    } else if (c == '\\') {
      if (i >= p.size()) return std::nullopt;
      items.emplace_back(Item::Literal, p[i++]);
    } else if (c == '[') {
      auto cls = parseClass(p, i);
      if (!cls) return std::nullopt;
      items.push_back(std::move(*cls));
    } else {
      items.emplace_back(Item::Literal, c);
    }
  }
  return items;
}

bool matchesOne(const Item& item, char32_t c) {
  switch (item.kind) {
    case Item::Any:
      return c != '/';
    case Item::Literal:
      return item.ch == c;
    case Item::Class: {
      bool hit = false;
      for (const Range& r : item.ranges) hit = hit || (r.lo <= c && c <= r.hi);
      for (std::string_view members : item.named) {
        hit = hit || (c < 0x80 && members.find(static_cast<char>(c)) != std::string_view::npos);
      }
      return c != '/' && hit != item.negated;
    }
    default:
      break;
  }
  return false;
}

// Whole-text match by dynamic programming over (item, character) pairs.
bool reference(const std::vector<Item>& items, const CodePoints& t) {
  const size_t n = t.size();
  // next[j]: the items after the current one match t[j..].
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (size_t i = items.size(); i-- > 0;) {
    bool slashAhead = false;  // Dirs: some "/" at or after j has a match behind it
    for (size_t j = n + 1; j-- > 0;) {
      switch (items[i].kind) {
        case Item::Star:
          cur[j] = next[j] || (j < n && t[j] != '/' && cur[j + 1]);
          break;
        case Item::Stars:
          cur[j] = next[j] || (j < n && cur[j + 1]);
          break;
        case Item::Dirs:
          slashAhead = j < n && ((t[j] == '/' && next[j + 1]) || slashAhead);
          cur[j] = next[j] || slashAhead;
          break;
        default:
          cur[j] = j < n && matchesOne(items[i], t[j]) && next[j + 1];
          break;
      }
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

// The name as a pattern that matches exactly it.
std::string escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The name as an ignore-file line: every character escaped, so that no
// "#", "!", white space or wildcard in it means anything.
std::string escapedLine(std::string_view name) {
  std::vector<size_t> starts;
  decode(name, &starts);
  std::string out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : name.size();
    out += '\\';
    out += name.substr(starts[k], end - starts[k]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tw::fuzz::AsText(data, size);
  const size_t lf = text.find('\n');
  const std::string pattern(text.substr(0, lf));
  const std::string name(lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1));

  const std::u32string glob = tw::cmd::DecodeGlob(pattern);
  const bool got = tw::cmd::WildMatch(glob, name);
  const auto items = parse(decode(pattern));
  if (!items) {
    FUZZ_CHECK(!got, "a malformed pattern matched");
  } else {
    FUZZ_CHECK(got == reference(*items, decode(name)), "the matcher and the reference disagree");
  }

  // Where letter case folds, the letters' case in the name never matters,
  // and without ASCII letters folding changes nothing.
  std::string lower = name, upper = name;
  bool letters = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    letters = letters || lower[i] != upper[i];
  }
  const bool folded = tw::cmd::WildMatch(glob, name, true);
  FUZZ_CHECK(folded == tw::cmd::WildMatch(glob, lower, true) && folded == tw::cmd::WildMatch(glob, upper, true),
             "a folded match depends on the name's letter case");
  if (!letters) FUZZ_CHECK(folded == got, "folding changed a match of a name without letters");

  FUZZ_CHECK(tw::cmd::WildMatch(tw::cmd::DecodeGlob(escaped(name)), name), "an escaped name does not match itself");
  FUZZ_CHECK(!tw::cmd::WildMatch(tw::cmd::DecodeGlob(escaped(name)), name + "x"),
             "an escaped name matches a longer one");
  FUZZ_CHECK(tw::cmd::WildMatch(tw::cmd::DecodeGlob("*"), name) == (name.find('/') == std::string::npos),
             "* does not match exactly the names without /");

  // A line naming the last element leaves the entry out at any depth, and
  // a "!" line after it brings the entry back.
  const size_t cut = name.find_last_of('/');
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (!base.empty() && base.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
    tw::cmd::IgnoreRules rules;
    rules.AddFile("", escapedLine(base) + "\n");
    FUZZ_CHECK(rules.Ignored(base, false) && rules.Ignored("d/" + base, false),
               "a line naming the entry does not leave it out");
    const bool alwaysOut = tw::cmd::AlwaysLeftOut(base, false);
    rules.AddFile("", "!" + escapedLine(base) + "\n");
    FUZZ_CHECK(rules.Ignored("d/" + base, false) == alwaysOut, "a later ! line does not bring the entry back");
  }

  // The whole input as an ignore file: any query answers.
  tw::cmd::IgnoreRules whole;
  whole.AddFile("d", text);
  (void)whole.Ignored("d/" + name, true);
  (void)whole.Ignored(name, false);
  return 0;
}
