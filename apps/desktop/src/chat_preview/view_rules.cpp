/*
 * Holds the calculations behind the chat view: column widths, the slide animation, preview texts
 * and the meaning of a submitted search. The functions keep no state and take the sizes, times and
 * texts they need as arguments. The widths build on one another: the list width leaves the
 * conversation width, which decides whether a side panel fits, and both then limit the message
 * column.
 */
#include "veska/desktop/chat_preview/view_rules.hpp"

#include <algorithm>
#include <cmath>

#include "veska/base/text.hpp"

namespace veska::desktop::chat_preview {

float list_width_for(std::optional<float> user_width, float window_width) {
  // A stored width outside the limits is ignored, not clamped, and the window then decides: 1200
  // gives 408 before the final clamp.
  if (user_width && std::isfinite(*user_width) && *user_width >= k_list_width_min && *user_width <= k_list_width_max) {
    return *user_width;
  }
  float width = 472;
  if (!std::isfinite(window_width)) {
    width = 408;
  } else if (window_width < 1024) {
    width = 384;
  } else if (window_width < 1440) {
    width = 408;
  } else if (window_width < 1920) {
    width = 440;
  }
  return std::clamp(width, k_list_width_min, k_list_width_max);
}

float conversation_width_for(float window_width, float list_width) {
  const float rest = window_width - list_width - k_screen_gutters;
  // A NaN window gives no room rather than a NaN width.
  return rest > 0 ? rest : 0.0F;
}

// The panel takes its width and a gap of 8. A conversation of 1100 with a panel of 320 leaves 772,
// below the cap of 960 for a window of 1600. Windows under 768 have no cap.
float message_column_for(float conversation_width, std::optional<float> side_panel, float window_width) {
  float width = conversation_width;
  if (side_panel) width -= *side_panel + 8;
  width = std::max(width, 0.0F);
  float cap = 0;
  if (window_width >= 1920) {
    cap = 1040;
  } else if (window_width >= 1536) {
    cap = 960;
  } else if (window_width >= 1280) {
    cap = 880;
  } else if (window_width >= 1024) {
    cap = 820;
  } else if (window_width >= 768) {
    cap = 760;
  } else {
    return width;
  }
  return std::min(width, cap);
}

// Differences up to half a pixel are ignored, so rounding does not cause repeated measuring.
bool needs_remeasure(float measured, float next) { return std::fabs(measured - next) > 0.5F; }

// The offset shrinks with the cube of the remaining time over 0.4 s: a distance of 100 is down to
// 12.5 after 0.2 s. An empty result means the slide is over or animations are off.
std::optional<float> slide_offset(float distance, std::chrono::nanoseconds elapsed, bool animations) {
  const double t = std::chrono::duration<double>(elapsed).count() / 0.4;
  if (t >= 1 || !animations) return std::nullopt;
  const double rest = 1 - std::max(t, 0.0);
  return static_cast<float>(distance * rest * rest * rest);
}

std::optional<float> side_panel_for(float conversation_width, bool gif_catalog) {
  if (!std::isfinite(conversation_width)) return std::nullopt;
  // Keeps 340 for the messages and 8 for the gap, so the panel first fits at a conversation width
  // of 648. At 700 there is room for 352: the GIF catalogue takes it all, other panels stop at
  // 320.
  const float room = conversation_width - 8 - 340;
  if (room < 300) return std::nullopt;
  return std::min(room, gif_catalog ? 390.0F : 320.0F);
}

namespace {

/// The length of the UTF-8 character at `text[i]` (1 for a stray byte).
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // A character cut off at the end of the text is shortened to the bytes that are left.
  return std::min(length, text.size() - i);
}

bool collapsible(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// Counts characters, not bytes, so the cut never splits a UTF-8 character; a run of white space
// counts as one.
std::optional<std::string> collapse_draft(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string out;
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    // This is reached only while text remains, so a draft of exactly the limit gets no ellipsis.
    if (written == k_draft_preview_chars) {
      out += "…";
      return out;
    }
    if (collapsible(trimmed[i])) {
      while (i < trimmed.size() && collapsible(trimmed[i])) ++i;
      out += ' ';
    } else {
      const std::size_t length = char_length(trimmed, i);
      out.append(trimmed.substr(i, length));
      i += length;
    }
    ++written;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return out;
}

std::string_view preview_placeholder(bool has_image, bool has_file, bool favourites) {
  if (has_image && has_file) return "Изображение и файл";
  if (has_image) return "Изображение";
  if (has_file) return "Файл";
  return favourites ? "Пока нет сохранённых сообщений" : "";
}

std::optional<std::string> row_description(std::string_view preview, bool has_image, bool has_file, bool is_voice,
                                           bool muted, bool has_draft) {
  constexpr std::string_view muted_text = "Уведомления отключены";
  // A draft replaces the preview in the row, so only the muted note is left to describe.
  if (has_draft) return muted ? std::optional<std::string>(muted_text) : std::nullopt;
  std::string text(preview);
  if (!is_voice) {
    if (has_image && has_file) {
      text += " · Вложены изображение и файл";
    } else if (has_image) {
      text += " · Вложено изображение";
    } else if (has_file) {
      text += " · Вложен файл";
    }
  }
  if (muted) text += text.empty() ? std::string(muted_text) : " · " + std::string(muted_text);
  if (text.empty()) return std::nullopt;
  return text;
}

bool typing_throttle_passed(std::chrono::nanoseconds since) {
  // A signal time that lies ahead of the clock counts as just sent.
  return std::max(since, std::chrono::nanoseconds(0)) >= k_typing_interval;
}

SearchSubmit search_submit_target(std::string_view text, std::string_view site_origin) {
  std::string_view trimmed = base::trim_white_space(text);
  SearchSubmit target;
  std::string_view origin = site_origin;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  // A message link is tried before a user name. If neither fits, both fields stay unset.
  if (auto link = parse_site_message_link(trimmed, origin)) {
    target.link = std::move(*link);
    return target;
  }
  std::string_view name = trimmed;
  if (name.starts_with('@')) name.remove_prefix(1);
  // The length is checked without the @, and the name is lowered as it is checked: "@Anna_K" gives
  // "anna_k".
  if (name.size() < 5 || name.size() > 32) return target;
  std::string lower;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return target;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  target.user_name = std::move(lower);
  return target;
}

// A tall row counts as seen once k_seen_row_height of it is visible; a shorter one must be visible
// in full.
bool row_seen(float visible, float height) { return visible > 0 && visible >= std::min(height, k_seen_row_height); }

std::string reading_badge_text(std::uint64_t count) { return count >= 100 ? std::string("99+") : std::to_string(count); }

}  // namespace veska::desktop::chat_preview
