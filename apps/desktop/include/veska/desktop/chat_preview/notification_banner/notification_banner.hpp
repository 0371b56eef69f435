#pragma once

/// Notification banners on the root view: delivering events as banners,
/// chimes and desktop notifications, and opening what a banner names.
/// Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"

namespace veska::desktop::chat_preview {

/// The banners' hooks: a room or message banner of a community whose rooms
/// are not loaded fetches its details (notification_banner/delivery.cpp).
void install_notification_target_hooks(RootHooks& hooks);
/// Brings `window` to the front: shown (restored when minimised) and activated.
void raise_window(quirn::Window& window);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::notification_banner {

// --- Delivery ---
/// Hands a batch of banners to delivery (the queue is made on first use,
/// and removed with the main window); nothing shows before the view's first
/// frame, nor while the desktop holds notifications back.
void push_notification_banner(ChatPreview& view, std::vector<notification_banner::InAppNotification> records,
                              bool sound, float volume, std::uint8_t chime, ViewContext& cx);
/// A delivery started under `epoch`: dropped whole when the session ended
/// since; otherwise the records of peers not muted go to the session's
/// desktop notifications, the chime (sound on, volume above 0) and the queue.
void deliver_banner_batch(ChatPreview& view, std::vector<notification_banner::InAppNotification> records,
                          std::uint64_t epoch, bool sound, float volume, std::uint8_t chime, ViewContext& cx);
/// Whether the user turned off the banners of `peer` (never for none).
[[nodiscard]] bool is_peer_muted(const ChatPreview& view, const protocol::Uuid& peer);
/// The one decision point of an event's banner: a muted peer's record is
/// dropped (never a mention's, chime 1); a wanted banner shows online while
/// the main window is not in front; otherwise only the chime plays.
/// `volume` is a percentage (capped at 100).
void notify_event(ChatPreview& view, notification_banner::InAppNotification record, bool banner_wanted,
                  bool sound_wanted, std::uint8_t volume, std::uint8_t chime, ViewContext& cx);
/// The notification switches in force (`chat_rules::notification_settings`)
/// by kind of event.
[[nodiscard]] notification_banner::NotificationSwitches switches_in_force(const ChatPreview& view);
/// The settings page's test notification: a banner when pop-ups are on
/// (even while the window is in front), else only its chime.
void send_test_notification(ChatPreview& view, ViewContext& cx);
/// A clicked banner, in the main window `window`: the window comes to the
/// front and, for a record with a target, the settings close and the chat,
/// room or message opens. A call's banner only brings forward the window
/// of that call while it still rings.
void activate_notification(ChatPreview& view, const notification_banner::InAppNotification& record,
                           quirn::Window& window, ViewContext& cx);
/// Listed toasts whose clicks are still answered; older ones are forgotten.
inline constexpr std::size_t k_clickable_toasts = 256;
/// A click on the toast listed under `group` and `tag`: what its banner
/// opens, in the main window `window`. A toast of an earlier session, or
/// one forgotten since, does nothing.
void activate_listed_toast(ChatPreview& view, std::string_view group, std::uint64_t tag, quirn::Window& window,
                           ViewContext& cx);
/// The chat index of community `community`'s room `room` when the user may
/// see it (the community neither hidden nor about to be deleted, the room
/// not deleted); none otherwise.
[[nodiscard]] std::optional<std::size_t> find_viewable_room(const ChatPreview& view, std::size_t community,
                                                            const protocol::Uuid& room);
/// Fetches the details of community `community`, whose rooms are not
/// loaded, for a banner's room (kind 3) or message (kind 2, opened under
/// selection generation `selection`); the answer continues the opening.
void fetch_target_community(ChatPreview& view, std::size_t community, std::uint8_t kind,
                            const notification_banner::BannerTarget& target, std::uint64_t selection, ViewContext& cx);
/// The answer of a room banner's community: the details applied, the
/// room's chat opens after this update when the user may see the room.
void on_target_community_loaded(
    ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
    std::size_t community, protocol::Uuid room, std::optional<quirn::WindowId> window, ViewContext& cx);
/// The details load of community `community` ended: a room banner's room
/// waiting for it opens when the selection is still the one it made.
void on_banner_community_loaded(ChatPreview& view, std::size_t community, bool applied, ViewContext& cx);
/// The answer of a message banner's community: the details applied, the
/// message opens through the linked-message lookup.
void on_link_community_loaded(ChatPreview& view,
                              std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
                              std::size_t community, notification_banner::BannerTarget target, std::uint64_t selection,
                              ViewContext& cx);
/// Online with a signed-in session whose connection holds.
[[nodiscard]] bool connected(const ChatPreview& view);
/// A banner's picture: the community's for source kind 1, the cached
/// picture of the person for kind 0.
[[nodiscard]] std::optional<quirn::ImageSource> banner_picture(const ChatPreview& view,
                                                               const notification_banner::InAppNotification& record);
/// Offers the records' texts (local notices left out) to the session's
/// desktop-notification task without waiting, numbered as the task will
/// tag them and kept for their clicks; a full or closed channel drops them.
void hand_off_toasts(ChatPreview& view, const std::vector<notification_banner::InAppNotification>& records);

}  // namespace veska::desktop::chat_preview::notification_banner
