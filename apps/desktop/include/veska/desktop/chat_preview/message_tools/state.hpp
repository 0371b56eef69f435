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
#include "veska/desktop/chat_preview/message_tools/attachment_item.hpp"

namespace veska::desktop::chat_preview {

/// One message of one chat: the key of the per-message maps and sets.
struct MessageRef {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  friend auto operator<=>(const MessageRef&, const MessageRef&) = default;
};

/// The history search's server request record.
struct ServerHistorySearch {
  std::size_t chat = 0;
  bool loading = false;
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

/// A fetched media file with its pixel size.
struct ViewerMedia {
  std::shared_ptr<const std::filesystem::path> file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The media viewer slot: which attachment it shows and the file once stored.
struct MediaViewerSlot {
  enum class State : std::uint8_t { TargetSet = 0, FileStored = 1, Empty = 2 };
  State state = State::Empty;
  ViewerRequestKey key;
  ViewerMedia media;
  /// A fetch of the file is on its way.
  bool requested = false;
};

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
};

}  // namespace veska::desktop::chat_preview
