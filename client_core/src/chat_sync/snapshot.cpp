#include "veska/client_core/chat_sync/snapshot.hpp"

#include <algorithm>
#include <vector>

namespace veska::client_core::chat_sync {
namespace {

constexpr std::size_t k_room_page_limit = 50;
constexpr std::size_t k_direct_page_limit = 1;

template <typename Key>
void sort_unique(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

/// Marks `key` in `taken` (parallel to the sorted `keys`): false when it is
/// not expected or was marked before.
template <typename Key>
bool take(const std::vector<Key>& keys, std::vector<bool>& taken, const Key& key) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return false;
  const auto index = static_cast<std::size_t>(it - keys.begin());
  if (taken[index]) return false;
  taken[index] = true;
  return true;
}

}  // namespace

SnapshotCheck::SnapshotCheck(const Uuid& own_account, const SyncInterest& interest) : m_own_account(own_account) {
  m_direct.reserve(interest.peers.size());
  for (const Uuid& peer : interest.peers) {
    // A peer that forms no key (nil, or the own account) can be answered by
    // no entry, so the set stays without it and any entry for it fails.
    if (auto key = DmKey::create(own_account, peer)) m_direct.push_back(*key);
  }
  m_rooms = interest.rooms;
  sort_unique(m_direct);
  sort_unique(m_rooms);
}

bool SnapshotCheck::take_entry(const ThreadActivity& entry) {
  const auto& items = entry.page.peers;
  if (const DmKey* key = entry.thread.dm_key()) {
    if (!take(m_direct, m_direct_taken, *key)) return false;
    --m_left;
    if (items.size() > k_direct_page_limit) return false;
    const Uuid& peer = key->low() == m_own_account ? key->high() : key->low();
    return items.empty() || items.front().account_id == peer;
  }
  if (!take(m_rooms, m_rooms_taken, *entry.thread.room_id())) return false;
  --m_left;
  return items.size() <= k_room_page_limit;
}

bool SnapshotCheck::fits(const std::optional<UiVersion>& base, const UiUpdate& answer) {
  if (!is_valid_chat_snapshot(answer.version)) return false;
  if (!answer.activity) return base && base->activity == answer.version.activity;
  m_direct_taken.assign(m_direct.size(), false);
  m_rooms_taken.assign(m_rooms.size(), false);
  m_left = m_direct.size() + m_rooms.size();
  for (const ThreadActivity& entry : *answer.activity) {
    if (!take_entry(entry)) return false;
  }
  return m_left == 0;
}

std::expected<void, ClientError> SnapshotCheck::verify(const std::optional<UiVersion>& base, const UiUpdate& answer) {
  if (!fits(base, answer)) return std::unexpected(ClientError::incompatible(k_invalid_snapshot_text));
  return {};
}

std::expected<void, ClientError> verify_chat_state_snapshot(const Uuid& own_account, const SyncInterest& interest,
                                                            const std::optional<UiVersion>& base,
                                                            const UiUpdate& answer) {
  return SnapshotCheck(own_account, interest).verify(base, answer);
}

}  // namespace veska::client_core::chat_sync
