/*
 * Builds the accessibility node for a message, with hidden ranges replaced by a fixed phrase and
 * the sender and time put in front. message_accessible_node does the replacement first and gives
 * that one result to both the spoken value and the language check, so the two describe the same
 * words.
 */
#include "veska/ui/message_label.hpp"

#include <algorithm>
#include <vector>

#include "veska/protocol/unicode.hpp"

namespace veska::ui {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. The end of the
// text also counts, so a range may reach the last byte.
bool starts_character(std::string_view text, std::size_t offset) {
  return offset == text.size() || (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0U) != 0x80U);
}

bool is_cyrillic_letter(char32_t c) { return (c >= U'А' && c <= U'я') || c == U'Ё' || c == U'ё'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

}  // namespace

std::string spoken_message_text(std::string_view text, std::span<const protocol::ByteRange> hidden) {
  std::vector<protocol::ByteRange> ranges;
  for (const auto& r : hidden) {
    // A range that is empty, overruns the text or cuts a character is dropped whole, because
    // replacing it would throw or leave broken UTF-8.
    if (r.start < r.end && r.end <= text.size() && starts_character(text, r.start) && starts_character(text, r.end)) {
      ranges.push_back(r);
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<protocol::ByteRange> merged;
  for (const auto& r : ranges) {
    // Touching ranges merge too: 0–4 and 4–9 become 0–9, and the phrase is spoken once.
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  std::string out(text);
  // Going from the back keeps the earlier offsets valid, since the phrase rarely has the length of
  // what it replaces.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) out.replace(it->start, it->end - it->start, "Скрытый текст");
  return out;
}

// Latin letters may mix with Cyrillic, but a letter of another script gives no language, and so
// does text without Cyrillic.
std::optional<std::string> message_language(std::string_view text) {
  bool cyrillic = false;
  for (std::size_t i = 0; i < text.size();) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, i);
    i += c.length;
    if (is_cyrillic_letter(c.value)) {
      cyrillic = true;
    } else if (!is_ascii_letter(c.value) && protocol::is_alphabetic(c.value)) {
      return std::nullopt;
    }
  }
  return cyrillic ? std::optional<std::string>("ru-RU") : std::nullopt;
}

quirn::AccessibilityNode message_accessible_node(const MessageLabelInput& input) {
  const std::string text = spoken_message_text(input.text, input.hidden);
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Label;
  node.automation_id = std::string(input.id);
  if (input.time) {
    const std::string_view sender = input.own ? "Вы" : input.author.value_or("Собеседник");
    node.value = std::string(sender) + " в " + std::string(*input.time) + ": " + text;
  } else {
    node.value = text;
  }
  node.language = message_language(text);
  return node;
}

}  // namespace veska::ui
