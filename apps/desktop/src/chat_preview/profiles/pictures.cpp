// The profile's pictures that need no view. The pixel work is the imaging
// module's; here the limits, the fixed texts and the image objects.

#include "veska/desktop/chat_preview/profiles/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/imaging/avatar_pictures.hpp"

namespace veska::desktop::chat_preview::profiles {

namespace {

// Turns picture bytes, from a chosen file or from the service, into bitmaps, previews and cropped
// JPEGs, and computes the geometry of a QR code. Choosing an avatar takes two background steps:
// load_avatar_file yields the full bitmap with a preview, then spawn_crop_avatar_image cuts a
// square from a shared bitmap. Bitmaps made here come from decode_within under limits its callers
// pick. Failures travel as string views, so the texts behind them must outlive the results.
constexpr std::uint32_t k_picture_max_side = 16384;
// 134,217,728 bytes, about 33.5 million pixels at four bytes each. The two limits work together: a
// 16384 by 16384 picture meets the side limit but would need 1 GiB.
constexpr std::uint64_t k_picture_pixel_bytes = std::uint64_t{128} << 20;
constexpr double k_preview_fit_side = 1400.0;

std::expected<SharedPicture, std::string_view> decode_within(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t max_side, std::uint64_t max_bytes) {
  imaging::DecodeLimits limits;
  limits.max_side = max_side;
  limits.max_decoded_bytes = max_bytes;
  auto picture = imaging::decode_still_picture(bytes, limits);
  if (!picture) {
    // Only a foreign format and an excessive resolution have texts of their own; the other kinds
    // share the general unreadable one.
    switch (picture.error().kind) {
      case imaging::StillPictureError::OtherFormat: return std::unexpected(k_picture_format_text);
      case imaging::StillPictureError::TooManyPixels: return std::unexpected(k_picture_resolution_text);
      case imaging::StillPictureError::Unrecognised:
      case imaging::StillPictureError::TooLarge:
      case imaging::StillPictureError::Malformed: break;
    }
    return std::unexpected(k_picture_unreadable_text);
  }
  // Shared and const, so a background task can hold the same pixels without copying them.
  return std::make_shared<const imaging::Bitmap>(std::move(*picture));
}

}  // namespace

std::expected<SharedPicture, std::string_view> decode_picture(std::span<const std::uint8_t> bytes) {
  return decode_within(bytes, k_picture_max_side, k_picture_pixel_bytes);
}

// The limit is inclusive: a file of exactly limit bytes is accepted. size_text is handed back as
// the same view, so it must refer to lasting storage.
std::expected<SharedPicture, std::string_view> read_picture_file(const std::filesystem::path& path,
                                                                std::uint64_t limit, std::string_view size_text) {
  const auto file = client_core::files::OpenFile::open_for_reading(path);
  if (!file) return std::unexpected(k_picture_file_text);
  // Asked of the open descriptor rather than the path, so it describes the very file that is read
  // next. This is only an early exit: when metadata fails or the entry is not a regular file, the
  // bounded read decides.
  const auto metadata = client_core::files::metadata_of_file(file->descriptor());
  if (metadata && metadata->kind == client_core::files::EntryKind::Regular && metadata->stamp.size > limit) {
    return std::unexpected(size_text);
  }
  // One byte past the limit tells a file that grew meanwhile.
  std::vector<std::uint8_t> bytes;
  // A result that tests true means the read failed.
  if (client_core::files::read_bounded(*file, static_cast<std::size_t>(limit), bytes)) {
    return std::unexpected(k_picture_unreadable_text);
  }
  if (bytes.size() > limit) return std::unexpected(size_text);
  return decode_picture(bytes);
}

// The community flag picks the size limit together with its matching text and is passed on in the
// result. The bitmap is kept at full size beside the preview.
std::expected<PreparedPicture, std::string_view> prepare_picture_file(const std::filesystem::path& path,
                                                                     bool community) {
  auto picture = community ? read_picture_file(path, k_community_picture_file_limit, k_community_picture_size_text)
                           : read_picture_file(path, k_own_photo_file_limit, k_own_photo_size_text);
  if (!picture) return std::unexpected(picture.error());
  const imaging::Bitmap& full = **picture;
  // Fitted into the preview's square, a small picture enlarged.
  const double factor = std::min(k_preview_fit_side / full.width, k_preview_fit_side / full.height);
  // A very thin picture would round to nothing: 16384 by 1 scales its height to about 0.09, which
  // is raised to 1.
  const auto width = static_cast<std::uint32_t>(std::max(1.0, std::round(full.width * factor)));
  const auto height = static_cast<std::uint32_t>(std::max(1.0, std::round(full.height * factor)));
  const imaging::Bitmap fitted = imaging::resize(full, width, height, imaging::ResizeFilter::Box);
  auto png = imaging::encode_png(fitted.bgra, fitted.width, fitted.height);
  if (!png) return std::unexpected(k_preview_text);
  return PreparedPicture{std::move(*picture), quirn::ImageSource::from_bytes(std::move(*png), quirn::ImageFormat::Png),
                         community};
}

// The path is moved into the task because the work can outlive this call. The false below selects
// the limits for one's own photo.
runtime::JoinHandle<std::expected<PreparedPicture, std::string_view>> load_avatar_file(
    const quirn::BackgroundExecutor& executor, std::filesystem::path path) {
  return executor.spawn([path = std::move(path)]() -> std::expected<PreparedPicture, std::string_view> {
    try {
      return prepare_picture_file(path, false);
    } catch (const std::exception&) {
      // Out of memory on a picture within the limits: it cannot be read.
      return std::unexpected(k_picture_unreadable_text);
    }
  });
}

ProfilePhotoImages profile_photo_images(std::vector<std::uint8_t> photo) {
  ProfilePhotoImages images;
  std::optional<std::vector<std::uint8_t>> backdrop;
  // The photo comes from the service: it decodes within an avatar's
  // budget, or makes no backdrop, whatever its header claims.
  if (const auto decoded = decode_within(photo, k_avatar_limits.max_side, k_avatar_limits.max_decoded_bytes)) {
    if (auto jpeg = imaging::profile_backdrop(**decoded)) backdrop = std::move(*jpeg);
  }
  // The bytes are moved away here, so the decode for the backdrop has to come first. The photo's
  // image is made even when no backdrop could be.
  images.photo = quirn::ImageSource::from_bytes(std::move(photo), quirn::ImageFormat::Jpeg, k_avatar_limits);
  if (backdrop) {
    images.backdrop = quirn::ImageSource::from_bytes(std::move(*backdrop), quirn::ImageFormat::Jpeg, k_avatar_limits);
  }
  return images;
}

std::expected<std::vector<std::uint8_t>, std::string_view> crop_avatar_image(const SharedPicture& source,
                                                                            std::uint32_t x, std::uint32_t y,
                                                                            std::uint32_t side) {
  if (source == nullptr) return std::unexpected(k_picture_unreadable_text);
  auto jpeg = imaging::crop_avatar(*source, x, y, side);
  if (!jpeg) return std::unexpected(k_picture_unreadable_text);
  return std::move(*jpeg);
}

// The task holds its own share of the bitmap, which keeps the pixels alive if the caller drops its
// copy before the crop runs. An exception ends in the same text as a failed crop.
runtime::JoinHandle<std::expected<std::vector<std::uint8_t>, std::string_view>> spawn_crop_avatar_image(
    const quirn::BackgroundExecutor& executor, SharedPicture source, std::uint32_t x, std::uint32_t y,
    std::uint32_t side) {
  return executor.spawn(
      [source = std::move(source), x, y, side]() -> std::expected<std::vector<std::uint8_t>, std::string_view> {
        try {
          return crop_avatar_image(source, x, y, side);
        } catch (const std::exception&) {
          return std::unexpected(k_picture_unreadable_text);
        }
      });
}

// Keeps 112 of the width and 206 of the height free, then clamps. 300 by 350 gives min(188, 144) =
// 144; 400 by 500 gives 288, cut to 236. In a very small area the lower bound of 112 wins over the
// margins.
float qr_code_side(float width, float height) { return std::clamp(std::min(width - 112, height - 206), 112.0f, 236.0f); }

QrCells qr_cells(int modules, float width, float height) {
  // Returns before the division, where a count of -8 would make the divisor zero.
  if (modules <= 0) return {};
  // The eight extra modules reserve a quiet zone of four on each side. Cells are whole pixels so
  // that modules stay equal: 25 modules in 236 give floor(236 / 33) = 7, a grid of 175 and an
  // offset of 30. The cell size follows the width alone; the height only centres the grid.
  const float cell = std::floor(width / static_cast<float>(modules + 8));
  const float grid = cell * static_cast<float>(modules);
  return {cell, std::floor((width - grid) / 2), std::floor((height - grid) / 2)};
}

// Grows the modules as a wave from the centre to the corners while progress runs from 0 to 1.
float qr_module_scale(int modules, int column, int row, float progress) {
  // Written as a negation so that NaN, like a finished progress, gives the full size.
  if (!(progress < 1.0f)) return 1.0f;
  const double middle = (modules - 1) / 2.0;
  // A one-module code has no distance from its centre.
  const double reach = std::hypot(middle, middle);
  // Scaled so that the centre is 0 and a corner module is 1, whatever the size of the code.
  const double distance = reach > 0 ? std::hypot(column - middle, row - middle) / reach : 0.0;
  // Each module grows during 0.38 of the progress, starting at 0.62 times its distance, so a
  // corner starts at 0.62 and ends exactly at 1. At progress 0.5 a module at distance 0.5 has t =
  // (0.5 - 0.31) / 0.38 = 0.5.
  const double t = std::clamp((progress - 0.62 * distance) / 0.38, 0.0, 1.0);
  // A cubic ease-out, fast at first and slowing towards full size: t = 0.5 already gives 0.875.
  return static_cast<float>(1.0 - std::pow(1.0 - t, 3));
}

}  // namespace veska::desktop::chat_preview::profiles
