#include "veska/client_core/chat_sync/snapshot.hpp"

#include <algorithm>
#include <vector>

namespace veska::client_core::chat_sync {
namespace {

constexpr std::size_t k_room_page_limit = 50;
constexpr std::size_t k_direct_page_limit = 1;

/// A set of the keys an activity list must answer, each once: sorted, with
/// a mark per key once an entry answered it. Checks run on every update, so
/// the set is two flat arrays rather than a tree of nodes.
template <typename Key>
class ExpectedSet {
 public:
  void reserve(std::size_t count) { m_keys.reserve(count); }
  void add(const Key& key) { m_keys.push_back(key); }
  /// Sorts and drops repeats; call once after the last add.
  void seal() {
    std::sort(m_keys.begin(), m_keys.end());
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    m_taken.assign(m_keys.size(), false);
    m_left = m_keys.size();
  }
  /// Takes `key`: false when it is not expected or was taken before.
  bool take(const Key& key) {
    const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if (it == m_keys.end() || *it != key) return false;
    const auto index = static_cast<std::size_t>(it - m_keys.begin());
    if (m_taken[index]) return false;
    m_taken[index] = true;
    --m_left;
    return true;
  }
  [[nodiscard]] bool all_taken() const { return m_left == 0; }

 private:
  std::vector<Key> m_keys;
  std::vector<bool> m_taken;
  std::size_t m_left = 0;
};

/// The threads an activity list must answer, each once.
struct ExpectedThreads {
  ExpectedSet<DmKey> direct;
  ExpectedSet<Uuid> rooms;

  [[nodiscard]] bool empty() const { return direct.all_taken() && rooms.all_taken(); }
};

ExpectedThreads expected_threads(const Uuid& own_account, const SyncInterest& interest) {
  ExpectedThreads out;
  out.direct.reserve(interest.peers.size());
  for (const Uuid& peer : interest.peers) {
    // A peer that forms no key (nil, or the own account) can be answered by
    // no entry, so the set stays without it and any entry for it fails.
    if (auto key = DmKey::create(own_account, peer)) out.direct.add(*key);
  }
  out.rooms.reserve(interest.rooms.size());
  for (const Uuid& room : interest.rooms) out.rooms.add(room);
  out.direct.seal();
  out.rooms.seal();
  return out;
}

bool take_entry(const Uuid& own_account, ExpectedThreads& expected, const ThreadActivity& entry) {
  const auto& items = entry.page.peers;
  if (const DmKey* key = entry.thread.dm_key()) {
    if (!expected.direct.take(*key)) return false;
    if (items.size() > k_direct_page_limit) return false;
    const Uuid& peer = key->low() == own_account ? key->high() : key->low();
    return items.empty() || items.front().account_id == peer;
  }
  if (!expected.rooms.take(*entry.thread.room_id())) return false;
  return items.size() <= k_room_page_limit;
}

bool fits(const Uuid& own_account, const SyncInterest& interest, const std::optional<UiVersion>& base,
          const UiUpdate& answer) {
  if (!is_valid_chat_snapshot(answer.version)) return false;
  if (!answer.activity) return base && base->activity == answer.version.activity;
  ExpectedThreads expected = expected_threads(own_account, interest);
  for (const ThreadActivity& entry : *answer.activity) {
    if (!take_entry(own_account, expected, entry)) return false;
  }
  return expected.empty();
}

}  // namespace

std::expected<void, ClientError> verify_chat_state_snapshot(const Uuid& own_account, const SyncInterest& interest,
                                                            const std::optional<UiVersion>& base,
                                                            const UiUpdate& answer) {
  if (!fits(own_account, interest, base, answer)) {
    return std::unexpected(ClientError::incompatible(k_invalid_snapshot_text));
  }
  return {};
}

}  // namespace veska::client_core::chat_sync
