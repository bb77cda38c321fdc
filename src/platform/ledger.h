// The ledger of files this program made: the temporaries it writes for the
// user until they take their names, and the backups it downloaded. It is
// what lets a later run remove a killed run's temporary, and the packer
// leave a backup out, without ever judging a file by its name: a file the
// ledger does not name is never removed, whatever it is called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tw::platform {

// --- Interface ---

// Where the ledger is kept, asked for the first time it is needed (the
// settings directory's "made-files"); an empty answer, or none set, keeps
// no ledger: nothing is recorded and nothing swept.
void SetLedgerLocation(std::function<std::string()> locate);
// The ledger's path, or "" when there is none.
std::string LedgerPath();

// A temporary's life, recorded in order: its absolute path just before it
// is created, with the time; its identity once it exists (the handle it was
// created with); and its end, once it is renamed into place or removed.
void NoteTemporaryMaking(const std::string& absPath);
void NoteTemporaryMade(const std::string& absPath, NativeHandle handle);
void NoteTemporaryDone(const std::string& absPath);

// A finished backup at `path`: its identity, size and modification time, so
// that the packer knows it under any name it is later given.
base::Status NoteBackup(const std::string& path);

// Removes, once a process, the temporaries that the ledger records and that
// no run is writing any more (a run killed outright), each only while it is
// the very file recorded (same identity, or, for one whose identity was
// never written, made after it was recorded), a regular file that no process
// holds open. Entries of files that are gone are dropped.
void SweepLedger();

// What the ledger says of the files tw made, for the packer.
struct MadeFiles {
  struct Backup {
    FileIdentity id;
    int64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
  };
  std::vector<Backup> backups;            // by size
  std::vector<FileIdentity> temporaries;  // made, not yet done

  // Whether the file at `path`, described by `info` (links not followed),
  // is a backup or a temporary that tw made.
  bool Holds(const std::string& path, const FileInfo& info) const;
};
// The ledger's records as they stand; none when there is no ledger.
MadeFiles ReadLedger();

}  // namespace tw::platform
