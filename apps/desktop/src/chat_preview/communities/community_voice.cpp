// Live voice of rooms and communities, from the viewer's own voice session
// and from the community's voice occupancy; the once-a-second redraw while
// it is shown; and the entry's unread and draft marks.

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr std::string_view k_participant = "Участник";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing against max - b detects the overflow without forming a sum that would already have
  // wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// Whether the viewer's session is connected in room `room` of community `community`.
bool session_in_room(const ChatPreview& view, std::size_t community, std::size_t room) {
  // A session that exists but is not connected matches no room, so callers then treat the viewer
  // as being outside.
  if (!view.community_view->voice_session || !view.community_view->voice_session->connected) return false;
  const RoomEntry& entry = view.communities[community].rooms[room];
  // Local rooms are matched by chat index and the others by room id. The nil test keeps a room
  // without an id from matching a session whose own room id is nil.
  if (entry.server == RoomServer::Local) return view.community_view->voice_session->chat == entry.chat_index;
  return !entry.room_id.is_nil() && view.community_view->voice_session->room_id == entry.room_id;
}

bool session_in_community(const ChatPreview& view, std::size_t community) {
  // The community index is used unchecked here and in session_in_room, so callers must have tested
  // it against the list first.
  for (std::size_t room = 0; room < view.communities[community].rooms.size(); ++room) {
    if (session_in_room(view, community, room)) return true;
  }
  return false;
}

protocol::Uuid own_account(const ChatPreview& view) {
  // Nil stands for signed out. Callers test for nil before comparing, otherwise a participant with
  // a nil account would be taken for the viewer.
  return view.online && view.online->session ? view.online->session->account_id() : protocol::Uuid{};
}

}  // namespace

// Two sources are tried in order. If the viewer's own session is in the room, its peers form the
// list and the snapshot can only supply the elapsed time; otherwise a fresh snapshot must list the
// room. An empty result means there is no voice to show.
std::optional<RoomVoiceState> communities::room_voice_state(const ChatPreview& view, std::size_t community,
                                                            std::size_t room, quirn::Instant now) {
  if (community >= view.communities.size() || room >= view.communities[community].rooms.size()) return std::nullopt;
  const CommunityEntry& entry = view.communities[community];
  const RoomEntry& room_entry = entry.rooms[room];
  // This runs before the session check, so a hidden community, one pending deletion or a room the
  // viewer's role may not view reports nothing even while the viewer is connected to it.
  if (entry.hidden || entry.pending_deletion() || !communities::room_viewable(room_entry, effective_own_role(entry))) {
    return std::nullopt;
  }
  const protocol::Uuid own = own_account(view);
  const VoiceSnapshot* snapshot = entry.voice_snapshot ? &*entry.voice_snapshot : nullptr;
  if (session_in_room(view, community, room)) {
    const communities::VoiceSessionView& session = *view.community_view->voice_session;
    std::vector<communities::VoicePeer> peers = session.peers;
    // The room lists the user too; the user's own record is the one placed below.
    if (!own.is_nil()) std::erase_if(peers, [&](const communities::VoicePeer& peer) { return peer.account_id == own; });
    // The sort has to precede voice_room_peer_records: the loop below pairs records[n] with
    // peers[n] and so relies on one record per peer in the same order.
    std::ranges::sort(peers, {}, &communities::VoicePeer::slot);
    RoomVoiceState state;
    bool placed = false;
    std::vector<communities::VoiceParticipantRecord> records = communities::voice_room_peer_records(peers);
    for (std::size_t n = 0; n < peers.size(); ++n) {
      // The viewer goes in front of the first peer with a higher slot. With own slot 2 and peers
      // in slots 0, 1 and 4 the order becomes 0, 1, viewer, 4.
      if (!placed && peers[n].slot > session.own_slot) {
        state.participants.push_back(
            {own, chat_rules::own_display_name(view), session.own_muted, session.own_deafened, true,
             session.own_speaking});
        placed = true;
      }
      records[n].name =
          ask_operation(view.calls_operations->voice_participant_name, std::optional<std::string>{}, view, session.chat,
                        peers[n].account_id)
              .value_or(std::string(k_participant));
      records[n].speaking = peers[n].speaking;
      // Sharing can be known from the peer's own flag or from the session's sharer slot; either
      // one marks the person live.
      records[n].live = peers[n].sharing || session.screen_sharer_slot == peers[n].slot;
      state.participants.push_back(std::move(records[n]));
    }
    // No peer had a higher slot, or there were no peers at all, so the viewer comes last. This
    // branch therefore never returns an empty list.
    if (!placed)
      state.participants.push_back(
          {own, chat_rules::own_display_name(view), session.own_muted, session.own_deafened, true,
             session.own_speaking});
    const auto joined = communities::whole_seconds_since(session.started, now).value_or(0);
    // Time since the viewer joined is the fallback. If the snapshot lists the room, its figure
    // replaces it, moved forward by the snapshot's age: 120 s received 5 s ago shows as 125.
    // Freshness is not tested on this path.
    state.elapsed_seconds = joined;
    if (snapshot) {
      const auto found = snapshot->rooms.find(room_entry.room_id);
      if (found != snapshot->rooms.end()) {
        const auto since = communities::whole_seconds_since(snapshot->received, now).value_or(0);
        state.elapsed_seconds = saturating_add(found->second.elapsed_seconds, since);
      }
    }
    return state;
  }
  if (room_entry.server == RoomServer::Local || snapshot == nullptr || !communities::voice_snapshot_fresh(*snapshot, now)) {
    return std::nullopt;
  }
  const auto found = snapshot->rooms.find(room_entry.room_id);
  if (found == snapshot->rooms.end()) return std::nullopt;
  // A call the user just left still shows in a listing made before the leave.
  if (ask_operation(view.calls_operations->recently_left_call, false, view, room_entry.room_id, found->second.call_id,
                    now)) {
    return std::nullopt;
  }
  RoomVoiceState state;
  for (const auto& person : found->second.participants) {
    const bool viewer = !own.is_nil() && person.account_id == own;
    std::string name = person.display_name.value_or(person.username.value_or(std::string()));
    // An empty name is replaced after the lookup, by the viewer's own display name or by the
    // generic word, so the row is not left blank.
    if (name.empty()) name = viewer ? chat_rules::own_display_name(view) : std::string(k_participant);
    // A person without audio details is shown as neither muted nor deafened.
    const bool muted = person.audio && person.audio->muted;
    const bool deafened = person.audio && person.audio->deafened;
    state.participants.push_back({person.account_id, std::move(name), muted, deafened, viewer});
  }
  // A listed room with nobody in it gives no state at all, so callers need not handle an empty
  // participant list.
  if (state.participants.empty()) return std::nullopt;
  const auto since = communities::whole_seconds_since(snapshot->received, now).value_or(0);
  state.elapsed_seconds = saturating_add(found->second.elapsed_seconds, since);
  return state;
}

// Nullopt means the occupancy is unknown, whereas an empty vector means it is known and nobody is
// there. Callers should keep the two apart. The people returned are sorted and hold each account
// once.
std::optional<std::vector<communities::VoicePerson>> communities::community_voice_people(const ChatPreview& view,
                                                                                         std::size_t community,
                                                                                         quirn::Instant now) {
  if (community >= view.communities.size()) return std::nullopt;
  const CommunityEntry& entry = view.communities[community];
  auto per_room = [&] {
    std::vector<communities::VoicePerson> people;
    for (std::size_t room = 0; room < entry.rooms.size(); ++room) {
      if (auto state = room_voice_state(view, community, room, now)) {
        for (const auto& person : state->participants) people.push_back({person.account, person.is_viewer});
      }
    }
    return people;
  };
  std::vector<communities::VoicePerson> people;
  const bool fresh = entry.voice_snapshot && communities::voice_snapshot_fresh(*entry.voice_snapshot, now);
  if (entry.is_local()) {
    people = per_room();
  } else if (fresh && !entry.details_loaded) {
    // Until the details are loaded the people are taken straight from the snapshot's rooms,
    // without consulting entry.rooms or the per-room checks of room_voice_state.
    const protocol::Uuid own = own_account(view);
    for (const auto& [id, room] : entry.voice_snapshot->rooms) {
      for (const auto& person : room.participants) {
        people.push_back({person.account_id, !own.is_nil() && person.account_id == own});
      }
    }
  } else if (fresh || session_in_community(view, community)) {
    // This also covers a stale or absent snapshot while the viewer is connected: room_voice_state
    // still reports the viewer's room and returns nothing for the others.
    people = per_room();
  } else {
    return std::nullopt;
  }
  std::ranges::sort(people);
  // std::unique drops only neighbouring duplicates, so it depends on the sort above having put
  // equal account ids side by side. Someone present in two rooms is then counted once.
  const auto [first, last] = std::ranges::unique(people, {}, &communities::VoicePerson::account_id);
  people.erase(first, last);
  return people;
}

// Every call decides afresh from the current state whether the redraw is needed, then starts,
// keeps or drops the loop. It has to be called again when the selection, the settings or the
// window's visibility changes, because the loop itself tests none of these.
void communities::ensure_community_voice_ticker(ChatPreview& root_view, bool window_hidden, ViewContext& cx) {
  bool wanted = false;
  if (!window_hidden && !settings::settings_shown(root_view) && root_view.selected_community &&
      *root_view.selected_community < root_view.communities.size()) {
    const std::size_t community = *root_view.selected_community;
    const CommunityEntry& entry = root_view.communities[community];
    const quirn::Instant now = cx.app().foreground_executor().now();
    const bool live_occupancy = !entry.is_local() && entry.voice_snapshot &&
                                communities::voice_snapshot_fresh(*entry.voice_snapshot, now) &&
                                !entry.voice_snapshot->rooms.empty();
    // The viewer's own session is enough by itself, even in a local community or with a stale
    // snapshot. Otherwise only a fresh listing with at least one room needs its seconds redrawn.
    wanted = session_in_community(root_view, community) || live_occupancy;
  }
  if (!wanted) {
    root_view.community_view->community_voice_ticker.reset();
    return;
  }
  // A loop is already held, so repeated calls do not start a second one and redraw twice a second.
  if (root_view.community_view->community_voice_ticker) return;
  root_view.community_view->community_voice_ticker =
      cx.spawn([](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) -> quirn::Task<void> {
        for (;;) {
          // g++12: the timer is a named local, not a temporary inside co_await.
          auto second = app.foreground().timer(std::chrono::seconds(1));
          co_await second;
          auto updated = app.update_entity(view, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
          // The loop holds the view weakly and ends once the update can no longer reach it.
          if (!updated) co_return;
        }
      });
}

// The order is reactions, mentions, unread messages, and callers depend on these positions. Signed
// out or for a local community all three are zero.
std::array<std::uint64_t, 3> communities::community_unread_counts(const ChatPreview& view, std::size_t community) {
  if (community >= view.communities.size() || !view.online || !view.online->session) return {0, 0, 0};
  const CommunityEntry& entry = view.communities[community];
  if (entry.is_local()) return {0, 0, 0};
  std::uint64_t unread = 0;
  // A hidden community, or one with a deletion time, adds no unread messages, but its reactions
  // and mentions are still counted below.
  if (!entry.hidden && !entry.deletion_at) {
    for (const RoomEntry& room : entry.rooms) {
      // The sign test must come before the cast, since an unread value of -1 would turn into the
      // largest uint64.
      if (room.deleted || room.server == RoomServer::Local || room.unread <= 0) continue;
      unread = saturating_add(unread, static_cast<std::uint64_t>(room.unread));
    }
  }
  const auto [reactions, mentions] = community_activity(view, community);
  return {reactions, mentions, unread};
}

std::pair<std::uint64_t, std::uint64_t> communities::community_activity(const ChatPreview& view,
                                                                        std::size_t community) {
  if (community >= view.communities.size() || !view.message_tools || !view.online || !view.online->session) {
    return {0, 0};
  }
  const CommunityEntry& entry = view.communities[community];
  // The inbox speaks for the signed-in session only: a community another
  // server listed shares no counters with it, whatever its id.
  if (entry.is_local() || !(*entry.server_key == view.online->session->account_key())) return {0, 0};
  std::uint64_t reactions = 0;
  for (const auto& [key, thread] : *message_tools::reaction_threads(view)) {
    if (thread.guild == entry.community_id) reactions = saturating_add(reactions, thread.unread);
  }
  std::uint64_t mentions = 0;
  for (const auto& [room, state] : *message_tools::reaction_mentions(view)) {
    if (state.guild == entry.community_id) mentions = saturating_add(mentions, state.unread);
  }
  return {reactions, mentions};
}

bool communities::community_has_draft(const ChatPreview& view, std::size_t community) {
  if (community >= view.communities.size()) return false;
  for (const RoomEntry& room : view.communities[community].rooms) {
    // A room may carry a chat index outside the chat list; it is skipped, as is one for which no
    // draft key can be formed.
    if (room.deleted || room.chat_index >= view.chats.size()) continue;
    const auto key = message_tools::delivery_modes::draft_key(view, room.chat_index);
    if (!key) continue;
    const auto found = view.drafts.find(*key);
    // A stored draft whose text is empty does not count as a draft.
    if (found != view.drafts.end() && !found->second.text.empty()) return true;
  }
  return false;
}

}  // namespace veska::desktop::chat_preview
