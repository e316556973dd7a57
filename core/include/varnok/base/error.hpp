#pragma once
// The error value of the whole system: a chain of messages, outermost first.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace varnok {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  // A message about the system error errnum, which code may act on (errnum() gives it back).
  Error(std::string message, int errnum) : errnum_(errnum) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message; the outer one is what the player sees.
  Error context(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message: all that the page and the terminal show.
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  const std::vector<std::string>& chain() const { return chain_; }
  // The system error number behind this error; 0 when it came from no system call.
  int errnum() const { return errnum_; }
  // Every message joined with ": ", for diagnostics and tests.
  std::string full() const {
    std::string out;
    for (const auto& m : chain_) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
  int errnum_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// The operating system's description of an errno value.
std::string sys_message(int errnum);
inline Error sys_error(int errnum) {
  return Error(sys_message(errnum), errnum);
}

}  // namespace varnok
