// Hand-made tar header blocks for tests that need an archive no writer would
// produce (old GNU sparse entries, entries cut short on purpose).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

// A 512-byte header with the given fields (offset, text) set and its
// checksum computed.
inline std::string TarHeaderBlock(const std::vector<std::pair<size_t, std::string>>& fields) {
  std::string h(512, '\0');
  for (const auto& [offset, text] : fields) std::memcpy(&h[offset], text.data(), text.size());
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  std::memcpy(&h[148], check, 7);
  return h;
}

}  // namespace tw::test
