#pragma once
// Errors are values. An Error carries its full message and, when a layer
// added words in front, the cause it wraps, so callers can test for the cause
// (a missing file, a service error with its fields) while the message reads
// "fixed words: cause".

#include <fmt/format.h>

#include <any>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace mivra {

class Error {
 public:
  explicit Error(std::string message) : state_(std::make_shared<State>()) {
    state_->message = std::move(message);
  }

  // An operating-system error, testable through Is(std::errc).
  Error(std::string message, std::error_code code) : Error(std::move(message)) {
    state_->code = code;
  }

  // An error that carries a typed detail (for example a service answer);
  // callers retrieve it with As<Detail>().
  template <class Detail>
  static Error WithDetail(std::string message, Detail detail) {
    Error e(std::move(message));
    e.state_->detail = std::move(detail);
    return e;
  }

  // A new message that ends with (or otherwise contains) the cause's text,
  // keeping the cause reachable.
  static Error Wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.state_->cause = std::move(cause.state_);
    return e;
  }

  // The cause itself (same message, same cause chain) with a typed detail
  // added, for callers that tell errors apart by more than their text.
  template <class Detail>
  static Error WrapWithDetail(Error cause, Detail detail) {
    Error e(cause.Message());
    e.state_->detail = std::move(detail);
    e.state_->cause = std::move(cause.state_);
    return e;
  }

  const std::string& Message() const { return state_->message; }
  std::error_code Code() const { return state_->code; }

  // The wrapped cause, or nullptr.
  std::optional<Error> Cause() const {
    if (!state_->cause) return std::nullopt;
    return Error(state_->cause);
  }

  // True when this error or any cause has the given system condition.
  bool Is(std::errc condition) const {
    for (const State* s = state_.get(); s != nullptr; s = s->cause.get()) {
      if (s->code && s->code == condition) return true;
    }
    return false;
  }
  bool IsNotFound() const { return Is(std::errc::no_such_file_or_directory); }

  // The first detail of type D along the cause chain, or nullptr.
  template <class D>
  const D* As() const {
    for (const State* s = state_.get(); s != nullptr; s = s->cause.get()) {
      if (const D* d = std::any_cast<D>(&s->detail)) return d;
    }
    return nullptr;
  }

  // True when `other` is this error or one of its causes (same object).
  bool Wraps(const Error& other) const {
    for (const State* s = state_.get(); s != nullptr; s = s->cause.get()) {
      if (s == other.state_.get()) return true;
    }
    return false;
  }

 private:
  struct State {
    std::string message;
    std::error_code code;
    std::any detail;
    std::shared_ptr<const State> cause;
  };
  explicit Error(std::shared_ptr<const State> s)
      : state_(std::const_pointer_cast<State>(std::move(s))) {}

  std::shared_ptr<State> state_;
};

// Formats a new error message.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Formats a message around a cause and keeps the cause testable. The format
// names the cause like any other argument: Wrapf(e, "reading {}: {}", path, e).
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), cause);
}

// An operating-system error in the usual "<op> <path>: <reason>" form, for
// example "open /tmp/x: no such file or directory".
Error SystemError(std::string_view op, std::string_view path, std::error_code code);
Error SystemError(std::string_view op, std::string_view path, int errno_value);
// Same, from the current errno.
Error LastSystemError(std::string_view op, std::string_view path);

// The reason text of a system error code, in lower case ("permission denied").
std::string ReasonText(std::error_code code);

// ---------------------------------------------------------------------------
// Result<T>: a value or an Error. Result<void> (Status) is success or an Error.

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace mivra

template <>
struct fmt::formatter<mivra::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const mivra::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};

#define MIVRA_CAT_INNER(a, b) a##b
#define MIVRA_CAT(a, b) MIVRA_CAT_INNER(a, b)

// TRY(expr): returns the error of a Status or Result expression from the
// enclosing function.
#define TRY(expr)                                                                          \
  do {                                                                                     \
    if (auto MIVRA_CAT(try_result_, __LINE__) = (expr); !MIVRA_CAT(try_result_, __LINE__)) \
      return std::move(MIVRA_CAT(try_result_, __LINE__)).error();                          \
  } while (0)

// TRY_ASSIGN(decl, expr): evaluates a Result; returns its error, or declares
// `decl` from its value. Example: TRY_ASSIGN(auto text, ReadFile(path));
#define TRY_ASSIGN(decl, expr)                                                                     \
  auto MIVRA_CAT(try_value_, __LINE__) = (expr);                                                   \
  if (!MIVRA_CAT(try_value_, __LINE__)) return std::move(MIVRA_CAT(try_value_, __LINE__)).error(); \
  decl = std::move(MIVRA_CAT(try_value_, __LINE__)).value()
