// The card under a message's text: the link card (plain until its preview
// arrives, then rich), the invitation card of the connected server's
// invitation links, and the "Открыть оригинал" column of a favourites copy.
// Each is rebuilt on every render; a missing preview is asked for after the
// frame, never inside it.

#include <chrono>
#include <string>
#include <utility>

#include <openssl/rand.h>

#include "veska/base/verify.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/protocol/url.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/message.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::text;


// Builds at most one section for a message: render_link_section picks the text to show, finds a
// link in it, queues the preview request when the link is not cached, then returns the source
// column, the invitation card or the link card, in that order of preference. Both cards look the
// link up in the shared link_previews map by its full text, and a missing entry selects the form
// without a preview. The source and join buttons reach the view later through a weak handle, so
// their closures own what they need. A click on the source button records saved_source_request and
// starts the fetch, while the column reads saved_source_failure to show its notice.
quirn::Hsla black(float alpha) { return quirn::hsla(0, 0, 0, alpha); }
quirn::Hsla white(float alpha) { return quirn::hsla(0, 0, 1, alpha); }

// flex_none keeps the icon at its given size when a narrow row shrinks its other children.
AnyElement icon(std::string_view path, float size, quirn::Hsla color) {
  return quirn::svg().path(std::string(path)).size(size).flex_none().text_color(color);
}

/// Joins through the invitation; the error text to show, if any.
std::optional<std::string> open_invitation(ChatPreview& view, std::string_view code, ViewContext& cx) {
  return ask_operation(view.communities_operations->open_invitation, std::optional<std::string>{}, view, code, cx);
}
/// A refused join's text: the status line of the profile card on top when
/// one is open, else the chat screen's notice.
void show_action_error(ChatPreview& view, std::string_view text, ViewContext& cx) {
  run_operation(view.communities_operations->show_community_error, view, std::string(text), cx);
}

// --- The saved-message source ---

AnyElement saved_source_column(const ChatPreview& view, const ChatMessage& message, const LoadedMessage& loaded,
                               const message_list::SavedSource& source, ViewContext& cx) {
  // The message id keeps these element ids apart between rows; the button and the notice share it
  // under different names.
  const auto id = static_cast<std::int64_t>(message.id);
  // The click handler copies the target and the message id, because source refers to a local of
  // render_link_section that is gone by the time of a click.
  auto button = div()
                    .id(quirn::ElementId("saved-message-source", id))
                    .accessibility(quirn::AccessibilityRole::Button, "Открыть оригинал")
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(7)
                    .px_(7)
                    .py(4)
                    .rounded(6)
                    .cursor_pointer()
                    .bg(black(0.1451F))
                    .text_color(quirn::white())
                    .text_size(12)
                    .line_height_px(17)
                    .hover([](quirn::StyleEdit& style) { style.bg(black(0.251F)); })
                    .active([](quirn::StyleEdit& style) { style.bg(black(0.251F)); })
                    .child(icon("icons/bookmark.svg", 14, white(0.8F)))
                    .child(div().min_w(0).whitespace_nowrap().text_ellipsis().child(text("Открыть оригинал")))
                    .child(icon("icons/chevron-right.svg", 13, white(0.8F)))
                    .on_click([handle = cx.weak_entity(), target = source.target, message = message.id](
                                  const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                      forward_to_view(handle, ecx.app(), [&](ChatPreview& preview, ViewContext& vcx) {
                        // The target is passed as a copy, so the same button still holds it for a
                        // second click.
                        message_list::open_saved_message_source(preview, target, message, vcx);
                      });
                    });
  auto column = div().flex().flex_col().min_w(0).gap(4).child(std::move(button));
  const auto& failure = view.message_list->saved_source_failure;
  // Offline counts as session 0, the same convention open_saved_message_source uses when it
  // records a request.
  const std::uint64_t session = view.online ? view.online->session_epoch : 0;
  // The view holds one failure at a time, so message, target and session must all match before
  // this row shows it. A failure recorded in session 5 is no longer shown once the epoch is 6, and
  // a state other than 1 shows nothing.
  if (view.message_tools && failure && failure->state == 1 && failure->session == session &&
      failure->message == message.id && failure->target == source.target) {
    // The copy keeps its own content when the message carries its saved record.
    const bool copy_kept = loaded.forwarded && loaded.forwarded->saved;
    std::string notice = copy_kept ? "Оригинал недоступен. Копия сохранена в Избранном" : "Оригинал недоступен";
    // The notice is read for the accessibility label first and moved into the visible text last;
    // the other order would label the element from a moved-from string.
    column.child(div()
                     .id(quirn::ElementId("saved-source-notice", id))
                     .accessibility(quirn::AccessibilityRole::Status, notice)
                     .max_w(232)
                     .px_(7)
                     .text_size(11.5F)
                     .line_height_px(16)
                     .text_color(white(0.86F))
                     .child(text(std::move(notice))));
  }
  return column;
}

// --- The invitation card ---

AnyElement invitation_card(const ChatPreview& view, const ChatMessage& message, std::string_view link,
                           std::string code, quirn::ElementContext& ecx, ViewContext& cx) {
  const auto id = static_cast<std::int64_t>(message.id);
  const auto found = view.message_tools->link_previews.find(std::string(link));
  // The pointer borrows from the map and is good for this render only. Null means the link has no
  // entry yet.
  const LinkPreviewEntry* entry = found == view.message_tools->link_previews.end() ? nullptr : &found->second;
  // The time is read on each render and passed along with the entry, since an invitation's expiry
  // is an absolute time in milliseconds.
  const std::int64_t now_ms = unix_millis(view.local_clock->now());
  // Not const, because title, subtitle and button label are moved out of it below; each may be
  // used once.
  message_list::InvitationCardText card = message_list::invitation_card_text(entry, now_ms);
  auto header =
      div()
          .flex()
          .flex_row()
          .items_center()
          .gap(6)
          .child(icon(card.voice_room ? "icons/volume-2.svg" : "icons/server.svg", 16, quirn::rgb(theme::k_accent)))
          .child(div()
                     .flex()
                     .flex_col()
                     .min_w(0)
                     .child(div()
                                .font_weight(quirn::FontWeight::Medium)
                                .text_color(quirn::white())
                                .child(text(std::move(card.title))))
                     .child(div()
                                .text_size(12)
                                .text_color(quirn::rgb(theme::k_muted_text))
                                .child(text(std::move(card.subtitle)))));
  // 316 is the wanted width and relative(1) the cap: in a parent 250 wide the card is 250.
  auto frame = div()
                   .id(quirn::ElementId("message-invitation", id))
                   .w(316)
                   .max_w(quirn::relative(1))
                   .rounded(8)
                   .bg(quirn::rgb(theme::k_panel))
                   .p(10)
                   .flex()
                   .flex_col()
                   .gap(6)
                   .child(std::move(header));
  // Without a button label the card is information only and nothing in it can be clicked.
  if (card.button) {
    ui::Button button;
    button.id = "accept-invitation-" + std::to_string(message.id);
    button.label = std::move(*card.button);
    // The handler owns the code and lends it to open_invitation on each click, so a refused join
    // can be tried again. The inner ecx is the click's context and hides the render's, which is
    // used for drawing the button below.
    button.on_click = [handle = cx.weak_entity(), code = std::move(code)](const quirn::ClickEvent&,
                                                                           quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [&](ChatPreview& preview, ViewContext& vcx) {
        // An empty result means there is nothing to report; only a returned text is shown.
        if (auto error = open_invitation(preview, code, vcx)) show_action_error(preview, *error, vcx);
      });
    };
    frame.child(std::move(button).render(ecx));
  }
  return frame;
}

// --- The link card ---

/// Line texts, picture and video mark of a card: rich from a ready entry,
/// else plain from the link itself.
struct CardContent {
  // The site name of a ready preview, which may be empty; on a plain card the service name, or the
  // host when the service is unknown.
  std::string line1;
  std::string line2;
  // Unset only for a ready preview without a description; link_card then adds no third row.
  std::optional<std::string> line3;
  // Shared with the cache entry, so emptying the cache does not free a picture still held here.
  // Null on a plain card, and then no picture box is built.
  std::shared_ptr<const quirn::ImageSource> image;
  // The default is never drawn: a plain card has no picture, and a rich one overwrites it.
  float picture_height = 150;
  // Changes the spoken name of the card even without a picture; the play mark needs a picture to
  // sit on.
  bool video = false;
};

CardContent card_content(std::string_view link, const LinkPreviewEntry* entry) {
  CardContent content;
  // A missing entry counts as state 2, which fails the next test before entry is dereferenced.
  const std::uint32_t state = entry == nullptr ? 2 : entry->state_word();
  // Both parts are needed: an entry in state 0 or 1 that holds no preview still falls through to
  // the plain card.
  if (state <= 1 && entry->preview) {
    const auto& preview = *entry->preview;
    content.line1 = preview.site_name ? *preview.site_name : std::string();
    content.line2 = preview.title ? *preview.title : std::string();
    if (preview.description) content.line3 = *preview.description;
    content.image = entry->image;
    // A preview without a reported size passes 0 by 0, so link_picture_height has to cope with
    // zero in either place.
    const auto size = preview.image_size.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    content.picture_height = message_list::link_picture_height(state, size.first, size.second);
    content.video = preview.video;
    return content;
  }
  message_list::LinkDisplayParts parts = message_list::link_display_parts(link);
  const media::library::LinkOpenLabel label = media::library::link_open_label(parts.host);
  content.line1 = label.service.empty() ? parts.host : std::string(label.service);
  content.line2 = std::move(parts.display);
  content.line3 = parts.host + " · " + std::string(label.action);
  return content;
}

AnyElement link_card(const ChatPreview& view, const ChatMessage& message, std::string_view link) {
  const auto found = view.message_tools->link_previews.find(std::string(link));
  const LinkPreviewEntry* entry = found == view.message_tools->link_previews.end() ? nullptr : &found->second;
  CardContent content = card_content(link, entry);
  // Outgoing messages use whites of differing opacity, the others the accent and muted theme
  // colours.
  const bool own = message.outgoing;
  const quirn::Hsla bar = own ? white(0.7216F) : quirn::rgb(theme::k_accent);
  const quirn::Hsla line1_colour = own ? white(0.9098F) : quirn::rgb(theme::k_accent);
  const quirn::Hsla line3_colour = own ? white(0.8F) : quirn::rgb(theme::k_muted_text);
  // Hovering darkens either card by the same step of 0.0784: 0.1412 to 0.2196 for own messages,
  // 0.1569 to 0.2353 for the rest.
  const float hovered = own ? 0.2196F : 0.2353F;

  // A zero basis with grow 1 gives the column what the 3 wide bar leaves, 337 of 340. min_w(0)
  // lets it shrink below its text, without which the first line would not be cut with an ellipsis.
  auto column = div()
                    .flex_grow(1)
                    .flex_shrink(1)
                    .flex_basis(quirn::px(0))
                    .min_w(0)
                    .px_(9)
                    .py(6)
                    .flex()
                    .flex_col()
                    .gap(2)
                    .child(div()
                               .text_size(12)
                               .line_height_px(15.5F)
                               .font_weight(quirn::FontWeight::Medium)
                               .text_color(line1_colour)
                               .whitespace_nowrap()
                               .text_ellipsis()
                               .child(text(std::move(content.line1))))
                    .child(div()
                               .text_size(12.5F)
                               .line_height_px(16.5F)
                               .font_weight(quirn::FontWeight::Medium)
                               .text_color(quirn::white())
                               .child(text(std::move(content.line2))));
  // The test is for presence, not length: an empty description still adds a row.
  if (content.line3) {
    column.child(div().text_size(12).line_height_px(16).text_color(line3_colour).child(text(std::move(*content.line3))));
  }
  if (content.image) {
    // The box has a fixed height and Cover crops the picture to fill it. relative_pos makes it the
    // anchor of the absolutely placed play mark.
    auto picture = div()
                       .mt(quirn::px(5))
                       .w_full()
                       .h(content.picture_height)
                       .relative_pos()
                       .rounded(6)
                       .overflow_hidden()
                       .child(quirn::img(*content.image).w_full().h(quirn::relative(1)).object_fit(quirn::ObjectFit::Cover));
    if (content.video) {
      picture.child(div().absolute().inset_0().flex().items_center().justify_center().child(
          div()
              .w(40)
              .h(40)
              .rounded(9999)
              .bg(quirn::rgba(0x0B0E14CE))
              .flex()
              .items_center()
              .justify_center()
              .child(icon("icons/play.svg", 18, quirn::white()))));
    }
    column.child(std::move(picture));
  }
  std::string name = (content.video ? "Открыть видео в браузере " : "Открыть ссылку ") + std::string(link);
  // overflow_hidden clips the square bar to the rounded corners. The click handler takes its own
  // copy of the link, as the view passed in borrows text that may be gone by then.
  return div()
      .id(quirn::ElementId("link-card", static_cast<std::int64_t>(message.id)))
      .accessibility(quirn::AccessibilityRole::Button, std::move(name))
      .cursor_pointer()
      .w(340)
      .max_w(quirn::relative(1))
      .rounded(8)
      .overflow_hidden()
      .flex()
      .flex_row()
      .bg(black(own ? 0.1412F : 0.1569F))
      .hover([hovered](quirn::StyleEdit& style) { style.bg(black(hovered)); })
      .active([hovered](quirn::StyleEdit& style) { style.bg(black(hovered)); })
      .child(div().w(3).flex_none().bg(bar))
      .child(std::move(column))
      .on_click([link = std::string(link)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        // Only an absolute http(s) address reaches the opener.
        if (protocol::parse_web_link(link)) ui::open_message_link(link, {}, ecx);
      });
}

/// Asks for the link's preview after this frame, never inside the render.
void defer_link_preview(std::string link, ViewContext& cx) {
  // Several rows with the same link may each queue a call in one frame; request_link_preview
  // checks the cache again, so one request results. The weak handle lets the view close before the
  // call runs, and mutable is needed to move the link out.
  cx.defer([weak = cx.weak_entity(), link = std::move(link)](quirn::App& app) mutable {
    auto strong = weak.upgrade();
    if (!strong) return;
    app.update_entity(*strong, [&](ChatPreview& preview, ViewContext& vcx) {
      message_list::request_link_preview(preview, std::move(link), vcx);
    });
  });
}

}  // namespace

std::optional<AnyElement> message_list::render_link_section(ChatPreview& view, std::size_t chat,
                                                            const ChatMessage& message, const LoadedMessage& loaded,
                                                            quirn::ElementContext& ecx, ViewContext& cx) {
  // The card builders dereference message_tools without a check of their own and rely on this one.
  if (!view.message_tools) return std::nullopt;
  const std::optional<message_list::SavedSource> saved = resolve_saved_message_source(view, chat, message);
  // shown borrows from saved or from the message, so saved must stay in place, neither moved nor
  // reset, until the function returns.
  const std::string_view shown = saved ? std::string_view(saved->display_text) : std::string_view(message.text);
  const std::optional<std::string_view> link = message_list::card_link_in_text(shown, loaded.extras.preview_url,
                                                                               loaded.extras.formats);
  std::optional<std::string_view> card;
  if (link) {
    const auto url = protocol::Url::parse(*link);
    // A message permalink gets no card: the saved-message source stands for it.
    const bool permalink = url && protocol::looks_like_message_link(url->path());
    // A link that does not parse is not treated as a permalink and keeps its card.
    if (!permalink) card = link;
  }
  // Stands before the returns below, so the preview is requested whichever section is drawn.
  // request_link_preview adds an entry as soon as it accepts a link, which stops later renders
  // from queuing it again.
  if (card && !view.message_tools->link_previews.contains(std::string(*card)))
    defer_link_preview(std::string(*card), cx);
  // The source column wins over any card the shown text would have had.
  if (saved) return saved_source_column(view, message, loaded, *saved, cx);
  if (!card) return std::nullopt;
  // invite_code_in_text needs a live session and a known server endpoint; without them an
  // invitation link gets the ordinary link card.
  if (auto invitation = invite_code_in_text(view, *card)) {
    return invitation_card(view, message, *card, std::move(invitation->code), ecx, cx);
  }
  return link_card(view, message, *card);
}

std::optional<message_list::SavedSource> message_list::resolve_saved_message_source(const ChatPreview& view,
                                                                                    std::size_t chat,
                                                                                    const ChatMessage& message) {
  // The bounds test must come first, as it guards the index into chats. Only favourites chats have
  // saved sources.
  if (chat >= view.chats.size() || !view.chats[chat].favourites || !view.message_tools) return std::nullopt;
  const auto found = view.message_tools->loaded_messages.find({chat, message.id});
  if (found == view.message_tools->loaded_messages.end()) return std::nullopt;
  const LoadedMessage& loaded = found->second;
  // A saved forward names its source in its details.
  if (loaded.forwarded) {
    // Forward details settle the matter: when they give no link, the text is not tried as a
    // fallback. The whole text stays on display, unlike the excerpt form below.
    auto target = message_list::original_link(loaded.forwarded->source);
    if (!target) return std::nullopt;
    return message_list::SavedSource{message.text, std::move(*target)};
  }
  // A plain text message the client wrote: the excerpt, a blank line and the link.
  const bool plain = !loaded.first_attachment && loaded.more_attachments.empty() && !loaded.reply_target &&
                     !loaded.quote_start && !loaded.forwarding_notice && !loaded.centred_caption;
  // Any attachment, reply, quote, forwarding notice or centred caption rules out the excerpt form,
  // even if the text would parse.
  if (!plain) return std::nullopt;
  auto parts = parse_saved_message_text(message.text, client_core::site_origin());
  if (!parts) return std::nullopt;
  // A link into the favourites chat itself is no source.
  if (const auto own = message_tools::server::chat_server_context(view, chat); own && !message.server_id.is_nil()) {
    const auto* key = std::get_if<protocol::DmKey>(&parts->target.thread);
    // Applies only to links whose thread is a DmKey. The chat's own key is built from its two ids
    // and compared, and is skipped when the first id is unknown.
    if (key != nullptr && own->target.first && protocol::DmKey::create(*own->target.first, own->target.second) == *key) {
      return std::nullopt;
    }
  }
  // Only the excerpt becomes display text, so the source link at the end is not itself considered
  // for a card.
  return message_list::SavedSource{std::string(parts->excerpt), std::move(parts->target)};
}

void message_list::open_saved_message_source(ChatPreview& view, protocol::MessageLink target, std::uint64_t message,
                                             ViewContext& cx) {
  if (!view.message_tools) return;
  protocol::Uuid::Bytes bytes{};
  // RAND_bytes returns 1 only on success; after any other result the zeroed buffer must not be
  // used as an id.
  VESKA_VERIFY_MSG(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1,
                   "could not retrieve random bytes for uuid");
  // Sets the version 4 mark of a random UUID in the high half of the byte and keeps the low half:
  // 0xA7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  // Sets the top two bits to binary 10, the standard UUID variant, and keeps the other six: 0xF3
  // becomes 0xB3.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  // Recorded before the fetch starts, so the request is in place whenever an answer arrives. It
  // replaces any earlier request and has a fresh id. The target is copied here because the fetch
  // below takes it by move.
  view.message_list->saved_source_request = message_list::SavedSourceRequest{
      protocol::Uuid(bytes), target, view.online ? view.online->session_epoch : 0, message};
  cx.notify();
  run_operation(view.pins_operations->fetch_linked_message, view, std::move(target), cx);
}

}  // namespace veska::desktop::chat_preview
