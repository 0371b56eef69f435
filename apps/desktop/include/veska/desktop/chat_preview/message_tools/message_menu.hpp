#pragma once

/// The message menu and the two cards it leads to: the rows the menu shows
/// for a message, its quick-reaction strip, the pop-up entries the chat
/// pop-ups share, the reveal that grows a menu from the pointer, the delete
/// confirmation's rules and the pin dialog's scopes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/task.hpp"

namespace veska::desktop::chat_preview {

/// The menu's width for the width it may use: clamp(available − 16, 1, 256).
[[nodiscard]] float message_menu_width(float available_width);
/// How many emoji the strip shows at menu width `width` (before "Все
/// реакции"): min(max(floor((W − 12) / 32), 1) − 1, 6).
[[nodiscard]] std::size_t strip_emoji_count(float width);
/// The strip's emoji: `recent` in order, then `favorite` and the six
/// defaults, each only once, cut to `count`.
[[nodiscard]] std::vector<std::string> quick_reaction_emoji(std::vector<std::string> recent,
                                                            const std::optional<std::string>& favorite,
                                                            std::size_t count);
/// The top and bottom margin of a modal card in an area `height` high:
/// min(0.25 H, max(0.08 H, 44)).
[[nodiscard]] float modal_margin(float height);
/// The card's greatest height there: max(H − 2m, 1).
[[nodiscard]] float modal_max_height(float height);

// --- The reveal ---

/// The reveal's progress at fraction `t` of its 140 ms: 0.58 + 0.42 × (1 − (1 − t)³).
[[nodiscard]] float reveal_progress(float t);
/// The part of `bounds` shown at `progress`: grown from `anchor` (clamped
/// into the bounds) to the whole bounds at 1.
[[nodiscard]] quirn::Bounds reveal_clip(quirn::Bounds bounds, quirn::Point anchor, float progress);

/// A menu revealed from an anchor point: laid out as its child, drawn inside
/// the clip `reveal_clip` gives while its progress is below 1.
class AnchoredReveal final : public quirn::Element {
 public:
  AnchoredReveal(quirn::AnyElement child, quirn::Point anchor, float progress = 1.0F)
      : m_child(std::move(child)), m_anchor(anchor), m_progress(progress) {}
  void set_progress(float progress);

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override;
  void prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) override;
  void paint(quirn::Bounds bounds, quirn::ElementContext& cx) override;

 private:
  template <class F>
  void clipped(quirn::Bounds bounds, quirn::ElementContext& cx, F&& f);

  quirn::AnyElement m_child;
  quirn::Point m_anchor;
  float m_progress = 1.0F;
};

/// The pop-up's appear animation: `element` revealed from `anchor` over
/// 140 ms under the id `id`, or returned unchanged when `suppress` is set or
/// animations are not allowed (the synced preference, the system setting).
[[nodiscard]] quirn::AnyElement with_appear_animation(const ChatPreview& view, const quirn::App& app, std::string id,
                                                      quirn::AnyElement element, quirn::Point anchor, bool suppress);

// --- The pop-up entries the chat pop-ups share ---

/// "Назначить быстрой реакцией": stores `emoji` as the quick reaction.
[[nodiscard]] quirn::Div quick_reaction_menu_item(RootViewHandle handle, std::string emoji, std::size_t chat);
/// "Поиск по истории": opens the history search of chat `chat`.
[[nodiscard]] quirn::Div history_search_menu_item(RootViewHandle handle, std::size_t chat);
/// "Отмена": closes the pop-up.
[[nodiscard]] quirn::Div cancel_menu_item(RootViewHandle handle);
/// "Удалить переписку": closes the pop-up, then deletes chat `chat`'s history.
[[nodiscard]] quirn::Div delete_conversation_menu_item(RootViewHandle handle, std::size_t chat);
/// The attachment pop-up's save entry labelled `label`: closes the pop-up,
/// then saves attachment `attachment` of message `position`.
[[nodiscard]] quirn::Div save_attachment_menu_item(RootViewHandle handle, std::string label, std::size_t chat,
                                                   std::uint64_t position, std::size_t attachment, bool save_as);
/// A quick-reaction button of the strip: the emoji is its id, name and text;
/// a click closes the menu and toggles the reaction.
[[nodiscard]] quirn::Div quick_reaction_button(std::string emoji, std::size_t chat, std::uint64_t position,
                                               RootViewHandle handle);

// --- The delete confirmation ---

/// Puts the delete card into overlay layer `DeleteMessageCard` and the pin
/// dialog into layer `PinDialogs` of `view`.
void install_message_menu_layers(ChatPreview& view);

/// A community role as the members list keeps it: owner 0, admin 1,
/// moderator 2, member 3.
/// Whether a user of role `own` may delete for everyone a message of an
/// author of role `author` (none: the author is not among the members).
[[nodiscard]] bool role_may_delete_for_everyone(std::uint8_t own, std::optional<std::uint8_t> author);

/// The chat popup's one focus slot on `element` (the message menu, the pin
/// popup or the delete confirmation card): it takes the focus when the popup
/// asked for it, and Escape pressed inside reaches the chat view's cascade.
void hold_popup_focus(ChatPreview& view, quirn::Div& element, quirn::ElementContext& ecx, ViewContext& cx);
/// Up and Down, Tab and Shift+Tab (Home and End: the first and the last)
/// move the focus among the stops inside the popup of `element`, which holds
/// the popup's focus.
void step_popup_focus_with_arrows(ChatPreview& view, quirn::Div& element);

}  // namespace veska::desktop::chat_preview
