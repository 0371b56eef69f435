#include "veska/client_core/chat_sync/snapshot.hpp"

#include <set>

namespace veska::client_core::chat_sync {
namespace {

constexpr std::size_t k_room_page_limit = 50;
constexpr std::size_t k_direct_page_limit = 1;

/// The threads an activity list must answer, each once.
struct ExpectedThreads {
  std::set<DmKey> direct;
  std::set<Uuid> rooms;

  [[nodiscard]] bool empty() const { return direct.empty() && rooms.empty(); }
};

ExpectedThreads expected_threads(const Uuid& own_account, const SyncInterest& interest) {
  ExpectedThreads out;
  for (const Uuid& peer : interest.peers) {
    // A peer that forms no key (nil, or the own account) can be answered by
    // no entry, so the set stays without it and any entry for it fails.
    if (auto key = DmKey::create(own_account, peer)) out.direct.insert(*key);
  }
  out.rooms.insert(interest.rooms.begin(), interest.rooms.end());
  return out;
}

bool take_entry(const Uuid& own_account, ExpectedThreads& expected, const ThreadActivity& entry) {
  const auto& items = entry.page.peers;
  if (const DmKey* key = entry.thread.dm_key()) {
    if (expected.direct.erase(*key) == 0) return false;
    if (items.size() > k_direct_page_limit) return false;
    const Uuid& peer = key->low() == own_account ? key->high() : key->low();
    return items.empty() || items.front().account_id == peer;
  }
  if (expected.rooms.erase(*entry.thread.room_id()) == 0) return false;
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
