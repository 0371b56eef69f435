#pragma once

/// When a failed request is asked again. A server that keeps failing is
/// asked ever more rarely, and one that says the thing asked for does not
/// exist is not asked again until the question changes, so no loop of the
/// client hammers a server without end.
///
///   veska::RetryPace pace{2s};
///   if (!pace.try_ask(key, now)) return;     // still waiting, or gone
///   ... on failure: pace.failed(key, RetryPace::Failure::Transient, now);
///   ... on success: pace.succeeded();

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veska {

/// A delay that doubles with each use, from a first delay up to a cap.
class Backoff {
 public:
  using Duration = std::chrono::nanoseconds;

  constexpr Backoff(Duration first, Duration cap) noexcept : m_first(first), m_cap(cap), m_next(first) {}

  /// The delay to wait now; the one after it is twice as long, at most the cap.
  constexpr Duration next() noexcept {
    const Duration delay = m_next;
    m_next = m_next >= m_cap / 2 ? m_cap : m_next * 2;
    return delay;
  }
  /// The delay `next` answers without using it.
  [[nodiscard]] constexpr Duration peek() const noexcept { return m_next; }
  /// Starts again from the first delay.
  constexpr void reset() noexcept { m_next = m_first; }

 private:
  Duration m_first;
  Duration m_cap;
  Duration m_next;
};

/// The longest wait between two attempts of a request whose retry schedule
/// is not given otherwise.
inline constexpr std::chrono::minutes k_retry_cap{5};

/// The retry schedule of one periodic request, told apart by a key (what is
/// asked: a conversation, a list of accounts). After a failure the request
/// waits the first delay, doubled after each further failure up to the cap;
/// an answer that the thing does not exist (HTTP 404) stops it for that key.
/// A request for another key starts afresh.
class RetryPace {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  enum class Failure : std::uint8_t {
    /// The server could not answer now (a transport error, 5xx, …).
    Transient,
    /// The server said the thing asked for does not exist.
    Gone,
  };

  explicit constexpr RetryPace(Duration first, Duration cap = k_retry_cap) noexcept : m_backoff(first, cap) {}

  /// Whether the request for `key` may go out at `now`; when it does while
  /// a retry is awaited, that retry is taken, and the request is not let out
  /// again before its next delay has passed (an answer that never comes does
  /// not open the gate for a caller that polls).
  [[nodiscard]] bool try_ask(std::uint64_t key, Instant now) noexcept;
  /// Records a failed answer to the request for `key` at `now`: the instant
  /// of the next attempt, or none when the request stops for this key.
  std::optional<Instant> failed(std::uint64_t key, Failure failure, Instant now) noexcept;
  /// Records an answer: the schedule starts again from the first delay.
  void succeeded() noexcept;

  /// Takes the retry awaited at `now`, if its time has come: the caller that
  /// drives the schedule asks again then.
  [[nodiscard]] bool take_due(Instant now) noexcept;
  /// When the awaited retry is due; none when none is awaited.
  [[nodiscard]] std::optional<Instant> due_at() const noexcept;
  /// Whether the request stopped for its last key after it answered 404.
  [[nodiscard]] bool stopped() const noexcept { return m_gone; }

 private:
  Backoff m_backoff;
  /// The key of the failing request; none after an answer.
  std::optional<std::uint64_t> m_key;
  /// Not before this instant while the key fails.
  std::optional<Instant> m_not_before;
  /// A retry waits to be driven (set by a transient failure).
  bool m_retry_awaited = false;
  bool m_gone = false;
};

/// A key for `RetryPace` from the text of what is asked (FNV-1a).
[[nodiscard]] constexpr std::uint64_t retry_key(std::string_view text) noexcept {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace veska
