#pragma once

/// The emoji surface on the root view: the picker, the emoji and GIF popover,
/// tones and the animated emoji loads. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::emoji {

// --- Animated emoji loads ---
/// Chat `chat`'s server's animated-emoji index when it lists something.
[[nodiscard]] const ChatPreview::AnimatedEmojiIndex* animated_emoji_manifest_for_chat(const ChatPreview& view,
                                                                                      std::size_t chat);
/// Asks once for the animation of `key` of chat `chat`'s server.
void fetch_animated_emoji(ChatPreview& view, std::size_t chat, std::string key, ViewContext& cx);

// --- Picker ---
/// The emoji picker for chat `chat`: picks react to `reaction_target`
/// when one is given, else are typed into the caption or the composer.
/// Needs the message tools.
[[nodiscard]] quirn::AnyElement render_emoji_picker(ChatPreview& view, std::size_t chat,
                                                    std::optional<std::uint64_t> reaction_target,
                                                    std::optional<float> fixed_height, std::size_t columns, bool docked,
                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// The search row of a picker: the input with its magnifier.
[[nodiscard]] quirn::AnyElement render_picker_search_field(ChatPreview& view, const quirn::Entity<ui::TextInput>& input,
                                                           ViewContext& cx);

// --- Popover ---
/// The composer's emoji and GIF panel, floating (a popover `height_basis`
/// high at most) or docked (filling its parent, `width` wide).
[[nodiscard]] quirn::AnyElement render_emoji_gif_popover(ChatPreview& view, std::size_t chat, bool floating,
                                                         float height_basis, float width, quirn::ElementContext& ecx,
                                                         ViewContext& cx);
/// Opens the skin-tone choice for `base` (none: for every emoji), or
/// closes it when it is open for the same; holds a hover-opened popover.
void toggle_skin_tone_choice(ChatPreview& view, std::optional<std::string> base, ViewContext& cx);
/// A tone option clicked: stores the choice (for `base`, or the default
/// tone for every emoji), saves it, and for one emoji picks `option`.
void choose_emoji_tone(ChatPreview& view, std::string option, std::optional<std::string> base, std::size_t chat,
                       std::optional<std::uint64_t> reaction_target, ViewContext& cx);
/// A left press on a cell of an emoji with tones: its choice opens after 500 ms.
void start_emoji_long_press(ChatPreview& view, std::string base, ViewContext& cx);
/// Drops the pending long press.
void cancel_emoji_long_press(ChatPreview& view);
/// The choice closed from outside it (docked form); whether it was open.
bool close_skin_tone_choice(ChatPreview& view, ViewContext& cx);
/// The emoji picked from a cell (the long press dropped; a click on the
/// emoji whose choice is open does nothing more).
void pick_emoji_cell(ChatPreview& view, std::size_t chat, std::optional<std::uint64_t> reaction_target,
                     std::string base, std::string display, ViewContext& cx);
/// Closes the composer's emoji and GIF popovers at once (their pending
/// closes dropped), as a recording or another surface taking the composer
/// needs.
void close_composer_popovers(ChatPreview& view, ViewContext& cx);
void set_emoji_popover_hover(ChatPreview& view, std::size_t chat, std::uint8_t kind, std::uint8_t part, bool hovered,
                             ViewContext& cx);

}  // namespace veska::desktop::chat_preview::emoji
