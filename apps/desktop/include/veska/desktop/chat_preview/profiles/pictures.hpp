#pragma once

/// The profile's pictures that need no view: a chosen picture file read,
/// checked and decoded with its display preview, the photo and its backdrop
/// as image objects, the avatar square cut out of a chosen picture, and the
/// geometry of the QR card's code. Failures are the fixed Russian texts the
/// editor and the crop dialog show.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veska/imaging/image.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::profiles {

inline constexpr std::string_view k_picture_unreadable_text = "Не удалось прочитать изображение.";
inline constexpr std::string_view k_picture_format_text = "Выберите JPEG, PNG, WebP или GIF.";
inline constexpr std::string_view k_picture_resolution_text = "У изображения слишком большое разрешение.";
inline constexpr std::string_view k_picture_file_text = "Не удалось открыть файл.";
inline constexpr std::string_view k_own_photo_size_text = "Выберите файл до 10 МБ.";
inline constexpr std::string_view k_community_picture_size_text = "Выберите файл до 50 МБ.";
inline constexpr std::string_view k_preview_text = "Не удалось подготовить предпросмотр.";

inline constexpr std::uint64_t k_own_photo_file_limit = std::uint64_t{10} << 20;
inline constexpr std::uint64_t k_community_picture_file_limit = std::uint64_t{50} << 20;

/// A decoded picture, upright, shared read-only by the crop dialog and its job.
using SharedPicture = std::shared_ptr<const imaging::Bitmap>;

/// A chosen picture ready for the crop dialog.
struct PreparedPicture {
  SharedPicture picture;
  /// The picture fitted into 1,400 × 1,400 (enlarged when smaller), as PNG.
  quirn::ImageSource preview;
  /// A community's picture rather than the own photo.
  bool community = false;
};

/// Decodes chosen bytes: PNG, JPEG, GIF (its first frame) or WebP, at most
/// 16,384 pixels a side and 128 MiB of pixels, checked from the header
/// before decoding; orientation applied.
[[nodiscard]] std::expected<SharedPicture, std::string_view> decode_picture(std::span<const std::uint8_t> bytes);

/// Reads at most `limit` + 1 bytes of a file and decodes them; a larger file
/// gives `size_text`.
[[nodiscard]] std::expected<SharedPicture, std::string_view> read_picture_file(const std::filesystem::path& path,
                                                                              std::uint64_t limit,
                                                                              std::string_view size_text);

/// A chosen file read (own photo 10 MiB, community picture 50 MiB), decoded
/// and given its preview. Runs on the background executor.
[[nodiscard]] std::expected<PreparedPicture, std::string_view> prepare_picture_file(const std::filesystem::path& path,
                                                                                   bool community);

/// The own photo's file, prepared on the background executor.
[[nodiscard]] runtime::JoinHandle<std::expected<PreparedPicture, std::string_view>> load_avatar_file(
    const quirn::BackgroundExecutor& executor, std::filesystem::path path);

/// The photo and its blurred backdrop as image objects (JPEG), both drawn
/// within an avatar's limits (`k_avatar_limits`). The photo is always made;
/// bytes that do not decode within those limits leave it without backdrop.
struct ProfilePhotoImages {
  quirn::ImageSource photo;
  std::optional<quirn::ImageSource> backdrop;
};
[[nodiscard]] ProfilePhotoImages profile_photo_images(std::vector<std::uint8_t> photo);

/// The avatar's JPEG (512 × 512, quality 92) of the square at `x`, `y` of
/// `side` picture pixels; a failure is the unreadable-picture text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string_view> crop_avatar_image(
    const SharedPicture& source, std::uint32_t x, std::uint32_t y, std::uint32_t side);

/// `crop_avatar_image` on the background executor.
[[nodiscard]] runtime::JoinHandle<std::expected<std::vector<std::uint8_t>, std::string_view>> spawn_crop_avatar_image(
    const quirn::BackgroundExecutor& executor, SharedPicture source, std::uint32_t x, std::uint32_t y,
    std::uint32_t side);

// --- The QR card's code ---

/// The side of the code on the card in a viewport of `width` × `height`:
/// what is left beside the card's frame, within 112 to 236.
[[nodiscard]] float qr_code_side(float width, float height);

/// Where a code of `modules` a side goes in a box: whole-pixel cells, so that
/// the code and a quiet zone of four modules each side fit the width, and
/// the grid centred both ways.
struct QrCells {
  float cell = 0;
  float left = 0;
  float top = 0;
};
[[nodiscard]] QrCells qr_cells(int modules, float width, float height);

/// How much of its cell a dark module fills at reveal `progress` (0 to 1):
/// the centre grows first, the corners finish exactly at 1; 0 is not drawn.
[[nodiscard]] float qr_module_scale(int modules, int column, int row, float progress);

}  // namespace veska::desktop::chat_preview::profiles
