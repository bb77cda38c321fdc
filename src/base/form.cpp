// Form encoding.
#include "base/form.h"

namespace tw::base {
namespace {

// Percent-encodes text byte by byte for URLs and form bodies; QueryEscape and PathEscape differ
// only in how they treat the space and the slash, and FormEncode joins the escaped pairs.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendPercent(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  // The high half comes first: 0xE9 gives E, then 9.
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, since a negative char would give a negative index into the hex digits.
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || c == '/') {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string FormEncode(const FormValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    // A key with an empty list adds nothing.
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace tw::base
