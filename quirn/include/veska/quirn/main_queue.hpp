#pragma once

/// The main-thread queue: the one queue through which work reaches the
/// interface thread on every platform. Three FIFO levels (High, Medium, Low),
/// the wake flag that makes one wake message serve any number of queued
/// runnables, and the drain with its 10 ms budget.
///
/// A platform's dispatcher holds a Sender; the platform's interface-thread
/// loop holds the Receiver. Typical use:
///
///   auto [sender, receiver] = MainQueue::create();
///   // dispatcher, any thread:
///   if (sender.push(std::move(runnable), priority) == MainQueue::Push::QueuedWakeNeeded)
///     if (!post_wake_message()) sender.wake_failed();
///   // interface thread, on the wake message:
///   if (receiver.drain([&] { return dispatcher.now(); }) == MainQueue::Drain::BudgetSpent) {
///     handle_paint_and_input();
///     if (!post_wake_message()) receiver.wake_failed();
///   }

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/runnable.hpp"

namespace veska::quirn {

/// The interface thread spends at most about this long on queued runnables
/// before it handles paint and input again (checked before each runnable).
inline constexpr std::chrono::milliseconds k_main_thread_budget{10};

/// A count of events that another thread can sleep on until it changes.
///
/// Not std::atomic::wait: where the standard library has no futex (the
/// Windows build) its wait checks the value before taking its lock and its
/// notify never takes that lock, so a change landing between the check and
/// the sleep is never seen and the waiter sleeps for good. Here the change
/// and the check happen under one mutex.
class NotificationCount {
 public:
  [[nodiscard]] std::uint32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    return m_count.load(order);
  }
  /// Blocks until the count differs from `seen`.
  void wait(std::uint32_t seen, std::memory_order = std::memory_order_seq_cst) const;
  /// Blocks until the count differs from `seen` or `limit` has passed;
  /// whether it changed.
  [[nodiscard]] bool wait_for(std::uint32_t seen, std::chrono::milliseconds limit) const;
  /// Counts one event and wakes every waiter.
  void bump();

 private:
  std::atomic<std::uint32_t> m_count{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
};

class MainQueue {
 public:
  /// What a push did.
  enum class Push : std::uint8_t {
    /// Queued; a wake is already on its way or a drain is running.
    Queued,
    /// Queued, and this push set the wake flag: the caller must wake the
    /// interface thread (and call wake_failed() if it cannot).
    QueuedWakeNeeded,
    /// The queue has no receiver any more; the runnable was released unrun
    /// (as are the runnables still queued when the last receiver goes).
    Discarded,
  };

  /// How a drain ended.
  enum class Drain : std::uint8_t {
    /// The queue was found empty after the wake flag was cleared.
    Idle,
    /// The budget ran out while work remained; the wake flag stays set. The
    /// caller handles paint and input, then wakes itself again.
    BudgetSpent,
  };

  class Receiver;

  /// The sending end. Copies count as further senders.
  class Sender {
   public:
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();

    /// Appends the runnable to its priority's level. RealtimeAudio is fatal.
    Push push(Runnable runnable, TaskPriority priority) const;
    /// A wake message could not be posted: clears the wake flag so that the
    /// next push asks for a wake again. The runnable stays queued.
    void wake_failed() const;
    /// Counts every push; a receiver may wait on it.
    [[nodiscard]] const NotificationCount& notifications() const;

   private:
    friend class MainQueue;
    explicit Sender(std::shared_ptr<MainQueue> queue);
    std::shared_ptr<MainQueue> m_queue;
  };

  /// The receiving end, used on the interface thread.
  class Receiver {
   public:
    Receiver(const Receiver& other);
    Receiver& operator=(const Receiver& other);
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    ~Receiver();

    /// The oldest runnable of the highest non-empty level, or nothing.
    [[nodiscard]] std::optional<Runnable> pop() const;
    /// True when the queue is empty and no sender is left.
    [[nodiscard]] bool closed() const;
    /// Runs queued runnables under the budget (see the file comment).
    /// `now` reads the dispatcher's clock.
    Drain drain(const std::function<Instant()>& now) const;
    void wake_failed() const;
    /// Test seam: for the tests of the wake protocol.
    [[nodiscard]] bool wake_pending() const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] const NotificationCount& notifications() const;

   private:
    friend class MainQueue;
    explicit Receiver(std::shared_ptr<MainQueue> queue);
    std::shared_ptr<MainQueue> m_queue;
  };

  struct Ends {
    Sender sender;
    Receiver receiver;
  };
  [[nodiscard]] static Ends create();

  MainQueue() = default;

 private:
  Push push(Runnable runnable, TaskPriority priority);
  std::optional<Runnable> pop();
  /// Counts a receiver gone; the last one releases every queued runnable
  /// unrun, as a push without a receiver is. Queued runnables often own
  /// tasks that hold the dispatcher, which holds a sender of this queue: left
  /// queued they would keep each other alive for good.
  void receiver_gone();

  mutable std::mutex m_mutex;
  std::deque<Runnable> m_levels[3];
  std::atomic<std::uint32_t> m_senders{0};
  std::atomic<std::uint32_t> m_receivers{0};
  NotificationCount m_notifications;
  std::atomic<bool> m_wake_pending{false};
};

}  // namespace veska::quirn
