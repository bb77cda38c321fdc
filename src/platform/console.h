// The command line and the terminal: the words a program was started with,
// and what it asks of the terminal it runs at.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

// The command line as UTF-8 words, the program's name first, once the
// standard streams are ready for UTF-8 text: `argv` itself where the system
// passes UTF-8; on Windows the words the system holds in UTF-16, with a
// console window written in UTF-16 and redirected output byte for byte.
std::vector<std::string> PrepareConsoleAndWords(int argc, char** argv);

// Whether the standard stream fd (0, 1, 2) is a terminal.
bool IsTerminal(int fd);
// Reads one line from the terminal on standard input without echoing it;
// the line end is not part of the result and is not echoed either.
base::Result<std::string> ReadPasswordLine();

}  // namespace tw::platform
