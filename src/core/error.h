// Error values passed between modules. Nothing is thrown across module
// boundaries: an operation returns an Error (empty on success) or a Result<T>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace varo {

// What went wrong, for callers that branch on the cause rather than the text.
enum class ErrorKind {
  kGeneric,
  kDeadlineExceeded,  // a Context's deadline passed
  kCanceled,          // a Context was cancelled
  kNotFound,          // a file or program does not exist
  kDnsFailure,        // host name could not be resolved
  kConnectionRefused,
  kTimeout,  // a network time-out other than the context deadline
  kTls,      // certificate or handshake failure
};

class Error {
 public:
  Error() = default;  // success
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric)
      : failed_(true), kind_(kind), message_(std::move(message)) {}

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }

  // "prefix: message", keeping the kind (Go's fmt.Errorf("...: %w")).
  Error Wrap(const std::string& prefix) const { return Error(prefix + ": " + message_, kind_); }

 private:
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kGeneric;
  std::string message_;
};

// Either a value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Text of the C library's errno value (strerror), thread-safe.
std::string ErrnoText(int errnum);

// `text` in double quotes with `"`, `\` and every byte outside printable
// ASCII escaped (\n, \t, \xNN), so that a path with control characters or
// a NUL byte shows in a message exactly as it is.
std::string QuoteText(std::string_view text);

// An error built from errno in the form "op path: reason" like the
// file-system errors users know ("open /x: no such file or directory").
Error SystemError(const std::string& op, const std::string& path, int errnum);

}  // namespace varo
