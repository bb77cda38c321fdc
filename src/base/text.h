// Text helpers: trimming, splitting, Go-style quoting, code-point padding and
// printf-style formatting into std::string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw::base {

// --- Interface ---

// Removes leading and trailing white space (ASCII and the Unicode spaces).
std::string Trim(std::string_view s);
// Removes every trailing occurrence of any byte in `chars`.
std::string TrimRightChars(std::string_view s, std::string_view chars);
// Removes every leading and trailing occurrence of any byte in `chars`.
std::string TrimChars(std::string_view s, std::string_view chars);
// Splits at every occurrence of `sep`; an empty input gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits on runs of white space, dropping empty pieces.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// ASCII case mapping; other bytes are left alone.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Double-quoted and escaped the way Go's strconv.Quote does it: \" \\ \a \b
// \f \n \r \t \v, \xNN for bytes that are not UTF-8 and for ASCII controls,
// \uNNNN / \UNNNNNNNN for other non-printable code points.
std::string Quote(std::string_view s);

// Server text made safe to print on a terminal: every control character
// (C0 except tab, DEL, C1, and a stray byte in the C1 range) becomes "?", so
// that no reply can move the cursor, retitle or clear the screen, or start
// a line of its own; so do the bidirectional controls (U+200E, U+200F,
// U+202A-202E, U+2066-2069), which make a name read backwards, and the
// invisible U+200B, U+2028, U+2029 and U+FEFF. The joiners U+200C and U+200D
// stay: scripts and emoji need them. Everything else is kept as it is. With
// `keepLineFeeds`, line feeds stay: for prose the server means to span lines.
std::string Inert(std::string_view s, bool keepLineFeeds = false);

// A path as git prints it with core.quotePath=false: unchanged when it holds
// nothing that needs quoting, else in double quotes with C escapes (\a \b
// \t \n \v \f \r \" \\, other bytes as three octal digits). Quoting is
// needed for control characters, DEL, "\" and "\"", and, beyond git, for
// what Inert replaces (C1 controls, bidirectional and invisible characters,
// a stray byte in the C1 range), whose bytes are written in octal: a name
// can neither move the cursor nor read backwards, and unquoting gives its
// bytes back. Other UTF-8 stays readable.
std::string QuotePath(std::string_view s);
// The same quoting whether or not it is needed.
std::string QuotePathAlways(std::string_view s);

// `s` cut to at most `limit` bytes at a character boundary, with "…" added
// when anything was cut.
std::string CutText(std::string_view s, size_t limit);

// How many bytes at the end of `s` begin a UTF-8 sequence that is not
// complete yet (0 to 3): what a writer of whole characters keeps back until
// the rest arrives.
size_t IncompleteUTF8Tail(std::string_view s);

// Decodes one UTF-8 sequence at s[i] (i < s.size()): the code point, with
// *len set to its length. Overlong forms, surrogates, values above U+10FFFF
// and truncated sequences are invalid: -1 with *len = 1.
long DecodeRune(std::string_view s, size_t i, size_t* len);

// Whether every byte of `s` is part of a valid UTF-8 sequence.
bool IsValidUTF8(std::string_view s);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void AppendRune(std::string* out, uint32_t cp);

// UTF-16 bytes (little- or big-endian, without a byte-order mark) as UTF-8;
// an unpaired surrogate or a last odd byte becomes U+FFFD.
std::string UTF16ToUTF8(std::string_view bytes, bool bigEndian);

// Number of Unicode code points; each byte that is not part of a valid UTF-8
// sequence counts as one.
size_t CodePointCount(std::string_view s);
// Left-aligns `s` in a field of `width` code points (never truncates).
std::string PadRight(std::string_view s, size_t width);

// Parses a base-10 integer with an optional sign; false when the text is not
// one or does not fit.
bool ParseInt64(std::string_view s, long long* out);

// Seconds since 1970 as an RFC 3339 UTC time: "2026-12-16T11:32:23Z".
std::string UTCTimestamp(int64_t seconds);

namespace detail {
template <typename T>
auto FormatArg(const T& v) {
  if constexpr (std::is_same_v<std::decay_t<T>, std::string> || std::is_same_v<std::decay_t<T>, std::string_view>) {
    static_assert(!std::is_same_v<std::decay_t<T>, std::string_view>, "pass std::string, not string_view, to Sprintf");
    return v.c_str();
  } else {
    return v;
  }
}
std::string VFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}  // namespace detail

// printf into a std::string; std::string arguments may be passed for %s.
// Widths here count bytes: use PadRight for table cells.
template <typename... Args>
std::string Sprintf(const char* fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(fmt);
  } else {
    return detail::VFormat(fmt, detail::FormatArg(args)...);
  }
}

}  // namespace tw::base
