#pragma once

/// Signal: a wake-up signal that any number of listeners wait on, each
/// keeping at most one stored permit.
///
///   Signal changed;                         // shared with the writers
///   auto listener = changed.listen();       // interest from now on
///   for (;;) {
///     read_everything();                    // a raise meanwhile is kept…
///     co_await wait(listener);              // …and ends this wait at once
///   }
///
/// `raise()` wakes every listener that waits and leaves one permit with every
/// listener that does not, however often it is raised meanwhile. A listener
/// takes its permit when its wait completes. Unlike Notify (which hands each
/// notification to one waiter), every listener sees every raise, so several
/// loops may watch one signal without stealing each other's wake-ups.
///
/// Copies of a Signal raise the same signal; a listener keeps the signal's
/// state alive, so it may outlive every copy of the Signal itself. A listener
/// is a pollable (Output Done) that may be awaited again and again from a
/// runtime task, an interface-thread task or a select branch given by
/// reference; it keeps its place between waits.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

namespace detail {

class SignalState {
 public:
  void raise();
  [[nodiscard]] std::uint64_t generation() const noexcept;
  /// Done (with `seen` moved to the current generation) when a raise came
  /// after `seen`; otherwise registers `waker` under `key`.
  std::optional<Done> poll(std::uint64_t& seen, std::uint64_t& key, const Waker& waker);
  void forget(std::uint64_t key) noexcept;

 private:
  mutable std::mutex m_mutex;
  std::uint64_t m_generation = 0;
  WaitSet m_waiters;
};

}  // namespace detail

class Signal {
 public:
  /// The waiting side of one listener: see the file comment. Move-only.
  class Listener {
   public:
    using Output = Done;
    explicit Listener(std::shared_ptr<detail::SignalState> state) noexcept;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    /// Completes (taking the permit) when the signal was raised since this
    /// listener was made or last completed.
    std::optional<Done> poll(const Waker& waker);
    /// Whether a permit waits, without taking it.
    [[nodiscard]] bool pending() const noexcept;
    /// Takes a waiting permit, if any: for a loop that is about to read
    /// everything anyway.
    void clear() noexcept;

   private:
    std::shared_ptr<detail::SignalState> m_state;
    std::uint64_t m_seen = 0;
    std::uint64_t m_key = 0;
  };

  Signal();

  /// Wakes every waiting listener; every other listener keeps one permit.
  /// Safe from any thread; never blocks for long.
  void raise() const { m_state->raise(); }
  /// A listener that counts the raises from now on.
  [[nodiscard]] Listener listen() const { return Listener(m_state); }

 private:
  std::shared_ptr<detail::SignalState> m_state;
};

}  // namespace veska::runtime
