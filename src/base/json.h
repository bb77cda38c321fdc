// JSON over nlohmann/json, without exceptions at the call sites: parsing
// returns a Result, dumping replaces invalid UTF-8 instead of throwing, and
// member reads are lenient (absent or mistyped members give zero values).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Objects with keys in ascending order: request bodies built from key-value sets.
using Json = nlohmann::json;
// Objects with keys in insertion order: records written in declared order.
using OrderedJson = nlohmann::ordered_json;

Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// Compact when indent < 0; never throws (invalid UTF-8 becomes U+FFFD).
std::string DumpJson(const Json& value, int indent = -1);
std::string DumpJson(const OrderedJson& value, int indent = -1);
// A document for standard output: indented by two, every character past
// ASCII written as \uXXXX so that no text a server sent can reach a terminal
// as a control or direction mark, and a final line end.
std::string DumpJsonForOutput(const OrderedJson& value);

// Lenient member reads: the zero value when `obj` is not an object, the member
// is absent or null, or it has another type.
std::string JsonString(const Json& obj, std::string_view key);
bool JsonBool(const Json& obj, std::string_view key);
// Integers; a number with a fraction is truncated toward zero.
int64_t JsonInt(const Json& obj, std::string_view key);
double JsonNumber(const Json& obj, std::string_view key);
std::vector<std::string> JsonStringList(const Json& obj, std::string_view key);
// The member itself, or null when absent.
const Json& JsonMember(const Json& obj, std::string_view key);

}  // namespace tw::base
