#pragma once

/// The message list of the probe window's local chat room: typed lines and
/// synthetic history, held in memory only.

#include <cstdint>
#include <deque>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace veska::client_core {

enum class ProbeLogError : std::uint8_t { Empty = 0, TooLong = 1, HistoryFull = 2, IdsExhausted = 3 };

/// The Russian text of the error.
[[nodiscard]] std::string_view probe_log_error_text(ProbeLogError error) noexcept;
std::ostream& operator<<(std::ostream& out, ProbeLogError error);

struct ProbeMessage {
  std::string text;
  std::uint64_t id = 0;
  bool flagged = false;  ///< set on typed lines and on every fifth synthetic entry
};

class ProbeMessageLog {
 public:
  static constexpr std::size_t k_max_entries = 100000;
  static constexpr std::size_t k_max_text_bytes = 16384;

  /// Appends the typed text without white space at its ends: TooLong above
  /// 16384 bytes (measured before trimming), Empty when nothing is left,
  /// IdsExhausted when no id is left. The oldest entry goes at 100000.
  [[nodiscard]] std::expected<std::uint64_t, ProbeLogError> append(std::string_view text);

  [[nodiscard]] const std::deque<ProbeMessage>& entries() const noexcept { return m_entries; }
  [[nodiscard]] std::uint64_t next_id() const noexcept { return m_next_id; }
  /// Test seam: tests start the ids at their end to see the log refuse more.
  void set_next_id(std::uint64_t id) noexcept { m_next_id = id; }
  std::deque<ProbeMessage>& entries() noexcept { return m_entries; }

 private:
  std::deque<ProbeMessage> m_entries;
  std::uint64_t m_next_id = 0;
};

}  // namespace veska::client_core
