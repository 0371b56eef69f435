#pragma once

/// A select over up to eight pollables: it completes with the first branch
/// that is ready, and tells which one by the index of its output.
///
///   auto interest = rx.changed();
///   auto reader = network.spawn(read_next(stream));   // kept across rounds
///   for (;;) {
///     auto silence = sleep_until(clock, deadline);
///     auto turn = co_await wait(select(SelectOrder::Fair, silence, interest, reader));
///     switch (turn.index()) { … }
///   }
///
/// A branch given as an lvalue is referred to, so it outlives the select and
/// keeps its state from one round to the next: a join handle of a running
/// request stays the same request, a channel wait keeps its place. A branch
/// given as an rvalue is moved into the select and dropped with it. The
/// branches that did not win stay registered until they are dropped or
/// polled again; a late wake from one of them is a harmless spurious wake.
///
/// `Fair` starts each poll at a random branch and goes round from there, so a
/// busy branch cannot starve the others; `Fixed` always tries the branches in
/// the order given (for a caller whose order has a meaning).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

enum class SelectOrder : std::uint8_t {
  Fair,   ///< random first branch on every poll, then round
  Fixed,  ///< first branch first, always
};

namespace detail {
/// A cheap per-thread random number below `bound` (bound > 0).
std::size_t random_below(std::size_t bound) noexcept;
}  // namespace detail

template <typename... Branches>
  requires(sizeof...(Branches) >= 1 && sizeof...(Branches) <= 8 &&
           (Pollable<std::remove_cvref_t<Branches>> && ...))
class Select {
 public:
  using Output = std::variant<typename std::remove_cvref_t<Branches>::Output...>;
  static constexpr std::size_t k_count = sizeof...(Branches);

  template <typename... Args>
  explicit Select(SelectOrder order, Args&&... branches) : m_order(order), m_branches(std::forward<Args>(branches)...) {}

  std::optional<Output> poll(const Waker& waker) {
    const std::size_t start = m_order == SelectOrder::Fair ? detail::random_below(k_count) : 0;
    std::optional<Output> out;
    for (std::size_t step = 0; step < k_count && !out; ++step) {
      const std::size_t index = (start + step) % k_count;
      poll_one(index, waker, out, std::make_index_sequence<k_count>{});
    }
    return out;
  }

 private:
  template <std::size_t... I>
  void poll_one(std::size_t index, const Waker& waker, std::optional<Output>& out, std::index_sequence<I...>) {
    // Exactly one I matches; the fold stops at it.
    (void)((index == I ? (try_branch<I>(waker, out), true) : false) || ...);
  }

  template <std::size_t I>
  void try_branch(const Waker& waker, std::optional<Output>& out) {
    if (auto ready = std::get<I>(m_branches).poll(waker)) out.emplace(std::in_place_index<I>, std::move(*ready));
  }

  SelectOrder m_order;
  std::tuple<Branches...> m_branches;
};

/// A branch that may be absent: an absent one never completes, so a select
/// keeps its shape while a source (a session's signal, a timer that is not
/// due) exists only in some rounds.
template <Pollable P>
class Maybe {
 public:
  using Output = typename P::Output;
  Maybe() = default;
  explicit Maybe(std::optional<P> inner) : m_inner(std::move(inner)) {}
  std::optional<Output> poll(const Waker& waker) {
    if (!m_inner) return std::nullopt;
    return m_inner->poll(waker);
  }
  [[nodiscard]] bool present() const noexcept { return m_inner.has_value(); }

 private:
  std::optional<P> m_inner;
};

/// A select over `branches` (see the file comment): lvalues are referred to,
/// rvalues are moved in.
template <typename... Branches>
[[nodiscard]] Select<Branches...> select(SelectOrder order, Branches&&... branches) {
  return Select<Branches...>(order, std::forward<Branches>(branches)...);
}

}  // namespace veska::runtime
