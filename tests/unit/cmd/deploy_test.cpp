// Deploy word reading, source classification and the request bodies built
// for each kind of source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/deploy.h"
#include "cmd/deploy_submit.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using test::ScopedEnv;
using test::TempDir;
using Words = std::vector<std::string>;

// One word list mixes the "=" form with the separate-word form, so the parser has to know which
// flags consume the next word. If it took one too few or one too many, every later word would
// shift and the positional check at the end would fail.
TEST(DeployArgs, ReadsEachFormInOrder) {
  TempDir dir;
  // The key has to be a real file here, because a --key value that names a readable file is
  // replaced by the file's content. A path that cannot be read stays as the text itself, which
  // EdgeForms checks.
  const std::string keyFile = dir.Write("id_ed25519", "KEY-CONTENT\n");
  auto o = ParseDeployArgs({"src",          "-p",
                            "8080",         "--template=ghost",
                            "--image",      "nginx:1",
                            "--stack",      "  Node ",
                            "--node= wk5 ", "--volume",
                            " /data ,/x ",  "--type=PRIVATE",
                            "--token=pat",  "--key=" + keyFile,
                            "--private",    "--json",
                            "name",         "third",
                            "--unknown",    "-"});
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.templateName, "ghost");
  EXPECT_EQ(o.image, "nginx:1");
  // The stack is trimmed and lower-cased while parsing: "  Node " becomes "node".
  EXPECT_EQ(o.stack, "node");
  EXPECT_EQ(o.node, "wk5");
  // Only the outer blanks go at this stage. The blank before the comma stays, because splitting
  // the list into single mounts is left to AddPlacementFields.
  EXPECT_EQ(o.mounts, "/data ,/x");
  // The Git type keeps its case, so whoever reads it must compare without regard to case, as the
  // private Git cases below rely on.
  EXPECT_EQ(o.gitType, "PRIVATE");
  EXPECT_EQ(o.token, "pat");
  // The file's content is taken unchanged, closing newline included.
  EXPECT_EQ(o.deployKey, "KEY-CONTENT\n");
  EXPECT_TRUE(o.isPrivate);
  EXPECT_TRUE(o.jsonOutput);
  // "--unknown" and the lone "-" are dropped without an error and do not turn up as names. The
  // order of what remains matters, since the first word is read as the source and the next as the
  // pod name.
  EXPECT_EQ(o.positional, (Words{"src", "name", "third"}));
}

// A port that is not wholly a number gives 0, the same value as no port at all: "12x" is not read
// as 12. A negative number does pass, so "-5" stays -5. In "-t=a=b" the split is at the first "=",
// which leaves "a=b" as the value. An empty word still counts as positional.
TEST(DeployArgs, EdgeForms) {
  struct Case {
    Words words;
    int64_t port;
    std::string tmpl;
    std::string key;
    Words positional;
  } cases[] = {
      {{"--port=abc"}, 0, "", "", {}},
      {{"-p=12x"}, 0, "", "", {}},
      {{"--port="}, 0, "", "", {}},
      {{"-p", "-5"}, -5, "", "", {}},
      // A consumed next word is a value whatever it looks like.
      {{"-t", "-h"}, 0, "-h", "", {}},
      {{"-t=a=b"}, 0, "a=b", "", {}},
      {{"--template"}, 0, "", "", {}},
      {{"x", "-h", "--port=9"}, 9, "", "", {"x"}},
      // The Git secrets take the next word too, never leaving it as a name.
      {{"--type", "private"}, 0, "", "", {}},
      {{"--key=/no/such/key/file"}, 0, "", "/no/such/key/file", {}},
      {{"--key", "/no/such/key/file", "app"}, 0, "", "/no/such/key/file", {"app"}},
      {{"--token", "ghp_x"}, 0, "", "", {}},
      {{"", "b"}, 0, "", "", {"", "b"}},
  };
  for (const auto& c : cases) {
    auto o = ParseDeployArgs(c.words);
    // The whole word list labels each failure, since a row has no name of its own.
    const auto label = testing::PrintToString(c.words);
    EXPECT_EQ(o.port, c.port) << label;
    EXPECT_EQ(o.templateName, c.tmpl) << label;
    EXPECT_EQ(o.deployKey, c.key) << label;
    EXPECT_EQ(o.positional, c.positional) << label;
  }
}

// The flag column is 28 characters wide, so the text at index 28 starts right after a blank at
// index 27. A flag that grows past the column would put a character at 27 and fail here.
TEST(DeployUsage, SeventeenLinesWithA28CharacterFlagColumn) {
  std::ostringstream out;
  PrintDeployUsage(out);
  auto lines = base::Split(out.str(), "\n");
  // This has to be an ASSERT: the loop below indexes lines up to 16 and would read past the end of
  // a shorter list.
  ASSERT_EQ(lines.size(), 18u);  // 17 lines and the empty piece after the last line end
  EXPECT_EQ(lines[0], "Usage: tw deploy [source] [name] [flags]");
  for (size_t i = 3; i < 17; ++i) {
    EXPECT_NE(lines[i][28], ' ') << lines[i];
    EXPECT_EQ(lines[i][27], ' ') << lines[i];
  }
}

// The suffix counts only at the very end of the URL. With "api.git/" the closing slash hides it,
// so the name stays "api.git". An address without any "/" comes back whole, as "git@host:repo"
// does.
TEST(GitPodName, LastElementWithoutGitSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://git.example.org/team/shop.git", "shop"},
      {"git@git.example.org:team/shop.git", "shop"},
      {"https://git.example.org/team/api/", "api"},
      {"https://git.example.org/team/api.git/", "api.git"},
      {"git@host:repo", "git@host:repo"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(GitPodName(url), name) << url;
}

// Classification runs in a project tree with a directory, an archive and a
// directory named after a template.
class Classify : public testing::Test {
 protected:
  // The tree is written before the directory change, and the cases then use relative words just as
  // a user would type them. The folder named "wordpress" is there to compete with the template of
  // that name.
  void SetUp() override {
    dir_.Write("site/index.html", "hi");
    dir_.Write("build.tar.gz", "gz");
    dir_.Write("site.zip", "zip");
    dir_.Write("noext", "x");
    dir_.Write("wordpress/index.php", "<?php");
    env_.Chdir(dir_.path());
  }
  // A failure is recorded without stopping, because gtest's ASSERT macros cannot be used in a
  // function that returns a value. The caller then gets a default DeploySource, so its own
  // comparisons are likely to fail as well.
  DeploySource classify(const Words& words) {
    auto r = ClassifySource(ParseDeployArgs(words));
    EXPECT_TRUE(r.ok()) << testing::PrintToString(words) << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : DeploySource{};
  }
  TempDir dir_;
  // Declared after dir_ and therefore destroyed first, so whatever its destructor does happens
  // while the directory still exists.
  ScopedEnv env_;
};

// The rows fix the precedence. An image wins over a template, and a Git URL wins over -t; both
// leave templateName empty. With -t, a word like "blog" is the pod name, but "./site" is a source
// and keeps the template beside it. A bare "WordPress" matches the template without regard to
// case, while "wordpress" finds the folder on disk and is a Directory. Archives lose just their
// last extension, so "build.tar.gz" gives "build.tar".
TEST_F(Classify, KindsAndPodNames) {
  struct Case {
    Words words;
    SourceKind kind;
    std::string pod;
    std::string tmpl;
  } cases[] = {
      {{"--image", "nginx:1.27"}, SourceKind::Image, "img-app", ""},
      {{"--image", "nginx:1.27", "web"}, SourceKind::Image, "web", ""},
      {{"--image", "nginx:1.27", ".", "web"}, SourceKind::Image, "web", ""},
      {{"--image", "nginx:1.27", "-t", "ghost", "site"}, SourceKind::Image, "site", ""},
      {{"-t", "ghost"}, SourceKind::WebApp, "ghost-app", "ghost"},
      {{"-t", "ghost", "ghost"}, SourceKind::WebApp, "ghost-app", "ghost"},
      {{"-t", "ghost", "blog"}, SourceKind::WebApp, "blog", "ghost"},
      {{"-t", "ghost", ".", "mine"}, SourceKind::WebApp, "mine", "ghost"},
      {{"-t", "ghost", "./site"}, SourceKind::Directory, "site", "ghost"},
      {{"WordPress"}, SourceKind::WebApp, "wordpress-app", "wordpress"},
      {{"N8N", "flows"}, SourceKind::WebApp, "flows", "n8n"},
      {{"wordpress"}, SourceKind::Directory, "wordpress", ""},
      {{"https://git.example.org/team/api.git"}, SourceKind::Git, "api", ""},
      {{"git@git.example.org:team/shop.git", "store"}, SourceKind::Git, "store", ""},
      {{"http://git.example.org/x", "-t", "ghost"}, SourceKind::Git, "x", ""},
      {{"./site/"}, SourceKind::Directory, "site", ""},
      {{"./build.tar.gz"}, SourceKind::Archive, "build.tar", ""},
      {{"site.zip"}, SourceKind::Archive, "site", ""},
      {{"noext"}, SourceKind::Archive, "noext", ""},
  };
  for (const auto& c : cases) {
    auto src = classify(c.words);
    const auto label = testing::PrintToString(c.words);
    EXPECT_EQ(src.kind, c.kind) << label;
    EXPECT_EQ(src.podName, c.pod) << label;
    EXPECT_EQ(src.templateName, c.tmpl) << label;
  }
}

// The path stays "." in the result, but the name has to come from the resolved directory, since
// "." itself could not name a pod.
TEST_F(Classify, NoWordsIsTheWorkingDirectoryNamedAfterIt) {
  auto src = classify({});
  EXPECT_EQ(src.kind, SourceKind::Directory);
  EXPECT_EQ(src.path, ".");
  EXPECT_EQ(src.podName, platform::BaseName(dir_.path()));
}

// The expected texts list their keys alphabetically, as DumpJson writes them. For an image,
// --stack is accepted on the command line and left out of the body.
TEST_F(Classify, JSONFieldsCarryEveryMember) {
  EXPECT_EQ(base::DumpJson(classify({"--image=nginx:1.27", "-p", "80", "--stack=go"}).fields),
            R"({"deployment_type":"image","image":"nginx:1.27","pod_name":"img-app","port":80})");
  // Without -p the port is still sent, as 0, where the multipart body leaves it out.
  EXPECT_EQ(base::DumpJson(classify({"-t", "ghost", "--stack=go"}).fields),
            R"({"deployment_type":"webapp","pod_name":"ghost-app","port":0,"template":"ghost"})");
  // A Git body carries its optional members even when they are empty strings.
  EXPECT_EQ(base::DumpJson(classify({"https://h.example/team/api.git"}).fields),
            R"({"access_token":"","deploy_key":"","deployment_type":"git_public",)"
            R"("git_type":"","git_url":"https://h.example/team/api.git","pod_name":"api",)"
            R"("port":0,"stack":"","template":""})");
}

// Any one of the three makes the deploy private: the type, compared without regard to case, a
// token or a key. "inline-key" names no file, so the text itself serves as the key.
// "--type=public" alone changes nothing.
TEST_F(Classify, PrivateGitNeedsTypeTokenOrKey) {
  const std::string url = "https://h.example/team/api.git";
  const std::pair<Words, std::string> cases[] = {
      {{url}, "git_public"},
      {{url, "--type=public"}, "git_public"},
      {{url, "--type=PRIVATE"}, "git_private"},
      {{url, "--token=pat"}, "git_private"},
      {{url, "--key=inline-key"}, "git_private"},
  };
  for (const auto& [words, type] : cases) {
    EXPECT_EQ(base::JsonString(classify(words).fields, "deployment_type"), type) << testing::PrintToString(words);
  }
  // The separate word is the value, as with the "=" form.
  auto src = classify({url, "--type", "private"});
  EXPECT_EQ(base::JsonString(src.fields, "deployment_type"), "git_private");
  // Had "private" been left among the positional words, it would have become the pod name in place
  // of "api".
  EXPECT_EQ(src.podName, "api");
  auto secret = classify({url, "--token", "ghp_secret"});
  EXPECT_EQ(base::JsonString(secret.fields, "access_token"), "ghp_secret");
  // The same check for the token matters more: a secret taken for a name would end up as the pod's
  // name.
  EXPECT_EQ(secret.podName, "api");
}

// "ghostly" shows that a template must match as a whole word: it begins with "ghost" but is
// treated as a path. The message ends with the system's own text for a path that does not exist.
TEST_F(Classify, MissingPathFails) {
  for (const std::string source : {"./missing", "ghostly"}) {
    auto r = ClassifySource(ParseDeployArgs({source}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "local source path '" + source + "' not found: stat " + source + ": No such file or directory");
  }
}

// A name derived from a folder, archive or repository that holds nothing
// the platform can name a pod by stops the deploy; a name given, or one
// with a letter or digit left, goes.
TEST_F(Classify, ANameThatDerivesToNothingAsksForOne) {
  // The names are spelled as UTF-8 bytes. Writing one file inside is enough to create the folder.
  dir_.Write("\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7/index.html", "x");  // カフェ
  dir_.Write("---/index.html", "x");
  dir_.Write("\xE3\x82\xAB.zip", "zip");
  const struct {
    std::string source;
    // The text quoted in the message is the last path element, not the word typed: "./---" is
    // quoted as "---". An archive keeps its extension in the quote, while a repository has already
    // lost ".git".
    std::string from;  // "" when the deploy goes on
  } cases[] = {
      {"\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7", "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7"},
      {"./\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7/", "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7"},
      {"./---", "---"},
      {"\xE3\x82\xAB.zip", "\xE3\x82\xAB.zip"},
      {"https://git.example.org/team/\xE3\x82\xAB.git", "\xE3\x82\xAB"},
      {"site", ""},
  };
  for (const auto& c : cases) {
    auto r = ClassifySource(ParseDeployArgs({c.source}));
    if (c.from.empty()) {
      EXPECT_TRUE(r.ok()) << c.source;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.source;
    // The suggested command repeats the source exactly as typed, so it can be copied with just the
    // name filled in.
    EXPECT_EQ(r.error().message(),
              "cannot derive a pod name from \"" + c.from + "\": give one, e.g. tw deploy " + c.source + " <name>");
    // The same source with a second word must pass, which shows that the derived name was refused
    // and not the source.
    auto named = ClassifySource(ParseDeployArgs({c.source, "cafe"}));
    ASSERT_TRUE(named.ok()) << c.source;
    EXPECT_EQ(named->podName, "cafe");
  }
  // From inside the folder, the example names ".".
  env_.Chdir(dir_ / "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7");
  // No words at all now means the folder just entered, whose name is derived and refused in the
  // same way.
  auto here = ClassifySource(ParseDeployArgs({}));
  ASSERT_FALSE(here.ok());
  EXPECT_EQ(
      here.error().message(),
      "cannot derive a pod name from \"\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7\": give one, e.g. tw deploy . <name>");
}

// The fields are added to an object the caller owns, so defaults must leave it untouched: "{}"
// stays "{}". In particular, "public" is never written as true here; it appears as false when
// --private is given.
TEST(Placement, PublicNodeAndMountsAreAddedOnlyWhenAsked) {
  base::Json none = base::Json::object();
  AddPlacementFields(ParseDeployArgs({}), &none);
  EXPECT_EQ(base::DumpJson(none), "{}");

  base::Json all = base::Json::object();
  // The mounts are split at commas, trimmed and stripped of empty pieces, so " /data, ,/logs "
  // gives two entries.
  AddPlacementFields(ParseDeployArgs({"--private", "--node", "wk5", "--mounts", " /data, ,/logs "}), &all);
  EXPECT_EQ(base::DumpJson(all), R"({"mounts":["/data","/logs"],"node":"wk5","public":false})");

  base::Json blank = base::Json::object();
  // A list with nothing but separators adds no "mounts" key, rather than an empty array.
  AddPlacementFields(ParseDeployArgs({"--mounts= , ,"}), &blank);
  EXPECT_EQ(base::DumpJson(blank), "{}");
}

TEST(Multipart, PartsInOrderAndTheFileUnchanged) {
  // The length is given explicitly because the text starts with a NUL, where a plain C string
  // would end. 16 covers the 15 bytes written plus the literal's closing NUL. The "\r\n--x" inside
  // looks like the start of a boundary line and must still pass through unchanged.
  const std::string content("\0\x1f\x8b binary\r\n--x", 16);
  auto mp = BuildDeployMultipart(
      ParseDeployArgs({"--private", "--node=wk5", "--mounts= /a, /b ", "--stack=Go", "-p", "8080", "-t", "ghost"}),
      "web", "source.tar.gz");
  ASSERT_TRUE(mp.ok());
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(base::HasPrefix(mp->contentType, prefix));
  // The boundary differs from one body to the next, so the test reads it back from the content
  // type and builds the expected text around it.
  const std::string b = mp->contentType.substr(prefix.size());
  EXPECT_GE(b.size(), 27u);
  auto part = [&](const std::string& name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // The fields come first and the file last. The pod name is sent twice, as "pod_name" and "name".
  // Unlike the JSON body, mounts travel as one text trimmed at its ends, so " /a, /b " becomes
  // "/a, /b".
  const std::string want = part("pod_name", "web") + part("name", "web") + part("deployment_type", "file") +
                           part("public", "false") + part("node", "wk5") + part("mounts", "/a, /b") +
                           part("port", "8080") + part("template", "ghost") + part("stack", "go") + "--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"source.tar.gz\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                           content + "\r\n--" + b + "--\r\n";
  // The builder is never given the content. It returns what goes before and after it, so the head
  // must end with the blank line and the tail must begin with the line break that closes the file
  // part.
  EXPECT_EQ(mp->head + content + mp->tail, want);

  // A fresh boundary per body; optional parts absent when not asked for.
  auto plain = BuildDeployMultipart(ParseDeployArgs({}), "web", "a\"b\r\n.zip");
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->contentType, mp->contentType);
  // The search includes the quotes around the name, so a field is matched by its full name.
  for (const char* name : {"public", "node", "mounts", "port", "template", "stack"}) {
    EXPECT_EQ(plain->head.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  }
  // A file name cannot break out of its header line.
  EXPECT_NE(plain->head.find("filename=\"a\\\"b%0D%0A.zip\"\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tw::cmd
