// The root view's side of the media viewer: which attachment it shows (the
// slot in the message tools), opening one with its file fetched once,
// stepping through the chat's viewable attachments and closing.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/media/downloads/cache_download.hpp"
#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/media/viewer/library_entry.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

using media::viewer::library_lists_item;
using media::viewer::library_scope_accessible;

/// The largest file the viewer fetches: 25 MiB.
constexpr std::uint64_t k_largest_viewer_file = 26'214'400;

/// Videos and animations play from their own frames, never from a file here.
bool plays_as_animation(const AttachmentItem& item) {
  // Only server attachments can match; a local file is left to the ordinary picture path whatever
  // its type.
  return item.server != nullptr && (item.server->media_type == "video/mp4" || item.animated);
}

// Either sign is enough: the role, or the kind recorded by the server. viewer_media_items uses
// this to leave voice messages out of stepping.
bool is_voice(const AttachmentItem& item) {
  return item.role == AttachmentRole::VoiceMessage ||
         (item.server != nullptr && item.server->kind == client_core::dm::AttachmentKind::Voice);
}

ViewerMedia viewer_media_of(media::downloads::CachedImage image) {
  ViewerMedia media;
  media.width = image.width;
  media.height = image.height;
  // The picture is held through a shared pointer to const, so the slot and the views drawing it
  // share one decoded copy.
  media.image = std::make_shared<const quirn::ImageSource>(std::move(image.image));
  return media;
}

// Decides whether an attachment may open at all. A running history probe refuses everything.
// Otherwise the ordinary way needs no pending dialog and either no connection or a selected chat
// whose server supports batch details; failing that, an item listed in an accessible library may
// still open if can_post_in_chat agrees.
bool open_gate(const ChatPreview& view, const ViewerRequestKey& key) {
  if (view.history_probe_running) return false;
  const bool modal_pending = ask_operation(view.profiles_operations->qr_dialog_shown, false, view);
  const bool offline = !view.online.has_value();
  const bool selected_supports =
      view.selected_chat && message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat);
  if (!modal_pending && (offline || selected_supports)) return true;
  return view.message_tools && library_scope_accessible(view) && library_lists_item(view, key) &&
         media::viewer::can_post_in_chat(view, key.chat, key.position);
}

}  // namespace

// Points the slot at the attachment, starts at most one fetch for it, then raises the viewer
// window or schedules its opening. The picture arrives later through store_viewer_media, so the
// window can appear before there is anything to draw.
void media::viewer::open_attachment(ChatPreview& root_view, std::size_t chat, std::uint64_t position,
                                    std::uint64_t attachment, bool library, ViewContext& cx) {
  const ViewerRequestKey key{chat, position, static_cast<std::uint32_t>(attachment)};
  if (!open_gate(root_view, key)) return;
  media::downloads::collect_download_items(root_view, chat, position, cx);
  if (root_view.online && root_view.online->runtime)
    pins::fetch_media_file(root_view, chat, position, static_cast<std::size_t>(attachment), cx);
  if (!root_view.message_tools) return;
  message_tools::close_message_menu_popup(root_view);
  LightboxSlot& slot = *message_tools::viewer_slot(root_view);
  // The same target opened again keeps its slot, and with it the stored picture and the requested
  // flag, so nothing is fetched twice. Another key, or the same key reached from the library
  // instead of the chat, starts from a blank slot.
  if (slot.state == LightboxSlot::State::Empty || !(slot.key == key) || slot.library != library) {
    slot = LightboxSlot{};
    slot.state = LightboxSlot::State::TargetSet;
    slot.key = key;
    slot.library = library;
  }
  const AttachmentItem* item =
      chat_rules::attachment_of(root_view, chat, position, static_cast<std::size_t>(attachment));
  // An animation needs no file here. Otherwise a fetch starts only if the slot holds neither
  // picture nor file and none was asked for before; an item that cannot be found still enters the
  // branch, so that an empty result gets stored.
  const bool fetch = !(item != nullptr && plays_as_animation(*item)) && slot.media.image == nullptr &&
                     slot.media.file == nullptr && !slot.requested;
  if (fetch) {
    // Set before any of the branches below, so opening the target again while the answer is
    // pending does not start a second fetch.
    slot.requested = true;
    if (item == nullptr) {
      message_tools::server::store_viewer_media(root_view, key, std::nullopt, cx);
    } else if (item->server != nullptr) {
      const auto context = message_tools::server::chat_server_context(root_view, chat);
      runtime::Runtime* network = detail::online_runtime(root_view);
      // These cases are answered at once with no media instead of a download. The limit itself is
      // allowed: 26,214,400 bytes are fetched, one byte more is not. Testing for a size of zero or
      // less first keeps a negative size out of the unsigned cast.
      if (item->server->size <= 0 || static_cast<std::uint64_t>(item->server->size) > k_largest_viewer_file || !context || network == nullptr) {
        message_tools::server::store_viewer_media(root_view, key, std::nullopt, cx);
      } else {
        spawn_background(
            root_view, cx,
            media::downloads::download_attachment_to_cache(*network, context->http, *context->session, *item->server,
                                                           local_settings_folder(), std::nullopt),
            [key](ChatPreview& view,
                  std::expected<std::optional<media::downloads::CachedImage>, client_core::ClientError> answer,
                  ViewContext& vcx) {
              // An error that ends the session leads back to sign-in and stores nothing; any other
              // error falls through and is stored as no media.
              if (!answer && media::viewer::ends_session(answer.error())) {
                online::return_to_sign_in(view, vcx, std::string(k_connection_lost_text));
                return;
              }
              std::optional<ViewerMedia> media;
              // The answer has two layers: the outer one fails on an error, the inner one is empty
              // when there is no picture. Both must hold before the picture is moved out.
              if (answer && *answer) media = viewer_media_of(std::move(**answer));
              message_tools::server::store_viewer_media(view, key, std::move(media), vcx);
            });
      }
    } else if (item->file != nullptr) {
      // A local file is read and decoded off the interface thread.
      auto job = cx.app().background_executor().spawn(
          [file = item->file]() { return media::downloads::prepare_local_attachment(file->path()); });
      // The task is detached because nothing here keeps its handle; the weak view handle lets it
      // finish harmlessly after the view is gone.
      cx.spawn([job = std::move(job), key](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
          return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto job,
                    ViewerRequestKey key) -> quirn::Task<void> {
            auto prepared = co_await std::move(job);
            std::optional<ViewerMedia> media;
            if (prepared && *prepared) media = viewer_media_of(std::move(**prepared));
            // A released view drops the prepared picture.
            (void)app.update_entity(weak, [&](ChatPreview& view, ViewContext& vcx) {
              show_lightbox_image(view, key, std::move(media), vcx);
            });
          }(std::move(weak), std::move(app), std::move(job), key);
        }).detach();
    } else {
      // With neither a server record nor a local file there is nothing to load, so the empty
      // result is stored straight away.
      message_tools::server::store_viewer_media(root_view, key, std::nullopt, cx);
    }
  }
  // Reached whether or not a fetch was started, so opening the shown attachment again simply
  // brings its window forward.
  if (const std::optional<quirn::WindowId>& viewer_window = *message_tools::media_viewer_window(root_view)) {
    // The remembered window shows the new target and comes to the front; a
    // window that is gone leaves nothing to raise.
    if (quirn::Window* window = cx.app().window(*viewer_window)) {
      window->refresh();
      window->set_visible(true, true);
      window->activate();
    }
  } else if (!message_tools::media_viewer_opening(root_view)) {
    // The flag is set before the deferred call, since no window id is remembered yet; a second
    // open in between would otherwise schedule a second window.
    message_tools::set_media_viewer_opening(root_view, true);
    cx.defer([weak = cx.weak_entity()](quirn::App& app) { media::viewer::open_media_viewer_window(app, weak); });
  }
  cx.notify();
}

void media::viewer::show_lightbox_image(ChatPreview& view, ViewerRequestKey target, std::optional<ViewerMedia> media,
                                        ViewContext& cx) {
  message_tools::server::store_viewer_media(view, target, std::move(media), cx);
}

// Moves by a signed offset through the list the target was opened from, library or chat. The list
// is built afresh each time, so the position is looked up by key, and a target no longer listed
// makes the step do nothing.
void media::viewer::step_media_viewer(ChatPreview& view, int step, ViewContext& cx) {
  const LightboxSlot* shown = message_tools::viewer_slot(std::as_const(view));
  if (shown == nullptr || shown->state == LightboxSlot::State::Empty) return;
  const LightboxSlot& slot = *shown;
  const std::vector<ViewerRequestKey> items = viewer_media_items(view, slot.key.chat, slot.library);
  const auto found = std::ranges::find(items, slot.key);
  if (found == items.end()) return;
  // Signed arithmetic lets a step before the first item become -1 instead of a huge unsigned
  // number. There is no wrapping round: with three items, index 2 plus 1 gives 3 and the step is
  // dropped.
  const auto index = static_cast<std::int64_t>(found - items.begin()) + step;
  if (index < 0 || index >= static_cast<std::int64_t>(items.size())) return;
  const ViewerRequestKey next = items[static_cast<std::size_t>(index)];
  // The key and the library flag are handed over as values, which matters because open_attachment
  // overwrites the slot they were read from.
  open_attachment(view, next.chat, next.position, next.attachment, slot.library, cx);
}

// For the library the chat index is ignored. For a chat, the result holds its loaded inline
// attachments except voice messages, in the order loaded_row_attachments gives them; an unknown
// chat yields an empty list.
std::vector<ViewerRequestKey> media::viewer::viewer_media_items(const ChatPreview& view, std::size_t chat,
                                                                bool library) {
  if (library) return media::viewer::library_viewer_items(view);
  std::vector<ViewerRequestKey> items;
  if (chat >= view.chats.size() || !view.message_tools) return items;
  // Only a guess at three attachments per message, to save reallocations: 500 messages reserve
  // 1,500 entries. The cap of 1,048,576 bounds the reservation, not the list.
  items.reserve(std::min<std::size_t>(view.chats[chat].messages.size() * 3, std::size_t{1} << 20U));
  for (const message_tools::LoadedAttachment& loaded : message_tools::loaded_row_attachments(view, chat)) {
    if (loaded.item->inline_media && !is_voice(*loaded.item)) items.push_back({chat, loaded.message, loaded.number});
  }
  return items;
}

// Returns true only if the slot had a target; a remembered window is closed either way.
bool media::viewer::close_media_lightbox(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return false;
  const bool was_set = std::exchange(*message_tools::viewer_slot(view), LightboxSlot{}).state != LightboxSlot::State::Empty;
  // The id is forgotten at once and the window closed later, so an attachment opened in between
  // does not try to raise the window about to go.
  if (const auto window = std::exchange(*message_tools::media_viewer_window(view), std::nullopt)) {
    // A window that is already gone is simply not there to close.
    cx.defer([window = *window](quirn::App& app) {
      if (app.window(window) != nullptr) app.close_window(window);
    });
  }
  if (!was_set) return false;
  cx.notify();
  return true;
}

// Closes the viewer only if it shows an attachment of this very message; which attachment of the
// message is shown does not matter.
void media::viewer::close_media_lightbox(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx) {
  if (!view.message_tools) return;
  const LightboxSlot& slot = *message_tools::viewer_slot(std::as_const(view));
  if (slot.state == LightboxSlot::State::Empty || slot.key.chat != chat || slot.key.position != position) return;
  close_media_lightbox(view, cx);
}

// Holds when the chat is not blocked, the message is not marked and, for a community room, the
// user's role may view the room. A chat without a room needs only the first two.
bool media::viewer::can_post_in_chat(const ChatPreview& view, std::size_t chat, std::uint64_t position) {
  if (reading::is_chat_blocked(view, chat)) return false;
  if (message_tools::message_marked(view, chat, position)) return false;
  if (chat >= view.chats.size()) return false;
  const ChatEntry& entry = view.chats[chat];
  if (!entry.room) return true;
  // The room is reached through two stored indexes, community and then room. Each is checked
  // against its list before use, and one out of range counts as no access.
  if (entry.room->community >= view.communities.size()) return false;
  const CommunityEntry& community = view.communities[entry.room->community];
  // A suspended community shows nothing of its rooms.
  if (community.hidden || community.pending_deletion() || entry.room->room >= community.rooms.size()) return false;
  // The room's own rules for the user's role (its view right, 2 closing a
  // private room to moderators and members); a removed room is closed.
  return communities::room_viewable(community.rooms[entry.room->room], effective_own_role(community));
}

std::shared_ptr<const quirn::ImageSource> media::viewer::viewer_image(const ChatPreview& view) {
  const LightboxSlot* slot = message_tools::viewer_slot(view);
  // Null until a file has been stored for the target. The caller shares ownership, so a picture
  // being drawn survives the slot being reset.
  if (slot == nullptr || slot->state != LightboxSlot::State::FileStored) return nullptr;
  return slot->media.image;
}

// Fills the view's table of media operations, through which other parts of the view reach this
// code. view.media_operations must already exist when this runs.
void media::install_media_operations(ChatPreview& view) {
  view.media_operations->close_media_lightbox = [](ChatPreview& self, std::size_t chat, std::uint64_t position,
                                                   ViewContext& cx) {
    viewer::close_media_lightbox(self, chat, position, cx);
  };
  // Reduces the neighbour lookup to yes or no, which is enough to decide whether a step is
  // possible.
  view.media_operations->lightbox_has_neighbor = [](const ChatPreview& self, std::int64_t offset) {
    return library::lightbox_neighbor(self, offset).has_value();
  };
  view.media_operations->step_attachment_popup = &library::step_attachment_popup;
  view.media_operations->library_attachment = &library::library_attachment;
  view.media_operations->open_attachment = &viewer::open_attachment;
  view.media_operations->save_attachment = &downloads::save_attachment;
  view.media_operations->open_download_folder = &downloads::open_download_folder;
  view.media_operations->attachment_download_state = &downloads::attachment_download_state;
  view.media_operations->collect_download_items = &downloads::collect_download_items;
  view.media_operations->ensure_downloads_task = &downloads::ensure_downloads_task;
  view.media_operations->thumbnail_cache = [](const ChatPreview&) {
    // The quota is passed as a function rather than a number, so the settings are read when the
    // cache asks for it, not here.
    return downloads::make_media_cache(local_settings_folder(),
                                       [] { return downloads::StorageConfig::load().media_cache_quota_bytes; });
  };
  view.media_operations->fetch_ends_session = [](const ChatPreview&, const client_core::ClientError& error) {
    return viewer::ends_session(error);
  };
  view.media_operations->set_fetched_picture = [](const ChatPreview&, AttachmentItem& item,
                                                  std::vector<std::uint8_t> bytes) {
    // The size must be read before the next line moves the bytes away. If it cannot be determined,
    // the item keeps the pixel size it had.
    if (const auto size = downloads::image_display_size(bytes)) item.pixel_size = *size;
    item.picture = viewer::image_from_bytes(std::move(bytes));
  };
}

}  // namespace veska::desktop::chat_preview
