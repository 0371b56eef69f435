#pragma once

/// Local files made ready for sending: a picked file or a clipboard picture
/// is copied into a temporary file of its own, hashed, named for upload and,
/// when it is a picture, given a JPEG preview and, where that pays, a smaller
/// or upright upload copy. Everything here blocks on the file system and runs
/// on a worker thread, never on the interface thread; each failure is one
/// Russian text the caller shows, and no temporary file outlives a failure.
/// The attachment intake runs them; the downloads and the voice recorder,
/// above it, share them (hence the downloads' namespace).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// The most bytes a picked file, a clipboard picture or its PNG may hold (100 MiB).
inline constexpr std::uint64_t k_attachment_limit = 104'857'600;

/// One preparation failure: the text the user reads.
struct PreparationError {
  client_core::UserText text;
};

// --- Upload names and hashes ---

/// The name an attachment is sent under (beside the attachment record).
using chat_preview::sanitize_file_name;

/// What is sent about a local file before its bytes.
struct UploadDescriptor {
  std::string file_name;
  /// 64 lower-case hexadecimal digits.
  std::string sha256;
  std::uint64_t size = 0;
};

/// Opens the file at `path`, hashes it and sanitizes `name`; the system's
/// error of the open or a read otherwise.
[[nodiscard]] std::expected<UploadDescriptor, std::error_code> hash_upload_file(std::string_view name,
                                                                                const std::filesystem::path& path,
                                                                                std::uint64_t size);

/// Opens a file the user chose without following a link or waiting on a
/// pipe or device (O_NOFOLLOW | O_NONBLOCK), and checks that it is a regular
/// file: "Не удалось открыть выбранный файл.", "Не удалось прочитать файл." or
/// "Выберите обычный файл." (a folder, link, FIFO, device or socket). Gives
/// the open file and its length.
[[nodiscard]] std::expected<std::pair<client_core::files::OpenFile, std::uint64_t>, PreparationError> open_chosen_file(
    const std::filesystem::path& path);

/// Copies at most `limit` + 1 bytes from `from`'s current offset into `to`
/// through an 8,192-byte buffer: "Не удалось скопировать вложение." on a read
/// or write failure, "Файл слишком большой (макс. 100 МБ)." past `limit` (a
/// file that grew after its size was checked). Gives the bytes copied.
[[nodiscard]] std::expected<std::uint64_t, PreparationError> copy_bounded(const client_core::files::OpenFile& from,
                                                                          const client_core::files::OpenFile& to,
                                                                          std::uint64_t limit = k_attachment_limit);

// --- Extension tables (ASCII case-insensitive, the text after the name's last dot) ---

/// (Beside the attachment record, with `has_video_extension`.)
using chat_preview::has_audio_extension;
using chat_preview::has_document_extension;
using chat_preview::has_image_extension;
/// A re-encoded picture's name: the last path component's stem (Windows
/// separators, drive and share prefixes count; "." components skipped),
/// ".", `extension`; a name without a stem keeps itself whole.
[[nodiscard]] std::string name_with_extension(std::string_view path, std::string_view extension);

// --- Picture preview and upload variant ---

/// A re-encoded copy of a picture sent instead of the prepared file.
struct UploadVariant {
  std::string name;
  std::shared_ptr<const PreparedFile> file;
  std::uint64_t size = 0;
};

/// Everything the composer needs of a prepared picture.
struct LocalImagePreparation {
  std::optional<UploadVariant> upload_variant;
  std::shared_ptr<const quirn::ImageSource> preview_image;
  std::pair<std::uint32_t, std::uint32_t> preview_size{};
  /// The frames of a GIF; none until GIF animations are decoded for the composer.
  std::shared_ptr<const quirn::DecodedImage> animation;
};

/// The answer that a prepared file is no usable picture.
struct UnusablePicture {};

/// Reads the prepared file once: a PNG, JPEG, GIF or WebP of at most 8,192
/// pixels a side, 64,000,000 pixels and 96 MiB decoded; turned upright by its
/// EXIF orientation; a 768 × 768-fitting JPEG preview (quality 85) and the
/// upload variant, whose temporary file goes into `temporary_folder`. The
/// upright picture is sent re-encoded: never a GIF; a translucent picture as
/// PNG when it was turned or is above 2,048 pixels a side (then fitted into
/// 2,048 × 2,048); an opaque one as JPEG (quality 85) when it was turned, is
/// large, or is not a JPEG of at most 409,600 bytes and its JPEG is smaller
/// than `size`. Any failure leaves the variant out.
[[nodiscard]] std::expected<LocalImagePreparation, UnusablePicture> local_image_preview(
    const std::filesystem::path& path, std::string_view display_name, std::uint64_t size,
    const std::filesystem::path& temporary_folder);

// --- Builders ---

/// How the user picked a file.
enum class PickedAs : std::uint8_t { File, PhotoOrVideo };

/// A file the user chose, copied into a temporary file in
/// `temporary_folder` (the system's by default) and described for sending.
[[nodiscard]] std::expected<AttachmentItem, PreparationError> prepare_file_attachment(const std::filesystem::path& path,
                                                                                      PickedAs picked);
[[nodiscard]] std::expected<AttachmentItem, PreparationError> prepare_file_attachment(
    const std::filesystem::path& path, PickedAs picked, const std::filesystem::path& temporary_folder);

/// A picture taken from the clipboard, kept as it is when it is a PNG, JPEG,
/// WebP or GIF, else turned into a PNG; named "image-" and the local time.
[[nodiscard]] std::expected<AttachmentItem, PreparationError> prepare_clipboard_image(std::vector<std::uint8_t> bytes,
                                                                                      quirn::ImageFormat format);
[[nodiscard]] std::expected<AttachmentItem, PreparationError> prepare_clipboard_image(
    std::vector<std::uint8_t> bytes, quirn::ImageFormat format, const std::filesystem::path& temporary_folder);

}  // namespace veska::desktop::chat_preview::media::downloads
