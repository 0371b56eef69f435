/*
 * Works out which people, rooms and conversations the interface currently cares about, and paces
 * the background refreshes. Entries count only when they are served by the owner's server,
 * installation and account. sync_interest gathers the whole picture, with interest_profiles
 * filling its list of people, and publish_watch_interest sends it to the running sync when it
 * differs from the last one. The two pacing functions take the current time as an argument and
 * return how long to wait.
 */
#include "veska/desktop/chat_preview/ui_watch.hpp"

#include <algorithm>
#include <set>

namespace veska::desktop::chat_preview {
namespace {

using Entry = InterestEntry;

bool served(const InterestOwner& owner, const Entry& entry) {
  return entry.served_by.base_url == owner.base_url && entry.served_by.installation_id == owner.installation_id &&
         entry.served_by.account_id == owner.account_id;
}

/// The other participant of a direct conversation of the own account.
std::optional<Uuid> direct_peer(const InterestOwner& owner, const Entry& entry) {
  // Gives no peer for a room, for an entry without a conversation, or when the own account is
  // neither side of the key.
  if (entry.kind != Entry::Kind::Direct || !entry.conversation) return std::nullopt;
  const DmKey& key = *entry.conversation;
  if (key.low() == owner.account_id) return key.high();
  if (key.high() == owner.account_id) return key.low();
  return std::nullopt;
}

// The index may be absent or past the end of the list; both give null, as does an entry served by
// another account.
const Entry* entry_at(const InterestOwner& owner, const InterestInputs& inputs, std::optional<std::size_t> index) {
  if (!index || *index >= inputs.entries.size()) return nullptr;
  const Entry& entry = inputs.entries[*index];
  return served(owner, entry) ? &entry : nullptr;
}

/// The direct conversation with the person whose card is in front, when it
/// is listed, is the own account's and is not blocked.
const Entry* profile_card_entry(const InterestOwner& owner, const InterestInputs& inputs) {
  if (!inputs.profile_card) return nullptr;
  for (const Entry& entry : inputs.entries) {
    if (!served(owner, entry) || entry.blocked) continue;
    const auto peer = direct_peer(owner, entry);
    if (peer && *peer == *inputs.profile_card) return &entry;
  }
  return nullptr;
}

// Collects ids in the order of adding, without repeats, up to k_interest_profile_limit. Once it is
// full, later ids are dropped silently, so callers must add the most important people first.
class ProfileList {
 public:
  void add(const Uuid& id) {
    if (m_out.size() >= k_interest_profile_limit || !m_seen.insert(id).second) return;
    m_out.push_back(id);
  }
  void add(const std::optional<Uuid>& id) {
    if (id) add(*id);
  }
  std::vector<Uuid> take() { return std::move(m_out); }

 private:
  std::set<Uuid> m_seen;
  std::vector<Uuid> m_out;
};

const InterestCommunity* community(const InterestInputs& inputs, const std::optional<Uuid>& id) {
  if (!id) return nullptr;
  for (const auto& c : inputs.communities) {
    // A hidden community is treated as if it were not listed.
    if (c.id == *id) return c.hidden ? nullptr : &c;
  }
  return nullptr;
}

void sort_unique(std::vector<Uuid>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// The order of adding is the order of importance, because the limit cuts the tail: the own
// account, the selected chat, the card, the call, voice room and search people, members of the
// communities in front, and last everyone else. People met again in the later passes are skipped
// by the list.
std::vector<Uuid> interest_profiles(const InterestOwner& owner, const InterestInputs& inputs) {
  ProfileList list;
  list.add(owner.account_id);
  const Entry* selected = entry_at(owner, inputs, inputs.selected);
  if (selected) list.add(direct_peer(owner, *selected));
  if (const Entry* card = profile_card_entry(owner, inputs)) list.add(direct_peer(owner, *card));
  const Entry* call = entry_at(owner, inputs, inputs.call_entry);
  if (call) list.add(direct_peer(owner, *call));
  for (const auto& id : inputs.voice_room_peers) list.add(id);
  for (const auto& id : inputs.people_search) list.add(id);
  // Only a call in a room has a community to add; a direct call has given its peer already.
  const std::optional<Uuid> call_community =
      call && call->kind == Entry::Kind::Room ? std::optional<Uuid>(call->community) : std::nullopt;
  for (const auto& id : {inputs.selected_community, inputs.card_stack_community, call_community}) {
    if (const InterestCommunity* named = community(inputs, id)) {
      for (const auto& member : named->members) list.add(member);
    }
  }
  for (const Entry& entry : inputs.entries) {
    if (served(owner, entry)) list.add(direct_peer(owner, entry));
  }
  for (const auto& c : inputs.communities) {
    if (c.hidden) continue;
    for (const auto& member : c.members) list.add(member);
  }
  return list.take();
}

client_core::chat_sync::SyncInterest sync_interest(const InterestOwner& owner, const InterestInputs& inputs) {
  client_core::chat_sync::SyncInterest out;
  for (std::size_t index = 0; index < inputs.entries.size(); ++index) {
    const Entry& entry = inputs.entries[index];
    if (!served(owner, entry)) continue;
    client_core::chat_sync::InterestThread thread;
    if (entry.kind == Entry::Kind::Room) {
      out.rooms.push_back(entry.room);
      thread.room = entry.room;
    } else if (entry.conversation) {
      if (const auto peer = direct_peer(owner, entry)) out.peers.push_back(*peer);
      thread.low = entry.conversation->low();
      thread.high = entry.conversation->high();
    }
    // An entry without a row of its own takes its index in the full list, counting the entries
    // skipped above.
    thread.position = entry.row.value_or(index);
    thread.kind = entry.kind_value;
    thread.identity = entry.identity;
    out.threads.push_back(thread);
  }
  if (const Entry* selected = entry_at(owner, inputs, inputs.selected)) {
    if (selected->kind == Entry::Kind::Room) {
      out.active = client_core::message_actions::ForwardThread::room(selected->room);
    } else if (selected->conversation) {
      out.active = client_core::message_actions::ForwardThread::dm(*selected->conversation);
    }
  }
  // The person whose card is in front goes before the selected chat. If the chosen entry is a
  // room, call_peer stays empty.
  const Entry* chosen = profile_card_entry(owner, inputs);
  if (chosen == nullptr) chosen = entry_at(owner, inputs, inputs.selected);
  if (chosen != nullptr) out.call_peer = direct_peer(owner, *chosen);
  out.profiles = interest_profiles(owner, inputs);
  // Sorting makes two interests with the same members compare equal whatever order they were
  // gathered in. For profiles it must come after the limit has been applied, or the order of
  // importance would be lost. The threads keep the order of the entries.
  sort_unique(out.peers);
  sort_unique(out.rooms);
  sort_unique(out.profiles);
  return out;
}

bool publish_watch_interest(ChatSyncState* state, const InterestOwner* owner, const InterestInputs& inputs) {
  if (state == nullptr || owner == nullptr) return false;
  ChatSyncRun* run = state->run();
  if (run == nullptr || !run->interest) return false;
  client_core::chat_sync::SyncInterest interest = sync_interest(*owner, inputs);
  // An unchanged interest is not sent again, so this can be called often; true means that a new
  // one went out.
  if (interest == run->interest->get()) return false;
  run->interest->send(std::move(interest));
  return true;
}

PeriodicRefreshTick periodic_refresh_tick(ChatSyncState* state, quirn::Instant now) {
  ChatSyncRun* run = state != nullptr ? state->run() : nullptr;
  // Before the first snapshot nothing is handed out, and the stale areas stay stored for a later
  // tick.
  if (run == nullptr || !run->last_snapshot) return {{}, k_periodic_refresh_waiting};
  PeriodicRefreshTick tick{{}, k_periodic_refresh_interval};
  if (run->stale_areas_due && now >= *run->stale_areas_due) {
    run->stale_areas_due.reset();
    // The set orders its codes ascending, the order the refreshes run in.
    tick.due.assign(run->stale_areas.begin(), run->stale_areas.end());
    run->stale_areas.clear();
  }
  // A due time still set here lies in the future, since a reached one was reset above. It can only
  // shorten the wait: with 3 seconds left and a longer interval, the next tick comes in 3 seconds.
  if (run->stale_areas_due) tick.next_tick = std::min(tick.next_tick, *run->stale_areas_due - now);
  return tick;
}

// The due time matters only when all is settled: synchronised, chat version known, no waiting
// outbox and no failed history. Otherwise the waiting pace applies. A due time already passed
// gives zero, not a negative sleep.
quirn::Duration upkeep_sleep(const UpkeepPace& pace, std::optional<quirn::Instant> due, quirn::Instant now) {
  const bool idle_pace =
      pace.synchronised && pace.chat_version && !pace.outbox_waiting && !pace.selected_history_failed;
  if (!idle_pace) return k_periodic_refresh_waiting;
  if (!due) return k_periodic_refresh_interval;
  return *due > now ? *due - now : quirn::Duration::zero();
}

}  // namespace veska::desktop::chat_preview
