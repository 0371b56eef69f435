#pragma once

// Branches shared by the voice-room waits (runtime::select in fixed order).

#include <optional>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/waker.hpp"

namespace veska::client_core::group_call::detail {

/// A branch that takes part in a wait only when it points somewhere; it
/// refers to its pollable, which outlives the wait.
template <class P>
class Gate {
 public:
  using Output = typename P::Output;
  explicit Gate(P* inner) noexcept : m_inner(inner) {}
  std::optional<Output> poll(const runtime::Waker& waker) {
    if (m_inner == nullptr) return std::nullopt;
    return m_inner->poll(waker);
  }

 private:
  P* m_inner;
};

/// `leave` woken or `closed` set. `closed` is read again after the wait is
/// registered: `close` sets it before it wakes the waiters, so a close
/// between the turn's check and the wait is never missed.
class LeaveBranch {
 public:
  using Output = runtime::Done;
  explicit LeaveBranch(RoomShared& control) : m_control(&control), m_woken(control.leave.notified()) {}
  std::optional<Output> poll(const runtime::Waker& waker) {
    if (m_control->closed) return runtime::Done{};
    if (m_woken.poll(waker)) return runtime::Done{};
    if (m_control->closed) return runtime::Done{};
    return std::nullopt;
  }

 private:
  RoomShared* m_control;
  runtime::Notify::Notified m_woken;
};

/// A failure that may pass: no answer at all, 408 or a 5xx status.
inline bool passing(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Transport) return true;
  if (error.kind() != ClientError::Kind::Status) return false;
  const auto code = error.status_code();
  return code == 408 || (code >= 500 && code <= 599);
}

}  // namespace veska::client_core::group_call::detail
