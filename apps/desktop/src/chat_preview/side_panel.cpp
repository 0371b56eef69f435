// The conversation's side panel in overlay layer 4: what it holds (the
// favourites chat's materials or the chat's profile), its frame with the
// margins, the dimmed backdrop that closes it, and the appear animation that
// cards of the chat view share.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

// The panel takes the full width between the layer's side margins up to this limit, so on a narrow
// window the margins alone decide its width.
constexpr float k_panel_max_width = 520;
constexpr auto k_panel_appear = std::chrono::milliseconds(150);

/// The open profile's "peer-common" row: the number of servers shared with
/// the person, leading to their list.
quirn::Div peer_common_row(std::size_t count, const RootViewHandle& handle) {
  // The empty flex_1 child between the label and the count takes up the free width, which pushes
  // the count and the chevron to the row's right edge.
  quirn::Div row = quirn::div()
                       .id("peer-common")
                       .accessibility(quirn::AccessibilityRole::Button, "Общие серверы")
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(10)
                       .px_(10)
                       .h(40)
                       .rounded(8)
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
                       .child(quirn::svg().path("icons/users.svg").size(16).flex_none())
                       .child(quirn::text("Общие серверы"))
                       .child(quirn::div().flex_1())
                       .child(quirn::div()
                                  .text_size(12)
                                  .line_height_px(16)
                                  .text_color(quirn::rgb(theme::k_muted_text))
                                  .child(quirn::text(std::to_string(count))))
                       .child(quirn::svg()
                                  .path("icons/chevron-right.svg")
                                  .size(14)
                                  .flex_none()
                                  .text_color(quirn::rgb(theme::k_muted_text)));
  // The handler keeps its own copy of the handle and reaches the view through forward_to_view,
  // because the click arrives long after this drawing call and its references have ended.
  row.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [](ChatPreview& view, ViewContext& vcx) { pins::show_peer_common_servers(view, vcx); });
  });
  return row;
}

/// The local example's profile panel: there are no profiles to load, so its
/// body is empty but for the common servers row of a profile that has some.
quirn::AnyElement render_local_peer_profile(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  quirn::Div body = quirn::div().id("peer-profile").flex().flex_col();
  const std::optional<PeerPanel>* panel = view.message_tools ? &view.message_tools->peer_panel : nullptr;
  // The open profile is taken only when it belongs to this very chat, stands on its sub view 0 and
  // has its data. The peer_panel record is separate from side_panel_chat, so without the chat
  // comparison the row could show another person's count. An empty server list gives no row rather
  // than a zero.
  if (panel != nullptr && *panel && (*panel)->chat == chat && (*panel)->sub_view == 0 && (*panel)->profile &&
      !(*panel)->profile->common_servers.empty()) {
    body.child(peer_common_row((*panel)->profile->common_servers.size(), cx.weak_entity()));
  }
  return quirn::AnyElement(std::move(body));
}
/// The library counts of one chat's scope as the favourites panel reads
/// them: 2 while they are not known, else 1.
std::uint8_t media_library_counts_state(const ChatPreview& view, std::size_t chat) {
  // The scope is the same LibraryScope{0, chat, 0} that render_side_panel_content draws the
  // library with. The two must stay equal, or the status text would describe other materials than
  // the ones looked for.
  const auto counts = media::library::media_library_counts(view, LibraryScope{0, chat, 0});
  return counts.phase == media::library::MaterialCountsState::Phase::Ready ? 1 : 2;
}

/// The side panel's chat while it shows one.
std::optional<std::size_t> shown_side_panel_chat(const ChatPreview& view) {
  // The flag and the chat are stored separately, and closing through the favourites header clears
  // only the flag, so a remembered chat does not by itself mean an open panel.
  if (!view.message_tools || !view.message_tools->side_panel || !view.message_tools->side_panel_chat) {
    return std::nullopt;
  }
  const std::size_t chat = *view.message_tools->side_panel_chat;
  const auto side_view = view.message_tools->side_views.find(chat);
  // The GIF picker shares the side view map but is not drawn by this panel, so a chat set to it
  // counts as showing none. A chat with no entry in the map is shown as usual.
  if (side_view != view.message_tools->side_views.end() && side_view->second == SideView::GifPicker) return std::nullopt;
  return chat;
}

}  // namespace

// Works out the panel's frame from the viewport height alone. The height limit is what is left
// between the top and bottom margins, never below 1, so a tiny or zero viewport can't give a
// negative limit.
SidePanelLayout side_panel_layout(bool favourites, float viewport_height) {
  SidePanelLayout layout;
  if (favourites) {
    // The margin is 8% of the height, at least 44, but the quarter of the height wins over that
    // minimum. A height of 900 gives 72 and a limit of 756; 400 gives 44 rather than 32, and a
    // limit of 312; 120 gives 30 rather than 44, and a limit of 60.
    layout.margin_y = std::min(std::max(0.08F * viewport_height, 44.0F), 0.25F * viewport_height);
    layout.margin_x = 16;
    layout.max_height = std::max(viewport_height - 2 * layout.margin_y, 1.0F);
    layout.padding = 16;
    layout.gap = 12;
  } else {
    layout.margin_y = 16;
    layout.margin_x = 12;
    // The 32 is the margin_y of 16 taken twice, so the two values have to change together. A
    // height of 900 leaves 868.
    layout.max_height = std::max(viewport_height - 32.0F, 1.0F);
    layout.padding = 12;
    layout.gap = 8;
  }
  return layout;
}

// Without animation the panel is returned as it is and the id is dropped, so the element has no
// animation wrapper at all. Otherwise ease_out_bezier paces the 150 ms and modal_in_frame shapes
// each step.
quirn::AnyElement with_panel_appear(quirn::Div panel, quirn::ElementId id, bool animate) {
  if (!animate) return quirn::AnyElement(std::move(panel));
  return quirn::AnyElement(quirn::with_animation(std::move(panel), std::move(id),
                                                 quirn::Animation{k_panel_appear, ease_out_bezier},
                                                 modal_in_frame));
}

// Chooses the body and the title, then leaves the frame to render_message_side_panel. An empty
// result means there is nothing to draw: no panel is open, the direct chat is blocked, or there is
// no operation to draw the profile with. The panel's stored flag is not touched in these cases, so
// the panel can come back once the reason is gone.
std::optional<quirn::AnyElement> message_tools::composer::render_side_panel_content(ChatPreview& view,
                                                                                    quirn::Size viewport,
                                                                                    quirn::ElementContext& ecx,
                                                                                    ViewContext& cx) {
  const auto shown = shown_side_panel_chat(view);
  if (!shown) return std::nullopt;
  const std::size_t chat = *shown;
  // The chat is a remembered index into view.chats, so it is checked before it is used to read the
  // entry.
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  // The favourites chat is left out of the block checks even when it carries a direct record,
  // since its panel shows materials and not a person.
  if (entry.direct && !entry.favourites) {
    if (view.online && view.online->session) {
      const protocol::Uuid own = view.online->session->account_id();
      const DirectChat& direct = *entry.direct;
      // The peer is whichever member is not the own account. When neither member is the own
      // account there is no peer to look up, and the decision rests on the stored status below.
      if (direct.first_member == own || direct.second_member == own) {
        const protocol::Uuid& peer = direct.first_member == own ? direct.second_member : direct.first_member;
        if (direct_chats::is_peer_blocked(view, peer)) return std::nullopt;
      }
    }
    // This check also runs without a session, so a conversation already marked as blocked on
    // either side hides the profile offline too.
    if (entry.direct->status == ConversationStatus::BlockedByYou ||
        entry.direct->status == ConversationStatus::BlockedByPeer) {
      return std::nullopt;
    }
  }
  if (entry.favourites) {
    auto body = media::library::render_media_library(view, LibraryScope{0, chat, 0}, ecx, cx);
    // An empty body means the library had nothing to draw. The counts then tell the two reasons
    // apart: state 2, not known yet, shows the loading text, and state 1, known, shows that there
    // are no materials.
    if (!body) {
      const std::uint8_t state = media_library_counts_state(view, chat);
      body = quirn::AnyElement(quirn::div()
                                   .id("favorites-materials-status")
                                   .text_color(quirn::hsla(0.625F, 0.060F, 0.737F, 1.0F))
                                   .child(quirn::text(state == 2 ? "Загружаем материалы…"
                                                                 : "В Избранном пока нет материалов")));
    }
    return render_message_side_panel(view, chat, "Избранное", std::move(*body), viewport.height, cx);
  }
  // Without the online part the profile comes from the local example and needs no operation
  // record, so this branch has to come before the one that reads it.
  if (!view.online) {
    return render_message_side_panel(view, chat, "Профиль", render_local_peer_profile(view, chat, cx), viewport.height,
                                     cx);
  }
  // The card is the profiles' own: drawn through their operation record.
  const auto& render_peer_profile = view.profiles_operations->render_peer_profile;
  // The operation is a callable that may be unset, and calling it then would fail, so the panel is
  // left out instead.
  if (!render_peer_profile) return std::nullopt;
  return render_message_side_panel(view, chat, "Профиль", render_peer_profile(view, chat, ecx, cx), viewport.height,
                                   cx);
}

// Builds the whole layer: a backdrop over its full area and the panel centred on top. It takes
// ownership of the body and only frames it, while the layout, the header and the appear animation
// are decided here from the chat and the viewport height.
quirn::AnyElement message_tools::composer::render_message_side_panel(ChatPreview& root_view, std::size_t chat,
                                                                     std::string title, quirn::AnyElement body,
                                                                     float viewport_height, ViewContext& cx) {
  VESKA_VERIFY(root_view.message_tools.has_value() && chat < root_view.chats.size());
  const bool favourites = root_view.chats[chat].favourites;
  const SidePanelLayout layout = side_panel_layout(favourites, viewport_height);
  const RootViewHandle handle = cx.weak_entity();
  // The focus handle is made on the first drawing and kept in the root view. A new one for every
  // drawing would lose track of the focus the panel already holds.
  if (!root_view.side_panel_focus) root_view.side_panel_focus = cx.app().focus_handle();

  // The title is not moved here because the favourites header below reads it again. The height
  // limit together with the vertical scroll lets a long body scroll inside the panel instead of
  // growing past the margins.
  auto panel = quirn::div()
                   .id("message-side-panel")
                   .accessibility(quirn::AccessibilityRole::Dialog, title)
                   .track_focus(*root_view.side_panel_focus)
                   .w_full()
                   .max_w(k_panel_max_width)
                   .max_h(layout.max_height)
                   .flex()
                   .flex_col()
                   .overflow_y_scroll()
                   .p(layout.padding)
                   .gap(layout.gap)
                   .rounded(16)
                   .bg(quirn::hsla(0.636F, 0.2F, 0.108F, 1.0F))
                   .occlude();
  // Only the favourites panel gets a visible title and a close button from the frame. For a
  // profile the title serves as the dialog's accessible name alone.
  if (favourites) {
    auto close = round_icon_button("close-message-panel", "Закрыть")
                     .child(quirn::svg().path("icons/x.svg").size(16).text_color(quirn::rgb(0xFFFFFF)))
                     .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                       forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& vcx) {
                         // The least closing of the library's panel until the library lands.
                         if (!view.message_tools) return;
                         // The remembered chat stays in side_panel_chat; the cleared flag is
                         // enough for shown_side_panel_chat to report nothing. The focus then goes
                         // to the composer, as the panel that may have held it is about to
                         // disappear.
                         view.message_tools->side_panel = false;
                         focus_composer(view, vcx);
                       });
                     });
    panel.child(quirn::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .child(quirn::div()
                               .id("panel-title")
                               .flex_1()
                               .min_w(0)
                               .font_weight(quirn::FontWeight::Medium)
                               .child(quirn::text(title)))
                    .child(std::move(close)));
  }
  panel.child(std::move(body));

  // Its absolute position takes the backdrop out of the column, so it covers the margins as well
  // and does not push the panel down.
  auto backdrop = quirn::div().id("dismiss-message-side-modal").absolute().inset_0().bg(quirn::rgb_alpha(0x000000, 0.55F));
  // The press is stopped here so that it does not also act on what lies behind the layer. Closing
  // goes through the shared overlay dismissal rather than clearing the flag directly, and its
  // result is not needed.
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    ecx.stop_propagation();
    forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& vcx) {
      (void)message_tools::menus::dismiss_topmost_overlay(view, vcx);
    });
  });
  // The appear animation needs both: the view has not asked for a still panel, and animations are
  // allowed in the application.
  const bool animate = !root_view.side_panel_still && root_view.animations_allowed(cx.app());
  // The backdrop has to be added before the panel, since later children are drawn over earlier
  // ones. The chat index is part of the animation's id, so the panels of two chats do not share
  // one animation.
  return quirn::AnyElement(quirn::div()
                               .id("message-side-layer")
                               .absolute()
                               .inset_0()
                               .flex()
                               .flex_col()
                               .items_center()
                               .pt(layout.margin_y)
                               .pb(layout.margin_y)
                               .pl(layout.margin_x)
                               .pr(layout.margin_x)
                               .child(std::move(backdrop))
                               .child(with_panel_appear(std::move(panel),
                                                        quirn::ElementId("profile-modal-in",
                                                                         static_cast<std::int64_t>(chat)),
                                                        animate)));
}

}  // namespace veska::desktop::chat_preview
