// The root view's side of the banners: the queue made on first use, tied to
// the main window, and the delivery step that drops batches of an ended
// session.

#include <algorithm>
#include <utility>
#include <vector>

#include "veska/client_core/communities/admin_change.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The banner targets: a chat (its index), a call, a message, a room (the
/// community index and the room's id), nothing.
constexpr std::uint8_t k_chat_target = 0;
// The id of the call is in `target.uuid`, the one field `same_target` compares for this kind.
constexpr std::uint8_t k_call_target = 1;
constexpr std::uint8_t k_message_target = 2;
// `target.id` is a position in `view.communities` and `target.uuid` the room, so the position has
// to be checked against the list again when the banner is clicked.
constexpr std::uint8_t k_room_target = 3;
// `BannerLine::push` never merges records of this kind, so two test notifications in a row wait as
// two banners.
constexpr std::uint8_t k_no_target = 4;
/// The chime of a mention, which a peer's mute never silences.
constexpr std::uint8_t k_mention_chime = 1;
/// The chime of a new message (and of the test notification).
constexpr std::uint8_t k_message_chime = 0;
/// Positions in the account's nine notification switches.
constexpr std::size_t k_switch_enabled = 0;
constexpr std::size_t k_switch_sound = 1;
constexpr std::size_t k_switch_messages = 2;
constexpr std::size_t k_switch_mentions = 3;
// Position 4 is not read by `switches_in_force`, hence the step from 3 to 5.
constexpr std::size_t k_switch_calls = 5;
constexpr std::size_t k_switch_server_updates = 6;

/// Waits for the desktop's answer; only a yes lets the banners (and their
/// chime) reach a view that is still there.
quirn::Task<void> deliver_when_allowed(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                       runtime::JoinHandle<bool> allowed,
                                       std::vector<notification_banner::InAppNotification> records,
                                       std::uint64_t epoch, bool sound, float volume, std::uint8_t chime) {
  // g++12: the awaited handle is a named local (the parameter), not a temporary.
  runtime::TaskOutcome<bool> answer = co_await allowed;
  // The first test covers a question that ended without a result, the second a plain no; both drop
  // the batch before any chime, desktop entry or banner.
  if (!answer || !*answer) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    notification_banner::deliver_banner_batch(preview, std::move(records), epoch, sound, volume, chime, cx);
  });
}

}  // namespace

using notification_banner::InAppNotification;

// Sends the records to the desktop as one batch and remembers each under a tag, so that a later
// click can be led back to its record by `activate_listed_toast`. Does nothing without a session
// or a sender.
void notification_banner::hand_off_toasts(ChatPreview& view, const std::vector<InAppNotification>& records) {
  if (!view.online || !view.toast_sender) return;
  reading::ToastBatch batch;
  std::vector<const InAppNotification*> listed;
  for (const InAppNotification& record : records) {
    // Local notices (the test notification) stay in the app.
    if (record.kind == k_no_target) continue;
    // Only title and body go out; the target stays here. `listed` grows in step with `batch`, so
    // both hold the same records in the same order.
    batch.push_back(reading::Toast{record.title, record.body});
    listed.push_back(&record);
  }
  if (batch.empty()) return;
  // A closed or full channel drops the batch: the banner still shows.
  if (!view.toast_sender->try_send(std::move(batch))) return;
  // Tags are used up only after the channel took the batch: with `toast_tag` at 7, two accepted
  // toasts become 8 and 9, while a dropped batch leaves the counter at 7.
  for (const InAppNotification* record : listed) {
    // The entry owns a copy, because the caller's records are moved into the banner queue right
    // after this call.
    view.listed_toasts.emplace_back(++view.toast_tag, std::make_shared<const InAppNotification>(*record));
    // Checked after each append, so the list never stays above `k_clickable_toasts`. The oldest
    // entry leaves first, and a click on its toast then finds nothing.
    if (view.listed_toasts.size() > k_clickable_toasts) view.listed_toasts.pop_front();
  }
}

// Turns a click on a desktop toast into the same activation a click on the banner causes. An
// unknown tag is ignored.
void notification_banner::activate_listed_toast(ChatPreview& view, std::string_view group, std::uint64_t tag,
                                                quirn::Window& window, ViewContext& cx) {
  // Tags come from this view's own counter, so a number means something only together with this
  // view's group.
  if (group != view.toast_group) return;
  const auto found = std::ranges::find(view.listed_toasts, tag, [](const auto& entry) { return entry.first; });
  if (found == view.listed_toasts.end()) return;
  // Holding a share of the record keeps it alive through the activation, even if `listed_toasts`
  // changes meanwhile.
  const std::shared_ptr<const InAppNotification> record = found->second;
  activate_notification(view, *record, window, cx);
}

using notification_banner::Queue;

// Makes the queue if there is none yet, notes its epoch, and starts the question to the desktop.
// Nothing is shown or played here: the records travel through `deliver_when_allowed` to
// `deliver_banner_batch`.
void notification_banner::push_notification_banner(ChatPreview& root_view, std::vector<InAppNotification> records,
                                                   bool sound, float volume, std::uint8_t chime, ViewContext& cx) {
  // Before the view's first frame there is no main window to tie banners to.
  if (!root_view.main_window) return;
  // The view holds the queue strongly, so the queue's callbacks hold the view weakly; a strong
  // handle back would keep both alive for good.
  if (!root_view.banner_queue) {
    const quirn::WindowId main = *root_view.main_window;
    root_view.banner_queue = cx.app().new_entity<Queue>([&](Queue::Cx&) {
      Queue queue;
      queue.main_window = main;
      // Runs after the banner has left the queue. Both the main window and the view are looked up
      // at that moment, and the click does nothing if either is gone.
      queue.on_activate = [main, weak = cx.weak_entity()](const InAppNotification& record, quirn::App& app) {
        quirn::Window* window = app.window(main);
        auto view = weak.upgrade();
        if (window == nullptr || !view) return;
        app.update_entity(
            *view, [&](ChatPreview& self, ViewContext& vcx) { activate_notification(self, record, *window, vcx); });
      };
      // Called on each render of a banner, so the picture follows the view's present state. An
      // empty result makes `Queue::render` draw initials.
      queue.picture = [weak = cx.weak_entity()](const InAppNotification& record,
                                                quirn::App& app) -> std::optional<quirn::ImageSource> {
        auto view = weak.upgrade();
        if (!view) return std::nullopt;
        return banner_picture(app.read(*view), record);
      };
      return queue;
    });
    // Registered in the same branch that makes the queue, so one queue gets one handler. It lives
    // as long as the view's subscriptions and does not keep the queue alive.
    root_view.subscriptions.push_back(cx.app().on_window_closed(
        [main, queue = root_view.banner_queue->downgrade()](quirn::App& app, quirn::WindowId closed) {
          if (closed != main) return;
          if (auto strong = queue.upgrade()) {
            app.update_entity(*strong, [](Queue& q, Queue::Cx& qcx) { q.close_with_main_window(qcx); });
          }
        }));
  }
  // Read before the question goes out. If `Queue::reset` raises the epoch while the answer is
  // pending, say from 3 to 4, the batch still carries 3 and is dropped on delivery.
  const std::uint64_t epoch = cx.app().read(*root_view.banner_queue).epoch;
  // The desktop's own switch decides whether a banner and its desktop entry
  // may show now (do-not-disturb holds both back); asking it blocks, so it
  // is asked off the interface thread.
  auto allowed = cx.app().background_executor().spawn(
      [desktop = root_view.desktop_integration] { return desktop == nullptr || desktop->toasts_enabled(); });
  // `mutable` allows the captures to be moved on. They become parameters of the coroutine and so
  // live in its frame, which outlasts this lambda across the wait.
  cx.spawn([allowed = std::move(allowed), records = std::move(records), epoch, sound, volume, chime](
               quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
      return deliver_when_allowed(std::move(view), std::move(app), std::move(allowed), std::move(records), epoch,
                                  sound, volume, chime);
    }).detach();
}

bool notification_banner::is_peer_muted(const ChatPreview& view, const protocol::Uuid& peer) {
  return ask_operation(view.reading_operations->peer_muted_now, false, view, peer);
}

// The last step, run once the desktop has said yes. Time has passed since the event, so session
// and mutes are tested again; the records are moved into the queue last, since the steps before
// still read them.
void notification_banner::deliver_banner_batch(ChatPreview& view, std::vector<InAppNotification> records,
                                               std::uint64_t epoch, bool sound, float volume, std::uint8_t chime,
                                               ViewContext& cx) {
  if (!view.banner_queue || cx.app().read(*view.banner_queue).epoch != epoch) return;
  // The user may have muted a peer while the desktop was being asked. This looks at each record,
  // so the rest of the batch goes on.
  std::erase_if(records, [&](const InAppNotification& record) { return is_peer_muted(view, record.peer_account); });
  if (records.empty()) return;
  hand_off_toasts(view, records);
  // One chime for the whole batch, however many records it holds, and none when the mute filter
  // left nothing.
  if (sound && volume > 0 && view.play_chime) view.play_chime(chime, volume);
  cx.update_entity(*view.banner_queue, [&](Queue& queue, Queue::Cx& qcx) { queue.push(std::move(records), qcx); });
}

// Decides between a banner with its chime, a chime alone, and nothing. The mute check comes first,
// so a muted peer's event makes no sound either, unless it is a mention.
void notification_banner::notify_event(ChatPreview& view, InAppNotification record, bool banner_wanted,
                                       bool sound_wanted, std::uint8_t volume, std::uint8_t chime, ViewContext& cx) {
  // A mention reaches the user even from a muted peer, so it carries no peer
  // into the delivery, whose filter would drop it after all.
  if (chime == k_mention_chime) {
    record.peer_account = protocol::Uuid{};
  } else if (is_peer_muted(view, record.peer_account)) {
    return;
  }
  // Values above 100 count as 100, so the level stays within 0 and 1: 250 gives 1.0, 40 gives 0.4.
  const std::uint8_t percent = std::min<std::uint8_t>(volume, 100);
  const float level = static_cast<float>(percent) / 100.0F;
  // With a banner the chime goes along with the batch and waits for the desktop's yes. The return
  // keeps it from being played a second time below.
  if (banner_wanted && view.online && !view.banners_suppressed) {
    std::vector<InAppNotification> batch;
    batch.push_back(std::move(record));
    push_notification_banner(view, std::move(batch), sound_wanted, level, chime, cx);
    return;
  }
  // Reached when no banner is wanted or possible. The chime then plays at once, without asking the
  // desktop.
  if (sound_wanted && percent > 0 && view.play_chime) view.play_chime(chime, level);
}

// Gives the chat index of a room whose community is already loaded here. Callers take an empty
// result as the sign that the community's details may have to be fetched.
std::optional<std::size_t> notification_banner::find_viewable_room(const ChatPreview& view, std::size_t community,
                                                                   const protocol::Uuid& room) {
  if (community >= view.communities.size()) return std::nullopt;
  const CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.pending_deletion()) return std::nullopt;
  // `server_room` holds the id as text, so the id is converted once, before the loop.
  const std::string id = room.to_string();
  for (const RoomEntry& candidate : entry.rooms) {
    if (candidate.deleted || candidate.server_room != id) continue;
    // A match whose chat index lies outside the list does not end the search; a later entry may
    // still fit.
    if (candidate.chat_index < view.chats.size()) return candidate.chat_index;
  }
  return std::nullopt;
}

// Turns the switches by position into named fields. The volume is passed on as stored, and those
// who use it limit it to 100 themselves.
notification_banner::NotificationSwitches notification_banner::switches_in_force(const ChatPreview& view) {
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  notification_banner::NotificationSwitches switches;
  switches.banners = settings.enabled[k_switch_enabled];
  switches.sound = settings.enabled[k_switch_sound];
  switches.direct_messages = settings.enabled[k_switch_messages];
  switches.mentions = settings.enabled[k_switch_mentions];
  switches.incoming_calls = settings.enabled[k_switch_calls];
  switches.room_activity = settings.enabled[k_switch_server_updates];
  switches.volume = settings.volume;
  return switches;
}

// Follows the user's switches but not `notify_event`, so it works without a session and while
// banners are suppressed. The desktop's answer still decides about the banner.
void notification_banner::send_test_notification(ChatPreview& view, ViewContext& cx) {
  const notification_banner::NotificationSwitches switches = switches_in_force(view);
  const std::uint8_t percent = std::min<std::uint8_t>(switches.volume, 100);
  const float level = static_cast<float>(percent) / 100.0F;
  // A volume of 0 counts as sound off, both for the banner's chime and for the chime alone.
  const bool sound = switches.sound && percent > 0;
  if (switches.banners) {
    InAppNotification record;
    record.kind = k_no_target;
    record.title = std::string(notification_banner::k_test_notification_title);
    record.body = std::string(notification_banner::k_test_notification_body);
    std::vector<InAppNotification> batch;
    batch.push_back(std::move(record));
    push_notification_banner(view, std::move(batch), sound, level, k_message_chime, cx);
    return;
  }
  // With banners switched off the test is still heard, and right away, as no batch waits for the
  // desktop.
  if (sound && view.play_chime) view.play_chime(k_message_chime, level);
}

// `view.online` alone is not enough: it can still be set after the connection was lost, when a
// fetch would be pointless.
bool notification_banner::connected(const ChatPreview& view) {
  return view.online && view.online->session != nullptr && !view.online->connection_lost;
}

namespace {

/// The position of the server community `id` (neither hidden nor the local
/// example's), if listed.
std::optional<std::size_t> server_community(const std::vector<CommunityEntry>& communities,
                                            const protocol::Uuid& id) {
  for (std::size_t index = 0; index < communities.size(); ++index) {
    const CommunityEntry& entry = communities[index];
    if (entry.hidden || entry.is_local()) continue;
    if (entry.community_id == id) return index;
  }
  return std::nullopt;
}

/// Selects chat `chat` through the reading surface.
void select_chat(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  run_operation(view.reading_operations->select_chat, view, chat, cx);
}

/// Applies community `community`'s loaded details through the communities.
void apply_community_details(ChatPreview& view, std::size_t community,
                             client_core::communities::LoadedCommunity details, ViewContext& cx) {
  run_operation(view.communities_operations->apply_community_details, view, community, std::move(details), cx);
}

/// After the details of `community` were applied: the banner's room opens
/// once this update is over, when the user may see it.
void open_loaded_banner_room(ChatPreview& view, std::size_t community, const protocol::Uuid& room, ViewContext& cx) {
  // Applying the details ran just before and may have changed the list, so the position is tested
  // anew.
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.pending_deletion()) return;
  // Looks through the rooms the details brought, by `room_id` and not by the text in
  // `server_room`. Local rooms are passed over.
  const auto found = std::ranges::find_if(entry.rooms, [&](const RoomEntry& r) {
    return r.server != RoomServer::Local && r.room_id == room;
  });
  if (found == entry.rooms.end() || !communities::room_viewable(*found, effective_own_role(entry))) return;
  // Only the chat index is captured, by value: `found` points into the view's rooms and may no
  // longer be valid when the deferred step runs.
  cx.defer([weak = cx.weak_entity(), chat = found->chat_index](quirn::App& app) {
    if (auto target = weak.upgrade()) {
      app.update_entity(*target, [chat](ChatPreview& self, ViewContext& vcx) { select_chat(self, chat, vcx); });
    }
  });
}

}  // namespace

// Leads a click, on a banner or on a desktop toast, to what the record is about. Positions in the
// target date from when the record was made, so each is checked before use; a stale one still
// raises the window but selects nothing.
void notification_banner::activate_notification(ChatPreview& view, const InAppNotification& record,
                                                quirn::Window& window, ViewContext& cx) {
  if (record.kind == k_call_target) {
    // Only a call that still rings is brought forward, in the window that
    // shows it; an answered or ended call's banner does nothing at all.
    if (!view.online || !view.hooks.incoming_call_window) return;
    const std::optional<quirn::WindowId> shown = view.hooks.incoming_call_window(view, record.target.uuid, cx.app());
    if (!shown) return;
    // The window at hand can be raised directly. Another one is raised after this update and
    // looked up by id again, as it may have closed by then.
    if (*shown == window.id()) {
      raise_window(window);
    } else {
      cx.defer([id = *shown](quirn::App& app) {
        if (quirn::Window* dialog = app.window(id)) raise_window(*dialog);
      });
    }
    // A call leaves the settings and the selected chat as they are.
    return;
  }
  raise_window(window);
  if (record.kind == k_no_target) return;
  // Comes before any selection below, and is skipped for calls and for records without a target.
  run_operation(view.settings_operations->drop_settings, view, cx);
  const notification_banner::BannerTarget& target = record.target;
  switch (record.kind) {
    case k_chat_target:
      // The list may have become shorter since the banner was made: index 5 of a list now holding
      // 5 chats is ignored.
      if (target.id < view.chats.size()) select_chat(view, static_cast<std::size_t>(target.id), cx);
      break;
    case k_room_target: {
      const auto community = static_cast<std::size_t>(target.id);
      if (community >= view.communities.size() || view.communities[community].hidden) break;
      if (const auto chat = find_viewable_room(view, community, target.uuid)) {
        select_chat(view, *chat, cx);
      } else if (connected(view) && !view.communities[community].is_local()) {
        // The community's rooms are not loaded: it opens, and the room does
        // once its details arrive. Selecting it starts its details load,
        // whose answer then opens the room, so one fetch serves both.
        run_operation(view.communities_operations->select_community, view, community, cx);
        // Selecting may have changed the list, hence the second range check. If a load is running,
        // its answer is used; otherwise the hook starts a fetch of its own.
        if (community < view.communities.size() && view.communities[community].details_loading) {
          // The generation is read after the selection, so a change made by that selection is
          // included. `on_banner_community_loaded` compares it later. There is room for one
          // awaited room, and a newer click replaces the older.
          view.awaited_banner_room = ChatPreview::AwaitedBannerRoom{community, target.uuid, view.selection_generation};
        } else if (view.hooks.fetch_target_community) {
          view.hooks.fetch_target_community(view, community, k_room_target, target, view.selection_generation, cx);
        }
      }
      break;
    }
    case k_message_target: {
      // A community is looked up only if `first` is not set and `third` names one; it stays empty
      // if that community is not listed.
      std::optional<std::size_t> community;
      if (!target.first && target.third) community = server_community(view.communities, *target.third);
      const bool fetch_first = community && !find_viewable_room(view, *community, target.second) && connected(view);
      // The details are loaded first when the room is not known yet. `on_link_community_loaded`
      // then calls `fetch_linked_message`, so this branch must not call it too.
      if (fetch_first) {
        if (view.hooks.fetch_target_community) {
          view.hooks.fetch_target_community(view, *community, k_message_target, target, view.selection_generation, cx);
        }
      } else if (view.hooks.fetch_linked_message) {
        // Taken when the room is already known, when no listed community belongs to the target, or
        // when there is no connection to load details over.
        view.hooks.fetch_linked_message(view, target, cx);
      }
      break;
    }
    default:
      break;
  }
  cx.notify();
}

// Fetches a community's details in the background; `kind` decides which function receives the
// answer. Returns without a request if the session, the community or the kind does not fit.
void notification_banner::fetch_target_community(ChatPreview& root_view, std::size_t community, std::uint8_t kind,
                                                 const notification_banner::BannerTarget& target,
                                                 std::uint64_t selection, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr || community >= root_view.communities.size())
    return;
  if (kind != k_room_target && kind != k_message_target) return;
  const CommunityEntry& entry = root_view.communities[community];
  if (entry.hidden || entry.is_local()) return;
  const client_core::session::Session& session = *root_view.online->community_session;
  // Only the account that lists the community may ask for its details.
  if (!(*entry.server_key == session.account_key())) return;
  auto task =
      client_core::communities::fetch_community_details(root_view.online->http_client, session, entry.community_id);
  using Answer = std::expected<client_core::communities::LoadedCommunity, client_core::ClientError>;
  // The two answers are judged differently: the room's by the community still being selected, the
  // message's by the selection generation.
  if (kind == k_room_target) {
    // Room and window are copied into the callback, since `target` is a reference the answer may
    // outlive.
    spawn_background(root_view, cx, std::move(task),
                     [community, room = target.uuid, window = root_view.main_window](ChatPreview& view, Answer answer,
                                                                                     ViewContext& vcx) {
                       on_target_community_loaded(view, std::move(answer), community, room, window, vcx);
                     });
    return;
  }
  // The whole target is copied for the same reason, because the message lookup after the load
  // needs all of it.
  spawn_background(root_view, cx, std::move(task),
                   [community, target, selection](ChatPreview& view, Answer answer, ViewContext& vcx) {
                     on_link_community_loaded(view, std::move(answer), community, target, selection, vcx);
                   });
}

void notification_banner::on_target_community_loaded(
    ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> answer,
    std::size_t community, protocol::Uuid room, std::optional<quirn::WindowId> window, ViewContext& cx) {
  // If the user has gone to another community in the meantime, the answer is dropped together with
  // its details, and the view is not pulled back.
  if (!answer || !view.online || view.online->community_session == nullptr || view.selected_community != community ||
      community >= view.communities.size()) {
    return;
  }
  // Has to run before the room is opened, as the search goes through the rooms these details put
  // in place.
  apply_community_details(view, community, std::move(*answer), cx);
  // The room opens in the main window, which the banner was in.
  (void)window;
  open_loaded_banner_room(view, community, room, cx);
}

// Ends the wait that `activate_notification` set up when the selection's own load was already
// running. `applied` tells whether that load brought details into the view.
void notification_banner::on_banner_community_loaded(ChatPreview& view, std::size_t community, bool applied,
                                                     ViewContext& cx) {
  // A load of some other community leaves the wait untouched.
  if (!view.awaited_banner_room || view.awaited_banner_room->community != community) return;
  // Cleared before the outcome is tested, so a failed or outdated load ends the wait as well and
  // no later load opens the room unexpectedly.
  const ChatPreview::AwaitedBannerRoom awaited = *std::exchange(view.awaited_banner_room, std::nullopt);
  // With 12 noted at the click and 13 now, the user has selected something since, and the room
  // stays closed.
  if (!applied || awaited.selection != view.selection_generation || view.selected_community != community) return;
  open_loaded_banner_room(view, community, awaited.room, cx);
}

// Second half of a message click whose room was not known: puts the details in place, then starts
// the message lookup.
void notification_banner::on_link_community_loaded(
    ChatPreview& view, std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> answer,
    std::size_t community, notification_banner::BannerTarget target, std::uint64_t selection, ViewContext& cx) {
  // Any change of selection since the click makes the answer outdated. A failed fetch ends here
  // too, without a message lookup.
  if (!answer || !view.online || view.online->community_session == nullptr || view.selection_generation != selection ||
      community >= view.communities.size()) {
    return;
  }
  // The order matters: the lookup that follows should find the community's rooms already listed.
  apply_community_details(view, community, std::move(*answer), cx);
  if (view.hooks.fetch_linked_message) view.hooks.fetch_linked_message(view, target, cx);
}

// `activate_notification` reaches the fetch through this hook and skips it if unset. The other
// hooks are left as they are.
void install_notification_target_hooks(RootHooks& hooks) {
  hooks.fetch_target_community = [](ChatPreview& view, std::size_t community, std::uint8_t kind,
                                    const notification_banner::BannerTarget& target, std::uint64_t selection,
                                    ViewContext& cx) {
    notification_banner::fetch_target_community(view, community, kind, target, selection, cx);
  };
}

// Picks the picture by the record's source, not by its target kind. No picture is a normal result,
// for which the banner shows initials.
std::optional<quirn::ImageSource> notification_banner::banner_picture(const ChatPreview& view,
                                                                      const InAppNotification& record) {
  if (record.source_kind == 1) {
    // The community index may be out of date, so it is checked; past the end there is no picture.
    if (record.community_index < view.communities.size()) return view.communities[record.community_index].avatar_image;
    return std::nullopt;
  }
  if (record.source_kind == 0) {
    if (const quirn::ImageSource* picture = avatar_image(view, record.avatar_id)) return *picture;
  }
  return std::nullopt;
}

// Passes true for the second argument to take the focus, whereas the banner's own window is shown
// with false and leaves the focus where it is.
void raise_window(quirn::Window& window) {
  // Mapping a minimised window again restores it, and taking the focus
  // activates it (the window manager's active-window request).
  window.platform_window().set_visible(true, true);
}

}  // namespace veska::desktop::chat_preview
