#pragma once

/// The community management panel's picture and information cards: the
/// community's photo, the profile tiles, the QR card and the member list.

#include "veska/desktop/chat_preview/records/community_form.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

// --- The community's picture ---

/// What the picture square of the create and edit dialogs shows: the
/// picture, whether there is one (also when not loaded yet) and its label.
struct CommunityPhotoState {
  std::optional<quirn::ImageSource> shown;
  bool has_photo = false;
  std::string_view label = "Добавить фото сервера";
};
[[nodiscard]] CommunityPhotoState community_photo_state(const ChatPreview& view, const CommunityForm& form,
                                                        std::optional<std::size_t> community);
/// Whether the picture may be picked or removed now: nothing is being
/// picked, cropped or uploaded and the dialog is not busy.
[[nodiscard]] bool community_photo_controls_active(const CommunityForm& form);
/// Picks a picture for the dialog in front: the first regular file of
/// `dropped`, or through the file dialog when nothing was dropped; the
/// prepared picture opens the crop dialog.
void pick_community_photo(ChatPreview& view, std::vector<std::filesystem::path> dropped, quirn::Window& window,
                          ViewContext& cx);
/// The cropped picture (none: removed) for the dialog in front: kept for a
/// new community, set at once in the local example, else uploaded.
void upload_community_photo(ChatPreview& view, std::optional<quirn::ImageSource> picture, ViewContext& cx);
/// What an upload captured when it started.
struct CommunityPhotoUpload {
  std::uint64_t epoch = 0;
  protocol::Uuid operation{};
  std::size_t community = 0;
  protocol::Uuid id{};
  client_core::session::AccountKey server;
};
void apply_community_photo_result(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                  const CommunityPhotoUpload& upload, std::optional<quirn::ImageSource> picture,
                                  ViewContext& cx);
/// Sends the card crop dialog's pictures to `upload_community_photo`.
void install_community_photo(ChatPreview& view);

// --- Information cards ---

/// The deleted community's countdown for a deadline and a present time
/// (milliseconds since the epoch): "Срок восстановления истёк" under a
/// second left or for a deadline past the calendar's end, else days, hours
/// and minutes, or minutes and seconds; no overflow at the extremes.
[[nodiscard]] std::string deletion_countdown_text(std::int64_t deadline_ms, std::int64_t now_ms);
/// "Восстановить" acts only while the deadline is still ahead.
[[nodiscard]] bool restore_possible(std::int64_t deadline_ms, std::int64_t now_ms);

/// What a tile of the community profile does: opens a dialog, switches the
/// community's notifications, or opens the more menu under itself.
struct ProfileTileMute {
  friend bool operator==(const ProfileTileMute&, const ProfileTileMute&) = default;
};
struct ProfileTileMore {
  friend bool operator==(const ProfileTileMore&, const ProfileTileMore&) = default;
};
using ProfileTileAction = std::variant<CommunityView, ProfileTileMute, ProfileTileMore>;
/// One tile: its label (also its element id), its icon, its action, and
/// whether it is dimmed and ignores clicks.
struct ProfileTile {
  std::string_view label;
  std::string_view icon;
  ProfileTileAction action;
  bool disabled = false;
  friend bool operator==(const ProfileTile&, const ProfileTile&) = default;
};
/// The tiles the community's profile shows, in order: notifications (a
/// server that offers the switch), create (a manager of a shown community),
/// settings, more; none while the community awaits deletion.
[[nodiscard]] std::vector<ProfileTile> community_profile_tiles(const ChatPreview& view, std::size_t community);
/// A tile's click: its dialog on top; the notifications switch through the
/// community's one mute request at a time; the more menu at `anchor`.
void run_profile_tile_action(ChatPreview& view, std::size_t community, const ProfileTileAction& action,
                             std::optional<quirn::Point> anchor, ViewContext& cx);
/// The room's own notifications switch, kept on this client only.
void toggle_room_notifications(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx);
/// The QR dialog of a community: its newest usable invitation link for
/// those who may see the invitations, else its name.
void show_community_qr(ChatPreview& view, std::size_t community, quirn::Window& window, ViewContext& cx);
/// The card over a community's information: corner buttons, picture, name,
/// summary line and tiles.
[[nodiscard]] quirn::AnyElement render_community_profile_header(ChatPreview& view, std::size_t community,
                                                              quirn::ElementContext& ecx, ViewContext& cx);
/// The people of a community whose name (the own display name for the
/// member marked as the user) or user name (without its leading "@") holds
/// `query`, which the caller gives lower-cased, in stored order and at most
/// `limit` of them: an avatar, name and role row each, or "Участники не
/// найдены". A reachable person's row opens their conversation on a click
/// and their menu on a right press.
[[nodiscard]] quirn::AnyElement community_member_list(const ChatPreview& view, std::size_t community,
                                                    std::string_view query, std::size_t limit, ViewContext& cx);
/// The page of an `Info` dialog: a room's card, a community's information,
/// or a community awaiting deletion with its countdown.
[[nodiscard]] quirn::AnyElement render_info_panel(ChatPreview& view, const CommunityForm& form,
                                                quirn::ElementContext& ecx, ViewContext& cx);

/// The owner's category menu at the pointer (always reopened there).
void open_category_menu(ChatPreview& view, std::size_t community, std::size_t category, quirn::Point pointer,
                        quirn::Size viewport, ViewContext& cx);


}  // namespace veska::desktop::chat_preview
