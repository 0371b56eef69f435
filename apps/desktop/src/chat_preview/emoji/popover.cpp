// The emoji and GIF popover: its panel, the hover logic of the composer's
// emoji and GIF buttons, the skin-tone choice, the long press of a cell,
// and the delayed steps the popovers run.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/delayed_step.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

using namespace emoji;

namespace {

constexpr quirn::Duration k_long_press = std::chrono::duration_cast<quirn::Duration>(k_long_press_time);
constexpr quirn::Duration k_popover_close = std::chrono::duration_cast<quirn::Duration>(k_popover_close_time);

/// A hover-opened popover is held open while the user acts inside it.
void hold_popover(PopoverSlot& slot) {
  // Acting inside never reopens a closed popover. The kept state also blocks close_popover_later,
  // which closes a slot only in k_open.
  if (slot.state == PopoverSlot::k_closed) return;
  slot.state = PopoverSlot::k_kept;
  slot.close_timer.reset();
}

// Without a main window the field counts as not focused. The handle has to be fetched through
// update_entity because focus_handle needs the field's own context.
bool input_focused(ChatPreview& view, const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window == nullptr) return false;
  const quirn::FocusHandle focus =
      cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  return window->element_context().is_focused(focus);
}

/// The delayed close of a hover-opened popover: it closes when it still
/// belongs to the same chat, is open by hover and nothing is hovered. A
/// focused search field keeps it open.
void close_popover_later(ChatPreview& view, bool gif, std::size_t anchor, ViewContext& cx) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  PopoverSlot& slot = gif ? tools.emoji_picker->gif_slot : tools.emoji_picker->emoji_slot;
  if (input_focused(view, tools.emoji_search_input, cx) || input_focused(view, tools.docked_emoji_search_input, cx)) {
    return;
  }
  // The slot may have changed since the step was scheduled: moved to another chat, been kept by a
  // click, or regained the pointer. In each of those cases the late close must do nothing.
  if (slot.anchor != anchor || slot.state != PopoverSlot::k_open || slot.button_hovered || slot.popover_hovered) return;
  slot.close_timer.reset();
  slot.state = PopoverSlot::k_closed;
  if (gif) tools.emoji_picker->gif_load_task.reset();
  cx.notify();
}

/// The account's shared preference block takes the user's recent emoji and tones.
void publish_emoji_preferences(ChatPreview& view) {
  // Offline, or without a shared preference block, the change stays in the local picker state.
  if (!view.online || !view.shared_preferences || !view.message_tools) return;
  std::vector<std::string> recent = view.message_tools->recent_emoji;
  EmojiTones tones = view.message_tools->emoji_picker->tones;
  view.shared_preferences->modify([&](Preferences& preferences) {
    preferences.recent_emoji.swap(recent);
    preferences.emoji_tones = std::move(tones);
  });
}

}  // namespace

void publish_recent_emoji(ChatPreview& view) { publish_emoji_preferences(view); }

// --- The panel ---

quirn::AnyElement emoji::render_emoji_gif_popover(ChatPreview& view, std::size_t chat, bool floating,
                                                  float height_basis, float width, quirn::ElementContext& ecx,
                                                  ViewContext& cx) {
  const std::size_t docked_columns = docked_picker_columns(width);
  // Without a GIF catalogue there is nothing to switch between, so the emoji picker is drawn
  // alone, without tabs. Floating, it has a fixed height of 220 and 7 columns; docked, it takes
  // its columns from the width.
  if (!message_tools::server::chat_server_supports_gif_catalog(view, chat) || !view.message_tools) {
    if (floating) return render_emoji_picker(view, chat, std::nullopt, 220.0F, 7, false, ecx, cx);
    return render_emoji_picker(view, chat, std::nullopt, std::nullopt, docked_columns, true, ecx, cx);
  }
  const gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  // The GIF tab belongs to the chat it is bound to. Any other chat falls back to the emoji tab
  // even while gif_tab_shown is set.
  const bool gif_shown = popover.gif_tab_shown && popover.binding && popover.binding->chat == chat;
  // A basis of 800 gives 590, 250 gives the floor of 90, and 1000 gives the ceiling of 738. Only
  // the floating form uses this height; the docked one grows with its container.
  const float popup_height = std::min(std::max(height_basis - 210.0F, 90.0F), 738.0F);
  const float gap = floating ? 6.0F : 8.0F;
  auto root = quirn::div().flex().flex_col().gap(gap);
  if (!floating) root.flex_1().min_w(0).min_h(0);
  root.child(gifs::render_popover_tabs(view, chat, gif_shown, cx));
  auto body = quirn::div().flex().flex_col().overflow_hidden().min_w(0).gap(gap);
  if (floating) {
    body.h(popup_height);
  } else {
    body.flex_1().min_h(0);
  }
  if (gif_shown) {
    body.child(gifs::render_gif_tab_body(view, chat, !floating, width, ecx, cx));
  } else if (floating) {
    // The picker gets 42 less than the body around it, so at the floor of 90 it still has 48.
    body.child(render_emoji_picker(view, chat, std::nullopt, popup_height - 42.0F, 8, false, ecx, cx));
  } else {
    body.child(render_emoji_picker(view, chat, std::nullopt, std::nullopt, docked_columns, true, ecx, cx));
  }
  root.child(std::move(body));
  return quirn::AnyElement(std::move(root));
}

// --- The skin-tone choice ---

void emoji::toggle_skin_tone_choice(ChatPreview& view, std::optional<std::string> base, ViewContext& cx) {
  // A missing `base` means the choice for all emoji. Asking for the choice that is already open
  // closes it, while asking for a different one replaces it directly.
  if (!view.message_tools) return;
  EmojiPickerState& picker = *view.message_tools->emoji_picker;
  hold_popover(picker.emoji_slot);
  // A pending long press would otherwise fire later and toggle the choice once more. `base` was
  // passed by value, so dropping the step that supplied it leaves this copy intact.
  picker.long_press.reset();
  if (picker.tone_choice.is_for(base)) {
    picker.tone_choice = ToneChoice{};
  } else if (base) {
    picker.tone_choice = ToneChoice{ToneChoice::Kind::One, std::move(*base)};
  } else {
    picker.tone_choice = ToneChoice{ToneChoice::Kind::All, {}};
  }
  cx.notify();
}

// Returns true only when a choice was really open, so a caller can tell whether anything was
// closed.
bool emoji::close_skin_tone_choice(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->emoji_picker->tone_choice.open()) return false;
  view.message_tools->emoji_picker->tone_choice = ToneChoice{};
  cx.notify();
  return true;
}

// With a `base`, the option becomes that emoji's own tone and is also picked at once, as a
// reaction or into the composer. Without one, it sets the default tone for all emoji and picks
// nothing.
void emoji::choose_emoji_tone(ChatPreview& view, std::string option, std::optional<std::string> base, std::size_t chat,
                              std::optional<std::uint64_t> reaction_target, ViewContext& cx) {
  if (!view.message_tools) return;
  EmojiPickerState& picker = *view.message_tools->emoji_picker;
  picker.tone_choice = ToneChoice{};
  // toggle_skin_tone_choice had pinned the popover. With the choice made, it goes back to the
  // hover state so that leaving it can close it again.
  if (picker.emoji_slot.state == PopoverSlot::k_kept) picker.emoji_slot.state = PopoverSlot::k_open;
  if (base) {
    // `option` is copied here because the pick further down still moves it.
    picker.tones.custom[*base] = option;
  } else {
    const ToneReading reading = tone_of_text(option);
    // A text whose tones disagree has no single tone to take, so the default becomes 0.
    picker.tones.default_tone = reading.consistent ? reading.tone : 0;
    // Tones set for single emoji are dropped so that the new default is not overridden by them.
    picker.tones.custom.clear();
  }
  publish_emoji_preferences(view);
  if (base) {
    message_tools::server::toggle_reaction(view, chat, reaction_target ? EmojiUse::Reaction : EmojiUse::Composer,
                                           reaction_target.value_or(0), std::move(option), cx);
  }
  cx.notify();
}

// --- The long press of a cell ---

void emoji::start_emoji_long_press(ChatPreview& root_view, std::string base, ViewContext& cx) {
  if (!root_view.message_tools) return;
  EmojiPickerState& picker = *root_view.message_tools->emoji_picker;
  // While a choice is open, a press on a cell must not start a second one.
  if (picker.tone_choice.open()) return;
  picker.long_press.reset();
  // The handle kept in long_press is what the other functions reset to call the step off, as
  // cancel_emoji_long_press does. If the step runs, it opens the choice for the pressed emoji.
  picker.long_press = start_delayed_step(
      k_long_press,
      [base = std::move(base)](ChatPreview& view, ViewContext& vcx) { toggle_skin_tone_choice(view, base, vcx); }, cx);
}

void emoji::cancel_emoji_long_press(ChatPreview& view) {
  if (view.message_tools) view.message_tools->emoji_picker->long_press.reset();
}

void emoji::pick_emoji_cell(ChatPreview& view, std::size_t chat, std::optional<std::uint64_t> reaction_target,
                            std::string base, std::string display, ViewContext& cx) {
  if (view.message_tools) {
    EmojiPickerState& picker = *view.message_tools->emoji_picker;
    // The press ended as a click, so the pending step must not open the tone choice afterwards.
    picker.long_press.reset();
    // The press that opened this emoji's choice ends on the cell: no pick.
    if (picker.tone_choice.is_for(base)) return;
  }
  // Without a reaction target the emoji goes to the composer, and the 0 passed as the id is just a
  // filler.
  message_tools::server::toggle_reaction(view, chat, reaction_target ? EmojiUse::Reaction : EmojiUse::Composer,
                                         reaction_target.value_or(0), std::move(display), cx);
}

// --- The hover of the composer's buttons and popovers ---

void emoji::set_emoji_popover_hover(ChatPreview& root_view, std::size_t chat, std::uint8_t kind, std::uint8_t part,
                                    bool hovered, ViewContext& cx) {
  // An open composer menu suppresses hover handling altogether.
  if (!root_view.message_tools || root_view.composer_menu) return;
  MessageTools& tools = *root_view.message_tools;
  // `kind` 0 is the emoji slot and any other value the GIF slot. In the same way `part` 0 is the
  // button and any other value the popover.
  const bool gif = kind != 0;
  PopoverSlot& slot = gif ? tools.emoji_picker->gif_slot : tools.emoji_picker->emoji_slot;
  if (gif) {
    // The GIF slot's picker lives in the side panel when it has room.
    if (chat < root_view.chats.size() && side_panel_width(root_view, chat, root_view.conversation_width)) {
      // With room for the side panel, hovering must not also open a floating popover, so the slot
      // is forced shut.
      slot.state = PopoverSlot::k_closed;
      slot.close_timer.reset();
      cx.notify();
      return;
    }
    if (tools.chat_popup) return;
  }
  const bool on_popover = part != 0;
  // The pointer is back over a trigger: the closed popover is forgotten.
  if (!on_popover) tools.emoji_picker->closed_marker.reset();
  // A slot holds one popover at a time. If it is open for another chat, it counts as closed for
  // this one.
  const bool elsewhere = slot.state == PopoverSlot::k_closed || slot.anchor != chat;
  // Only entering a button opens a popover. This also takes the slot over from another chat, which
  // is why the old timer and the old popover hover are cleared first.
  if (!on_popover && hovered && elsewhere) {
    slot.close_timer.reset();
    slot.anchor = chat;
    slot.button_hovered = true;
    slot.popover_hovered = false;
    slot.state = PopoverSlot::k_open;
    if (gif) tools.emoji_picker->gif_load_task.reset();
    cx.notify();
    return;
  }
  // Late events for a popover that is closed or belongs to another chat must not touch the flags
  // of the current one.
  if (elsewhere) return;
  (on_popover ? slot.popover_hovered : slot.button_hovered) = hovered;
  // Going from the button to the popover first clears button_hovered, which starts the timer;
  // entering the popover then sets popover_hovered and cancels it here. The delay thus bridges the
  // gap between the two.
  if (slot.state == PopoverSlot::k_kept || slot.button_hovered || slot.popover_hovered) {
    slot.close_timer.reset();
    return;
  }
  // A close already under way keeps its deadline, so repeated leave events do not postpone it.
  if (slot.close_timer) return;
  slot.close_timer = start_delayed_step(
      k_popover_close, [gif, chat](ChatPreview& view, ViewContext& vcx) { close_popover_later(view, gif, chat, vcx); },
      cx);
}

void emoji::close_composer_popovers(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  EmojiPickerState& picker = *view.message_tools->emoji_picker;
  const bool gif_open = picker.gif_slot.state != PopoverSlot::k_closed;
  // The marker records the kind and chat of what was open, with the GIF slot taking precedence. It
  // is filled before the loop below, which wipes the states it is chosen from. With both slots
  // closed, an earlier marker stays as it was.
  if (gif_open) {
    picker.closed_marker = PopoverClosedMarker{1, picker.gif_slot.anchor};
  } else if (picker.emoji_slot.state != PopoverSlot::k_closed) {
    picker.closed_marker = PopoverClosedMarker{0, picker.emoji_slot.anchor};
  }
  // Both slots are reset in full, hover flags included, so that no stale flag holds the next
  // popover open.
  for (PopoverSlot* slot : {&picker.emoji_slot, &picker.gif_slot}) {
    slot->close_timer.reset();
    slot->state = PopoverSlot::k_closed;
    slot->button_hovered = false;
    slot->popover_hovered = false;
  }
  // Relies on the value read before the loop, since the GIF slot is closed by now.
  if (gif_open) picker.gif_load_task.reset();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
