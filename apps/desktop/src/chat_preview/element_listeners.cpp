#include "veska/desktop/chat_preview/element_listeners.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/composer.hpp"
#include "veska/ui/mention_query.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_element.hpp"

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

void on_file_drag(quirn::Div& pane, ViewContext& cx) {
  pane.drag_over([](quirn::StyleEdit& edit) { file_drag_over_style(edit.style()); });
  auto move = cx.listener([](ChatPreview& view, const std::vector<std::string>& paths, ViewContext& vcx) {
    file_drag_move(view, paths, vcx);
  });
  // Only drags of files from outside reach it: the window reports them as
  // file drop events, and only while they are over the pane.
  auto listener = quirn::canvas([move = std::move(move)](quirn::Bounds bounds, quirn::ElementContext& ecx) mutable {
    ecx.on_mouse_event<quirn::FileDropEvent>(
        [move, bounds](const quirn::FileDropEvent& event, quirn::DispatchPhase phase, quirn::ElementContext& inner) mutable {
          if (phase != quirn::DispatchPhase::Bubble || !bounds.contains(event.position)) return;
          if (event.phase != quirn::FileDropEvent::Phase::Entered && event.phase != quirn::FileDropEvent::Phase::Pending) {
            return;
          }
          if (const auto* paths = inner.active_file_drag()) move(*paths, inner);
        });
  });
  listener.absolute().inset_0();
  pane.child(std::move(listener));
}

void voice_seek_change(ChatPreview& view, float value, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->voice_player) return;
  VoicePlayerState& player = *view.message_tools->voice_player;
  if (player.preparing || !player.seek) return;
  player.seek(std::clamp(value, 0.0f, 100.0f) / 100.0f);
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

namespace {

/// Runs `fn(input, window, icx)` in an update of `input` with its window state.
template <class F>
auto with_input(const quirn::Entity<ui::TextInput>& input, quirn::ElementContext& ecx, F&& fn) {
  return ecx.app()->update_entity(input, [&](ui::TextInput& state, ui::TextInput::Cx& icx) {
    return fn(state, ui::input_window(ecx, state, input.id()), icx);
  });
}

}  // namespace

void mention_pick(const quirn::Entity<ui::TextInput>& input, std::string_view name, quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return;
  with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    const auto& draft = state.draft();
    const auto edit = mention_completion(draft.text(), draft.selection_start(), draft.selection_end(), name);
    if (edit) state.replace_range_text(edit->start, edit->end, edit->text, window, icx);
  });
}

void calendar_day_pick(const quirn::Entity<ui::TextInput>& input, int year, unsigned month, unsigned day,
                       quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return;
  const std::string text = calendar_day_text(year, month, day);
  with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    state.set_value(text, window, icx);
  });
}

std::optional<quirn::Point> caption_menu_press(const quirn::Entity<ui::TextInput>& input,
                                               std::optional<quirn::Point> point, quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return std::nullopt;
  return with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    return state.prepare_context_menu(point, window, icx);
  });
}

void on_caption_menu(quirn::Div& caption, quirn::Entity<ui::TextInput> input, CaptionMenuOpener open_menu) {
  caption.on_mouse_down(quirn::MouseButton::Right,
                        [input, open_menu](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                          const auto anchor = caption_menu_press(input, event.position, ecx);
                          if (!anchor) return;
                          open_menu(*anchor, ecx);
                          ecx.stop_propagation();
                        });
  caption.on_key_down([input, open_menu](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    if (ecx == nullptr || !ui::is_input_context_menu_key(event)) return;
    const auto anchor = caption_menu_press(input, std::nullopt, *ecx);
    if (!anchor) return;
    open_menu(*anchor, *ecx);
    control.stop_propagation();
  });
}

std::function<quirn::AnyElement(quirn::ElementContext&)> fixed_tooltip(std::string text) {
  return [text = std::move(text)](quirn::ElementContext&) { return label_tip(text); };
}

void consume_presses(quirn::Div& card) {
  for (const quirn::MouseButton button :
       {quirn::MouseButton::Left, quirn::MouseButton::Right, quirn::MouseButton::Middle}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) { ecx.stop_propagation(); });
  }
}

}  // namespace veska::desktop::chat_preview
