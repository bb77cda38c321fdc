// Tar writer and reader: header fields as written, pax records where ustar
// fields do not fit, content bounded by the header, and the reader's errors.
#include "base/tar.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/shared/tar_files.h"
#include "tw_env.h"

namespace tw::base {
namespace {

using test::TempDir;

// Packs entries into memory, then checks the raw bytes at fixed header offsets or feeds them back
// through the reader. Archive collects what the writer emits, sourceOf replays such bytes in small
// pieces, and readAll drains them into plain records. A writer call returns a Status that is true
// when it holds an error, so ASSERT_FALSE means success there, while a Result is true when it
// holds a value. For each entry the writer expects a header, then exactly the announced content,
// and Close at the end.
struct Archive {
  std::string bytes;
  // The lambda holds this, so an Archive has to stay where it was built: a copied or moved one
  // would still append to the old object's bytes.
  TarWriter writer{[this](const char* d, size_t n) {
    bytes.append(d, n);
    return Status();
  }};
};

// Reads a NUL-terminated header field. A field filled to its last byte has no NUL; find then gives
// npos and the whole field comes back.
std::string field(const std::string& block, size_t off, size_t len) {
  std::string s = block.substr(off, len);
  return s.substr(0, s.find('\0'));
}

// Hands out at most step bytes per call and 0 at the end. With the default of 7, one 512-byte
// block takes 74 calls, so a reader that expects full blocks from a single call fails here.
TarSource sourceOf(const std::string& bytes, size_t step = 7) {
  // The position is shared so that copies of the lambda continue from the same place instead of
  // starting over.
  auto pos = std::make_shared<size_t>(0);
  return [bytes, pos, step](char* buf, size_t n) -> Result<size_t> {
    size_t k = std::min({n, step, bytes.size() - *pos});
    std::memcpy(buf, bytes.data() + *pos, k);
    *pos += k;
    return k;
  };
}

struct ReadBack {
  std::string name;
  TarEntryKind kind;
  int64_t mode;
  std::string content;
};

// Reads to the end of the archive or to the first error, which discards the entries gathered so
// far.
Result<std::vector<ReadBack>> readAll(TarSource source) {
  TarReader reader(std::move(source));
  std::vector<ReadBack> out;
  for (;;) {
    auto next = reader.Next();
    if (!next) return next.error();
    // A successful result without an entry marks the end of the archive.
    if (!next->has_value()) return out;
    ReadBack rb{(*next)->name, (*next)->kind, (*next)->mode, ""};
    // Smaller than a tar block, so longer content has to survive being read in several calls.
    char buf[100];
    for (;;) {
      auto n = reader.Read(buf, sizeof buf);
      if (!n) return n.error();
      if (*n == 0) break;
      rb.content.append(buf, *n);
    }
    out.push_back(rb);
  }
}

TEST(TarWriter, WritesUSTARHeadersContentAndEndBlocksOnly) {
  Archive a;
  TarHeader dir;
  dir.name = "site/sub";
  dir.type = kTarDirectory;
  dir.mode = 0755;
  dir.mtime = 1700000000;
  ASSERT_FALSE(a.writer.WriteHeader(dir));
  TarHeader file;
  file.name = "site/sub/b.txt";
  // The setuid bit is included to show that more than the nine permission bits reach the header.
  file.mode = 04750;
  file.size = 5;
  file.mtime = 1700000001;
  ASSERT_FALSE(a.writer.WriteHeader(file));
  ASSERT_FALSE(a.writer.Write("hello", 5));
  ASSERT_FALSE(a.writer.Close());

  // Two headers, one content block, two end blocks; no record padding.
  ASSERT_EQ(a.bytes.size(), 5u * 512);
  std::string h1 = a.bytes.substr(0, 512), h2 = a.bytes.substr(512, 512);
  EXPECT_EQ(field(h1, 0, 100), "site/sub");  // no trailing "/"
  EXPECT_EQ(h1[156], '5');
  EXPECT_EQ(field(h1, 100, 8), "0000755");
  EXPECT_EQ(field(h1, 124, 12), "00000000000");
  EXPECT_EQ(field(h1, 136, 12), "14524770400");
  // The literal is split because "\000" would be read as a single octal escape. The length 8 keeps
  // the embedded NUL.
  EXPECT_EQ(h1.substr(257, 8), std::string("ustar\0"
                                           "00",
                                           8));
  EXPECT_EQ(field(h2, 0, 100), "site/sub/b.txt");
  EXPECT_EQ(h2[156], '0');
  EXPECT_EQ(field(h2, 100, 8), "0004750");
  EXPECT_EQ(field(h2, 124, 12), "00000000005");
  // Content starts after two headers, at 2 * 512 = 1024; the byte after "hello" is already block
  // padding.
  EXPECT_EQ(a.bytes.substr(1024, 6), std::string("hello\0", 6));
  EXPECT_EQ(a.bytes.substr(1536), std::string(1024, '\0'));

  // The checksum covers the header with its own field as spaces.
  for (const std::string& h : {h1, h2}) {
    std::string copy = h;
    std::memset(copy.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Bytes are summed as unsigned; a plain char may be signed and would subtract for values above
    // 127.
    for (unsigned char c : copy) sum += c;
    EXPECT_EQ(std::stoul(field(h, 148, 7), nullptr, 8), sum);
  }
}

TEST(TarWriter, UsesPaxOnlyWhereUSTARCannotHoldTheName) {
  struct Case {
    std::string name;
    bool pax;
  };
  const std::string dir150(150, 'd');
  // ustar has 100 bytes for the name and 155 for the prefix. The second case is 241 bytes long but
  // splits at its "/" into 150 and 90; the fourth has a last element of 101 bytes, which no split
  // can help.
  const std::vector<Case> cases = {
      {std::string(100, 'a'), false},                  // fits the name field
      {dir150 + "/" + std::string(90, 'f'), false},    // prefix + name split
      {std::string(101, 'a'), true},                   // no "/" to split at
      {dir150 + "/x/" + std::string(101, 'f'), true},  // last element too long
      {"caf\xc3\xa9/men\xc3\xba.txt", true},           // non-ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    TarHeader h;
    h.name = c.name;
    h.size = 3;
    ASSERT_FALSE(a.writer.WriteHeader(h));
    ASSERT_FALSE(a.writer.Write("abc", 3));
    ASSERT_FALSE(a.writer.Close());
    // A pax header comes before the entry it describes, so the type byte of the very first block
    // tells whether one was written.
    EXPECT_EQ(a.bytes[156] == 'x', c.pax);
    EXPECT_EQ(a.bytes.find(" path=" + c.name + "\n") != std::string::npos, c.pax);

    auto entries = readAll(sourceOf(a.bytes));
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, c.name);
    EXPECT_EQ((*entries)[0].content, "abc");
  }
}

TEST(TarWriter, LargeSizeAndOutOfRangeTimeGoToPaxRecords) {
  Archive a;
  TarHeader h;
  h.name = "big.bin";
  // Eleven octal digits end at 8^11 - 1 = 8589934591, and 9 << 30 is 9663676416. Only the headers
  // are examined, so no content is written and the archive is not closed.
  h.size = 9LL << 30;  // beyond the 11 octal digits of the size field
  h.mtime = -5;
  ASSERT_FALSE(a.writer.WriteHeader(h));
  EXPECT_EQ(a.bytes[156], 'x');
  EXPECT_NE(a.bytes.find(" size=9663676416\n"), std::string::npos);
  EXPECT_NE(a.bytes.find(" mtime=-5\n"), std::string::npos);
  // The pax records are exactly "<len> key=value\n" with len counting itself.
  std::string records = a.bytes.substr(512, static_cast<size_t>(std::stoul(field(a.bytes, 124, 12), nullptr, 8)));
  size_t pos = 0;
  while (pos < records.size()) {
    // stoul stops at the space after the length. For "12 mtime=-5\n" it gives 12: two digits, the
    // space, eight characters and the line feed.
    size_t len = std::stoul(records.substr(pos));
    ASSERT_EQ(records[pos + len - 1], '\n');
    pos += len;
  }
  EXPECT_EQ(pos, records.size());
}

TEST(TarWriter, ContentMustMatchTheAnnouncedSize) {
  {
    Archive a;
    TarHeader h;
    h.name = "f";
    h.size = 4;
    ASSERT_FALSE(a.writer.WriteHeader(h));
    EXPECT_TRUE(a.writer.Write("12345", 5));  // longer than announced
    EXPECT_TRUE(a.writer.Close());            // the error sticks
  }
  {
    Archive a;
    TarHeader h;
    h.name = "f";
    h.size = 4;
    ASSERT_FALSE(a.writer.WriteHeader(h));
    ASSERT_FALSE(a.writer.Write("12", 2));
    h.name = "g";
    // The shortfall shows up only when the next header arrives, since until then more content
    // could still follow.
    EXPECT_TRUE(a.writer.WriteHeader(h));  // previous entry two bytes short
  }
  {
    Archive a;
    TarHeader h;
    h.name = "d";
    h.type = kTarDirectory;
    h.size = 1;
    EXPECT_TRUE(a.writer.WriteHeader(h));  // only regular files carry content
  }
}

TEST(TarWriter, SinkErrorStopsTheWriter) {
  // The sink fails on its first call, so the error has to come out of WriteHeader with its text
  // unchanged, and Close must not report success afterwards.
  TarWriter w([](const char*, size_t) { return Status(Error("disk full")); });
  TarHeader h;
  h.name = "x";
  auto err = w.WriteHeader(h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "disk full");
  EXPECT_TRUE(w.Close());
}

TEST(TarWriter, FileContentIsCutToTheHeaderAndShortFilesFail) {
  TempDir dir;
  std::string path = dir.Write("f.txt", "0123456789");

  Archive grew;  // the header announced less than the file now holds
  TarHeader h;
  h.name = "f.txt";
  h.size = 4;
  // Shared by the first three archives, because the once-per-file rule spans archives. Take also
  // empties the notes, so each later check sees just what was added since.
  cmd::GrowthNotes notes;
  ASSERT_FALSE(grew.writer.WriteHeader(h));
  ASSERT_FALSE(cmd::WriteFileContent(grew.writer, path, &notes));
  ASSERT_FALSE(grew.writer.Close());
  auto entries = readAll(sourceOf(grew.bytes));
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ((*entries)[0].content, "0123");
  // Said once per file, however often it is packed.
  EXPECT_EQ(notes.Take(), std::vector<std::string>{"warning: " + path +
                                                   " changed while it was packed: it grew past the 4 bytes sent"});
  Archive again;
  ASSERT_FALSE(again.writer.WriteHeader(h));
  ASSERT_FALSE(cmd::WriteFileContent(again.writer, path, &notes));
  EXPECT_TRUE(notes.Take().empty());

  // A file that holds exactly what was announced is not said.
  Archive exact;
  h.size = 10;
  ASSERT_FALSE(exact.writer.WriteHeader(h));
  ASSERT_FALSE(cmd::WriteFileContent(exact.writer, dir.Write("g.txt", "0123456789"), &notes));
  EXPECT_TRUE(notes.Take().empty());

  Archive shrank;  // the header announced more than the file holds
  h.size = 20;
  ASSERT_FALSE(shrank.writer.WriteHeader(h));
  // Notes are optional: null is accepted. The file has 10 of the 20 announced bytes, which is an
  // error and not a note, as the entry can't be completed.
  auto err = cmd::WriteFileContent(shrank.writer, path, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message().find("shrank"), std::string::npos) << err->message();
  EXPECT_TRUE(shrank.writer.Close());

  Archive missing;
  // The header announcing 20 bytes is already out when opening the file fails, so this archive
  // can't be closed successfully either.
  ASSERT_FALSE(missing.writer.WriteHeader(h));
  err = cmd::WriteFileContent(missing.writer, dir / "gone.txt", nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message().find("gone.txt"), std::string::npos);
  EXPECT_TRUE(missing.writer.Close());
}

TEST(TarHeaderFromFile, DescribesEachKindWithoutFollowingLinks) {
  TempDir dir;
  std::string file = dir.Write("run.sh", "#!/bin/sh\n", 0755);
  // The explicit chmod sets the exact bits, as the umask can clear some of those given at
  // creation.
  ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
  std::filesystem::create_directory(dir / "sub");
  ::chmod((dir / "sub").c_str(), 01770);
  std::filesystem::create_symlink("/etc/passwd", dir / "link");
  // Opening a FIFO for reading normally blocks until a writer appears, so this test would hang if
  // the file were opened to describe it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto reg = cmd::TarHeaderFromFile(file);
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->type, kTarRegular);
  EXPECT_EQ(reg->mode, 04755);
  EXPECT_EQ(reg->size, 10);
  // The name is left to the caller, who decides what the entry is called inside the archive.
  EXPECT_TRUE(reg->name.empty());

  auto sub = cmd::TarHeaderFromFile(dir / "sub");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->type, kTarDirectory);
  EXPECT_EQ(sub->mode, 01770);
  // A directory's own size on disk must not leak into the header: the writer refuses a directory
  // with a nonzero size.
  EXPECT_EQ(sub->size, 0);

  auto link = cmd::TarHeaderFromFile(dir / "link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->type, kTarSymlink);
  // lstat reports the target's length for a link, 11 for "/etc/passwd", but a link entry has no
  // content. The target isn't filled in either.
  EXPECT_EQ(link->size, 0);
  EXPECT_EQ(link->linkname, "");

  auto pipe = cmd::TarHeaderFromFile(dir / "pipe");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(pipe->type, kTarFifo);

  auto missing = cmd::TarHeaderFromFile(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
}

TEST(TarHeaderFromFile, RejectsSockets) {
  TempDir dir;
  std::string path = dir / "s.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that strcpy has room for the terminating NUL.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // Binding is what creates the socket file at this path.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto h = cmd::TarHeaderFromFile(path);
  ::close(fd);
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().message().find("socket"), std::string::npos);
}

TEST(TarHeaderFromFile, RoundsModificationTimeToTheNearestSecond) {
  TempDir dir;
  std::string path = dir.Write("t", "");
  using namespace std::chrono;
  struct Case {
    milliseconds ms;
    int64_t want;
  };
  for (const Case& c : {Case{milliseconds(1600000000400), 1600000000}, Case{milliseconds(1600000000600), 1600000001}}) {
    auto sys = time_point<system_clock, nanoseconds>(duration_cast<nanoseconds>(c.ms));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is set.
    std::filesystem::last_write_time(path, file_clock::from_sys(sys));
    auto h = cmd::TarHeaderFromFile(path);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->mtime, c.want);
  }
}

TEST(TarReader, ReportsEndErrorsAndLinkKinds) {
  // An empty stream is an empty archive.
  auto empty = readAll(sourceOf(""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  Archive a;
  TarHeader h;
  h.name = "a.txt";
  // 600 bytes take two content blocks, so the reader has to skip 424 bytes of padding to find the
  // next header.
  h.size = 600;
  ASSERT_FALSE(a.writer.WriteHeader(h));
  ASSERT_FALSE(a.writer.Write(std::string(600, 'z').data(), 600));
  h.name = "l";
  h.type = kTarSymlink;
  // The header object is reused, so the size has to go back to 0 before the link entries, which
  // carry no content.
  h.size = 0;
  h.linkname = "/etc/passwd";
  ASSERT_FALSE(a.writer.WriteHeader(h));
  h.name = "hl";
  h.type = '1';
  h.linkname = "a.txt";
  ASSERT_FALSE(a.writer.WriteHeader(h));
  ASSERT_FALSE(a.writer.Close());

  auto all = readAll(sourceOf(a.bytes, 100));
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].kind, TarEntryKind::Regular);
  EXPECT_EQ((*all)[0].content, std::string(600, 'z'));
  EXPECT_EQ((*all)[1].kind, TarEntryKind::Symlink);
  EXPECT_EQ((*all)[2].kind, TarEntryKind::HardLink);

  // Cut inside the first entry's content.
  auto cut = readAll(sourceOf(a.bytes.substr(0, 700)));
  EXPECT_FALSE(cut.ok());

  // A failing source: its own error comes back unchanged.
  auto pos = std::make_shared<size_t>(0);
  std::string bytes = a.bytes;
  auto failing = [bytes, pos](char* buf, size_t n) -> Result<size_t> {
    // The first header gets through, so the error strikes while content is being read and has to
    // travel through Read, not Next.
    if (*pos >= 512) return Error("connection reset by peer");
    size_t k = std::min<size_t>(n, 512);
    std::memcpy(buf, bytes.data(), k);
    *pos += k;
    return k;
  };
  auto broken = readAll(failing);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "connection reset by peer");

  // Not a tar archive at all.
  auto junk = readAll(sourceOf(std::string(2048, 'j')));
  EXPECT_FALSE(junk.ok());
}

}  // namespace
}  // namespace tw::base
