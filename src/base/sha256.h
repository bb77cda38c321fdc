// SHA-256 digests (OpenSSL's EVP interface, or BCrypt on Windows), fed piece
// by piece so that a download can be hashed while it is written, and
// lower-case hex formatting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Lower-case hexadecimal form of arbitrary bytes, two characters per byte.
std::string HexEncode(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const char* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Finishes the digest: 64 lower-case hex characters. The object cannot be
  // fed afterwards. Fails only when the crypto library itself fails.
  Result<std::string> HexDigest();

 private:
  struct State;
  State* s_;
};

// Digest of a whole string in one call.
Result<std::string> Sha256Hex(std::string_view data);

}  // namespace tw::base
