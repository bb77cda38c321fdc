// JSON helpers.
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>

namespace tw::base {
namespace {

// Deepest nesting of arrays and objects accepted. Copying or printing a
// value recurses once per level, so a reply nested a hundred thousand deep
// (200 KB of brackets) would overflow the stack; real replies stay under ten.
constexpr int kMaxDepth = 512;

// Whether the arrays and objects of `text` nest deeper than kMaxDepth;
// brackets inside strings do not count. Malformed text is left to the parser.
bool nestedTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

template <typename J>
Result<J> parseAs(std::string_view text) {
  if (nestedTooDeep(text)) {
    return Error("invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error("invalid JSON");
  return value;
}

const Json kNull;

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parseAs<OrderedJson>(text); }

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string DumpJson(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string DumpJsonForOutput(const OrderedJson& value) {
  return value.dump(2, ' ', true, OrderedJson::error_handler_t::replace) + "\n";
}

const Json& JsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

std::string JsonString(const Json& obj, std::string_view key) {
  const Json& v = JsonMember(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool JsonBool(const Json& obj, std::string_view key) {
  const Json& v = JsonMember(obj, key);
  return v.is_boolean() ? v.get<bool>() : false;
}

int64_t JsonInt(const Json& obj, std::string_view key) {
  const Json& v = JsonMember(obj, key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

double JsonNumber(const Json& obj, std::string_view key) {
  const Json& v = JsonMember(obj, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::vector<std::string> JsonStringList(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json& v = JsonMember(obj, key);
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace tw::base
