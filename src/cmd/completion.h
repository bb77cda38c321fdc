// Shell completion scripts for bash, zsh, fish and PowerShell: printed or
// installed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

base::Status RunCompletion(const std::vector<std::string>& args);
// Installs the script for `shell` (empty: the shell named by $SHELL, or
// without SHELL PowerShell on Windows and bash elsewhere) below the home
// directory and prints where it went; fails for a shell with no script.
base::Status InstallCompletion(const std::string& shell);

// Internals shared with the tests.
std::string detectShell();  // empty when $SHELL names a shell with no script
const std::string& bashCompletionScript();
const std::string& zshCompletionScript();
const std::string& fishCompletionScript();
const std::string& powershellCompletionScript();

}  // namespace tw::cmd
