// Waiting for Ctrl-C, Ctrl-Break or the console closing: the console control
// handler (which runs on a thread of its own) sets an event the main thread
// waits on. A process started with Ctrl-C ignored inherits that, and the
// system then never calls the handler for it.
#include "wait.h"

#include <windows.h>

namespace {

HANDLE g_stop = nullptr;
HANDLE g_done = nullptr;

BOOL WINAPI onControl(DWORD type) {
  SetEvent(g_stop);
  // For a closing console the process ends when the handler returns: give
  // the main thread the time to say goodbye.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) WaitForSingleObject(g_done, 5000);
  return TRUE;
}

}  // namespace

void PrepareStop() {
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

void WaitForStop() {
  WaitForSingleObject(g_stop, INFINITE);
  SetEvent(g_done);
}
