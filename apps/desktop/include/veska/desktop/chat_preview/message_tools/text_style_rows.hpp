#pragma once

/// The rows of the composer's text style menu ("Стили текста"): ten style
/// actions with their shortcuts, in the order the menu shows them.

#include <array>
#include <optional>
#include <string_view>

#include "veska/protocol/text_format.hpp"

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

}  // namespace veska::desktop::chat_preview
