#pragma once

/// A move-only owned callable. libstdc++ 12's std::move_only_function cannot
/// name a reference to an incomplete type in its signature (App& inside
/// app.hpp), so the framework's stored callbacks use this small equivalent.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace veska::quirn {

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  Callback() = default;
  Callback(std::nullptr_t) {}
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> && std::is_invocable_r_v<R, F&, Args...>)
  Callback(F&& fn) : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

  R operator()(Args... args) const { return m_impl->call(std::forward<Args>(args)...); }
  [[nodiscard]] explicit operator bool() const { return m_impl != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& fn) : m_fn(std::forward<G>(fn)) {}
    R call(Args... args) override { return m_fn(std::forward<Args>(args)...); }
    F m_fn;
  };
  std::unique_ptr<Base> m_impl;
};

}  // namespace veska::quirn
