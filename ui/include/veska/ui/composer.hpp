#pragma once

/// The message-writing block at the bottom of a conversation: a rounded card
/// holding the message input, optional content above it, and a bottom row
/// with the attachment and emoji buttons on the left and the owner's extra
/// controls and the send button on the right; optional menus above it and
/// the input's error line under it. It decides nothing about sending: the
/// send button makes the input send `TextInputEvent::Submitted`, the same
/// event Enter sends, and every other action goes to the owner's callbacks.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

/// A hover change of a trigger zone (`over_menu` false) or of its menu (true).
using HoverReport = std::function<void(bool over_menu, bool hovered, quirn::ElementContext& cx)>;
/// Asks the owner to open the input's context menu at `anchor` (window coordinates).
using InputContextMenu =
    std::function<void(const quirn::Entity<TextInput>& input, quirn::Point anchor, quirn::ElementContext& cx)>;

inline constexpr std::string_view k_composer_error_id = "composer-error";
/// The message input's height for one line.
inline constexpr float k_composer_line_height = 20;

/// What the composer reads from its input each frame.
struct ComposerInputState {
  bool blank = true;
  bool composing = false;
  bool read_only = false;
  std::optional<float> painted_height;
};

/// Whether the send button is disabled: always when `disabled`; otherwise
/// when there is nothing to send (blank text and no attachments) or an
/// input-method composition is in progress.
[[nodiscard]] bool composer_send_disabled(const ComposerInputState& input, bool disabled, bool has_attachments);
/// How far the input grew beyond one line (0 before its first paint).
[[nodiscard]] float composer_extra_height(std::optional<float> painted_height);
/// The emoji menu's bottom padding: 24 px plus the input's extra height.
[[nodiscard]] float emoji_menu_padding(float extra_height);
/// Whether a key-down asks for the input's context menu: Shift+F10 without
/// Control or Alt, or the context-menu key with any modifiers.
[[nodiscard]] bool is_input_context_menu_key(const quirn::KeyDownEvent& event);

struct Composer {
  explicit Composer(quirn::Entity<TextInput> input_) : input(std::move(input_)) {}

  quirn::Entity<TextInput> input;
  /// Without it the attachment button is disabled.
  ClickHandler on_attach;
  std::optional<std::string_view> attach_unavailable_text;
  HoverReport on_attach_hover;
  /// Without it the emoji button is disabled.
  ClickHandler on_emoji;
  /// Replaces the local-example notice as the disabled emoji button's description.
  std::optional<std::string_view> emoji_unavailable_text;
  /// Replaces it as the disabled send button's description.
  std::optional<std::string_view> send_unavailable_text;
  HoverReport on_emoji_hover;
  InputContextMenu on_input_context_menu;
  /// The send button's context action (right button, or Shift+F10 on it).
  ContextHandler on_send_context_menu;
  std::optional<quirn::AnyElement> attach_menu;
  std::optional<quirn::AnyElement> emoji_menu;
  std::optional<quirn::AnyElement> header;
  std::optional<quirn::AnyElement> trailing_first;
  std::optional<quirn::AnyElement> trailing_second;
  std::string attach_label = "Прикрепить файл";
  std::string send_label = "Отправить сообщение";
  IconName attach_icon = IconName::Paperclip;
  IconName send_icon = IconName::ArrowUp;
  bool emoji_open = false;
  bool disabled = false;
  /// Lets the send button be enabled with an empty text.
  bool has_attachments = false;
  /// A recorded voice message is still being processed: sending waits.
  bool voice_processing = false;

  /// The primary action becomes scheduled sending (clock icon, "Запланировать отправку").
  [[nodiscard]] Composer schedule_send_mode() &&;
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx) &&;
};

}  // namespace veska::ui
