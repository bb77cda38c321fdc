// Unsigned JWT-shaped tokens for tests: the client only reads the payload.
#pragma once

#include <chrono>
#include <string>

namespace tw::test {

// Packs three bytes into 24 bits and writes them as four 6-bit characters. No '=' padding is
// added: one byte left over gives two characters, two give three, and empty input gives an empty
// string.
inline std::string Base64URL(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  if (i + 1 == in.size()) {
    // A lone byte fills the top 8 of the 24 bits: "M" (0x4D) gives index 19, then 16, so "TQ".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

// A token whose payload is exactly `payload_json`.
inline std::string MakeJWT(const std::string& payload_json) {
  return Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URL(payload_json) + ".c2ln";
}

// A token expiring `seconds` from now.
inline std::string JWTExpiringIn(long long seconds, const std::string& extra_claims = "") {
  long long exp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      seconds;
  // extra_claims is pasted in unchanged right after the number, so it must bring its own leading
  // comma, as in ,"sub":"x". Negative seconds make a token that has already expired.
  return MakeJWT("{\"exp\":" + std::to_string(exp) + extra_claims + "}");
}

}  // namespace tw::test
