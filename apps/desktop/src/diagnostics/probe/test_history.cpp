/*
 * Builds and extends a bounded, in-memory list of numbered test messages. A list starts either
 * from generated texts or empty at a chosen id, then grows one message at a time from text first
 * stripped of Unicode white space at both ends. The messages and their running byte total have to
 * move together, so code that adds or drops a message must adjust both.
 */
#include "veska/desktop/diagnostics/probe/test_history.hpp"

#include <array>
#include <limits>
#include <utility>

namespace veska::desktop::diagnostics::probe {
namespace {

constexpr std::array<std::string_view, 4> k_base_texts = {
    "Проверяем прокрутку длинной истории. Это синтетические данные.",
    "Русский текст, English и эмодзи 👋 — в одном сообщении.",
    "Интерфейс должен оставаться отзывчивым во время звонка.",
    "Эта комната работает локально. Данные не отправляются на сервер.",
};

constexpr std::string_view k_separator = " · ";

/// The code points with Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The code point starting at `at` and its length in bytes; a malformed
/// byte counts as one byte that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 0xC2 starts with 110, so two bytes. A bare
  // continuation byte, or 0xF8 and above, gives 0 and is rejected below.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead: 0x7F >> 2 is 0x1F, so 0xC2 0xA0 becomes
  // 0x02 << 6 | 0x20 = 0xA0, the no-break space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

/// The start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Needs end > 0. The loop steps back over at most three continuation bytes, as many as a
  // four-byte code point has.
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const auto [c, length] = decode_at(text, start);
    // A code point that stops short of end is followed by stray bytes: for a space and then 0x80,
    // start is 0 and length 1 while end is 2, so both bytes are kept.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view test_history_error_text(TestHistoryError error) {
  switch (error) {
    case TestHistoryError::Empty: return "Введите сообщение";
    case TestHistoryError::TooLong: return "Текст превышает предел испытательного стенда";
    case TestHistoryError::TooManyMessages: return "Превышен предел тестовой истории";
    case TestHistoryError::ExhaustedIds: return "Идентификаторы тестовой истории закончились";
  }
  return {};
}

std::expected<TestHistory, TestHistoryError> TestHistory::build(std::size_t count) {
  if (count > k_max_messages) return std::unexpected(TestHistoryError::TooManyMessages);
  TestHistory history;
  for (std::size_t k = 1; k <= count; ++k) {
    std::string text;
    const std::string_view base = k_base_texts[(k - 1) % k_base_texts.size()];
    const std::string number = std::to_string(k);
    text.reserve(base.size() + k_separator.size() + number.size());
    text.append(base).append(k_separator).append(number);
    history.m_text_bytes += text.size();
    // Ids run from 1, so message 5 reuses the first base text, and the last field is true for 1,
    // 6, 11 and so on.
    history.m_messages.push_back(TestMessage{std::move(text), k, (k - 1) % 5 == 0});
  }
  history.m_next_id = count + 1;
  return history;
}

TestHistory TestHistory::starting_at_id_for_testing(std::uint64_t next_id) {
  TestHistory history;
  history.m_next_id = next_id;
  return history;
}

std::expected<std::uint64_t, TestHistoryError> TestHistory::append(std::string_view text) {
  // Measured before trimming, so surrounding white space counts towards the limit.
  if (text.size() > k_max_text_bytes) return std::unexpected(TestHistoryError::TooLong);
  const std::string_view kept = trimmed(text);
  if (kept.empty()) return std::unexpected(TestHistoryError::Empty);
  // The highest value is never handed out, because the increment below would wrap the next id to
  // 0. This is the last refusal, and it comes before the eviction, so a refused text leaves the
  // history unchanged.
  if (m_next_id == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(TestHistoryError::ExhaustedIds);
  if (m_messages.size() >= k_max_messages) {
    // The size has to be read before the pop destroys the message.
    m_text_bytes -= m_messages.front().text.size();
    m_messages.pop_front();
  }
  const std::uint64_t id = m_next_id++;
  m_messages.push_back(TestMessage{std::string(kept), id, true});
  m_text_bytes += kept.size();
  return id;
}

}  // namespace veska::desktop::diagnostics::probe
