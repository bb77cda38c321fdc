// SHA-256 over OpenSSL EVP.
#include "base/sha256.h"

#include <openssl/evp.h>

namespace tw::base {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  bool finished = false;
};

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

Sha256::Sha256() : s_(new State) {
  s_->ctx = EVP_MD_CTX_new();
  // A failure here is remembered and reported by HexDigest, so that a
  // constructor never has to throw.
  if (s_->ctx == nullptr || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) s_->failed = true;
}

Sha256::~Sha256() {
  if (s_->ctx != nullptr) EVP_MD_CTX_free(s_->ctx);
  delete s_;
}

void Sha256::Update(const char* data, size_t n) {
  if (s_->failed || s_->finished || n == 0) return;
  if (EVP_DigestUpdate(s_->ctx, data, n) != 1) s_->failed = true;
}

Result<std::string> Sha256::HexDigest() {
  if (s_->finished) return Error("sha256: digest already finished");
  s_->finished = true;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (s_->failed || EVP_DigestFinal_ex(s_->ctx, md, &len) != 1 || len != 32) {
    return Error("sha256: digest computation failed");
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<std::string> Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace tw::base
