/*
 * Decides when a failed request may be asked again, remembering the failure of one key at a time.
 * try_ask() admits or refuses a request, failed() records its outcome and sets the next wait, and
 * succeeded() clears everything.
 */
#include "veska/base/retry_pace.hpp"

namespace veska {

bool RetryPace::try_ask(std::uint64_t key, Instant now) noexcept {
  if (m_key != key) {
    // Another question: what the last one met says nothing about it.
    succeeded();
    return true;
  }
  if (m_gone) return false;
  if (m_not_before && now < *m_not_before) return false;
  if (m_not_before) {
    m_retry_awaited = false;
    // The admitted retry pushes the limit forward at once, so calls repeated before its outcome is
    // known are refused instead of asking again.
    m_not_before = now + m_backoff.peek();
  }
  return true;
}

std::optional<RetryPace::Instant> RetryPace::failed(std::uint64_t key, Failure failure, Instant now) noexcept {
  if (m_key != key) {
    succeeded();
    m_key = key;
  }
  if (failure == Failure::Gone) {
    m_gone = true;
    m_retry_awaited = false;
    m_not_before.reset();
    return std::nullopt;
  }
  m_gone = false;
  m_not_before = now + m_backoff.next();
  m_retry_awaited = true;
  return m_not_before;
}

void RetryPace::succeeded() noexcept {
  m_backoff.reset();
  m_key.reset();
  m_not_before.reset();
  m_retry_awaited = false;
  m_gone = false;
}

bool RetryPace::take_due(Instant now) noexcept {
  // True once per recorded failure; m_not_before stays, so try_ask() still admits the same key.
  if (!m_retry_awaited || !m_not_before || now < *m_not_before) return false;
  m_retry_awaited = false;
  return true;
}

std::optional<RetryPace::Instant> RetryPace::due_at() const noexcept {
  if (!m_retry_awaited) return std::nullopt;
  return m_not_before;
}

}  // namespace veska
