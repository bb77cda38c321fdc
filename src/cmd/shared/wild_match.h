// The globbing of ignore files: git's wildmatch for paths, on code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::cmd {

// --- Interface ---

// The code points of a pattern (or a name), decoded strictly: a byte that
// starts no valid UTF-8 sequence stands for itself, above Unicode, and
// equals only that byte.
std::u32string DecodeGlob(std::string_view s);

// Whether `text` matches the glob `pattern` (its code points, from
// DecodeGlob) as git's wildmatch does for paths: "*" and "?" stop at "/", "/**/" spans zero or more folders, a
// leading "**/" any folders, a trailing "/**" everything inside; other runs
// of "*" act as one. Classes: [a-z], [!..] and [^..], "]" first is a member,
// [:alpha:] and its kin (ASCII only), "\" escapes. A malformed pattern (an
// unclosed class, an unknown [:name:], a trailing "\") matches nothing.
// The text is compared as code points decoded as DecodeGlob decodes.
// With `foldCase`, ASCII letters match in either case, as git matches where
// core.ignoreCase is set (Windows): in literals, ranges and [:classes:].
// `start`: where the pattern counts as beginning, so that a "**" there spans
// folders as if a "/" came before it (git's rule for "foo**/bar").
bool WildMatch(std::u32string_view pattern, std::string_view text, bool foldCase = false, size_t start = 0);

}  // namespace tw::cmd
