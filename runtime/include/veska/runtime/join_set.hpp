#pragma once

/// A set of tasks of one runtime whose outcomes are taken in the order the
/// tasks finish.
///
///   JoinSet<int> set;                    // the runtime of the calling worker
///   for (auto& op : ops) set.spawn(std::move(op));
///   while (auto outcome = co_await wait(set.join_next())) {
///     if (*outcome) use(**outcome);      // a failed or cancelled task: skipped
///   }
///
/// The set owns its tasks: dropping it aborts every task still running.
/// Each finished task is reported once; `join_next` gives none once the set
/// is empty.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/waker.hpp"

namespace veska::runtime {

template <typename T>
class JoinSet {
 public:
  /// A set bound to the runtime whose worker makes it (from a running task).
  JoinSet() = default;
  /// A set bound to `runtime`.
  explicit JoinSet(Runtime& runtime) noexcept : m_runtime(&runtime) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  JoinSet(JoinSet&&) noexcept = default;
  JoinSet& operator=(JoinSet&& other) noexcept {
    if (this != &other) {
      abort_all();
      m_runtime = other.m_runtime;
      m_shared = std::move(other.m_shared);
      m_members = std::move(other.m_members);
      m_early = std::move(other.m_early);
      m_next_id = other.m_next_id;
    }
    return *this;
  }
  ~JoinSet() { abort_all(); }

  /// Starts `op` as a task of the set's runtime.
  void spawn(Async<T> op) {
    JoinHandle<T> handle = m_runtime != nullptr ? m_runtime->spawn(std::move(op)) : Runtime::spawn_here(std::move(op));
    const std::uint64_t id = m_next_id++;
    // The member's waker queues the member when its task finishes: the
    // queue's order is the completion order.
    Waker member = Waker::from([shared = m_shared, id]() noexcept {
      Waker waiter;
      {
        std::lock_guard lock(shared->mutex);
        shared->ready.push_back(id);
        waiter = shared->waiter;
      }
      waiter.wake();
    });
    std::optional<TaskOutcome<T>> done = handle.poll(member);
    if (done) {
      // Finished already: its outcome waits in line with the others.
      m_early.push_back(std::move(*done));
      return;
    }
    m_members.emplace(id, Member{std::move(handle), std::move(member)});
  }

  [[nodiscard]] std::size_t size() const noexcept { return m_members.size() + m_early.size(); }
  [[nodiscard]] bool is_empty() const noexcept { return size() == 0; }

  /// Asks every task of the set to stop; they stay members until taken.
  void abort_all() noexcept {
    for (auto& [id, member] : m_members) member.handle.abort();
  }

  /// Pollable: the outcome of the next task to finish (`TaskFailure` for a
  /// cancelled or failed one), none once the set is empty. Refers to the
  /// set, which must outlive it.
  class JoinNext {
   public:
    using Output = std::optional<TaskOutcome<T>>;
    explicit JoinNext(JoinSet& set) noexcept : m_set(&set) {}
    std::optional<Output> poll(const Waker& waker) { return m_set->poll_next(waker); }

   private:
    JoinSet* m_set;
  };
  [[nodiscard]] JoinNext join_next() noexcept { return JoinNext(*this); }

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<std::uint64_t> ready;
    Waker waiter;
  };
  struct Member {
    JoinHandle<T> handle;
    Waker waker;
  };

  std::optional<std::optional<TaskOutcome<T>>> poll_next(const Waker& waker) {
    if (!m_early.empty()) {
      std::optional<TaskOutcome<T>> out(std::in_place, std::move(m_early.front()));
      m_early.pop_front();
      return out;
    }
    for (;;) {
      std::optional<std::uint64_t> id;
      {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->ready.empty()) {
          id = m_shared->ready.front();
          m_shared->ready.pop_front();
        } else {
          m_shared->waiter = waker;
        }
      }
      if (!id) {
        if (m_members.empty()) return std::optional<TaskOutcome<T>>();
        return std::nullopt;
      }
      auto found = m_members.find(*id);
      if (found == m_members.end()) continue;
      // A finished task's state answers at once; anything else is a wake
      // that came early, and the task's real end queues it again.
      auto outcome = found->second.handle.poll(found->second.waker);
      if (!outcome) continue;
      m_members.erase(found);
      return outcome;
    }
  }

  Runtime* m_runtime = nullptr;
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  std::unordered_map<std::uint64_t, Member> m_members;
  /// Outcomes of tasks that had finished by the time they were spawned.
  std::deque<TaskOutcome<T>> m_early;
  std::uint64_t m_next_id = 0;
};

}  // namespace veska::runtime
