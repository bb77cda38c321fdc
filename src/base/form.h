// Form encoding of query strings and form bodies (application/x-www-form-urlencoded).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tw::base {

// --- Interface ---

// A key-value set; std::map keeps the keys in ascending byte order, which is
// the order they are encoded in.
using FormValues = std::map<std::string, std::vector<std::string>>;

// Space becomes "+", A-Z a-z 0-9 - _ . ~ stay, every other byte is %XX
// (upper-case hex).
std::string QueryEscape(std::string_view s);
// Each path byte outside the unreserved set and "/" is %XX; space is %20.
std::string PathEscape(std::string_view s);
// "k1=v1&k1=v2&k2=v3", keys ascending, values in their given order.
std::string FormEncode(const FormValues& values);

}  // namespace tw::base
