// The JWT expiry reader (cmd::tokenExpiry) and the claims reader beside it.
// The first byte chooses the form: 0 feeds the rest as the whole token;
// anything else wraps the rest as the payload of a well-formed token, so
// that the JSON claims get explored without rediscovering base64url. The
// two readers must agree: an expiry is read only from claims that hold it.
#include <cmath>
#include <string>

#include "base/json.h"
#include "cmd/shared/auth_refresh.h"
#include "fuzz_check.h"

namespace {

std::string base64URL(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = tw::fuzz::AsText(data + 1, size - 1);
  const bool wrapped = data[0] != 0;
  const std::string token = wrapped ? "eyJhbGciOiJIUzI1NiJ9." + base64URL(rest) + ".c2ln" : std::string(rest);

  const int64_t expiry = tw::cmd::tokenExpiry(token);
  const auto claims = tw::cmd::TokenClaims(token);

  if (expiry != 0) {
    FUZZ_CHECK(claims.has_value(), "an expiry read from a token without readable claims");
  }
  if (claims) {
    FUZZ_CHECK(claims->is_object(), "claims that are not an object");
    auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number()) {
      FUZZ_CHECK(expiry == 0, "an expiry read without a numeric exp claim");
    } else {
      const double v = exp->get<double>();
      if (std::isfinite(v) && std::fabs(v) < 9.2e18) {
        // An integer claim may also be read exactly rather than through a double.
        const bool exact = exp->is_number_integer() && expiry == exp->get<int64_t>();
        FUZZ_CHECK(exact || expiry == static_cast<int64_t>(v), "the expiry is not the exp claim truncated");
      } else {
        FUZZ_CHECK(expiry == 0, "an expiry read from an exp claim out of range");
      }
    }
  } else if (wrapped) {
    // The payload was encoded correctly: only JSON that is no object fails.
    auto parsed = tw::base::ParseJson(rest);
    FUZZ_CHECK(!parsed || !parsed->is_object(), "claims of a well-formed token could not be read");
  }
  return 0;
}
