// Community changes made without a server: the dialogs of the local example
// change the in-memory communities directly. Each change is applied at once
// (no request, no busy state); a refused one leaves its text in the dialog
// and changes nothing.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/community_management/name_rules.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using community_management::validate_community_name;

constexpr std::string_view k_text_rooms = "Текстовые каналы";
constexpr std::string_view k_voice_rooms = "Голосовые каналы";

/// What the own role may do in a room: see it and write in it.
struct RoomAccess {
  bool view = false;
  bool send = false;
};

/// A local room follows its own rule for the role (an unset view rule lets
/// everyone in while the room is open, owners and administrators always);
/// a server room was listed to the user, so it is visible and its send
/// right is what the server said.
RoomAccess room_access(const RoomEntry& room, GuildRole role) {
  if (room.deleted) return {};
  const bool view = communities::room_viewable(room, role);
  if (room.server != RoomServer::Local) return {view, room.writable};
  const RoomPermission& rule = room.permissions[static_cast<std::size_t>(role) % room.permissions.size()];
  return {view, rule.view == 2 ? view : rule.send == 1};
}

/// The voice room's user limit as the slider holds it: 0 is no limit.
/// The room's rule for one role from the access page's draft (none: unset).
RoomPermission local_rule(const std::optional<client_core::communities::PermissionRule>& rule) {
  if (!rule) return RoomPermission{};
  return RoomPermission{static_cast<std::uint8_t>(rule->view ? 1 : 0), static_cast<std::uint8_t>(rule->send ? 1 : 0)};
}

/// A new local room with its conversation: no server data, every rule
/// unset, open; a voice room is read-only.
void add_room(ChatPreview& view, std::size_t community, std::optional<std::size_t> category, std::string name,
              bool voice, std::optional<std::uint16_t> limit, ViewContext& cx) {
  CommunityEntry& entry = view.communities[community];
  const std::size_t room = entry.rooms.size();
  RoomEntry created;
  created.category = category;
  created.chat_index = view.chats.size();
  created.voice = voice;
  created.kind = voice ? k_room_voice : k_room_text;
  created.writable = !voice;
  created.server = RoomServer::Local;
  if (voice) created.voice_limit = limit;
  entry.rooms.push_back(std::move(created));
  add_local_room_chat(view, community, room, name, voice, cx);
}

/// Shows `text` as the front dialog's error; nothing else changes.
void refuse(ChatPreview& view, std::string_view text, ViewContext& cx) {
  if (ProfileCard* card = view.profile_stack.top()) card->error = std::string(text);
  cx.notify();
}

/// The end of every applied change: a voice room the change made
/// unreachable is left, and the view redraws.
void finish(ChatPreview& view, ViewContext& cx) {
  leave_inaccessible_voice_room(view, cx);
  cx.notify();
}

/// Leaves the joined room as hanging up does (the room's media ends, it is
/// remembered among the recent calls, the leave chime plays), and the call
/// surface stops showing it. The local example has no joined room: the view
/// forgets the session it shows.
void leave_unreachable_room(ChatPreview& view, ViewContext& cx) {
  if (!calls::leave_voice_room(view, cx)) view.community_view->voice_session.reset();
  auto& state = view.call_surface_state;
  if (state && state->call_view && state->call_view->is_room()) {
    state->clear_call_view();
    sync_voice_overlay(view, cx);
  }
}

}  // namespace

void apply_local_community_form(ChatPreview& view, ViewContext& cx) {
  const CommunityForm* front = view.profile_stack.top_form();
  if (front == nullptr) return;
  // The dialog may close below: keep what is read of it.
  const CommunityForm form = *front;
  const quirn::App& app = cx.app();
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) {
          const std::string name = form.trimmed_name(app);
          if (const auto refused = validate_community_name(name, 2, 100)) return refuse(view, *refused, cx);
          if (!form.public_choice) return refuse(view, "Выберите приватность сервера", cx);
          const std::string own(k_own_example_name);
          CommunityEntry entry = build_local_community(name, "", {own}, own,
                                                       {std::string(k_text_rooms), std::string(k_voice_rooms)});
          entry.is_public = *form.public_choice;
          const std::size_t community = view.communities.size();
          view.communities.push_back(std::move(entry));
          view.community_scrolls.resize(view.communities.size());
          add_room(view, community, 0, "Общий", false, std::nullopt, cx);
          add_room(view, community, 1, "Голосовой", true, std::nullopt, cx);
          close_community_forms(view, cx);
          communities::select_community(view, community, cx);
        } else if constexpr (std::is_same_v<V, cv::CreateRoom>) {
          const std::string name = form.trimmed_name(app);
          if (const auto refused = validate_community_name(name, 1, 50)) return refuse(view, *refused, cx);
          add_room(view, v.community, form.category, name, form.voice, settings_slider_limit(form, app), cx);
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::CreateCategory> || std::is_same_v<V, cv::RenameCategory>) {
          const std::string name = form.trimmed_name(app);
          if (name.empty()) return refuse(view, "Введите название категории", cx);
          CommunityEntry& entry = view.communities[v.community];
          if constexpr (std::is_same_v<V, cv::CreateCategory>) {
            // Positions may be fewer than the categories: a missing one
            // counts as the category's index.
            std::int32_t next = 0;
            if (entry.category_positions.size() > entry.categories.size()) {
              entry.category_positions.resize(entry.categories.size());
            }
            for (std::size_t i = 0; i < entry.categories.size(); ++i) {
              if (i >= entry.category_positions.size()) entry.category_positions.push_back(static_cast<std::int32_t>(i));
              next = std::max(next, entry.category_positions[i] + 1);
            }
            entry.category_positions.push_back(next);
            entry.category_ids.resize(entry.categories.size());
            entry.category_ids.emplace_back();
            entry.categories.push_back(name);
          } else {
            VESKA_VERIFY(v.category < entry.categories.size());
            entry.categories[v.category] = name;
          }
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::RemoveCategory>) {
          // The slot stays, emptied, so the other categories keep their indices.
          CommunityEntry& entry = view.communities[v.community];
          VESKA_VERIFY(v.category < entry.categories.size());
          entry.categories[v.category].clear();
          for (RoomEntry& room : entry.rooms) {
            if (room.category == v.category) room.category.reset();
          }
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Leave>) {
          hide_local_community(view, v.community, cx);
          close_community_forms(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          const std::string name = form.trimmed_name(app);
          if (const std::optional<RoomKey> key = v.target.room_key()) {
            if (name.empty()) return refuse(view, "Название канала обязательно", cx);
            RoomEntry& room = view.communities[key->community].rooms[key->room];
            VESKA_VERIFY(room.chat_index < view.chats.size());
            view.chats[room.chat_index].title = name;
            room.is_private = !form.open;
            room.category = form.category;
            room.voice_limit = room.voice ? settings_slider_limit(form, app) : std::nullopt;
          } else {
            if (const auto refused = validate_community_name(name, 2, 100)) return refuse(view, *refused, cx);
            CommunityEntry& entry = view.communities[v.target.community()];
            entry.name = name;
            entry.description =
                std::string(base::trim_white_space(form.field_text(app, CommunityFormField::Description)));
          }
          refresh_room_access(view, v.target.community());
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          if (form.edited_header && !(form.loaded_header && *form.loaded_header == *form.edited_header)) {
            view.communities[v.community].header_style = form.edited_header;
          }
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          view.communities[v.community].is_public = form.open;
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          if (!form.permission_rules || !form.permission_rules->received) {
            return refuse(view, "Правила ещё не загружены", cx);
          }
          RoomEntry& room = view.communities[v.room.community].rooms[v.room.room];
          for (std::size_t role = 0; role < room.permissions.size(); ++role) {
            room.permissions[role] = local_rule(form.permission_rules->edited[role]);
          }
          refresh_room_access(view, v.room.community);
          dismiss_community_level(view, cx);
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          if (form.field_text(app, CommunityFormField::ConfirmationName) != community_target_name(view, v.target)) {
            return refuse(view, "Введите точное название для подтверждения", cx);
          }
          if (const std::optional<RoomKey> key = v.target.room_key()) {
            communities::remove_community_room(view, key->community, key->room, communities::RoomGone::Yes, cx);
          } else {
            hide_local_community(view, v.target.community(), cx);
          }
          close_community_forms(view, cx);
        } else {
          // Joining and inviting need a server; the other views change nothing.
          return;
        }
        finish(view, cx);
      },
      form.view);
}

void refresh_room_access(ChatPreview& view, std::size_t community) {
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  const GuildRole role = effective_own_role(entry);
  for (const RoomEntry& room : entry.rooms) {
    if (room.chat_index >= view.chats.size()) continue;
    const RoomAccess access = room_access(room, role);
    view.chats[room.chat_index].may_write = access.view && room.writable && access.send;
    if (!access.view && view.selected_chat == room.chat_index) view.selected_chat.reset();
  }
}

void hide_local_community(ChatPreview& view, std::size_t community, ViewContext& cx) {
  // The server communities' hiding also retires the rooms, which clears the
  // selected conversation when it was one of them.
  communities::hide_community(view, community, cx);
}

void add_local_room_chat(ChatPreview& view, std::size_t community, std::size_t room, std::string_view name,
                         bool voice, ViewContext& cx) {
  communities::add_room_chat(view, community, room, std::string(name), !voice, cx);
}

void leave_inaccessible_voice_room(ChatPreview& view, ViewContext& cx) {
  const std::optional<communities::VoiceSessionView>& session = view.community_view->voice_session;
  if (!session) return;
  const auto reachable = [&] {
    if (session->chat >= view.chats.size()) return false;
    const std::optional<RoomLink>& link = view.chats[session->chat].room;
    if (!link || link->community >= view.communities.size()) return false;
    const CommunityEntry& entry = view.communities[link->community];
    if (entry.hidden || entry.pending_deletion() || link->room >= entry.rooms.size()) return false;
    const RoomEntry& room = entry.rooms[link->room];
    return room.voice && communities::room_viewable(room, effective_own_role(entry));
  };
  if (!reachable()) leave_unreachable_room(view, cx);
}

}  // namespace veska::desktop::chat_preview
