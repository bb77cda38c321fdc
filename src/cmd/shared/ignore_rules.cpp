// Ignore files read and matched as git does: line handling, pattern forms
// and precedence across folders (the globbing is wild_match's).
#include "cmd/shared/ignore_rules.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "cmd/shared/wild_match.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {
// --- Lines ---

// Whether the code point at s[i] is white space by base::Trim's measure.
bool isWhite(std::string_view s, size_t i, size_t* len) {
  (void)base::DecodeRune(s, i, len);
  return base::Trim(s.substr(i, *len)).empty();
}

// Trims white space at both ends, keeping trailing white space that a "\"
// escapes, as git keeps "foo\ ".
std::string trimLine(std::string_view line) {
  size_t begin = 0, len = 0;
  while (begin < line.size() && isWhite(line, begin, &len)) begin += len;
  size_t end = begin;
  for (size_t i = begin; i < line.size(); i += len) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;  // the escaped character stays, white or not
      (void)base::DecodeRune(line, i, &len);
      end = i + len;
    } else if (!isWhite(line, i, &len)) {
      end = i + len;
    }
  }
  return std::string(line.substr(begin, end - begin));
}

// Calls `use` with the number (from 1) and the trimmed text of each usable
// line: split at line feeds after a leading UTF-8 byte-order mark, cut at a
// NUL, one trailing carriage return dropped, empty lines and comments left
// out, as git reads an ignore file.
template <typename Use>
void forEachUsableLine(std::string_view content, Use use) {
  if (base::HasPrefix(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  size_t start = 0;
  for (size_t number = 1; start < content.size(); ++number) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find('\0'));
    // Dropped before the trim, so that a CRLF file's "foo\" does not escape its CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string p = trimLine(line);
    if (p.empty() || p[0] == '#') continue;
    use(number, std::move(p));
  }
}

}  // namespace

bool AlwaysLeftOut(std::string_view name, bool foldCase) {
  if (foldCase) {
    return AlwaysLeftOut(base::ToLower(name), false);
  }
  if (name == ".git" || name == "node_modules" || name == config::kDeploymentIDFile ||
      name == config::kBackupListFile) {
    return true;
  }
  return config::IsDefaultBackupName(name);
}

IgnorePattern::IgnorePattern(std::string_view line) {
  if (!line.empty() && line[0] == '!') {
    negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    dirOnly = true;
    line.remove_suffix(1);
  }
  anyDepth = line.find('/') == std::string_view::npos;
  // git anchors a pattern with a "/" to the file's folder by dropping one
  // leading "/" and matching the rest against the path below that folder.
  if (!anyDepth && line[0] == '/') line.remove_prefix(1);
  glob = DecodeGlob(line);
  literal = std::min(glob.find_first_of(U"*?[\\"), glob.size());
}

bool IgnorePattern::Matches(std::string_view sub, std::string_view name, bool isDir, bool foldCase) const {
  if (dirOnly && !isDir) return false;
  if (anyDepth) return WildMatch(glob, name, foldCase);
  // With git, a "**" right after the pattern's leading literal part spans
  // folders even without a "/" before it: "foo**/bar" takes foo/x/bar. So
  // the pattern counts as beginning there.
  return WildMatch(glob, sub, foldCase, literal);
}

void IgnoreRules::AddFile(std::string_view dir, std::string_view content) {
  while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  auto it = byDir_.find(dir);
  if (it == byDir_.end()) it = byDir_.emplace(std::string(dir), std::vector<IgnorePattern>()).first;
  for (const std::string& line : ParseIgnoreLines(content)) it->second.emplace_back(line);
}

bool IgnoreRules::Ignored(std::string_view rel, bool isDir) const {
  const size_t last = rel.rfind('/');
  const std::string_view name = last == std::string_view::npos ? rel : rel.substr(last + 1);
  if (AlwaysLeftOut(name, foldCase_)) return true;
  if (byDir_.empty()) return false;
  // Folders holding rules, from the entry's parent up to the root: the
  // first folder with a matching line decides, through its last one.
  size_t cut = rel.size();
  for (;;) {
    cut = cut == 0 ? std::string_view::npos : rel.rfind('/', cut - 1);
    const bool root = cut == std::string_view::npos;
    const auto it = byDir_.find(root ? std::string_view() : rel.substr(0, cut));
    if (it != byDir_.end()) {
      const std::string_view sub = root ? rel : rel.substr(cut + 1);
      for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) {
        if (p->Matches(sub, name, isDir, foldCase_)) return !p->negated;
      }
    }
    if (root) return false;
  }
}

std::vector<std::string> ParseIgnoreLines(std::string_view content) {
  std::vector<std::string> out;
  forEachUsableLine(content, [&out](size_t, std::string line) { out.push_back(std::move(line)); });
  return out;
}

std::vector<BackslashPathLine> FindBackslashPaths(std::string_view content) {
  std::vector<BackslashPathLine> out;
  forEachUsableLine(content, [&out](size_t number, std::string line) {
    bool found = false;
    for (size_t i = 0; i < line.size() && !found; ++i) {
      if (line[i] != '\\') continue;
      // An escape covers the character after it, a "\\" pair included.
      const bool atEnd = i + 1 == line.size();
      const unsigned char next = atEnd ? 0 : static_cast<unsigned char>(line[i + 1]);
      found = atEnd || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
              next >= 0x80;
      ++i;
    }
    if (!found) return;
    // Written as a Windows path, every "\" of it is a separator ("logs\*.gz").
    std::replace(line.begin(), line.end(), '\\', '/');
    out.push_back({number, std::move(line)});
  });
  return out;
}

}  // namespace tw::cmd
