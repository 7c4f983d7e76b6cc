// Error values: a message with a chain of causes, and Result<T> over std::expected.
//
// An Error keeps its messages outermost first: chain()[0] is the message, the rest
// are the causes in order. Wrapping an error in a context puts a new message in
// front and keeps everything behind it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tallowick {

// The few failures a caller branches on; everything else is Other.
enum class ErrorKind {
  Other,
  LockTimeout,       // a lock file was still held when the wait ran out
  RangeUnavailable,  // the registry had no room for a project's code-point range
  NotFound,          // a named thing does not exist (a project, a font family)
  Usage,             // the caller's words were off (command-line usage errors)
  ThreadStart,       // the system refused to start a thread; a session cannot go on
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : chain_{std::move(message)}, kind_(kind) {}

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Every message from the outermost inward.
  const std::vector<std::string>& chain() const { return chain_; }
  // The causes behind the message, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  // Every message joined by ": ".
  std::string full_text() const;

  ErrorKind kind() const { return kind_; }
  Error&& with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // A new error whose message is `context` and whose causes are this error's chain.
  // The kind is kept so a caller far up can still branch on it.
  Error context(std::string context) const&;
  Error context(std::string context) &&;

  // Appends a cause at the innermost end, below every message already there.
  Error&& with_cause(std::string cause) && {
    chain_.push_back(std::move(cause));
    return std::move(*this);
  }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_{std::string()};
  ErrorKind kind_ = ErrorKind::Other;
};

// The system's text for an OS error: "<text> (os error <code>)".
std::string os_error_text(std::error_code ec);

// Inside a catch block: the text of the exception being handled, for the
// failure of work that threw: "out of memory" for a failed allocation, what()
// for another standard exception, "unexpected failure in a worker thread" for
// anything else.
std::string current_exception_text();
Error os_error(std::error_code ec);
// An error from errno as it is now.
Error errno_error();

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error e) : std::expected<T, Error>(std::unexpect, std::move(e)) {}  // NOLINT
};

using Status = Result<void>;

// Shorthands for the failing side.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

namespace detail {
template <class T>
T unwrap(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void unwrap(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace tallowick

#define TW_CONCAT_INNER_(a, b) a##b
#define TW_CONCAT_(a, b) TW_CONCAT_INNER_(a, b)

// Each expansion gets its own variable name, so TRY inside TRY (or inside a
// lambda within one) never shadows.
#define TW_TRY_IMPL_(var, expr, make_error)         \
  __extension__({                                   \
    auto&& var = (expr);                            \
    if (!var) return ::std::unexpected(make_error); \
    ::tallowick::detail::unwrap(std::move(var));    \
  })

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function, on success yields the value (nothing for Status).
#define TRY(expr) TRY_I_(TW_CONCAT_(tw_try_, __COUNTER__), expr)
#define TRY_I_(var, expr) TW_TRY_IMPL_(var, expr, std::move(var).error())

// TRY_CONTEXT(expr, text): as TRY, putting `text` in front of the error's chain.
// `text` is evaluated only on failure.
#define TRY_CONTEXT(expr, text) TRY_CONTEXT_I_(TW_CONCAT_(tw_try_, __COUNTER__), expr, text)
#define TRY_CONTEXT_I_(var, expr, text) \
  TW_TRY_IMPL_(var, expr, std::move(var).error().context(text))

// TRY_WRAP(expr, wrapper, args...): as TRY, turning the error into
// wrapper(error, args...) on failure; the wrapper builds its text only then.
#define TRY_WRAP(expr, wrapper, ...) \
  TRY_WRAP_I_(TW_CONCAT_(tw_try_, __COUNTER__), expr, wrapper, ##__VA_ARGS__)
#define TRY_WRAP_I_(var, expr, wrapper, ...) \
  TW_TRY_IMPL_(var, expr, wrapper(std::move(var).error(), ##__VA_ARGS__))
