// The root view's side of the banners: the queue made on first use, tied to
// the main window, and the delivery step that drops batches of an ended
// session.

#include <algorithm>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The banner targets: a chat (its index), a call, a message, a room (the
/// community index and the room's id), nothing.
constexpr std::uint8_t k_chat_target = 0;
constexpr std::uint8_t k_room_target = 3;
constexpr std::uint8_t k_no_target = 4;
/// The chime of a mention, which a peer's mute never silences.
constexpr std::uint8_t k_mention_chime = 1;

}  // namespace

using notification_banner::InAppNotification;
using notification_banner::Queue;

void ChatPreview::push_notification_banner(std::vector<InAppNotification> records, bool sound, float volume,
                                           std::uint8_t chime, ViewContext& cx) {
  // Before the view's first frame there is no main window to tie banners to.
  if (!main_window) return;
  if (!banner_queue) {
    const quirn::WindowId main = *main_window;
    banner_queue = cx.app().new_entity<Queue>([&](Queue::Cx&) {
      Queue queue;
      queue.main_window = main;
      queue.on_activate = [main, weak = cx.weak_entity()](const InAppNotification& record, quirn::App& app) {
        quirn::Window* window = app.window(main);
        auto view = weak.upgrade();
        if (window == nullptr || !view) return;
        app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
          self.activate_notification(record, *window, vcx);
        });
      };
      queue.picture = [weak = cx.weak_entity()](const InAppNotification& record,
                                                quirn::App& app) -> std::optional<quirn::ImageSource> {
        auto view = weak.upgrade();
        if (!view) return std::nullopt;
        return app.read(*view).banner_picture(record);
      };
      return queue;
    });
    subscriptions.push_back(cx.app().on_window_closed(
        [main, queue = banner_queue->downgrade()](quirn::App& app, quirn::WindowId closed) {
          if (closed != main) return;
          if (auto strong = queue.upgrade()) {
            app.update_entity(*strong, [](Queue& q, Queue::Cx& qcx) { q.close_with_main_window(qcx); });
          }
        }));
  }
  const std::uint64_t epoch = cx.app().read(*banner_queue).epoch;
  cx.defer([weak = cx.weak_entity(), records = std::move(records), epoch, sound, volume, chime](quirn::App& app) mutable {
    auto view = weak.upgrade();
    if (!view) return;
    app.update_entity(*view, [&](ChatPreview& preview, ViewContext& vcx) {
      preview.deliver_banner_batch(std::move(records), epoch, sound, volume, chime, vcx);
    });
  });
}

bool ChatPreview::is_peer_muted(const protocol::Uuid& peer) const {
  return !peer.is_nil() && muted_peers.contains(peer);
}

void ChatPreview::deliver_banner_batch(std::vector<InAppNotification> records, std::uint64_t epoch, bool sound,
                                       float volume, std::uint8_t chime, ViewContext& cx) {
  if (!banner_queue || cx.app().read(*banner_queue).epoch != epoch) return;
  std::erase_if(records, [&](const InAppNotification& record) { return is_peer_muted(record.peer_account); });
  if (records.empty()) return;
  if (sound && volume > 0 && play_chime) play_chime(chime, volume);
  cx.update_entity(*banner_queue, [&](Queue& queue, Queue::Cx& qcx) { queue.push(std::move(records), qcx); });
}

void ChatPreview::notify_event(InAppNotification record, bool banner_wanted, bool sound_wanted, std::uint8_t volume,
                               std::uint8_t chime, ViewContext& cx) {
  // A mention reaches the user even from a muted peer, so it carries no peer
  // into the delivery, whose filter would drop it after all.
  if (chime == k_mention_chime) {
    record.peer_account = protocol::Uuid{};
  } else if (is_peer_muted(record.peer_account)) {
    return;
  }
  const std::uint8_t percent = std::min<std::uint8_t>(volume, 100);
  const float level = static_cast<float>(percent) / 100.0F;
  if (banner_wanted && online && !banners_suppressed) {
    std::vector<InAppNotification> batch;
    batch.push_back(std::move(record));
    push_notification_banner(std::move(batch), sound_wanted, level, chime, cx);
    return;
  }
  if (sound_wanted && percent > 0 && play_chime) play_chime(chime, level);
}

std::optional<std::size_t> ChatPreview::find_viewable_room(std::size_t community, const protocol::Uuid& room) const {
  if (community >= communities.size()) return std::nullopt;
  const CommunityEntry& entry = communities[community];
  if (entry.hidden) return std::nullopt;
  const std::string id = room.to_string();
  for (const RoomEntry& candidate : entry.rooms) {
    if (candidate.deleted || candidate.server_room != id) continue;
    if (candidate.chat_index < chats.size()) return candidate.chat_index;
  }
  return std::nullopt;
}

void ChatPreview::activate_notification(const InAppNotification& record, quirn::Window& window, ViewContext& cx) {
  raise_window(window);
  if (record.kind == k_no_target) return;
  if (settings_open) {
    settings_open = false;
    settings_window.reset();
  }
  switch (record.kind) {
    case k_chat_target:
      if (record.target.id < chats.size()) select_chat(static_cast<std::size_t>(record.target.id), cx);
      break;
    case k_room_target:
      if (const auto chat = find_viewable_room(static_cast<std::size_t>(record.target.id), record.target.uuid)) {
        select_chat(*chat, cx);
      }
      // A room of a community whose rooms are not loaded opens once its
      // details arrive; the community browsing brings that step.
      break;
    default:
      // A message opens through the linked-message lookup and a call through
      // the incoming-call dialog, which come with their features.
      break;
  }
  cx.notify();
}

std::optional<quirn::ImageSource> ChatPreview::banner_picture(const InAppNotification& record) const {
  if (record.source_kind == 1) {
    if (record.community_index < communities.size()) return communities[record.community_index].image;
    return std::nullopt;
  }
  if (record.source_kind == 0) {
    if (const quirn::ImageSource* picture = avatar_image(record.avatar_id)) return *picture;
  }
  return std::nullopt;
}

void raise_window(quirn::Window& window) {
  // Mapping a minimised window again restores it, and taking the focus
  // activates it (the window manager's active-window request).
  window.platform_window().set_visible(true, true);
}

}  // namespace veska::desktop::chat_preview
