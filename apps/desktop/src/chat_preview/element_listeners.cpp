#include "veska/desktop/chat_preview/element_listeners.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "veska/ui/mention_query.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::array<std::string_view, 5> k_picture_extensions = {"jpg", "jpeg", "png", "gif", "webp"};

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_picture(const std::string& path) {
  // The file name's extension, as the platform's path rules see it: a name
  // that starts with its only dot has none.
  const std::string extension = std::filesystem::path(path).filename().extension().string();
  if (extension.size() < 2) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  return std::ranges::any_of(k_picture_extensions,
                             [&](std::string_view known) { return equal_ascii_case_insensitive(bare, known); });
}

}  // namespace

bool all_pictures(std::span<const std::string> paths) {
  return !paths.empty() && std::ranges::all_of(paths, is_picture);
}

void file_drag_move(ChatPreview& view, std::span<const std::string> paths, ViewContext& cx) {
  if (!view.message_tools) return;
  const std::uint8_t pictures = all_pictures(paths) ? 1 : 0;
  if (view.file_drag_pictures == pictures) return;
  view.file_drag_pictures = pictures;
  cx.notify();
}

std::optional<MentionEdit> mention_completion(std::string_view text, std::size_t selection_start,
                                              std::size_t selection_end, std::string_view name) {
  if (selection_start != selection_end) return std::nullopt;
  const auto query = ui::mention_query_at(text, selection_start);
  if (!query) return std::nullopt;
  std::size_t end = query->end;
  std::string_view suffix;
  if (end >= text.size()) {
    suffix = " ";
  } else if (text[end] == ' ') {
    ++end;
    suffix = " ";
  }
  MentionEdit edit{query->start, end, "@"};
  edit.text.append(name);
  edit.text.append(suffix);
  return edit;
}

std::string calendar_day_text(int year, unsigned month, unsigned day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", day, month, year);
  return buffer;
}

}  // namespace veska::desktop::chat_preview
