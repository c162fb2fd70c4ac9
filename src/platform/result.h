#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavrin {

// An error that an asynchronous operation completes with. `kind` lets callers tell the few
// failures they absorb (a socket failure of the connectivity query) from the rest.
struct Error {
  enum class Kind { Generic, Socket };
  Kind kind = Kind::Generic;
  std::string message;

  static Error generic(std::string message) { return Error{Kind::Generic, std::move(message)}; }
  static Error socket(std::string message) { return Error{Kind::Socket, std::move(message)}; }
};

// The outcome of an operation: a value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// For operations that complete without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status okStatus() {
  return Status(Unit{});
}

}  // namespace tavrin
