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
#include <string_view>
#include <utility>
#include <vector>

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

/// Whether the chat's server announces the GIF catalog.
enum class GifCatalog : std::uint8_t { Absent, Present };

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
  /// The service's record of it fails the record checks: it is shown as
  /// what it claims to be, but nothing is fetched, played or saved by it.
  bool unreadable = false;
  AttachmentRole role = AttachmentRole::Plain;
  // --- The picture decoded for a server attachment (kept across details refreshes) ---
  /// The decoded picture and the three words stored with it; none until decoded.
  std::shared_ptr<const quirn::ImageSource> picture;
  std::array<std::uint32_t, 3> picture_words{};
  // --- The whole record: upload values, preview and display rules (media library and preparation) ---
  /// The name sent to the service: `sanitize_file_name` of the shown name.
  std::string upload_name;
  /// Lower-case hexadecimal SHA-256 of the prepared file; the record's
  /// `sha256` text for a server attachment.
  std::string content_hash;
  std::uint64_t upload_size = 0;
  /// Byte size of the upload variant (`media_file`), when there is one.
  std::uint64_t media_file_size = 0;
  /// The JPEG preview of a prepared picture, with its pixel size.
  std::shared_ptr<const quirn::ImageSource> preview_image;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size;
  /// The frames of a prepared GIF; `animated` tells whether there are any.
  std::shared_ptr<const quirn::DecodedImage> animation;
  // --- A recorded voice message (voice_messages/) ---
  /// Its 48 waveform levels (0 to 1) and its 24 kHz samples, kept for the
  /// draft's preview; none for other attachments.
  std::shared_ptr<const std::vector<float>> voice_levels;
  std::shared_ptr<const std::vector<std::int16_t>> voice_samples;

  /// The shown text of at most `maximum` characters (callers pass 28 to
  /// 42): "GIF" for a picture that is an animation, else the name, its middle
  /// replaced by "…" when too long (36: 18 characters, "…", the last 17).
  [[nodiscard]] std::string display_name(std::size_t maximum) const;
  /// The file-type badge: the name's extension, trimmed, its first four
  /// characters with ASCII letters upper-cased; "FILE" without one.
  [[nodiscard]] std::string extension_badge() const;
  /// Shown as picture or video media rather than as a plain file.
  [[nodiscard]] bool is_visual_media() const;
  /// A GIF for the GIF surfaces: sent as one, or, where the chat's server
  /// has the GIF catalog, a picture named ".gif".
  [[nodiscard]] bool treat_as_gif(GifCatalog catalog) const;

  /// Wraps a server record: its name, size, the video flag (a media type
  /// beginning "video/" or a video file extension), the inline flag (the
  /// record's inline flag when present, else its thumbnail flag), the
  /// sanitized upload name and the record's hash.
  [[nodiscard]] static AttachmentItem from_attachment(client_core::dm::Attachment record);

  /// A GIF: sent as one, a server attachment of media type exactly
  /// "video/mp4" (how the service stores GIF animations), or a name ending
  /// ".gif" (any ASCII case).
  [[nodiscard]] bool is_gif() const;

};

/// Whether `name` ends in one of the video extensions (mp4 mov webm mkv avi
/// m4v, any letter case).
[[nodiscard]] bool has_video_extension(std::string_view name);
/// The other extension tables (ASCII case-insensitive, the text after the
/// name's last dot).
[[nodiscard]] bool has_image_extension(std::string_view name);
[[nodiscard]] bool has_audio_extension(std::string_view name);
[[nodiscard]] bool has_document_extension(std::string_view name);

/// The name an attachment is sent under: white space trimmed, control
/// characters and `"*/:<>?\|` replaced by "_", trimmed again, dots removed
/// at both ends; "file" when nothing is left.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

}  // namespace veska::desktop::chat_preview
