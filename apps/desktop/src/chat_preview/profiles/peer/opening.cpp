// Opening and closing the peer panel, its three loads and their completion
// steps, and the panel's listeners that change state (pages, menus, muting,
// keeping a contact, blocking, leaving for a server or a call).

#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"

#include <utility>

#include "veska/client_core/account/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"
#include "veska/desktop/chat_preview/records/message_tools.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

/// The open peer panel; null while none is open or without the tools.
PeerPanel* open_panel(ChatPreview& view) {
  // Two kinds of nothing fold into one null here: no slot at all, and a slot whose optional is
  // empty. The pointer aims inside the optional, so it must not be used after open_peer_profile
  // emplaces a new panel or close_peer_profile resets the slot.
  std::optional<PeerPanel>* slot = message_tools::peer_panel_slot(view);
  return slot != nullptr && *slot ? &**slot : nullptr;
}

/// The backdrop of `peer`: made from the cached avatar's bytes when there
/// are some, else from a freshly fetched avatar; none when anything fails.
runtime::Async<std::optional<quirn::ImageSource>> load_peer_backdrop(client_core::ApiClient api,
                                                                     client_core::session::Session session,
                                                                     protocol::Uuid peer,
                                                                     std::optional<quirn::ImageSource> cached) {
  std::optional<std::string> bytes;
  // A cached picture that carries no bytes counts as no cache, so the avatar is then fetched.
  if (cached && cached->bytes()) {
    bytes.emplace(cached->bytes()->begin(), cached->bytes()->end());
  } else {
    // g++12: the operation is a named local built before the await.
    auto fetch = client_core::account::fetch_avatar(std::move(api), std::move(session), peer);
    auto fetched = co_await std::move(fetch);
    // An empty result is still delivered: apply_peer_backdrop stores it, and the header is drawn
    // on the plain card colour.
    if (!fetched) co_return std::nullopt;
    bytes = std::move(*fetched);
  }
  auto pictures_task = own_photo_pictures_task(std::move(bytes));
  auto pictures = co_await std::move(pictures_task);
  if (!pictures) co_return std::nullopt;
  co_return std::move(pictures->backdrop);
}

/// The open panel of `chat` whose loads run under `generation`; null when
/// the answer is late.
PeerPanel* current_panel(ChatPreview& view, std::uint64_t generation, std::size_t chat) {
  // An answer must pass four tests: session, open panel, load number and chat. If the loads ran
  // under 7 and closing drew 8, an answer carrying 7 is dropped. The chat test is needed too,
  // because reopening for a chat without a known peer draws no new number.
  if (!view.online || !view.online->session) return nullptr;
  PeerPanel* panel = open_panel(view);
  if (panel == nullptr || message_tools::peer_load_generation(view) != generation) return nullptr;
  return panel->chat == chat ? panel : nullptr;
}

/// Drops the panel's pictures (backdrop, featured servers) from the main
/// window's image store.
void release_panel_pictures(ChatPreview& view, PeerPanel& panel, bool featured, ViewContext& cx) {
  std::vector<quirn::ImageSource> pictures;
  // The exchange leaves the panel's backdrop empty before the picture is handed over, so the panel
  // can't go on drawing a picture that has left the image store. This happens whatever the
  // featured flag says.
  if (panel.backdrop) pictures.push_back(std::move(*std::exchange(panel.backdrop, std::nullopt)));
  if (featured) {
    for (PeerFeaturedServer& entry : panel.featured) {
      if (entry.picture) pictures.push_back(std::move(*entry.picture));
    }
    // The entries' pictures were moved out above but their optionals still count as set, so the
    // list has to go with them, server data included.
    panel.featured.clear();
  }
  drop_pictures(view, pictures, cx);
}

/// The loads of the open panel of `chat` for `peer`.
void start_peer_loads(ChatPreview& view, std::size_t chat, const protocol::Uuid& peer, ViewContext& cx) {
  if (!view.online || !view.online->session) return;
  PeerPanel* const open = open_panel(view);
  if (open == nullptr) return;
  PeerPanel& panel = *open;
  if (panel.chat != chat) return;
  // Drawing a new number makes answers of earlier loads late at once. The three loads below share
  // it and finish in any order, each filling its own part of the panel; the number itself doesn't
  // change when one of them completes.
  const std::uint64_t generation = message_tools::next_peer_load_generation(view);
  panel.generation = generation;
  const client_core::ApiClient& api = view.online->http_client;
  const client_core::session::Session& session = *view.online->session;
  spawn_background(view, cx, client_core::account::fetch_peer_profile(api, session, peer),
                   [generation, chat](ChatPreview& target,
                                      std::expected<client_core::account::PeerProfile, client_core::ClientError> result,
                                      ViewContext& vcx) { apply_peer_profile(target, std::move(result), generation, chat, vcx); });
  // The picture is copied out of the avatar cache, so the background task holds no pointer into it
  // while the cache may change.
  std::optional<quirn::ImageSource> cached;
  if (const quirn::ImageSource* picture = view.profiles->avatars.get(peer)) cached = *picture;
  spawn_background(view, cx, load_peer_backdrop(api, session, peer, std::move(cached)),
                   [generation, chat](ChatPreview& target, std::optional<quirn::ImageSource> backdrop, ViewContext& vcx) {
                     apply_peer_backdrop(target, std::move(backdrop), generation, chat, vcx);
                   });
  if (!view.online->features.profile_servers) return;
  // The panel was just built without a backdrop, so what goes here is the featured list that
  // open_peer_profile carried over. It is emptied before the new load starts; if that load fails,
  // the list stays empty.
  release_panel_pictures(view, panel, true, cx);
  spawn_background(
      view, cx, client_core::account::profile_servers_task(api, session, peer),
      [generation, chat](ChatPreview& target,
                         std::expected<std::vector<client_core::account::FeaturedWithPicture>, client_core::ClientError> result,
                         ViewContext& vcx) { apply_peer_featured_servers(target, std::move(result), generation, chat, vcx); });
}

}  // namespace

std::optional<protocol::Uuid> chat_peer(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.online || !view.online->session) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  // Rooms and favourites have no single other person, so they give no peer even where a direct
  // record is present.
  if (!entry.direct || entry.room || entry.favourites) return std::nullopt;
  const protocol::Uuid own = view.online->session->account_id();
  // The record names two members in no fixed order, so the peer is whichever one isn't the own
  // account: for members A and B with own account B, the answer is A. If the own account is
  // neither, there is no peer.
  if (entry.direct->first_member == own) return entry.direct->second_member;
  if (entry.direct->second_member == own) return entry.direct->first_member;
  return std::nullopt;
}

bool peer_profile_open_for(const ChatPreview& view, std::size_t chat) {
  const std::optional<PeerPanel>* slot = message_tools::peer_panel_slot(view);
  return view.online && slot != nullptr && *slot && (*slot)->chat == chat;
}

void open_peer_profile(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  // The caller must pass a valid index. A room or a blocked chat, by contrast, is quietly refused
  // below, and a panel that is already open then stays untouched.
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  if (entry.room || reading::is_chat_blocked(view, chat)) return;
  std::optional<PeerPanel>* const slot = message_tools::peer_panel_slot(view);
  if (!view.online || slot == nullptr) return;
  // This has to come before emplace, which destroys the old panel along with any picture still in
  // it. The false flag spares the featured list so that it can be moved into the new panel.
  if (*slot) release_panel_pictures(view, **slot, false, cx);
  std::vector<PeerFeaturedServer> featured;
  // The featured list outlives a reopening until the next featured load empties it.
  if (*slot) featured = std::move((*slot)->featured);
  PeerPanel& panel = slot->emplace();
  panel.chat = chat;
  panel.featured = std::move(featured);
  // render_peer_profile uses up this flag on its next pass, when it moves the keyboard focus to
  // the panel.
  panel.focus_pending = true;
  message_tools::drop_copy_feedback(view);
  message_tools::show_side_view(view, chat, SideView::PeerProfile);
  cx.notify();
  // The panel is already showing by now, drawn from the chat entry alone; the loads fill in the
  // rest as they arrive. Without a session or a known peer it simply stays that way.
  if (const auto peer = chat_peer(view, chat)) start_peer_loads(view, chat, *peer, cx);
}

bool close_peer_profile(ChatPreview& view, ViewContext& cx) {
  std::optional<PeerPanel>* const slot = message_tools::peer_panel_slot(view);
  if (!view.online || slot == nullptr || !*slot) return false;
  release_panel_pictures(view, **slot, true, cx);
  // The chat index is read before the reset, because the panel that holds it is gone when the side
  // view is closed below.
  const std::size_t chat = (*slot)->chat;
  slot->reset();
  message_tools::drop_copy_feedback(view);
  // No load starts here; the number is drawn so that answers still under way fail the check in
  // current_panel, even if the same chat's panel is opened again.
  message_tools::next_peer_load_generation(view);
  message_tools::close_side_view(view, chat, SideView::PeerProfile);
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
  return true;
}

void open_peer_page(ChatPreview& view, PeerPanelPage page, ViewContext& cx) {
  PeerPanel* const open = view.online ? open_panel(view) : nullptr;
  if (open == nullptr) return;
  PeerPanel& panel = *open;
  panel.sub_view = static_cast<std::uint8_t>(page);
  // Sub-pages are drawn without the menu, so a popup left set would reappear on the return to the
  // main page.
  panel.popup.reset();
  panel.scroll.set_offset(quirn::Point{0, 0});
  panel.focus_pending = true;
  cx.notify();
}

void toggle_peer_menu(ChatPreview& view, PeerPanelMenu menu, quirn::Point anchor, ViewContext& cx) {
  PeerPanel* const open = view.online ? open_panel(view) : nullptr;
  if (open == nullptr) return;
  PeerPanel& panel = *open;
  const auto kind = static_cast<std::uint8_t>(menu);
  // Pressing the tile of the open menu closes it, while pressing the other tile swaps menus in one
  // step: with the More menu open, a press on the notifications tile replaces it at the new
  // anchor.
  if (panel.popup && panel.popup->kind == kind) {
    panel.popup.reset();
  } else {
    panel.popup = PeerPanelPopup{kind, anchor};
  }
  // The tile keeps the keyboard (it took it with the press, or held it
  // when activated by a key), so Escape still closes what is open.
  cx.notify();
}

void mute_peer_from_panel(ChatPreview& view, protocol::Uuid peer, std::optional<PeerMute> mute, ViewContext& cx) {
  pins::mute_peer(view, peer, mute);
  // The mute itself doesn't depend on the panel, which may have closed since the menu was drawn.
  // If it is open, the focus is asked back because the pressed menu row disappears with the popup.
  if (PeerPanel* const panel = open_panel(view)) {
    panel->popup.reset();
    panel->focus_pending = true;
  }
  cx.notify();
}

void keep_peer_contact(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  direct_chats::accept_contact_request(view, chat, cx);
}

void confirm_block_peer(ChatPreview& view, protocol::Uuid peer, std::string name, ViewContext& cx) {
  (void)close_peer_profile(view, cx);
  // The confirmation page passes a nil id when it couldn't tell the peer. The panel has closed by
  // then and nobody is blocked.
  if (peer.is_nil()) return;
  direct_chats::set_peer_blocked(view, peer, std::move(name), client_core::blocks::Blocking::Block, cx);
}

void open_peer_server(ChatPreview& view, std::size_t community, ViewContext& cx) {
  (void)close_peer_profile(view, cx);
  // The index was taken when the row was drawn and the list may have become shorter since, so it
  // is checked again; an index past the end just leaves the panel closed.
  if (community < view.communities.size()) {
    run_operation(view.communities_operations->select_community, view, community, cx);
  }
}

void call_peer_from_panel(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  (void)close_peer_profile(view, cx);
  // The panel closes first, which also hands the focus to the composer, and the call starts after
  // that.
  run_operation(view.calls_operations->start_direct_call, view, chat, cx);
}

void apply_peer_profile(ChatPreview& view,
                        std::expected<client_core::account::PeerProfile, client_core::ClientError> result,
                        std::uint64_t generation, std::size_t chat, ViewContext& cx) {
  PeerPanel* panel = current_panel(view, generation, chat);
  // A failed load changes nothing, so the profile stays unset and the common servers page reports
  // its list as unavailable.
  if (panel == nullptr || !result) return;
  panel->profile = std::move(*result);
  cx.notify();
}

void apply_peer_backdrop(ChatPreview& view, std::optional<quirn::ImageSource> backdrop, std::uint64_t generation,
                         std::size_t chat, ViewContext& cx) {
  PeerPanel* panel = current_panel(view, generation, chat);
  if (panel == nullptr) return;
  // The old backdrop is released before the new one is assigned over it. An empty answer therefore
  // also clears the backdrop.
  release_panel_pictures(view, *panel, false, cx);
  panel->backdrop = std::move(backdrop);
  cx.notify();
}

void apply_peer_featured_servers(
    ChatPreview& view,
    std::expected<std::vector<client_core::account::FeaturedWithPicture>, client_core::ClientError> result,
    std::uint64_t generation, std::size_t chat, ViewContext& cx) {
  PeerPanel* panel = current_panel(view, generation, chat);
  if (panel == nullptr || !result) return;
  std::vector<PeerFeaturedServer> featured;
  featured.reserve(result->size());
  for (auto& [server, bytes] : *result) {
    std::optional<quirn::ImageSource> picture;
    // A server without picture bytes still gets its entry; the row is then drawn with no picture.
    if (bytes) picture = account_picture(*bytes);
    featured.push_back(PeerFeaturedServer{std::move(server), std::move(picture)});
  }
  // The backdrop stays; only the old list's pictures go.
  std::optional<quirn::ImageSource> backdrop = std::exchange(panel->backdrop, std::nullopt);
  // The release call takes the backdrop whatever its flag, so the backdrop is held outside the
  // panel during the call and put back afterwards. The new list was built in full beforehand and
  // goes in last, out of reach of the clearing.
  release_panel_pictures(view, *panel, true, cx);
  panel->backdrop = std::move(backdrop);
  panel->featured = std::move(featured);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::profiles
