// The signed-in account's own profile and its window title, the end of
// another device's session, the voice menu's invitation answers, and the
// small listeners of the call surface and the settings navigation.

#include <algorithm>
#include <utility>

#include "veska/client_core/session/devices.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;

constexpr std::string_view k_ending_session_text = "Завершаем сеанс…";
/// The voice invitation that failed; the person's row offers to repeat it.
constexpr std::uint8_t k_voice_invite_failed = 4;

}  // namespace

void ChatPreview::refresh_own_profile(ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  const std::uint64_t generation = ++online->profile_request_generation;
  spawn_background(*this, cx, client_core::account::own_profile_load_task(online->http_client, *online->session),
                   [generation](ChatPreview& view, std::expected<client_core::account::OwnProfile, ClientError> result,
                                ViewContext& vcx) { view.on_own_profile_loaded(std::move(result), generation, vcx); });
}

void ChatPreview::on_own_profile_loaded(std::expected<client_core::account::OwnProfile, ClientError> result,
                                        std::uint64_t generation, ViewContext& cx) {
  if (!online || online->profile_request_generation != generation) return;
  // A failure is silent unless it ends the session.
  if (!result) {
    (void)end_session_on_auth_error(result.error(), cx);
    return;
  }
  const client_core::account::AccountProfile& profile = result->profile;
  direct_chats.account_username = profile.username;
  direct_chats.account_display_name = protocol::full_name_or(profile.first_name, profile.last_name, profile.username);
  online->window_title = "Veska — " + direct_chats.account_display_name;
  PreviewProfile& shown = preview_profile ? *preview_profile : preview_profile.emplace();
  shown.user_name = profile.username;
  shown.display_name = direct_chats.account_display_name;
  shown.first_name = profile.first_name;
  shown.last_name = profile.last_name;
  shown.picture = std::move(result->picture);
  cx.notify();
}

void ChatPreview::on_voice_invite_sent(std::expected<std::uint8_t, ClientError> result, RoomLink target,
                                       protocol::Uuid account, ViewContext& cx) {
  std::uint8_t state = k_voice_invite_failed;
  if (result) {
    state = *result;
  } else if (end_session_on_auth_error(result.error(), cx)) {
    return;
  }
  // The picker closed, or opened for another room, meanwhile: the answer goes.
  if (!popover || !popover->target || popover->target->community != target.community ||
      popover->target->room != target.room) {
    return;
  }
  const auto entry = popover->voice_invites.find(account);
  if (entry == popover->voice_invites.end()) return;
  entry->second.state = state;
  cx.notify();
}

void ChatPreview::end_device_session(protocol::Uuid session, ViewContext& cx) {
  if (!online || online->session == nullptr || online->runtime == nullptr || !devices_page) return;
  DevicesPage& page = *devices_page;
  if (page.devices_busy || session.is_nil() || session != page.ending_device) return;
  if (session == online->session->identity().session_id) return;
  const auto listed = std::ranges::find(page.sessions, session, &client_core::session::SessionEntry::session_id);
  if (listed == page.sessions.end() || listed->is_current) return;
  page.devices_busy = true;
  page.devices_status = std::string(k_ending_session_text);
  spawn_background(*this, cx, client_core::session::revoke_session(online->http_client, *online->session, session),
                   [session](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& vcx) {
                     view.on_device_session_ended(std::move(result), session, vcx);
                   });
  cx.notify();
}

void ChatPreview::on_device_session_ended(std::expected<void, ClientError> result, protocol::Uuid session,
                                          ViewContext& cx) {
  if (!result && end_session_on_auth_error(result.error(), cx)) return;
  if (!devices_page) return;
  DevicesPage& page = *devices_page;
  page.devices_busy = false;
  page.ending_device = protocol::Uuid{};
  if (result) {
    std::erase_if(page.sessions, [&](const client_core::session::SessionEntry& entry) { return entry.session_id == session; });
    page.devices_status.reset();
  } else {
    page.devices_status = client_error_text(result.error());
  }
  cx.notify();
}

void ChatPreview::click_more_sessions(ViewContext& cx) {
  if (hooks.load_sessions_list) hooks.load_sessions_list(*this, true, cx);
}

void ChatPreview::click_screen_fullscreen(quirn::Window& window, ViewContext& cx) {
  if (hooks.enter_screen_fullscreen) hooks.enter_screen_fullscreen(*this, window, cx);
}

void ChatPreview::open_participant_menu_at_pointer(std::optional<quirn::Point> pointer, quirn::Bounds element,
                                                   ViewContext& cx) {
  if (!hooks.open_voice_context_menu) return;
  const quirn::Point at = pointer.value_or(quirn::Point{element.left(), element.bottom()});
  (void)hooks.open_voice_context_menu(*this, at, cx);
}

void ChatPreview::click_settings_nav(std::uint8_t kind, std::uint8_t index, quirn::Window& window, ViewContext& cx) {
  if (!settings_open || kind != settings_page) return;
  const WindowIdentity clicked = window_identity(window);
  if (settings_window.value_or(main_window_identity.value_or(clicked)) != clicked) return;
  select_settings_page(index, window.id(), cx);
}

}  // namespace veska::desktop::chat_preview
