// Tar streams: the ustar/pax writer and the libarchive-backed reader.
#include "base/tar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tw::base {
namespace {

constexpr size_t kBlock = 512;
constexpr int64_t kMaxOctal11 = 077777777777;  // 11 octal digits: size, mtime
constexpr int64_t kMaxOctal7 = 07777777;       // 7 octal digits: mode, ids, devices

bool isASCII(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Fits a plain header field: ASCII (readers disagree on other encodings)
// and not longer than the field.
bool fitsField(const std::string& s, size_t width) { return s.size() <= width && isASCII(s); }

// Copies as much of `s` as fits; a value that needed a pax record keeps a
// best-effort prefix here for readers that ignore pax.
void putString(char* field, size_t width, const std::string& s) {
  size_t n = std::min(width, s.size());
  std::memcpy(field, s.data(), n);
  // A cut name ending in "/" would read as a directory to old readers.
  while (n > 0 && s.size() > width && field[n - 1] == '/') field[--n] = '\0';
}

// Zero-padded octal in width-1 digits and a NUL, as ustar writes numbers.
void putOctal(char* field, size_t width, int64_t value) {
  if (value < 0) value = 0;
  std::string digits = Sprintf("%llo", static_cast<unsigned long long>(value));
  if (digits.size() > width - 1) digits = std::string(width - 1, '0');
  std::string padded = std::string(width - 1 - digits.size(), '0') + digits;
  std::memcpy(field, padded.data(), width - 1);
  field[width - 1] = '\0';
}

// The ustar split of a long name into prefix (up to 155 bytes) and name (up
// to 100 bytes) at a "/"; false when no such split exists.
bool splitUSTARName(const std::string& name, std::string* prefix, std::string* rest) {
  if (name.size() <= 100 || !isASCII(name)) return false;
  size_t length = std::min(name.size(), size_t{156});
  if (length == name.size() && name[length - 1] == '/') --length;
  size_t i = name.rfind('/', length - 1);
  if (i == std::string::npos || i == 0) return false;
  size_t nlen = name.size() - i - 1;
  if (nlen == 0 || nlen > 100 || i > 155) return false;
  *prefix = name.substr(0, i);
  *rest = name.substr(i + 1);
  return true;
}

// One pax record: "<length> <key>=<value>\n", the length counting itself.
std::string paxRecord(const std::string& key, const std::string& value) {
  size_t body = key.size() + value.size() + 3;  // " ", "=", "\n"
  size_t total = body + 1;
  while (std::to_string(total).size() + body != total) total = std::to_string(total).size() + body;
  return std::to_string(total) + " " + key + "=" + value + "\n";
}

void finishChecksum(char* block) {
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(block[i]);
  std::string digits = Sprintf("%06o", sum);
  std::memcpy(block + 148, digits.data(), 6);
  block[154] = '\0';
  block[155] = ' ';
}

void fillUSTAR(char* b, const std::string& name, const std::string& prefix, char type, int64_t mode, int64_t size,
               int64_t mtime, const TarHeader& h) {
  std::memset(b, 0, kBlock);
  putString(b + 0, 100, name);
  putOctal(b + 100, 8, mode);
  putOctal(b + 108, 8, h.uid <= kMaxOctal7 ? h.uid : 0);
  putOctal(b + 116, 8, h.gid <= kMaxOctal7 ? h.gid : 0);
  putOctal(b + 124, 12, size);
  putOctal(b + 136, 12, mtime);
  b[156] = type;
  putString(b + 157, 100, h.linkname);
  std::memcpy(b + 257,
              "ustar\0"
              "00",
              8);
  putString(b + 265, 32, h.uname);
  putString(b + 297, 32, h.gname);
  putOctal(b + 329, 8, h.devmajor);
  putOctal(b + 337, 8, h.devminor);
  putString(b + 345, 155, prefix);
  finishChecksum(b);
}

}  // namespace

TarWriter::TarWriter(TarSink sink) : sink_(std::move(sink)) {}

Status TarWriter::fail(Error err) {
  err_ = err;
  return err;
}

Status TarWriter::emit(const char* data, size_t n) {
  if (n == 0) return OK;
  if (auto err = sink_(data, n)) return fail(*err);
  return OK;
}

Status TarWriter::finishEntry() {
  if (remaining_ > 0) {
    return fail(
        Error(Sprintf("tar: entry ended %lld bytes short of its announced size", static_cast<long long>(remaining_))));
  }
  static const char zeros[kBlock] = {};
  if (auto err = emit(zeros, static_cast<size_t>(padding_))) return err;
  padding_ = 0;
  return OK;
}

Status TarWriter::WriteHeader(const TarHeader& h) {
  if (err_) return err_;
  if (closed_) return fail(Error("tar: write after close"));
  if (auto err = finishEntry()) return err;

  if (h.name.empty()) return fail(Error("tar: entry without a name"));
  for (const std::string* s : {&h.name, &h.linkname, &h.uname, &h.gname}) {
    if (s->find('\0') != std::string::npos) return fail(Error("tar: NUL byte in header field of " + Quote(h.name)));
  }
  if (h.size < 0) return fail(Error("tar: negative size for " + Quote(h.name)));
  if (h.type != kTarRegular && h.size != 0) {
    return fail(Error("tar: only a regular file has content: " + Quote(h.name)));
  }
  if (h.mode < 0 || h.mode > kMaxOctal7 || h.devmajor < 0 || h.devmajor > kMaxOctal7 || h.devminor < 0 ||
      h.devminor > kMaxOctal7 || h.uid < 0 || h.gid < 0) {
    return fail(Error("tar: header field out of range for " + Quote(h.name)));
  }

  // Everything that does not fit the ustar fields goes into pax records,
  // keys in ascending order.
  std::map<std::string, std::string> pax;
  std::string name = h.name;
  std::string prefix;
  if (!fitsField(h.name, 100) && !splitUSTARName(h.name, &prefix, &name)) {
    pax["path"] = h.name;
    name = h.name;
    prefix.clear();
  }
  if (!fitsField(h.linkname, 100)) pax["linkpath"] = h.linkname;
  if (!fitsField(h.uname, 32)) pax["uname"] = h.uname;
  if (!fitsField(h.gname, 32)) pax["gname"] = h.gname;
  int64_t size = h.size;
  if (size > kMaxOctal11) {
    pax["size"] = std::to_string(size);
    size = 0;
  }
  int64_t mtime = h.mtime;
  if (mtime < 0 || mtime > kMaxOctal11) {
    pax["mtime"] = std::to_string(mtime);
    mtime = 0;
  }
  if (h.uid > kMaxOctal7) pax["uid"] = std::to_string(h.uid);
  if (h.gid > kMaxOctal7) pax["gid"] = std::to_string(h.gid);

  char block[kBlock];
  if (!pax.empty()) {
    std::string records;
    for (const auto& [key, value] : pax) records += paxRecord(key, value);
    // The extended header's own name only matters to readers without pax
    // support, which would extract it as a file: keep it recognisable.
    std::string base = h.name;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
    for (char& c : base) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
    std::string paxName = ("PaxHeaders/" + base).substr(0, 100);
    TarHeader none;
    fillUSTAR(block, paxName, "", 'x', 0644, static_cast<int64_t>(records.size()), mtime, none);
    if (auto err = emit(block, kBlock)) return err;
    if (auto err = emit(records.data(), records.size())) return err;
    static const char zeros[kBlock] = {};
    if (auto err = emit(zeros, (kBlock - records.size() % kBlock) % kBlock)) return err;
  }

  fillUSTAR(block, name, prefix, h.type, h.mode, size, mtime, h);
  if (auto err = emit(block, kBlock)) return err;
  remaining_ = h.size;
  padding_ = static_cast<int64_t>((kBlock - static_cast<uint64_t>(h.size) % kBlock) % kBlock);
  return OK;
}

Status TarWriter::Write(const char* data, size_t n) {
  if (err_) return err_;
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(remaining_)) {
    return fail(Error("tar: write longer than the entry's announced size"));
  }
  remaining_ -= static_cast<int64_t>(n);
  return emit(data, n);
}

Status TarWriter::WriteContent(const TarSource& source, const std::string& path) {
  if (err_) return err_;
  std::vector<char> buf(64 * 1024);
  while (remaining_ > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(buf.size())));
    auto got = source(buf.data(), want);
    if (!got) return fail(got.error());
    if (*got == 0) {
      return fail(Error(Sprintf("read %s: file shrank while being archived (%lld bytes missing)", path,
                                static_cast<long long>(remaining_))));
    }
    if (auto err = Write(buf.data(), *got)) return err;
  }
  // Bytes beyond the announced size (the file grew) stay out of the archive.
  return OK;
}

Status TarWriter::Close() {
  if (err_) return err_;
  if (closed_) return OK;
  if (auto err = finishEntry()) return err;
  static const char zeros[2 * kBlock] = {};
  if (auto err = emit(zeros, sizeof zeros)) return err;
  closed_ = true;
  return OK;
}

// --- Reader ---

struct TarReader::Context {
  TarSource source;
  std::vector<char> buf = std::vector<char>(64 * 1024);
  std::optional<Error> readError;  // the source's own error, kept unchanged
};

namespace {

// UTF-8 of a wide string of the C library: UTF-16 where wchar_t has 16 bits
// (Windows), code points where it has 32. False for a lone surrogate.
bool wideToUTF8(const wchar_t* w, std::string* out) {
  for (; *w != 0; ++w) {
    // A wchar_t, which clang-tidy takes for a signed char.
    uint32_t c = static_cast<uint32_t>(*w);  // NOLINT(bugprone-signed-char-misuse)
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(w[1]) - 0xDC00);
        ++w;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    AppendRune(out, c);
  }
  return true;
}

// The name of `e` read as text (TarNames::Text). libarchive decodes every
// name from UTF-8 into its wide form (composing decomposed letters on the
// way, as it does on Windows). A name that is not UTF-8 has no such form: a
// plain header's is then lost, and a pax record's is kept as its bytes,
// which the wide form only widens (each byte one character, in the "C"
// locale this program keeps), with a warning from the header. Such a name
// is flagged rather than read as letters it does not hold; so, rarely, is a
// name of Latin-1 letters whose entry warned about another field.
void readTextName(archive_entry* e, bool warned, TarEntry* entry) {
  const wchar_t* w = archive_entry_pathname_w(e);
  if (w == nullptr) {
    entry->nameProblem = "not valid UTF-8";
    return;
  }
  std::string widened;  // the bytes, when each character is one
  bool bytes = true;
  for (const wchar_t* p = w; *p != 0 && bytes; ++p) {
    if (static_cast<uint32_t>(*p) > 0xFF) bytes = false;
    widened.push_back(static_cast<char>(*p));
  }
  if (warned && bytes && !IsValidUTF8(widened)) {
    entry->name = std::move(widened);
    entry->nameProblem = "not valid UTF-8";
    return;
  }
  if (!wideToUTF8(w, &entry->name)) {
    entry->name.clear();
    entry->nameProblem = "not valid UTF-8";
  }
}

la_ssize_t readCallback(struct archive* a, void* client, const void** buffer) {
  auto* ctx = static_cast<TarReader::Context*>(client);
  auto n = ctx->source(ctx->buf.data(), ctx->buf.size());
  if (!n) {
    ctx->readError = n.error();
    archive_set_error(a, EIO, "%s", n.error().message().c_str());
    return -1;
  }
  *buffer = ctx->buf.data();
  return static_cast<la_ssize_t>(*n);
}

}  // namespace

TarReader::TarReader(TarSource source, TarNames names) : ctx_(std::make_unique<Context>()), names_(names) {
  ctx_->source = std::move(source);
  a_ = archive_read_new();
  if (a_ != nullptr) {
    archive_read_support_format_tar(a_);
    // An empty stream is an archive without entries, not a malformed one.
    archive_read_support_format_empty(a_);
    // Plain header names are taken as UTF-8 too, as pax names always are:
    // libarchive then holds every name as wide text, and none goes through
    // a code page (which cannot hold most letters).
    if (names_ == TarNames::Text && archive_read_set_format_option(a_, "tar", "hdrcharset", "UTF-8") != ARCHIVE_OK) {
      archive_read_free(a_);
      a_ = nullptr;
    }
  }
}

TarReader::~TarReader() {
  if (a_ != nullptr) archive_read_free(a_);
}

Error TarReader::lastError(const char* fallback) const {
  if (ctx_->readError) return *ctx_->readError;
  const char* msg = a_ != nullptr ? archive_error_string(a_) : nullptr;
  return Error(msg != nullptr ? msg : fallback);
}

Result<std::optional<TarEntry>> TarReader::Next() {
  if (a_ == nullptr) return Error("tar: cannot start the archive reader");
  if (!opened_) {
    if (archive_read_open(a_, ctx_.get(), nullptr, readCallback, nullptr) != ARCHIVE_OK) {
      return lastError("tar: cannot read archive");
    }
    opened_ = true;
  }
  archive_entry* e = nullptr;
  int r = archive_read_next_header(a_, &e);
  if (r == ARCHIVE_EOF) return std::optional<TarEntry>();
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return lastError("tar: malformed archive");

  TarEntry entry;
  if (names_ == TarNames::Text) {
    readTextName(e, r == ARCHIVE_WARN, &entry);
  } else {
    // Names are file-system bytes: prefer the UTF-8 form (pax records), and
    // the raw form where there is no conversion (plain header bytes).
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    if (name == nullptr) return Error("tar: entry name cannot be read");
    entry.name = name;
  }
  // A sparse entry's holes would be written out as zeros: a small archive
  // could claim terabytes. Nothing this program reads needs them.
  if (archive_entry_sparse_count(e) > 0) {
    return Error("tar: sparse entry " + Quote(entry.name) + " is not supported");
  }
  entry.mode = static_cast<int64_t>(archive_entry_perm(e));
  entry.size = static_cast<int64_t>(archive_entry_size(e));
  // The wide form is there whenever the name was read as text; the bytes
  // are there otherwise.
  if (archive_entry_hardlink(e) != nullptr || archive_entry_hardlink_w(e) != nullptr) {
    entry.kind = TarEntryKind::HardLink;
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        entry.kind = TarEntryKind::Regular;
        break;
      case AE_IFDIR:
        entry.kind = TarEntryKind::Directory;
        break;
      case AE_IFLNK:
        entry.kind = TarEntryKind::Symlink;
        break;
      case AE_IFCHR:
      case AE_IFBLK:
        entry.kind = TarEntryKind::Device;
        break;
      case AE_IFIFO:
        entry.kind = TarEntryKind::Fifo;
        break;
      default:
        entry.kind = TarEntryKind::Other;
        break;
    }
  }
  return std::optional<TarEntry>(std::move(entry));
}

Result<size_t> TarReader::Read(char* buf, size_t n) {
  if (a_ == nullptr || !opened_) return Error("tar: no current entry");
  la_ssize_t r = archive_read_data(a_, buf, n);
  if (r < 0) return lastError("tar: cannot read entry content");
  return static_cast<size_t>(r);
}

}  // namespace tw::base
