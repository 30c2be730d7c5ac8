// What a service gives back: its value, or the errno of the host call that
// kept it from one. Callers state their conditions in the open:
//   if (auto file = dir.ReplaceFile(name)) { ... } else { Report(file.error()); }
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace kestra {

// A failed outcome; error is an errno value, never 0.
struct Failure {
  int error = EIO;
};

// The failure of the host call that has just failed (EIO where it set no errno).
inline Failure LastFailure() {
  return Failure{errno != 0 ? errno : EIO};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Failure failure) : error_(failure.error ? failure.error : EIO) {}  // NOLINT

  explicit operator bool() const { return value_.has_value(); }
  bool ok() const { return value_.has_value(); }
  // The errno of the failure; 0 on success.
  int error() const { return error_; }
  Failure failure() const { return Failure{error_}; }

  // Only on success.
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const { return value_ ? *value_ : fallback; }

 private:
  std::optional<T> value_;
  int error_ = 0;
};

// The outcome of a service that gives back nothing but success or failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(failure.error ? failure.error : EIO) {}  // NOLINT

  explicit operator bool() const { return error_ == 0; }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  Failure failure() const { return Failure{error_}; }

 private:
  int error_ = 0;
};

using Status = Result<void>;

inline Status Ok() {
  return {};
}

// Success when the host call returned 0 (or more), its errno otherwise.
inline Status StatusOf(int host_return) {
  return host_return >= 0 ? Ok() : Status(LastFailure());
}

}  // namespace kestra
