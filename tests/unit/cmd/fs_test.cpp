// Pod-file helpers: pod paths, lexical path handling, packing a local tree
// and unpacking hostile or broken archives below a destination.
#include "cmd/fs.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tar_block.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A word without a colon means the root of the pod, "/", while "abc:" gives an empty path, so the
// two can be told apart. A later colon belongs to the path. An empty pod id is returned as it is,
// without an error, so callers must check for it.
TEST(ParsePodAndPath, SplitsAtTheFirstColon) {
  struct Case {
    std::string word, pod, path;
  };
  for (const Case& c : std::vector<Case>{{"abc", "abc", "/"},
                                         {"abc:/etc", "abc", "/etc"},
                                         {"abc:", "abc", ""},
                                         {":/x", "", "/x"},
                                         {"abc:/a:b", "abc", "/a:b"}}) {
    PodPath pp = parsePodAndPath(c.word);
    EXPECT_EQ(pp.pod_id, c.pod) << c.word;
    EXPECT_EQ(pp.path, c.path) << c.word;
  }
}

// The work is done on the text alone; none of these paths needs to exist. A ".." that climbs above
// a relative start is kept, but above "/" it is dropped. "..cache" is an ordinary name, so a test
// for a leading ".." must compare the whole element. The closing slash is lost, so code that gives
// it a meaning has to look before cleaning.
TEST(CleanPath, ResolvesLexically) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{{"", "."},
                                         {"a//b/./c/", "a/b/c"},
                                         {"a/../x", "x"},
                                         {"a/../../x", "../x"},
                                         {"../x", "../x"},
                                         {"/etc/x", "/etc/x"},
                                         {"/../x", "/x"},
                                         {"./..cache", "..cache"},
                                         {"site/", "site"}}) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

// The result climbs out of the base and then goes down to the target. From "a/b" to "a/c/d" the
// shared "a" falls away, one ".." leaves "b", and "c/d" follows. Equal paths give ".".
TEST(RelativePath, FromBaseToTarget) {
  struct Case {
    std::string base, target, want;
  };
  for (const Case& c : std::vector<Case>{{".", "site", "site"},
                                         {"site", "site/", "."},
                                         {"site", "site/sub/b.txt", "sub/b.txt"},
                                         {"/home/u", "/home/u/site/a", "site/a"},
                                         {"/", "/etc", "etc"},
                                         {"x", ".", ".."},
                                         {"a/b", "a/c/d", "../c/d"}}) {
    auto rel = RelativePath(c.base, c.target);
    ASSERT_TRUE(rel.ok()) << c.base << " " << c.target;
    EXPECT_EQ(*rel, c.want) << c.base << " " << c.target;
  }
  // An absolute and a relative path share no starting point on paper, so this is an error instead
  // of a guess from the working directory.
  EXPECT_FALSE(RelativePath("/a", "b").ok());
}

// The parts of an archive entry that the tests compare. Link targets are not recorded.
struct Entry {
  std::string name;
  base::TarEntryKind kind;
  std::string content;
  int64_t mode;
};

// Reads an archive held in memory back through base::TarReader. The position is shared, so that
// copies of the callback carry on from the same place. The archive is captured by reference, which
// is enough because the reader does not outlive this call.
std::vector<Entry> entriesOf(const std::string& archive) {
  auto pos = std::make_shared<size_t>(0);
  base::TarReader reader([&archive, pos](char* buf, size_t n) -> base::Result<size_t> {
    // At the end of the text this gives 0, which tells the reader that the source is finished.
    size_t k = std::min(n, archive.size() - *pos);
    std::memcpy(buf, archive.data() + *pos, k);
    *pos += k;
    return k;
  });
  std::vector<Entry> out;
  for (;;) {
    auto next = reader.Next();
    EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error().message());
    // Stops on an error as well as at the end. After an error the caller gets the entries read so
    // far, with the failure already recorded above.
    if (!next.ok() || !next->has_value()) return out;
    Entry e{(*next)->name, (*next)->kind, "", (*next)->mode};
    char buf[256];
    // Content is drained in pieces of up to 256 bytes until a read returns 0. An entry without
    // content leaves the text empty.
    for (auto n = reader.Read(buf, sizeof buf); n.ok() && *n > 0; n = reader.Read(buf, sizeof buf)) {
      e.content.append(buf, *n);
    }
    out.push_back(e);
  }
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Runs with the working directory in `dir`, so that relative sources are
// packed as a user would type them.
class CreateTarStream : public ::testing::Test {
 protected:
  // The old working directory is saved before it changes. The two files hold 5 and 4 bytes, the
  // total of 9 that the plan test expects, and the 0600 on b.txt shows later that modes are
  // carried over.
  void SetUp() override {
    old_ = fs::current_path();
    dir_.Write("site/a.txt", "alpha");
    dir_.Write("site/sub/b.txt", "beta", 0600);
    fs::current_path(dir_.path());
  }
  // This runs before the members are destroyed, so the process has left the temporary directory by
  // the time dir_ goes away.
  void TearDown() override { fs::current_path(old_); }

  TempDir dir_;
  fs::path old_;
};

// A closing slash changes what is packed. "site" puts everything under "site/", while "site/"
// packs the contents with "." as the top entry, so they unpack without the extra folder. Absolute
// and "./" sources keep just their last element, and a single file is packed under its base name.
TEST_F(CreateTarStream, NamesFollowTheBaseDirectoryRule) {
  using K = base::TarEntryKind;
  struct Case {
    std::string source;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{{"site", {"site", "site/a.txt", "site/sub", "site/sub/b.txt"}},
                                         {"site/", {".", "a.txt", "sub", "sub/b.txt"}},
                                         {"./site", {"site", "site/a.txt", "site/sub", "site/sub/b.txt"}},
                                         {dir_.path() + "/site", {"site", "site/a.txt", "site/sub", "site/sub/b.txt"}},
                                         {"site/sub/b.txt", {"b.txt"}}}) {
    SCOPED_TRACE(c.source);
    auto archive = createTarStream(c.source);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    auto entries = entriesOf(archive->Join());
    EXPECT_EQ(namesOf(entries), c.names);
    // Plain tar: headers and content blocks plus the two end blocks, no
    // record padding.
    const std::string bytes = archive->Join();
    // Tar is made of 512-byte blocks, and the archive ends with two blocks of zeros, 1024 bytes.
    EXPECT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
  }

  auto entries = entriesOf(createTarStream("site")->Join());
  // The indexes used below depend on the walk order: site, a.txt, sub, b.txt. The count is
  // asserted first so that they stay in range.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].kind, K::Directory);
  EXPECT_EQ(entries[1].content, "alpha");
  EXPECT_EQ(entries[2].kind, K::Directory);
  EXPECT_EQ(entries[3].content, "beta");
  EXPECT_EQ(entries[3].mode, 0600);
}

TEST_F(CreateTarStream, WalksInByteOrderAndStoresLinksUnfollowed) {
  // "B" sorts before "a" by byte value, 0x42 against 0x61, where many locales would put it after.
  // A fixed order makes the archive the same on every machine.
  dir_.Write("t/B", "");
  dir_.Write("t/a", "");
  dir_.Write("t/a.b/z", "");
  // An empty directory has no file to imply it, so it needs an entry of its own or it would be
  // lost in the copy.
  fs::create_directory("t/empty");
  fs::create_symlink("/etc/hostname", "t/link");
  auto archive = createTarStream("t");
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  auto entries = entriesOf(archive->Join());
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"t", "t/B", "t/a", "t/a.b", "t/a.b/z", "t/empty", "t/link"}));
  EXPECT_EQ(entries.back().kind, base::TarEntryKind::Symlink);
  // The header carries no link target.
  EXPECT_EQ(archive->Join().find("/etc/hostname"), std::string::npos);

  // A link given as the source is not followed either.
  fs::create_directory_symlink(dir_ / "site", "alias");
  // Following the link would have packed the whole "site" tree; the single entry asserted below
  // shows that it did not.
  auto alias = createTarStream("alias");
  ASSERT_TRUE(alias.ok());
  auto one = entriesOf(alias->Join());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, base::TarEntryKind::Symlink);

  auto empty = createTarStream("t/empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(namesOf(entriesOf(empty->Join())), std::vector<std::string>{"empty"});
}

TEST_F(CreateTarStream, FailsOnWhatCannotBePacked) {
  // The error has to name the path, so that the user can tell which word was wrong.
  auto missing = createTarStream("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("nope"), std::string::npos);

  if (::geteuid() != 0) {  // root lists any directory
    // A directory without any permissions cannot be listed. The mode is put back right after the
    // packing and before the assertions, so a failed check does not leave a locked directory
    // behind.
    fs::create_directory("site/locked");
    ::chmod("site/locked", 0);
    auto locked = createTarStream("site");
    ::chmod("site/locked", 0755);
    ASSERT_FALSE(locked.ok());
    EXPECT_NE(locked.error().message().find("locked"), std::string::npos);
  }

  // Binding a Unix socket is what creates the file. The path is relative, which keeps it well
  // within the small fixed buffer of sun_path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "site/s.sock");
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // By now "site/locked" is gone or readable again, so the socket is what makes this packing fail.
  auto sock = createTarStream("site");
  ::close(fd);
  ASSERT_FALSE(sock.ok());
  EXPECT_NE(sock.error().message().find("socket"), std::string::npos);
}

// The walk fixes the entries; each packing reads the files anew and writes
// the same archive, as every server tried must receive.
TEST_F(CreateTarStream, EachPackingOfAPlanWritesTheSameArchive) {
  auto plan = PlanTarStream("site");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  // 5 bytes of "alpha" and 4 of "beta": the plan counts file content, not headers or padding.
  EXPECT_EQ(plan->bytes, 9);
  ASSERT_EQ(plan->entries.size(), 4u);

  // Packs the plan into a string. It appends, so each run that is to be compared needs a string of
  // its own. The returned status is true when there was an error, which is why success is checked
  // with ASSERT_FALSE.
  const auto pack = [&](GrowthNotes* grown, std::atomic<int64_t>* read, std::string* out) {
    return WriteTarStream(
        *plan,
        [out](const char* data, size_t n) {
          out->append(data, n);
          return base::Status();
        },
        grown, read);
  };
  GrowthNotes grown;
  std::atomic<int64_t> read{0};
  std::string first;
  ASSERT_FALSE(pack(&grown, &read, &first));
  // The counter covers file content too, so after a full packing it equals the plan's total.
  EXPECT_EQ(read.load(), 9);
  EXPECT_EQ(first, createTarStream("site")->Join());

  // A file that grew since the walk: the archive keeps what the walk found,
  // and the file is said once however often it is packed.
  {
    // Adds 9 bytes after the walk. The header already promises 5, so sending more would push every
    // later block out of place.
    std::FILE* f = std::fopen("site/a.txt", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(" and more", f);
    std::fclose(f);
  }
  // Both runs share the same notes, and pass no counter, which is optional.
  std::string second, third;
  ASSERT_FALSE(pack(&grown, nullptr, &second));
  ASSERT_FALSE(pack(&grown, nullptr, &third));
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  // Two packings saw the growth, yet Take returns one line for the file.
  EXPECT_EQ(grown.Take(), std::vector<std::string>{"warning: site/a.txt changed while it was packed: it grew past the "
                                                   "5 bytes sent"});

  // One that is gone, or shrank: the packing fails with that file's error.
  fs::remove("site/sub/b.txt");
  // Collects what is written before each failure; its content is not compared.
  std::string cut;
  auto gone = pack(&grown, nullptr, &cut);
  ASSERT_TRUE(gone);
  EXPECT_NE(gone->message().find("b.txt"), std::string::npos) << gone->message();
  // The file is back, but with 1 byte where the plan has 4. The missing bytes cannot be made up,
  // so this is an error, whereas the longer a.txt before it in the order is still just cut.
  dir_.Write("site/sub/b.txt", "b");
  auto shrank = pack(&grown, nullptr, &cut);
  ASSERT_TRUE(shrank);
  EXPECT_NE(shrank->message().find("shrank"), std::string::npos) << shrank->message();
}

// --- Unpacking ---

// Builds archives with libarchive's writer, which writes hostile names and
// link entries as given.
class ArchiveBuilder {
 public:
  // Setting the block size to 0 turns off libarchive's own padding, so the bytes come out as they
  // are written. The object's address is handed over for the callback, so a builder must not be
  // copied or moved while it is in use.
  ArchiveBuilder() {
    a_ = archive_write_new();
    archive_write_set_format_pax_restricted(a_);
    archive_write_set_bytes_per_block(a_, 0);
    archive_write_open(a_, this, nullptr, &ArchiveBuilder::write, nullptr);
  }
  ~ArchiveBuilder() { archive_write_free(a_); }

  // These methods return the builder itself, so an archive can be written as one chain that ends
  // in Bytes().
  ArchiveBuilder& File(const std::string& name, const std::string& content, int mode = 0644) {
    return add(name, AE_IFREG, mode, content, "", "");
  }
  // The mode is 0700 on purpose: it differs from the 0755 that unpacking gives, so a test can tell
  // whether the entry's mode was applied.
  ArchiveBuilder& Dir(const std::string& name) { return add(name, AE_IFDIR, 0700, "", "", ""); }
  ArchiveBuilder& Symlink(const std::string& name, const std::string& target) {
    return add(name, AE_IFLNK, 0777, "", target, "");
  }
  // A hard link is a regular-file entry with a link target set and no content of its own.
  ArchiveBuilder& HardLink(const std::string& name, const std::string& target) {
    return add(name, AE_IFREG, 0644, "", "", target);
  }
  ArchiveBuilder& Fifo(const std::string& name) { return add(name, AE_IFIFO, 0644, "", "", ""); }
  ArchiveBuilder& Device(const std::string& name, unsigned type = AE_IFCHR) {
    return add(name, type, 0600, "", "", "");
  }

  // Closing writes the end blocks through the callback, so it must come after the last entry and
  // before the text is read. It returns a copy, which stays valid when a temporary builder is
  // destroyed at the end of the statement.
  std::string Bytes() {
    archive_write_close(a_);
    return out_;
  }

 private:
  // libarchive takes a plain function, so the builder comes back through the user pointer.
  // Returning n says that the whole piece was taken; a smaller count would make it send the rest
  // again.
  static la_ssize_t write(struct archive*, void* self, const void* buf, size_t n) {
    static_cast<ArchiveBuilder*>(self)->out_.append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  }

  ArchiveBuilder& add(const std::string& name, unsigned type, int mode, const std::string& content,
                      const std::string& symlink, const std::string& hardlink) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, static_cast<mode_t>(mode));
    // The size stands in the header, so it has to be known before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    // An empty target means that the entry is not a link of that kind.
    if (!symlink.empty()) archive_entry_set_symlink(e, symlink.c_str());
    if (!hardlink.empty()) archive_entry_set_hardlink(e, hardlink.c_str());
    EXPECT_EQ(archive_write_header(a_, e), ARCHIVE_OK) << archive_error_string(a_);
    if (!content.empty()) archive_write_data(a_, content.data(), content.size());
    archive_entry_free(e);
    return *this;
  }

  struct archive* a_;
  std::string out_;
};

// Serves an archive as a source for unpacking. The bytes are captured by value, so the source may
// outlive the temporary it was made from.
base::TarSource sourceOf(const std::string& bytes) {
  auto pos = std::make_shared<size_t>(0);
  return [bytes, pos](char* buf, size_t n) -> base::Result<size_t> {
    // At most 300 bytes are handed out per call, less than one 512-byte block, so every header
    // arrives in pieces and the unpacking has to cope with short reads.
    size_t k = std::min({n, size_t{300}, bytes.size() - *pos});
    std::memcpy(buf, bytes.data() + *pos, k);
    *pos += k;
    return k;
  };
}

// Every path below `root`, relative, sorted; links reported as "name@".
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  // By default this iterator does not step into links to directories, so a link shows up as one
  // entry and nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    out.push_back(it->is_symlink() ? rel + "@" : rel);
  }
  // The iteration order is not specified, so the list is sorted before it is compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Names are cleaned first and judged afterwards. "a/../y" comes down to "y" and is written,
// "a/../../x" still climbs out and is left out. An absolute name is taken as relative to the
// destination, so "/etc/z" lands in "etc/z" below it.
TEST(ExtractTarStream, KeepsHostileNamesInsideTheDestination) {
  TempDir root;
  // The destination sits two levels down, so a file that escaped by one level would land in "box"
  // and show up in the listing of the root.
  const std::string dest = root / "box/dest";
  std::string archive = ArchiveBuilder()
                            .File("../x", "up one")
                            .File("a/../../x", "up one again")
                            .File("..cache", "dotdot name")
                            .File("../../../../../../tmp/tw-escape", "far up")
                            .File("a/../y", "stays")
                            .File("/etc/z", "absolute")
                            .Symlink("out", root.path())
                            .File("out/evil", "through the link")
                            .Symlink("abs", "/tmp")
                            .HardLink("hard", "/etc/passwd")
                            .Fifo("pipe")
                            .Device("tty\x1b[2J")
                            .Device("disk", AE_IFBLK)
                            .Dir("d/e")
                            .Bytes();
  // The fixture carries the names as written, leading "/" and ".." included.
  auto names = namesOf(entriesOf(archive));
  // Reading the fixture back proves that the names reach the unpacking as hostile as they were
  // written; a writer that cleaned them would make the test pass for no reason.
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names[0], "../x");
  EXPECT_EQ(names[5], "/etc/z");
  std::vector<std::string> said;
  // Entries left out are reported through the callback and do not make the call fail, so the rest
  // of the archive is still unpacked.
  ASSERT_FALSE(extractTarStream(sourceOf(archive), dest, [&](const std::string& line) { said.push_back(line); }));
  // Each entry left out is said once, with its reason.
  const std::string outside = "it would land outside " + dest;
  // The messages quote the names with control bytes escaped, so the ESC in "tty" is printed as
  // \x1b and cannot drive the terminal.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "warning: \"../x\" left out: " + outside,
                      "warning: \"a/../../x\" left out: " + outside,
                      "warning: \"..cache\" left out: names that begin with \"..\" are not written",
                      "warning: \"../../../../../../tmp/tw-escape\" left out: " + outside,
                      "warning: \"out\" left out: links are not created",
                      "warning: \"abs\" left out: links are not created",
                      "warning: \"hard\" left out: links are not created",
                      "warning: \"pipe\" left out: pipes are not created",
                      "warning: \"tty\\x1b[2J\" left out: devices are not created",
                      "warning: \"disk\" left out: devices are not created",
                  }));

  // "out" is here as a real directory: its link entry was skipped, so "out/evil" had its parent
  // created below the destination instead of being written to the link's target.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"d", "d/e", "etc", "etc/z", "out", "out/evil", "y"}));
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/y"), "stays");
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/etc/z"), "absolute");
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/out/evil"), "through the link");
  // Nothing above the destination.
  EXPECT_EQ(tree(root.path()),
            (std::vector<std::string>{"box", "box/dest", "box/dest/d", "box/dest/d/e", "box/dest/etc", "box/dest/etc/z",
                                      "box/dest/out", "box/dest/out/evil", "box/dest/y"}));
  EXPECT_FALSE(test::PathExists("/tmp/tw-escape"));
}

TEST(ExtractTarStream, CreatesFilesWithParentsModesAndReplacesContent) {
  TempDir root;
  const std::string dest = root / "dest";
  // The old content is longer than the new, so a write that did not cut the file off would leave a
  // tail behind "new".
  root.Write("dest/old.txt", "previous content that is longer", 0600);
  std::string archive = ArchiveBuilder()
                            .File("deep/er/run.sh", "#!/bin/sh\n", 0700)
                            .File("ro.txt", "r", 0400)
                            .File("old.txt", "new")
                            .Dir("private")
                            .Bytes();
  // The modes checked below depend on the umask, so it is fixed for the call. It belongs to the
  // whole process and is put back before anything can return early.
  const mode_t oldMask = ::umask(022);
  auto err = extractTarStream(sourceOf(archive), dest);
  ::umask(oldMask);
  ASSERT_FALSE(err);

  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/deep/er/run.sh"), "#!/bin/sh\n");
  // "deep" has no entry in the archive; it is made as a parent, with 0777 less the umask 022.
  EXPECT_EQ(test::FileMode(dest + "/deep"), 0755);
  EXPECT_EQ(test::FileMode(dest + "/deep/er/run.sh"), 0744);  // 0700 | 0644
  // 0400 | 0644 gives 0644: files are at least readable by all and writable by their owner,
  // whatever the entry says.
  EXPECT_EQ(test::FileMode(dest + "/ro.txt"), 0644);
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/old.txt"), "new");
  EXPECT_EQ(test::FileMode(dest + "/old.txt"), 0600);  // an existing file keeps its bits
  EXPECT_EQ(test::FileMode(dest + "/private"), 0755);  // the entry's own mode is not applied
}

// The link is the last element of the path here, the place where the file itself goes. A plain
// open for writing would follow it and overwrite outside.txt.
TEST(ExtractTarStream, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir root;
  const std::string outside = root.Write("outside.txt", "keep me");
  const std::string dest = root / "dest";
  fs::create_directories(dest);
  fs::create_symlink(outside, dest + "/notes.txt");
  ASSERT_FALSE(extractTarStream(sourceOf(ArchiveBuilder().File("notes.txt", "mine").Bytes()), dest));
  EXPECT_EQ(test::ReadFileOrEmpty(outside), "keep me");
  // Checked apart from the content, because reading through a surviving link would look the same.
  EXPECT_FALSE(fs::is_symlink(dest + "/notes.txt"));
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/notes.txt"), "mine");
}

TEST(ExtractTarStream, StopsAtTheFirstErrorKeepingEarlierEntries) {
  TempDir root;
  const std::string dest = root / "dest";
  // The first entry takes a 512-byte header and one 512-byte block, 1024 in all. The cut below
  // adds the second header and 2048 of its 5000 bytes, so it falls inside that content.
  const std::string full =
      ArchiveBuilder().File("first.txt", "one").File("second.bin", std::string(5000, 's')).File("third", "3").Bytes();

  // Cut in the middle of the second file's content: no part of it is left,
  // under its own name or a temporary one.
  auto cut = extractTarStream(sourceOf(full.substr(0, 1024 + 512 + 2048)), dest);
  ASSERT_TRUE(cut);
  // The complete entry before the cut stays, which means that a failed copy can leave part of the
  // tree in place.
  EXPECT_EQ(tree(dest), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(test::ReadFileOrEmpty(dest + "/first.txt"), "one");

  // A source that breaks off: its own error comes back.
  auto sent = std::make_shared<bool>(false);
  auto broken = extractTarStream(
      [full, sent](char* buf, size_t n) -> base::Result<size_t> {
        if (*sent) return base::Error("Timeout was reached");
        *sent = true;
        // The first call delivers up to 1024 bytes of the archive, and the next one fails, as a
        // dropped connection would.
        size_t k = std::min<size_t>(n, 1024);
        std::memcpy(buf, full.data(), k);
        return k;
      },
      root / "dest2");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->message(), "Timeout was reached");

  // A directory where a regular file should go: that open error, at once.
  fs::create_directories(root / "dest3/first.txt");
  auto blocked = extractTarStream(sourceOf(full), root / "dest3");
  ASSERT_TRUE(blocked);
  EXPECT_NE(blocked->message().find("first.txt"), std::string::npos);
  // The entry after the blocked one is intact in the archive, so its absence shows that the
  // unpacking stopped instead of going on.
  EXPECT_FALSE(test::PathExists(root / "dest3/second.bin"));
}

// These links stand in the middle of the path, not at its end. Such a link is not replaced but
// refused, because going through it would write in the folder it points to. The cases put it at
// the top, one level down and behind a "./".
TEST(ExtractTarStream, NeverWritesThroughALinkAlreadyInTheDestination) {
  TempDir root;
  const std::string outside = root / "outside";
  fs::create_directories(outside);
  const std::string dest = root / "dest";
  // "a" is a real directory with a link inside, so checking just the first element of a path would
  // miss "a/b".
  fs::create_directories(dest + "/a");
  fs::create_symlink(outside, dest + "/pre");
  fs::create_symlink(outside, dest + "/a/b");

  struct Case {
    const char* entry;
    bool file;
  };
  for (const Case& c :
       {Case{"pre/pwn", true}, Case{"a/b/c/pwn", true}, Case{"./pre/x/y", true}, Case{"pre/sub", false}}) {
    SCOPED_TRACE(c.entry);
    // A new builder for each case, since an archive cannot take more entries once Bytes() has
    // closed it.
    ArchiveBuilder b;
    if (c.file) {
      b.File(c.entry, "escaped");
    } else {
      b.Dir(c.entry);
    }
    auto err = extractTarStream(sourceOf(b.Bytes()), dest);
    // For a file, the error is required. For a directory entry the outcome is left open, and just
    // the result below counts: nothing appears in the outer folder.
    if (c.file) {
      ASSERT_TRUE(err);
      EXPECT_NE(err->message().find("not a directory"), std::string::npos) << err->message();
    }
    EXPECT_TRUE(fs::is_empty(outside));
  }
  // The refusal leaves the link itself as it was.
  EXPECT_TRUE(fs::is_symlink(dest + "/pre"));
}

// An old-style GNU sparse entry: 512 bytes of data that claim to sit at the
// end of a 4 GiB file of zeros.
std::string gnuSparseArchive() {
  // Each pair is a byte offset in the header and the text placed there. The numbers are octal:
  // 1000 is 512 bytes and 40000000000 is 4 GiB. The block's offset, 37777777000, is 512 less than
  // that, so the data ends exactly at the claimed size.
  const std::string h = test::TarHeaderBlock({
      {0, "big"},
      {100, "0000644"},
      {108, "0000000"},
      {116, "0000000"},
      {124, "00000001000"},  // bytes stored: one block
      {136, "00000000000"},
      {156, "S"},
      {257, "ustar  "},
      {386, "37777777000"},  // the block's offset ...
      {398, "00000001000"},  // ... and length
      {483, "40000000000"},  // the size the entry claims: 4 GiB
  });
  return h + std::string(512, 'D') + std::string(1024, '\0');
}

TEST(ExtractTarStream, RefusesSparseEntriesInsteadOfWritingTheirHoles) {
  TempDir root;
  const std::string dest = root / "dest";
  const std::string archive = gnuSparseArchive();
  // The fixture is what it claims to be: a sparse entry of 4 GiB.
  {
    // libarchive is asked directly, apart from the code under test, so that a refusal below cannot
    // come from a broken header.
    struct archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    ASSERT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK);
    archive_entry* e = nullptr;
    ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK) << archive_error_string(a);
    EXPECT_EQ(archive_entry_size(e), int64_t{4} << 30);
    EXPECT_GT(archive_entry_sparse_count(e), 0);
    archive_read_free(a);
  }
  // Without the refusal, an archive of about 2 KB could fill the disk with 4 GiB of zeros.
  auto err = extractTarStream(sourceOf(archive), dest);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "tar: sparse entry \"big\" is not supported");
  // Nothing was written: the destination the copy made is taken back too.
  EXPECT_FALSE(fs::exists(dest));
}

TEST(ExtractTarStream, RoundTripsWhatThePackerWrites) {
  TempDir root;
  // The name is 120 characters long, more than the 100 bytes of the name field in a tar header,
  // and its folder is not ASCII, so both need more than the plain header.
  root.Write("src/caf\xc3\xa9/" + std::string(120, 'n') + ".txt", "long and non-ASCII");
  // 70000 is not a multiple of 512: the last block holds 368 bytes and 144 of padding, which must
  // not end up in the file.
  root.Write("src/x.bin", std::string(70000, '\x7f'));
  // The closing slash packs the contents without "src" in front, so the files are expected
  // directly below "copy".
  auto archive = createTarStream(root / "src/");
  ASSERT_TRUE(archive.ok());
  ASSERT_FALSE(extractTarStream(sourceOf(archive->Join()), root / "copy"));
  EXPECT_EQ(test::ReadFileOrEmpty(root / ("copy/caf\xc3\xa9/" + std::string(120, 'n') + ".txt")), "long and non-ASCII");
  EXPECT_EQ(test::ReadFileOrEmpty(root / "copy/x.bin"), std::string(70000, '\x7f'));
}

}  // namespace
}  // namespace tw::cmd
