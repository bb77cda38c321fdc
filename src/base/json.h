// JSON over nlohmann/json, without exceptions at the call sites: parsing
// returns a Result, dumping replaces invalid UTF-8 instead of throwing, and
// member reads are lenient (absent or mistyped members give zero values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tw::base {

// --- Interface ---

// A whole document. Text whose values would take more memory than
// ListBudget(text.size()) once built (a reply of nested empty arrays costs
// about thirty times its bytes) is refused before anything is built.
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// What may be built from a reply of `bytes` bytes: 8 bytes for each of its
// bytes, and 64 MiB.
size_t ListBudget(size_t bytes);

// Reads the array found under the object members `path` ("data", "pods") of
// `text` one element at a time, without building the rest of the document:
// `each` gets every element with what it cost to build, and returns how many
// bytes it kept of it (a copy of part of it costs at most as much). An
// element that is not an object fails as a malformed reply; no array there
// (an absent member, another type) is an empty list. The element being
// built and what `each` kept stay within `budget` bytes, or the read fails.
Status ForEachListElement(std::string_view text, const std::vector<std::string>& path, size_t budget,
                          const std::function<Result<size_t>(const Json& element, size_t cost)>& each);

// The array under `path`, exactly as the text holds it (its elements' key
// order and every member), as DumpJsonForOutput writes it; "[]" and a line
// end when there is none. Read one element at a time, within `budget`, with
// the same errors as ForEachListElement.
Result<std::string> ListAsOutputDocument(std::string_view text, const std::vector<std::string>& path, size_t budget);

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
std::vector<std::string> JsonStringList(const Json& obj, std::string_view key);
// The member itself, or null when absent.
const Json& JsonMember(const Json& obj, std::string_view key);

}  // namespace tw::base
