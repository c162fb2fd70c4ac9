#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavrin {

// An error that an operation completes with. Callers decide by `kind`; `message` is for people
// and is never matched.
struct Error {
  enum class Kind {
    Generic,
    Socket,            // the system's socket layer could not be reached
    Io,                // a file operation failed
    Locked,            // another holder has the lock (a second copy of the program, say)
    Corrupt,           // stored bytes that do not decode
    UnknownUrlScheme,  // a load the web view cannot show because of the address's scheme
  };
  Kind kind = Kind::Generic;
  std::string message;

  static Error generic(std::string message) { return Error{Kind::Generic, std::move(message)}; }
  static Error socket(std::string message) { return Error{Kind::Socket, std::move(message)}; }
  static Error io(std::string message) { return Error{Kind::Io, std::move(message)}; }
  static Error locked(std::string message) { return Error{Kind::Locked, std::move(message)}; }
  static Error corrupt(std::string message) { return Error{Kind::Corrupt, std::move(message)}; }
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
