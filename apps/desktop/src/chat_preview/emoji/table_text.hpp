#pragma once

#include <string_view>

namespace veska::desktop::chat_preview::emoji {

/// The five built-in tables as UTF-8 text (LF-ended lines, TAB-separated
/// fields), written at build time into the program's read-only data.
[[nodiscard]] std::string_view catalogue_table_text();
[[nodiscard]] std::string_view tone_table_text();
[[nodiscard]] std::string_view names_table_text();
[[nodiscard]] std::string_view alias_table_text();
[[nodiscard]] std::string_view synonym_table_text();

}  // namespace veska::desktop::chat_preview::emoji
