// The SHA256SUMS reader (cmd::ParseSHA256Sums) on any text. Every entry
// holds a 64-character lower-case digest and a name without white space, and
// lines are read independently: the table equals the one built from each
// line alone (later lines win), up to the first line too long to be read.
// Fields split at white space only: a name from valid UTF-8 stays valid.
#include <cctype>
#include <string>

#include "cmd/shared/release.h"
#include "fuzz_check.h"

namespace {

// One line with its line feed; the reader's line buffer.
constexpr size_t kLineLimit = 1 << 16;

bool hasSpace(const std::string& s) {
  for (unsigned char c : s) {
    if (std::isspace(c)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tw::fuzz::AsText(data, size);
  const tw::cmd::ChecksumTable table = tw::cmd::ParseSHA256Sums(text);

  for (const auto& [name, digest] : table) {
    FUZZ_CHECK(digest.size() == 64 || digest.empty(), "a digest that is not 64 characters long");
    for (unsigned char c : digest) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "a digest with upper-case letters");
    FUZZ_CHECK(!hasSpace(name) && !hasSpace(digest), "white space inside a name or digest");
    if (tw::fuzz::IsValidUTF8(text)) {
      FUZZ_CHECK(tw::fuzz::IsValidUTF8(name), "a name cut inside a UTF-8 sequence");
    }
  }

  tw::cmd::ChecksumTable lineByLine;
  if (!text.empty()) {
    auto lines = tw::fuzz::SplitOn(text, '\n');
    // A final line feed ends the last line; it starts no empty one.
    if (text.back() == '\n') lines.pop_back();
    for (const std::string& line : lines) {
      if (line.size() + 1 > kLineLimit) break;
      const tw::cmd::ChecksumTable one = tw::cmd::ParseSHA256Sums(line);
      FUZZ_CHECK(one.size() <= 1, "one line gave several entries");
      // A name given two digests keeps none.
      for (const auto& [name, digest] : one) {
        auto [it, added] = lineByLine.emplace(name, digest);
        if (!added && it->second != digest) it->second.clear();
      }
    }
  }
  FUZZ_CHECK(lineByLine == table, "the table differs from the one read line by line");
  return 0;
}
