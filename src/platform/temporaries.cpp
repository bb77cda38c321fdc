// The names of this program's temporaries, and a new temporary beside the
// file it will become, the same for every system.
#include <cstdint>
#include <random>

#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/ledger.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

namespace tw::platform {
namespace {

const char* temporarySuffix(TemporaryKind kind) {
  switch (kind) {
    case TemporaryKind::Whole:
      return ".tmp";
    case TemporaryKind::Partial:
      return ".part";
    case TemporaryKind::Download:
      return ".download";
    case TemporaryKind::Unpacked:
      return ".tw-part";
  }
  return ".tmp";
}

constexpr TemporaryKind kTemporaryKinds[] = {TemporaryKind::Whole, TemporaryKind::Partial, TemporaryKind::Download,
                                             TemporaryKind::Unpacked};

}  // namespace

std::string TemporaryName(const std::string& name, TemporaryKind kind, uint32_t random) {
  return "." + name + "." + std::to_string(random) + temporarySuffix(kind);
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  for (TemporaryKind kind : kTemporaryKinds) {
    const std::string suffix = temporarySuffix(kind);
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string rest = name.substr(0, name.size() - suffix.size());
    const size_t dot = rest.rfind('.');
    // The file's own name, between the leading dot and this one, is never empty.
    if (dot == std::string::npos || dot < 2) continue;
    const std::string digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (std::stoull(digits) <= UINT32_MAX) return true;
  }
  return false;
}

base::Result<std::string> OpenTemporaryBeside(const std::string& path, TemporaryKind kind, int mode, OutputFile* file) {
  // In the same directory, so that the rename that follows stays on one
  // file system.
  const std::string dir = platform::DirName(path);
  const std::string name = platform::BaseName(path);
  std::random_device rd;
  base::Status err;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string tmp = platform::JoinPath(dir, TemporaryName(name, kind, static_cast<uint32_t>(rd())));
    const std::string abs = AbsolutePath(tmp);
    RemoveOnInterrupt(tmp);
    NoteTemporaryMaking(abs);
    err = file->Open(tmp, mode, /*exclusive=*/true);
    if (!err) {
      NoteTemporaryMade(abs, file->native());
      return tmp;
    }
    EndTemporary(tmp);
    if (!err->Is(base::ErrorKind::Exists)) break;
  }
  return *err;
}

void EndTemporary(const std::string& tmp) {
  ForgetOnInterrupt(tmp);
  NoteTemporaryDone(AbsolutePath(tmp));
}

}  // namespace tw::platform
