// Cryptographically secure random values (OpenSSL's RAND_bytes, or BCrypt
// on Windows): raw bytes, numbers, and hex or alphanumeric strings for names
// and secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// `n` random bytes.
Result<std::string> RandomBytes(size_t n);
// A uniformly distributed 64-bit number.
Result<uint64_t> RandomUint64();
// A number uniformly distributed in [0, bound); bound must be positive.
Result<uint64_t> RandomBelow(uint64_t bound);
// `nbytes` random bytes as 2 * nbytes lower-case hex characters.
Result<std::string> RandomHex(size_t nbytes);
// `n` characters drawn uniformly from A-Z, a-z and 0-9.
Result<std::string> RandomAlphanumeric(size_t n);
// `n` characters drawn uniformly from `alphabet` (1 to 256 distinct bytes).
Result<std::string> RandomFromAlphabet(size_t n, const std::string& alphabet);

}  // namespace tw::base
