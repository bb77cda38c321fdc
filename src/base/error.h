// Error values: what every fallible operation returns instead of throwing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tw::base {

// --- Interface ---

// The few errors that callers compare against. Everything else is Generic.
enum class ErrorKind {
  Generic,
  SessionExpired,  // the session can no longer be renewed; the user must log in
  NotFound,        // a file or resource that does not exist
  Exists,          // a file that was to be new is there already
  Lines,           // text of several lines by design, each already safe to show
  NotRegular,      // a path that was to be read as a file names a pipe, a device, a folder
  TooLarge,        // a file read whole that is larger than its cap
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
      : message_(std::move(message)), kind_(kind) {}

  // "context: cause" — the cause's text after a colon, its kind kept so that
  // Is() still finds it through any number of wrappings.
  static Error Wrap(const std::string& context, const Error& cause);

  const std::string& message() const { return message_; }
  // The kind of this error or of any error it wraps.
  bool Is(ErrorKind kind) const;
  ErrorKind kind() const { return kind_; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// An operation with no result: std::nullopt on success.
using Status = std::optional<Error>;
inline constexpr std::nullopt_t OK = std::nullopt;

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace tw::base
