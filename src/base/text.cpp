// Text helpers.
#include "base/text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <limits>

namespace tw::base {

// Turns byte strings into trimmed, split, quoted, padded or converted text, holding nothing
// between calls. DecodeRune underlies the functions that work by character: they walk the string
// by the length it reports. Because an invalid sequence gives -1 with a length of 1, such a walk
// always advances and resumes at the next byte. Callers then choose what a bad byte means: Quote
// writes it in hex, Inert and the path quoting judge it by its own value, and the white-space
// functions treat it as ordinary text. The index must lie inside the string, since the first byte
// is read unchecked.
long DecodeRune(std::string_view s, size_t i, size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  long cp;
  long min;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // have a one-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // This must come before the loop, which reads s[i + k] without a bounds check of its own.
  if (i + n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. The upper bound is still
  // needed after the lead-byte test, as F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *len = n;
  return cp;
}

namespace {

bool isSpaceRune(long r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The -1 of an invalid sequence ends up here and is false, so Trim can pass results on
      // without testing for it.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// An approximation of Unicode's graphic characters (letters, marks, numbers,
// punctuation, symbols and the ASCII space) without carrying the tables.
bool isPrintRune(long r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return false;
  if (r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;    // private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;    // interlinear annotation
  // Masking with 0xFFFE ignores the lowest bit and the plane, so the last two code points of each
  // plane match: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;        // non-characters
  if (r >= 0xE0000 && r <= 0xE007F) return false;  // tags
  if (r >= 0xF0000) return false;                  // supplementary private use
  // Whatever is not excluded above counts as printable, unassigned code points included.
  return true;
}

}  // namespace

std::string Trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    long r = DecodeRune(s, begin, &len);
    if (!isSpaceRune(r)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    // Skips back over continuation bytes, at most four bytes in all, the longest UTF-8 sequence.
    // For "a" followed by E3 80 80, `start` goes from 3 to 1, where U+3000 decodes whole and is
    // trimmed.
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t len;
    long r = DecodeRune(s, start, &len);
    // In "a \x80" the step back lands on the space, which decodes with length 1 and does not reach
    // `end`. Without this test the stray byte would be trimmed along with the space.
    if (start + len != end) {  // not a whole sequence: a lone byte
      r = -1;
    }
    if (!isSpaceRune(r)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string TrimRightChars(std::string_view s, std::string_view chars) {
  size_t end = s.find_last_not_of(chars);
  // npos means that nothing but `chars` was found, or that `s` is empty.
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string TrimChars(std::string_view s, std::string_view chars) {
  size_t begin = s.find_first_not_of(chars);
  if (begin == std::string_view::npos) return std::string();
  size_t end = s.find_last_not_of(chars);
  return std::string(s.substr(begin, end - begin + 1));
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator matches at every position without moving `pos`, so the loop below would
  // never end; the input is returned as one piece instead.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t pos = 0;
  while (true) {
    size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      // The rest after the last separator is added even when empty: "a," split at "," gives "a"
      // and "".
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = std::string_view::npos;  // where the current field began
  for (size_t i = 0; i < s.size();) {
    // White space is a character, not a byte: the 0x85 or 0xA0 inside a
    // UTF-8 sequence splits nothing, and a stray byte is never white space.
    size_t len;
    const long r = DecodeRune(s, i, &len);
    const bool space = r >= 0 && isSpaceRune(r);
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A field that runs to the end of the input has no white space after it to close it in the loop.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// substr clamps the count to the length of `s`, so a prefix longer than `s` simply compares
// unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test must come first: the subtraction would wrap around for a longer suffix, and
  // substr throws when its start is past the end.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only ASCII letters fold, and the mapping keeps the length, so strings of different sizes can be
// turned down before any copy is made.
bool EqualFold(std::string_view a, std::string_view b) { return a.size() == b.size() && ToLower(a) == ToLower(b); }

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    long r = DecodeRune(s, i, &len);
    // Only the one bad byte is escaped, 0xFF as \xff, and decoding starts again at the next.
    if (r < 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += hex[(r >> 4) & 0xF];
            out += hex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {

// Characters that reorder or hide text without showing themselves.
bool isBidiOrInvisible(long c) {
  // Inert and escapedInPath share this list, so a change here alters both what is replaced in
  // printed text and which paths get quoted.
  return c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

}  // namespace

std::string Inert(std::string_view s, bool keepLineFeeds) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const long r = DecodeRune(s, i, &len);
    // A byte that is not valid UTF-8 is judged by its own value: a stray 0x9B is replaced, a stray
    // 0xFF is copied through.
    const long c = r < 0 ? static_cast<unsigned char>(s[i]) : r;
    if ((c < 0x20 && c != '\t' && !(keepLineFeeds && c == '\n')) || (c >= 0x7F && c <= 0x9F) || isBidiOrInvisible(c)) {
      // One "?" stands for the whole character, however many bytes it has, so the result never
      // outgrows the reserved size.
      out += '?';
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

namespace {

// Whether the character at s[i] (of *len bytes) is escaped in a quoted path.
bool escapedInPath(std::string_view s, size_t i, size_t* len) {
  const long r = DecodeRune(s, i, len);
  const long c = r < 0 ? static_cast<unsigned char>(s[i]) : r;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiOrInvisible(c) || c == '"' || c == '\\';
}

}  // namespace

std::string QuotePathAlways(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (!escapedInPath(s, i, &len)) {
      out.append(s, i, len);
      continue;
    }
    const char c = s[i];
    // Testing the first byte is enough: the named characters are all ASCII, and a multi-byte
    // sequence starts at 0xC2 or above.
    const char* named = c == '\a'   ? "\\a"
                        : c == '\b' ? "\\b"
                        : c == '\t' ? "\\t"
                        : c == '\n' ? "\\n"
                        : c == '\v' ? "\\v"
                        : c == '\f' ? "\\f"
                        : c == '\r' ? "\\r"
                        : c == '"'  ? "\\\""
                        : c == '\\' ? "\\\\"
                                    : nullptr;
    if (named != nullptr) {
      out += named;
      continue;
    }
    // Each byte of the sequence is written separately, as three octal digits of 2, 3 and 3 bits:
    // U+202E, bytes E2 80 AE, becomes \342\200\256.
    for (size_t k = i; k < i + len; ++k) {
      const auto b = static_cast<unsigned char>(s[k]);
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    }
  }
  out += '"';
  return out;
}

std::string QuotePath(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    // One character that needs escaping puts the whole path in quotes, so the quoting starts over
    // from the first byte.
    if (escapedInPath(s, i, &len)) return QuotePathAlways(s);
  }
  return std::string(s);
}

std::string CutText(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  size_t end = 0;
  for (size_t i = 0; i < limit;) {
    size_t len;
    DecodeRune(s, i, &len);
    if (i + len > limit) break;
    i += len;
    end = i;
  }
  // The ellipsis takes three bytes on top of `limit`. If even the first character does not fit, it
  // is the whole result.
  return std::string(s.substr(0, end)) + "\xE2\x80\xA6";  // "…"
}

size_t IncompleteUTF8Tail(std::string_view s) {
  // The lead byte of the last sequence is at most three bytes back.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // For "a" followed by E2 82, the lead byte is found at `back` 2 and needs 3 bytes, so 2 are
    // held back. Once AC has arrived it is found at 3, and nothing is.
    return need > back ? back : 0;
  }
  // Reached when the bytes looked at are all continuation bytes or `s` is empty. Three of them can
  // end a complete four-byte sequence, so nothing is held back.
  return 0;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (DecodeRune(s, i, &len) < 0) return false;
    i += len;
  }
  return true;
}

// `cp` is not checked: a surrogate would be encoded as it stands, which is why UTF16ToUTF8
// replaces unpaired ones before calling.
void AppendRune(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string UTF16ToUTF8(std::string_view bytes, bool bigEndian) {
  constexpr uint32_t kReplacement = 0xFFFD;
  // Reads two bytes, so i + 1 must be inside `bytes`; the loop condition and the i + 3 test ensure
  // that.
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        AppendRune(&out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low surrogate; the loop step then passes the high one.
        i += 2;
        continue;
      }
    }
    // Only this unit is consumed, so whatever follows an unpaired high surrogate is still decoded
    // on its own.
    AppendRune(&out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < bytes.size()) AppendRune(&out, kReplacement);
  return out;
}

size_t CodePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t len;
    DecodeRune(s, i, &len);
    i += len;
  }
  return count;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = CodePointCount(s);
  // Without the test, width - n would wrap around for text wider than the field.
  if (n < width) out.append(width - n, ' ');
  return out;
}

bool ParseInt64(std::string_view s, long long* out) {
  if (s.empty()) return false;
  std::string text(s);
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    // strtoll by itself would skip leading white space and stop quietly at trailing text, so
    // anything but digits is refused beforehand.
    if (text[k] < '0' || text[k] > '9') return false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure here.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

std::string UTCTimestamp(int64_t seconds) {
  // Days to a civil date in the proleptic Gregorian calendar, counted in
  // 400-year eras that begin on 1 March (H. Hinnant's civil_from_days).
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need the remainder made positive: -1
  // becomes day -1 with 86399 seconds, 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Moves day 0 from 1970-01-01 to 0000-03-01, so that a leap day falls at the end of a counted
  // year.
  days += 719468;
  // An era has 146097 days. Subtracting 146096 first makes the division round down for negative
  // day counts, which keeps `doe` within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For `seconds` 0, `era` is 4, `doe` 135080, `yoe` 369 and `doy`
  // 306, giving `mp` 10 and day 1: January 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, hence the added
  // 1: 369 + 1600 + 1 is 1970.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Sprintf("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                 static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rem / 3600),
                 static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
}

namespace detail {
std::string VFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up `ap`, so the call that writes needs its own copy, made beforehand.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // An empty result and a formatting error, where `n` is negative, both return an empty string.
  if (n > 0) {
    // vsnprintf also writes a terminating NUL, which needs the extra byte; the second resize drops
    // it again.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}
}  // namespace detail

}  // namespace tw::base
