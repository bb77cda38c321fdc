// Secure random values built on RandomBytes, which the system backend
// provides (platform/crypto_openssl.cpp, platform/crypto_windows.cpp).
#include "base/random.h"

#include <cstring>

#include "base/sha256.h"

namespace tw::base {

Result<uint64_t> RandomUint64() {
  auto bytes = RandomBytes(sizeof(uint64_t));
  if (!bytes) return bytes.error();
  uint64_t v = 0;
  std::memcpy(&v, bytes->data(), sizeof v);
  return v;
}

Result<uint64_t> RandomBelow(uint64_t bound) {
  if (bound == 0) return Error("random: empty range");
  // Rejection sampling: values in the incomplete last block of `bound`
  // would make the small results more likely than the large ones.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  while (true) {
    auto v = RandomUint64();
    if (!v) return v.error();
    if (*v <= limit) return *v % bound;
  }
}

Result<std::string> RandomHex(size_t nbytes) {
  auto bytes = RandomBytes(nbytes);
  if (!bytes) return bytes.error();
  return HexEncode(*bytes);
}

Result<std::string> RandomFromAlphabet(size_t n, const std::string& alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) return Error("random: alphabet must hold 1 to 256 characters");
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so every character is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    auto bytes = RandomBytes(n - out.size() + 8);
    if (!bytes) return bytes.error();
    for (unsigned char c : *bytes) {
      if (out.size() == n) break;
      if (c < limit) out += alphabet[c % alphabet.size()];
    }
  }
  return out;
}

Result<std::string> RandomAlphanumeric(size_t n) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  return RandomFromAlphabet(n, kAlphabet);
}

}  // namespace tw::base
