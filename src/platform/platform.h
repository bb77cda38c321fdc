// Operating-system specifics, one header per topic, all of them here. A
// topic's code for Linux and the BSDs/macOS is in its _posix.cpp file, for
// Windows in its _windows.cpp file (the network's: proxy_windows.cpp and
// socket_windows.cpp), and what both systems share in the file of the
// topic's own name.
#pragma once

// --- Interface ---

// Every topic's header: a caller that includes this one has them all.
#include "platform/beneath.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/ledger.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temporaries.h"
#include "platform/zone.h"
