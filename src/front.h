// The command-line front end: the global deployment-manager option, the
// command table, dispatch, usage and version.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/command.h"

namespace tw {

// --- Interface ---

// Runs one invocation; returns the process exit status.
int Main(int argc, char** argv);

// Removes every form of --dm / --deployment-manager / --server (and its
// value) from the words, setting the override for each occurrence; words
// after the "--" that ends the command's options are left as they are.
std::vector<std::string> parseDMFlag(const std::vector<std::string>& words);
void printUsage();
// Every command once: what dispatch, usage, help, suggestions and
// completion read.
const std::vector<cmd::Command>& CommandTable();
// What a help word among `words` (a command line without "tw") asks to
// print: the usage of what the words name; null when they hold no help word
// that counts (a flag's value is none; some commands read their own).
const cmd::UsagePrinter* HelpAsked(const std::vector<std::string>& words);
// Runs the command named by words[0] with the words after it.
base::Status Dispatch(const std::vector<std::string>& words);
// The six-line settings template that becomes the last .env layer.
std::string BuiltinSettingsTemplate();

}  // namespace tw
