#pragma once

/// An attachment as the interface holds it: either a file the service
/// already stores (its wire record, shared) or a local file prepared for
/// sending. The composer's waiting attachments, the loaded messages and the
/// lookups of the message menu all work on this one record.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview {

/// What an attachment is sent or shown as.
enum class AttachmentRole : std::uint8_t { Plain = 0, SendAsGif = 1, VoiceMessage = 2 };

/// A temporary file made for sending; removed when its last holder drops it.
class PreparedFile {
 public:
  explicit PreparedFile(std::filesystem::path path) : m_path(std::move(path)) {}
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

/// An attachment: a server one holds the service's record, a local one the
/// client-chosen id and the prepared file.
struct AttachmentItem {
  /// The service's record, for an attachment the service stores.
  std::shared_ptr<const client_core::dm::Attachment> server;
  /// The client-chosen attachment id (a random version-4 UUID), for a local file.
  std::optional<protocol::Uuid> client_id;
  /// The shown file name.
  std::string name;
  /// The prepared file of a local attachment.
  std::shared_ptr<const PreparedFile> file;
  /// The separate media file uploaded instead of `file` for an inline
  /// attachment, with its own name; none when no such copy was made.
  std::optional<std::string> media_file_name;
  std::shared_ptr<const PreparedFile> media_file;
  std::uint64_t size = 0;
  /// Sent or shown as media (a picture or a video in the message).
  bool inline_media = false;
  bool video = false;
  bool animated = false;
  bool picture_preview = false;
  AttachmentRole role = AttachmentRole::Plain;
  // --- The picture decoded for a server attachment (kept across details refreshes) ---
  /// The decoded picture and the three words stored with it; none until decoded.
  std::shared_ptr<const quirn::ImageSource> picture;
  std::array<std::uint32_t, 3> picture_words{};

  /// Wraps a server record: its name, size, the video flag (a media type
  /// beginning "video/" or a video file extension) and the inline flag (the
  /// record's inline flag when present, else its thumbnail flag).
  [[nodiscard]] static AttachmentItem from_attachment(client_core::dm::Attachment record);

  /// A GIF: sent as one, or a server attachment of media type exactly
  /// "video/mp4" (how the service stores GIF animations). A local file has
  /// no media type, so only its role makes it one.
  [[nodiscard]] bool is_gif() const;

  // --- What the message row shows of an attachment (least forms; the media
  // library completes the record) ---
  /// "GIF" for a GIF; otherwise the name, cut in the middle with "…" to at
  /// most `max_characters` characters (the first N - floor((N-1)/2) - 1 and
  /// the last floor((N-1)/2) kept).
  [[nodiscard]] std::string display_name(std::size_t max_characters) const;
  /// The name's extension after its last ".", upper-case, at most 4
  /// characters; empty when there is none.
  [[nodiscard]] std::string extension_badge() const;
  /// Shown as a picture or a video: the media flag, a "video/mp4" or
  /// "image/…" media type, or a name ending jpg, jpeg, png, gif or webp.
  [[nodiscard]] bool is_visual_media() const;
};

/// Whether `name` ends in one of the video extensions (mp4 mov webm mkv avi
/// m4v, any letter case).
[[nodiscard]] bool has_video_extension(std::string_view name);

}  // namespace veska::desktop::chat_preview
