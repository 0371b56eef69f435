#pragma once

// The server's order of pointer presses and keys. A window manager that
// binds pointer buttons on its clients' windows (click to focus, raise)
// holds each press until it has looked at it and then gives it to the
// window, while keys go on arriving: on a loaded machine the window saw the
// keys typed after a click before the click, and the caret jumped back to
// the click point in the middle of the typed line. The server reports every
// press and release at once as a raw event; keys stamped after one wait
// until the window is given that press or release, or for a bounded time
// when it never is (the manager kept it).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "veska/quirn/dispatcher.hpp"

namespace veska::linux_backend {

class PressOrder {
 public:
  /// The longest keys wait for a press or release the server took.
  static constexpr std::chrono::milliseconds k_hold_limit{500};
  /// The most presses waited for at once; more are not waited for.
  static constexpr std::size_t k_max_presses = 16;

  /// Whether server time `a` comes before `b` (the 32-bit clock wraps).
  static bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

  /// The server took a press at server time `time`, while a window of ours
  /// had the focus and the pointer. Answers whether keys now wait for it (a
  /// press already given to a window is not waited for).
  bool pressed(std::uint32_t time, quirn::Instant now) {
    if (m_last_given && !before(*m_last_given, time)) return false;
    if (m_presses.size() >= k_max_presses) return false;
    m_presses.push_back(time);
    m_deadline = now + k_hold_limit;
    return true;
  }

  /// A window was given a press stamped `time`: the presses up to it are no
  /// longer waited for. When it came after keys typed later (`keys_waited`),
  /// the manager held it back, and its release, held with it, comes next:
  /// those keys wait for the release too. Answers whether they do.
  bool given_press(std::uint32_t time, bool keys_waited, quirn::Instant now) {
    m_last_given = time;
    while (!m_presses.empty() && !before(time, m_presses.front())) m_presses.pop_front();
    if (!keys_waited) return false;
    m_release_after = time;
    m_deadline = now + k_hold_limit;
    return true;
  }

  /// A window was given a release stamped `time`.
  void given_release(std::uint32_t time) {
    m_last_given = time;
    m_release_after.reset();
  }

  /// Whether a key stamped `time` waits: it came after a press, or the
  /// release of a press, that no window has been given yet.
  [[nodiscard]] bool holds(std::uint32_t time) const {
    return (!m_presses.empty() && !before(time, m_presses.front())) ||
           (m_release_after && !before(time, *m_release_after));
  }

  /// Gives up waiting once the limit has passed; answers whether it did.
  bool expire(quirn::Instant now) {
    if (!waiting() || now < m_deadline) return false;
    clear();
    return true;
  }

  /// Stops waiting (the window lost the focus: the press was someone else's).
  void clear() {
    m_presses.clear();
    m_release_after.reset();
  }

  [[nodiscard]] bool waiting() const { return !m_presses.empty() || m_release_after.has_value(); }

 private:
  std::deque<std::uint32_t> m_presses;
  std::optional<std::uint32_t> m_release_after;
  std::optional<std::uint32_t> m_last_given;
  quirn::Instant m_deadline{};
};

}  // namespace veska::linux_backend
