/*
 * Keeps a bounded log of probe messages in memory and gives the texts for its errors. A new entry
 * pushes out the oldest once the log is full, while ids go on rising and are not reused.
 */
#include "veska/client_core/connection/probe_log.hpp"

#include <limits>
#include <ostream>

#include "veska/protocol/content_rules.hpp"

namespace veska::client_core {

std::string_view probe_log_error_text(ProbeLogError error) noexcept {
  switch (error) {
    case ProbeLogError::Empty: return "Введите сообщение";
    case ProbeLogError::TooLong: return "Текст превышает предел испытательного стенда";
    case ProbeLogError::HistoryFull: return "Превышен предел тестовой истории";
    case ProbeLogError::IdsExhausted: return "Идентификаторы тестовой истории закончились";
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, ProbeLogError error) { return out << probe_log_error_text(error); }

std::expected<std::uint64_t, ProbeLogError> ProbeMessageLog::append(std::string_view text) {
  // The limit applies before trimming, so surrounding white space counts towards it.
  if (text.size() > k_max_text_bytes) return std::unexpected(ProbeLogError::TooLong);
  const std::string_view trimmed = protocol::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(ProbeLogError::Empty);
  if (m_next_id == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(ProbeLogError::IdsExhausted);
  // The refusals all come before this eviction, so a refused text costs no entry.
  if (m_entries.size() >= k_max_entries) m_entries.pop_front();
  const std::uint64_t id = m_next_id++;
  m_entries.push_back(ProbeMessage{std::string(trimmed), id, true});
  return id;
}

}  // namespace veska::client_core
