// How the devserver's state operations report a refusal: the HTTP status that
// answers it and a short text for the JSON error body.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace devserver {

struct Fault {
  int status;
  std::string message;
};

// Nothing, for operations that only succeed or fail.
struct Done {};

template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(Fault fault) : fault_(std::move(fault)) {}

  bool ok() const { return !fault_.has_value(); }
  T& value() {
    assert(ok());
    return value_;
  }
  const T& value() const {
    assert(ok());
    return value_;
  }
  const Fault& fault() const {
    assert(!ok());
    return *fault_;
  }

 private:
  T value_{};
  std::optional<Fault> fault_;
};

inline Fault BadRequest(std::string message) { return Fault{400, std::move(message)}; }
inline Fault NotFound(std::string message) { return Fault{404, std::move(message)}; }
inline Fault Conflict(std::string message) { return Fault{409, std::move(message)}; }
inline Fault Internal(std::string message) { return Fault{500, std::move(message)}; }

}  // namespace devserver
