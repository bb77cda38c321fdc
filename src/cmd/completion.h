// Shell completion scripts for bash, zsh and fish: printed or installed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

base::Status RunCompletion(const std::vector<std::string>& args);
// Installs the script for `shell` (empty: the shell named by $SHELL) below
// the home directory and prints where it went.
base::Status InstallCompletion(const std::string& shell);

// Internals shared with the tests.
std::string detectShell();
const std::string& bashCompletionScript();
const std::string& zshCompletionScript();
const std::string& fishCompletionScript();

}  // namespace tw::cmd
