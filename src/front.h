// The command-line front end: the global deployment-manager option, the
// dispatch table, usage and version.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tw {

// --- Interface ---

// Runs one invocation; returns the process exit status.
int Main(int argc, char** argv);

// Removes every form of --dm / --deployment-manager / --server (and its
// value) from the words, setting the override for each occurrence.
std::vector<std::string> parseDMFlag(const std::vector<std::string>& words);
void printUsage();
// Runs the command named by words[0] with the words after it.
base::Status Dispatch(const std::vector<std::string>& words);
// The six-line settings template that becomes the last .env layer.
std::string BuiltinSettingsTemplate();

}  // namespace tw
