#pragma once

/// Files held by the service and the media flags of a message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// The kind of a stored file.
enum class AttachmentKind : std::uint8_t { File, Image, Video, Audio, Voice, Gif };
const protocol::json::EnumDesc& json_enum(protocol::json::Tag<AttachmentKind>);

/// The description of one file stored by the service. The reader checks no
/// limits: callers run `Attachment::is_valid` before they use `size` as a size
/// or `name` as a file name.
struct Attachment {
  Uuid id;
  std::string name;
  std::int64_t size = 0;
  std::string media_type;
  std::string sha256;
  bool thumbnail = false;
  std::optional<bool> inline_image;
  std::optional<std::vector<std::uint8_t>> waveform;
  std::optional<AttachmentKind> kind;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> display_side;

  static const protocol::json::RecordDesc& json_record();
  /// Reads one attachment from a whole document.
  [[nodiscard]] static std::expected<Attachment, protocol::json::ReadError> deserialize(std::string_view text);

  /// The checks before a received record is trusted, in this order: size at
  /// most 1 GiB; an inline image has a thumbnail; a waveform has exactly 48
  /// samples and the media type "audio/vnd.veska.voice"; the name is 1 to
  /// 240 bytes, not "." or "..", without control characters, "/" or "\";
  /// sha256 is 64 hexadecimal digits (either case).
  [[nodiscard]] bool is_valid() const;

  bool operator==(const Attachment&) const = default;
};

/// Which kinds of media a message carries.
struct PreviewMedia {
  bool image = false;
  bool file = false;
  bool voice = false;

  static const protocol::json::RecordDesc& json_record();
  /// Reads a whole document; `null` gives none.
  [[nodiscard]] static std::expected<std::optional<PreviewMedia>, protocol::json::ReadError> deserialize(std::string_view text);
  /// Reads from a collected value (object or array form).
  [[nodiscard]] static std::expected<PreviewMedia, protocol::json::ReadError> deserialize_content(const protocol::json::Value& value);

  bool operator==(const PreviewMedia&) const = default;
};

/// The credits of a GIF of the catalog.
struct Attribution {
  std::string title;
  std::string author;
  std::string source_url;
  std::string license_url;

  static const protocol::json::RecordDesc& json_record();
  /// Reads a whole document; `null` gives none.
  [[nodiscard]] static std::expected<std::optional<Attribution>, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const Attribution&) const = default;
};

}  // namespace veska::client_core::dm
