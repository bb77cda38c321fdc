// Interrupt and termination signals on POSIX systems, and the temporaries
// their handler removes before the process ends.
#include "platform/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/internal_posix.h"
#include "platform/paths.h"

namespace tw::platform {
namespace {

struct sigaction g_savedInt, g_savedTerm;

// Registered temporary files. The signal handler may only read what is
// fully written: a slot's path is filled before its state becomes armed.
constexpr int kTempSlots = 16;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 armed
  char path[4096];
};
TempSlot g_temps[kTempSlots];
constexpr int kRemoveSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeTempsAndDie(int sig) {
  for (auto& slot : g_temps) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installRemovalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kRemoveSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // e.g. nohup
      struct sigaction sa {};
      sa.sa_handler = removeTempsAndDie;
      ::sigemptyset(&sa.sa_mask);
      for (int s : kRemoveSignals) ::sigaddset(&sa.sa_mask, s);
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

void EndOnInterrupt() {}  // the default disposition of SIGINT does just that

void IgnoreInterrupts() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  ::sigaction(SIGINT, &ign, &g_savedInt);
  ::sigaction(SIGTERM, &ign, &g_savedTerm);
}

void RestoreInterrupts() {
  ::sigaction(SIGINT, &g_savedInt, nullptr);
  ::sigaction(SIGTERM, &g_savedTerm, nullptr);
}

void RemoveOnInterrupt(const std::string& path) {
  const std::string abs = AbsolutePath(path);
  if (abs.size() >= sizeof(TempSlot::path)) return;
  installRemovalHandlers();
  for (auto& slot : g_temps) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, abs.c_str(), abs.size() + 1);
    slot.state.store(2);
    return;
  }
}

void ForgetOnInterrupt(const std::string& path) {
  const std::string abs = AbsolutePath(path);
  for (auto& slot : g_temps) {
    int expected = 2;
    if (slot.state.load() != 2 || abs != slot.path) continue;
    if (slot.state.compare_exchange_strong(expected, 1)) slot.state.store(0);
  }
}

}  // namespace tw::platform
