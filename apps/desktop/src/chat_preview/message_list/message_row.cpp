/*
 * Builds one row of the message list, from the reply or forwarded header down to the reaction
 * chips, and carries out what a row starts: opening its menu, jumping to an answered message,
 * highlighting a hit, fetching previews and removing a message. Rendering combines the chat's
 * messages with the loaded-messages cache in message_tools, keyed by chat index and message id.
 * Clicks and keys hold a weak handle plus ids and come back through forward_to_view, so they look
 * things up afresh. Highlights end by timer: each new one moves a token on, and a timer holding an
 * older token changes nothing.
 */
#include "veska/desktop/chat_preview/message_list/message_row.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "chat_preview/message_list/attachment_views.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_list/animations.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_list/reactions.hpp"
#include "veska/desktop/chat_preview/message_list/row_rules.hpp"
#include "veska/desktop/chat_preview/message_list/text_selection.hpp"
#include "veska/desktop/chat_preview/message_tools/chat_keys.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/composer.hpp"
#include "veska/ui/message.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace message_list {

// Picks the preview's second line in three steps: the quoted text, then the summary of the
// answered message, then the attachment placeholder. Trimming is only for the test, so a real
// quote keeps its own spaces. A quote of "  " with an answered summary of "plan.pdf" gives
// "plan.pdf"; with no answered summary it gives the placeholder, so the result is not blank.
std::string reply_summary(std::string_view quoted, std::optional<std::string_view> answered_summary) {
  const std::string_view trimmed = base::trim_white_space(quoted);
  if (!trimmed.empty() && trimmed != k_attachment_placeholder) return std::string(quoted);
  if (answered_summary && !base::trim_white_space(*answered_summary).empty()) return std::string(*answered_summary);
  return std::string(k_attachment_placeholder);
}

// A forward without a saved record gets the header. With one, the header depends on whether the
// saved message had itself been forwarded, so a message that was simply saved shows none.
bool shows_forwarded_header(const client_core::message_actions::Forwarded& forwarded) {
  return !forwarded.saved || forwarded.saved->was_forwarded;
}

// Turns the source chat and message id into a link. No source, a nil message id, or a chat that is
// neither a direct message nor a room gives nullopt, which forwarded_header takes as "not
// clickable".
std::optional<protocol::MessageLink> original_link(
    const std::optional<client_core::message_actions::ThreadMessage>& source) {
  if (!source || source->second.is_nil()) return std::nullopt;
  if (const auto* key = source->first.dm_key()) return protocol::MessageLink{*key, source->second};
  if (const auto* room = source->first.room_id()) return protocol::MessageLink{*room, source->second};
  return std::nullopt;
}

// One excerpt highlight is stored for the whole view, and each row asks whether it is the target.
// Both chat and message must match, because the stored highlight may belong to another chat.
std::optional<Excerpt> excerpt_for(const std::optional<ExcerptHighlight>& highlight, std::size_t chat,
                                   std::uint64_t message) {
  if (!highlight || highlight->chat != chat || highlight->message != message) return std::nullopt;
  return Excerpt{highlight->mode, highlight->position, highlight->text};
}

}  // namespace message_list

// The row's sections; a namespace of their own keeps their names apart from
// the other files of a unity build.
namespace row_sections {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

// The white 10 % look of a focused or current-hit action column.
void white_tenth(quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.1F)); }

// The text of the message the reply answers, when it is shown in the chat.
std::optional<std::string> answered_summary(const ChatPreview& view, std::size_t chat, std::uint64_t answered) {
  // Position 0 means there is no message in this chat to look up. render_message_row uses it for a
  // reply restored from a saved message, so that the preview keeps the saved text.
  if (answered == 0) return std::nullopt;
  // Searches the messages the chat currently holds. An answered message outside them gives
  // nullopt, and reply_summary then has only the quote or the placeholder to show.
  for (const ChatMessage& message : view.chats[chat].messages) {
    if (message.id != answered) continue;
    message_list::SummaryFacts facts;
    facts.voice = message.has_voice;
    if (view.message_tools) {
      const auto loaded = view.message_tools->loaded_messages.find({chat, message.id});
      // A name is passed on only for exactly one attachment. With a second one, or with no cache
      // entry, the name stays unset and message_summary works from the text and the voice flag.
      if (loaded != view.message_tools->loaded_messages.end() && loaded->second.first_attachment &&
          loaded->second.more_attachments.empty()) {
        facts.single_attachment_name = loaded->second.first_attachment->name;
      }
    }
    return message_list::message_summary(message.text, facts);
  }
  return std::nullopt;
}

// Draws the clickable quote above a message. The source argument decides what a click does: with a
// link, the original message is fetched through it; without one, open_reply jumps within this chat
// to reply.position and highlights the quoted text.
AnyElement reply_preview(const ChatPreview& view, std::size_t chat, const ChatMessage& message,
                         const LoadedMessage& loaded, const ReplyTarget& reply,
                         std::optional<protocol::MessageLink> source, ViewContext& cx) {
  const bool own = message.outgoing;
  const std::optional<std::string> answered = answered_summary(view, chat, reply.position);
  const std::string summary = message_list::reply_summary(
      reply.excerpt, answered ? std::optional<std::string_view>(*answered) : std::nullopt);
  // A known quote start ties the highlight to that position, which matters when the same words
  // occur twice in the answered message. Without it the mode is Anywhere and the position 0 below
  // is just a filler.
  const message_list::ExcerptMode mode =
      loaded.quote_start ? message_list::ExcerptMode::AtPosition : message_list::ExcerptMode::Anywhere;
  const std::size_t position = loaded.quote_start ? static_cast<std::size_t>(*loaded.quote_start) : 0;
  // The last byte is the opacity: own bubbles are darkened with black at 0x21, about 13 %, and
  // others lightened with white at 0x0C, about 5 %. Hover and keyboard focus share the stronger
  // pair, about 21 % and 9 %.
  const quirn::Hsla rest = own ? quirn::rgba(0x00000021) : quirn::rgba(0xFFFFFF0C);
  const quirn::Hsla lit = own ? quirn::rgba(0x00000035) : quirn::rgba(0xFFFFFF18);
  auto preview =
      div()
          .id(quirn::ElementId("reply-preview", static_cast<std::int64_t>(message.id)))
          .accessibility(quirn::AccessibilityRole::Button, std::string(message_list::k_reply_label) + summary)
          .focusable()
          .cursor_pointer()
          .max_w(320)
          .px_(6)
          .py(3)
          .rounded(6)
          .bg(rest)
          .hover([lit](quirn::StyleEdit& style) { style.bg(lit); })
          .focus_visible([lit](quirn::StyleEdit& style) { style.bg(lit); })
          .flex()
          .flex_row()
          .items_center()
          .gap(5)
          .child(div().w(2.5F).h(26).flex_none().rounded(9999).bg(rgb(theme::k_accent)))
          // The text column grows and shrinks from its own width: inside a
          // bubble that fits its content a zero basis would squeeze it away.
          .child(div()
                     .flex_grow()
                     .flex_shrink()
                     .min_w(0)
                     .flex()
                     .flex_col()
                     .child(div()
                                .text_size(11.5F)
                                .line_height_px(15)
                                .font_weight(quirn::FontWeight::Medium)
                                .whitespace_nowrap()
                                .text_ellipsis()
                                .text_color(own ? rgb(0xC5E7FF) : rgb(theme::k_accent))
                                .child(text(reply.author)))
                     .child(div()
                                .text_size(12)
                                .line_height_px(16)
                                .whitespace_nowrap()
                                .text_ellipsis()
                                .text_color(own ? quirn::white() : rgb(theme::k_muted_text))
                                .child(text(summary))));
  // The handler outlives this render, so it captures the ids, the quote and the link by value.
  // Capturing message, loaded or reply by reference would leave it reading objects that may be
  // gone by the time of the click.
  preview.on_click([handle = cx.weak_entity(), chat, answered_id = reply.position, mode, position,
                    quoted = reply.excerpt, source](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      if (source) {
        run_operation(target.pins_operations->fetch_linked_message, target, *source, vcx);
        return;
      }
      message_list::open_reply(target, chat, answered_id, mode, position, quoted, vcx);
    });
  });
  return preview;
}

// Names the original author with an avatar when the name is known, and otherwise shows the general
// forwarded label. A name without an author id still gets an avatar element, asked for with a nil
// id.
AnyElement forwarded_header(const ChatPreview& view, const ChatMessage& message,
                            const client_core::message_actions::Forwarded& forwarded, ViewContext& cx) {
  const bool own = message.outgoing;
  auto header = div()
                    .id(quirn::ElementId("forwarded-original", static_cast<std::int64_t>(message.id)))
                    .flex()
                    .flex_row()
                    .min_w(0)
                    .items_center()
                    .gap(5)
                    .text_size(12)
                    .text_color(own ? quirn::white() : rgb(theme::k_muted_text));
  if (forwarded.name) {
    header.child(text(std::string(message_list::k_forwarded_from)))
        .child(avatar_element(view, forwarded.author_id.value_or(protocol::Uuid{}), 16))
        .child(div()
                   .min_w(0)
                   .whitespace_nowrap()
                   .text_ellipsis()
                   .text_color(own ? quirn::white() : rgb(theme::k_accent))
                   .child(text(*forwarded.name)));
  } else {
    header.child(text(std::string(message_list::k_forwarded_message)));
  }
  // The button role, the tab stop, the pointer cursor and the click are added together, and only
  // when there is an original to open. Otherwise the header stays plain text and takes no keyboard
  // focus.
  if (auto link = message_list::original_link(forwarded.source)) {
    header.accessibility(quirn::AccessibilityRole::Button, std::string(message_list::k_open_original))
        .focusable()
        .cursor_pointer()
        .on_click(
            [handle = cx.weak_entity(), link = std::move(*link)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
              forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
                run_operation(target.pins_operations->fetch_linked_message, target, link, vcx);
              });
            });
  }
  return header;
}

// Builds one emoji chip with two nested click targets: the chip toggles the user's reaction, and
// the count inside it can open the list of people. Both go through optional hooks of the view, so
// with a hook unset the click does nothing.
AnyElement reaction_chip(const ChatPreview& view, std::size_t chat, const ChatMessage& message,
                         const LoadedMessage& loaded, const std::string& emoji,
                         const message_list::MessageReaction& reaction, bool has_attachments, bool count_button,
                         ViewContext& cx) {
  const quirn::Hsla background =
      message_list::chip_background({reaction.mine, message.outgoing, has_attachments});
  const quirn::Hsla focused = message_list::focused_chip_background(background);
  // Message id and emoji together keep element ids apart between chips and between rows. For
  // message 42 and 👍 the chip is "reaction-42-👍" and its count "reaction-count-42-👍".
  const std::string suffix = std::to_string(message.id) + "-" + emoji;
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Реакция " + emoji + ", " + std::to_string(reaction.count);
  node.states.selected = reaction.mine;

  // The chip of the reaction the user just added bounces and throws sparks.
  const auto& burst = view.message_tools->reaction_animation;
  // Chat, message and emoji must all match, so one chip at a time plays the burst. Its sequence is
  // handed on together with the ids, while other chips draw the still emoji in a 17 px box.
  const bool bursting = burst && burst->chat == chat && burst->message == message.id && burst->emoji == emoji;
  AnyElement emoji_box =
      bursting ? message_list::bursting_emoji(emoji, chat, message.id, burst->sequence)
               : AnyElement(div().w(17).h(17).flex_none().relative_pos().text_color(quirn::white()).child(
                     div().absolute().inset_0().flex().items_center().justify_center().text_size(14).line_height_px(18).child(
                         text(emoji))));

  auto count = div()
                   .id("reaction-count-" + suffix)
                   .flex()
                   .flex_row()
                   .items_center()
                   .h_full();
  const auto people = loaded.reaction_people.find(emoji);
  // Keeps "people not loaded" (nullopt) apart from "loaded, but empty" (0), since
  // count_shows_people has to compare the known people with the count.
  const std::optional<std::size_t> known =
      people == loaded.reaction_people.end() ? std::nullopt : std::optional<std::size_t>(people->second.size());
  // The branch reads people->second, so it depends on count_shows_people answering false when
  // known is empty. Any change to that rule has to keep this, or the loop would dereference the
  // map's end.
  if (message_list::count_shows_people(reaction.count, known)) {
    bool first = true;
    for (const client_core::message_actions::ReactionActor& actor : people->second) {
      const protocol::Uuid& person = actor.account;
      auto face = div().w(15).h(15).flex_none().rounded(9999).overflow_hidden().child(avatar_element(view, person, 15));
      // Faces after the first overlap the one before by 3 px. Three faces of 15 px thus take 15 +
      // 12 + 12 = 39 px instead of 45.
      if (!first) face.ml(quirn::px(-3));
      first = false;
      count.child(std::move(face));
    }
  } else {
    count.px_(1).text_size(11).line_height_px(14).font_weight(quirn::FontWeight::Medium).child(
        text(std::to_string(reaction.count)));
  }
  if (count_button) {
    count.accessibility(quirn::AccessibilityRole::Button, "Кто поставил реакцию " + emoji)
        .focusable()
        .on_click([handle = cx.weak_entity(), chat, id = message.id, emoji](const quirn::ClickEvent&,
                                                                            quirn::ElementContext& ecx) {
          // The count lies inside the chip. Without stopping the event here, a click meant to list
          // the people would also reach the chip's own handler and toggle the user's reaction.
          ecx.stop_propagation();
          forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
            if (target.hooks.open_reaction_people) target.hooks.open_reaction_people(target, chat, id, emoji, vcx);
          });
        });
  }
  return div()
      .id("reaction-" + suffix)
      .accessibility(std::move(node))
      .focusable()
      .cursor_pointer()
      .flex()
      .flex_row()
      .items_center()
      .gap(3)
      .h(23)
      .px_(5)
      .flex_none()
      .rounded(9999)
      .bg(background)
      .text_color(quirn::white())
      .hover([](quirn::StyleEdit& style) { style.opacity(0.9F); })
      .focus_visible([focused](quirn::StyleEdit& style) { style.bg(focused); })
      .on_click([handle = cx.weak_entity(), chat, id = message.id, emoji](const quirn::ClickEvent&,
                                                                          quirn::ElementContext& ecx) {
        forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
          if (target.hooks.toggle_reaction_chip) target.hooks.toggle_reaction_chip(target, chat, id, emoji, vcx);
        });
      })
      .child(std::move(emoji_box))
      .child(std::move(count));
}

/// Waits `delay` on the interface's clock, then ends the excerpt highlight
/// of `token` (a newer reply click moved the token on: nothing happens).
quirn::Task<void> end_highlight_after(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                      quirn::Duration delay, std::uint64_t token) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(delay);
  co_await pause;
  // The app can end during the wait, so this check comes before the view is touched. The view is
  // held weakly, and the token is compared only inside finish_highlight, when the timer has run
  // out.
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(
      view, [token](ChatPreview& preview, ViewContext& cx) { message_list::finish_highlight(preview, token, cx); });
}

/// Waits `delay` on the interface's clock, then ends the search jump's
/// highlight of `token` (a newer jump moved the token on: nothing happens).
quirn::Task<void> end_search_jump_after(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                        quirn::Duration delay, std::uint64_t token) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(delay);
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [token](ChatPreview& preview, ViewContext& cx) {
    // Unlike finish_highlight, which keeps the excerpt highlight and marks it as revealed, this
    // call removes the search jump altogether.
    message_list::end_search_jump_highlight(preview, token, cx);
  });
}

}  // namespace
}  // namespace row_sections

using quirn::AnyElement;
using quirn::div;

// Returns nullopt rather than an empty row when there is no message_tools, no cache entry or no
// reaction, so the caller adds no gap or footer for nothing. The caller also decides whether the
// row goes inside the bubble or below the attachments.
std::optional<AnyElement> message_list::render_reactions_row(const ChatPreview& view, std::size_t chat,
                                                             const ChatMessage& message, bool has_attachments,
                                                             ViewContext& cx) {
  if (!view.message_tools) return std::nullopt;
  const auto loaded = view.message_tools->loaded_messages.find({chat, message.id});
  if (loaded == view.message_tools->loaded_messages.end() || loaded->second.reactions.empty()) return std::nullopt;
  // Asked once per row, because the answer depends on the chat's server and not on the single
  // reaction. All chips of a row therefore behave alike.
  const bool count_button =
      message_list::count_opens_people(message_tools::server::chat_server_supports_reading_state(view, chat));
  auto row = div().id(quirn::ElementId("reactions", static_cast<std::int64_t>(message.id)))
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .gap(4)
                 .min_w(0);
  // Beside own attachments the chips line up at the right and end 34 px before the edge. In other
  // cases they start at the left with no margin.
  if (message.outgoing && has_attachments) row.justify_end().mr(quirn::px(34));
  for (const auto& [emoji, reaction] : loaded->second.reactions) {
    row.child(row_sections::reaction_chip(view, chat, message, loaded->second, emoji, reaction, has_attachments,
                                          count_button, cx));
  }
  return AnyElement(std::move(row));
}

// Assembles the row in a fixed order: spoilers and formatting, highlight and selection, header,
// attachments, reactions, notice, and last the column with its handlers. The order matters because
// later steps read what earlier ones put into the bubble, and rendering moves the bubble away. The
// view is not const, since the first frame of a search jump marks its timer as started.
AnyElement message_list::render_message_row(ChatPreview& view, std::size_t chat, const ChatMessage& message,
                                            ui::MessageBubble bubble, quirn::ElementContext& ecx, ViewContext& cx) {
  const ChatEntry& entry = view.chats.at(chat);
  // Everything after this block dereferences message_tools without a check of its own. That rests
  // on full_message_rows answering false whenever message_tools is empty.
  if (!full_message_rows(view)) {
    // A spoiler stays hidden in the plain bubble too.
    show_spoilers(view, bubble, chat, message, cx);
    return std::move(bubble).render(ecx);
  }

  // A message missing from the cache is drawn as one with no extras. The empty record is static so
  // that the loaded reference below has something lasting to refer to.
  static const LoadedMessage k_nothing_loaded{};
  const auto found = view.message_tools->loaded_messages.find({chat, message.id});
  const LoadedMessage& loaded = found == view.message_tools->loaded_messages.end() ? k_nothing_loaded : found->second;
  // A centred caption replaces the whole row. It returns before the column is built, so it has no
  // bubble, header, chips, context menu or key handling.
  if (loaded.centred_caption) return message_list::centred_caption(message.text);

  // The spoilers, the formatting, and the placeholder when spoiler spans are missing.
  show_spoilers(view, bubble, chat, message, cx);
  // While the placeholder stands in for the text, the row ends here: no highlight, header,
  // attachments or chips are added around it. The test works only after show_spoilers, which is
  // what puts the placeholder into bubble.text.
  if (message.spoiler && bubble.text == message_list::k_spoiler_placeholder) return std::move(bubble).render(ecx);

  message_list::HighlightSources sources;
  sources.excerpt = message_list::excerpt_for(view.message_tools->excerpts->excerpt_highlight, chat, message.id);
  // finish_highlight keeps the stored highlight and sets revealed, so once the time is up the
  // excerpt is still passed on, now marked as dismissed.
  sources.excerpt_dismissed =
      view.message_tools->excerpts->excerpt_highlight && view.message_tools->excerpts->excerpt_highlight->revealed;
  // The user's text selection in this message wins the highlight's range.
  sources.selection = message_list::selection_in(view.message_tools->text_selection, chat, message.id);
  auto& search_jump = view.message_tools->excerpts->search_jump;
  if (search_jump && search_jump->chat == chat && search_jump->message == message.id) {
    sources.find_query = search_jump->query;
    // The highlight's time runs from the frame that first shows it, so a
    // message whose page is still loading keeps its full 3 s.
    if (!search_jump->timed) {
      // Set before the timer is spawned, so later frames of the same jump start no second one. The
      // timer takes the token as it stands now, and a newer jump moves it on and makes this
      // timer's end a no-op.
      search_jump->timed = true;
      const quirn::Duration delay = std::chrono::duration_cast<quirn::Duration>(message_list::k_jump_highlight_time);
      cx.spawn([delay, token = view.message_tools->excerpts->search_jump_token](quirn::WeakEntity<ChatPreview> handle,
                                                                               quirn::AsyncApp app) {
          return row_sections::end_search_jump_after(std::move(handle), std::move(app), delay, token);
        }).detach();
    }
  }
  // Ranges are computed on bubble.text, the text as shown, so this must come after show_spoilers.
  // Computed on message.text, they could point at the wrong characters wherever the two differ.
  const message_list::RowHighlight highlight = message_list::row_highlight(bubble.text, sources);
  bubble.highlight = highlight.range;
  const std::optional<std::size_t> excerpt_start =
      highlight.excerpt_active && highlight.range ? std::optional<std::size_t>(highlight.range->start) : std::nullopt;
  bubble.selection = message_selection_context(view, chat, message, excerpt_start, cx);
  bubble.edited = loaded.edited;
  const bool has_attachments = loaded.first_attachment.has_value() || !loaded.more_attachments.empty();

  // The header: the forwarded header above the reply preview.
  const bool forwarded_header =
      loaded.forwarded.has_value() && message_list::shows_forwarded_header(*loaded.forwarded);
  // A forwarded text's names are not mentions of this chat's people.
  if (loaded.forwarded) bubble.detect_mentions = false;
  // A copy, because the reply may be filled in below from the saved message while the cache entry
  // stays as it is.
  std::optional<ReplyTarget> reply = loaded.reply_target;
  std::optional<protocol::MessageLink> reply_source;
  if (loaded.forwarded && loaded.forwarded->saved && loaded.forwarded->saved->reply) {
    // A reply recorded for this message wins; the saved one only fills the gap. Its position 0
    // keeps answered_summary from searching this chat for a message that belongs to the source
    // chat.
    if (!reply) {
      const auto& saved = *loaded.forwarded->saved->reply;
      reply = ReplyTarget{std::nullopt, 0, saved.author, saved.text};
    }
    reply_source = message_list::original_link(loaded.forwarded->saved->source);
  }
  std::optional<AnyElement> header;
  if (forwarded_header) {
    auto block = div().flex().flex_col().gap(4).min_w(0).child(
        row_sections::forwarded_header(view, message, *loaded.forwarded, cx));
    if (reply) block.child(row_sections::reply_preview(view, chat, message, loaded, *reply, reply_source, cx));
    header = AnyElement(std::move(block));
  } else if (reply) {
    header = row_sections::reply_preview(view, chat, message, loaded, *reply, reply_source, cx);
  }
  // The attachments: the captioned picture card takes the header; with
  // other attachments the header and they share the media box.
  const std::vector<message_list::PositionedAttachment> positioned =
      message_list::attachment_positions(loaded.first_attachment, loaded.more_attachments);
  const message_list::AttachmentFlags attachment_flags = message_list::attachment_flags(positioned, bubble.text);
  const bool single_captioned = !positioned.empty() && attachment_flags.single_captioned;
  // Decided while the header is still here, before the attachment code receives it. A reply with
  // two files gives a box; a reply on a single captioned picture does not, since that card shows
  // the header; files without a header go straight into the column.
  const bool media_box = header.has_value() && !positioned.empty() && !single_captioned;
  attachment_views::RowAttachments attachments;
  if (!positioned.empty()) {
    attachments = attachment_views::render_row_attachments(view, chat, message, loaded, positioned, attachment_flags,
                                                           bubble, header, ecx, cx);
  }
  // With attachments, a text bubble is drawn only if there is text and no caption card already
  // shows it. A lone file without text therefore gets no empty bubble below it.
  const bool shows_text = positioned.empty() || (!attachment_flags.text_empty && !attachments.caption_card);
  std::optional<AnyElement> box_header;
  // The header ends up in one place: the media box, or the bubble if the attachments have not
  // taken it. Drawing the box later relies on box_header being set whenever media_box is true.
  if (media_box) {
    box_header = std::move(header);
  } else if (header) {
    bubble.header = std::move(*header);
  }
  // One to three emoji without a header or spans play large.
  if (!bubble.header && bubble.formats.empty()) {
    // Must follow the placing of the header, because bubble.header is part of the condition. Run
    // earlier, a reply of a single emoji would still look headerless and be drawn large.
    if (auto body = render_animated_emoji_body(view, chat, message.id, bubble, cx)) bubble.body = std::move(*body);
  }

  std::optional<AnyElement> reactions = render_reactions_row(view, chat, message, has_attachments, cx);
  // Without attachments the chips become the bubble's footer. The reset then keeps the end of the
  // column from adding a second, moved-from row; with attachments they stay here and are added
  // there.
  if (reactions && !has_attachments) {
    bubble.footer = std::move(*reactions);
    reactions.reset();
  }
  // The link card, invitation card or saved-message source is the bubble's
  // notice; only a message the loaded-messages cache holds runs the link rules.
  if (found != view.message_tools->loaded_messages.end()) {
    if (auto card = render_link_section(view, chat, message, loaded, ecx, cx)) bubble.notice = std::move(*card);
  }
  // Rendering below moves the bubble away, so its tail and link handler are read out first. The
  // forwarded comment's own bubble needs both.
  const bool last_in_group = bubble.tail;
  const ui::LinkHandler link_handler = bubble.on_link;

  // The column is a tab stop: a group a screen reader names, around the bubble's label.
  quirn::AccessibilityNode group;
  group.role = quirn::AccessibilityRole::Group;
  group.name = std::string(message_list::k_message_group_label);
  group.automation_id = "message-actions-" + std::to_string(message.id);
  auto column = div()
                    .id(quirn::ElementId("message-actions", static_cast<std::int64_t>(message.id)))
                    .accessibility(std::move(group))
                    .flex()
                    .flex_col()
                    .min_w(0)
                    .gap(4)
                    .rounded(8)
                    .focusable()
                    .focus_visible(row_sections::white_tenth);
  if (message.outgoing) {
    column.items_end();
  } else {
    column.items_start();
  }
  // Marks the whole column of the search hit with the same 10 % white as keyboard focus.
  if (highlight.find_hit_background) column.bg(quirn::hsla(0, 0, 1, 0.1F));
  // The attachments stand above the bubble; the chips then stay out of it.
  if (media_box) {
    auto box = div()
                   .flex()
                   .flex_col()
                   .min_w(0)
                   .max_w(quirn::relative(1))
                   .p(4)
                   .gap(4)
                   .rounded(12)
                   .child(std::move(*box_header));
    // The bubble colour is left out as soon as the row holds a video; the padding, gap and
    // rounding stay.
    if (!attachment_flags.has_video) box.bg(quirn::rgb(message.outgoing ? theme::k_own_bubble : theme::k_peer_bubble));
    for (AnyElement& element : attachments.elements) box.child(std::move(element));
    if (shows_text) box.child(std::move(bubble).render(ecx));
    column.child(std::move(box));
  } else {
    for (AnyElement& element : attachments.elements) column.child(std::move(element));
    if (shows_text) column.child(std::move(bubble).render(ecx));
  }
  // The sender's words added to a forward get a bubble of their own below the forwarded one. It
  // never starts a group and takes over the tail, so it closes the group if the row does. Mentions
  // are detected here only in rooms, while they are off for the forwarded text itself.
  if (forwarded_header && !loaded.forwarded->comment.empty()) {
    ui::MessageBubble comment("forwarded-comment-" + std::to_string(message.id), loaded.forwarded->comment,
                              message.outgoing);
    comment.group_start = false;
    comment.tail = last_in_group;
    comment.detect_mentions = entry.room.has_value();
    comment.on_link = link_handler;
    column.child(std::move(comment).render(ecx));
  }
  if (reactions) column.child(std::move(*reactions));

  // Captures the id and not the message, since the list may change before the click.
  // on_chat_row_action looks the id up again and ignores one that is gone.
  column.on_mouse_down(quirn::MouseButton::Right, [handle = cx.weak_entity(), chat, id = message.id](
                                                      const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
    ecx.stop_propagation();
    forward_to_view(handle, ecx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      on_chat_row_action(target, chat, {id, event.position}, vcx);
    });
  });
  column.on_key_down([handle = cx.weak_entity(), chat, id = message.id](const quirn::KeyDownEvent& event,
                                                                       quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    if (ecx == nullptr) return;
    // The message list holds the focus: Ctrl+J goes to the unread marker.
    if (unread_jump_key(event.key_press.modifiers, event.key_press.key, event.is_repeat)) {
      // Stays false if the view no longer exists or there was nothing to jump to, and the key then
      // travels on to other handlers. The return below is unconditional, so the jump key is never
      // tried as a menu key.
      bool taken = false;
      forward_to_view(handle, ecx->app(),
                      [&](ChatPreview& target, ViewContext& vcx) { taken = jump_to_unread_marker(target, chat, vcx); });
      if (taken) control.stop_propagation();
      return;
    }
    // The menu opened by key is anchored at the mouse position, or at the origin when there is no
    // window to ask.
    const quirn::Point anchor = ecx->window() != nullptr ? ecx->window()->mouse_position() : quirn::Point{};
    bool taken = false;
    forward_to_view(handle, ecx->app(), [&](ChatPreview& target, ViewContext& vcx) {
      taken = chat_row_menu_key(target, chat, id, anchor, event, vcx);
    });
    if (taken) control.stop_propagation();
  });
  return column;
}

// Decides between full rows and the plain bubble for the whole view: it asks about the selected
// chat, not about the chat of a given row. With no chat selected the server's answer is nullopt,
// which the rule can tell from a server that lacks batch details.
bool message_list::full_message_rows(const ChatPreview& view) {
  const bool offline = !view.online.has_value();
  const bool modal_pending = ask_operation(view.profiles_operations->qr_dialog_shown, false, view);
  const std::optional<bool> server_supports =
      view.selected_chat
          ? std::optional<bool>(message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat))
          : std::nullopt;
  const bool gate = message_list::selected_chat_supports_batch_details(modal_pending, offline, server_supports);
  return !message_list::plain_bubble_only(view.message_tools.has_value(), gate);
}

// Repeats the tests render_message_row makes before it draws a centred caption. The two must stay
// in step, or callers would treat a row as a caption that is drawn as a bubble.
bool message_list::shows_centred_caption(const ChatPreview& view, std::size_t chat, std::uint64_t message) {
  if (!full_message_rows(view)) return false;
  const auto found = view.message_tools->loaded_messages.find({chat, message});
  return found != view.message_tools->loaded_messages.end() && found->second.centred_caption;
}

void message_list::on_chat_row_action(ChatPreview& view, std::size_t chat, const message_list::OpenMessageMenu& action,
                                      ViewContext& cx) {
  if (!view.message_tools || chat >= view.chats.size()) return;
  const auto& messages = view.chats[chat].messages;
  const bool known = std::ranges::any_of(messages, [&](const ChatMessage& m) { return m.id == action.message; });
  if (!known) return;
  message_tools::menus::open_chat_popover(
      view, ChatPopup{ChatPopupKind::MessageMenu, chat, action.message, 0, false, action.anchor}, cx);
}

// Stores the highlight first and jumps second, so the target row finds it when it is next drawn.
// Without message_tools there is no highlight and the call is a plain jump. An unknown chat index
// does nothing.
void message_list::open_reply(ChatPreview& root_view, std::size_t chat, std::uint64_t answered,
                              message_list::ExcerptMode mode, std::size_t position, std::string text, ViewContext& cx) {
  if (chat >= root_view.chats.size()) return;
  if (root_view.message_tools) {
    // The jump leaves the text the user had selected.
    root_view.message_tools->text_selection = {};
    // Moved on before the timer reads it. If a second click takes the token from 7 to 8, the first
    // timer still holds 7, finds 8 in finish_highlight and leaves the newer highlight alone.
    ++root_view.message_tools->excerpts->excerpt_highlight_token;
    root_view.message_tools->excerpts->excerpt_highlight =
        message_list::ExcerptHighlight{mode, position, std::move(text), chat, answered, false};
    const quirn::Duration delay = std::chrono::duration_cast<quirn::Duration>(message_list::k_jump_highlight_time);
    // Here the time starts with the click, whereas a search jump starts its timer from the first
    // frame that shows the row.
    cx.spawn([delay, token = root_view.message_tools->excerpts->excerpt_highlight_token](
                 quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
        return row_sections::end_highlight_after(std::move(view), std::move(app), delay, token);
      }).detach();
  }
  jump_to_message(root_view, chat, answered, cx);
}

// Scrolls to a message the chat already holds, or asks for the page around it. Offline, or without
// message_tools, a message that is not held leaves the list where it is.
void message_list::jump_to_message(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  ChatEntry& entry = view.chats[chat];
  const auto row = std::ranges::find(entry.messages, message, &ChatMessage::id);
  if (row == entry.messages.end()) {
    // Online the message may lie outside the loaded window: the page around
    // it is asked for, and its arrival puts the list there. The page reaches
    // past it, so the message opens at the list's top with newer rows below
    // rather than at the very end of a window that then moves on.
    if (!view.online || !view.message_tools) return;
    view.message_tools->chat_popup.reset();
    constexpr std::uint64_t k_rows_past_target = 25;
    constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Message 100 asks for a page ending at 125. The 25 is subtracted from the limit, not added to
    // the id, so the comparison itself cannot overflow; for ids within 25 of the largest signed
    // 64-bit value the page end is left open.
    const std::optional<std::uint64_t> page_end =
        message < k_largest - k_rows_past_target ? std::optional(message + k_rows_past_target) : std::nullopt;
    message_tools::forwarding::jump_to_linked_message(view, chat, message, page_end, cx);
    return;
  }
  // A page still on its way would take the list away from the message.
  if (const auto found = view.reading.find(chat); found != view.reading.end() && found->second.scroll_request.kind == 1)
    found->second.scroll_request = ScrollRequest{};
  message_tools::state::remember_scroll_anchor(view, chat);
  if (view.message_tools) view.message_tools->chat_popup.reset();
  // List items run one ahead of the messages: the message at index 0 is item 1. Without the + 1
  // the list would reveal the row before the wanted one.
  entry.message_list.scroll_to_reveal_item(static_cast<std::size_t>(row - entry.messages.begin()) + 1);
  cx.notify();
}

// Only records the hit and asks for a redraw; it neither scrolls nor starts a timer. The stored
// flag is false, and render_message_row sets it and starts the time once the row is drawn.
void message_list::highlight_search_jump(ChatPreview& view, std::size_t chat, std::uint64_t message,
                                         std::string query, ViewContext& cx) {
  if (!view.message_tools) return;
  ++view.message_tools->excerpts->search_jump_token;
  view.message_tools->excerpts->search_jump = SearchJumpHighlight{chat, message, std::move(query), false};
  cx.notify();
}

// Does nothing if a newer jump has moved the token on or the highlight is already gone, so a late
// timer causes no needless redraw.
void message_list::end_search_jump_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx) {
  if (!view.message_tools || view.message_tools->excerpts->search_jump_token != token ||
      !view.message_tools->excerpts->search_jump)
    return;
  view.message_tools->excerpts->search_jump.reset();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {

// Starts preview downloads for one message through the fetch_media_file hook. Without the hook, a
// cache entry or a first attachment it does nothing.
void message_list::prefetch_message_media(ChatPreview& view, std::size_t chat, std::uint64_t message, ViewContext& cx) {
  if (!view.message_tools || !view.hooks.fetch_media_file) return;
  const auto found = view.message_tools->loaded_messages.find({chat, message});
  if (found == view.message_tools->loaded_messages.end() || !found->second.first_attachment) return;
  const LoadedMessage& loaded = found->second;
  // Counts the entries marked 0 over all chats, not just this message's, so prefetch_positions
  // weighs this message against downloads going on elsewhere.
  const auto running = static_cast<std::size_t>(
      std::ranges::count_if(view.media_fetches, [](const auto& fetch) { return fetch.second == 0; }));
  auto candidate = [&](const AttachmentItem& item) {
    message_list::PrefetchCandidate seen;
    const auto& server = item.server;
    // Every picture the row shows as media waits for its preview, not only
    // the animated ones: without it the row would wait for the viewer.
    seen.wanted = (item.inline_media || item.animated) && message_list::has_fetchable_picture(item);
    // An entry counts as known whatever its value, not only while it is 0. An attachment without a
    // server record has no key to look up and is reported as unknown.
    seen.fetch_known = server != nullptr && view.media_fetches.contains({chat, server->id});
    return seen;
  };
  std::vector<message_list::PrefetchCandidate> attachments;
  attachments.reserve(1 + loaded.more_attachments.size());
  // The order is part of the contract: the index in this list is the position handed to the hook.
  // The first attachment is 0, so more_attachments[1] is position 2; skipping an unwanted item
  // here would shift those after it.
  attachments.push_back(candidate(*loaded.first_attachment));
  for (const AttachmentItem& item : loaded.more_attachments) attachments.push_back(candidate(item));
  // The positions are worked out once, before the first hook call, so fetches started in the loop
  // do not change the choice.
  for (const std::size_t position : message_list::prefetch_positions(attachments, running)) {
    view.hooks.fetch_media_file(view, chat, message, position, cx);
  }
}

// Marks the highlight as revealed instead of deleting it, so rows can still find the excerpt but
// treat it as dismissed. An outdated token or a missing highlight leaves everything unchanged.
void message_list::finish_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx) {
  if (!view.message_tools || view.message_tools->excerpts->excerpt_highlight_token != token ||
      !view.message_tools->excerpts->excerpt_highlight)
    return;
  view.message_tools->excerpts->excerpt_highlight->revealed = true;
  cx.notify();
}

// Removes a message at once when animations are off. Otherwise the message stays in the list,
// marked as leaving, and the armed finish step is left to complete the removal. An id the chat
// does not hold is ignored.
void message_list::remove_message_animated(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                           ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  const auto& messages = view.chats[chat].messages;
  if (std::ranges::none_of(messages, [&](const ChatMessage& m) { return m.id == position; })) return;
  if (!view.animations_allowed(cx.app())) {
    message_tools::state::remove_loaded_message(view, chat, position, cx);
    return;
  }
  if (!view.message_tools) return;
  view.message_tools->chat_popup.reset();
  // The composer may be editing or answering this very message. Those states are cleared now, not
  // when the slide ends, so the user cannot go on writing to a message that is leaving. States
  // aimed at other messages are kept.
  if (auto found = view.message_tools->composer_states.find(chat); found != view.message_tools->composer_states.end()) {
    ConversationTools& state = found->second;
    if (state.edit_target == position) {
      state.edit_target.reset();
      state.override_input.reset();
    }
    if (state.edit_state && state.edit_state->position == position) state.edit_state.reset();
    if (state.reply_target && state.reply_target->position == position) state.reply_target.reset();
  }
  // A second removal while the first slides out changes nothing.
  if (!view.message_tools->message_marks.insert(MessageRef{chat, position}).second) return;
  message_tools::state::arm_finish_message_removal(view, chat, position, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
