#pragma once

/// The rules of the message row's link cards that depend only on their
/// inputs: which link of a text gets a card, the short forms a card shows a
/// link by, the height of a preview picture, the texts of an invitation card,
/// which links may be previewed at all, and how a preview is fetched. They
/// keep no state and run on the interface thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::message_list {

// A link's short forms (`link_display_parts`, `shorten_link_text`), which
// the composer's card shows too, are in records/message_list.hpp.

/// The link of `text` that gets a card: the stored preview link when some
/// word's link equals it, else the first link; none when the candidate lies
/// in a code span or is none. A message permalink is left to the caller.
[[nodiscard]] std::optional<std::string_view> card_link_in_text(std::string_view text,
                                                                 const std::optional<std::string>& stored_link,
                                                                 std::span<const protocol::TextFormat> spans);

/// The picture box's height: 320 × height ÷ width within 90..185 for a
/// sized entry (state 1, both sizes non-zero), else 150.
[[nodiscard]] float link_picture_height(std::uint32_t state, std::uint32_t width, std::uint32_t height);

/// The texts and controls of an invitation card.
struct InvitationCardText {
  std::string title;
  std::string subtitle;
  /// The volume icon (a voice room), else the server icon.
  bool voice_room = false;
  /// The join button's text; none for a card without one.
  std::optional<std::string> button;
  friend bool operator==(const InvitationCardText&, const InvitationCardText&) = default;
};

/// The card's texts for the link's cache entry (none: not asked yet) at
/// `now_ms`; an expiry equal to now counts as expired.
[[nodiscard]] InvitationCardText invitation_card_text(const LinkPreviewEntry* entry, std::int64_t now_ms);

/// Whether a link may be previewed at all (only public http and https hosts).
using client_core::link_preview::is_previewable_url;

// --- The records of the cards and their requests ---

// A favourites copy's source (`SavedSource`) is in records/message_list.hpp.

/// The last failed opening of a source message: its target, the session it
/// ran in (the online epoch), the message whose button was pressed, and 1
/// (the source is not available) or 2 (no record).
struct SavedSourceFailure {
  protocol::MessageLink target;
  std::uint64_t session = 0;
  std::uint64_t message = 0;
  std::uint8_t state = 1;
};

/// An opening of a source message on its way: a random request id (UUID
/// version 4), its target, session and pressed message.
struct SavedSourceRequest {
  protocol::Uuid request;
  protocol::MessageLink target;
  std::uint64_t session = 0;
  std::uint64_t message = 0;
};

/// An invitation link of the connected server: the connection and the
/// 22-character code.
struct LinkInvitation {
  client_core::Connection connection;
  std::string code;
};

/// What a preview request brings back: its link, the session it was asked
/// in and the cache entry to store.
struct LinkPreviewAnswer {
  std::string link;
  std::uint64_t session = 0;
  LinkPreviewEntry entry;
  /// The service refused the session: it ends.
  std::optional<client_core::ClientError> session_error;
};

}  // namespace veska::desktop::chat_preview::message_list
