// Interrupts on Windows: the console's control events, ignored while a
// foreground child runs, and the registered temporaries deleted before an
// interrupt ends the process.
#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/internal_windows.h"
#include "platform/paths.h"
#include "platform/windows_text.h"

namespace tw::platform {

namespace {

std::atomic<bool> g_ignoring{false};
// When the foreground child ended (GetTickCount64), 0 while none has.
std::atomic<uint64_t> g_childEnded{0};
// Set while no foreground child runs.
HANDLE g_noChild = CreateEventW(nullptr, TRUE, TRUE, nullptr);

// The console hands Ctrl-C to each of its processes on a thread of its own,
// and ours may start only after the child, which had the same Ctrl-C, has
// ended on it: one that comes this soon after the child's end is that one.
constexpr uint64_t kLateInterruptMs = 3000;

// Called first while a foreground child runs (handlers run newest first):
// the child has the console's Ctrl-C too and decides for itself.
BOOL WINAPI ignoreInterrupt(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (g_ignoring.load()) return TRUE;
    const uint64_t ended = g_childEnded.load();
    return ended != 0 && GetTickCount64() - ended < kLateInterruptMs;
  }
  // The console closing, log-off, shut-down: the system ends the process
  // once a handler returns, so the child is waited for here (as long as the
  // system allows) and the main thread ends the process with its status.
  if (g_ignoring.load()) {
    WaitForSingleObject(g_noChild, INFINITE);
    return TRUE;
  }
  return FALSE;
}

// Registered temporary files. The console control handler runs on a thread
// of its own and may only read what is fully written: a slot's path is
// filled before its state becomes armed.
constexpr int kTempSlots = 16;
constexpr size_t kTempPathMax = 4096;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 armed
  wchar_t path[kTempPathMax];
  // The handle the file is being written through, while it is open.
  std::atomic<intptr_t> handle{0};
};
TempSlot g_temps[kTempSlots];

// Deletes the registered files, then ends the process as the system's own
// handler would, with STATUS_CONTROL_C_EXIT. A file still open for writing
// is deleted as well: it is opened with FILE_SHARE_DELETE, so the deletion
// is only pending until its handle closes. The handle is closed here rather
// than left to the end of the process, so the name is gone before anyone can
// see the process ended (a compatibility layer closes a dead process's
// handles some time after). Deleting goes by the temporary name: a file
// already renamed into place is left alone.
BOOL WINAPI removeTemps(DWORD) {
  for (auto& slot : g_temps) {
    if (slot.state.load() != 2) continue;
    DeleteFileW(slot.path);
    if (intptr_t h = slot.handle.exchange(0)) CloseHandle(reinterpret_cast<HANDLE>(h));
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

// Notes the handle that a registered temporary is written through...
void HoldTempHandle(const std::string& path, HANDLE h) {
  const std::wstring abs = Widen(AbsolutePath(path));
  for (auto& slot : g_temps) {
    if (slot.state.load() == 2 && _wcsicmp(abs.c_str(), slot.path) == 0) {
      slot.handle.store(reinterpret_cast<intptr_t>(h));
      return;
    }
  }
}

// ...and forgets it before the handle is closed.
void ReleaseTempHandle(HANDLE h) {
  for (auto& slot : g_temps) {
    intptr_t expected = reinterpret_cast<intptr_t>(h);
    slot.handle.compare_exchange_strong(expected, 0);
  }
}

namespace {

void installRemovalHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(removeTemps, TRUE); });
}

}  // namespace

void EndOnInterrupt() { installRemovalHandler(); }

void IgnoreInterrupts() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(ignoreInterrupt, TRUE); });
  ResetEvent(g_noChild);
  g_childEnded.store(0);
  g_ignoring.store(true);
}

void RestoreInterrupts() {
  g_childEnded.store(GetTickCount64());
  g_ignoring.store(false);
  SetEvent(g_noChild);
}

void RemoveOnInterrupt(const std::string& path) {
  const std::wstring abs = Widen(AbsolutePath(path));
  if (abs.size() >= kTempPathMax) return;
  installRemovalHandler();
  for (auto& slot : g_temps) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, abs.c_str(), (abs.size() + 1) * sizeof(wchar_t));
    slot.handle.store(0);
    slot.state.store(2);
    return;
  }
}

void ForgetOnInterrupt(const std::string& path) {
  const std::wstring abs = Widen(AbsolutePath(path));
  for (auto& slot : g_temps) {
    int expected = 2;
    if (slot.state.load() != 2 || _wcsicmp(abs.c_str(), slot.path) != 0) continue;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      slot.handle.store(0);
      slot.state.store(0);
    }
  }
}

}  // namespace tw::platform
