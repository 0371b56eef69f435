#pragma once

/// The accessible label of a message bubble: who wrote it and when, the
/// text with hidden ranges spoken as "Скрытый текст", and Russian marked as
/// the language of Cyrillic texts.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/protocol/draft.hpp"
#include "veska/quirn/accessibility.hpp"

namespace veska::ui {

struct MessageLabelInput {
  std::string_view id;
  bool own = false;
  std::optional<std::string_view> author;
  std::optional<std::string_view> time;
  std::string_view text;
  std::span<const protocol::ByteRange> hidden;
};

/// The text with each valid, character-aligned hidden range replaced by
/// "Скрытый текст". Overlapping or touching ranges are spoken as one, so no
/// hidden byte is ever read out whatever order the ranges come in.
[[nodiscard]] std::string spoken_message_text(std::string_view text, std::span<const protocol::ByteRange> hidden);

/// "ru-RU" when the text has a Cyrillic letter (А to я, Ё, ё) and no letter
/// other than those and ASCII letters.
[[nodiscard]] std::optional<std::string> message_language(std::string_view text);

/// Role Label, the accessible text as the value ("Вы в 12:34: …", the
/// author or "Собеседник" for a peer; the text alone without a time), the
/// bubble's id, and the language.
[[nodiscard]] quirn::AccessibilityNode message_accessible_node(const MessageLabelInput& input);

}  // namespace veska::ui
