// Ignore files read as git reads them: the lines kept, the glob matcher, the
// rules of a tree, and agreement with git itself, which is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cmd/shared/ignore_rules.h"
#include "cmd/shared/wild_match.h"
#include "tw_env.h"

#ifndef _WIN32
#include <unistd.h>

#include "process.h"
#endif

namespace tw::cmd {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(IgnoreLines, Table) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"comments and blank lines", "# c\n\n \t \n*.log\n  # indented\n\\#x\n", {"*.log", "\\#x"}},
      {"CRLF, last line without a feed", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"white space at both ends", " \t a b \t \n", {"a b"}},
      {"escaped trailing space", "foo\\ \nbar\\  \t\n\\ \n", {"foo\\ ", "bar\\ ", "\\ "}},
      {"escaped backslash, then a space", "foo\\\\ \n", {"foo\\\\"}},
      {"escaped tab kept, CR never escaped", "tab\\\t\ncr\\\r\n", {"tab\\\t", "cr\\"}},
      {"Unicode spaces", "\xE3\x80\x80x\xE3\x80\x80\ny\\\xE3\x80\x80\n", {"x", "y\\\xE3\x80\x80"}},
      {"byte-order mark, NUL ends a line",
       "\xEF\xBB\xBF"
       "a\nb\0c\n"s,
       {"a", "b"}},
      {"prefixes kept verbatim", "!keep\n\\!bang\n/x/\n", {"!keep", "\\!bang", "/x/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIgnoreLines(c.content), c.want) << c.what;
}

// A "\" where a Windows path has its separator: said, line by line, with
// the path written as the rules read it; git's escapes are not.
TEST(IgnoreLines, BackslashPathsAreFoundWithTheirLineNumbers) {
  const std::string content =
      "# C:\\Users\\me (a comment)\n"  // 1
      "private\\\n"                    // 2: a trailing "\" matches nothing
      "\n"                             // 3
      "conf\\secrets.json\r\n"         // 4: "\s" is just "s"
      "logs\\2024\\*.gz\n"             // 5
      "donn\xC3\xA9"
      "es\\\xC3\xA9t\xC3\xA9\n"  // 6: before a non-ASCII letter
      "\\#notes\n"               // 7: git's escapes, meant as such
      "\\!keep\n"                // 8
      "foo\\ \n"                 // 9: an escaped trailing space
      "a\\*b\n"                  // 10
      "\\\\server\n"             // 11: an escaped "\", then a letter
      "  sub\\dir\\\n";          // 12: trimmed first
  const std::vector<std::pair<size_t, std::string>> want = {{2, "private/"},
                                                            {4, "conf/secrets.json"},
                                                            {5, "logs/2024/*.gz"},
                                                            {6,
                                                             "donn\xC3\xA9"
                                                             "es/\xC3\xA9t\xC3\xA9"},
                                                            {12, "sub/dir/"}};
  std::vector<std::pair<size_t, std::string>> got;
  for (const auto& line : FindBackslashPaths(content)) got.emplace_back(line.line, line.suggested);
  EXPECT_EQ(got, want);
  // The lines keep git's meaning all the same.
  IgnoreRules rules;
  rules.AddFile("", content);
  EXPECT_FALSE(rules.Ignored("private", true));
  EXPECT_FALSE(rules.Ignored("conf/secrets.json", false));
  EXPECT_TRUE(rules.Ignored("confsecrets.json", false));
}

// The names that stay out of every package, whatever the ignore files say:
// tw's own files in a project and its default-named backups. Names like
// tw's temporaries are not among them: the ledger knows those tw made.
TEST(IgnoreLines, AlwaysLeftOutNames) {
  const struct {
    const char* name;
    bool out;
    bool outFolded;  // where names fold case
  } cases[] = {
      {".git", true, true},
      {".GIT", false, true},
      {"node_modules", true, true},
      {".tw-deployment-id", true, true},
      {".tw-backups", true, true},
      {"tw-backup-d-1-20250314-093005.tar.gz", true, true},
      {"TW-BACKUP-d-1.TAR.GZ", false, true},
      {"tw-backup-.tar.gz", false, false},
      {"tw-backup-notes.txt", false, false},
      {"my-tw-backup-1.tar.gz", false, false},
      {".tw-deployment-id.123456.tmp", false, false},
      {".x.tar.gz.42.part", false, false},
      {".app.js.7.tw-part", false, false},
      {".tw-linux-amd64.9.download", false, false},
      {"x.123.tmp", false, false},  // not hidden: not one of tw's
      {".x.tmp", false, false},     // no number
      {".x.12a.tmp", false, false},
      {"..12.tmp", false, false},  // no name before the number
      {"notes.tmp", false, false},
      {"main.js", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlwaysLeftOut(c.name), c.out) << c.name;
    EXPECT_EQ(AlwaysLeftOut(c.name, true), c.outFolded) << c.name;
  }
}

TEST(WildMatch, Table) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      // "*" and "?" stop at "/".
      {"*", "", true},
      {"*", "a/b", false},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"a*", "a/b", false},
      {"a?c", "a/c", false},
      {"*/b", "a/b", true},
      {"*/b", "a/x/b", false},
      // Escapes.
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\a", "a", true},
      {"a\\ ", "a ", true},
      {"foo\\", "foo", false},
      {"foo\\", "foo\\", false},
      {"\\\\", "\\", true},
      // Classes.
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[!]a]", "b", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[a-c-e]", "d", false},
      {"[a-c-e]", "-", true},
      {"[z-a]", "m", false},
      {"[\\]]", "]", true},
      {"[]-a]", "_", true},
      {"[\\a-c]", "b", true},
      {"[[:]x", ":x", true},
      {"[[:-a]", "A", true},
      {"[[:-a]", "-", false},
      {"[[:digit:]]", "7", true},
      {"[[:alpha:]]", "\xC3\xA9", false},
      {"[[:space:]]", "\v", false},
      {"[[:space:]]", "\t", true},
      {"[[:punct:]]", "_", true},
      {"[[:alpha:]-z]", "-", true},
      {"a[/]b", "a/b", false},
      {"a[!x]b", "a/b", false},
      // Malformed: nothing matches.
      {"a[", "a[", false},
      {"[]", "]", false},
      {"[!]", "!", false},
      {"[[:foo:]]", "f", false},
      {"*[", "x[", false},
      {"[a-", "a", false},
      // "**".
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},
      {"a/**b", "a/x/b", false},
      {"a/**b", "a/xb", true},
      {"a**/b", "ab/b", true},
      {"a**/b", "a/x/b", false},
      {"a/**\\/b", "a/b", false},
      {"a/**\\/b", "a/x/b", true},
      {"a/**\\/b", "a/x/y/b", true},
      {"**", "a/b", true},
      {"x**", "xa/b", false},
      // Code points; a stray byte is one character equal only to itself.
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xBC]", "\xC3\xA9", true},
      {"*.tx?", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
      {"\xC0\xAA", "abc", false},
      {"\xC0\xAA", "\xC0\xAA", true},
      {"?", "\xC0\xAA", false},
      {"??", "\xC0\xAA", true},
      {"[\xC3]", "\xC3\xA9", false},
      {"\xC3*", "\xC3\xA9", false},
      {"\xC3*", "\xC3x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildMatch(DecodeGlob(c.pattern), c.text), c.match)
        << "pattern " << base::Quote(c.pattern) << ", text " << base::Quote(c.text);
  }
}

// Patterns that make the matcher back-track a lot. Without remembering its
// attempts they take exponential time: a regression shows as a test that
// does not end.
TEST(WildMatch, LongPatterns) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    std::string pattern;
    std::string text;
    bool match;
  } cases[] = {
      {repeat("**/", 40) + "x", repeat("a/", 60) + "x", true},
      {repeat("**/", 40) + "x", repeat("a/", 60) + "y", false},
      {repeat("a/**/", 30) + "b", repeat("a/c/", 30) + "b", true},
      {repeat("a/**/", 30) + "b", repeat("a/c/", 29) + "b", false},
      {repeat("*a", 200) + "b", repeat("a", 400) + "b", true},
      {repeat("*a", 200) + "b", repeat("a", 400) + "c", false},
      {repeat("*a", 200) + "b", repeat("a", 199) + "b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildMatch(DecodeGlob(c.pattern), c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(GitIgnoreRules, Table) {
  IgnoreRules rules;
  rules.AddFile("src/config", "!secrets.json\n");  // deeper folders win in whatever order they come
  rules.AddFile("",
                "*.log\n!keep.log\n/build\ndist/\n**/secrets.json\nsrc/build\nlogs/keep.log\n"
                "docs/**/draft.md\n/out/**\nfoo**/bar\n!node_modules\n!.git\n*.tmp\n");
  rules.AddFile("", "!app.log\n!*.tmp\n");  // .twignore after .gitignore: it wins
  rules.AddFile("src", "!*.log\n/local.txt\n*.tmp\n");
  const struct {
    const char* rel;
    bool isDir;
    bool ignored;
  } cases[] = {
      {"a.log", false, true},
      {"keep.log", false, false},
      {"app.log", false, false},
      {"logs/keep.log", false, true},
      {"deep/logs/keep.log", false, false},  // a middle "/" anchors to the root
      {"build", true, true},
      {"lib/build", true, false},
      {"src/build", true, true},
      {"dist", true, true},
      {"dist", false, false},
      {"lib/dist", true, true},
      {"a/b/secrets.json", false, true},
      {"src/config/secrets.json", false, false},
      {"src/x.log", false, false},
      {"src/sub/x.log", false, false},
      {"src/local.txt", false, true},
      {"src/sub/local.txt", false, false},
      {"local.txt", false, false},  // a folder's rules see only what is below it
      {"x.tmp", false, false},
      {"src/x.tmp", false, true},    // src's file beats the root's .twignore
      {"srcx/x.tmp", false, false},  // not below src
      {"docs/draft.md", false, true},
      {"docs/a/b/draft.md", false, true},
      {"out", true, false},
      {"out/a", false, true},
      {"foo/x/bar", false, true},  // git globs what follows "foo" as a pattern of its own
      {"fooy/bar", false, true},
      {"node_modules", true, true},
      {"a/.git", true, true},
      {"x/.tw-deployment-id", false, true},
      {"main.js", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.Ignored(c.rel, c.isDir), c.ignored) << c.rel;
}

// Where the file system folds letter case, so do patterns and the names
// that always stay out; where it does not, case counts.
TEST(GitIgnoreRules, LetterCaseFoldsOnlyWhereNamesDo) {
  const struct {
    const char* rel;
    bool isDir;
    bool exact, folded;  // ignored where case counts / where it folds
  } cases[] = {
      {"DATA.BAK", false, true, true},
      {"data.bak", false, false, true},
      {"Build", true, false, true},
      {"src/Build", true, false, false},  // anchored to the root
      {"Logs/Keep.log", false, false, true},
      {"Node_Modules", true, false, true},
      {"x/.GIT", true, false, true},
      {".TW-Deployment-ID", false, false, true},
      {"caf\xC3\x89.txt", false, false, false},  // ASCII letters only, as git folds them
      {"caf\xC3\xA9.txt", false, true, true},
  };
  IgnoreRules exact, folded(true);
  for (IgnoreRules* rules : {&exact, &folded}) {
    rules->AddFile("", "*.BAK\n/build\nlogs/keep.log\ncaf\xC3\xA9.txt\n");
  }
  for (const auto& c : cases) {
    EXPECT_EQ(exact.Ignored(c.rel, c.isDir), c.exact) << c.rel;
    EXPECT_EQ(folded.Ignored(c.rel, c.isDir), c.folded) << c.rel << " folded";
  }
}

// --- Against git ---
// (git runs as a child process: on the Linux side only.)
#ifndef _WIN32

std::string findOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : base::Split(path != nullptr ? path : "", ":")) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// git in a repository of its own, blind to the machine's and the user's
// settings (core.excludesFile above all).
class Git {
 public:
  Git(std::string program, const TempDir& tmp) : program_(std::move(program)), work_(tmp / "work") {
    fs::create_directories(work_);
    fs::create_directories(tmp / "home");
    env_ = {{"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"HOME", tmp / "home"},
            {"XDG_CONFIG_HOME", tmp / "home"},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"LC_ALL", "C"}};
  }
  const std::string& work() const { return work_; }

  std::string Run(const std::vector<std::string>& args, const std::string& input = "") const {
    test::RunOptions o;
    o.program = program_;
    o.args = args;
    o.env = env_;
    o.cwd = work_;
    o.stdin_data = input;
    const test::RunResult r = test::Run(o);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "git " << base::Join(args, " ") << ": " << r.err;
    return r.out;
  }

  // Whether git leaves each path out (a path below an excluded folder is
  // out through it); a path is a folder when one exists there.
  std::vector<bool> CheckIgnore(const std::vector<std::string>& paths) const {
    std::string input;
    for (const auto& p : paths) input += p + '\0';
    const std::vector<std::string> fields =
        base::Split(Run({"check-ignore", "--no-index", "-v", "-n", "--stdin", "-z"}, input), std::string(1, '\0'));
    // source, line, pattern, path; no source when nothing matched.
    std::vector<bool> out;
    for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
      out.push_back(!fields[i].empty() && !base::HasPrefix(fields[i + 2], "!"));
    }
    EXPECT_EQ(out.size(), paths.size());
    return out;
  }

 private:
  std::string program_;
  std::string work_;
  std::map<std::string, std::string> env_;
};

// Ours, with the walk's pruning: out when a folder above is out.
bool ignoredWithParents(const IgnoreRules& rules, const std::string& rel, bool isDir) {
  for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1)) {
    if (rules.Ignored(rel.substr(0, cut), true)) return true;
  }
  return rules.Ignored(rel, isDir);
}

bool hasAlwaysOutPart(const std::string& rel) {
  for (const std::string& part : base::Split(rel, "/")) {
    if (part == ".git" || part == "node_modules" || part == ".tw-deployment-id") return true;
  }
  return false;
}

TEST(GitIgnoreRules, PatternsAgreeWithGit) {
  const std::string program = findOnPath("git");
  if (program.empty()) GTEST_SKIP() << "git is not on PATH";
  TempDir tmp;
  const Git git(program, tmp);
  git.Run({"init", "-q"});
  const std::vector<std::string> patterns = {
      "*.c", "a*", "*", "?", "??", "a?c", "[abc]", "[!abc]", "[^abc]", "[a-c]x", "[]a]", "[!]a]", "[a-]", "[-a]",
      "[a-c-e]", "[\\]]", "[]-a]", "[[:]x", "[[:-a]", "[[:digit:]]*", "[[:alpha:]-z]", "[[:space:]]x", "[[:punct:]]",
      "[[:foo:]]", "a[", "[", "foo\\", "\\*", "\\a*", "\\ ", "\\#x", "\\!x", "!x", "a/b", "/a", "a/", "/a/", "**/b",
      "a/**", "a/**/b", "a/**b", "a**/b", "/a**/b", "a/**\\/b", "**", "x/**/", "a/*/c", "*/b", "a\\/b", "[a/]b",
      "a/[bc]", "/*", "**/", "caf*", "*.txt",
      // Letter case, which matters where case folds.
      "*.C", "A*", "[A-C]x", "[X-Z]", "[[:upper:]]", "[[:lower:]]", "[!a]", "[^A-B]", "FOO", "[B]*", "A/B", "\\A",
      "Caf*", "*X?"};
  const std::vector<std::string> names = {
      "a",          "b",     "c",           "x",           "ab",
      "abc",        "a.c",   "b.c",         "ac",          "axc",
      "]",          "-",     "d",           "bx",          "dx",
      "[x",         "d/:x",  "A",           "_",           "7x",
      "x1",         "\\",    " ",           "\tx",         "\vx",
      "#x",         "!x",    "*",           "foo",         "foo\\",
      "a[",         "a/b",   "a/c",         "a/b/c",       "a/x/b",
      "a/x/y/b",    "ab/b",  "x/a",         "x/b",         "a/xb",
      "b/x",        "x/y/z", "a b",         "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
      "\xC3\xA9/b", "ABC",   "A.C",         "B.C",         "AXC",
      "Bx",         "FOO",   "Foo",         "X",           "A/B",
      "A/x/B",      "X/Y/Z", "CAF\xC3\x89", "[X",          "@"};
  // As git matches on a file system where letter case counts, and where it
  // does not (core.ignoreCase, which git sets on Windows).
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "case folded" : "case kept");
    git.Run({"config", "core.ignoreCase", fold ? "true" : "false"});
    std::vector<std::string> diffs;
    size_t compared = 0;
    for (const std::string& pattern : patterns) {
      test::WriteFileAt(git.work() + "/.gitignore", pattern + "\n");
      const std::vector<bool> want = git.CheckIgnore(names);
      IgnoreRules rules(fold);
      rules.AddFile("", pattern + "\n");
      for (size_t i = 0; i < names.size() && i < want.size(); ++i) {
        // git matches bytes; "?" and classes here take a whole code point.
        const bool nonAscii = std::any_of(names[i].begin(), names[i].end(), [](char c) { return c & 0x80; });
        if (nonAscii && pattern.find_first_of("?[") != std::string::npos) continue;
        ++compared;
        const bool got = ignoredWithParents(rules, names[i], false);
        if (got != want[i]) {
          diffs.push_back(base::Quote(pattern) + " " + base::Quote(names[i]) + ": git " + (want[i] ? "out" : "in") +
                          ", ours " + (got ? "out" : "in"));
        }
      }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_TRUE(diffs.empty()) << base::Join(diffs, "\n");
  }
}

// A project tree with ignore files at three levels, as a user may have it.
const char* const kRootIgnore =
    "# build output and logs\n"
    "*.log\n!keep.log\n/build\ndist/\n**/secrets.json\nsrc/build\nlogs/keep.log\n"
    "docs/**/draft.md\n/out/**\ncache/\n!cache/keep.txt\n\\#notes\n\\!bang\ntrail\\ \n"
    "tmp[!0-9].txt\nreport-[[:digit:]][[:digit:]].csv\n*.bak\n!important.bak\na**/deep\n"
    "lib/*/gen/\n?.md\ncaf\xC3\xA9.txt\n!node_modules\n!.tw-deployment-id\n";
const char* const kSrcIgnore = "!*.log\n/local.txt\nconfig/secrets.json\n!build\ngen/\n[!a-m]*.tmp\n";
const char* const kSrcConfigIgnore = "*.local\n!debug.local\n/cache/\n";
const char* const kTreeFiles[] = {"app.js",
                                  "server.log",
                                  "keep.log",
                                  "logs/app.log",
                                  "logs/keep.log",
                                  "deep/logs/keep.log",
                                  "build/out.js",
                                  "lib/build/b.js",
                                  "src/build/s.js",
                                  "dist/bundle.js",
                                  "lib/dist/d.js",
                                  "pkg/dist",
                                  "secrets.json",
                                  "config/secrets.json",
                                  "src/config/secrets.json",
                                  "src/config/app.json",
                                  "docs/draft.md",
                                  "docs/a/b/draft.md",
                                  "docs/readme.md",
                                  "out/a.txt",
                                  "out/sub/b.txt",
                                  "cache/keep.txt",
                                  "lib/cache",
                                  "#notes",
                                  "!bang",
                                  "trail ",
                                  "trail",
                                  "tmpa.txt",
                                  "tmp1.txt",
                                  "report-12.csv",
                                  "report-1x.csv",
                                  "x.bak",
                                  "important.bak",
                                  "ab/deep",
                                  "a/x/deep",
                                  "lib/x/gen/g.js",
                                  "lib/x/y/gen/g.js",
                                  "a.md",
                                  "ab.md",
                                  "caf\xC3\xA9.txt",
                                  "cafe.txt",
                                  "node_modules/m.js",
                                  ".tw-deployment-id",
                                  "src/x.log",
                                  "src/sub/y.log",
                                  "src/local.txt",
                                  "src/sub/local.txt",
                                  "src/gen/g.js",
                                  "src/zz.tmp",
                                  "src/ab.tmp",
                                  "src/config/a.local",
                                  "src/config/debug.local",
                                  "src/config/cache/c.txt",
                                  "src/cache/c.txt"};

// The files the packer keeps: the root's file first, then each folder's
// file on entering it, never descending into an excluded folder.
std::vector<std::string> keptByWalk(const std::string& root) {
  IgnoreRules rules;
  rules.AddFile("", test::ReadFileOrEmpty(root + "/.gitignore"));
  std::vector<std::string> kept;
  std::function<void(const std::string&)> visit = [&](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.empty() ? root : root + "/" + dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string rel = dir.empty() ? name : dir + "/" + name;
      const bool isDir = fs::is_directory(fs::symlink_status(root + "/" + rel));
      if (rules.Ignored(rel, isDir)) continue;
      if (!isDir) {
        kept.push_back(rel);
        continue;
      }
      if (fs::exists(root + "/" + rel + "/.gitignore")) {
        rules.AddFile(rel, test::ReadFileOrEmpty(root + "/" + rel + "/.gitignore"));
      }
      visit(rel);
    }
  };
  visit("");
  return kept;
}

TEST(GitIgnoreRules, ProjectTreeAgreesWithGit) {
  const std::string program = findOnPath("git");
  if (program.empty()) GTEST_SKIP() << "git is not on PATH";
  TempDir tmp;
  const Git git(program, tmp);
  git.Run({"init", "-q"});
  const std::string& root = git.work();
  for (const char* rel : kTreeFiles) test::WriteFileAt(root + "/" + rel, "x\n");
  test::WriteFileAt(root + "/.gitignore", kRootIgnore);
  test::WriteFileAt(root + "/src/.gitignore", kSrcIgnore);
  test::WriteFileAt(root + "/src/config/.gitignore", kSrcConfigIgnore);

  // The files git would add, less those tw always leaves out, are the files the walk keeps.
  std::vector<std::string> gitKept;
  for (const std::string& rel :
       base::Split(git.Run({"ls-files", "--others", "--exclude-standard", "-z"}), std::string(1, '\0'))) {
    if (!rel.empty() && !hasAlwaysOutPart(rel)) gitKept.push_back(rel);
  }
  std::sort(gitKept.begin(), gitKept.end());
  std::vector<std::string> kept = keptByWalk(root);
  std::sort(kept.begin(), kept.end());  // the walk's order is not byte order ("a/b" comes before "a.txt")
  EXPECT_EQ(kept, gitKept);
  // Whatever git says, these hold: secrets stay out, the nested files' "!" lines bring entries back.
  const std::set<std::string> keptSet(kept.begin(), kept.end());
  for (const char* rel : {"secrets.json", "config/secrets.json", "src/config/secrets.json", "node_modules/m.js",
                          ".tw-deployment-id", "cache/keep.txt", "server.log"}) {
    EXPECT_EQ(keptSet.count(rel), 0u) << rel;
  }
  for (const char* rel : {"src/x.log", "src/build/s.js", "src/config/debug.local", "keep.log", "trail"}) {
    EXPECT_EQ(keptSet.count(rel), 1u) << rel;
  }

  // Entry by entry, folders included, against check-ignore.
  IgnoreRules all;
  std::vector<std::string> paths;
  std::vector<bool> isDir;
  all.AddFile("", kRootIgnore);
  all.AddFile("src", kSrcIgnore);
  all.AddFile("src/config", kSrcConfigIgnore);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (hasAlwaysOutPart(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    paths.push_back(rel);
    isDir.push_back(it->is_directory());
  }
  const std::vector<bool> want = git.CheckIgnore(paths);
  std::vector<std::string> diffs;
  for (size_t i = 0; i < paths.size() && i < want.size(); ++i) {
    const bool got = ignoredWithParents(all, paths[i], isDir[i]);
    if (got != want[i]) {
      diffs.push_back(base::Quote(paths[i]) + ": git " + (want[i] ? "out" : "in") + ", ours " + (got ? "out" : "in"));
    }
  }
  EXPECT_TRUE(diffs.empty()) << base::Join(diffs, "\n");
}

#endif  // _WIN32

}  // namespace
}  // namespace tw::cmd
