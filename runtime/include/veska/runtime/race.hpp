#pragma once

/// A fair race of two pollables: each poll tries them in a random order, so
/// neither side can starve the other. The loser is dropped with the race.

#include <utility>
#include <variant>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {
namespace detail {
/// A cheap per-thread coin.
bool coin_flip() noexcept;
}  // namespace detail

template <Pollable A, Pollable B>
class Race {
 public:
  using Output = std::variant<typename A::Output, typename B::Output>;

  Race(A a, B b) noexcept : m_a(std::move(a)), m_b(std::move(b)) {}

  std::optional<Output> poll(const Waker& waker) {
    if (detail::coin_flip()) {
      if (auto out = m_a.poll(waker)) return Output(std::in_place_index<0>, std::move(*out));
      if (auto out = m_b.poll(waker)) return Output(std::in_place_index<1>, std::move(*out));
    } else {
      if (auto out = m_b.poll(waker)) return Output(std::in_place_index<1>, std::move(*out));
      if (auto out = m_a.poll(waker)) return Output(std::in_place_index<0>, std::move(*out));
    }
    return std::nullopt;
  }

 private:
  A m_a;
  B m_b;
};

template <Pollable A, Pollable B>
[[nodiscard]] Race<A, B> race(A a, B b) {
  return Race<A, B>(std::move(a), std::move(b));
}

}  // namespace veska::runtime
