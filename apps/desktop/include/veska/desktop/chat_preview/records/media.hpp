#pragma once

/// What the conversation's tools, the message list, the pins and the reading
/// share with the media surfaces, which sit above them: an attachment as the
/// downloads handling knows it and the file hashes both sides take, the
/// labels of a link's open control, and the media operations, set by the
/// media surfaces when the view is composed. An operation left empty does
/// nothing (a query answers its fallback).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::client_core {
class ClientError;
}  // namespace veska::client_core

namespace veska::client_core::message_actions {
class MediaCache;
}  // namespace veska::client_core::message_actions

namespace veska::desktop::chat_preview {
struct AttachmentItem;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::media::downloads {

/// An attachment to look up or save. Ordered by name, then size, then
/// sha256, the texts compared byte by byte (a prefix first); two items are
/// the same attachment when all three are equal, whatever message holds it.
/// Light on purpose: the view's state keys its download states by it.
struct DownloadItem {
  /// The attachment's file name as the message carries it.
  std::string name;
  std::uint64_t size = 0;
  /// The attachment's SHA-256 as 64 hexadecimal digits (either case).
  std::string sha256;

  friend auto operator<=>(const DownloadItem&, const DownloadItem&) = default;
  friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

/// The state byte of an attachment: not (or not yet known to be) in the
/// downloads folder, or a file with its content is there.
inline constexpr std::uint8_t k_not_saved = 0;
inline constexpr std::uint8_t k_saved = 1;

/// The attachment's download item: its upload name, size and content hash.
[[nodiscard]] DownloadItem download_item_of(const AttachmentItem& item);

using Sha256 = std::array<std::uint8_t, 32>;

/// SHA-256 of `bytes`.
[[nodiscard]] Sha256 sha256_of_bytes(std::string_view bytes);
/// SHA-256 of an open file from its start, through an 8192-byte buffer.
[[nodiscard]] std::expected<Sha256, std::error_code> file_sha256(int descriptor);

}  // namespace veska::desktop::chat_preview::media::downloads

namespace veska::desktop::chat_preview::media::library {

/// The services a link's open control is named after.
struct LinkService {
  std::string_view name;
  std::string_view action;
  std::array<std::string_view, 3> domains;
  std::size_t domain_count = 0;
};
extern const std::array<LinkService, 6> k_link_services;

/// The service a host belongs to (empty for another host) and the label of
/// its open control.
struct LinkOpenLabel {
  std::string_view service;
  std::string_view action;
  friend bool operator==(const LinkOpenLabel&, const LinkOpenLabel&) = default;
};
/// A host (any ASCII case) belongs to a service when it is one of its
/// domains or ends in "." and one of them.
[[nodiscard]] LinkOpenLabel link_open_label(std::string_view host);

}  // namespace veska::desktop::chat_preview::media::library

namespace veska::desktop::chat_preview::media {

/// The root view's member `media_operations`.
struct MediaOperations {
  /// Closes the lightbox when it shows a media of the message at the position of the chat.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, ViewContext&)> close_media_lightbox;
  /// Whether the open attachment has a neighbour `offset` steps away to go to.
  std::function<bool(const ChatPreview&, std::int64_t)> lightbox_has_neighbor;
  /// Shows the attachment `offset` steps from the open one.
  std::function<void(ChatPreview&, std::int64_t, ViewContext&)> step_attachment_popup;
  /// The open library's record of attachment `number` of the message at
  /// the position of the chat; null when the library holds none.
  std::function<const AttachmentItem*(const ChatPreview&, std::size_t, std::uint64_t, std::size_t)> library_attachment;
  /// Opens attachment `attachment` of the message at the position of the
  /// chat in the media viewer (`library`: from the media library).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::uint64_t, bool, ViewContext&)> open_attachment;
  /// Saves attachment `attachment` of the message at the position of the
  /// chat (`target` 1: the user chooses where).
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, std::size_t, std::uint8_t, ViewContext&)>
      save_attachment;
  /// "Открыть папку": creates the folder when missing and opens it.
  std::function<void(ChatPreview&, const std::string&, ViewContext&)> open_download_folder;
  /// The state byte of an attachment (`downloads::k_not_saved` when unknown).
  std::function<std::uint8_t(const ChatPreview&, const AttachmentItem&)> attachment_download_state;
  /// Registers the attachments of the loaded message at the position of the
  /// chat with the downloads check.
  std::function<void(ChatPreview&, std::size_t, std::uint64_t, ViewContext&)> collect_download_items;
  /// Asks for a check of every known attachment against the downloads folder
  /// (starts the one downloads task, or makes the running one repeat).
  std::function<void(ChatPreview&, ViewContext&)> ensure_downloads_task;
  /// The thumbnail cache of the user's data folder, its quota read afresh at
  /// each store, behind the fetch of an attachment's missing picture.
  std::function<std::shared_ptr<client_core::message_actions::MediaCache>(const ChatPreview&)> thumbnail_cache;
  /// Whether a fetch's error ends the session (the sign-in screen follows).
  std::function<bool(const ChatPreview&, const client_core::ClientError&)> fetch_ends_session;
  /// Gives an attachment its fetched picture's bytes as its picture, with
  /// the display size its header tells.
  std::function<void(const ChatPreview&, AttachmentItem&, std::vector<std::uint8_t>)> set_fetched_picture;
};

/// Fills the media surfaces' entries of `view`'s operation record.
void install_media_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media
