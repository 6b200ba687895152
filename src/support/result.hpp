#pragma once
// Small helpers for std::expected, the project's one way of returning failures.

#include <expected>
#include <type_traits>
#include <utility>

namespace vq::support {

// Success of an expected<void, E>.
template <class E>
constexpr std::expected<void, E> ok() {
  return {};
}

// Turns one error type into another: `map_err(r, [](const StoreError& e) { return AppError{...};
// })`.
template <class T, class E, class F>
auto map_err(std::expected<T, E>&& r, F&& f) -> std::expected<T, std::invoke_result_t<F, E&&>> {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(std::forward<F>(f)(std::move(r.error())));
}

}  // namespace vq::support

// Propagates a failure: `auto v = VQ_TRY(read());` returns the error from the enclosing function
// (whose result type must accept std::unexpected of the same error type). Uses the
// statement-expression extension of GCC and Clang.
#define VQ_TRY(expr)                                                                \
  ({                                                                                \
    auto&& vq_try_result_ = (expr);                                                 \
    if (!vq_try_result_) return std::unexpected(std::move(vq_try_result_).error()); \
    std::move(vq_try_result_).value();                                              \
  })

// The same for results that carry no value.
#define VQ_TRY_VOID(expr)                                                           \
  do {                                                                              \
    auto&& vq_try_result_ = (expr);                                                 \
    if (!vq_try_result_) return std::unexpected(std::move(vq_try_result_).error()); \
  } while (0)
