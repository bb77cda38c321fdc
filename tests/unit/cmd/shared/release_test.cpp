// Release download base, asset names, the checksum list, verified downloads
// and the replacement of executables.
#include "cmd/shared/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "endpoints.h"
#include "fake_server.h"
#include "platform/platform.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using test::FakeServer;
using test::Reply;
using test::TempDir;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

std::string sha(const std::string& data) { return *base::Sha256Hex(data); }

// Sorted, because directory_iterator promises no order. Dot files are listed too, so a leftover
// ".tw.<number>.download" shows up in the checks for an empty directory.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// White space around the value goes first, then a missing final slash is added. A value that is
// blank after trimming counts as not set and gives the default.
TEST(Release, DownloadBaseFromEnvironmentValue) {
  const std::string def = kDefaultDownloadBase;
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:8/rel", "http://127.0.0.1:8/rel/"},
      {"http://127.0.0.1:8/rel/", "http://127.0.0.1:8/rel/"},
      {"  http://127.0.0.1:8/rel \n", "http://127.0.0.1:8/rel/"},
      {"", def},
      {" \t\n ", def},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadBaseFrom(c.value), c.want) << base::Quote(c.value);
  // The default must end in a slash itself, since file names are put directly behind the base:
  // "/rel/" and "tw" make "/rel/tw".
  EXPECT_TRUE(base::HasSuffix(def, "/downloads/tw/"));
}

// On Windows the name gets ".exe" whatever the architecture. The bare name stands for linux/amd64,
// and the other systems and architectures are spelled out behind it, as in tw-linux-arm64.
TEST(Release, AssetNames) {
  struct Case {
    const char *name, *os, *arch, *want;
  } cases[] = {
      {"tw", "windows", "amd64", "tw.exe"},
      {"tw-tunnel", "windows", "arm64", "tw-tunnel.exe"},
      {"tw", "linux", "amd64", "tw"},
      {"tw-tunnel", "linux", "amd64", "tw-tunnel"},
      {"tw", "linux", "arm64", "tw-linux-arm64"},
      {"tw-tunnel", "darwin", "amd64", "tw-tunnel-darwin-amd64"},
      {"tw", "freebsd", "386", "tw-freebsd-386"},
  };
  for (const auto& c : cases) EXPECT_EQ(assetName(c.name, c.os, c.arch), c.want) << c.os << "/" << c.arch;
}

// A line counts when it has exactly two fields, split by spaces or a tab, and the first is a
// digest of 64 characters; 63 or 65 drop the line. Digests are stored in lower case, which is why
// the same digest in two spellings is no conflict. A real conflict leaves the name in the table
// with an empty digest, and a third line repeating the first digest does not bring it back.
TEST(Release, ParsesChecksumLists) {
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  struct Case {
    const char* what;
    std::string text;
    ChecksumTable want;
  } cases[] = {
      {"two spaces", kDigestA + "  tw\n" + kDigestB + "  tw-tunnel\n", {{"tw", kDigestA}, {"tw-tunnel", kDigestB}}},
      {"binary marker removed once", kDigestA + " *tw\n" + kDigestB + "  **x\n", {{"tw", kDigestA}, {"*x", kDigestB}}},
      {"upper case digest", upper + "  tw\n", {{"tw", base::ToLower(upper)}}},
      {"CRLF and no final line feed",
       kDigestA + "  tw\r\n" + kDigestB + "  tw-tunnel\r",
       {{"tw", kDigestA}, {"tw-tunnel", kDigestB}}},
      // Two digests for one name: neither can be trusted, nothing matches.
      {"one name, two digests", kDigestA + "  tw\n" + kDigestB + "  tw\n" + kDigestA + "  tw\n", {{"tw", ""}}},
      {"one name, the same digest twice", kDigestA + "  tw\n" + base::ToUpper(kDigestA) + " *tw\n", {{"tw", kDigestA}}},
      {"other lines skipped",
       "# comment line\n\n" + std::string(63, 'c') + "  short\n" + std::string(65, 'c') + "  long\n" + kDigestA +
           "  three fields\n" + kDigestA + "\n" + kDigestB + "\tok\n",
       {{"ok", kDigestB}}},
      {"only comments", "# a\n# b\n", {}},
  };
  // The whole tables are compared, so an entry too many fails as well as a missing one.
  for (const auto& c : cases) EXPECT_EQ(ParseSHA256Sums(c.text), c.want) << c.what;
}

TEST(Release, OverlongLineEndsTheChecksumList) {
  // A line with its line feed must fit 65,536 bytes: 65,535 bytes do.
  std::string fits = kDigestA + "  " + std::string(65535 - 66, 'f');
  // The 66 is 64 digits and two spaces, which leaves a name of 65,469 bytes.
  ASSERT_EQ(fits.size(), 65535u);
  auto t = ParseSHA256Sums(fits + "\n" + kDigestB + "  after\n");
  // The long name is found whole, starting behind the digest and the two spaces, and reading goes
  // on to the next line.
  EXPECT_EQ(t.count(fits.substr(66)), 1u);
  EXPECT_EQ(t.count("after"), 1u);

  std::string tooLong = kDigestA + "  " + std::string(65536 - 66, 'f');
  t = ParseSHA256Sums(kDigestA + "  before\n" + tooLong + "\n" + kDigestB + "  after\n");
  EXPECT_EQ(t, (ChecksumTable{{"before", kDigestA}}));
}

// Three ways to get no table: an HTTP status other than success, a list without one usable line,
// and a server that cannot be reached.
TEST(Release, FetchChecksumsErrors) {
  FakeServer srv;
  const std::string base = srv.url() + "/rel/";
  srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(404, "not here"));
  auto r = fetchSHA256Sums(base);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "download checksums: HTTP 404");

  // The digest is one digit short, so the only line that looks like an entry is skipped and the
  // table comes out empty. That is an error here, though ParseSHA256Sums itself accepts such a
  // text.
  srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, "# nothing\n" + std::string(63, 'a') + "  tw\n"));
  r = fetchSHA256Sums(base);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "SHA256SUMS is empty or malformed");

  // Nothing is expected to listen on this port. Just the prefix is compared, because the rest is
  // the connection error's own text.
  r = fetchSHA256Sums("http://127.0.0.1:9/");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::HasPrefix(r.error().message(), "download checksums: ")) << r.error().message();

  // Only the first MiB is read: an entry beyond it does not count.
  std::string big = kDigestA + "  early\n" + std::string(1 << 20, '#') + "\n" + kDigestB + "  late\n";
  // The run of 1,048,576 '#' fills the first MiB and is also longer than the line limit, so either
  // bound keeps "late" out of the table. The call still succeeds with what came before.
  srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, big));
  r = fetchSHA256Sums(base);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (ChecksumTable{{"early", kDigestA}}));
}

// A server and an empty target directory for downloadVerified. A test sets both replies with
// Serve, then passes base(), whose final slash is needed to form "/rel/SHA256SUMS" and "/rel/tw".
// Serve may be called again within a test to set up the next download.
class VerifiedDownload : public ::testing::Test {
 protected:
  // The list is served with status 200 in these tests; what varies is its text and the reply for
  // the asset.
  void Serve(const std::string& sums, Reply asset) {
    srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, sums));
    srv.OnReply("GET", "/rel/tw", std::move(asset));
  }
  std::string base() const { return srv.url() + "/rel/"; }

  FakeServer srv;
  TempDir dir;
  // 300,020 bytes, with an ending unlike the rest, so that a body cut short or put together in the
  // wrong order does not compare equal.
  const std::string payload = std::string(300000, 'x') + "end of the new build";
};

TEST_F(VerifiedDownload, MatchingAssetBecomesAnExecutableHiddenFile) {
  // Upper case in the list, streamed in pieces on the wire.
  Reply asset = Reply::Text(200, "");
  // The two pieces add up to the payload, so the digest has to be taken over the whole stream and
  // not over one piece.
  asset.chunks = {payload.substr(0, 1000), payload.substr(1000)};
  Serve("# release\n" + base::ToUpper(sha(payload)) + " *tw\n", asset);

  auto path = downloadVerified("tw", dir.path(), base());
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(platform::DirName(*path), dir.path());
  const std::string name = platform::BaseName(*path);
  EXPECT_TRUE(base::HasPrefix(name, ".tw.") && base::HasSuffix(name, ".download")) << name;
  // Cuts the 4 characters of ".tw." and the 9 of ".download": ".tw.123.download" has 16, which
  // leaves 3, "123".
  std::string number = name.substr(4, name.size() - 4 - 9);
  // Checked on its own, because find_first_not_of also returns npos for an empty string.
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
  // The file is executable as soon as downloadVerified returns, so it can be moved into place
  // without a further change of mode.
  EXPECT_EQ(test::FileMode(*path), 0755);
  EXPECT_EQ(test::ReadFileOrEmpty(*path), payload);
  // No headers of our own on release requests.
  for (const auto& req : srv.requests()) EXPECT_FALSE(req.HasHeader("Authorization"));
}

// Whether the digest is wrong, the status is an error or the connection breaks, the caller gets a
// message and the directory is as empty as before.
TEST_F(VerifiedDownload, FailuresLeaveNothingBehind) {
  Reply dropped = Reply::Text(200, "");
  // Ends the connection after 5,000 of the 300,020 bytes. The listed digest is the right one for
  // the full payload, so the message must come from the transfer and not from the comparison.
  dropped.chunks = {payload.substr(0, 5000)};
  dropped.drop = true;
  struct Case {
    const char* what;
    std::string sums;
    Reply asset;
    std::string want;  // exact message, or a prefix when it ends in "..."
  } cases[] = {
      {"mismatch", sha("something else") + "  tw\n", Reply::Text(200, payload),
       "checksum mismatch for tw (got " + sha(payload) + ", SHA256SUMS says " + sha("something else") +
           "): download corrupted or tampered with, nothing installed"},
      {"server error", sha(payload) + "  tw\n", Reply::Text(500, "boom"), "download tw: HTTP 500"},
      {"connection dropped", sha(payload) + "  tw\n", dropped, "download tw: ..."},
  };
  for (auto& c : cases) {
    Serve(c.sums, c.asset);
    auto r = downloadVerified("tw", dir.path(), base());
    ASSERT_FALSE(r.ok()) << c.what;
    const std::string& msg = r.error().message();
    // The three dots are cut off before comparing; what follows "download tw: " is the transport's
    // wording.
    if (base::HasSuffix(c.want, "...")) {
      EXPECT_TRUE(base::HasPrefix(msg, c.want.substr(0, c.want.size() - 3))) << c.what << ": " << msg;
    } else {
      EXPECT_EQ(msg, c.want) << c.what;
    }
    // The cases share one directory, so this has to hold after each of them for the next check to
    // mean anything.
    EXPECT_TRUE(listDir(dir.path()).empty()) << c.what;
  }
}

// The list is looked up before the asset is fetched: a name without a digest ends the download
// with no request for it.
TEST_F(VerifiedDownload, UnlistedAssetIsNeverRequested) {
  Serve(kDigestA + "  tw-tunnel\n", Reply::Text(200, payload));
  auto r = downloadVerified("tw", dir.path(), base());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tw is not listed in SHA256SUMS: refusing to install it");
  EXPECT_TRUE(srv.requests("GET", "/rel/tw").empty());
  EXPECT_TRUE(listDir(dir.path()).empty());
}

// The table's empty digest for a conflicting name gets a message of its own, apart from the one
// for an unlisted name. The body served matches the second line, so taking the last digest would
// have let it through.
TEST_F(VerifiedDownload, AListNamingTheAssetTwiceInstallsNothing) {
  // The genuine line, then one appended for another build.
  Serve(sha(payload) + "  tw\n" + sha("other build") + "  tw\n", Reply::Text(200, "other build"));
  auto r = downloadVerified("tw", dir.path(), base());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "SHA256SUMS lists tw with two different digests: refusing to install it");
  EXPECT_TRUE(srv.requests("GET", "/rel/tw").empty());
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST_F(VerifiedDownload, AnAssetPastTheLimitStopsThere) {
  // The limit is an argument, so the test can use 1,048,576 bytes and one byte more.
  const int64_t limit = 1 << 20;
  const std::string big(limit + 1, 'x');
  const std::string want = "download tw: larger than 1 MiB: not a release of tw, refusing it";
  // Announced with its length: refused before a byte is written.
  Serve(sha(big) + "  tw\n", Reply::Text(200, big));
  // The listed digest is the true one for this body, which leaves size as the sole reason to
  // refuse it.
  auto r = downloadVerified("tw", dir.path(), base(), limit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), want);
  EXPECT_TRUE(listDir(dir.path()).empty());
  // Streamed without one: stopped once the limit is passed.
  Reply streamed = Reply::Text(200, "");
  // The first piece fills the limit exactly and is still allowed; the single byte in the second
  // passes it. What was written by then must be gone afterwards.
  streamed.chunks = {big.substr(0, limit), big.substr(limit)};
  Serve(sha(big) + "  tw\n", streamed);
  r = downloadVerified("tw", dir.path(), base(), limit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), want);
  EXPECT_TRUE(listDir(dir.path()).empty());
  // Exactly the limit is fine.
  Serve(sha(big.substr(1)) + "  tw\n", Reply::Text(200, big.substr(1)));
  // One byte less than before, 1,048,576 in all: the limit itself is included.
  r = downloadVerified("tw", dir.path(), base(), limit);
  EXPECT_TRUE(r.ok()) << r.error().message();
}

// The target directory must exist, as downloadVerified does not create it. The error is passed on
// without the "download tw: " put before transfer errors.
TEST_F(VerifiedDownload, UncreatableTemporaryFileIsReportedAsIs) {
  Serve(sha(payload) + "  tw\n", Reply::Text(200, payload));
  auto r = downloadVerified("tw", dir / "missing", base());
  ASSERT_FALSE(r.ok());
  // The temporary file's path as the system writes it: one separator throughout.
  std::string shown = platform::JoinPath(dir / "missing", ".tw.");
  std::replace(shown.begin(), shown.end(), '/', platform::PathSeparator());
  // The path goes on with a number that differs from run to run, followed by the system's reason,
  // so the comparison ends before it.
  EXPECT_TRUE(base::HasPrefix(r.error().message(), "open " + shown)) << r.error().message();
  EXPECT_TRUE(listDir(dir.path()).empty());
}

// Two moves: the target goes to its ".old" name, then the new file takes the target's place. The
// function returns an error or nothing, so ASSERT_FALSE means success.
TEST(Release, ReplaceFileMovesTheTargetAside) {
  TempDir dir;
  const std::string target = dir / "tw";
  dir.Write("tw", "first");
  dir.Write(".new1", "second");
  ASSERT_FALSE(replaceFile(dir / ".new1", target));
  EXPECT_EQ(test::ReadFileOrEmpty(target), "second");
  EXPECT_EQ(test::ReadFileOrEmpty(target + ".old"), "first");
  EXPECT_FALSE(test::PathExists(dir / ".new1"));

  // Again: the earlier ".old" gives way to the file just replaced.
  dir.Write(".new2", "third");
  // The second replacement has to clear "first" from the ".old" name before it can move "second"
  // there; one former version is kept.
  ASSERT_FALSE(replaceFile(dir / ".new2", target));
  EXPECT_EQ(test::ReadFileOrEmpty(target), "third");
  EXPECT_EQ(test::ReadFileOrEmpty(target + ".old"), "second");

  // No target yet: the file is simply moved in.
  dir.Write(".new3", "fresh");
  ASSERT_FALSE(replaceFile(dir / ".new3", dir / "tw-tunnel"));
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "tw-tunnel"), "fresh");
  EXPECT_FALSE(test::PathExists(dir / "tw-tunnel.old"));
}

// What a failure leaves behind depends on which of the two moves failed.
TEST(Release, ReplaceFileFailures) {
  TempDir dir;
  // The target cannot be moved aside (a non-empty directory that cannot be
  // removed holds its ".old" name): the target is untouched and the verified
  // file does not linger.
  dir.Write("tw", "running");
  dir.Write("tw.old/keep", "x");
  dir.Write(".new", "verified");
  auto err = replaceFile(dir / ".new", dir / "tw");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "tw"), "running");
  EXPECT_FALSE(test::PathExists(dir / ".new"));

  // The verified file cannot be moved in (here: it has vanished): the former
  // target stays under its ".old" name.
  TempDir dir2;
  dir2.Write("tw", "running");
  // The first move has already happened when the second fails, and it is not undone. After an
  // error a caller therefore cannot count on the target being there.
  err = replaceFile(dir2 / ".gone", dir2 / "tw");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(test::PathExists(dir2 / "tw"));
  EXPECT_EQ(test::ReadFileOrEmpty(dir2 / "tw.old"), "running");
}

}  // namespace
}  // namespace tw::cmd
