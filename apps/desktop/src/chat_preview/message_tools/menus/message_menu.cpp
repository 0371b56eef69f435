// The message context menu: which rows a message offers, the quick-reaction
// strip, the pin choices, and the element tree rebuilt from the root view on
// every render while the chat popup holds a message menu. The menu keeps no
// state; its rows act through a weak handle of the view.

#include <algorithm>
#include <cmath>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/quirn/anchored.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"

namespace veska::desktop::chat_preview {
namespace {

// The strip is filled from these after the recent and favourite emoji. There are as many of them
// as the cap of 6 in strip_emoji_count, so even an account with no recent emoji and no favourite
// gets a full strip.
constexpr std::array<std::string_view, 6> k_default_reactions = {"👍", "❤️", "😂", "😮", "😢", "🔥"};
const quirn::Hsla k_panel_background = quirn::hsla(0.63636F, 0.2F, 0.10784F, 1.0F);
const quirn::Hsla k_panel_border = quirn::hsla(0, 0, 1.0F, 0.06F);
const quirn::Hsla k_icon_colour = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1.0F);
const quirn::Hsla k_danger_colour = quirn::hsla(0, 1.0F, 0.6333F, 1.0F);
// Both numbers are used to draw the menu and to place it. place_message_menu adds them up by hand,
// so the drawn strip must keep this height and the column this gap.
constexpr float k_strip_height = 38;
constexpr float k_menu_gap = 6;
/// How far the menu keeps inside the window's edges.
constexpr float k_window_margin = 8;
/// An entry row's height, and a separator's with its margins.
constexpr float k_entry_height = 31;
// A separator takes 1 + 2 * 3 = 7 of height. action_list_height counts that and separator() draws
// it, from the same two constants.
constexpr float k_separator_line = 1;
constexpr float k_separator_margin = 3;
/// The action list's padding and border, on each side.
constexpr float k_list_padding = 5;
constexpr float k_list_border = 1;
/// The message list's items before its first message row: the header item.
constexpr std::size_t k_rows_before_messages = 1;

// The result points into entry.messages, so it must not outlive a change to that list. Null means
// the position is not among the loaded messages, which makes message_menu_rows offer no menu at
// all.
const ChatMessage* menu_loaded_row(const ChatEntry& entry, std::uint64_t position) {
  const auto row = std::ranges::find(entry.messages, position, &ChatMessage::id);
  return row == entry.messages.end() ? nullptr : &*row;
}

/// A server attachment of media type exactly "video/mp4", or one flagged animated.
bool plays_as_gif(const AttachmentItem& item) {
  return (item.server && item.server->media_type == "video/mp4") || item.animated;
}


// Leaves pin_scope, attachment and visual at their defaults; the callers that need them set them
// on the returned row.
MessageMenuRow menu_row(MessageMenuAction action, std::string label, std::string_view icon) {
  MessageMenuRow row;
  row.action = action;
  row.label = std::move(label);
  row.icon = icon;
  return row;
}

/// The unread row's label: "Снять отметку" only on the message carrying the mark.
bool carries_unread_mark(const ChatPreview& view, std::size_t chat, std::uint64_t position) {
  // A chat with no reading entry, no loaded state or no mark counts as unmarked, so the optionals
  // are tested in that order before the value is read.
  const auto entry = view.reading.find(chat);
  if (entry == view.reading.end() || !entry->second.state || !entry->second.state->marked) return false;
  return static_cast<std::uint64_t>(entry->second.state->marked->value()) == position;
}

}  // namespace

// --- The rules ---

float message_menu_width(float available_width) { return std::clamp(available_width - 16.0F, 1.0F, 256.0F); }

// Takes 12 off for the strip's padding and border (5 + 5 + 1 + 1), cuts the rest into slots of 32
// and keeps one slot for the button that opens all reactions. Width 256 gives 244 / 32 = 7.6, so 7
// slots and 6 emoji; width 100 gives 2 slots and 1 emoji. The floor of one slot keeps the
// subtraction from wrapping below zero, so a very narrow strip holds just the button.
std::size_t strip_emoji_count(float width) {
  const float slots = std::max(std::floor((width - 12.0F) / 32.0F), 1.0F);
  return std::min<std::size_t>(static_cast<std::size_t>(slots) - 1, 6);
}

// Priority is by order of insertion: recent emoji, then the favourite, then the defaults, cut to
// `count` at the end. With recent 🔥 👍, favourite 😢 and a count of 4 the result is 🔥 👍 😢 ❤️. Enough
// recent emoji can therefore push the favourite out.
std::vector<std::string> quick_reaction_emoji(std::vector<std::string> recent,
                                              const std::optional<std::string>& favorite, std::size_t count) {
  std::vector<std::string> list;
  auto add = [&](std::string_view emoji) {
    // Duplicates are found by comparing bytes, so the same symbol written with and without a
    // variation selector counts as two emoji.
    if (!emoji.empty() && std::ranges::find(list, emoji) == list.end()) list.emplace_back(emoji);
  };
  for (const std::string& emoji : recent) add(emoji);
  if (favorite) add(*favorite);
  for (const std::string_view emoji : k_default_reactions) add(emoji);
  if (list.size() > count) list.resize(count);
  return list;
}

// A margin of 8% of the height but at least 44, and never more than a quarter of the height.
// Height 800 gives 64, height 400 gives 44 because 8% is just 32, and height 100 gives 25 because
// 44 would leave too little room.
float modal_margin(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

// Since the margin is at most a quarter, at least half of the height remains: 800 leaves 672 and
// 100 leaves 50. The floor of 1 matters just for heights below 2.
float modal_max_height(float height) { return std::max(height - 2.0F * modal_margin(height), 1.0F); }

// --- The pin choices and the rows ---

std::vector<PinOption> message_tools::menus::pin_options(const ChatPreview& view, std::size_t chat,
                                                         const protocol::Uuid& message) {
  // A message with a nil id cannot be matched against the pins, and without a reading state the
  // pins are unknown. Both cases give an empty list, which message_menu_rows turns into no pin
  // rows.
  const auto entry = view.reading.find(chat);
  if (entry == view.reading.end() || !entry->second.state || message.is_nil()) return {};
  const auto& state = *entry->second.state;
  // The two scopes are pinned independently, so a pin counts only when both its scope and its
  // message match.
  const auto pinned = [&](bool shared) {
    return std::ranges::any_of(state.pins, [&](const client_core::message_actions::MessagePin& pin) {
      return pin.shared == shared && pin.message.id == message;
    });
  };
  // Scope 0 is offered whenever the state is known, scope 1 just when the chat allows shared pins.
  // For a message pinned only for everyone the result is scope 0 with not_pinned true and scope 1
  // with not_pinned false.
  std::vector<PinOption> options{PinOption{message, 0, !pinned(false)}};
  if (state.can_share_pin) options.push_back(PinOption{message, 1, !pinned(true)});
  return options;
}

// Decides the rows from the view's current state, without changing it. Placement and rendering
// both work from this list, so the measured height matches what is drawn. An empty optional means
// there is no menu: the chat index is out of range or the message is not loaded. A returned list
// ends with the delete row.
std::optional<std::vector<MessageMenuRow>> message_tools::menus::message_menu_rows(
    const ChatPreview& view, std::size_t chat, std::uint64_t position, std::optional<std::size_t> attachment) {
  if (chat >= view.chats.size()) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  const ChatMessage* row = menu_loaded_row(entry, position);
  if (row == nullptr) return std::nullopt;
  const bool may_write = entry.may_write;
  // Stays null when the message has no record here, so each use below tests it first.
  const LoadedMessage* loaded = nullptr;
  if (view.message_tools) {
    const auto found = view.message_tools->loaded_messages.find({chat, position});
    if (found != view.message_tools->loaded_messages.end()) loaded = &found->second;
  }
  const auto gif_like = chat_rules::first_video_attachment(view, chat, position);
  // The attachment the save and GIF rows act on, as its index and a pointer into the view. The one
  // the menu was opened on wins, then the first video, then the record's first attachment as index
  // 0. An index that no longer resolves falls through to the next choice. The rows store just the
  // index, because the pointer is good for this call alone.
  std::optional<std::pair<std::size_t, const AttachmentItem*>> target;
  if (attachment) {
    if (const AttachmentItem* item = chat_rules::attachment_of(view, chat, position, *attachment))
      target.emplace(*attachment, item);
  }
  if (!target && gif_like) target = gif_like;
  if (!target && loaded != nullptr && loaded->first_attachment) target.emplace(0, &*loaded->first_attachment);
  const AttachmentItem* gif = target && plays_as_gif(*target->second) ? target->second : nullptr;
  const bool reading_state = message_tools::server::chat_server_supports_reading_state(view, chat);

  std::vector<MessageMenuRow> rows;
  if (may_write) rows.push_back(menu_row(MessageMenuAction::Reply, "Ответить", "icons/message-circle.svg"));
  // Asks whether part of this message is selected at the moment. The row does not carry the
  // fragment; reply_with_quote asks again on the click.
  if (may_write && reading_state &&
      ask_operation(view.message_list_operations->selected_quote_fragment, std::optional<QuoteFragment>{}, view, chat,
                    position)) {
    rows.push_back(menu_row(MessageMenuAction::ReplyWithQuote, "Ответить фрагментом", "icons/quote.svg"));
  }
  // A message with a video is not editable here, nor is one recorded as legacy saved media.
  // Without a loaded record the second test passes.
  if (may_write && row->outgoing && !gif_like && (loaded == nullptr || !loaded->legacy_saved_media)) {
    rows.push_back(menu_row(MessageMenuAction::Edit, "Редактировать", "icons/pencil.svg"));
  }
  const std::vector<PinOption> options = pin_options(view, chat, row->server_id);
  // Yields at most one Pin and one Unpin row, each with the first scope in the matching state. If
  // neither scope is pinned, there is a single Pin row with scope 0. If scope 0 is pinned and
  // scope 1 is not, there is a Pin row for scope 1 and an Unpin row for scope 0.
  for (const bool wanted : {true, false}) {
    const auto option = std::ranges::find(options, wanted, &PinOption::not_pinned);
    if (option == options.end()) continue;
    MessageMenuRow pin = wanted ? menu_row(MessageMenuAction::Pin, "Закрепить", "icons/pin.svg")
                                : menu_row(MessageMenuAction::Unpin, "Открепить", "icons/pin.svg");
    pin.pin_scope = option->scope;
    rows.push_back(std::move(pin));
  }
  // The condition matches the rows above: writing gives at least the reply row, and any pin option
  // gives a pin row. Otherwise nothing stands above the line and it is left out.
  if (may_write || !options.empty()) rows.push_back(menu_row(MessageMenuAction::Separator, "", ""));
  // Text of nothing but white space offers no copying. Neither does the word "Вложение" on a
  // message with a recorded attachment; without such an attachment the same word is ordinary text.
  const std::string_view shown = base::trim_white_space(row->text);
  if (!shown.empty() && !(loaded != nullptr && loaded->first_attachment && shown == "Вложение")) {
    rows.push_back(menu_row(MessageMenuAction::CopyText, "Копировать текст", "icons/copy.svg"));
  }
  if (message_tools::forwarding::can_forward_message(view, chat, position)) {
    rows.push_back(menu_row(MessageMenuAction::Forward, "Переслать", "icons/share-2.svg"));
  }
  // Saving needs more than forwarding does: a chat whose content may go anywhere, a server context
  // and a message that already has its server id. In the favourites chat itself the row is left
  // out.
  if (!entry.favourites && message_tools::forwarding::chat_forward_scope(view, chat).scope == ForwardScope::Anywhere &&
      message_tools::server::chat_server_context(view, chat).has_value() && !row->server_id.is_nil()) {
    rows.push_back(menu_row(MessageMenuAction::SaveToFavourites, "Сохранить в Избранное", "icons/bookmark.svg"));
  }
  // One's own message was never unread: only a mark already on it is offered, to take it off.
  if (reading_state && !entry.favourites && (!row->outgoing || carries_unread_mark(view, chat, position))) {
    const bool marked = carries_unread_mark(view, chat, position);
    rows.push_back(marked ? menu_row(MessageMenuAction::ToggleUnread, "Снять отметку", "icons/check.svg")
                          : menu_row(MessageMenuAction::ToggleUnread, "Пометить непрочитанным", "icons/mail.svg"));
  }
  if (target) {
    // The download state is asked just for files that are not visual media; for those, any state
    // other than k_not_saved switches the label to showing the file.
    const bool visual = target->second->is_visual_media();
    std::string label =
        visual ? "Сохранить как…"
        : ask_operation(view.media_operations->attachment_download_state, media::downloads::k_not_saved, view,
                        *target->second) != media::downloads::k_not_saved
            ? "Показать скачанный файл"
            : "Сохранить файл";
    MessageMenuRow save = menu_row(MessageMenuAction::SaveAttachment, std::move(label), "icons/download.svg");
    // The index and the visual flag travel with the row, because render_message_menu builds this
    // row's listener from them and not from `target`.
    save.attachment = target->first;
    save.visual = visual;
    rows.push_back(std::move(save));
  }
  // Both GIF rows need the server's record of the attachment. An item that is merely flagged
  // animated passes plays_as_gif but gets neither row.
  const bool server_gif = gif != nullptr && gif->server != nullptr;
  if (server_gif) {
    MessageMenuRow save_gif = menu_row(MessageMenuAction::SaveGif, "Сохранить в GIF", "icons/bookmark.svg");
    save_gif.attachment = target->first;
    rows.push_back(std::move(save_gif));
  }
  rows.push_back(menu_row(MessageMenuAction::Separator, "", ""));
  if (server_gif) {
    MessageMenuRow report = menu_row(MessageMenuAction::ReportGif, "Пожаловаться на GIF", "icons/info.svg");
    report.attachment = target->first;
    rows.push_back(std::move(report));
  }
  rows.push_back(menu_row(MessageMenuAction::Delete, "Удалить", "icons/trash-2.svg"));
  return rows;
}

// --- The rows' actions ---

void message_tools::menus::reply_with_quote(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                            ViewContext& cx) {
  // The fragment is copied out before start_reply gets to change the view, so the quote does not
  // depend on the selection surviving that call.
  std::optional<QuoteFragment> fragment = ask_operation(view.message_list_operations->selected_quote_fragment,
                                                        std::optional<QuoteFragment>{}, view, chat, position);
  if (!fragment) return;
  message_tools::composer::start_reply(view, chat, position, cx);
  if (!view.message_tools) return;
  ConversationTools& state = view.message_tools->conversation(chat);
  // The quote is attached only if the conversation now replies to this very message. Otherwise it
  // would end up on a reply to another message, or on none.
  if (!state.reply_target || state.reply_target->position != position) return;
  state.quote = std::move(*fragment);
  cx.notify();
}

void message_tools::menus::toggle_unread_mark(ChatPreview& view, std::size_t chat, bool set, std::uint64_t position,
                                              ViewContext& cx) {
  (void)dismiss_topmost_overlay(view, cx);
  // The menu is already closed by this point, so a position that cannot be converted still closes
  // it and just leaves the mark as it was.
  auto at = protocol::Position::create(static_cast<std::int64_t>(position));
  if (!at) return;
  // A new mark at the message, or the marked message's mark taken back.
  if (set) {
    // Exactly one of the two optional positions is filled: the first sets a mark, the second, in
    // the other branch, names the mark to take back.
    run_operation(view.reading_operations->set_reading_mark, view, chat, std::optional(*at),
                  std::optional<protocol::Position>(), cx);
  } else {
    run_operation(view.reading_operations->set_reading_mark, view, chat, std::optional<protocol::Position>(),
                  std::optional(*at), cx);
  }
}

void message_tools::menus::set_quick_reaction(ChatPreview& view, std::size_t chat, std::string emoji, ViewContext& cx) {
  // Signed in, the account's synced preferences keep it; the local example
  // stores nothing, and the hint confirms the choice in both.
  if (view.online && view.online->session && view.shared_preferences) {
    view.shared_preferences->modify(
        [&](Preferences& preferences) { preferences.favorite_reaction = std::move(emoji); });
  }
  // The index guards just the hint. With a chat out of range the preference is still stored and
  // the overlay still closed.
  if (chat < view.chats.size())
    message_tools::state::show_conversation_hint(view, chat, "Быстрая реакция сохранена", std::nullopt, cx);
  (void)dismiss_topmost_overlay(view, cx);
}

namespace {

/// The listener of a menu row.
quirn::Handler<quirn::ClickEvent> row_listener(RootViewHandle handle, std::size_t chat, std::uint64_t position,
                                               MessageMenuRow row, quirn::Point anchor, bool marked) {
  // Everything is captured by value, since the click comes after the render that built the row and
  // its local list are gone. The view is reached through the handle.
  return [=](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      switch (row.action) {
        case MessageMenuAction::Reply:
          // The popup is dropped directly and not through ChatPreview::dismiss_topmost_overlay,
          // which would hand the focus back to the element remembered for the popup, or to the
          // composer, just as the reply starts.
          if (view.message_tools) view.message_tools->chat_popup.reset();
          message_tools::composer::start_reply(view, chat, position, cx);
          break;
        case MessageMenuAction::ReplyWithQuote:
          if (view.message_tools) view.message_tools->chat_popup.reset();
          message_tools::menus::reply_with_quote(view, chat, position, cx);
          break;
        case MessageMenuAction::Edit:
          if (view.message_tools) view.message_tools->chat_popup.reset();
          message_tools::composer::begin_message_edit(view, chat, position, cx);
          break;
        case MessageMenuAction::Pin:
        case MessageMenuAction::Unpin: {
          // The pin flag in bit 0, the selected scope in bit 8.
          const std::uint64_t flags = (row.action == MessageMenuAction::Pin ? 1U : 0U) |
                                      (static_cast<std::uint64_t>(row.pin_scope) << 8U);
          // Replaces the menu with the confirmation popup, which carries the message in key_a and
          // the flags in key_b. Pinning with scope 1 gives 1 | 256 = 257, unpinning with scope 1
          // gives 256 and unpinning with scope 0 gives 0.
          message_tools::menus::open_chat_popover(
              view, ChatPopup{ChatPopupKind::PinConfirm, chat, position, flags, false, anchor}, cx);
          break;
        }
        case MessageMenuAction::CopyText:
          message_tools::forwarding::copy_message_text(view, chat, position, cx);
          break;
        case MessageMenuAction::Forward:
          message_tools::forwarding::open_forward_dialog(view, chat, position, cx);
          break;
        case MessageMenuAction::SaveToFavourites:
          message_tools::forwarding::save_to_favourites(view, chat, position, cx);
          break;
        case MessageMenuAction::ToggleUnread:
          // Acts on the state the row was drawn with, so the click does what its label said even
          // if the mark has changed since.
          message_tools::menus::toggle_unread_mark(view, chat, !marked, position, cx);
          break;
        case MessageMenuAction::Delete:
          message_tools::menus::open_delete_confirmation(view, chat, position, cx);
          break;
        // Nothing to do here: render_message_menu gives the attachment and GIF rows their own
        // listeners, and a separator takes no clicks.
        case MessageMenuAction::SaveAttachment:
        case MessageMenuAction::SaveGif:
        case MessageMenuAction::ReportGif:
        case MessageMenuAction::Separator: break;
      }
    });
  };
}

// Kept from shrinking by flex_none, so that a capped list scrolls instead of squeezing its lines
// and the height counted by action_list_height stays right.
quirn::AnyElement separator() {
  return quirn::div()
      .h(k_separator_line)
      .mt(quirn::px(k_separator_margin))
      .mb(quirn::px(k_separator_margin))
      .ml(quirn::px(8))
      .mr(quirn::px(8))
      .flex_none()
      .bg(k_panel_border);
}

// The label doubles as the element's id, so two rows with the same label in one menu would share
// an id. message_menu_rows keeps to this by adding at most one row for each label.
quirn::AnyElement entry_row(MessageMenuRow row, quirn::Handler<quirn::ClickEvent> listener) {
  const bool danger = row.action == MessageMenuAction::Delete;
  quirn::Div entry = quirn::div()
                         .id(quirn::ElementId(row.label))
                         .accessibility(quirn::AccessibilityRole::Button, row.label)
                         .w_full()
                         .h(k_entry_height)
                         .flex_none()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(10)
                         .pl(9)
                         .pr(9)
                         .rounded(8)
                         .cursor_pointer()
                         // A stop of the menu: the arrows and Tab move the
                         // highlight onto it, Enter or Space run it.
                         .focusable()
                         .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
                         .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
                         .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
                         .on_click(std::move(listener));
  // Colours the label alone: the icon below sets its own colour, so the delete row has a red text
  // beside an ordinary icon.
  if (danger) entry.text_color(k_danger_colour);
  entry.child(quirn::div().w(16).h(16).flex_none().child(
      quirn::svg().path(std::string(row.icon)).size(16).text_color(k_icon_colour)));
  // The label is moved out last, after the id and the accessibility name have taken their copies.
  // The zero minimum width lets a long label shrink inside the row instead of widening it.
  entry.child(quirn::div().min_w(0).child(quirn::text(std::move(row.label))));
  return entry;
}

}  // namespace

quirn::Div quick_reaction_button(std::string emoji, std::size_t chat, std::uint64_t position, RootViewHandle handle) {
  quirn::Div button = round_icon_button(emoji, emoji);
  button.cursor_pointer().text_size(19).line_height_px(24).child(quirn::text(emoji));
  // The emoji is moved into the listener last, because the button's name and its text above still
  // need it. The click toggles the reaction, so pressing the same button is also the way to take
  // it back.
  button.on_click([handle = std::move(handle), chat, position, emoji = std::move(emoji)](const quirn::ClickEvent&,
                                                                                         quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
      message_tools::server::toggle_reaction(view, chat, EmojiUse::Reaction, position, emoji, cx);
    });
  });
  return button;
}

namespace {

/// The attachment the menu of `popup` was opened on, if any.
std::optional<std::size_t> menu_attachment(const ChatPopup& popup) {
  // The flag is what tells attachment 0 from no attachment, as key_b holds 0 in both cases.
  return popup.flag ? std::optional<std::size_t>(static_cast<std::size_t>(popup.key_b)) : std::nullopt;
}

// The height left for the list: 16 is the window margin of 8 at top and bottom, and 60 adds the
// strip's 38 and the gap of 6. A viewport 600 high allows 540 with the strip and 584 without. The
// same cap limits the drawn list and the height used to place it.
float action_list_cap(float viewport_height, bool may_write) {
  return std::max(viewport_height - (may_write ? 60.0F : 16.0F), 1.0F);
}

/// The action list's height for `rows`, up to its cap: it scrolls beyond.
float action_list_height(const std::vector<MessageMenuRow>& rows, float cap) {
  // Starts with padding and border on both sides, 2 * (5 + 1) = 12. Seven entries and two
  // separators then make 12 + 7 * 31 + 2 * 7 = 243.
  float content = 2 * (k_list_padding + k_list_border);
  for (const MessageMenuRow& row : rows) {
    content += row.action == MessageMenuAction::Separator ? k_separator_line + 2 * k_separator_margin : k_entry_height;
  }
  return std::min(content, cap);
}

// Computed afresh from the rows and the viewport. The origin is the strip's corner in a chat one
// may write in, and the list's own corner otherwise.
struct MenuPlacement {
  /// The menu's top left corner in the window.
  quirn::Point origin;
  /// The room between the strip's gap and the action list.
  float list_drop = 0;
};

/// The action list hangs from the pointer, so the message above the pointer
/// stays in view, and the strip sits just above the message's row, so the
/// reactions never hide what they react to; each keeps inside the window,
/// the strip always above the list. When the list has no room below the
/// pointer (the last message above the composer), lifting it would lay it
/// over the message it belongs to, so the whole menu opens above the
/// message's top instead, where there is room for it.
MenuPlacement place_message_menu(const ChatPreview& view, const ChatPopup& popup,
                                 const std::vector<MessageMenuRow>& rows, quirn::Size viewport) {
  // The chat index is used unchecked here. Both callers come this far only after message_menu_rows
  // returned a list, which it refuses for an index out of range.
  const quirn::Point pointer = popup.anchor;
  const bool may_write = view.chats[popup.chat].may_write;
  const quirn::Size list{message_menu_width(viewport.width),
                         action_list_height(rows, action_list_cap(viewport.height, may_write))};
  const quirn::Point list_at =
      quirn::Anchored::place(pointer, list, quirn::Corner::TopLeft, k_window_margin, viewport);
  // A row not laid out yet counts as starting at the pointer's line.
  const ChatEntry& entry = view.chats[popup.chat];
  // The smaller of the pointer's line and the row's top, so the strip is never placed by a line
  // below the pointer.
  float message_top = pointer.y;
  const auto row = std::ranges::find(entry.messages, popup.key_a, &ChatMessage::id);
  if (row != entry.messages.end()) {
    // The list widget counts its header as item 0, so the message at index 2 is item 3. Without
    // the shift the bounds would be those of the row above.
    const auto item = static_cast<std::size_t>(row - entry.messages.begin()) + k_rows_before_messages;
    if (const auto bounds = entry.message_list.bounds_for_item(item)) {
      message_top = std::min(message_top, bounds->origin.y);
    }
  }
  const float above_list = may_write ? k_strip_height + k_menu_gap : 0.0F;
  // With a viewport 800 high, the pointer at 700 and a list of 243, the list would end at 943,
  // past 792. For a message starting at 660 the menu then begins at 660 - 6 - 44 - 243 = 367 and
  // ends 6 above the message. If that start fell above the window margin, the placement below
  // applies instead.
  if (pointer.y + list.height > viewport.height - k_window_margin) {
    const float top = message_top - k_menu_gap - above_list - list.height;
    if (top >= k_window_margin) return {{list_at.x, top}, 0};
  }
  if (!may_write) return {list_at, 0};
  // With the message at 260 and the list at 300 the strip goes to 216, the list stays at 300 and
  // the drop is 300 - 216 - 44 = 40. Near the top, with the message at 20 and the list at 30, the
  // strip is held at 8 and the list is pushed down to 52, with no drop.
  const float strip_top = std::max(std::min(message_top, list_at.y) - above_list, k_window_margin);
  const float list_top = std::max(list_at.y, strip_top + above_list);
  return {{list_at.x, strip_top}, list_top - strip_top - above_list};
}

}  // namespace

quirn::Point message_tools::menus::message_menu_origin(const ChatPreview& view, const ChatPopup& popup,
                                                       quirn::Size viewport) {
  // Without a menu to measure, the pointer itself is the answer. Otherwise the rows are built the
  // same way as for rendering, so this is the corner the rendered menu is laid out for.
  if (popup.chat >= view.chats.size()) return popup.anchor;
  const auto rows = message_menu_rows(view, popup.chat, popup.key_a, menu_attachment(popup));
  if (!rows) return popup.anchor;
  return place_message_menu(view, popup, *rows, viewport).origin;
}

std::optional<quirn::AnyElement> message_tools::menus::render_message_menu(ChatPreview& root_view,
                                                                           const ChatPopup& popup, quirn::Size viewport,
                                                                           quirn::ElementContext& /*ecx*/,
                                                                           ViewContext& cx) {
  const std::size_t chat = popup.chat;
  const std::uint64_t position = popup.key_a;
  std::optional<std::vector<MessageMenuRow>> rows =
      message_menu_rows(root_view, chat, position, menu_attachment(popup));
  // The message may have left the loaded list since the popup was opened; nothing is drawn then,
  // and the popup itself is left alone.
  if (!rows) return std::nullopt;
  const MenuPlacement placement = place_message_menu(root_view, popup, *rows, viewport);
  const bool may_write = root_view.chats[chat].may_write;
  const float width = message_menu_width(viewport.width);
  const RootViewHandle handle = cx.weak_entity();
  // Read once for all rows, so the listeners toggle from the state that this render shows.
  const bool marked = carries_unread_mark(root_view, chat, position);

  // The menu sits over the chat popup's backdrop, whose presses close it: its
  // two panels block the pointer, or a press on a row would reach the
  // backdrop too and close the menu before the row's click.
  quirn::Div menu = quirn::div()
                        .id("message-context-menu")
                        .accessibility(quirn::AccessibilityRole::Group, std::string("Действия с сообщением"))
                        .w(width)
                        .flex()
                        .flex_col()
                        .gap(k_menu_gap)
                        .text_size(13)
                        .line_height_px(18);
  // The same condition reserves the strip's height in action_list_cap and place_message_menu; the
  // three have to agree, or the list would sit off its computed place.
  if (may_write) {
    quirn::Div strip = quirn::div()
                           .id("message-reaction-strip")
                           .accessibility(quirn::AccessibilityRole::Group, std::string("Быстрые реакции"))
                           .w_full()
                           .h(k_strip_height)
                           .overflow_hidden()
                           .flex()
                           .flex_row()
                           .items_center()
                           .justify_between()
                           .pl(5)
                           .pr(5)
                           .rounded(9999)
                           .border(1)
                           .border_color(k_panel_border)
                           .bg(k_panel_background)
                           .occlude();
    for (std::string& emoji : quick_reaction_emoji(chat_rules::recent_reactions(root_view),
                                                   chat_rules::quick_reaction(root_view), strip_emoji_count(width))) {
      strip.child(quick_reaction_button(std::move(emoji), chat, position, handle));
    }
    // Takes the slot that strip_emoji_count held back, so the strip has room for it at any count
    // of emoji.
    quirn::Div more = round_icon_button("reactions-more", "Все реакции");
    more.cursor_pointer()
        .bg(quirn::hsla(0.6190F, 0.1707F, 0.0804F, 1.0F))
        .child(quirn::svg().path("icons/chevron-down.svg").size(15).text_color(k_icon_colour))
        .on_click([handle, chat, position, anchor = popup.anchor](const quirn::ClickEvent&,
                                                                  quirn::ElementContext& ecx2) {
          // Escape relies on that bit too: ChatPreview::dismiss_topmost_overlay sends an emoji
          // panel without it straight back to the composer, while this picker closes like the
          // other popups and returns the focus to where it was.
          forward_to_view(handle, ecx2.app(), [&](ChatPreview& view, ViewContext& vcx) {
            // Bit 0 of key_a marks the reaction picker; key_b is its message.
            open_chat_popover(view, ChatPopup{ChatPopupKind::EmojiPanel, chat, 1, position, false, anchor}, vcx);
          });
        });
    strip.child(std::move(more));
    menu.child(std::move(strip));
  }
  quirn::Div list = quirn::div()
                        .id("message-menu-actions")
                        .w_full()
                        .min_h(0)
                        .max_h(action_list_cap(viewport.height, may_write))
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .p(k_list_padding)
                        .border(k_list_border)
                        .border_color(k_panel_border)
                        .rounded(12)
                        .bg(k_panel_background)
                        .occlude();
  for (MessageMenuRow& row : *rows) {
    switch (row.action) {
      case MessageMenuAction::Separator: list.child(separator()); break;
      case MessageMenuAction::SaveAttachment:
        // The row is passed as a copy, because the other argument reads its fields and the order
        // in which arguments are evaluated is not fixed.
        list.child(entry_row(row, menu_save_attachment(handle, chat, position, row.attachment, row.visual ? 1 : 0)));
        break;
      case MessageMenuAction::SaveGif:
      case MessageMenuAction::ReportGif: {
        // The index is resolved now and the item copied into the listener, so a later click does
        // not depend on a pointer into the view. If the index does not resolve, the listener gets
        // an empty item.
        const AttachmentItem* item = chat_rules::attachment_of(root_view, chat, position, row.attachment);
        AttachmentItem gif = item != nullptr ? *item : AttachmentItem{};
        auto listener = row.action == MessageMenuAction::SaveGif ? menu_save_gif(handle, chat, std::move(gif))
                                                                 : menu_report_gif(handle, chat, std::move(gif));
        list.child(entry_row(row, std::move(listener)));
        break;
      }
      default: {
        // Built in its own statement, before the row is moved into entry_row; the listener needs
        // the action and the pin scope intact.
        auto listener = row_listener(handle, chat, position, row, popup.anchor, marked);
        list.child(entry_row(std::move(row), std::move(listener)));
        break;
      }
    }
  }
  // Added on top of the column's gap, which place_message_menu has already taken out of the drop.
  if (placement.list_drop > 0) list.mt(quirn::px(placement.list_drop));
  menu.child(std::move(list));
  return quirn::AnyElement(std::move(menu));
}

}  // namespace veska::desktop::chat_preview
