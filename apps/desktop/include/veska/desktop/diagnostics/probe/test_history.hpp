#pragma once

/// The hardware probe's test history: a bounded, in-memory chat history of
/// synthetic messages and what the tester typed. Nothing in it is ever
/// written to disk or sent anywhere.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>

namespace veska::desktop::diagnostics::probe {

/// One message of the test history.
struct TestMessage {
  std::string text;
  /// Unique and increasing within one history.
  std::uint64_t id = 0;
  /// Sent by the tester (and every fifth synthetic message).
  bool own = false;
};

/// Why the history refused a build or an append.
enum class TestHistoryError : std::uint8_t { Empty, TooLong, TooManyMessages, ExhaustedIds };

/// The text the probe window shows for a refusal.
[[nodiscard]] std::string_view test_history_error_text(TestHistoryError error);

class TestHistory {
 public:
  static constexpr std::size_t k_max_messages = 100'000;
  /// Texts of this many bytes are accepted; one more is refused.
  static constexpr std::size_t k_max_text_bytes = 16'384;

  /// A synthetic history of `count` messages, or `TooManyMessages` past the limit.
  [[nodiscard]] static std::expected<TestHistory, TestHistoryError> build(std::size_t count);

  /// Adds `text`, trimmed of white space, as the tester's own message at the
  /// end (dropping the oldest one of a full history); returns its id. A
  /// refusal leaves the history as it was.
  [[nodiscard]] std::expected<std::uint64_t, TestHistoryError> append(std::string_view text);

  /// An empty history whose next append takes `next_id`. Only tests use it,
  /// to reach the end of the id range without 2^64 appends.
  [[nodiscard]] static TestHistory starting_at_id_for_testing(std::uint64_t next_id);

  [[nodiscard]] std::size_t len() const { return m_messages.size(); }
  /// The UTF-8 bytes of every stored text together.
  [[nodiscard]] std::uint64_t total_text_bytes() const { return m_text_bytes; }
  /// Oldest first.
  [[nodiscard]] const TestMessage& operator[](std::size_t position) const { return m_messages[position]; }
  [[nodiscard]] auto begin() const { return m_messages.begin(); }
  [[nodiscard]] auto end() const { return m_messages.end(); }

 private:
  std::deque<TestMessage> m_messages;
  std::uint64_t m_next_id = 1;
  std::uint64_t m_text_bytes = 0;
};

}  // namespace veska::desktop::diagnostics::probe
