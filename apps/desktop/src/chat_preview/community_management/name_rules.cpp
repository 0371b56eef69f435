#include "veska/desktop/chat_preview/community_management/name_rules.hpp"

#include "veska/base/text.hpp"

namespace veska::desktop::chat_preview::community_management {

namespace {

/// The only characters a community or room name may hold. Everything else
/// is refused, which keeps direction overrides (U+202A–U+202E,
/// U+2066–U+2069), zero-width joiners and look-alike letters out of names
/// that other members see.
bool is_name_character(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         (c >= U'\u0410' && c <= U'\u044F') || c == U'\u0401' || c == U'\u0451' || c == U' ' || c == U'-' ||
         c == U'_';
}

}  // namespace

std::optional<std::string_view> validate_community_name(std::string_view name, std::size_t min, std::size_t max) {
  std::size_t units = 0;
  bool refused = false;
  for (std::size_t at = 0; at < name.size();) {
    // An ill-formed byte decodes as U+FFFD: one unit, and refused.
    const char32_t c = base::next_code_point(name, at);
    units += c >= 0x10000 ? 2 : 1;
    refused = refused || !is_name_character(c);
  }
  if (units < min) return min == 2 ? "Минимум 2 символа" : "Введите название";
  if (units > max) return "Название слишком длинное";
  if (refused) return "Только буквы, цифры, пробелы и дефисы";
  return std::nullopt;
}

std::expected<std::optional<std::uint16_t>, std::string_view> parse_invite_max_uses(std::string_view text) {
  constexpr std::string_view k_refused = "Проверьте числовое ограничение";
  std::string_view digits = base::trim_white_space(text);
  if (digits.empty()) return std::nullopt;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(k_refused);
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(k_refused);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Past 16 bits the number is refused whatever follows.
    if (value > 0xFFFF) return std::unexpected(k_refused);
  }
  if (value < 1 || value > 100) return std::unexpected(k_refused);
  return static_cast<std::uint16_t>(value);
}

}  // namespace veska::desktop::chat_preview::community_management
