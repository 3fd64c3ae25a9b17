// Errors as values: a function that can fail returns Result<T> (a value or an
// Error) or Status (nothing or an Error). Callers hand errors up unchanged;
// only the command layer prints them and only main picks the exit status.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// What became of a request to a server, carried by the error of a request
// that failed, so that callers decide by data rather than by the text.
struct RequestFailure {
  enum class Kind {
    NotSent,  // no byte of the request left: connection, name look-up, TLS set-up
    Broken,   // the exchange broke after (some of) the request was sent
    Status,   // the server answered with a status the caller does not accept
  };
  Kind kind = Kind::Broken;
  // NotSent and Broken: a failure that may pass when tried again (refused,
  // reset, name look-up, time-out, stall, a body cut short).
  bool transient = false;
  int status = 0;  // Status: the HTTP status code
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that asks for an exit status other than 1 when it ends the run.
  Error(std::string message, int exit_status)
      : message_(std::move(message)), exit_status_(exit_status) {}
  Error(std::string message, RequestFailure request)
      : message_(std::move(message)), request_(request) {}
  // An outcome that the command's own output has already told: it sets the
  // exit status, and nothing is reported or logged for it.
  static Error Silent(int exit_status) {
    Error error("", exit_status);
    error.silent_ = true;
    return error;
  }
  const std::string& message() const { return message_; }
  int exit_status() const { return exit_status_; }
  bool silent() const { return silent_; }
  // Set on the errors of requests to a server; nullptr on any other error.
  const RequestFailure* request() const { return request_ ? &*request_ : nullptr; }

 private:
  std::string message_;
  int exit_status_ = 1;
  bool silent_ = false;
  std::optional<RequestFailure> request_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(data_);
  }

 private:
  std::variant<T, Error> data_;
};

// The result of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

inline Status Ok() { return Status(); }

}  // namespace platform
