// SHA-256 and secure random bytes over OpenSSL (EVP digests, RAND_bytes):
// the backend of base/sha256 and base/random outside Windows.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <string_view>

#include "base/random.h"
#include "base/sha256.h"

namespace tw::base {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  bool finished = false;
};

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

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (n > static_cast<size_t>(INT_MAX)) return Error("random: too many bytes requested");
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error("random: the system's secure random source failed");
  }
  return out;
}

}  // namespace tw::base
