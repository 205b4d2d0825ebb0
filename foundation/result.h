// Value-or-error result of an operation that yields a value: a count, a
// socket, an id. Errors are the negative result codes of the one code list.
#pragma once

#include <cstdint>
#include <utility>

namespace vutil {

template <typename T = int32_t>
class Result {
 public:
  static Result Ok(T value) { return Result(std::move(value), 0); }
  static Result Error(int32_t code) { return Result(T{}, code); }

  bool ok() const { return error_ == 0; }
  int32_t error() const { return error_; }
  const T& value() const { return value_; }
  T& value() { return value_; }
  T valueOr(T fallback) const { return ok() ? value_ : std::move(fallback); }

 private:
  Result(T value, int32_t error) : value_(std::move(value)), error_(error) {}

  T value_;
  int32_t error_;
};

}  // namespace vutil
