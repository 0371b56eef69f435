// The forwarding dialog as drawn from `MessageTools::forward_overlay` on
// every render: the modal frame over the chat view, the ban confirmation,
// the destination list (conversations, then communities to browse into, or
// one community's rooms), the comment with the two switches, the error line
// and the submit button.

#include <algorithm>
#include <tuple>
#include <utility>

#include "chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/rows_in_view.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/mention_options.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/ui/mention_query.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/chat_rules/people_matching.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

using client_core::message_actions::ForwardThread;

namespace {

const quirn::Hsla k_badge_icon = quirn::hsla(0.5669F, 0.6455F, 0.5686F, 1.0F);
const quirn::Hsla k_dialog_background = quirn::hsla(0.619F, 0.1707F, 0.0804F, 1.0F);
/// The destination list: at most this high, its rows this far apart.
constexpr float k_list_height = 240;
constexpr float k_list_gap = 3;
/// A conversation's or a room's row, and a community's (a regular button).
constexpr float k_destination_row_height = 37;
constexpr float k_community_row_height = 36;

/// Which rows of the destination list are drawn this frame: a short list
/// draws all, a long one the conversations and rooms in view, then the
/// communities in view (they follow them, at their own height).
struct DrawnDestinations {
  std::pair<std::size_t, std::size_t> lines;
  std::pair<std::size_t, std::size_t> communities;
  bool drawn(std::size_t at) const {
    return (at >= lines.first && at < lines.second) || (at >= communities.first && at < communities.second);
  }
};

DrawnDestinations drawn_destinations(std::size_t lines, std::size_t count, const quirn::ScrollHandle& scroll) {
  if (count <= k_whole_list_rows) return {{0, count}, {0, 0}};
  const float line_pitch = k_destination_row_height + k_list_gap;
  const float community_pitch = k_community_row_height + k_list_gap;
  // So long a list always fills the list's full height.
  const float view = k_list_height;
  const float lines_height = static_cast<float>(lines) * line_pitch;
  const float content = lines_height + static_cast<float>(count - lines) * community_pitch - k_list_gap;
  // A list shortened by the search since the last frame is drawn where its
  // scroll position is about to be clamped to.
  const float scrolled = std::clamp(-scroll.offset().y, 0.0F, std::max(0.0F, content - view));
  auto communities = rows_in_view(count - lines, community_pitch, scrolled - lines_height, view);
  return {rows_in_view(lines, line_pitch, scrolled, view), {communities.first + lines, communities.second + lines}};
}

/// Whom a comment to `destination` may mention: the members of the first
/// community room with that id that the source's session serves; nobody in
/// a direct conversation or a room no community of that session lists.
std::vector<chat_rules::MentionCandidate> destination_mention_candidates(const ChatPreview& view,
                                                                         const client_core::session::AccountKey& source,
                                                                         const ForwardThread& destination) {
  const protocol::Uuid* room = destination.room_id();
  if (room == nullptr) return {};
  for (const CommunityEntry& community : view.communities) {
    if (community.is_local() || !(*community.server_key == source)) continue;
    for (const RoomEntry& entry : community.rooms) {
      if (!entry.server_room) continue;
      const auto id = protocol::Uuid::parse(*entry.server_room);
      if (id && *id == *room) {
        std::vector<chat_rules::MentionCandidate> made;
        const auto& mention_candidates = view.communities_operations->mention_candidates;
        return mention_candidates ? mention_candidates(view, entry.chat_index, made) : made;
      }
    }
  }
  return {};
}

/// The members every ticked destination may mention, in the first one's
/// order, matching the "@" query before the comment's caret: at most six,
/// none while a forward runs, with a selection or without a query.
std::vector<chat_rules::MentionCandidate> comment_mentions(const ChatPreview& view, const ForwardOverlay& overlay,
                                                           const client_core::session::AccountKey& source,
                                                           const ui::TextInput& comment) {
  const auto& draft = comment.draft();
  if (overlay.sending || comment.is_read_only() || draft.selection_start() < draft.selection_end()) return {};
  const auto query = ui::mention_query_at(draft.text(), draft.selection_end());
  if (!query) return {};
  std::vector<std::vector<chat_rules::MentionCandidate>> lists;
  lists.reserve(overlay.recipients.size());
  for (const ForwardRecipient& recipient : overlay.recipients) {
    lists.push_back(destination_mention_candidates(view, source, recipient.destination));
    // One destination without members leaves nobody to suggest.
    if (lists.back().empty()) return {};
  }
  const std::vector<chat_rules::MentionCandidate> shared =
      shared_candidates<chat_rules::MentionCandidate>(lists, [](const chat_rules::MentionCandidate& candidate) {
        return std::tuple<protocol::Uuid, std::string_view, std::string_view, bool>(
            candidate.account_id, candidate.display_name, candidate.user_name, candidate.all_members);
      });
  const std::string lowered = protocol::to_lower_full(query->query);
  std::vector<chat_rules::MentionCandidate> found;
  chat_rules::MentionMatchWalk walk{shared, lowered, k_max_mention_suggestions};
  while (const chat_rules::MentionCandidate* candidate = chat_rules::next_matching_mention(walk)) {
    found.push_back(*candidate);
  }
  return found;
}

/// The suggestion list over the comment: one row per member; a row's click
/// completes the mention in the comment.
quirn::AnyElement mention_panel(const ChatPreview& view, const std::vector<chat_rules::MentionCandidate>& found,
                                quirn::Entity<ui::TextInput> comment) {
  quirn::Div panel = quirn::div()
                         .id("mention-suggestions")
                         .accessibility(quirn::AccessibilityRole::List, "Упоминания участников")
                         .rounded(8)
                         .bg(k_dialog_background)
                         .border(1)
                         .border_color(quirn::hsla(0, 0, 1, 0.1F))
                         .p(4)
                         .flex()
                         .flex_col()
                         .gap(2);
  for (std::size_t position = 0; position < found.size(); ++position) {
    panel.child(mention_option_row(view, found[position], position, comment));
  }
  return quirn::AnyElement(std::move(panel));
}

/// A button of the dialog: dark (Ghost) unless `accent`, medium, weight 400.
ui::Button dialog_button(std::string id, std::string label, bool accent, bool disabled, ui::ClickHandler click) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = accent ? ui::ButtonVariant::Primary : ui::ButtonVariant::Ghost;
  button.size = ui::ButtonSize::Regular;
  button.font_weight = 400;
  button.disabled = disabled;
  button.on_click = std::move(click);
  return button;
}

/// A click that runs `action` on the view, when it still exists.
template <typename F>
ui::ClickHandler on_view(const RootViewHandle& handle, F action) {
  return [handle, action = std::move(action)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { action(view, vcx); });
  };
}

/// The 26 px round badge holding a 14 px icon.
quirn::Div circular_icon_badge(std::string_view icon) {
  return quirn::div()
      .w(26)
      .h(26)
      .flex_none()
      .rounded(9999)
      .bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1.0F))
      .flex()
      .items_center()
      .justify_center()
      .child(quirn::svg().path(std::string(icon)).size(14).text_color(k_badge_icon));
}

/// The other participant's picture at 26 px; without one the initials of
/// the row's own title (the name `avatar_element` would find by walking
/// every chat, which a list of thousands cannot afford per row).
quirn::AnyElement participant_avatar(const ChatPreview& view, const protocol::Uuid& peer, const std::string& title) {
  if (avatar_image(view, peer) == nullptr && !peer.is_nil()) {
    return initials_avatar(title, 26);
  }
  return avatar_element(view, peer, 26);
}

/// The chats' other participant (the one that is not `own`).
protocol::Uuid other_participant(const DirectChat& direct, const protocol::Uuid& own) {
  return direct.first_member == own ? direct.second_member : direct.first_member;
}

/// The modal frame: the darkened backdrop, the dialog card with its title,
/// scrolling body and footer ("Отмена" then `action`).
quirn::AnyElement dialog_frame(ChatPreview& view, std::string title, quirn::AnyElement body, quirn::AnyElement action,
                               ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div card = quirn::div()
                        .id("forwarding-dialog")
                        .accessibility(quirn::AccessibilityRole::Dialog, title)
                        .w_full()
                        .max_w(420)
                        .max_h(quirn::relative(1))
                        .bg(k_dialog_background)
                        .rounded(12)
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4})
                        .p(14)
                        .flex()
                        .flex_col()
                        .gap(10);
  if (view.focus_handle) card.track_focus(*view.focus_handle);
  card.child(quirn::div().text_size(16).font_weight(quirn::FontWeight::Medium).child(quirn::text(std::move(title))))
      .child(quirn::div().id("forwarding-dialog-body").min_h(0).overflow_y_scroll().child(std::move(body)))
      .child(quirn::div()
                 .flex_none()
                 .flex()
                 .flex_row()
                 .justify_end()
                 .gap(8)
                 .child(dialog_button("cancel-forward", "Отмена", false, false,
                                      on_view(handle,
                                              [](ChatPreview& self, ViewContext& vcx) {
                                                (void)message_tools::menus::dismiss_topmost_overlay(self, vcx);
                                              })))
                 .child(std::move(action)));
  return quirn::AnyElement(quirn::div()
                               .absolute()
                               .inset_0()
                               .bg(quirn::hsla(0, 0, 0, 0.5882F))
                               .pt(48)
                               .pb(48)
                               .pl(16)
                               .pr(16)
                               .flex()
                               .flex_row()
                               .justify_center()
                               .items_start()
                               // Presses on the darkened backdrop reach nothing under it.
                               .occlude()
                               .child(std::move(card)));
}

}  // namespace

std::string forward_destination_text(const ForwardThread& destination) {
  if (const protocol::DmKey* key = destination.dm_key()) return "dm:" + key->to_string();
  return "room:" + destination.room_id()->to_string();
}

ForwardListing forward_destination_rows(const ChatPreview& view, const ChatServerContext& source,
                                        ForwardListScope scope, std::string_view query, ForwardTitleCache* titles) {
  ForwardListing listing;
  // A title matches when its lower-cased form holds the query.
  const auto matches = [&](std::vector<std::pair<std::string, std::string>>& entries, std::size_t index,
                           const std::string& title) {
    if (query.empty()) return true;
    if (titles == nullptr) return forward_title_matches(title, query);
    return cached_lower_title(entries, index, title).find(query) != std::string::npos;
  };
  std::vector<std::pair<std::string, std::string>> no_entries;
  auto& chat_titles = titles != nullptr ? titles->chats : no_entries;
  auto& community_titles = titles != nullptr ? titles->communities : no_entries;
  const client_core::session::AccountKey source_key = source.session->account_key();
  if (scope.inside) {
    if (scope.community >= view.communities.size()) return listing;
    for (const RoomEntry& room : view.communities[scope.community].rooms) {
      if (!room.server_room) continue;
      if (room.chat_index >= view.chats.size()) {
        listing.broken = true;
        return listing;
      }
      if (room.voice || room.deleted || !room.can_send) continue;
      if (scope.forced && (room.is_private || room.member_view_denied)) continue;
      const std::string& title = view.chats[room.chat_index].title;
      if (!matches(chat_titles, room.chat_index, title)) continue;
      const auto id = protocol::Uuid::parse(*room.server_room);
      if (!id) continue;
      listing.rows.push_back(ForwardListRow{ForwardListRow::Kind::Room, room.chat_index, scope.community,
                                            ForwardThread::room(*id), title});
    }
    return listing;
  }
  const bool networked = view.online && view.online->runtime != nullptr;
  const std::optional<protocol::Uuid> own =
      view.online && view.online->session ? std::optional(view.online->session->account_id()) : std::nullopt;
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    if (!entry.may_write || !matches(chat_titles, chat, entry.title)) continue;
    if (!entry.favourites) {
      if (!networked || !own || !entry.direct) continue;
      if (entry.direct->first_member != *own && entry.direct->second_member != *own) continue;
    }
    const auto context = message_tools::server::chat_server_context(view, chat);
    if (!context || !context->target.first || context->target.first->is_nil() || context->session == nullptr) continue;
    if (!(context->session->account_key() == source_key)) continue;
    auto destination = forward_thread_of(context->target);
    if (!destination) continue;
    listing.rows.push_back(
        ForwardListRow{ForwardListRow::Kind::Conversation, chat, 0, std::move(*destination), entry.title});
  }
  for (std::size_t index = 0; index < view.communities.size(); ++index) {
    const CommunityEntry& community = view.communities[index];
    if (community.hidden || community.is_local() || !matches(community_titles, index, community.name)) continue;
    if (!community.server_key || !(*community.server_key == source_key)) continue;
    listing.rows.push_back(ForwardListRow{ForwardListRow::Kind::Community, 0, index, ForwardThread::room(protocol::Uuid{}),
                                          community.name});
  }
  return listing;
}

std::optional<quirn::AnyElement> message_tools::forwarding::render_forward_dialog(ChatPreview& root_view,
                                                                                  quirn::ElementContext& ecx,
                                                                                  ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || !root_view.message_tools ||
      !root_view.message_tools->forward_overlay)
    return std::nullopt;
  ForwardOverlay& overlay = *root_view.message_tools->forward_overlay;
  const RootViewHandle handle = cx.weak_entity();
  (void)ecx;

  if (overlay.mode == ForwardOverlayMode::BanConfirm) {
    const std::size_t chat = static_cast<std::size_t>(overlay.scope_id);
    ui::Button confirm = dialog_button("confirm-forward-ban", "Запретить", true, false,
                                       on_view(handle, [chat](ChatPreview& self, ViewContext& vcx) {
                                         confirm_forward_ban(self, chat, vcx);
                                       }));
    return dialog_frame(root_view, "Запретить пересылку?",
                        quirn::AnyElement(quirn::div().child(message_list::muted_caption(
                            "Оба участника потеряют возможность пересылать сообщения из этого чата. Изменение будет "
                            "видно в переписке."))),
                        quirn::AnyElement(quirn::div().child(std::move(confirm))), cx);
  }

  const auto source = message_tools::server::chat_server_context(root_view, overlay.source_chat);
  if (!source || source->session == nullptr) return std::nullopt;
  const ForwardScopeAnswer scope = chat_forward_scope(root_view, overlay.source_chat);
  ForwardListScope list_scope;
  switch (scope.scope) {
    case ForwardScope::Forbidden: return std::nullopt;
    case ForwardScope::OwnCommunity:
      list_scope = {true, static_cast<std::size_t>(scope.community), true};
      break;
    case ForwardScope::Anywhere:
      list_scope = {overlay.mode == ForwardOverlayMode::Community, static_cast<std::size_t>(overlay.scope_id), false};
      break;
  }
  if (list_scope.inside && list_scope.community >= root_view.communities.size()) return std::nullopt;
  const std::string query = forward_search_query(cx.read(overlay.search_input).text());
  ForwardListing listing = forward_destination_rows(root_view, *source, list_scope, query, &overlay.title_cache);
  if (listing.broken) return std::nullopt;

  quirn::Div body = quirn::div().flex().flex_col().gap(8);
  // --- The destination section ---
  if (list_scope.inside && !list_scope.forced) {
    body.child(
        dialog_button("forward-back", "Назад", false, false, on_view(handle, [](ChatPreview& self, ViewContext& vcx) {
                        select_community_entry(self, ForwardOverlayMode::All, 0, vcx);
                      })));
  }
  body.child(quirn::view(overlay.search_input));
  const std::optional<protocol::Uuid> own = root_view.online->session->account_id();
  quirn::Div list = quirn::div()
                        .id("forward-destination-list")
                        .max_h(k_list_height)
                        .overflow_y_scroll()
                        .track_scroll(overlay.destination_scroll)
                        .flex()
                        .flex_col()
                        .gap(k_list_gap);
  const auto draw_row = [&](ForwardListRow& row) {
    if (row.kind == ForwardListRow::Kind::Community) {
      ui::Button entry = dialog_button("forward-guild", row.title, false, overlay.sending,
                                       on_view(handle, [index = row.community](ChatPreview& self, ViewContext& vcx) {
                                         select_community_entry(self, ForwardOverlayMode::Community, index, vcx);
                                       }));
      entry.icon = "icons/chevron-right.svg";
      list.child(quirn::div()
                     .id(quirn::ElementId("forward-guild", static_cast<std::int64_t>(row.community)))
                     .child(std::move(entry)));
      return;
    }
    quirn::AnyElement icon =
        row.kind == ForwardListRow::Kind::Room ? quirn::AnyElement(circular_icon_badge("icons/hash.svg"))
        : root_view.chats[row.chat].favourites
            ? quirn::AnyElement(circular_icon_badge("icons/bookmark.svg"))
            : participant_avatar(root_view, other_participant(*root_view.chats[row.chat].direct, *own), row.title);
    const bool selected = std::ranges::find(overlay.recipients, row.destination, &ForwardRecipient::destination) !=
                          overlay.recipients.end();
    quirn::Div line = quirn::div()
                          .id(quirn::ElementId("forward-destination/" + forward_destination_text(row.destination)))
                          .accessibility(quirn::AccessibilityRole::Button, row.title)
                          .focusable()
                          .w_full()
                          .flex()
                          .flex_row()
                          .items_center()
                          .min_h(k_destination_row_height)
                          .gap(8)
                          .pl(8)
                          .pr(8)
                          .rounded(8)
                          .cursor_pointer()
                          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
    if (selected) line.bg(quirn::hsla(0, 0, 1, 0.1F));
    line.on_click(
        cx.listener([destination = row.destination](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
          toggle_forward_recipient(self, destination, vcx);
        }));
    line.child(std::move(icon))
        .child(quirn::div().flex_1().min_w(0).whitespace_nowrap().overflow_hidden().text_ellipsis().child(
            quirn::text(std::move(row.title))));
    if (selected) line.child(quirn::svg().path("icons/check.svg").size(15).flex_none().text_color(k_badge_icon));
    list.child(std::move(line));
  };
  // The rows out of view leave spacers of their height (less the gap the
  // spacer itself brings) so the list keeps its scroll range.
  const std::size_t lines = static_cast<std::size_t>(std::ranges::count_if(
      listing.rows, [](const ForwardListRow& row) { return row.kind != ForwardListRow::Kind::Community; }));
  const DrawnDestinations drawn = drawn_destinations(lines, listing.rows.size(), overlay.destination_scroll);
  float skipped = 0;
  const auto close_gap = [&] {
    if (skipped > 0) list.child(quirn::div().flex_none().h(skipped - k_list_gap));
    skipped = 0;
  };
  for (std::size_t at = 0; at < listing.rows.size(); ++at) {
    if (!drawn.drawn(at)) {
      skipped += (at < lines ? k_destination_row_height : k_community_row_height) + k_list_gap;
      continue;
    }
    close_gap();
    draw_row(listing.rows[at]);
  }
  close_gap();
  const bool empty = listing.rows.empty();
  body.child(std::move(list));
  if (empty) body.child(message_list::muted_caption(k_no_recipients_text));

  // --- The composing section ---
  if (!overlay.recipients.empty()) {
    const std::vector<chat_rules::MentionCandidate> mentions =
        comment_mentions(root_view, overlay, source->session->account_key(), cx.read(overlay.comment_input));
    if (!mentions.empty()) body.child(mention_panel(root_view, mentions, overlay.comment_input));
    body.child(quirn::view(overlay.comment_input));
    body.child(dialog_button(
        "forward-author", overlay.hide_author ? "Показать имя автора" : "Скрыть имя автора", false, overlay.sending,
        on_view(handle, [](ChatPreview& self, ViewContext& vcx) { toggle_forward_option(self, false, vcx); })));
    if (overlay.caption_toggle) {
      body.child(dialog_button(
          "forward-caption", overlay.hide_caption ? "Показать подпись" : "Убрать подпись", false, overlay.sending,
          on_view(handle, [](ChatPreview& self, ViewContext& vcx) { toggle_forward_option(self, true, vcx); })));
    }
  }
  if (overlay.error_text) body.child(message_list::muted_caption(*overlay.error_text));

  ui::Button submit =
      dialog_button("forward-submit", forward_submit_label(overlay.recipients.size()), true,
                    overlay.sending || overlay.recipients.empty(),
                    on_view(handle, [](ChatPreview& self, ViewContext& vcx) { forward_to_destinations(self, vcx); }));
  std::string title = list_scope.inside ? root_view.communities[list_scope.community].name : std::string("Переслать");
  return dialog_frame(root_view, std::move(title), quirn::AnyElement(std::move(body)),
                      quirn::AnyElement(std::move(submit)), cx);
}

}  // namespace veska::desktop::chat_preview
