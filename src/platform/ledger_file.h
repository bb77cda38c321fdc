// The ledger's file, its lock, and the removal of one recorded temporary,
// each system's way (ledger_posix.cpp, ledger_windows.cpp); what both share
// is ledger.cpp, the only user. No caller outside src/platform/ sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace tw::platform {

// --- Interface ---

// The ledger's file, open for the rest of the process once opened; every
// read and write of it is made between Lock and Unlock, which exclude every
// other process's.
class LedgerFile {
 public:
  LedgerFile() = default;
  ~LedgerFile() { Close(); }
  LedgerFile(const LedgerFile&) = delete;
  LedgerFile& operator=(const LedgerFile&) = delete;

  // Opens the ledger, with `create` creating it for its owner alone
  // (ErrorKind::NotFound without, when there is none); it must be a regular
  // file (a link to one is refused too).
  base::Status Open(const std::string& path, bool create);
  bool IsOpen() const { return handle_ != kNoHandle; }
  void Close();
  base::Status Lock();
  void Unlock();
  // The whole file, at most `limit` bytes of it (ErrorKind::TooLarge past that).
  base::Result<std::string> ReadAll(size_t limit);
  // Adds `text` at the end, whatever another process wrote meanwhile.
  base::Status Append(const std::string& text);
  // Replaces the content with `text`.
  base::Status Rewrite(const std::string& text);

 private:
  NativeHandle handle_ = kNoHandle;
};

// Per system: the identity of an open file; and the removal of a recorded
// temporary when it is still the file recorded (identity `id`, or when null
// a file last written at or after `notBeforeSec`), a regular file, and open
// in no process. True when the entry is settled (removed, or gone, or no
// longer that file); false while a process still writes it.
base::Result<FileIdentity> IdentityOfHandle(NativeHandle handle);
bool RemoveStaleTemporary(const std::string& path, const FileIdentity* id, int64_t notBeforeSec);

}  // namespace tw::platform
