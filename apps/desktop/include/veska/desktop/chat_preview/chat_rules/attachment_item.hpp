#pragma once

/// One attachment as the interface holds it: an attachment that exists on
/// the service, or a local file prepared for sending. The least form the
/// chat lookups need; the attachment handling completes it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// A local file prepared for sending.
struct PreparedFile {
  /// A random (version 4) id.
  protocol::Uuid local_id;
  /// The prepared temporary file, shared by its holders.
  std::shared_ptr<const std::filesystem::path> file;
};

struct AttachmentItem {
  /// A server attachment, or a prepared local file.
  std::variant<std::shared_ptr<const client_core::dm::Attachment>, PreparedFile> source;
  std::string upload_name;
  std::string content_hash;
  std::uint64_t upload_size = 0;
  std::string display_name;
  std::uint64_t size = 0;
  std::optional<quirn::ImageSource> preview_image;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size;
  bool video = false;
  /// Shown as a picture.
  bool picture = false;
  /// A GIF chosen as such.
  bool gif = false;

  [[nodiscard]] bool is_local() const { return std::holds_alternative<PreparedFile>(source); }
  /// The server record; null for a local file.
  [[nodiscard]] const client_core::dm::Attachment* server_attachment() const {
    const auto* server = std::get_if<std::shared_ptr<const client_core::dm::Attachment>>(&source);
    return server != nullptr ? server->get() : nullptr;
  }
};

}  // namespace veska::desktop::chat_preview::chat_rules
