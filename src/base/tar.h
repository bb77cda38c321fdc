// Tar streams: a ustar writer (pax extended records only where a field does
// not fit) that streams into a sink, and a reader over libarchive that pulls
// the archive from a caller's byte source as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

struct archive;

namespace tw::base {

// --- Interface ---

// Type flags of the entries this writer produces.
inline constexpr char kTarRegular = '0';
inline constexpr char kTarSymlink = '2';
inline constexpr char kTarCharDevice = '3';
inline constexpr char kTarBlockDevice = '4';
inline constexpr char kTarDirectory = '5';
inline constexpr char kTarFifo = '6';

struct TarHeader {
  std::string name;  // "/"-separated; written as given (no "/" is added)
  char type = kTarRegular;
  int64_t mode = 0644;  // permission bits with set-user-ID, set-group-ID, sticky
  int64_t size = 0;     // content bytes; regular files only
  int64_t mtime = 0;    // seconds since the epoch
  std::string linkname;
  int64_t uid = 0;
  int64_t gid = 0;
  std::string uname;
  std::string gname;
  int64_t devmajor = 0;
  int64_t devminor = 0;
};

// Receives the archive bytes in order; an error stops the writer.
using TarSink = std::function<Status(const char* data, size_t n)>;

// Writes entries one after the other: a header, then exactly `size` content
// bytes, then the next header. The archive ends with two zero blocks and is
// not padded to a record size. After the first error every call repeats it.
class TarWriter {
 public:
  explicit TarWriter(TarSink sink);

  // Ends the previous entry (which must have received all its bytes) and
  // writes the header of the next one.
  Status WriteHeader(const TarHeader& header);
  // Content of the current entry; more than the header announced is an error.
  Status Write(const char* data, size_t n);
  // Pulls the whole content of the current entry from `source` (the file at
  // `path`, named in errors). What comes beyond the announced size (the
  // file grew) is left out; a source that fails or ends early is an error
  // (the archive cannot be completed).
  Status WriteContent(const std::function<Result<size_t>(char* buf, size_t n)>& source, const std::string& path);
  // Ends the last entry and writes the end-of-archive blocks.
  Status Close();
  // Stops the writer with `err` (a content source that cannot be opened):
  // every later call repeats it.
  Status Fail(Error err) { return fail(std::move(err)); }

 private:
  Status fail(Error err);
  Status emit(const char* data, size_t n);
  Status finishEntry();

  TarSink sink_;
  Status err_;
  int64_t remaining_ = 0;  // content bytes the current entry still expects
  int64_t padding_ = 0;    // zero bytes that end the current entry's last block
  bool closed_ = false;
};

// Pulls up to n archive bytes; 0 at the end of the stream.
using TarSource = std::function<Result<size_t>(char* buf, size_t n)>;

enum class TarEntryKind { Regular, Directory, Symlink, HardLink, Device, Fifo, Other };

struct TarEntry {
  std::string name;  // as recorded, not cleaned
  TarEntryKind kind = TarEntryKind::Other;
  int64_t mode = 0;  // permission bits as recorded
  int64_t size = 0;
  // With TarNames::Text, why the name is not text ("not valid UTF-8"), else
  // empty; `name` then holds what could be read of it, maybe nothing.
  std::string nameProblem;
};

// How entry names are read.
enum class TarNames {
  // As recorded: the UTF-8 of a pax record, a plain header's bytes as they
  // are. For systems whose file names are bytes.
  Bytes,
  // Decoded as UTF-8 text, pax records and plain (ustar, GNU) headers alike,
  // whatever the process's code page: for systems whose file names are
  // Unicode text (Windows). A name that is not UTF-8 is flagged, never read
  // in another character set.
  Text,
};

// Reads ustar, pax and GNU tar (uncompressed) from a source, one entry at a
// time, without buffering more than a block of the stream.
class TarReader {
 public:
  explicit TarReader(TarSource source, TarNames names = TarNames::Bytes);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, or nullopt at the end of the archive. A read error of
  // the source is returned as the source reported it; a truncated or
  // malformed archive is an error too.
  Result<std::optional<TarEntry>> Next();
  // Reads the current entry's content; 0 at its end. Content not read is
  // skipped by Next.
  Result<size_t> Read(char* buf, size_t n);

  struct Context;

 private:
  Error lastError(const char* fallback) const;

  std::unique_ptr<Context> ctx_;
  ::archive* a_ = nullptr;
  TarNames names_ = TarNames::Bytes;
  bool opened_ = false;
};

}  // namespace tw::base
