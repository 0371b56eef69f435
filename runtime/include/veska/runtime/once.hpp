#pragma once

/// OnceValue<T>: a value made once, by the first caller, and shared after.

#include <mutex>
#include <optional>
#include <utility>

namespace veska::runtime {

template <typename T>
class OnceValue {
 public:
  /// The value, made by `make()` on the first call; later and concurrent
  /// callers wait for it. If `make` throws, the next call tries again.
  template <typename F>
  const T& get_or_init(F&& make) {
    std::call_once(m_flag, [&] { m_value.emplace(std::forward<F>(make)()); });
    return *m_value;
  }

 private:
  std::once_flag m_flag;
  std::optional<T> m_value;
};

}  // namespace veska::runtime
