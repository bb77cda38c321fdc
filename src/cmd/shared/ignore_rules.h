// Ignore files (.gitignore, .twignore) read and matched the way git reads
// them, so that what a user keeps out of git stays out of the deploy payload.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cmd {

// --- Interface ---

// One usable line of an ignore file, compiled once.
struct IgnorePattern {
  std::u32string glob;  // code points, without "!", a leading "/" or a trailing "/"
  size_t literal = 0;   // code points before the first wildcard or "\"
  bool negated = false;
  bool dirOnly = false;   // written with a trailing "/"
  bool anyDepth = false;  // no other "/": matched against the entry's own name

  explicit IgnorePattern(std::string_view line);
  // `sub`: the entry's path relative to the folder of the file holding the
  // pattern; `name`: its last element.
  bool Matches(std::string_view sub, std::string_view name, bool isDir, bool foldCase) const;
};

// The ignore rules of one project tree, built up folder by folder as a walk
// meets ignore files.
//
// Precedence is git's: the files of the entry's deepest folder are asked
// first, and within a folder the file added last; inside one file the last
// matching line decides, and a "!" line brings an entry back. A pattern
// only sees entries below its own folder. A re-included entry whose parent
// folder is excluded stays out, but that is the walk's part: it never
// enters an excluded folder, so Ignored never looks at parents.
class IgnoreRules {
 public:
  // `foldCase`: patterns match names in either letter case, as git matches
  // them on a file system that folds case (core.ignoreCase).
  explicit IgnoreRules(bool foldCase = false) : foldCase_(foldCase) {}
  // Adds the patterns of one ignore file's content that lives in folder
  // `dir` ("/"-separated, relative to the project root, "" for the root).
  // The root's .gitignore goes in before its .twignore, so that the latter
  // wins where both match.
  void AddFile(std::string_view dir, std::string_view content);
  // Whether the entry at `rel` ("/"-separated, relative to the root, no
  // leading or trailing "/") stays out; `isDir` says whether it is a folder
  // (a link to one is not). What AlwaysLeftOut names stays out whatever the
  // files say.
  bool Ignored(std::string_view rel, bool isDir) const;

 private:
  // Folder (relative to the root) -> its patterns, in the order added.
  std::map<std::string, std::vector<IgnorePattern>, std::less<>> byDir_;
  bool foldCase_;
};

// Whether an entry named `name` (its last path element) stays out of every
// package, at any depth, whatever the ignore files say (in either letter
// case with `foldCase`): version control and dependencies (.git,
// node_modules), tw's own files in a project (.tw-deployment-id, the list of
// backups made there) and backups under tw's default name
// (tw-backup-*.tar.gz). The temporaries and backups tw made are known by the
// ledger (platform/ledger.h), not by their names.
bool AlwaysLeftOut(std::string_view name, bool foldCase = false);

// The usable patterns of one ignore file's content, in order. Lines are
// split at line feeds; a leading UTF-8 byte-order mark goes, a line stops at
// a NUL byte and loses one trailing carriage return, as with git. Then white
// space is trimmed at both ends, except trailing white space escaped by "\"
// ("foo\ " keeps its space). Empty lines and lines starting with "#" are
// dropped; unlike git, leading white space and unescaped trailing tabs are
// trimmed too.
std::vector<std::string> ParseIgnoreLines(std::string_view content);

// A usable line of an ignore file that reads like a Windows path: a "\"
// before a letter, a digit or a non-ASCII character (an escape that changes
// nothing there) or at the end of the line (which makes the line match
// nothing). Git reads "\" as an escape, and so do the rules: the line keeps
// that meaning, and the user is told how to write the path.
struct BackslashPathLine {
  size_t line = 0;        // 1-based line number in the file
  std::string suggested;  // the line with every "\" written as "/"
};
std::vector<BackslashPathLine> FindBackslashPaths(std::string_view content);

}  // namespace tw::cmd
