// The names of this program's temporaries, the sweep of those a killed run
// left, and a new temporary beside the file it will become.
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
// decimal number (at most 10 digits) + the suffix of its kind. The one
// definition for the code that makes them and the sweep that removes those
// a killed run left.
enum class TemporaryKind {
  Whole,     // ".tmp": a small file written whole at once (WriteFileAtomic)
  Partial,   // ".part": a download streamed to disk (backup)
  Download,  // ".download": a release asset until its digest is checked
  Unpacked,  // ".tw-part": a file unpacked from an archive (BeneathDir)
};
std::string TemporaryName(const std::string& name, TemporaryKind kind, uint32_t random);
// Whether `name` (one path element) is a name TemporaryName makes.
bool IsTemporaryName(const std::string& name);
// Removes from the directory `dir` what a run killed outright (no handler
// runs) left of its temporaries: files named as IsTemporaryName says,
// regular files only (a link is never followed or removed), last written
// before this process started, and held open by no process, so that the
// live temporary of a run under way beside this one stays. Nothing else is
// touched and nothing is reported. A directory is listed once a process,
// however often it is asked for; the temporaries made beside a file sweep
// their directory first.
void SweepStaleTemporaries(const std::string& dir);
// Creates and opens a TemporaryName of `kind` beside `path` with `mode`,
// registered for removal on an interrupt (RemoveOnInterrupt) until the
// caller forgets it; returns its path. The directory is swept first
// (SweepStaleTemporaries).
base::Result<std::string> OpenTemporaryBeside(const std::string& path, TemporaryKind kind, int mode,
                                              OutputFile* file);

}  // namespace tw::platform
