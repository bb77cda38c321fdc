// The project deployment-ID file that ties a directory to its deployment.
#pragma once

#include <string>

#include "base/error.h"

namespace tw::config {

// --- Interface ---

inline constexpr const char* kDeploymentIDFile = ".tw-deployment-id";

// The ID stored in `dir` (empty: the working directory), trimmed; empty when
// there is none or it cannot be read. Parents are never searched.
std::string FindDeploymentID(const std::string& dir);
// Writes the trimmed ID and a line feed (mode 0644).
base::Status SaveDeploymentID(const std::string& dir, const std::string& id);

}  // namespace tw::config
