// Result<T>: a value or an Error. TRY keeps call sites quiet.
#pragma once

#include <expected>
#include <utility>

#include "base/error.h"

namespace base {

template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace internal {
template <class T>
T take(Result<T>&& r) {
  return std::move(*r);
}
inline void take(Result<void>&&) {}
}  // namespace internal

}  // namespace base

// Yields the value of a Result expression, or returns its error from the enclosing function.
#define TRY(...)                                                                       \
  ({                                                                                   \
    auto try_result_ = (__VA_ARGS__);                                                  \
    if (!try_result_.has_value()) return ::base::Fail(std::move(try_result_).error()); \
    ::base::internal::take(std::move(try_result_));                                    \
  })

// As TRY, but a failure is returned wrapped as "context: <cause>".
#define TRY_WRAP(context, ...)                                                      \
  ({                                                                                \
    auto try_result_ = (__VA_ARGS__);                                               \
    if (!try_result_.has_value())                                                   \
      return ::base::Fail(::base::Wrap((context), std::move(try_result_).error())); \
    ::base::internal::take(std::move(try_result_));                                 \
  })
