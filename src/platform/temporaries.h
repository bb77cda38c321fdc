// The names of this program's temporaries, and a new temporary beside the
// file it will become, recorded in the ledger of the files tw made.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

class OutputFile;

// The temporaries of this program: every file it writes for the user takes
// its name only when complete, and is written until then under a name made
// here, in the same directory: "." + the file's name + "." + a random
// decimal number (at most 10 digits) + the suffix of its kind. A name is
// never proof that tw made a file: the ledger is (platform/ledger.h).
enum class TemporaryKind {
  Whole,     // ".tmp": a small file written whole at once (WriteFileAtomic)
  Partial,   // ".part": a download streamed to disk (backup)
  Download,  // ".download": a release asset until its digest is checked
  Unpacked,  // ".tw-part": a file unpacked from an archive (BeneathDir)
};
std::string TemporaryName(const std::string& name, TemporaryKind kind, uint32_t random);
// Whether `name` (one path element) is a name TemporaryName makes.
bool IsTemporaryName(const std::string& name);
// Creates and opens a TemporaryName of `kind` beside `path` with `mode`,
// registered for removal on an interrupt (RemoveOnInterrupt) and recorded
// in the ledger of files tw made (NoteTemporaryMaking before it is created,
// NoteTemporaryMade after), so that a later run removes it when this one is
// killed outright; returns its path. The caller ends it with EndTemporary.
base::Result<std::string> OpenTemporaryBeside(const std::string& path, TemporaryKind kind, int mode, OutputFile* file);
// A temporary that has been renamed into place or removed: no longer
// removed on an interrupt, and done in the ledger.
void EndTemporary(const std::string& tmp);

}  // namespace tw::platform
