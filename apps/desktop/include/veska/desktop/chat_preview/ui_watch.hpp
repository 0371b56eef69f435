#pragma once

/// The watch interest of chat synchronisation, built from what the view
/// shows: the conversations of its list (in load order), the selection, the
/// profile card in front, the call, the voice room, the people search and
/// the communities. A pure function of the lists the view hands it, so it
/// is cheap enough for the render path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/sync_interest.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

using protocol::DmKey;
using protocol::Uuid;

/// The most profiles an interest watches.
inline constexpr std::size_t k_interest_profile_limit = 256;

/// Who the interest is built for: the signed-in session's server,
/// installation and own account.
struct InterestOwner {
  std::string base_url;
  Uuid installation_id;
  Uuid account_id;
};

/// One conversation of the view's list.
struct InterestEntry {
  enum class Kind : std::uint8_t { Direct, Favourites, Room };
  Kind kind = Kind::Direct;
  /// The session that serves the conversation.
  InterestOwner served_by;
  /// For a direct conversation (and the favourites entry): its key.
  std::optional<DmKey> conversation;
  /// For a room: the room and its community.
  Uuid room;
  Uuid community;
  bool blocked = false;
  /// The kind value and the identity value of the list entry.
  std::uint32_t kind_value = 0;
  std::uint64_t identity = 0;
};

struct InterestCommunity {
  Uuid id;
  bool hidden = false;
  std::vector<Uuid> members;
};

/// Everything of the view the interest reads.
struct InterestInputs {
  /// The conversation list in load order.
  std::vector<InterestEntry> entries;
  /// The selected entry (an index into `entries`).
  std::optional<std::size_t> selected;
  /// The account whose profile card is in front (when the card's message
  /// tools are there too).
  std::optional<Uuid> profile_card;
  /// The entry of the conversation that holds the call.
  std::optional<std::size_t> call_entry;
  std::vector<Uuid> voice_room_peers;
  std::vector<Uuid> people_search;
  /// The communities in list order.
  std::vector<InterestCommunity> communities;
  std::optional<Uuid> selected_community;
  /// The community of the card stack's last entry, when that entry is a community.
  std::optional<Uuid> card_stack_community;
};

/// The profiles to watch: at most 256, no repeats, chosen in priority order
/// (own account, selected peer, profile-card peer, call peer, voice room,
/// people search, three named communities, all direct peers, all
/// communities); the result keeps that order.
[[nodiscard]] std::vector<Uuid> interest_profiles(const InterestOwner& owner, const InterestInputs& inputs);

/// The interest of the view for `owner`: peers, rooms and profiles sorted
/// and without repeats, the selected thread as active, the call peer, and
/// one thread entry for every conversation the session serves.
[[nodiscard]] client_core::SyncInterest sync_interest(const InterestOwner& owner, const InterestInputs& inputs);

}  // namespace veska::desktop::chat_preview
