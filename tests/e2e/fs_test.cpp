// The fs command through the real binary: requests as the deployment
// manager receives them, the listing table, copies in both directions as tar
// streams, and the failure texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "base/tar.h"
#include "fake_server.h"
#include "signed_in.h"
#include "tar_block.h"
#include "tw_env.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Printed on stdout for a bare "fs", for --help, and beside the errors for an unknown subcommand,
// a missing pod ID or a missing cp word. The other word errors carry their own short usage line
// and leave stdout empty.
const std::string kUsage =
    "Usage:\n"
    "  tw fs ls <PodID>[:/path]                   List files inside pod\n"
    "  tw fs cp <src> <dest>                      Copy files between local and pod (<PodID>:/path)\n"
    "  tw fs rm <PodID>:/path [-r] [-f]           Remove files inside pod\n"
    "Flags:\n"
    "  --json                                     ls: the listing as JSON\n"
    "  -r, -R, --recursive                        rm: a folder with everything in it\n"
    "  -f, --force                                rm: no error for a path that is not there\n"
    "  -rf, -fr                                   rm: both\n";

// Serves both ways: as the input from which tarOf and plainTarOf build an archive, and as the
// result in which untar reports one.
struct TarFile {
  std::string name;
  std::string content;
  // The default lets a regular file be written as just {name, content}.
  char type = base::kTarRegular;
};

// Builds an archive in memory with the program's own TarWriter, whose sink appends each piece to a
// string. What a download test serves is therefore made by the same writer the upload uses;
// plainTarOf makes the forms of other writers.
std::string tarOf(const std::vector<TarFile>& files) {
  std::string out;
  base::TarWriter w([&out](const char* d, size_t n) {
    out.append(d, n);
    return base::Status();
  });
  for (const auto& f : files) {
    base::TarHeader h;
    h.name = f.name;
    h.type = f.type;
    // Only a regular file has a content section. For another type the size is 0 and the content
    // field is not written.
    h.size = f.type == base::kTarRegular ? static_cast<int64_t>(f.content.size()) : 0;
    // A Status converts to true when it holds an error, so EXPECT_FALSE means that the call
    // succeeded.
    EXPECT_FALSE(w.WriteHeader(h));
    if (h.size > 0) {
      EXPECT_FALSE(w.Write(f.content.data(), f.content.size()));
    }
  }
  // Closing adds the end blocks, 1024 zero bytes, so the string is a complete archive only after
  // this call.
  EXPECT_FALSE(w.Close());
  return out;
}

// Names and contents of a tar body as the server received it.
std::vector<TarFile> untar(const std::string& bytes) {
  // The callback captures the position by value but has to move it on. Through the shared pointer
  // it can, and copies of the callback would still share one position.
  auto pos = std::make_shared<size_t>(0);
  base::TarReader reader([&bytes, pos](char* buf, size_t n) -> base::Result<size_t> {
    // Once the bytes are used up this is 0, which tells the reader that the input has ended.
    size_t k = std::min(n, bytes.size() - *pos);
    std::memcpy(buf, bytes.data() + *pos, k);
    *pos += k;
    return k;
  });
  std::vector<TarFile> out;
  // Ends at the empty optional that marks the end of the archive. An error is recorded as a test
  // failure and also returns, with the entries read so far, since going on would not get past it.
  // An ASSERT cannot be used here because the function returns a value.
  for (;;) {
    auto next = reader.Next();
    EXPECT_TRUE(next.ok());
    if (!next.ok() || !next->has_value()) return out;
    // Anything that is not a directory is reported as a regular file.
    TarFile f{(*next)->name, "",
              (*next)->kind == base::TarEntryKind::Directory ? base::kTarDirectory : base::kTarRegular};
    char buf[4096];
    // Content longer than the buffer arrives in several reads; a read of 0 bytes ends this entry.
    for (auto n = reader.Read(buf, sizeof buf); n.ok() && *n > 0; n = reader.Read(buf, sizeof buf)) {
      f.content.append(buf, *n);
    }
    out.push_back(f);
  }
}

// Subcommands are case-sensitive ("LS" is unknown), and a tab in an unknown one is printed as \t.
// A copy needs exactly one side on a pod: two pods and two local paths get the same error.
TEST(Fs, UsageAndWordErrorsSendNothing) {
  SignedInWorld w;
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"fs"}, 0, kUsage, ""},
      {{"fs", "--help"}, 0, kUsage, ""},
      {{"fs", "LS"}, 1, kUsage, "Error: unknown fs subcommand \"LS\"\n"},
      {{"fs", "mv\t"}, 1, kUsage, "Error: unknown fs subcommand \"mv\\t\"\n"},
      {{"fs", "ls"}, 1, kUsage, "Error: pod ID is required\n"},
      {{"fs", "cp", "abc:/x"}, 1, kUsage, "Error: usage: tw fs cp <src> <dest>\n"},
      {{"fs", "cp", "abc:/x", "def:/y"}, 1, "", "Error: either source or destination must specify <PodID>:/path\n"},
      {{"fs", "copy", "a.txt", "b.txt"}, 1, "", "Error: either source or destination must specify <PodID>:/path\n"},
      // A drive letter is a local path on Windows; elsewhere the colon names a pod.
      {{"fs", "cp", "C:\\data\\a.txt", "abc:/tmp"},
       1,
       "",
       ForTarget("Error: either source or destination must specify <PodID>:/path\n",
                 "Error: lstat C:\\data\\a.txt: The system cannot find the path specified\n")},
      {{"fs", "rm"}, 1, "", "Error: usage: tw fs rm <PodID>:/path [-r] [-f]\n"},
      {{"fs", "del", "-rf", "abc"}, 1, "", "Error: usage: tw fs rm <PodID>:/path [-r] [-f]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[c.words.size() - 1]);
    RunResult r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Holds for all the cases at once, as they share one world.
  EXPECT_TRUE(w.dm.requests().empty());
}

// The third item has no isDir and is listed like a file; a directory gets a slash after its name.
TEST(Fs, ListSendsPodAndPathAndPrintsTheTable) {
  SignedInWorld w;
  w.dm.OnReply(
      "GET", "/deployments/fs/ls",
      Reply::Json(
          200,
          R"({"success":true,"data":{"items":[)"
          R"({"name":"logs","size":4096,"mode":"drwxr-xr-x","modTime":"2024-05-01 10:00:00","isDir":true},)"
          R"({"name":"app.js","size":1234567890123,"mode":"-rw-r--r--","modTime":"2024-05-01T10:00:00.123456+02:00","isDir":false},)"
          R"({"name":"é.txt","size":0,"mode":"-rw-------éé","modTime":"x"}]}})"));
  RunResult r = w.t.Run({"fs", "ls", "abc:/var/www"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Columns are padded by characters, not bytes: "-rw-------éé" is 12 characters in 14 bytes and
  // just fills the MODE column. A value wider than its column is not cut; it pushes the rest of
  // its row to the right, as the 13-digit size and the long time do.
  EXPECT_EQ(r.out, "MODE         SIZE       MODIFIED               NAME\n" + std::string(68, '-') +
                       "\n"
                       "drwxr-xr-x   4096       2024-05-01 10:00:00    logs/\n"
                       "-rw-r--r--   1234567890123 2024-05-01T10:00:00.123456+02:00 app.js\n"
                       "-rw-------éé 0          x                      é.txt\n");
  EXPECT_EQ(r.err, "");
  auto reqs = w.dm.requests("GET", "/deployments/fs/ls");
  ASSERT_EQ(reqs.size(), 1u);
  // The parameters come in alphabetical order, path before pod_id, and the slashes of the path are
  // encoded as %2F.
  EXPECT_EQ(reqs[0].query, "path=%2Fvar%2Fwww&pod_id=abc");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].body, "");
}

// Where the path comes from: the part after the colon, or a second word, or "/" when there is
// neither. A second word counts only if the first has no colon or has just "/" after it, so
// "abc:/etc x" lists /etc but "abc:/ x" lists x. "abc:" keeps its empty path and ignores the "y".
TEST(Fs, ListPathRules) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/fs/ls", Reply::Json(200, R"({"success":true,"data":{"items":[]}})"));
  struct Case {
    std::vector<std::string> words;
    std::string query;
  } cases[] = {
      {{"fs", "ls", "abc"}, "path=%2F&pod_id=abc"},
      {{"fs", "list", "abc", "/var/log"}, "path=%2Fvar%2Flog&pod_id=abc"},
      {{"fs", "ls", "abc:/etc", "x"}, "path=%2Fetc&pod_id=abc"},
      {{"fs", "ls", "abc:/", "x"}, "path=x&pod_id=abc"},
      {{"fs", "ls", "abc:", "y"}, "path=&pod_id=abc"},
      {{"fs", "ls", "p&q=1:/a b+c"}, "path=%2Fa+b%2Bc&pod_id=p%26q%3D1"},
  };
  for (const auto& c : cases) {
    RunResult r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // An empty folder still prints the header and the line of 68 dashes.
    EXPECT_EQ(r.out, "MODE         SIZE       MODIFIED               NAME\n" + std::string(68, '-') + "\n");
    // The world is shared by the cases, so the latest request is the one this run sent.
    EXPECT_EQ(w.dm.requests().back().query, c.query);
  }
}

TEST(Fs, ListFailures) {
  SignedInWorld w;
  // The replies are handed out in order, one for each run below. The first is an error status
  // whose text is trimmed and shown with the path asked for; the second is a good status with a
  // body that cannot be parsed.
  w.dm.OnSequence("GET", "/deployments/fs/ls",
                  {Reply::Text(500, "  pod not running \n"), Reply::Json(200, "{not json")});
  RunResult failed = w.t.Run({"fs", "ls", "abc", "/etc"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: failed to list /etc: pod not running\n");

  RunResult garbled = w.t.Run({"fs", "ls", "abc"});
  EXPECT_EQ(garbled.exit_code, 1);
  // The reply is parsed before anything is printed, so a broken one leaves no table header behind.
  EXPECT_EQ(garbled.out, "");
  EXPECT_EQ(garbled.err.rfind("Error: ", 0), 0u);
}

// The destination and its parents are created, and the archive's own paths are kept below it,
// "data" included. The folder data/deep has no entry of its own and is made for the file inside
// it. An entry that would leave the destination is skipped with a warning, and the copy still
// succeeds.
TEST(Fs, DownloadUnpacksIntoTheDestination) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/fs/download",
               Reply::Text(200, tarOf({{"data", "", base::kTarDirectory},
                                       {"data/a.txt", "alpha"},
                                       {"data/deep/b.txt", "beta"},
                                       {"../escape.txt", "no"}})));
  RunResult r = w.t.Run({"fs", "cp", "abc:/app/data", "out/copy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded abc:/app/data to out/copy\n");
  EXPECT_EQ(r.err, "warning: \"../escape.txt\" left out: it would land outside out/copy\n");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/copy/data/a.txt"), "alpha");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/copy/data/deep/b.txt"), "beta");
  // Where "../escape.txt" would have landed, seen from out/copy.
  EXPECT_FALSE(PathExists(w.t.work + "/out/escape.txt"));
  auto reqs = w.dm.requests("GET", "/deployments/fs/download");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "path=%2Fapp%2Fdata&pod_id=abc");
}

// The two failures are worded apart: an error status is a failed download with the server's
// trimmed text, while a 200 whose body is not a tar archive fails in the extraction.
TEST(Fs, DownloadFailures) {
  SignedInWorld w;
  w.dm.OnSequence("GET", "/deployments/fs/download",
                  {Reply::Text(404, "\tno such file\n"), Reply::Text(200, "this is not a tar archive, not at all")});
  RunResult missing = w.t.Run({"fs", "cp", "abc:/nope", "out"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: download failed: no such file\n");

  RunResult junk = w.t.Run({"fs", "cp", "abc:/x", "out"});
  EXPECT_EQ(junk.exit_code, 1);
  EXPECT_EQ(junk.out, "");
  EXPECT_EQ(junk.err.rfind("Error: failed to extract downloaded archive: ", 0), 0u) << junk.err;
}

// The archive is unpacked while it arrives: the first file is on disk while
// the server still holds the rest, and a connection that then drops fails
// the command with what was unpacked so far left in place.
TEST(Fs, DownloadCutMidArchiveKeepsWhatArrived) {
  SignedInWorld w;
  const std::string whole = tarOf({{"first.txt", "complete"}, {"second.bin", std::string(100000, 'x')}});
  // 512 bytes of header, then the 8 bytes of "complete" padded to a second block of 512.
  const std::string first = whole.substr(0, 1024);  // the first entry, padding included
  auto gate = std::make_shared<Gate>();
  Reply reply;
  reply.status = 200;
  reply.content_type = "application/x-tar";
  // The second piece ends inside second.bin: of its 20000 bytes 512 are the header, which leaves
  // 19488 of the 100000 bytes of content.
  reply.chunks = {first, whole.substr(1024, 20000)};
  reply.drop = true;
  // The gate keeps the server from sending the second piece until the test opens it, so the test
  // decides when the connection drops.
  reply.gate = gate;
  w.dm.OnReply("GET", "/deployments/fs/download", reply);

  // Runs beside the test, which can then look at the disk while the command is still waiting for
  // more of the archive.
  LiveProcess p(w.t.Options({"fs", "cp", "abc:/srv", "out"}));
  const std::string firstPath = w.t.work + "/out/first.txt";
  // Waits for the content and not just for the file, which can exist before it is filled. The
  // limit is 1000 rounds of 10 ms, about ten seconds; a quick run leaves the loop early.
  for (int i = 0; i < 1000 && ReadFileOrEmpty(firstPath) != "complete"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An EXPECT, so that the test goes on to open the gate and collect the process even when this
  // fails.
  EXPECT_EQ(ReadFileOrEmpty(firstPath), "complete");
  gate->Open();
  RunResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 1);
  // The "Downloaded" line belongs to a complete copy and must not appear here.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: failed to extract downloaded archive: ", 0), 0u) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(firstPath), "complete");
}

// A single file is sent under its base name, without the folders before it. A folder given with a
// trailing slash is sent as its contents, with "." as the root entry; without the slash its name
// would lead each path, as "tree" does in UploadStreamsTheTreeByteExact.
TEST(Fs, UploadSendsTheArchiveOfTheSource) {
  SignedInWorld w;
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, R"({"success":true})"));
  w.t.root.Write("work/notes/todo.txt", "buy milk");
  w.t.root.Write("work/site/a.txt", "A");
  w.t.root.Write("work/site/sub/b.txt", "B");

  RunResult file = w.t.Run({"fs", "cp", "notes/todo.txt", "abc:/tmp"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(file.out, "Uploaded notes/todo.txt to abc:/tmp\n");
  RunResult dir = w.t.Run({"fs", "cp", "site/", "abc:/srv/www"});
  ASSERT_EQ(dir.exit_code, 0) << dir.err;
  EXPECT_EQ(dir.out, "Uploaded site/ to abc:/srv/www\n");

  auto reqs = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "path=%2Ftmp&pod_id=abc");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-tar");
  auto one = untar(reqs[0].body);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name, "todo.txt");
  EXPECT_EQ(one[0].content, "buy milk");

  EXPECT_EQ(reqs[1].query, "path=%2Fsrv%2Fwww&pod_id=abc");
  auto tree = untar(reqs[1].body);
  std::vector<std::string> names;
  for (const auto& f : tree) names.push_back(f.name);
  // The order counts too: a folder comes before what it holds.
  EXPECT_EQ(names, (std::vector<std::string>{".", "a.txt", "sub", "sub/b.txt"}));
}

TEST(Fs, AbsoluteLocalPathsBothWays) {
  // Absolute local paths as the system under test names them: on Windows a
  // drive letter and its colon, which is no pod ID.
  SignedInWorld w;
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, R"({"success":true})"));
  w.dm.OnReply("GET", "/deployments/fs/download", Reply::Text(200, tarOf({{"x.txt", "from the pod"}})));
  // The word given to the command has to be spelt for the system under test, and the success
  // message repeats it in that spelling.
  const std::string local = PathForTarget(w.t.root.Write("work/notes/todo.txt", "buy milk"));
  RunResult up = w.t.Run({"fs", "cp", local, "abc:/tmp"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(up.out, "Uploaded " + local + " to abc:/tmp\n");
  auto reqs = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(reqs.size(), 1u);
  auto one = untar(reqs[0].body);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, "buy milk");

  fs::create_directories(w.t.work + "/out");
  // The separator at the end is the target's own: a backslash on Windows, a slash elsewhere.
  const std::string dest = PathForTarget(w.t.work + "/out") + (TestingWindows() ? "\\" : "/");
  RunResult down = w.t.Run({"fs", "cp", "abc:/data/x.txt", dest});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  // Read through the test's own form of the path, not the converted one that was passed to the
  // command.
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/x.txt"), "from the pod");
}

// Paths of 300 bytes and more go past the classic 260-character limit of Windows, and the names
// hold a blank and UTF-8 letters. A hex escape in a C++ literal takes in all hex digits that
// follow it, so the text right after one must start with another character, like the "s" in the
// archive's file name.
TEST(Fs, LongNonASCIIPathsBothWays) {
  SignedInWorld w;
  std::string deep = w.t.work + "/Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC";
  while (deep.size() < 300) deep += "/" + std::string(40, 'p');
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, R"({"success":true})"));
  w.dm.OnReply("GET", "/deployments/fs/download",
               Reply::Text(200, tarOf({{"r\xC3\xA9sum\xC3\xA9.txt", "from the pod"}})));
  // The long folder chain is made here, before the command runs; only its last part, "in", is left
  // for the download to create.
  WriteFileAt(deep + "/caf\xC3\xA9.txt", "to the pod");
  RunResult up = w.t.Run({"fs", "cp", PathForTarget(deep + "/caf\xC3\xA9.txt"), "abc:/data"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  auto reqs = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(reqs.size(), 1u);
  auto sent = untar(reqs[0].body);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "caf\xC3\xA9.txt");
  EXPECT_EQ(sent[0].content, "to the pod");

  RunResult down = w.t.Run({"fs", "cp", "abc:/data", PathForTarget(deep + "/in")});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(ReadFileOrEmpty(deep + "/in/r\xC3\xA9sum\xC3\xA9.txt"), "from the pod");
}

// Eleven entries are served. On Windows three are written (README.md, Docs and ok.txt) and eight
// are reported. A name that cannot be held does not stop the copy; the ones after it are still
// unpacked, and the command fails only at the end.
TEST(Fs, ADownloadGoesOnPastNamesThisSystemCannotHold) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/fs/download",
               Reply::Text(200, tarOf({{"CON", "device"},
                                       {"aux.txt", "device too"},
                                       {"a:b", "colon"},
                                       {"q?.txt", "question"},
                                       {"trailing.", "dot"},
                                       {"name ", "space"},
                                       {"README.md", "first"},
                                       {"Readme.md", "second"},
                                       {"Docs", "", base::kTarDirectory},
                                       {"docs/x.txt", "merged?"},
                                       {"ok.txt", "fine"}})));
  RunResult r = w.t.Run({"fs", "cp", "abc:/data", "out"});
  // Checked before the systems part ways, because both must hold everywhere: the first of two
  // names that differ only in case keeps its content.
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/README.md"), "first");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/ok.txt"), "fine");
  if (!TestingWindows()) {
    // Every name is a name here.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/Readme.md"), "second");
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/a:b"), "colon");
    return;
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The refused entries are listed in archive order, each with its reason. A clash in letter case
  // names the entry that was there first, and for docs/x.txt that is the folder Docs.
  EXPECT_EQ(r.err,
            "Error: 8 entries were not written, as this system cannot hold their names:\n"
            "  CON: a name Windows reserves for a device\n"
            "  aux.txt: a name Windows reserves for a device\n"
            "  a:b: Windows names cannot hold ':'\n"
            "  q?.txt: Windows names cannot hold '?'\n"
            "  trailing.: Windows names cannot end with a dot\n"
            "  name : Windows names cannot end with a space\n"
            "  Readme.md: differs only in letter case from README.md, written before\n"
            "  docs/x.txt: differs only in letter case from Docs, written before\n");
  EXPECT_TRUE(fs::is_directory(w.t.work + "/out/Docs"));
  // The file from "docs" was not merged into "Docs", though Windows would take both for one
  // folder.
  EXPECT_TRUE(fs::is_empty(w.t.work + "/out/Docs"));
}

// An archive as a tar writer other than ours makes it: each name in the
// header's own fields (ustar), or, with `gnuLong`, in a GNU long-name record
// before the header, as raw bytes without pax records.
std::string plainTarOf(const std::vector<TarFile>& files, bool gnuLong) {
  // Zero-padded octal text, as the number fields of a tar header need it: octal(5, 11) gives
  // "00000000005".
  auto octal = [](size_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*zo", digits, v);
    return std::string(buf);
  };
  // Fills the last block up to 512 bytes: 5 bytes get 507 zeros. The outer modulo turns a full 512
  // into 0, so empty data and data that already ends on a block get no extra block.
  auto padded = [](std::string data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); };
  // The length is given because the text holds a NUL, at which a plain literal would end. In the
  // second form the literal is split after "\0": written in one piece, "\000" would be read as a
  // single octal escape and two characters would be lost.
  const std::string magic = gnuLong ? std::string("ustar  \0", 8)
                                    : std::string(
                                          "ustar\0"
                                          "00",
                                          8);
  std::string out;
  for (const auto& f : files) {
    if (gnuLong) {
      // The long-name record is an entry of type L whose content is the real name with a closing
      // NUL, which is why its size is one more than the name's. The number in each pair is the
      // field's offset in the header.
      out += TarHeaderBlock({{0, "././@LongLink"},
                             {100, "0000644"},
                             {124, octal(f.name.size() + 1, 11)},
                             {136, octal(0, 11)},
                             {156, "L"},
                             {257, magic}});
      out += padded(f.name + '\0');
    }
    // The name field holds 100 bytes. In the GNU form the record before it carries the full name;
    // in the plain form a name has to fit here.
    out += TarHeaderBlock({{0, f.name.substr(0, 100)},
                           {100, "0000644"},
                           {124, octal(f.content.size(), 11)},
                           {136, octal(0, 11)},
                           {156, std::string(1, f.type)},
                           {257, magic}});
    out += padded(f.content);
  }
  // Two blocks of zeros mark the end of the archive.
  return out + std::string(1024, '\0');
}

// Names from the pod keep their letters, whatever the system's code page: a
// pax record's UTF-8, and the raw bytes of a plain or GNU header, are read as
// UTF-8.
TEST(Fs, DownloadedNamesKeepTheirLetters) {
  // The first entry is a folder and the second a file in it; the other folders have no entry and
  // must be created on the way. The .bin content starts with a NUL byte, so its length is passed
  // explicitly.
  const std::vector<TarFile> files = {
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "", base::kTarDirectory},  // Ελληνικά
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/\xCE\xB1.txt", "alpha"},  // Ελληνικά/α.txt
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB "
       "\xE5\x90\x8D.txt",
       "nihongo"},  // 日本語/ファイル 名.txt
      {"emoji \xF0\x9F\x8E\x89/\xF0\x9F\x98\x80.bin", std::string("\x00\x01\xFF", 3)},  // emoji 🎉/😀.bin
      {"\xC5\x9F.txt", "s-cedilla"},                                                    // ş.txt
  };
  struct Case {
    const char* form;
    // The same entries in each form, so that a difference in the result can only come from how the
    // name is stored.
    std::string archive;
  } cases[] = {
      {"pax records", tarOf(files)},
      {"ustar header", plainTarOf(files, false)},
      {"GNU long names", plainTarOf(files, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    SignedInWorld w;
    w.dm.OnReply("GET", "/deployments/fs/download", Reply::Text(200, c.archive));
    RunResult r = w.t.Run({"fs", "cp", "abc:/data", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No name may be left out or altered with a warning.
    EXPECT_EQ(r.err, "");
    for (const auto& f : files) {
      // The expected path repeats the archive's bytes, so a name converted through another
      // character set would not be found.
      if (f.type == base::kTarDirectory) {
        EXPECT_TRUE(fs::is_directory(w.t.work + "/out/" + f.name)) << f.name;
      } else {
        EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/" + f.name), f.content) << f.name;
      }
    }
  }
}

// A name that is not UTF-8 is a name of its own where names are bytes; where
// they are text it cannot be spelt, and is left out and said.
TEST(Fs, ANameThatIsNotUTF8) {
  // Puts both ways of storing a name into one archive: one entry from tarOf, one with the raw byte
  // in a plain header, and a good file between them that must survive.
  SignedInWorld w;
  const std::string inPax = "caf\xE9.txt";
  const std::string inHeader = "na\xEFve.txt";
  std::string archive = tarOf({{inPax, "pax"}, {"ok.txt", "fine"}});
  archive.resize(archive.size() - 1024);  // its end blocks: a plain entry follows, with its own
  archive += plainTarOf({{inHeader, "header"}}, false);
  w.dm.OnReply("GET", "/deployments/fs/download", Reply::Text(200, archive));
  RunResult r = w.t.Run({"fs", "cp", "abc:/data", "out"});
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/ok.txt"), "fine");
  if (!TestingWindows()) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/" + inPax), "pax");
    EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/" + inHeader), "header");
    return;
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The name from the pax record is quoted with its odd byte escaped, while the one from the plain
  // header is only called unreadable.
  EXPECT_EQ(r.err,
            "Error: 2 entries were not written, as this system cannot hold their names:\n"
            "  \"caf\\xe9.txt\": the name is not valid UTF-8\n"
            "  (an unreadable name): the name is not valid UTF-8\n");
  // Compares the whole folder, so a file written under some replacement name would also fail the
  // test.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(w.t.work + "/out")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"ok.txt"});
}

// A copy that fails takes back the folders it made while they are empty: a
// failed copy of one file leaves no empty folder under the file's name. A
// folder that was there before stays.
TEST(Fs, AFailedCopyLeavesNoEmptyFolderItMade) {
  std::string cut = tarOf({{"one.txt", std::string(2000, 'o')}});
  // One header block and 700 of the 2000 bytes promised by the header.
  cut.resize(512 + 700);  // ends inside the file's content
  struct Case {
    const char* name;
    std::string archive;
    std::string dest;  // below the working directory
    std::string made;  // the outermost folder the copy would make ("" when dest was there)
    // Only Windows refuses "CON" as a file name; elsewhere that copy would succeed and the case
    // would prove nothing.
    bool windowsOnly;
  } cases[] = {
      {"cut short", cut, "one.txt", "one.txt", false},
      {"cut short, parents made too", cut, "deep/er/one.txt", "deep", false},
      {"cut short, into a folder that was there", cut, "here", "", false},
      {"a name this system cannot hold", tarOf({{"CON", "device"}}), "got", "got", true},
  };
  for (const auto& c : cases) {
    if (c.windowsOnly && !TestingWindows()) continue;
    SCOPED_TRACE(c.name);
    SignedInWorld w;
    // An empty made marks the destination as already there, so it has to exist before the run and
    // must still be there, and empty, after it.
    if (c.made.empty()) fs::create_directories(w.t.work + "/" + c.dest);
    w.dm.OnReply("GET", "/deployments/fs/download", Reply::Text(200, c.archive));
    RunResult r = w.t.Run({"fs", "cp", "abc:/data/one.txt", c.dest});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    if (c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(w.t.work + "/" + c.dest));
      EXPECT_TRUE(fs::is_empty(w.t.work + "/" + c.dest));
    } else {
      // Looks at the outermost folder: with "deep" gone, "deep/er" and "one.txt" are gone too.
      EXPECT_FALSE(fs::exists(w.t.work + "/" + c.made));
    }
  }
}

TEST(Fs, UploadSendsTheSameBytesToEveryURLTried) {
  FakeServer down;
  SignedInWorld w;
  down.OnReply("POST", "/deployments/fs/upload", Reply::Text(503, "busy"));
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, "{}"));
  // The variable takes a comma-separated list that is tried in order, so the busy server comes
  // first and the working one second.
  w.t.env["TW_DEPLOYMENT_MANAGER"] = down.url() + "," + w.dm.url();
  w.t.root.Write("work/big.bin", std::string(300000, 'b'));

  RunResult r = w.t.Run({"fs", "cp", "big.bin", "abc:/data"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto first = down.requests("POST", "/deployments/fs/upload");
  auto second = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Header, content, padding and end blocks: 300000 bytes are 585 full blocks and 480 bytes more,
  // so 32 bytes fill the last one.
  EXPECT_EQ(first[0].body.size(), 512u + 300000u + 32u + 1024u);
  EXPECT_EQ(first[0].body, second[0].body);
}

// Content that shows a byte out of place: no run of it repeats.
std::string patterned(size_t n, unsigned seed) {
  std::string out(n, '\0');
  // The steps below are a xorshift generator, which would stay at 0 for good if it started there;
  // adding 1 gives even seed 0 a usable start. The same seed yields the same bytes on each run,
  // and unsigned arithmetic wraps without harm.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low eight bits of each number.
    c = static_cast<char>(x);
  }
  return out;
}

// The archive is made while it is sent, through a pipe far smaller than
// it: what arrives is the whole tree, byte for byte, in the walk's order.
TEST(Fs, UploadStreamsTheTreeByteExact) {
  SignedInWorld w;
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, R"({"success":true})"));
  // The odd sizes end in the middle of a block, so the padding is tested along with the content.
  const std::string big = patterned(9 * 1024 * 1024 + 333, 1);
  const std::string mid = patterned(70000, 2);
  w.t.root.Write("work/tree/big.bin", big);
  w.t.root.Write("work/tree/a/mid.bin", mid);
  w.t.root.Write("work/tree/a/empty.txt", "");
  w.t.root.Write("work/tree/z.txt", "last");

  RunResult r = w.t.Run({"fs", "cp", "tree", "abc:/data"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Uploaded tree to abc:/data\n");
  EXPECT_EQ(r.err, "");
  auto reqs = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(reqs.size(), 1u);
  // The archive is made while it is sent, so no total length is announced up front.
  EXPECT_EQ(reqs[0].Header("Transfer-Encoding"), "chunked");
  auto files = untar(reqs[0].body);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  // Names are sorted within each folder, and a folder's contents follow it directly: all of "a"
  // comes before big.bin. The empty file still has its entry.
  EXPECT_EQ(names, (std::vector<std::string>{"tree", "tree/a", "tree/a/empty.txt", "tree/a/mid.bin", "tree/big.bin",
                                             "tree/z.txt"}));
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[2].content, "");
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print the differing strings,
  // megabytes of them, on a failure.
  EXPECT_TRUE(files[3].content == mid);
  EXPECT_EQ(files[4].content.size(), big.size());
  EXPECT_TRUE(files[4].content == big);
  EXPECT_EQ(files[5].content, "last");
}

// The next base URL after a 502 gets the whole archive again, made anew,
// the same bytes as the first.
TEST(Fs, AfterA502TheNextURLReceivesTheWholeStreamAgain) {
  FakeServer down;
  SignedInWorld w;
  down.OnReply("POST", "/deployments/fs/upload", Reply::Text(502, "bad gateway"));
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, "{}"));
  // The order of the list makes the failing server the first to receive the archive.
  w.t.env["TW_DEPLOYMENT_MANAGER"] = down.url() + "," + w.dm.url();
  const std::string big = patterned(6 * 1024 * 1024 + 7, 3);
  w.t.root.Write("work/big.bin", big);

  RunResult r = w.t.Run({"fs", "cp", "big.bin", "abc:/data"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Uploaded big.bin to abc:/data\n");
  auto first = down.requests("POST", "/deployments/fs/upload");
  auto second = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The size is 7 bytes past a full block, so 505 bytes of padding follow and the total is
  // 6293504. This form of the padding holds only for a size that is not a multiple of 512; for
  // such a multiple it would add a whole block too many.
  EXPECT_EQ(second[0].body.size(), 512u + big.size() + (512 - big.size() % 512) + 1024u);
  EXPECT_TRUE(first[0].body == second[0].body);
  EXPECT_EQ(second[0].Header("Transfer-Encoding"), "chunked");  // made while sent, not kept whole
  auto files = untar(second[0].body);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].content == big);
}

// A file that grows between attempts: every URL gets the size the walk
// found, and the user is told once.
TEST(Fs, AFileThatGrowsWhileItIsSentIsSaidOnce) {
  FakeServer one, two;
  SignedInWorld w;
  const std::string path = w.t.work + "/log.txt";
  w.t.root.Write("work/log.txt", "line 1\n");
  // The handler adds 13 bytes after the upload has been received and then fails it. The first
  // attempt thus reads a file of 7 bytes, the second finds 20 and the third 33, and the two later
  // ones must still send 7.
  const auto growThenFail = [path](const RecordedRequest&) {
    // Binary append, so that the newline is written as it is on each system.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f != nullptr) {
      std::fputs("another line\n", f);
      std::fclose(f);
    }
    return Reply::Text(502, "bad gateway");
  };
  one.On("POST", "/deployments/fs/upload", growThenFail);
  two.On("POST", "/deployments/fs/upload", growThenFail);
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, "{}"));
  w.t.env["TW_DEPLOYMENT_MANAGER"] = one.url() + "," + two.url() + "," + w.dm.url();

  RunResult r = w.t.Run({"fs", "cp", "log.txt", "abc:/var/log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Uploaded log.txt to abc:/var/log\n");
  // Two attempts met the longer file, yet the warning stands once. It is only a warning: the exit
  // code stays 0.
  EXPECT_EQ(r.err, "warning: log.txt changed while it was packed: it grew past the 7 bytes sent\n");
  auto first = one.requests("POST", "/deployments/fs/upload");
  auto last = w.dm.requests("POST", "/deployments/fs/upload");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(last.size(), 1u);
  // Equal bodies include equal headers, so the size found first is kept for each attempt.
  EXPECT_EQ(first[0].body, last[0].body);
  auto files = untar(last[0].body);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].content, "line 1\n");
}

// A local file that cannot be read fails the copy with its own error, not
// as a failed upload, and no further URL is tried with a broken archive.
TEST(Fs, ALocalFileThatCannotBeReadFailsWithItsOwnError) {
  FakeServer one, two;
  SignedInWorld w;
  const std::string path = w.t.work + "/data.bin";
  w.t.root.Write("work/data.bin", "content");
  // The first server takes the upload, deletes the source and reports 502. The archive for the
  // next URL is made anew, so the file has to be opened again, and that now fails.
  one.On("POST", "/deployments/fs/upload", [path](const RecordedRequest&) {
    std::remove(path.c_str());
    return Reply::Text(502, "bad gateway");
  });
  two.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, "{}"));
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Json(200, "{}"));
  w.t.env["TW_DEPLOYMENT_MANAGER"] = one.url() + "," + two.url() + "," + w.dm.url();

  RunResult r = w.t.Run({"fs", "cp", "data.bin", "abc:/srv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // No "upload failed: " in front: the cause lies on this side, not with the service. The reason
  // is the operating system's own text.
  EXPECT_EQ(r.err, std::string("Error: open data.bin: ") +
                       ForTarget("No such file or directory", "The system cannot find the file specified") + "\n");
  // The later servers would have accepted the upload, so an empty record shows that the run
  // stopped at the local error.
  EXPECT_TRUE(two.requests("POST", "/deployments/fs/upload").empty());
  EXPECT_TRUE(w.dm.requests("POST", "/deployments/fs/upload").empty());
}

// Entries a download leaves out are each said on a line of their own; the
// copy succeeds with the rest.
TEST(Fs, DownloadSaysEachEntryItLeavesOut) {
  // An absolute name is not left out: its ".." steps stop at the root, so "/../../etc/y" becomes
  // etc/y inside the destination. A relative name that climbs out is skipped. Unlike names the
  // system cannot hold, which fail the copy, these entries cost only a warning.
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/fs/download",
               Reply::Text(200, tarOf({{"../x", "up"},
                                       {"/../../etc/y", "absolute, cleaned inside"},
                                       {"lnk", "", base::kTarSymlink},
                                       {"tty\x1b]0;owned\x07", "", base::kTarCharDevice},
                                       {"sda", "", base::kTarBlockDevice},
                                       {"fifo", "", base::kTarFifo},
                                       {"ok.txt", "kept"}})));
  RunResult r = w.t.Run({"fs", "cp", "abc:/srv", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded abc:/srv to out\n");
  // The warnings keep the archive's order. Control characters in a name are escaped, ESC as \x1b
  // and BEL as \a, so a name from the pod cannot send commands to the user's terminal. Character
  // and block devices share one wording.
  EXPECT_EQ(r.err,
            "warning: \"../x\" left out: it would land outside out\n"
            "warning: \"lnk\" left out: links are not created\n"
            "warning: \"tty\\x1b]0;owned\\a\" left out: devices are not created\n"
            "warning: \"sda\" left out: devices are not created\n"
            "warning: \"fifo\" left out: pipes are not created\n");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/ok.txt"), "kept");
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/out/etc/y"), "absolute, cleaned inside");
  EXPECT_FALSE(PathExists(w.t.work + "/x"));
  EXPECT_FALSE(PathExists(w.t.work + "/out/lnk"));
  EXPECT_FALSE(PathExists(w.t.work + "/out/fifo"));
}

TEST(Fs, UploadFailures) {
  SignedInWorld w;
  w.dm.OnReply("POST", "/deployments/fs/upload", Reply::Text(413, " too large\n"));
  w.t.root.Write("work/a.txt", "A");

  RunResult missing = w.t.Run({"fs", "cp", "nope", "abc:/tmp"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("nope"), std::string::npos);
  // A missing source is noticed before the service is contacted, so the 413 set above is not used
  // yet.
  EXPECT_TRUE(w.dm.requests().empty());

  RunResult refused = w.t.Run({"fs", "cp", "a.txt", "abc:/tmp"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: upload failed: too large\n");

  TwEnv offline;  // every endpoint a closed loopback port
  offline.root.Write("work/a.txt", "A");
  RunResult unreachable = offline.Run({"fs", "cp", "a.txt", "abc:/tmp"});
  EXPECT_EQ(unreachable.exit_code, 1);
  // An unreachable service gets the same "upload failed" opening as a refusal; the reason after it
  // is left open.
  EXPECT_EQ(unreachable.err.rfind("Error: upload failed: ", 0), 0u) << unreachable.err;
}

// Both switches are sent in each request, as true or false, and the parameters stand in
// alphabetical order. Flags may come before or after the path, and repeating one changes nothing.
// Only the first path is removed: "abc:/b" is ignored. "abc:" goes out with an empty path, whereas
// a word without a colon is a usage error.
TEST(Fs, RemoveFlagsAndReplies) {
  SignedInWorld w;
  w.dm.OnReply("DELETE", "/deployments/fs/rm", Reply::Json(200, R"({"success":true})"));
  struct Case {
    std::vector<std::string> words;
    std::string query;
    std::string out;
  } cases[] = {
      {{"fs", "rm", "abc:/tmp/x"}, "force=false&path=%2Ftmp%2Fx&pod_id=abc&recursive=false", "Removed abc:/tmp/x\n"},
      {{"fs", "rm", "-rf", "abc:/tmp/x"},
       "force=true&path=%2Ftmp%2Fx&pod_id=abc&recursive=true",
       "Removed abc:/tmp/x\n"},
      {{"fs", "remove", "abc:/a", "-fr", "abc:/b"},
       "force=true&path=%2Fa&pod_id=abc&recursive=true",
       "Removed abc:/a\n"},
      {{"fs", "del", "-R", "--recursive", "abc:/d"},
       "force=false&path=%2Fd&pod_id=abc&recursive=true",
       "Removed abc:/d\n"},
      {{"fs", "rm", "--force", "abc:"}, "force=true&path=&pod_id=abc&recursive=false", "Removed abc:\n"},
  };
  for (const auto& c : cases) {
    RunResult r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(w.dm.requests().back().query, c.query);
  }

  // A world of its own, so that the refusal does not touch the success reply used by the cases
  // above.
  SignedInWorld denied;
  denied.dm.OnReply("DELETE", "/deployments/fs/rm", Reply::Text(403, "\n permission denied \n"));
  RunResult r = denied.t.Run({"fs", "rm", "abc:/etc/passwd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: rm failed: permission denied\n");
}

}  // namespace
}  // namespace tw::test
