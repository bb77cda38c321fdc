// JSON helpers.
#include "base/json.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace tw::base {
namespace {

// Deepest nesting of arrays and objects accepted. Copying or printing a
// value recurses once per level, so a reply nested a hundred thousand deep
// (200 KB of brackets) would overflow the stack; real replies stay under ten.
constexpr int kMaxDepth = 512;

// What a built value costs, roughly, in bytes: each value's own slot (and
// its share of its array's spare room), an object member's node and key, a
// container's allocation, a string's. Estimates, on the high side.
constexpr size_t kValueCost = 32;
constexpr size_t kMemberCost = 96;
constexpr size_t kContainerCost = 64;
constexpr size_t kStringCost = 48;

struct Shape {
  bool tooDeep = false;
  size_t cost = 0;  // estimated bytes of the built document
};

// Scans `text` without building anything: how deep its arrays and objects
// nest (brackets inside strings do not count) and what building it would
// cost. Malformed text is left to the parser.
Shape scanShape(std::string_view text) {
  Shape shape;
  int depth = 0;
  size_t cost = kValueCost;
  bool inString = false;
  size_t stringStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
        cost += kStringCost + (i - stringStart);
      }
    } else if (c == '"') {
      inString = true;
      stringStart = i;
    } else if (c == '[' || c == '{') {
      cost += kContainerCost;
      if (++depth > kMaxDepth) {
        shape.tooDeep = true;
        return shape;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      cost += kValueCost;
    } else if (c == ':') {
      cost += kMemberCost;
    }
  }
  shape.cost = cost;
  return shape;
}

Error tooDeepError() { return Error("invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels"); }
Error tooLargeError() { return Error("reply too large to hold in memory"); }

template <typename J>
Result<J> parseAs(std::string_view text) {
  const Shape shape = scanShape(text);
  if (shape.tooDeep) return tooDeepError();
  if (shape.cost > ListBudget(text.size())) return tooLargeError();
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error("invalid JSON");
  return value;
}

// The SAX side of ForEachListElement: follows `path` through the document,
// skips everything off it without building it, and builds the elements of
// the array at its end one at a time. Each callback returns false to stop
// the parser; the reason is kept in `error`.
template <typename J>
class ListReader {
 public:
  // Gets a finished element, what building it cost and a bound on the bytes
  // its dump takes.
  using Each = std::function<Result<size_t>(J&& element, size_t cost, size_t dumpBound)>;

  ListReader(const std::vector<std::string>& path, size_t budget, Each each)
      : path_(path), budget_(budget), each_(std::move(each)) {}

  Status Run(std::string_view text) {
    bool ok = false;
    try {
      ok = J::sax_parse(text.begin(), text.end(), this, J::input_format_t::json, /*strict=*/true);
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) return OK;
    if (error_) return *error_;
    return Error("invalid JSON");
  }

  // --- SAX events ---
  bool null() { return scalar(J(nullptr), 0, 0); }
  bool boolean(bool v) { return scalar(J(v), 0, 0); }
  bool number_integer(typename J::number_integer_t v) { return scalar(J(v), 0, 0); }
  bool number_unsigned(typename J::number_unsigned_t v) { return scalar(J(v), 0, 0); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) { return scalar(J(v), 0, 0); }
  bool string(typename J::string_t& v) {
    const size_t n = v.size();
    return scalar(J(std::move(v)), kStringCost + n, n);
  }
  bool binary(typename J::binary_t&) { return fail(Error("invalid JSON")); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(typename J::string_t& k) {
    if (!stack_.empty()) {
      key_ = std::move(k);
      return true;
    }
    Frame& top = frames_.back();
    keyOnPath_ = top.place == Place::Path && top.level < path_.size() && k == path_[top.level];
    if (keyOnPath_) {
      // A whole document keeps the last of two equal members; read a record
      // at a time, the first would already be out. Neither is taken.
      if (top.matched) return fail(Error("malformed reply: member " + k + " appears twice"));
      top.matched = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail(Error("invalid JSON"));
  }

 private:
  enum class Place { Off, Path, Target };
  struct Frame {
    Place place;
    size_t level;          // for Path: how many members of the path lead here
    bool matched = false;  // for Path: the member that leads on was seen
  };

  bool fail(Error e) {
    if (!error_) error_ = std::move(e);
    return false;
  }

  size_t depth() const { return frames_.size() + stack_.size(); }

  // Where a value that starts now stands, outside an element: on the path
  // (with its level), off it, or in the target array.
  Place placeOfNext(size_t* level) const {
    if (frames_.empty()) {
      *level = 0;
      return Place::Path;
    }
    const Frame& top = frames_.back();
    if (top.place == Place::Target) return Place::Target;
    if (top.place == Place::Path && keyOnPath_) {
      *level = top.level + 1;
      return Place::Path;
    }
    return Place::Off;
  }

  // Adds a value to the element being built and charges what it costs.
  bool charge(size_t cost, size_t dump) {
    elementCost_ += cost;
    elementDump_ += dump;
    if (elementCost_ + kept_ > budget_) return fail(tooLargeError());
    return true;
  }

  // `extraCost`: what the value holds beyond its slot (a string's bytes);
  // `textBytes`: its text, which the dump may write six times over (\uXXXX).
  J* insert(J&& value, size_t extraCost, size_t textBytes) {
    J* parent = stack_.back();
    const size_t indent = 2 * (stack_.size() + 1);
    if (parent->is_object()) {
      if (!charge(kValueCost + kMemberCost + key_.size() + extraCost,
                  indent + 6 * key_.size() + 4 + 6 * textBytes + 32)) {
        return nullptr;
      }
      J& slot = (*parent)[key_];
      slot = std::move(value);
      return &slot;
    }
    if (!charge(kValueCost + extraCost, indent + 6 * textBytes + 32)) return nullptr;
    parent->push_back(std::move(value));
    return &parent->back();
  }

  bool notAnObject() {
    std::string where;
    for (const auto& k : path_) where += (where.empty() ? "" : ".") + k;
    return fail(Error("malformed reply: element " + std::to_string(index_) + " of " + where + " is not an object"));
  }

  bool scalar(J&& value, size_t extraCost, size_t textBytes) {
    if (!stack_.empty()) return insert(std::move(value), extraCost, textBytes) != nullptr;
    size_t level = 0;
    if (placeOfNext(&level) == Place::Target) return notAnObject();
    return true;  // off the path, or the path ends in something else
  }

  bool open(bool object) {
    if (depth() >= static_cast<size_t>(kMaxDepth)) return fail(tooDeepError());
    J empty = object ? J::object() : J::array();
    if (!stack_.empty()) {
      J* child = insert(std::move(empty), kContainerCost, 0);
      if (child == nullptr) return false;
      stack_.push_back(child);
      return true;
    }
    size_t level = 0;
    switch (placeOfNext(&level)) {
      case Place::Target:
        if (!object) return notAnObject();
        element_ = std::move(empty);
        elementCost_ = kContainerCost + kValueCost;
        elementDump_ = 16;
        stack_.push_back(&element_);
        return true;
      case Place::Path:
        if (level == path_.size()) {
          frames_.push_back({object ? Place::Off : Place::Target, level, false});
        } else {
          frames_.push_back({object ? Place::Path : Place::Off, level, false});
        }
        keyOnPath_ = false;
        return true;
      case Place::Off:
        frames_.push_back({Place::Off, 0, false});
        return true;
    }
    return true;
  }

  bool close() {
    if (!stack_.empty()) {
      stack_.pop_back();
      if (!stack_.empty()) return true;
      auto kept = each_(std::move(element_), elementCost_, elementDump_);
      element_ = J();
      if (!kept) return fail(kept.error());
      kept_ += *kept;
      ++index_;
      if (kept_ > budget_) return fail(tooLargeError());
      return true;
    }
    frames_.pop_back();
    keyOnPath_ = false;
    return true;
  }

  const std::vector<std::string>& path_;
  const size_t budget_;
  Each each_;
  std::vector<Frame> frames_;
  bool keyOnPath_ = false;
  J element_;
  std::vector<J*> stack_;
  typename J::string_t key_;
  size_t elementCost_ = 0;
  size_t elementDump_ = 0;
  size_t kept_ = 0;
  size_t index_ = 0;
  std::optional<Error> error_;
};

const Json kNull;

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parseAs<OrderedJson>(text); }

size_t ListBudget(size_t bytes) { return 8 * bytes + (size_t{64} << 20); }

Status ForEachListElement(std::string_view text, const std::vector<std::string>& path, size_t budget,
                          const std::function<Result<size_t>(const Json& element, size_t cost)>& each) {
  ListReader<Json> reader(path, budget, [&each](Json&& element, size_t cost, size_t) { return each(element, cost); });
  return reader.Run(text);
}

Result<std::string> ListAsOutputDocument(std::string_view text, const std::vector<std::string>& path, size_t budget) {
  std::string out;
  ListReader<OrderedJson> reader(path, budget, [&](OrderedJson&& element, size_t, size_t dumpBound) -> Result<size_t> {
    // Checked before the dump is made: deep nesting makes a dump far longer
    // than the text it came from.
    if (out.size() + dumpBound > budget) return tooLargeError();
    const size_t before = out.size();
    out += out.empty() ? "[\n  " : ",\n  ";
    // Each element as the whole array's dump would write it: one level in.
    std::string dumped = element.dump(2, ' ', true, OrderedJson::error_handler_t::replace);
    for (char c : dumped) {
      out += c;
      if (c == '\n') out += "  ";
    }
    return out.size() - before;
  });
  if (auto err = reader.Run(text)) return *err;
  if (out.empty()) return std::string("[]\n");
  out += "\n]\n";
  return out;
}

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
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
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
