#pragma once

/// The lobby of the serverless LAN mode: while the root view holds one, it
/// shows the lobby in place of its whole chat interface. The lobby creates
/// a room on a chosen interface or joins one by invitation link, follows the
/// room through its events and its change signal, and leaves it. Blocking
/// LAN work (listing interfaces, starting or joining, releasing a room) runs
/// on the background executor; its results come back through foreground
/// tasks holding weak handles, and a create or join result is applied only
/// while `generation` still matches.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::lan {

/// How the lobby reaches the LAN service; tests give fake audio devices and
/// their own interface list.
struct LanService {
  std::function<std::expected<std::vector<platform::lan::LanInterface>, platform::lan::LanError>()> list_interfaces =
      platform::lan::list_lan_interfaces;
  platform::lan::LanRoomOptions room_options;
};

struct Lobby {
  static constexpr std::string_view k_type_name = "veska_desktop::chat_preview::lan::Lobby";
  using Cx = quirn::Context<Lobby>;
  using ConnectResult = std::expected<platform::lan::LanRoomHandle, platform::lan::LanError>;
  using InterfacesResult = std::expected<std::vector<platform::lan::LanInterface>, platform::lan::LanError>;

  std::optional<platform::lan::LanRoomHandle> room;
  std::vector<platform::lan::LanInterface> interfaces;
  std::optional<veska::media::rtc::Address> selected_interface;
  std::optional<std::string> invitation;
  std::optional<quirn::Task<void>> room_watch;
  std::optional<std::string> status;
  quirn::WeakEntity<ChatPreview> root_view;
  quirn::Entity<ui::TextInput> link_input;
  std::optional<quirn::Subscription> link_subscription;
  std::size_t participants = 0;
  std::uint64_t generation = 0;
  bool own_titlebar = false;
  bool busy = false;
  bool muted = false;
  bool deafened = false;
  /// The notification sound settings in force when the lobby opened.
  NotificationValues sound_settings;
  /// The root view's chime player (kind, volume 0..1).
  std::function<void(std::uint8_t, float)> play_chime;
  LanService service;

  /// Starts hosting (`host`) or joining with the link field's text.
  void connect(bool host, Cx& cx);
  /// Leaves the room, if any, and discards a running create or join step.
  void leave(Cx& cx);
  /// Applies what the room reported and arms the room watch.
  void poll_room(Cx& cx);
  void apply_interfaces(InterfacesResult result, Cx& cx);
  void apply_connect_result(ConnectResult result, std::uint64_t step_generation, Cx& cx);

  void copy_invitation(Cx& cx);
  void toggle_mute(Cx& cx);
  void toggle_deafen(Cx& cx);
  void select_interface(const veska::media::rtc::Address& address, Cx& cx);
  /// Leaves, then the root view forgets its lobby.
  void go_back(Cx& cx);

  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);

  /// Chime `kind` under the join/leave gate (`join_leave`) or the
  /// microphone/speaker gate, at the kept volume (at most 100).
  void chime(std::uint8_t kind, bool join_leave) const;
};

/// Opens the lobby in the root view (the account menu's "Локальная комната"
/// and the sign-in screen's footer button), on the root view's LAN service
/// (the system's when it has none); with a call in progress it shows
/// "Завершите текущий звонок, чтобы открыть локальную комнату." instead.
void open_lan_link_dialog(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::lan
