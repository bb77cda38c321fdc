// Hex formatting and the one-call digest; the Sha256 class itself is the
// system backend's (platform/crypto_openssl.cpp, platform/crypto_windows.cpp).
#include "base/sha256.h"

namespace tw::base {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

Result<std::string> Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace tw::base
