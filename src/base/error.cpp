/*
 * Builds error texts and adds context to an Error's chain, whose front is the outermost message.
 */
#include "base/error.h"

#include <cerrno>
#include <exception>
#include <new>

namespace tallowick {

std::string Error::full_text() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

Error Error::context(std::string context) const& {
  Error copy = *this;
  // The move picks the rvalue overload; without it this call would choose itself and recurse
  // forever.
  return std::move(copy).context(std::move(context));
}

Error Error::context(std::string context) && {
  chain_.insert(chain_.begin(), std::move(context));
  return std::move(*this);
}

std::string os_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Error os_error(std::error_code ec) { return Error(os_error_text(ec)); }

Error errno_error() { return os_error(std::error_code(errno, std::generic_category())); }

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to sort it by type; outside a catch block this ends the
    // program.
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure in a worker thread";
  }
}

}  // namespace tallowick
