/*
 * Builds the message composer as a tree of elements: a card with an optional header, the text
 * input and a row of buttons, an emoji menu floating over it, and an error line below. Rendering
 * consumes the composer, so its children and callbacks are moved into the elements. The input's
 * state is read once at the start and decides what is enabled and how far the emoji menu is
 * lifted. Event handlers hold the input entity instead and look at its state again when they fire.
 */
#include "veska/ui/composer.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::ui {

namespace {

const quirn::Hsla k_card = quirn::rgb(0x111318);
const quirn::Hsla k_error = quirn::rgb(0xFF4444);

/// Asks the input for its context-menu anchor and hands it to the owner.
void request_input_menu(const quirn::Entity<TextInput>& input, const InputContextMenu& on_menu,
                        std::optional<quirn::Point> at, quirn::ElementContext& cx, bool& stop) {
  // Without an app the input can't be reached; `stop` stays as it was, so the event goes on to
  // other handlers.
  if (cx.app() == nullptr) return;
  const std::optional<quirn::Point> anchor = cx.app()->update_entity(input, [&](TextInput& state, TextInput::Cx& icx) {
    return state.prepare_context_menu(at, input_window(cx, state, input.id()), icx);
  });
  // No anchor means the input offers no menu here, and the event is left unclaimed.
  if (!anchor) return;
  // The owner is called after the input's update has returned, not from inside it.
  on_menu(input, *anchor, cx);
  stop = true;
}

// `over_menu` lets one report callback serve two zones, the button and its popup. The callback is
// copied into the listener, so the caller can pass the same one again.
quirn::Div hover_zone(std::string id, const HoverReport& report, bool over_menu) {
  auto zone = quirn::div().id(std::move(id));
  if (report) {
    zone.on_hover([report, over_menu](bool hovered, quirn::ElementContext& cx) { report(over_menu, hovered, cx); });
  }
  return zone;
}

}  // namespace

// Attachments make up for blank text but not for an unfinished composition: blank text with a file
// can be sent, while the same draft with marked text can't.
bool composer_send_disabled(const ComposerInputState& input, bool disabled, bool has_attachments) {
  if (disabled || (!has_attachments && input.blank)) return true;
  return input.composing;
}

// How much taller than one line the field was last painted. Before the first paint there is no
// height and the result is 0.
float composer_extra_height(std::optional<float> painted_height) {
  return painted_height ? std::max(*painted_height - k_composer_line_height, 0.0f) : 0.0f;
}

float emoji_menu_padding(float extra_height) { return 24 + extra_height; }

// Shift+F10 counts as the menu key, but not together with Control or Alt.
bool is_input_context_menu_key(const quirn::KeyDownEvent& event) {
  const quirn::KeyPress& k = event.key_press;
  // The platforms name the menu key "menu"; "contextmenu" is kept for
  // callers that pass the key by that name.
  if (k.key == "menu" || k.key == "contextmenu") return true;
  return k.key == "f10" && k.modifiers.shift && !k.modifiers.control && !k.modifiers.alt;
}

// Changes the look of the send button alone; a click still emits the same event. It works on an
// expiring composer and moves it out, so it can be chained into `render`.
Composer Composer::schedule_send_mode() && {
  send_icon = IconName::Clock;
  send_label = "Запланировать отправку";
  return std::move(*this);
}

// The context must carry an app, which is dereferenced at once. The composer is left moved-from,
// so it can be rendered a single time.
quirn::AnyElement Composer::render(quirn::ElementContext& cx) && {
  quirn::App& app = *cx.app();
  const TextInput& state = app.read(input);
  ComposerInputState read;
  // Text made up of white space alone counts as blank.
  read.blank = protocol::trim_white_space(state.text()).empty();
  read.composing = state.draft().marked().has_value();
  read.read_only = state.is_read_only();
  // These bounds come from an earlier paint, as this frame has not been laid out yet.
  if (state.painted_bounds()) read.painted_height = state.painted_bounds()->size.height;
  const float extra_height = composer_extra_height(read.painted_height);
  const bool send_disabled = composer_send_disabled(read, disabled || voice_processing, has_attachments);
  // Stays empty for a read-only input, so neither a press on the card nor a click on send moves
  // the focus.
  std::optional<quirn::FocusHandle> focus;
  if (!read.read_only) focus = text_input_focus_handle(app, input);
  const std::optional<std::string> error = state.error_text();

  auto card = quirn::div()
                  .id("composer-card")
                  .relative_pos()
                  .w_full()
                  .rounded(20)
                  .bg(k_card)
                  .p(12)
                  .flex()
                  .flex_col()
                  .gap(4);
  if (focus) {
    // A press anywhere on the card focuses the input, unless something
    // inside took the press first.
    card.on_mouse_down(quirn::MouseButton::Left, [focus](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
      if (ecx.default_prevented()) return;
      ecx.focus(*focus);
      ecx.prevent_default();
    });
  }
  if (header) card.child(std::move(*header));

  quirn::AnyElement field(quirn::view(input));
  if (on_input_context_menu) {
    auto box = quirn::div().id("composer-input");
    box.on_mouse_down(quirn::MouseButton::Right, [entity = input, on_menu = on_input_context_menu](
                                                     const quirn::MouseDownEvent& e, quirn::ElementContext& ecx) {
      bool stop = false;
      // The press position goes along as the wished place; the key handler below passes none and
      // leaves the place to the input.
      request_input_menu(entity, on_menu, e.position, ecx, stop);
      if (stop) ecx.stop_propagation();
    });
    box.on_key_down([entity = input, on_menu = on_input_context_menu](const quirn::KeyDownEvent& e,
                                                                       quirn::KeyEventControl& control) {
      // Acting in the bubble phase alone keeps one key press from being answered in another phase
      // too.
      if (control.phase() != quirn::DispatchPhase::Bubble || !is_input_context_menu_key(e) ||
          control.element_context() == nullptr) {
        return;
      }
      bool stop = false;
      request_input_menu(entity, on_menu, std::nullopt, *control.element_context(), stop);
      if (stop) control.stop_propagation();
    });
    card.child(std::move(box).child(std::move(field)));
  } else {
    card.child(std::move(field));
  }

  // The bottom row: attachment and emoji on the left, the owner's controls and send on the right.
  IconButton attach;
  attach.id = "attachment";
  attach.label = attach_label;
  attach.icon = attach_icon;
  if (attach_unavailable_text) attach.unavailable_text = *attach_unavailable_text;
  // Must be read before the next line moves the callback away.
  attach.disabled = !on_attach;
  attach.on_click = std::move(on_attach);
  auto attach_zone = hover_zone("attachment-hover-zone", on_attach_hover, false).relative_pos();
  if (attach_menu) {
    // The menu hangs from the zone's top edge. Its 6 units of bottom padding belong to the hover
    // zone, so the pointer crosses no gap between button and menu.
    attach_zone.child(hover_zone("hover-menu", on_attach_hover, true)
                          .absolute()
                          .bottom(quirn::relative(1))
                          .left(0)
                          .pb(6)
                          .child(std::move(*attach_menu)));
  }
  attach_zone.child(std::move(attach));

  IconButton emoji;
  emoji.id = "emoji";
  emoji.label = "Вставить эмодзи";
  emoji.icon = IconName::Smile;
  if (emoji_unavailable_text) emoji.unavailable_text = *emoji_unavailable_text;
  emoji.disabled = !on_emoji;
  emoji.selected = emoji_open;
  emoji.on_click = std::move(on_emoji);

  IconButton send;
  send.id = "send";
  send.label = send_label;
  send.icon = send_icon;
  if (send_unavailable_text) send.unavailable_text = *send_unavailable_text;
  send.disabled = send_disabled;
  send.accent = true;
  send.on_context = std::move(on_send_context_menu);
  // The composition is checked again at click time, because the disabled flag dates from the last
  // render. Sending is announced as an event on the input, and the focus then returns to it.
  send.on_click = [entity = input, focus](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    if (ecx.app() == nullptr) return;
    ecx.app()->update_entity(entity, [](TextInput& s, TextInput::Cx& icx) {
      if (!s.draft().marked()) icx.emit(TextInputEvent::Submitted);
    });
    if (focus) ecx.focus(*focus);
  };

  auto right = quirn::div().flex().flex_row().gap(4);
  right.child(std::move(trailing_first));
  right.child(std::move(trailing_second));
  right.child(std::move(send));

  card.child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .child(quirn::div()
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(4)
                            .child(std::move(attach_zone))
                            .child(hover_zone("emoji-hover-zone", on_emoji_hover, false).child(std::move(emoji))))
                 .child(std::move(right)));

  if (emoji_menu) {
    // Drawn after the rest of the window, above it, but placed against the card.
    card.child(quirn::deferred(quirn::AnyElement(hover_zone("emoji-hover-menu", on_emoji_hover, true)
                                                     .absolute()
                                                     .bottom(44)
                                                     .left(5)
                                                     .max_w(quirn::relative(0.98f))
                                                     .pb(emoji_menu_padding(extra_height))
                                                     .child(std::move(*emoji_menu))))
                   .with_priority(0));
  }

  // The error goes beside the card, not into it, so pressing it doesn't trigger the card's focus
  // handler.
  auto root = quirn::div().w_full().flex().flex_col().gap(4).child(std::move(card));
  if (error) {
    root.child(quirn::div()
                   .id(std::string(k_composer_error_id))
                   .accessibility(quirn::AccessibilityRole::Alert, *error)
                   .text_size(13)
                   .text_color(k_error)
                   .child(quirn::text(*error)));
  }
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::ui
