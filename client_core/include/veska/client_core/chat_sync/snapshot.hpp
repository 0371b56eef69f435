#pragma once

/// The check of every interface answer a chat-sync transport receives, and
/// the areas of chat state the interface marks for fetching again.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "veska/client_core/chat_sync/versions.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/chat_sync/interest.hpp"

namespace veska::client_core::chat_sync {

using protocol::DmKey;

/// The text of a refused interface answer.
inline constexpr std::string_view k_invalid_snapshot_text = "Некорректный снимок состояния чата";

/// One area of chat state the periodic refresh fetches again once marked
/// stale; codes are kept as bytes, and unknown codes are refreshed like
/// `ReadingState`.
enum class SyncArea : std::uint8_t {
  DirectChanges = 0,
  ReactionInbox = 1,
  ReadingState = 2,
  ScheduledCount = 3,
  Drafts = 4,
  Avatars = 5,
  PeerActivities = 6,
};

/// Whether `answer` fits what was asked: a usable version; without an
/// activity list, a base version with the same activity digest; with one,
/// exactly one entry for every watched conversation and room (a direct page
/// of at most one item naming the peer, a room page of at most 50 items).
/// Incompatible "Некорректный снимок состояния чата" otherwise.
[[nodiscard]] std::expected<void, ClientError> verify_chat_state_snapshot(const Uuid& own_account,
                                                                          const SyncInterest& interest,
                                                                          const std::optional<UiVersion>& base,
                                                                          const UiUpdate& answer);

/// verify_chat_state_snapshot for one interest, answer after answer: the
/// threads the interest expects are sorted once, not for every answer.
class SnapshotCheck {
 public:
  SnapshotCheck() = default;
  SnapshotCheck(const Uuid& own_account, const SyncInterest& interest);

  [[nodiscard]] std::expected<void, ClientError> verify(const std::optional<UiVersion>& base,
                                                        const UiUpdate& answer);

 private:
  [[nodiscard]] bool fits(const std::optional<UiVersion>& base, const UiUpdate& answer);
  [[nodiscard]] bool take_entry(const ThreadActivity& entry);

  Uuid m_own_account;
  /// The watched direct conversations and rooms, sorted, each once, with a
  /// mark per key once an entry of the answer being checked named it.
  std::vector<DmKey> m_direct;
  std::vector<Uuid> m_rooms;
  std::vector<bool> m_direct_taken;
  std::vector<bool> m_rooms_taken;
  std::size_t m_left = 0;
};

}  // namespace veska::client_core::chat_sync
