// The ignore-pattern matcher of the deploy payload (cmd::wildcardMatch and
// cmd::isPathIgnored). The input is a pattern, a line feed and a name. The
// matcher is compared with a plain recursive matcher over the same pattern
// language (* ? [a-z] [^...] and \ escapes, code points, a malformed pattern
// matches nothing), and a name written as an escaped pattern matches itself.
#include <optional>
#include <string>
#include <vector>

#include "cmd/deploy.h"
#include "fuzz_check.h"

namespace {

using CodePoints = std::vector<char32_t>;

// Code points of a text; a byte that starts no valid sequence (overlong
// forms and surrogates are not valid) stands for itself above the Unicode
// range, so that it equals only the same byte.
CodePoints decode(std::string_view s) {
  CodePoints out;
  for (size_t i = 0; i < s.size();) {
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

struct Range {
  char32_t lo, hi;
};
struct Item {
  enum Kind { Literal, Any, Star, Class };
  explicit Item(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;
  bool negated = false;
  std::vector<Range> ranges;
};

// The pattern as items; nullopt when it is malformed: a trailing "\", or a
// class that is empty, unclosed, or holds an unescaped "-" or "]" where a
// member should start.
std::optional<std::vector<Item>> parse(const CodePoints& p) {
  std::vector<Item> items;
  size_t i = 0;
  auto member = [&](char32_t* out) {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
    if (p[i] == '\\' && ++i >= p.size()) return false;
    *out = p[i++];
    return true;
  };
  while (i < p.size()) {
    const char32_t c = p[i++];
    if (c == '*') {
      items.emplace_back(Item::Star);
    } else if (c == '?') {
      items.emplace_back(Item::Any);
    } else if (c == '\\') {
      if (i >= p.size()) return std::nullopt;
      items.emplace_back(Item::Literal, p[i++]);
    } else if (c == '[') {
      Item cls(Item::Class);
      if (i < p.size() && p[i] == '^') {
        cls.negated = true;
        ++i;
      }
      for (;;) {
        if (i >= p.size()) return std::nullopt;
        if (p[i] == ']' && !cls.ranges.empty()) {
          ++i;
          break;
        }
        Range r{};
        if (!member(&r.lo)) return std::nullopt;
        r.hi = r.lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!member(&r.hi)) return std::nullopt;
        }
        cls.ranges.push_back(r);
      }
      items.push_back(std::move(cls));
    } else {
      items.emplace_back(Item::Literal, c);
    }
  }
  return items;
}

bool matchesOne(const Item& item, char32_t c) {
  switch (item.kind) {
    case Item::Any: return true;
    case Item::Literal: return item.ch == c;
    case Item::Class: {
      bool hit = false;
      for (const Range& r : item.ranges) hit = hit || (r.lo <= c && c <= r.hi);
      return hit != item.negated;
    }
    case Item::Star: break;
  }
  return false;
}

// Whole-name match by dynamic programming over (item, character) pairs.
bool reference(const std::vector<Item>& items, const CodePoints& name) {
  const size_t cols = name.size() + 1;
  // ok[j] for the items from i on: they match name[j..].
  std::vector<char> next(cols, 0), cur(cols, 0);
  next[name.size()] = 1;
  for (size_t i = items.size(); i-- > 0;) {
    for (size_t j = cols; j-- > 0;) {
      if (items[i].kind == Item::Star) {
        cur[j] = next[j] || (j < name.size() && cur[j + 1]);
      } else {
        cur[j] = j < name.size() && matchesOne(items[i], name[j]) && next[j + 1];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tw::fuzz::AsText(data, size);
  const size_t lf = text.find('\n');
  const std::string pattern(text.substr(0, lf));
  const std::string name(lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1));

  const bool got = tw::cmd::wildcardMatch(pattern, name);
  const auto items = parse(decode(pattern));
  if (!items) {
    FUZZ_CHECK(!got, "a malformed pattern matched");
  } else {
    FUZZ_CHECK(got == reference(*items, decode(name)), "the matcher and the reference disagree");
  }

  FUZZ_CHECK(tw::cmd::wildcardMatch(escaped(name), name), "an escaped name does not match itself");
  FUZZ_CHECK(!tw::cmd::wildcardMatch(escaped(name), name + "x"), "an escaped name matches a longer one");
  FUZZ_CHECK(tw::cmd::wildcardMatch("*", name), "* does not match every name");

  // A pattern naming the last element leaves the entry out, wherever it is.
  const size_t cut = name.find_last_of('/');
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  FUZZ_CHECK(tw::cmd::isPathIgnored(name, {escaped(base)}), "a pattern naming the entry does not ignore it");
  return 0;
}
