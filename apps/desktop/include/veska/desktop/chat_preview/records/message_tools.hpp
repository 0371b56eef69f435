#pragma once

/// The message tools' records that the surfaces above them read without
/// their state block: a chat's live activity and the conversation hints' texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/dm/activity.hpp"
#include "veska/quirn/dispatcher.hpp"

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

}  // namespace veska::desktop::chat_preview
