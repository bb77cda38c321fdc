// The ledger of files this program made, the same for every system: one
// JSON record a line, appended under the ledger's lock, read back by the
// sweep and by the packer.
//
// Paths are written in hexadecimal, so that any bytes a file name holds
// come back as they were.
//
//   {"op":"making","path":P,"at":T}   a temporary about to be created (T: seconds)
//   {"op":"made","path":P,"dev":D,"ino":I}   ... created, with its identity
//   {"op":"done","path":P}            ... renamed into place or removed
//   {"op":"backup","path":P,"dev":D,"ino":I,"size":S,"mtime":M,"mtime_ns":N}
#include "platform/ledger.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/ledger_file.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

namespace tw::platform {
namespace {

// A ledger is a few lines, a few hundred for a user of many backups; one
// past this is not read (nothing is then swept or known, which removes
// nothing of the user's), and the sweep starts it afresh.
constexpr size_t kLedgerLimit = 4 * 1024 * 1024;
// The backups remembered, the newest kept.
constexpr size_t kBackupsKept = 1000;

std::mutex g_mu;
std::function<std::string()> g_locate;
std::optional<std::string> g_path;  // asked for once
LedgerFile g_file;
bool g_swept = false;

const std::string& ledgerPathLocked() {
  if (!g_path) g_path = g_locate ? g_locate() : std::string();
  return *g_path;
}

// The open ledger, or null when there is none or it cannot be opened;
// only a record to write (`create`) makes a new one.
LedgerFile* openLocked(bool create) {
  if (g_file.IsOpen()) return &g_file;
  const std::string& path = ledgerPathLocked();
  if (path.empty()) return nullptr;
  if (create) (void)MakeDirs(DirName(path), 0700);  // a failure shows at the open
  if (g_file.Open(path, create)) return nullptr;
  return &g_file;
}

std::string hexPath(const std::string& path) { return base::HexEncode(path); }

// The path a record names; empty when it is no hexadecimal text.
std::string pathOf(const base::Json& record) {
  const std::string hex = base::JsonString(record, "path");
  if (hex.size() % 2 != 0) return "";
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return "";
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return out;
}

std::string recordLine(const base::OrderedJson& record) { return base::DumpJson(record, -1) + "\n"; }

// Appends one record under the lock; a ledger that cannot be written is
// passed over: what is not recorded is never removed.
void append(const base::OrderedJson& record) {
  std::lock_guard<std::mutex> lock(g_mu);
  LedgerFile* file = openLocked(true);
  if (file == nullptr || file->Lock()) return;
  (void)file->Append(recordLine(record));
  file->Unlock();
}

// One temporary's records, folded.
struct TemporaryState {
  int64_t makingAt = -1;
  std::optional<FileIdentity> id;
  bool done = false;
};

struct Parsed {
  std::map<std::string, TemporaryState> temporaries;
  std::vector<std::pair<std::string, MadeFiles::Backup>> backups;  // in the order written
};

bool readU64(const base::Json& j, const char* key, uint64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return false;
  *out = it->get<uint64_t>();
  return true;
}

bool readI64(const base::Json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

// The records of the ledger's text; a line that is not a record is passed over.
Parsed parse(const std::string& text) {
  Parsed out;
  for (const auto& line : base::Split(text, "\n")) {
    if (line.empty()) continue;
    auto j = base::ParseJson(line);
    if (!j || !j->is_object()) continue;
    const std::string op = base::JsonString(*j, "op");
    const std::string path = pathOf(*j);
    if (path.empty()) continue;
    if (op == "making") {
      TemporaryState& t = out.temporaries[path];
      t = TemporaryState();
      if (!readI64(*j, "at", &t.makingAt)) t.makingAt = -1;
    } else if (op == "made") {
      FileIdentity id;
      if (readU64(*j, "dev", &id.device) && readU64(*j, "ino", &id.number)) out.temporaries[path].id = id;
    } else if (op == "done") {
      out.temporaries[path].done = true;
    } else if (op == "backup") {
      MadeFiles::Backup b;
      if (readU64(*j, "dev", &b.id.device) && readU64(*j, "ino", &b.id.number) && readI64(*j, "size", &b.size) &&
          readI64(*j, "mtime", &b.mtimeSec) && readI64(*j, "mtime_ns", &b.mtimeNsec)) {
        out.backups.emplace_back(path, b);
      }
    }
  }
  return out;
}

base::OrderedJson madeRecord(const std::string& path, const FileIdentity& id) {
  return {{"op", "made"}, {"path", hexPath(path)}, {"dev", id.device}, {"ino", id.number}};
}

base::OrderedJson backupRecord(const std::string& path, const MadeFiles::Backup& b) {
  return {{"op", "backup"}, {"path", hexPath(path)}, {"dev", b.id.device},     {"ino", b.id.number},
          {"size", b.size}, {"mtime", b.mtimeSec},   {"mtime_ns", b.mtimeNsec}};
}

}  // namespace

void SetLedgerLocation(std::function<std::string()> locate) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_locate = std::move(locate);
  g_path.reset();
  // Another ledger: opened, and swept, when first needed.
  g_file.Close();
  g_swept = false;
}

std::string LedgerPath() {
  std::lock_guard<std::mutex> lock(g_mu);
  return ledgerPathLocked();
}

void NoteTemporaryMaking(const std::string& absPath) {
  SweepLedger();  // a killed run's leftovers go before anything new is made
  append({{"op", "making"}, {"path", hexPath(absPath)}, {"at", static_cast<int64_t>(std::time(nullptr))}});
}

void NoteTemporaryMade(const std::string& absPath, NativeHandle handle) {
  auto id = IdentityOfHandle(handle);
  if (id) append(madeRecord(absPath, *id));
}

void NoteTemporaryDone(const std::string& absPath) { append({{"op", "done"}, {"path", hexPath(absPath)}}); }

base::Status NoteBackup(const std::string& path) {
  auto info = Lstat(path);
  if (!info) return info.error();
  auto id = IdentityOf(path);
  if (!id) return id.error();
  MadeFiles::Backup b{*id, info->size, info->mtimeSec, info->mtimeNsec};
  std::lock_guard<std::mutex> lock(g_mu);
  LedgerFile* file = openLocked(true);
  if (file == nullptr) return base::Error("tw's ledger of the files it made cannot be opened");
  if (auto err = file->Lock()) return err;
  base::Status err = file->Append(recordLine(backupRecord(AbsolutePath(path), b)));
  file->Unlock();
  return err;
}

void SweepLedger() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_swept) return;
  g_swept = true;
  LedgerFile* file = openLocked(false);
  if (file == nullptr || file->Lock()) return;
  auto text = file->ReadAll(kLedgerLimit);
  // Past its cap the ledger is started afresh: what it held is forgotten,
  // never acted on.
  Parsed parsed = text ? parse(*text) : Parsed();
  if (!text && !text.error().Is(base::ErrorKind::TooLarge)) {
    file->Unlock();
    return;
  }
  std::string kept;
  for (const auto& [path, t] : parsed.temporaries) {
    if (t.done) continue;
    const bool settled = t.id ? RemoveStaleTemporary(path, &*t.id, 0)
                              : (t.makingAt < 0 || RemoveStaleTemporary(path, nullptr, t.makingAt));
    if (settled) continue;
    // Still being written by a run under way: its records stay.
    kept += recordLine({{"op", "making"}, {"path", hexPath(path)}, {"at", t.makingAt}});
    if (t.id) kept += recordLine(madeRecord(path, *t.id));
  }
  const size_t first = parsed.backups.size() > kBackupsKept ? parsed.backups.size() - kBackupsKept : 0;
  for (size_t i = first; i < parsed.backups.size(); ++i) {
    kept += recordLine(backupRecord(parsed.backups[i].first, parsed.backups[i].second));
  }
  if (!text || kept != *text) (void)file->Rewrite(kept);
  file->Unlock();
}

MadeFiles ReadLedger() {
  MadeFiles out;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    LedgerFile* file = openLocked(false);
    if (file == nullptr || file->Lock()) return out;
    auto read = file->ReadAll(kLedgerLimit);
    file->Unlock();
    if (!read) return out;
    text = std::move(*read);
  }
  Parsed parsed = parse(text);
  for (auto& [path, b] : parsed.backups) out.backups.push_back(b);
  std::sort(out.backups.begin(), out.backups.end(),
            [](const MadeFiles::Backup& a, const MadeFiles::Backup& b) { return a.size < b.size; });
  for (const auto& [path, t] : parsed.temporaries) {
    if (!t.done && t.id) out.temporaries.push_back(*t.id);
  }
  return out;
}

bool MadeFiles::Holds(const std::string& path, const FileInfo& info) const {
  if (info.kind != FileInfo::Kind::Regular) return false;
  // The identity is asked for only when something cheaper matches: a
  // backup's size and time, or a temporary's name.
  std::optional<FileIdentity> id;
  const auto identity = [&]() -> const std::optional<FileIdentity>& {
    if (!id) {
      auto got = IdentityOf(path);
      id = got ? *got : FileIdentity{~uint64_t{0}, ~uint64_t{0}};
    }
    return id;
  };
  const auto bySize = [](const Backup& b, int64_t size) { return b.size < size; };
  for (auto it = std::lower_bound(backups.begin(), backups.end(), info.size, bySize);
       it != backups.end() && it->size == info.size; ++it) {
    if (it->mtimeSec == info.mtimeSec && it->mtimeNsec == info.mtimeNsec && *identity() == it->id) return true;
  }
  if (!temporaries.empty() && IsTemporaryName(BaseName(path))) {
    for (const auto& t : temporaries) {
      if (*identity() == t) return true;
    }
  }
  return false;
}

}  // namespace tw::platform
