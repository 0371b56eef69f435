#include "veska/desktop/chat_preview/root_handlers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "veska/desktop/key_table.hpp"
#include "veska/quirn/keymap.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr float k_outer_padding = 8;
constexpr float k_min_list_width = 352;
constexpr float k_max_list_width = 560;

struct ShortcutKey {
  std::string_view latin;
  std::string_view cyrillic;
  bool shift;
  FormatShortcut format;
};

// Ctrl+Shift+. and Ctrl+Shift+> arrive as ">" (or "ю") with Shift cleared,
// so those rows are matched without Shift.
constexpr ShortcutKey k_shortcuts[] = {
    {"b", "и", false, FormatShortcut::Bold},
    {"i", "ш", false, FormatShortcut::Italic},
    {"u", "г", false, FormatShortcut::Underline},
    {"e", "у", false, FormatShortcut::Monospace},
    {"k", "л", false, FormatShortcut::Link},
    {"x", "ч", true, FormatShortcut::Strikethrough},
    {"m", "ь", true, FormatShortcut::Monospace},
    {"e", "у", true, FormatShortcut::CodeBlock},
    {">", "ю", false, FormatShortcut::Quote},
    {".", "ю", true, FormatShortcut::Quote},
    {"q", "й", true, FormatShortcut::Quote},
    {"p", "з", true, FormatShortcut::Spoiler},
    {"n", "т", true, FormatShortcut::ClearFormatting},
};

void end_sidebar_resize(ChatPreview& view, ViewContext& cx) {
  if (!view.sidebar_resizing) return;
  view.sidebar_resizing = false;
  cx.notify();
}

}  // namespace

std::string_view root_key_context(bool community_panel_open, bool settings_shown_here) {
  if (community_panel_open && !settings_shown_here) return "VeskaUi VeskaCommunityPanel";
  if (settings_shown_here) return "VeskaUi VeskaSettings";
  return "VeskaUi";
}

float sidebar_width_for_pointer(float x) {
  return std::clamp(x - k_outer_padding, k_min_list_width, k_max_list_width);
}

bool drag_threshold_met(quirn::Point press, quirn::Point pointer, quirn::Duration since_press, float distance) {
  const float moved = std::hypot(pointer.x - press.x, pointer.y - press.y);
  return moved >= distance || (moved >= 6 && since_press >= std::chrono::milliseconds(120));
}

bool presence_publish_due(bool presence_active, std::optional<quirn::Instant> last_input, quirn::Instant now) {
  if (!presence_active || !last_input) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_input).count() >= 120;
}

std::optional<FormatShortcut> format_shortcut(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || !modifiers.control || modifiers.alt) return std::nullopt;
  const std::string name = quirn::normalize_key_name(key);
  for (const ShortcutKey& shortcut : k_shortcuts) {
    if (shortcut.shift != modifiers.shift) continue;
    if (name == shortcut.latin || name == shortcut.cyrillic) return shortcut.format;
  }
  return std::nullopt;
}

bool startup_key_recorded(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || modifiers != quirn::Modifiers{}) return false;
  const std::string name = quirn::normalize_key_name(key);
  return name == "a" || name == "ф";
}

void focus_search(ChatPreview& view, ViewContext& cx) {
  if (view.settings_open || !view.chat_search_input) return;
  view.search_palette_open = true;
  if (view.selected_community) {
    ++view.selection_generation;
    view.selected_community.reset();
  }
  view.request_focus(*view.chat_search_input);
  cx.notify();
}

void on_root_actions(quirn::Div& root, ViewContext& cx) {
  auto focus = cx.listener([](ChatPreview& view, const FocusSearch&, ViewContext& vcx) { focus_search(view, vcx); });
  root.on_action<FocusSearch>([focus = std::move(focus)](const FocusSearch& action, quirn::ActionEvent& event) mutable {
    if (quirn::ElementContext* ecx = event.element_context()) focus(action, *ecx);
  });
}

void on_sidebar_resize_press(quirn::Div& handle, ViewContext& cx) {
  auto start = cx.listener([](ChatPreview& view, const quirn::MouseDownEvent&, ViewContext& vcx) {
    view.sidebar_resizing = true;
    vcx.notify();
  });
  handle.on_mouse_down(quirn::MouseButton::Left,
                       [start = std::move(start)](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) mutable {
                         start(event, ecx);
                         ecx.stop_propagation();
                       });
}

void on_root_pointer(quirn::Div& root, ViewContext& cx) {
  root.on_mouse_move(cx.listener([](ChatPreview& view, const quirn::MouseMoveEvent& event, ViewContext& vcx) {
    if (!view.sidebar_resizing) return;
    view.user_list_width = sidebar_width_for_pointer(event.position.x);
    vcx.notify();
  }));
  // The release may come outside the window, so it is heard window-wide.
  auto release = cx.listener([](ChatPreview& view, const quirn::MouseUpEvent&, ViewContext& vcx) {
    end_sidebar_resize(view, vcx);
  });
  auto listener = quirn::canvas([release = std::move(release)](quirn::Bounds, quirn::ElementContext& ecx) mutable {
    ecx.on_mouse_event<quirn::MouseUpEvent>(
        [release](const quirn::MouseUpEvent& event, quirn::DispatchPhase phase, quirn::ElementContext& inner) mutable {
          if (phase == quirn::DispatchPhase::Bubble && event.button == quirn::MouseButton::Left) release(event, inner);
        });
  });
  listener.absolute().size(0);
  root.child(std::move(listener));
}

}  // namespace veska::desktop::chat_preview
