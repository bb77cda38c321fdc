// How the stand-in tunnel client waits to be told to close: the system's
// own interrupt and termination requests.
#pragma once

// Takes over the requests that close the tunnel; called before the banner,
// so that none arriving after it is lost. Like a shell's background job, a
// client started with Ctrl-C ignored leaves it ignored; termination requests
// always close the tunnel.
void PrepareStop();
// Returns once such a request has arrived.
void WaitForStop();
