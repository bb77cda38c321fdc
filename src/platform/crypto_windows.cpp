// SHA-256 and secure random bytes over Windows CNG (BCrypt): the backend of
// base/sha256 and base/random on Windows.
#include <windows.h>

#include <bcrypt.h>

#include <string_view>

#include "base/random.h"
#include "base/sha256.h"

namespace tw::base {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
  bool finished = false;
};

namespace {

// The provider is opened once and shared by every digest (hash objects made
// from it may be used from any thread).
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() : s_(new State) {
  // A failure is remembered and reported by HexDigest, so that a
  // constructor never has to throw.
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  if (provider == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &s_->hash, nullptr, 0, nullptr, 0, 0))) {
    s_->hash = nullptr;
    s_->failed = true;
  }
}

Sha256::~Sha256() {
  if (s_->hash != nullptr) BCryptDestroyHash(s_->hash);
  delete s_;
}

void Sha256::Update(const char* data, size_t n) {
  while (!s_->failed && !s_->finished && n > 0) {
    const ULONG k = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptHashData(s_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), k, 0))) {
      s_->failed = true;
    }
    data += k;
    n -= k;
  }
}

Result<std::string> Sha256::HexDigest() {
  if (s_->finished) return Error("sha256: digest already finished");
  s_->finished = true;
  unsigned char md[32];
  if (s_->failed || !BCRYPT_SUCCESS(BCryptFinishHash(s_->hash, md, sizeof md, 0))) {
    return Error("sha256: digest computation failed");
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ULONG k = n - done > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n - done);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), k,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return Error("random: the system's secure random source failed");
    }
    done += k;
  }
  return out;
}

}  // namespace tw::base
