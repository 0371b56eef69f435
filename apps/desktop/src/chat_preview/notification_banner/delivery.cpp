// The root view's side of the banners: the queue made on first use, tied to
// the main window, and the delivery step that drops batches of an ended
// session.

#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

using notification_banner::InAppNotification;
using notification_banner::Queue;

void ChatPreview::push_notification_banner(std::vector<InAppNotification> records, bool sound, float volume,
                                           std::uint8_t chime, ViewContext& cx) {
  if (!banner_queue) {
    const auto main = main_window;
    banner_queue = cx.app().new_entity<Queue>([&](Queue::Cx&) {
      Queue queue;
      queue.main_window = main;
      // A click brings the main window forward; opening the conversation
      // comes with the conversation screens.
      queue.on_activate = [main](const InAppNotification&, quirn::App& app) {
        if (!main) return;
        if (quirn::Window* window = app.window(*main)) window->platform_window().activate();
      };
      return queue;
    });
    subscriptions.push_back(cx.app().on_window_closed(
        [main, queue = banner_queue->downgrade()](quirn::App& app, quirn::WindowId closed) {
          if (!main || closed != *main) return;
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

}  // namespace veska::desktop::chat_preview
