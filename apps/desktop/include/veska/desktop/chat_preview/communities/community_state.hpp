#pragma once

/// The records the community list keeps beside its entries: the running
/// voice watches, the rail's hover record, the viewer's voice session as the
/// lists read it, and what one list refresh brings back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/listings.hpp"
#include "veska/client_core/communities/notification.hpp"
#include "veska/client_core/communities/voice_occupancy.hpp"
#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::desktop::chat_preview::communities {

/// One running live voice watch of a community: the long poll on the
/// network runtime and its receiver on the interface thread. Dropping the
/// record stops both.
struct VoiceWatch {
  VoiceWatch() = default;
  VoiceWatch(const VoiceWatch&) = delete;
  VoiceWatch& operator=(const VoiceWatch&) = delete;
  ~VoiceWatch() {
    poll.abort();
    poll = runtime::JoinHandle<void>();
    receiver = quirn::Task<void>();
  }

  protocol::Uuid community_id{};
  /// Told apart from a replaced watch of the same community by this.
  std::uint64_t token = 0;
  /// True from the watch's first answer until the watch ends.
  bool live = false;
  runtime::JoinHandle<void> poll;
  quirn::Task<void> receiver;
};

/// What the rail's pointer rests on: none, a chat or a community, with its
/// index, its position in the rail list and, for a community, whether it
/// has people in voice (none: not known).
struct RailHover {
  enum class Kind : std::uint8_t { None, Chat, Community };
  Kind kind = Kind::None;
  std::size_t index = 0;
  std::size_t rail_position = 0;
  std::optional<bool> voice;
  friend bool operator==(const RailHover&, const RailHover&) = default;
};

/// One peer of the viewer's live voice room.
struct VoicePeer {
  protocol::Uuid account_id{};
  std::uint32_t slot = 0;
  /// False until the peer's first state arrives; `muted` and `deafened`
  /// mean nothing before.
  bool state_known = true;
  bool muted = false;
  bool deafened = false;
  /// The room's quality word for the slot (byte 0 send, byte 1 receive grade).
  std::uint32_t quality = 0;
  /// The room hears this slot.
  bool speaking = false;
  /// The peer says it shows a screen.
  bool sharing = false;
  friend bool operator==(const VoicePeer&, const VoicePeer&) = default;
};

/// The viewer's voice session as the community lists read it.
struct VoiceSessionView {
  bool connected = false;
  /// The chat of the room the session belongs to.
  std::size_t chat = 0;
  protocol::Uuid room_id{};
  quirn::Instant started{};
  std::uint32_t own_slot = 0;
  bool own_muted = false;
  bool own_deafened = false;
  /// The own quality word and whether the room hears the user.
  std::uint32_t own_quality = 0;
  bool own_speaking = false;
  /// The slot whose screen the room shows, when one is shared.
  std::optional<std::uint32_t> screen_sharer_slot;
  std::vector<VoicePeer> peers;
};

/// One person in a community's voice: the account and whether it is the viewer.
struct VoicePerson {
  protocol::Uuid account_id{};
  bool is_viewer = false;
  friend bool operator==(const VoicePerson&, const VoicePerson&) = default;
  friend auto operator<=>(const VoicePerson&, const VoicePerson&) = default;
};

/// One participant of a room's live voice.
struct VoiceParticipantRecord {
  protocol::Uuid account{};
  /// The display name, else the user name; "Участник" when both are empty
  /// (the viewer's own name for the viewer).
  std::string name;
  bool muted = false;
  bool deafened = false;
  bool is_viewer = false;
  bool speaking = false;
  /// Shows a screen.
  bool live = false;
  friend bool operator==(const VoiceParticipantRecord&, const VoiceParticipantRecord&) = default;
};

}  // namespace veska::desktop::chat_preview::communities

namespace veska::desktop::chat_preview {

/// A room's live voice: who is in it, in display order, and how long its
/// call has run.
struct RoomVoiceState {
  std::vector<communities::VoiceParticipantRecord> participants;
  std::uint64_t elapsed_seconds = 0;
};

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// A voice occupancy asked together with the list: the community index it
/// was asked for and the answer (none: nothing was asked).
using VoiceStep =
    std::pair<std::uint64_t,
              std::optional<std::expected<std::vector<client_core::communities::ActiveRoom>, client_core::ClientError>>>;

/// What one list refresh brings back: the list and the two voice answers.
struct CommunityListResult {
  std::expected<std::vector<client_core::communities::Guild>, client_core::ClientError> list{};
  std::array<std::optional<VoiceStep>, 2> voice{};
};

/// One community's own refresh, as the communities model keeps it: the
/// token of the newest fetch asked for it, whether the last fetch that
/// ended brought data (1) or nothing (0), whether one is on its way and when
/// the next one is due.
struct CommunityRefreshRecord {
  std::uint64_t request_token = 0;
  std::uint8_t loaded = 0;
  bool in_flight = false;
  quirn::Instant due{};
};

/// What one community's fetch brings back: its details and the flag byte
/// the fetch hands on to the update.
struct CommunityRefreshData {
  client_core::communities::LoadedCommunity data;
  std::uint8_t flags = 0;
};

/// A voice candidate of a refresh: the community index and, when one was
/// chosen, its id.
struct VoiceSlot {
  std::size_t index = 0;
  std::optional<protocol::Uuid> community_id;
};

}  // namespace veska::desktop::chat_preview::communities
