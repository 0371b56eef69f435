#pragma once

/// The rows of the composer's text style menu ("Стили текста"): ten style
/// actions with their shortcuts, produced one at a time by
/// `next_text_style_row`, each applying its style to the composer's
/// selected text when clicked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview {

/// What one row does: a span style, or (none) clearing the formatting.
/// The link row's address is empty: it comes from the clipboard.
struct TextStyleRow {
  std::string_view title;
  std::string_view hint;
  std::optional<protocol::FormatStyle::Kind> style;
};

/// The rows in display order.
inline constexpr std::array<TextStyleRow, 10> k_text_style_rows{{
    {"Жирный", "Ctrl+B", protocol::FormatStyle::Kind::Bold},
    {"Курсив", "Ctrl+I", protocol::FormatStyle::Kind::Italic},
    {"Подчёркнутый", "Ctrl+U", protocol::FormatStyle::Kind::Underline},
    {"Зачёркнутый", "Ctrl+Shift+X", protocol::FormatStyle::Kind::Strike},
    {"Цитата", "Ctrl+Shift+.", protocol::FormatStyle::Kind::Quote},
    {"Моноширинный", "Ctrl+Shift+M", protocol::FormatStyle::Kind::Code},
    {"Блок кода", "Ctrl+Shift+E", protocol::FormatStyle::Kind::CodeBlock},
    {"Спойлер", "Ctrl+Shift+P", protocol::FormatStyle::Kind::Spoiler},
    {"Ссылка из буфера", "Ctrl+K", protocol::FormatStyle::Kind::Link},
    {"Очистить форматирование", "Ctrl+Shift+N", std::nullopt},
}};

/// The iteration over the rows for the menu of chat `chat`'s composer:
/// the owner's flag that enables clearing, the table position and end, and
/// the owner's running row number (one step per row produced), which makes
/// the row ids ("text-format", number) unique across the menu.
struct TextStyleRows {
  RootViewHandle handle;
  std::size_t chat = 0;
  const bool& clear_enabled;
  std::uint64_t& row_number;
  std::size_t position = 0;
  std::size_t end = k_text_style_rows.size();
};

/// The next row element, or none after the last table entry. Every row is
/// enabled but clearing, which follows the owner's flag; a disabled row is
/// grey, marked disabled and has no click.
[[nodiscard]] std::optional<quirn::AnyElement> next_text_style_row(TextStyleRows& rows);

/// A row's click: when the style menu was open, it closes and the row's
/// style (none: clearing) goes to chat `chat`'s selected composer text;
/// with no menu open nothing is applied.
void choose_text_style(ChatPreview& view, std::size_t chat, std::optional<protocol::FormatStyle> style,
                       ViewContext& cx);

}  // namespace veska::desktop::chat_preview
