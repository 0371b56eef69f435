// The community list cycle: the capabilities check that binds the community
// state to a session, the driver that decides when the list is fetched, the
// list refresh with its one-off voice occupancies, the live voice watches of
// the communities the user looks at, and the community error line.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/communities/community_lists.hpp"
#include "veska/client_core/communities/voice_occupancy.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "chat_preview/communities/community_listing.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/runtime/join_set.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::Guild;

constexpr std::string_view k_gone_text = "Объект недоступен или право доступа отозвано.";
constexpr std::string_view k_conflict_text = "Подтверждённая операция уже использует другие параметры.";
/// The capabilities are asked again this long after a failure, while no
/// community session exists.
constexpr std::chrono::seconds k_capabilities_retry{5};
/// A voice watch hands over one answer at a time: a slow interface delays
/// the next long poll instead of queueing answers.
constexpr std::size_t k_voice_watch_capacity = 1;

/// The list joined with the two voice reads, all three running at once.
runtime::Async<communities::CommunityListResult> community_list_task(client_core::ApiClient api,
                                                                     client_core::session::Session session,
                                                                     communities::VoiceSlot first,
                                                                     communities::VoiceSlot second) {
  runtime::JoinSet<communities::VoiceStep> voice;
  voice.spawn(client_core::communities::watch_voice_step(api, session, first.index, first.community_id));
  voice.spawn(client_core::communities::watch_voice_step(api, session, second.index, second.community_id));
  communities::CommunityListResult result;
  // g++12: the operation is a named local, not a temporary inside co_await.
  auto list = client_core::communities::list_communities(api, session);
  result.list = co_await std::move(list);
  for (;;) {
    auto next = voice.join_next();
    auto outcome = co_await runtime::wait(std::move(next));
    if (!outcome) break;
    if (!*outcome) continue;
    communities::VoiceStep step = std::move(**outcome);
    // The first slot's answer goes first, whichever finished first.
    const bool is_first = first.community_id && step.first == first.index && !result.voice[0];
    result.voice[is_first ? 0 : 1] = std::move(step);
  }
  co_return result;
}

using WatchApply = std::function<bool(ChatPreview&, client_core::communities::VoiceOccupancyUpdate, ViewContext&)>;

/// The interface end of one voice watch: every item goes to `apply` inside
/// an update of the view; the loop ends when the long poll ended, the view
/// is gone, or `apply` says the watch is no longer current.
quirn::Task<void> receive_voice_watch_updates(client_core::communities::VoiceOccupancyChannel::Receiver updates,
                                              quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                              WatchApply apply) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto next = updates.recv();
    std::optional<client_core::communities::VoiceOccupancyUpdate> item = co_await next;
    if (!item) break;
    bool current = false;
    auto updated = app.update_entity(
        view, [&](ChatPreview& preview, ViewContext& cx) { current = apply(preview, std::move(*item), cx); });
    if (!updated || !current) break;
  }
  // Released now, so the long poll's next send fails and it ends.
  { [[maybe_unused]] auto released = std::move(updates); }
  co_return;
}

/// Whether a listed community belongs to the community session.
bool of_session(const CommunityEntry& entry, const client_core::session::Session& session) {
  return entry.server_key && *entry.server_key == session.account_key();
}

}  // namespace

// --- The error line ---

void communities::report_community_error(ChatPreview& view, const ClientError& error, ViewContext& cx) {
  if (online::end_session_on_auth_error(view, error, cx)) return;
  if (error.kind() == ClientError::Kind::Status && (error.status_code() == 403 || error.status_code() == 404)) {
    show_community_error(view, std::string(k_gone_text), cx);
  } else if (error.kind() == ClientError::Kind::Status && error.status_code() == 409) {
    show_community_error(view, std::string(k_conflict_text), cx);
  } else {
    show_community_error(view, client_error_text(error), cx);
  }
}

void communities::show_community_error(ChatPreview& view, std::string text, ViewContext& cx) {
  if (ProfileCard* card = view.profile_stack.top()) {
    card->status = std::move(text);
  } else if (view.online) {
    view.online->community_error = std::move(text);
  }
  cx.notify();
}

// --- Capabilities ---

void communities::refresh_capabilities(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->session != nullptr);
  OnlineState& state = *root_view.online;
  state.community_sync->capabilities_due.reset();
  const std::uint64_t generation = ++state.community_sync->capabilities_generation;
  std::shared_ptr<const client_core::session::Session> session = state.session;
  auto fetch = client_core::fetch_capabilities(state.http_client, session->connection());
  spawn_background(
      root_view, cx, std::move(fetch),
      [generation, session](ChatPreview& view, std::expected<client_core::Capabilities, ClientError> result,
                            ViewContext& context) {
        apply_community_features(view, std::move(result), generation, session, context);
      });
}

void communities::apply_community_features(ChatPreview& view,
                                           std::expected<client_core::Capabilities, ClientError> result,
                                           std::uint64_t generation,
                                           std::shared_ptr<const client_core::session::Session> session,
                                           ViewContext& cx) {
  if (!view.online || view.online->community_sync->capabilities_generation != generation) return;
  OnlineState& state = *view.online;
  if (!result) {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    if (state.community_session == nullptr) {
      state.community_sync->capabilities_due = cx.app().foreground_executor().now() + k_capabilities_retry;
    }
    show_community_error(view, client_error_text(result.error()), cx);
    return;
  }
  const client_core::Capabilities& answer = *result;
  view.short_invitations = false;
  if (answer.api_version != 1 || answer.features.empty() || !answer.offers("communities")) return;
  CommunityFeatures& features = state.community_sync->community_features;
  features.settings_patch = answer.offers("community.settings_patch");
  features.room_permission_batch = answer.offers("community.room_permission_batch");
  features.lifecycle = answer.offers("community.lifecycle");
  features.notification_preference = answer.offers("community.notification_preference");
  features.invitation_links = answer.offers("community.invitation_links");
  // Invitation links in messages become invitation cards, and their joins
  // run, only on a server that takes them.
  view.short_invitations = features.invitation_links;
  features.public_guilds = answer.offers("community.public_guilds");
  features.header_style = answer.offers("community.header_style");
  online::refresh_server_features(view, cx);
  message_tools::delivery_modes::sync_drafts(view, *session, DraftSync::Now, cx);
  // A new binding: everything of the previous one is dropped, and the
  // entries come back as the new list names them (indices stay).
  ++state.community_sync->communities_epoch;
  state.community_sync->community_refresh_pending = false;
  state.community_sync->community_request_pending = false;
  state.community_sync->community_refresh_failed = false;
  state.community_sync->voice_watches.clear();
  state.community_sync->community_refresh_records.clear();
  state.community_session = std::move(session);
  state.community_error.reset();
  view.profile_stack.clear();
  for (std::size_t index = 0; index < view.communities.size(); ++index) {
    if (!view.communities[index].is_local()) hide_community(view, index, cx);
  }
  refresh_communities(view, cx);
  cx.notify();
}

// --- The driver ---

void communities::refresh_communities_when_due(ChatPreview& view, ViewContext& cx) {
  sync_voice_watches(view, cx);
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (state.community_sync->capabilities_due && *state.community_sync->capabilities_due <= now) {
    refresh_capabilities(view, cx);
    return;
  }
  const bool live = direct_chats::upkeep_synchronised(view) && direct_chats::has_chat_version(view);
  // The pushes stand in for the list and for the community on screen: an
  // idle window asks the service for nothing until one of them tells of a
  // change (the chat version's community part clears the deadline).
  if (state.community_sync->community_refresh_due && live && !state.community_sync->community_refresh_failed) return;
  // Polled, the community on screen is also read on its own once its
  // deadline has passed, so a change the listed revisions do not tell
  // shows too.
  refresh_shown_community(view, cx);
  if (!state.community_sync->community_refresh_due || *state.community_sync->community_refresh_due <= now)
    refresh_communities(view, cx);
}

// --- The list refresh ---

namespace {

/// The hovered community counts only while nothing covers the rail.
bool hover_counts(const ChatPreview& view) {
  if (settings::settings_shown(view) || !view.profile_stack.cards.empty() || view.popover) return false;
  if (message_tools::chat_popup_open(view)) return false;
  return view.community_view->rail_hover.kind == communities::RailHover::Kind::Community;
}

/// Whether community `index` may have a voice read or watch: a visible
/// server community of the session without a scheduled deletion.
bool voice_eligible(const ChatPreview& view, std::size_t index, const client_core::session::Session& session) {
  if (index >= view.communities.size()) return false;
  const CommunityEntry& entry = view.communities[index];
  return !entry.is_local() && !entry.hidden && of_session(entry, session) && !entry.deletion_at;
}

bool watch_live(const OnlineState& state, std::size_t index) {
  const auto found = state.community_sync->voice_watches.find(index);
  return found != state.community_sync->voice_watches.end() && found->second.live;
}

}  // namespace

void communities::refresh_communities(ChatPreview& root_view, ViewContext& cx) {
  sync_voice_watches(root_view, cx);
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  OnlineState& state = *root_view.online;
  const client_core::session::Session& session = *state.community_session;
  communities::VoiceSlot first;
  if (root_view.selected_community && voice_eligible(root_view, *root_view.selected_community, session) &&
      root_view.communities[*root_view.selected_community].summary &&
      !watch_live(state, *root_view.selected_community)) {
    first = {*root_view.selected_community, root_view.communities[*root_view.selected_community].community_id};
  }
  communities::VoiceSlot second;
  const bool hovered = hover_counts(root_view) && root_view.community_view->rail_hover.voice.value_or(false);
  if (hovered && voice_eligible(root_view, root_view.community_view->rail_hover.index, session)) {
    const CommunityEntry& entry = root_view.communities[root_view.community_view->rail_hover.index];
    const bool in_voice = entry.summary && entry.summary->in_voice > 0;
    const bool same = first.community_id && first.index == root_view.community_view->rail_hover.index;
    if (in_voice && !same && !watch_live(state, root_view.community_view->rail_hover.index))
      second = {root_view.community_view->rail_hover.index, entry.community_id};
  }
  if (state.community_sync->community_refresh_pending) return;
  state.community_sync->community_refresh_pending = true;
  const std::uint64_t generation = ++state.community_sync->community_refresh_generation;
  const bool room_selected = root_view.selected_chat && *root_view.selected_chat < root_view.chats.size() &&
                             root_view.chats[*root_view.selected_chat].room;
  const bool looking = root_view.selected_community.has_value() || room_selected || second.community_id.has_value();
  const quirn::Instant now = cx.app().foreground_executor().now();
  state.community_sync->community_refresh_due =
      now + communities::community_refresh_interval(direct_chats::has_chat_version(root_view), looking);
  const std::uint64_t epoch = state.community_sync->communities_epoch;
  auto task = community_list_task(state.http_client, session, first, second);
  spawn_background(
      root_view, cx, std::move(task),
      [epoch, generation](ChatPreview& view, communities::CommunityListResult result, ViewContext& context) {
        apply_community_list(view, std::move(result), epoch, generation, context);
      });
}

void communities::apply_community_list(ChatPreview& view, communities::CommunityListResult result, std::uint64_t epoch,
                                       std::uint64_t generation, ViewContext& cx) {
  if (!view.online || view.online->community_session == nullptr) return;
  OnlineState& state = *view.online;
  if (state.community_sync->communities_epoch != epoch ||
      state.community_sync->community_refresh_generation != generation)
    return;
  state.community_sync->community_refresh_pending = false;
  bool changed = false;
  if (!result.list) {
    state.community_sync->community_refresh_failed = true;
    report_community_error(view, result.list.error(), cx);
    if (!view.online) return;
  } else {
    if (state.community_sync->community_refresh_failed) {
      state.community_sync->community_refresh_failed = false;
      state.community_error.reset();
      changed = true;
    }
    const client_core::session::AccountKey key = state.community_session->account_key();
    std::vector<Guild>& listed = *result.list;
    communities::ListingIndex index_of(view, key);
    changed = changed || communities::listing_changed(view, listed, index_of);
    // A new list generation drops the mute answers still on their way, so
    // their pending marks go with them and the listing's value stands;
    // kept, a mark would block the switch and the listing for good.
    if (changed) {
      for (CommunityEntry& entry : view.communities) {
        if (!entry.is_local() && *entry.server_key == key) entry.mute_change_pending = false;
      }
    }
    // The entries known before this listing, with their deletion times.
    const std::size_t known = view.communities.size();
    std::vector<std::optional<std::int64_t>> deletions;
    deletions.reserve(known);
    for (const CommunityEntry& entry : view.communities) deletions.push_back(entry.deletion_at);
    std::vector<bool> listed_indices(view.communities.size(), false);
    for (Guild& guild : listed) {
      const std::size_t index = communities::upsert_listed_community(view, std::move(guild), key, index_of);
      if (index >= listed_indices.size()) listed_indices.resize(index + 1, false);
      listed_indices[index] = true;
      if (index < known && view.communities[index].deletion_at != deletions[index])
        reset_community_details(view, index, cx);
    }
    // Of the pin keys only the held ones need their listing looked up.
    std::set<std::string, std::less<>> listed_keys;
    for (const std::vector<std::string>* held : {&view.pinned_items, &view.rail_items}) {
      for (const std::string& item : *held) {
        if (!item.starts_with(chat_rules::k_community_pin_prefix)) continue;
        const std::string_view text = std::string_view(item).substr(chat_rules::k_community_pin_prefix.size());
        const auto id = protocol::Uuid::parse(text);
        // Only the key the entry itself makes counts (its canonical text).
        if (!id || id->to_string() != text) continue;
        const std::optional<std::size_t> at = index_of.find(*id);
        if (at && *at < listed_indices.size() && listed_indices[*at]) listed_keys.insert(item);
      }
    }
    // A changed list is a new generation before its pictures start: their
    // answers carry the generation they belong to.
    if (changed) ++view.community_view->community_list_generation;
    load_community_avatars(view, cx);
    for (std::size_t index = 0; index < view.communities.size(); ++index) {
      const bool is_listed = index < listed_indices.size() && listed_indices[index];
      if (!is_listed && !view.communities[index].hidden && !view.communities[index].is_local())
        hide_community(view, index, cx);
    }
    const bool pins_changed = prune_unlisted_community_pins(view, listed_keys);
    if (pins_changed) pins::publish_pinned_items(view);
    for (std::size_t index = 0; index < listed_indices.size() && index < view.communities.size(); ++index) {
      if (!listed_indices[index]) continue;
      const CommunityEntry& entry = view.communities[index];
      if (entry.is_local() || entry.deletion_at) continue;
      const bool shown = view.selected_community == index || selected_room_community(view) == index;
      if (!entry.details_loaded || (shown && communities::details_outdated(entry))) {
        load_community_details(view, index, cx);
      }
      const CommunityEntry& again = view.communities[index];
      if (!again.notifications_loading && again.notification_cursor && again.revision > *again.notification_cursor) {
        load_community_notifications(view, index, cx);
      }
    }
    if (changed) cx.notify();
  }
  for (std::optional<communities::VoiceStep>& step : result.voice) {
    if (!step || !step->second || !view.online) continue;
    const auto index = static_cast<std::size_t>(step->first);
    if (watch_live(*view.online, index)) continue;
    std::optional<std::vector<client_core::communities::ActiveRoom>> rooms;
    if (*step->second) rooms = std::move(**step->second);
    apply_community_voice(view, index, std::move(rooms), true, cx);
  }
}

// --- Live voice watches ---

void communities::sync_voice_watches(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr) return;
  OnlineState& state = *root_view.online;
  const client_core::session::Session& session = *state.community_session;
  std::map<std::size_t, protocol::Uuid> wanted;
  if (root_view.selected_community && voice_eligible(root_view, *root_view.selected_community, session)) {
    wanted.emplace(*root_view.selected_community, root_view.communities[*root_view.selected_community].community_id);
  }
  if (hover_counts(root_view) && voice_eligible(root_view, root_view.community_view->rail_hover.index, session)) {
    wanted.emplace(root_view.community_view->rail_hover.index,
                   root_view.communities[root_view.community_view->rail_hover.index].community_id);
  }
  std::erase_if(state.community_sync->voice_watches, [&](const auto& item) {
    const auto want = wanted.find(item.first);
    return want == wanted.end() || want->second != item.second.community_id;
  });
  for (const auto& [index, id] : wanted) {
    if (state.community_sync->voice_watches.contains(index)) continue;
    auto [sender, receiver] = client_core::communities::VoiceOccupancyChannel::channel(k_voice_watch_capacity);
    communities::VoiceWatch& watch = state.community_sync->voice_watches[index];
    watch.community_id = id;
    watch.token = ++state.community_sync->next_voice_watch_token;
    watch.poll = state.runtime->spawn(
        client_core::communities::voice_occupancy_task(state.http_client, session, id, std::move(sender)));
    const std::uint64_t token = watch.token;
    const std::uint64_t epoch = state.community_sync->communities_epoch;
    const std::size_t community = index;
    watch.receiver = cx.spawn([community, token, epoch, updates = std::move(receiver)](
                                  quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
      return receive_voice_watch_updates(
          std::move(updates), std::move(view), std::move(app),
          [community, token, epoch](ChatPreview& preview, client_core::communities::VoiceOccupancyUpdate item,
                                    ViewContext& context) {
            return apply_voice_watch_item(preview, community, token, epoch, std::move(item), context);
          });
    });
  }
}

bool communities::apply_voice_watch_item(ChatPreview& view, std::size_t community, std::uint64_t token,
                                         std::uint64_t epoch, client_core::communities::VoiceOccupancyUpdate item,
                                         ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || view.online->community_sync->communities_epoch != epoch)
    return false;
  const auto found = view.online->community_sync->voice_watches.find(community);
  if (found == view.online->community_sync->voice_watches.end() || found->second.token != token) return false;
  if (!item) {
    found->second.live = false;
    view.online->community_sync->community_refresh_due.reset();
    // The driver may replace watches: it runs after this receiver's step.
    cx.defer([weak = cx.weak_entity()](quirn::App& app) {
      if (auto target = weak.upgrade()) {
        app.update_entity(*target, [](ChatPreview& self, ViewContext& vcx) {
          if (self.online) refresh_communities_when_due(self, vcx);
        });
      }
    });
    return true;
  }
  found->second.live = true;
  apply_community_voice(view, community, std::move(item->rooms), item->changed, cx);
  return true;
}

}  // namespace veska::desktop::chat_preview
