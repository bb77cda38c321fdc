// Globbing as git's wildmatch does for paths, on code points.
#include "cmd/shared/wild_match.h"

#include <cstdint>
#include <vector>

#include "base/text.h"

namespace tw::cmd {
namespace {

// A byte that starts no valid UTF-8 sequence becomes this plus the byte:
// above Unicode, so it equals only the same stray byte (an overlong C0 AA is
// two such bytes, never a "*").
constexpr char32_t kStray = 0x110000;
// "No previous class member": not a value any text character can take.
constexpr char32_t kNone = 0xFFFFFFFF;

char32_t charAt(std::string_view s, size_t i, size_t* len) {
  const long cp = base::DecodeRune(s, i, len);
  return cp < 0 ? kStray + static_cast<unsigned char>(s[i]) : static_cast<char32_t>(cp);
}

// --- Wildmatch ---

// Outcomes of one attempt. The two aborts cut the back-tracking of the "*"
// that encloses a failed attempt: none of its later starts can succeed
// either (AbortAll), or only a "**" further out may still (AbortToStarStar).
enum class Wild : uint8_t { Match, NoMatch, AbortAll, AbortToStarStar };

bool isGlobSpecial(char32_t c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Letter case as git folds it where names ignore it (core.ignoreCase): ASCII
// letters only.
char32_t lowerAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char32_t otherCaseAscii(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return c;
}

bool equalsAscii(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Membership in a [:name:] class; false in *known when the name is none.
// ASCII only, with git's sets: [:space:] leaves out \v and \f.
bool inNamedClass(std::u32string_view name, char32_t c, bool* known) {
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7F;
  *known = true;
  if (equalsAscii(name, "alnum")) return upper || lower || digit;
  if (equalsAscii(name, "alpha")) return upper || lower;
  if (equalsAscii(name, "blank")) return c == ' ' || c == '\t';
  if (equalsAscii(name, "cntrl")) return c < 0x20 || c == 0x7F;
  if (equalsAscii(name, "digit")) return digit;
  if (equalsAscii(name, "graph")) return graph;
  if (equalsAscii(name, "lower")) return lower;
  if (equalsAscii(name, "print")) return graph || c == ' ';
  if (equalsAscii(name, "punct")) return graph && !upper && !lower && !digit;
  if (equalsAscii(name, "space")) return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (equalsAscii(name, "upper")) return upper;
  if (equalsAscii(name, "xdigit")) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  *known = false;
  return false;
}

// The class whose "[" is at p[*pi]: whether it holds c, with *pi left on its
// closing "]"; false in *wellFormed when it is unclosed or names an unknown
// [:class:]. The first member may be "]"; "-" between two members makes a
// range unless it ends the class; "[:" without a matching ":]" is a plain
// "[" followed by ":". With `fold` (c is then in lower case), a range or a
// [:class:] holds a letter when it holds either case of it; a member named
// alone is compared as written, so that an upper-case one never matches, as
// with git.
bool classHolds(std::u32string_view p, size_t* pi, char32_t c, bool fold, bool* wellFormed) {
  const char32_t other = fold ? otherCaseAscii(c) : c;
  size_t k = *pi + 1;
  const bool negated = k < p.size() && (p[k] == '!' || p[k] == '^');
  if (negated) ++k;
  bool hit = false;
  char32_t prev = kNone;
  *wellFormed = false;
  for (;;) {
    if (k >= p.size()) return false;
    char32_t m = p[k];
    if (m == '\\') {
      if (++k >= p.size()) return false;
      m = p[k];
      hit = hit || c == m;
    } else if (m == '-' && prev != kNone && k + 1 < p.size() && p[k + 1] != ']') {
      char32_t hi = p[++k];
      if (hi == '\\') {
        if (++k >= p.size()) return false;
        hi = p[k];
      }
      hit = hit || (prev <= c && c <= hi) || (prev <= other && other <= hi);
      m = kNone;
    } else if (m == '[' && k + 1 < p.size() && p[k + 1] == ':') {
      const size_t s = k + 2;
      size_t j = s;
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) return false;
      if (j > s && p[j - 1] == ':') {
        bool known = false;
        const std::u32string_view name = p.substr(s, j - 1 - s);
        hit = inNamedClass(name, c, &known) || inNamedClass(name, other, &known) || hit;
        if (!known) return false;
        k = j;
        m = kNone;
      } else {
        hit = hit || c == m;
      }
    } else {
      hit = hit || c == m;
    }
    prev = m;
    if (++k < p.size() && p[k] == ']') break;
  }
  *pi = k;
  *wellFormed = true;
  return hit != negated;
}

// One pattern against one text, with "/" as the separator.
class Wildmatcher {
 public:
  // `fold`: ASCII letters match either case.
  Wildmatcher(std::u32string_view p, std::string_view t, bool fold) : p_(p), t_(t), fold_(fold) {}
  // `start`: where the pattern counts as beginning, so that a "**" there
  // behaves as if it followed a "/".
  bool Matches(size_t start) { return run(0, 0, start) == Wild::Match; }

 private:
  // The attempt at p[pi..] against t[ti..].
  Wild run(size_t pi, size_t ti, size_t start);
  // The attempt after a "*", whose pattern starts there.
  Wild attempt(size_t pi, size_t ti);
  // The back-tracking of the "*" before p[rest], from t[ti] on.
  Wild starFrom(size_t rest, size_t ti, bool matchSlash);

  // Attempts and back-tracking depend on their (pattern, text) positions
  // alone. A pattern of many "*" or "**/" against a long path meets the same
  // ones over and over (exponentially often for "**/"), so past a few
  // hundred attempts their outcomes are remembered: the work is then bounded
  // by the product of the lengths.
  bool remembering() {
    constexpr size_t kRememberAfter = 256;
    if (attempts_ < kRememberAfter) return false;
    if (attempted_.empty()) {
      attempted_.resize((p_.size() + 1) * (t_.size() + 1));
      tracked_.resize(attempted_.size());
    }
    return true;
  }
  uint8_t& slot(std::vector<uint8_t>& memo, size_t pi, size_t ti) const { return memo[pi * (t_.size() + 1) + ti]; }
  bool same(char32_t a, char32_t b) const { return a == b || (fold_ && lowerAscii(a) == lowerAscii(b)); }

  std::u32string_view p_;
  std::string_view t_;
  bool fold_;
  size_t attempts_ = 0;
  // Per (pattern, text) position: 0 not yet known, else the outcome + 1.
  std::vector<uint8_t> attempted_, tracked_;
};

Wild Wildmatcher::attempt(size_t pi, size_t ti) {
  ++attempts_;
  if (!remembering()) return run(pi, ti, pi);
  uint8_t& known = slot(attempted_, pi, ti);
  if (known == 0) known = static_cast<uint8_t>(run(pi, ti, pi)) + 1;
  return static_cast<Wild>(known - 1);
}

Wild Wildmatcher::starFrom(size_t rest, size_t ti, bool matchSlash) {
  const size_t from = ti;
  Wild r = Wild::AbortAll;
  while (ti < t_.size()) {
    if (remembering() && slot(tracked_, rest, ti) != 0) {
      r = static_cast<Wild>(slot(tracked_, rest, ti) - 1);
      break;
    }
    size_t len = 0;
    char32_t c = charAt(t_, ti, &len);
    if (!isGlobSpecial(p_[rest])) {
      // Skip straight to the next place where the literal after "*" fits.
      while (!same(c, p_[rest]) && (matchSlash || c != '/') && ti + len < t_.size()) {
        ti += len;
        c = charAt(t_, ti, &len);
      }
      if (!same(c, p_[rest])) {
        r = Wild::NoMatch;
        break;
      }
    }
    r = attempt(rest, ti);
    if (r != Wild::NoMatch) {
      if (!matchSlash || r != Wild::AbortToStarStar) break;
    } else if (!matchSlash && c == '/') {
      r = Wild::AbortToStarStar;
      break;
    }
    ti += len;
    r = Wild::AbortAll;
  }
  // Starting anywhere this pass went through leads the same way.
  if (remembering()) {
    for (size_t k = from; k <= ti; ++k) slot(tracked_, rest, k) = static_cast<uint8_t>(r) + 1;
  }
  return r;
}

Wild Wildmatcher::run(size_t pi, size_t ti, size_t start) {
  const std::u32string_view p = p_;
  const std::string_view t = t_;
  for (; pi < p.size(); ++pi) {
    const char32_t pc = p[pi];
    if (ti >= t.size() && pc != '*') return Wild::AbortAll;
    size_t len = 0;
    const char32_t tc = ti < t.size() ? charAt(t, ti, &len) : 0;
    switch (pc) {
      case '\\':
        if (pi + 1 >= p.size()) return Wild::NoMatch;  // a trailing "\" matches nothing
        // Compared as written, as git does: with case folded, "\A" matches nothing.
        if ((fold_ ? lowerAscii(tc) : tc) != p[++pi]) return Wild::NoMatch;
        ti += len;
        continue;
      default:
        if (!same(tc, pc)) return Wild::NoMatch;
        ti += len;
        continue;
      case '?':
        if (tc == '/') return Wild::NoMatch;
        ti += len;
        continue;
      case '[': {
        bool wellFormed = false;
        const bool hit = classHolds(p, &pi, fold_ ? lowerAscii(tc) : tc, fold_, &wellFormed);
        if (!wellFormed) return Wild::AbortAll;
        if (!hit || tc == '/') return Wild::NoMatch;
        ti += len;
        continue;
      }
      case '*':
        break;
    }

    const size_t first = pi;
    while (pi + 1 < p.size() && p[pi + 1] == '*') ++pi;
    const size_t rest = pi + 1;
    bool matchSlash = false;
    if (pi > first) {
      const bool openLeft = first == start || p[first - 1] == '/';
      const bool openRight =
          rest == p.size() || p[rest] == '/' || (p[rest] == '\\' && rest + 1 < p.size() && p[rest + 1] == '/');
      if (openLeft && openRight) {
        // "**/" may also stand for no folder at all.
        if (rest < p.size() && p[rest] == '/' && attempt(rest + 1, ti) == Wild::Match) return Wild::Match;
        matchSlash = true;
      }
    }
    if (rest == p.size()) {
      return matchSlash || t.find('/', ti) == std::string_view::npos ? Wild::Match : Wild::NoMatch;
    }
    if (!matchSlash && p[rest] == '/') {
      // One "*" before a "/" can only take the rest of this path element.
      const size_t slash = t.find('/', ti);
      if (slash == std::string_view::npos) return Wild::NoMatch;
      ti = slash + 1;
      pi = rest;
      continue;
    }
    return starFrom(rest, ti, matchSlash);
  }
  return ti == t.size() ? Wild::Match : Wild::NoMatch;
}

}  // namespace

std::u32string DecodeGlob(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len) out.push_back(charAt(s, i, &len));
  return out;
}

bool WildMatch(std::u32string_view pattern, std::string_view text, bool foldCase, size_t start) {
  return Wildmatcher(pattern, text, foldCase).Matches(start);
}

}  // namespace tw::cmd
