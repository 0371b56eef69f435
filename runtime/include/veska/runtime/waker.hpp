#pragma once

/// The waker seam: how any coroutine type waits for the runtime's handles,
/// channels and timers without depending on the runtime's executors.
///
/// Every waitable of the runtime is a *pollable*: an object with
///
///   using Output = …;
///   std::optional<Output> poll(const Waker& waker);
///
/// `poll` either completes at once (it returns the output) or remembers
/// `waker` — replacing the waker this same object registered before — and
/// returns nothing. The waitable then calls `waker.wake()` once its state has
/// changed, from whatever thread changed it. A woken waiter polls again on its
/// own thread; a wake can be spurious, so it must be ready to register again.
/// Destroying a pollable withdraws its registration.
///
/// A coroutine type of another module (the interface thread's tasks, for one)
/// awaits a pollable by building a Waker that schedules its coroutine back
/// onto its own thread, and polling there. Coroutines on the runtime's
/// executors use `veska::runtime::wait` (veska/runtime/awaitable.hpp).

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace veska::runtime {

/// A copyable handle that wakes one waiting party. Safe to call from any
/// thread, any number of times; an empty waker does nothing.
class Waker {
 public:
  /// What a waker calls. Implementations must be cheap and must not block:
  /// they typically post a resumption onto their own executor.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void wake() noexcept = 0;
  };

  Waker() noexcept = default;
  explicit Waker(std::shared_ptr<Target> target) noexcept : m_target(std::move(target)) {}

  /// A waker that calls `fn()` (which must not throw) on every wake.
  template <typename F>
    requires std::invocable<F&>
  static Waker from(F fn) {
    struct Callable final : Target {
      explicit Callable(F f) : fn(std::move(f)) {}
      void wake() noexcept override { fn(); }
      F fn;
    };
    return Waker(std::make_shared<Callable>(std::move(fn)));
  }

  void wake() const noexcept {
    if (m_target) m_target->wake();
  }

  [[nodiscard]] bool empty() const noexcept { return !m_target; }

  /// True when both wake the same target.
  [[nodiscard]] bool same_target(const Waker& other) const noexcept { return m_target == other.m_target; }

 private:
  std::shared_ptr<Target> m_target;
};

/// Something that can be awaited through the waker seam (see the file comment).
template <typename F>
concept Pollable = requires(F& f, const Waker& w) {
  typename F::Output;
  { f.poll(w) } -> std::same_as<std::optional<typename F::Output>>;
};

/// The output of a pollable that completes without a value.
struct Done {
  friend bool operator==(Done, Done) = default;
};

namespace detail {

/// A non-owning reference to a callable, for passing short-lived callbacks to
/// non-template code without allocating.
template <typename Signature>
class FnRef;

template <typename R, typename... Args>
class FnRef<R(Args...)> {
 public:
  template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef> && std::invocable<F&, Args...>)
  FnRef(F&& fn) noexcept  // NOLINT(google-explicit-constructor)
      : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        m_call([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

 private:
  void* m_object;
  R (*m_call)(void*, Args...);
};

/// The registered wakers of one waitable, in registration order. Not locked:
/// its owner guards it with its own mutex and wakes the taken wakers after
/// releasing that mutex.
class WaitSet {
 public:
  /// Registers `waker` under `key`, or under a new key when `key` is 0
  /// (the new key is written back). A registered key keeps its place.
  void set(std::uint64_t& key, const Waker& waker);
  void remove(std::uint64_t key) noexcept;
  [[nodiscard]] bool contains(std::uint64_t key) const noexcept;
  [[nodiscard]] bool empty() const noexcept { return m_entries.empty(); }
  /// The key registered first, 0 when empty.
  [[nodiscard]] std::uint64_t front_key() const noexcept;
  /// A copy of the first waker, which stays registered (empty when none).
  [[nodiscard]] Waker front_waker() const noexcept { return m_entries.empty() ? Waker() : m_entries.front().waker; }
  /// Removes and returns the first waker (empty when none).
  Waker take_front() noexcept;
  /// Removes and returns every waker.
  std::vector<Waker> take_all() noexcept;

 private:
  struct Entry {
    std::uint64_t key;
    Waker waker;
  };
  std::uint64_t m_next_key = 1;
  std::vector<Entry> m_entries;
};

/// Wakes every waker of `wakers`.
void wake_all(std::vector<Waker>& wakers) noexcept;

/// A channel's shared state held by one of its senders: the state counts its
/// live senders, so that receivers learn when the last one is gone. Copies
/// count as further senders; a moved-from hold counts for nothing.
template <typename State>
class SenderHold {
 public:
  explicit SenderHold(std::shared_ptr<State> state) noexcept : m_state(std::move(state)) { m_state->add_sender(); }
  SenderHold(const SenderHold& other) noexcept : SenderHold(other.m_state) {}
  SenderHold(SenderHold&& other) noexcept = default;
  SenderHold& operator=(SenderHold other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~SenderHold() {
    if (m_state) m_state->drop_sender();
  }

  State* operator->() const noexcept { return m_state.get(); }
  [[nodiscard]] const std::shared_ptr<State>& shared() const noexcept { return m_state; }

 private:
  std::shared_ptr<State> m_state;
};

/// Blocks the calling thread until `poll` (given a waker) answers true.
void block_until(FnRef<bool(const Waker&)> poll);

}  // namespace detail

/// Blocks the calling thread until `pollable` completes, and gives its output.
/// For plain threads (named workers) that wait on channels; never call it on
/// a runtime's worker or the interface thread.
template <Pollable F>
typename F::Output wait_blocking(F& pollable) {
  std::optional<typename F::Output> out;
  detail::block_until([&](const Waker& waker) {
    if (auto ready = pollable.poll(waker)) out.emplace(std::move(*ready));
    return out.has_value();
  });
  return std::move(*out);
}

template <Pollable F>
typename F::Output wait_blocking(F&& pollable) {
  F owned(std::move(pollable));
  return wait_blocking(owned);
}
}  // namespace veska::runtime
