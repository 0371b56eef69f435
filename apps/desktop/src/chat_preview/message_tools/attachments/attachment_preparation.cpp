// Preparing a picked file or a clipboard picture for sending, and the
// preview and upload copy of a prepared picture. The picture is decoded once;
// the upload copy and the preview are scaled from the same pixels, the
// preview from the upload copy's pixels when a large picture had to be
// fitted anyway (the cheaper source for the same result). Scaling runs before
// turning the picture upright, with the target sides swapped for the turns
// that swap them: the filters are separable, so the result is the same and
// the turn moves the smaller picture.

#include <algorithm>
#include <cmath>
#include <ctime>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::desktop::chat_preview::media::downloads {

namespace {

// Box side of the preview. fitted() also enlarges, so a 100 × 50 picture gets a 768 × 384 preview.
constexpr std::uint32_t k_preview_side = 768;
// Box side of the upload copy. A picture with neither side above it keeps its own pixel size
// there, since local_image_preview calls fitted() for the copy only when a side is larger.
constexpr std::uint32_t k_variant_side = 2048;
constexpr int k_jpeg_quality = 85;
constexpr std::uint32_t k_max_side = 8192;
constexpr std::uint64_t k_max_pixels = 64'000'000;
// At four bytes a pixel this allows 25,165,824 pixels, so it is the tighter of the two area
// limits: raising k_max_pixels alone admits no larger picture.
constexpr std::uint64_t k_decode_limit = 100'663'296;
// An upright JPEG inside the upload box and no bigger than this is not encoded again.
constexpr std::uint64_t k_small_jpeg = 409'600;
// Applies only to clipboard pictures that are converted to PNG; the PNG must then still pass the
// smaller k_decode_limit in local_image_preview.
constexpr std::uint64_t k_clipboard_decode_limit = 134'217'728;

using Side = std::pair<std::uint32_t, std::uint32_t>;

// The size that fits `box` × `box` with the aspect kept, each side rounded
// and at least 1; small pictures are enlarged.
Side fitted(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // The smaller ratio wins, so both sides fit: 4000 × 3000 in a box of 2048 gives 0.512 and 2048 ×
  // 1536.
  const double scale = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  // Very thin pictures need the lower bound: 8192 × 1 in a box of 768 gives a height of 0.09,
  // which rounds to 0 and is raised to 1.
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(width * scale))),
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height * scale)))};
}

// In these four orientations the stored rows are the upright picture's columns, so width and
// height trade places. The others only mirror the picture or turn it by 180 degrees.
bool swaps_sides(imaging::Orientation orientation) {
  return orientation == imaging::Orientation::LeftTop || orientation == imaging::Orientation::RightTop ||
         orientation == imaging::Orientation::RightBottom || orientation == imaging::Orientation::LeftBottom;
}

// Scales the stored picture to the upright `target` size and turns it upright.
imaging::Bitmap scaled_upright(const imaging::Bitmap& stored, imaging::Orientation orientation, Side target,
                               imaging::ResizeFilter filter) {
  const bool swaps = swaps_sides(orientation);
  // `target` is upright while `stored` is not. For a stored 4000 × 3000 picture with RightTop and
  // a target of 1536 × 2048, the resize goes to 2048 × 1536 and the turn below then yields the
  // target.
  imaging::Bitmap scaled =
      imaging::resize(stored, swaps ? target.second : target.first, swaps ? target.first : target.second, filter);
  return imaging::apply_orientation(std::move(scaled), orientation);
}

// Reads to the end of the file in blocks of 64 KiB. A read error or a file longer than `limit`
// gives nullopt, never a shortened result.
std::optional<std::vector<std::uint8_t>> read_whole(const client_core::files::OpenFile& file, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  // The reported length only sizes the reservation; what is accepted depends on the bytes actually
  // read. An unknown or excessive length just reserves nothing.
  if (const auto length = file.length(); length && *length <= limit) bytes.reserve(static_cast<std::size_t>(*length));
  std::array<char, 65536> buffer{};
  for (;;) {
    const auto got = file.read_some(buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    // Tested before appending, so the buffer never holds more than `limit` bytes; a file of
    // exactly `limit` bytes is accepted.
    if (bytes.size() + *got > limit) return std::nullopt;
    bytes.insert(bytes.end(), buffer.data(), buffer.data() + *got);
  }
}

// Writes bytes into a new temporary file, kept as a prepared file.
std::shared_ptr<const PreparedFile> write_prepared(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& folder) {
  auto temporary = client_core::files::TempFile::create(folder);
  if (!temporary) return nullptr;
  client_core::files::OpenFile file = temporary->take_file();
  // Both calls yield something that tests true on failure, hence the `||`. Closing is checked too,
  // because a system may report a failed write only then.
  if (file.write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size()) || file.close()) return nullptr;
  return std::make_shared<const PreparedFile>(temporary->release());
}

// A failed write gives nullopt, the same answer as when no copy is wanted, so it costs the
// attachment its upload copy but doesn't stop the preparation.
std::optional<UploadVariant> variant_file(std::span<const std::uint8_t> bytes, std::string name,
                                          const std::filesystem::path& folder) {
  auto file = write_prepared(bytes, folder);
  if (file == nullptr) return std::nullopt;
  return UploadVariant{std::move(name), std::move(file), bytes.size()};
}

// Goes by the content and not by the file name. Formats that are recognised but not listed are
// refused here; prepare_clipboard_image calls sniff_format directly instead, because it can turn
// such pictures into PNG first.
std::optional<imaging::ImageFormat> usable_format(std::span<const std::uint8_t> bytes) {
  const auto format = imaging::sniff_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case imaging::ImageFormat::Png:
    case imaging::ImageFormat::Jpeg:
    case imaging::ImageFormat::Gif:
    case imaging::ImageFormat::Webp:
      return format;
    default:
      return std::nullopt;
  }
}

// Keeps the temporary file together with the number of bytes written to it, so that finish_item
// can take over both at once.
struct CopiedFile {
  client_core::files::TempFile temporary;
  std::uint64_t size = 0;
};

// Fills the item's fields common to both builders from the prepared file.
std::expected<AttachmentItem, PreparationError> finish_item(CopiedFile copied, std::string display_name,
                                                            std::optional<LocalImagePreparation> preparation) {
  // The hash is computed from the temporary copy, the same file that becomes item.file, so a later
  // change to the picked file can't make the two disagree. It has to come before release(), as it
  // reads through the temporary's path.
  const auto described = hash_upload_file(display_name, copied.temporary.path(), copied.size);
  if (!described) return std::unexpected(PreparationError{"Не удалось прочитать вложение."});
  AttachmentItem item;
  item.client_id = client_core::message_actions::random_uuid();
  item.file = std::make_shared<const PreparedFile>(copied.temporary.release());
  item.upload_name = described->file_name;
  item.content_hash = described->sha256;
  item.upload_size = copied.size;
  item.size = copied.size;
  item.name = std::move(display_name);
  // Without a preparation the item is a plain file, and the preview, animation and media fields
  // keep their defaults. With one, the media fields are still filled only if an upload copy was
  // made.
  if (preparation) {
    if (preparation->upload_variant) {
      item.media_file_name = std::move(preparation->upload_variant->name);
      item.media_file = std::move(preparation->upload_variant->file);
      item.media_file_size = preparation->upload_variant->size;
    }
    item.preview_image = std::move(preparation->preview_image);
    // This is the preview's size and not the picture's own: 768 × 576 for a 4000 × 3000 photo.
    item.pixel_size = preparation->preview_size;
    item.animation = std::move(preparation->animation);
    // Asks the item, because the preparation's pointer has just been moved from.
    item.animated = item.animation != nullptr;
  }
  // The attachment rules read whether a decoded preview exists.
  item.picture_preview = item.preview_image != nullptr;
  return item;
}

// Builds the name from the local time to the second, so two pictures pasted within one second get
// the same name. The temporary file is created without it, so the two don't collide on disk.
std::string clipboard_name(std::string_view extension) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // The pattern yields 15 characters for a four-digit year, plus the terminator, which fits with
  // room to spare.
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = "image-";
  name += stamp;
  name += '.';
  name += extension;
  return name;
}

// A listed format keeps its bytes unchanged and only needs an extension; nullopt tells
// prepare_clipboard_image to decode the picture and encode it as PNG.
std::optional<std::string_view> kept_clipboard_extension(quirn::ImageFormat format) {
  switch (format) {
    case quirn::ImageFormat::Png:
      return "png";
    case quirn::ImageFormat::Jpeg:
      return "jpg";
    case quirn::ImageFormat::Webp:
      return "webp";
    case quirn::ImageFormat::Gif:
      return "gif";
    default:
      return std::nullopt;
  }
}

}  // namespace

namespace {

// The variant of an upright picture that is already fitted into
// 2,048 × 2,048 when `large` says the original was larger.
std::optional<UploadVariant> variant_of_fitted(const imaging::Bitmap& fitted_picture, imaging::ImageFormat format,
                                               bool oriented, bool large, std::string_view display_name,
                                               std::uint64_t size, const std::filesystem::path& temporary_folder) {
  // An encoded still would lose the animation, so a GIF gets no copy even when it is large.
  if (format == imaging::ImageFormat::Gif) return std::nullopt;
  // JPEG has no alpha channel, so a picture with translucent pixels can only be copied as PNG. If
  // it was neither turned nor fitted, a copy would hold the same pixels and is left out.
  if (imaging::has_translucent_pixel(fitted_picture.bgra)) {
    if (!oriented && !large) return std::nullopt;
    const auto png = imaging::encode_png(fitted_picture.bgra, fitted_picture.width, fitted_picture.height);
    if (!png) return std::nullopt;
    return variant_file(*png, name_with_extension(display_name, "png"), temporary_folder);
  }
  // Spares the encoding where it would gain little: an upright 1600 × 1200 JPEG of 300,000 bytes
  // stops here, while a PNG of the same size goes on.
  if (format == imaging::ImageFormat::Jpeg && !oriented && !large && size <= k_small_jpeg) return std::nullopt;
  const auto jpeg =
      imaging::encode_jpeg(fitted_picture.bgra, fitted_picture.width, fitted_picture.height, k_jpeg_quality);
  if (!jpeg) return std::nullopt;
  // A copy with unchanged dimensions is worth keeping only if it is smaller: an opaque PNG of
  // 500,000 bytes whose JPEG takes 520,000 gets none. A turned or fitted copy is kept whatever its
  // size, since its pixels differ from the file's.
  if (!oriented && !large && jpeg->size() >= size) return std::nullopt;
  return variant_file(*jpeg, name_with_extension(display_name, "jpg"), temporary_folder);
}

}  // namespace

// Every refusal returns the same UnusablePicture without a reason, and the caller decides what it
// means: prepare_file_attachment may go on with a plain file, whereas prepare_clipboard_image
// gives up.
std::expected<LocalImagePreparation, UnusablePicture> local_image_preview(
    const std::filesystem::path& path, std::string_view display_name, std::uint64_t size,
    const std::filesystem::path& temporary_folder) {
  auto file = client_core::files::OpenFile::open_for_reading(path);
  if (!file) return std::unexpected(UnusablePicture{});
  const auto bytes = read_whole(*file, k_attachment_limit + 1);
  if (!bytes) return std::unexpected(UnusablePicture{});
  const auto format = usable_format(*bytes);
  if (!format) return std::unexpected(UnusablePicture{});
  // The size comes from the header, so an oversized picture is refused before its pixels are
  // decoded. 6000 × 4000 needs 96,000,000 bytes and passes; 6000 × 4500 needs 108,000,000 and is
  // refused.
  const auto stored_size = imaging::read_size(*bytes);
  if (!stored_size || stored_size->first > k_max_side || stored_size->second > k_max_side ||
      std::uint64_t{stored_size->first} * stored_size->second > k_max_pixels ||
      std::uint64_t{stored_size->first} * stored_size->second * 4 > k_decode_limit) {
    return std::unexpected(UnusablePicture{});
  }
  imaging::DecodeLimits limits;
  limits.max_side = k_max_side;
  limits.max_decoded_bytes = k_decode_limit;
  // One frame is enough for the preview and the upload copy; a GIF's animation is decoded
  // separately below.
  limits.max_frames = 1;
  // A large JPEG is decoded at the smallest eighth-step scale that still
  // covers its upload copy: fitting is the same for the stored and the
  // upright sides, and the copy and the preview are scaled from it anyway.
  const bool stored_large = stored_size->first > k_variant_side || stored_size->second > k_variant_side;
  if (*format == imaging::ImageFormat::Jpeg && stored_large) {
    // For 6000 × 4000 this is 2048 × 1365. Two eighths would give 1500 × 1000, too small, so three
    // eighths, 2250 × 1500, is the smallest step that covers it.
    const Side covered = fitted(stored_size->first, stored_size->second, k_variant_side);
    limits.jpeg_at_least_width = covered.first;
    limits.jpeg_at_least_height = covered.second;
  }
  auto decoded = imaging::decode_image(*bytes, *format, limits);
  if (!decoded || decoded->frames.empty()) return std::unexpected(UnusablePicture{});
  const imaging::Orientation orientation = decoded->orientation;
  // Takes the pixels over from the first frame instead of copying them, so the orientation has to
  // be read from `decoded` and the frame not used afterwards.
  const imaging::Bitmap stored{decoded->width, decoded->height, std::move(decoded->frames.front().bgra)};
  decoded->frames.clear();
  const bool oriented = orientation != imaging::Orientation::TopLeft;
  const bool swaps = swaps_sides(orientation);
  // The picture's own upright size, from its header (the decode may be smaller).
  const std::uint32_t width = swaps ? stored_size->second : stored_size->first;
  const std::uint32_t height = swaps ? stored_size->first : stored_size->second;

  // The upright picture the variant is made from: fitted into 2,048 × 2,048
  // when large (as the variant would be), else at its own size.
  const bool large = width > k_variant_side || height > k_variant_side;
  // A 4000 × 3000 header with RightTop is 3000 × 4000 upright and becomes 1536 × 2048 here.
  const Side variant_size = large ? fitted(width, height, k_variant_side) : Side{width, height};
  imaging::Bitmap turned;
  // A reduced decode no longer has the size that the header promises, so its pixels must pass
  // through the scaling below before they can stand for the upright picture.
  const bool scaled_decode = stored.width != stored_size->first || stored.height != stored_size->second;
  if (oriented || large || scaled_decode)
    turned = scaled_upright(stored, orientation, variant_size, imaging::ResizeFilter::CatmullRom);
  // Refers to `stored` directly when nothing had to change, which saves a copy of the pixels. Both
  // bitmaps have to outlive this reference.
  const imaging::Bitmap& upright = oriented || large || scaled_decode ? turned : stored;

  LocalImagePreparation preparation;
  // Computed from the full upright size and not from the fitted copy, so the rounding of one
  // doesn't carry over into the other.
  const Side preview_size = fitted(width, height, k_preview_side);
  const imaging::Bitmap preview =
      imaging::resize(upright, preview_size.first, preview_size.second, imaging::ResizeFilter::Triangle);
  auto preview_jpeg = imaging::encode_jpeg(preview.bgra, preview.width, preview.height, k_jpeg_quality);
  // The preview is required, so a failed encoding refuses the picture. A failed upload copy merely
  // leaves upload_variant empty.
  if (!preview_jpeg) return std::unexpected(UnusablePicture{});
  preparation.preview_image = std::make_shared<const quirn::ImageSource>(
      quirn::ImageSource::from_bytes(std::move(*preview_jpeg), quirn::ImageFormat::Jpeg));
  preparation.preview_size = preview_size;
  preparation.upload_variant =
      variant_of_fitted(upright, *format, oriented, large, display_name, size, temporary_folder);
  // Works on the original file bytes, which therefore have to stay around until here. A null
  // result leaves the attachment a still picture, as finish_item derives `animated` from the
  // pointer.
  if (*format == imaging::ImageFormat::Gif) preparation.animation = gifs::decode_animated_gif_file(*bytes);
  return preparation;
}

std::expected<AttachmentItem, PreparationError> prepare_file_attachment(const std::filesystem::path& path,
                                                                        PickedAs picked) {
  // With an error_code the call reports failure by an empty path instead of throwing; that path is
  // passed on as it is.
  std::error_code ignored;
  return prepare_file_attachment(path, picked, std::filesystem::temp_directory_path(ignored));
}

std::expected<AttachmentItem, PreparationError> prepare_file_attachment(const std::filesystem::path& path,
                                                                        PickedAs picked,
                                                                        const std::filesystem::path& temporary_folder) {
  // The picked file is read only for the copy. The preview, the hash and the upload all work on
  // the temporary copy from then on.
  auto opened = open_chosen_file(path);
  if (!opened) return std::unexpected(opened.error());
  // The names refer into `opened`, which has to live until copy_bounded has finished.
  const auto& [source, length] = *opened;
  const std::string file_name = utf8_of_native(path.filename().native());
  const bool image = has_image_extension(file_name);
  const bool video = has_video_extension(file_name);
  // The extension alone decides whether a file is taken at all; content is looked at only later,
  // and only for images.
  if (!image && !video && !has_audio_extension(file_name) && !has_document_extension(file_name)) {
    return std::unexpected(PreparationError{"Формат файла не поддерживается."});
  }
  if (picked == PickedAs::PhotoOrVideo && !image && !video) {
    return std::unexpected(PreparationError{"Формат не поддерживается для фото и видео."});
  }
  // Refuses by the reported length before a temporary file is created. The size recorded in the
  // item is the count that copy_bounded returns.
  if (length > k_attachment_limit) return std::unexpected(PreparationError{"Файл слишком большой (макс. 100 МБ)."});
  auto temporary = client_core::files::TempFile::create(temporary_folder);
  if (!temporary) return std::unexpected(PreparationError{"Не удалось подготовить вложение."});
  CopiedFile copied{std::move(*temporary), 0};
  {
    // The inner scope ends the target's life before the copy is opened again through its path for
    // the preview and the hash.
    const client_core::files::OpenFile target = copied.temporary.take_file();
    const auto count = copy_bounded(source, target);
    if (!count) return std::unexpected(count.error());
    copied.size = *count;
  }
  if (path.filename().empty()) return std::unexpected(PreparationError{"Имя файла недоступно."});
  // Invalid UTF-8 in the name reads as U+FFFD.
  std::string display_name;
  const std::string raw = utf8_of_native(path.filename().native());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(raw, i);
    // A genuine U+FFFD takes three bytes, so a step of one byte marks an invalid byte. For the
    // bytes 61 FF 62, the first and last are copied and FF becomes EF BF BD.
    if (c == 0xFFFD && i - start == 1) {
      display_name += "\xEF\xBF\xBD";
    } else {
      display_name.append(raw, start, i - start);
    }
  }
  std::optional<LocalImagePreparation> preparation;
  if (image) {
    // A failed preview is no error yet, so that a damaged picture can still be sent as a document.
    auto previewed = local_image_preview(copied.temporary.path(), display_name, copied.size, temporary_folder);
    if (previewed) preparation = std::move(*previewed);
  }
  // A broken .jpg picked as a photo ends here; picked as a document, it goes on without a preview.
  // Videos pass, as no preview is attempted for them.
  if (!preparation && picked == PickedAs::PhotoOrVideo && !video) {
    return std::unexpected(PreparationError{"Формат изображения не поддерживается или файл повреждён."});
  }
  // Noted before `preparation` is moved into finish_item.
  const bool picture = preparation.has_value();
  auto item = finish_item(std::move(copied), std::move(display_name), std::move(preparation));
  if (!item) return item;
  item->video = video;
  // Depends on whether the picture could be decoded and not on how it was picked, so a picture
  // chosen as a document has it set too.
  item->inline_media = picture;
  return item;
}

std::expected<AttachmentItem, PreparationError> prepare_clipboard_image(std::vector<std::uint8_t> bytes,
                                                                        quirn::ImageFormat format) {
  std::error_code ignored;
  return prepare_clipboard_image(std::move(bytes), format, std::filesystem::temp_directory_path(ignored));
}

std::expected<AttachmentItem, PreparationError> prepare_clipboard_image(std::vector<std::uint8_t> bytes,
                                                                        quirn::ImageFormat format,
                                                                        const std::filesystem::path& temporary_folder) {
  if (bytes.empty()) return std::unexpected(PreparationError{"Буфер обмена не содержит изображение."});
  // Checked again after a conversion below, because the PNG can be larger than the bytes it was
  // made from.
  if (bytes.size() > k_attachment_limit) {
    return std::unexpected(PreparationError{"Изображение слишком большое (макс. 100 МБ)."});
  }
  auto temporary = client_core::files::TempFile::create(temporary_folder);
  if (!temporary) return std::unexpected(PreparationError{"Не удалось подготовить вложение."});
  std::string_view extension = "png";
  if (const auto kept = kept_clipboard_extension(format)) {
    extension = *kept;
  } else {
    // The declared format only led here; the decoder is chosen by the content.
    const auto recognised = imaging::sniff_format(bytes);
    if (!recognised) return std::unexpected(PreparationError{"Не удалось распознать изображение из буфера."});
    imaging::DecodeLimits limits;
    limits.max_decoded_bytes = k_clipboard_decode_limit;
    limits.max_frames = 1;
    const auto decoded = imaging::decode_image(bytes, *recognised, limits);
    if (!decoded || decoded->frames.empty()) {
      return std::unexpected(PreparationError{"Не удалось декодировать изображение из буфера."});
    }
    auto png = imaging::encode_png(decoded->frames.front().bgra, decoded->width, decoded->height);
    if (!png) return std::unexpected(PreparationError{"Не удалось подготовить PNG-изображение."});
    if (png->size() > k_attachment_limit) {
      return std::unexpected(PreparationError{"Изображение слишком большое (макс. 100 МБ)."});
    }
    // From here on `bytes` is the PNG, so the written file, its recorded size and the default
    // extension "png" all agree.
    bytes = std::move(*png);
  }
  {
    // The file is closed before local_image_preview opens the same path.
    client_core::files::OpenFile file = temporary->take_file();
    if (file.write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size()) || file.close()) {
      return std::unexpected(PreparationError{"Не удалось сохранить изображение из буфера."});
    }
  }
  std::string name = clipboard_name(extension);
  auto preparation = local_image_preview(temporary->path(), name, bytes.size(), temporary_folder);
  // Unlike a picked file, a clipboard picture has no fallback as a document: if it can't be
  // previewed, it is refused.
  if (!preparation) {
    return std::unexpected(PreparationError{"Буфер обмена не содержит корректное изображение."});
  }
  // The temporary may be moved only now, since the preview was read through its path.
  auto item = finish_item(CopiedFile{std::move(*temporary), bytes.size()}, std::move(name), std::move(*preparation));
  if (!item) return item;
  item->inline_media = true;
  return item;
}

}  // namespace veska::desktop::chat_preview::media::downloads
