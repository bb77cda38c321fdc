// A project's deploy payload built whole in memory, for the tests that read
// it back and for the packing benchmark.
#pragma once

#include <string>

#include "base/chunks.h"
#include "base/error.h"

namespace tw::test {

// --- Interface ---

// The tar.gz that a deploy of `dir` sends (collectProject, then packEntries
// with its "Packing" line where one is wanted), held once in chunks.
base::Result<base::ChunkedBytes> CreateTarPayload(const std::string& dir);

}  // namespace tw::test
