// The JSON value types by name only, for headers that pass them by reference:
// the whole library (src/base/json.h) is needed only where values are built
// or read.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tw::base {

// --- Interface ---

// Objects with keys in ascending order: request bodies built from key-value sets.
using Json = nlohmann::json;
// Objects with keys in insertion order: records written in declared order.
using OrderedJson = nlohmann::ordered_json;

}  // namespace tw::base
