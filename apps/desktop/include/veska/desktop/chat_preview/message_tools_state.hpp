#pragma once

/// The small records of the message tools' state block (`MessageTools`,
/// online.hpp): the per-message marks, the history search record, the
/// reaction animation, the media viewer slot and the people search's answers.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/dm/person.hpp"
#include "veska/client_core/message_actions/link_preview.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview {

/// One message of one chat: the key of the per-message maps and sets.
struct MessageRef {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  friend auto operator<=>(const MessageRef&, const MessageRef&) = default;
};

/// The history search's server request record: what one search of chat
/// `chat` was started with and what its pages gave.
struct ServerHistorySearch {
  std::size_t chat = 0;
  /// A page request for this record is on its way.
  bool loading = false;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> until;
  /// The cursor of the next older page, as the server gave it.
  std::optional<protocol::Position> next_before;
  /// The trimmed query, exact bytes.
  std::string query;
  std::vector<ChatMessage> results;
  std::optional<std::string> author;
  std::uint8_t kind = 255;
  /// The last page applied was a continuation page.
  bool appended = false;
  bool failed = false;
};

/// An entry of the lookup cache; those in flight are asked again after an
/// invalidation.
struct LookupEntry {
  bool in_flight = false;
};

/// Which attachment the media viewer is asked to show.
struct ViewerRequestKey {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  std::uint32_t attachment = 0;
  friend bool operator==(const ViewerRequestKey&, const ViewerRequestKey&) = default;
};

/// A fetched media file with its pixel size and its picture, ready to draw.
struct ViewerMedia {
  std::shared_ptr<const std::filesystem::path> file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const quirn::ImageSource> image{};
};

/// The media viewer slot: which attachment it shows and the file once stored.
struct LightboxSlot {
  enum class State : std::uint8_t { TargetSet = 0, FileStored = 1, Empty = 2 };
  State state = State::Empty;
  ViewerRequestKey key;
  ViewerMedia media;
  /// The attachment was opened from the media library.
  bool library = false;
  /// A fetch of the file is on its way.
  bool requested = false;
};
using MediaViewerSlot = LightboxSlot;

/// The last answers of the people search's two requests.
struct PeopleSearchAnswers {
  std::optional<std::vector<client_core::communities::PublicGuild>> communities;
  std::optional<std::vector<client_core::dm::PersonMatch>> people;
};

// --- Link previews (message_tools/server/result_handlers.cpp) ---
/// What the view holds for one link: the loading mark its request left, or
/// the answer (a card, or none when the service had no preview to give).
struct LinkPreviewState {
  bool loading = true;
  std::optional<client_core::message_actions::LinkPreview> preview;
  // --- The link and invitation cards' entry (message_list/link_previews.cpp) ---
  /// What an invitation code leads to: status 0 valid without expiry, 1 valid
  /// until `expires_at_ms` (ms since the epoch, UTC), 2 not available.
  struct Invitation {
    std::uint32_t status = 2;
    std::int64_t expires_at_ms = 0;
    std::string community;
    std::optional<std::string> room;
  };
  std::optional<Invitation> invitation{};
  /// The preview picture, made from the answer's bytes off the interface
  /// thread; quirn decodes it with its limits.
  std::shared_ptr<const quirn::ImageSource> image{};
  /// The cards' state word: 0 ready; 1 ready with a valid picture size; 2
  /// requested; 3 failed; 4 invitation data.
  [[nodiscard]] std::uint32_t state_word() const {
    if (loading) return 2;
    if (invitation) return 4;
    if (!preview) return 3;
    return preview->image_size && preview->image_size->first != 0 && preview->image_size->second != 0 ? 1 : 0;
  }
};
/// The link-preview cache's entry by the cards' name.
using LinkPreviewEntry = LinkPreviewState;

}  // namespace veska::desktop::chat_preview
