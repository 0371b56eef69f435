#pragma once

/// The message tools' records that the surfaces above them read without
/// their state block: a chat's live activity, the conversation hints' texts
/// and the peer panel the block holds for the profiles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"

namespace veska::desktop::chat_preview {

/// The live state of one chat, as the last activity page told: who types,
/// whether the direct peer counts as active, how far the peers have read and
/// the direct peer's last-seen value. Readers compare the deadlines with the
/// current instant; nothing removes a record but its replacement.
struct ChatActivity {
  /// Some peer other than the user reported a read-through position.
  bool read_through_known = false;
  /// The largest read-through position among those peers.
  std::int64_t peers_read_through = 0;
  std::vector<std::shared_ptr<const std::string>> typing_names = {};
  std::optional<client_core::dm::LastSeen> last_seen = {};
  /// The direct peer counts as active until then.
  std::optional<quirn::Instant> active_until = {};
  /// The typing names hold until then; set exactly when there are names.
  std::optional<quirn::Instant> typing_until = {};
};

// --- Conversation hints ---
/// A hint's fixed text: only a literal converts to it.
struct HintText {
  consteval HintText(const char* literal) : text(literal) {}  // NOLINT: a literal converts implicitly
  std::string_view text;
};
/// The value a hint carries: a text (a saved file's path) and one word.
struct HintValue {
  std::string text;
  std::uint64_t word = 0;
  friend bool operator==(const HintValue&, const HintValue&) = default;
};

// --- The peer panel ---
/// The peer panel's pop-up menu: one of its two kinds, at an anchor point.
struct PeerPanelPopup {
  std::uint8_t kind = 0;
  quirn::Point anchor;
};

/// The peer panel's sub-view listing the servers the user shares with the person.
inline constexpr std::uint8_t k_peer_common_servers_view = 1;

/// A server the person features on the profile, with its picture when one came.
struct PeerFeaturedServer {
  client_core::account::FeaturedServer server;
  std::optional<quirn::ImageSource> picture;
};

/// The peer panel of a direct conversation while it is open.
struct PeerPanel {
  std::size_t chat = 0;
  std::optional<PeerPanelPopup> popup;
  /// The person's profile; none until its load answers.
  std::optional<client_core::account::PeerProfile> profile;
  /// 0 the main view; other values one of its sub-views.
  std::uint8_t sub_view = 0;
  quirn::ScrollHandle scroll;
  /// The panel's next render moves the keyboard focus to the panel.
  bool focus_pending = false;
  /// The servers the person features (at most three); empty until they load.
  std::vector<PeerFeaturedServer> featured;
  /// The blurred backdrop made from the person's avatar; none until it loads.
  std::optional<quirn::ImageSource> backdrop;
  /// The load generation the panel's loads were started under.
  std::uint64_t generation = 0;
};

}  // namespace veska::desktop::chat_preview
