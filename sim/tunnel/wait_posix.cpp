// Waiting for SIGINT or SIGTERM: both blocked, then taken with sigwait.
#include "wait.h"

#include <signal.h>

namespace {
sigset_t g_stop;
}  // namespace

void PrepareStop() {
  sigemptyset(&g_stop);
  sigaddset(&g_stop, SIGTERM);
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&g_stop, SIGINT);
  sigprocmask(SIG_BLOCK, &g_stop, nullptr);
}

void WaitForStop() {
  int sig = 0;
  while (sigwait(&g_stop, &sig) != 0) {
  }
}
