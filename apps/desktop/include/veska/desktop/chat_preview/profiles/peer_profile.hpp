#pragma once

/// The peer profile panel beside a direct conversation: opening it and its
/// three loads (the person's profile, the backdrop made from their avatar,
/// the servers they feature), the card with its presence line, action tiles,
/// info card and menus, its sub-pages (common servers, featured servers, the
/// block confirmation), and the texts it shares with the conversation header
/// (the last-seen line, the birthday with the age, a running time).
/// Interface thread only; the loads run on the network runtime.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::profiles {

/// The panel's pages (`PeerPanel::sub_view`).
enum class PeerPanelPage : std::uint8_t { Main = 0, CommonServers = 1, FeaturedServers = 2, BlockConfirmation = 3 };
/// The panel's two menus (`PeerPanelPopup::kind`); no popup is none.
enum class PeerPanelMenu : std::uint8_t { Notifications = 0, More = 1 };

// --- Texts ---

/// "год", "года" or "лет" after a count of `years`.
[[nodiscard]] std::string_view year_word(std::uint64_t years);
/// The Russian last-seen line: "Не в сети" without a value, else "Был недавно",
/// "Был в течение недели", … "Был 3 года назад".
[[nodiscard]] std::string last_seen_text(const std::optional<client_core::dm::LastSeen>& seen);
/// "5 марта 1990 · 35 лет" for a "YYYY-MM-DD" birthday and the local `today`;
/// nothing for a text that is no such date or a date after today.
[[nodiscard]] std::optional<std::string> peer_birthday_text(std::string_view birthday,
                                                            std::chrono::year_month_day today);
/// A running time as Russian text ("меньше минуты", "7 мин", "1 ч 05 мин",
/// "2 ч"): `base` plus the time from `reference` to `now` (none when now is
/// earlier). A sum beyond what 64-bit nanoseconds hold saturates.
[[nodiscard]] std::string elapsed_duration_text(std::chrono::nanoseconds base, quirn::Instant reference,
                                                quirn::Instant now);

// --- Desktop activity ---

/// What a profile shows of a running program or game.
struct DesktopActivityRecord {
  std::string name;
  /// Whether the program is a game ("Играет в …" on the presence line).
  bool game = false;
  /// The time already running (`first`) when it was measured at `second`;
  /// none when not known.
  std::optional<std::pair<std::chrono::nanoseconds, quirn::Instant>> running;
  std::optional<quirn::ImageSource> icon;
};

/// The desktop activity of chat `chat`'s person, as the activity refresh
/// last reported it; none without a person or a report. Its running time is
/// measured at `now`, the interface clock's reading.
[[nodiscard]] std::optional<DesktopActivityRecord> peer_desktop_activity(const ChatPreview& view, std::size_t chat,
                                                                         quirn::Instant now);
/// A program's icon, exactly `size` square: the picture with corners of 3,
/// else the monitor glyph.
[[nodiscard]] quirn::AnyElement activity_icon(const std::optional<quirn::ImageSource>& icon, float size);
/// The card "Сейчас играет · 1 ч 05 мин" over the program's name, with its
/// 32 px icon; the running time is read at `now`.
[[nodiscard]] quirn::Div desktop_activity_card(const DesktopActivityRecord& record, quirn::Instant now);

// --- Row builders ---

/// A clickable row with a 17 px icon and a label (danger: both red). The
/// caller adds its click listener.
[[nodiscard]] quirn::Div peer_panel_row(std::string_view id, std::string label, std::string_view icon, bool danger);
/// One of the header's four action tiles ("peer-action-" and the suffix);
/// a disabled tile is dimmed and shows no pointer, yet keeps what the caller
/// attaches.
[[nodiscard]] quirn::Div peer_action_tile(std::string_view suffix, std::string label, std::string_view icon,
                                          bool primary, bool enabled);
/// A labelled field of the info card: the caption (its own element id) over
/// the value ("peer-value-" and the caption), the value blue when highlighted.
[[nodiscard]] quirn::Div peer_info_row(std::string_view icon, std::string_view caption, std::string value,
                                       bool highlighted);

// --- The panel ---

/// The person of direct chat `chat` while signed in: the member of the
/// conversation that is not the own account; none for the favourites, a
/// room, or a conversation the own account is not part of.
[[nodiscard]] std::optional<protocol::Uuid> chat_peer(const ChatPreview& view, std::size_t chat);
/// Whether the panel is open for `chat`.
[[nodiscard]] bool peer_profile_open_for(const ChatPreview& view, std::size_t chat);

/// The card of chat `chat` (online only; the side panel draws it).
[[nodiscard]] quirn::AnyElement render_peer_profile(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx,
                                                    ViewContext& cx);
/// Opens the panel for direct chat `chat` and starts its loads; a room, a
/// blocked chat or the local example opens nothing.
void open_peer_profile(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Closes the panel; true when it was open.
bool close_peer_profile(ChatPreview& view, ViewContext& cx);
/// Shows `page` of the open panel (the menu closes, the scroll goes to the top).
void open_peer_page(ChatPreview& view, PeerPanelPage page, ViewContext& cx);
/// Opens, switches or closes one of the panel's menus at `anchor`.
void toggle_peer_menu(ChatPreview& view, PeerPanelMenu menu, quirn::Point anchor, ViewContext& cx);
/// Mutes (or, without a value, unmutes) `peer`, then closes the menu.
void mute_peer_from_panel(ChatPreview& view, protocol::Uuid peer, std::optional<PeerMute> mute, ViewContext& cx);
/// "Добавить в контакты": accepts the chat's pending contact request.
void keep_peer_contact(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Closes the panel and blocks `peer` unless it is nil.
void confirm_block_peer(ChatPreview& view, protocol::Uuid peer, std::string name, ViewContext& cx);
/// Closes the panel and opens community `community` of the rail.
void open_peer_server(ChatPreview& view, std::size_t community, ViewContext& cx);
/// Closes the panel and starts the call of chat `chat`.
void call_peer_from_panel(ChatPreview& view, std::size_t chat, ViewContext& cx);

/// The loads' completion steps: applied only while the panel is open for
/// `chat` with load generation `generation`; errors are dropped.
void apply_peer_profile(ChatPreview& view, std::expected<client_core::account::PeerProfile, client_core::ClientError> result,
                        std::uint64_t generation, std::size_t chat, ViewContext& cx);
void apply_peer_backdrop(ChatPreview& view, std::optional<quirn::ImageSource> backdrop, std::uint64_t generation,
                         std::size_t chat, ViewContext& cx);
void apply_peer_featured_servers(
    ChatPreview& view,
    std::expected<std::vector<client_core::account::FeaturedWithPicture>, client_core::ClientError> result,
    std::uint64_t generation, std::size_t chat, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::profiles
