#include "windows/clipboard.hpp"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <expected>
#include <string_view>
#include <thread>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/imaging/clipboard_png.hpp"
#include "veska/quirn/fatal.hpp"
#include "utf16_text.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

constexpr log::Logger k_clipboard_log{"windows_backend::clipboard"};

UINT register_clipboard_format(const wchar_t* name) {
  const UINT format = RegisterClipboardFormatW(name);
  if (format == 0) quirn::fatal("Error when registering clipboard format: ", describe_last_error());
  k_clipboard_log.debug("Registered clipboard format ", from_wide(name).value_or("?"), " as ", format);
  return format;
}

UINT gif_format() {
  static const UINT format = register_clipboard_format(L"GIF");
  return format;
}
UINT jfif_format() {
  static const UINT format = register_clipboard_format(L"JFIF");
  return format;
}
UINT svg_format() {
  static const UINT format = register_clipboard_format(L"image/svg+xml");
  return format;
}

/// The registered image formats read back, by their clipboard format.
std::optional<quirn::ImageFormat> image_format_of(UINT format) {
  if (format == clipboard_png_format()) return quirn::ImageFormat::Png;
  if (format == gif_format()) return quirn::ImageFormat::Gif;
  if (format == jfif_format()) return quirn::ImageFormat::Jpeg;
  if (format == svg_format()) return quirn::ImageFormat::Svg;
  return std::nullopt;
}

/// OpenClipboard without an owner. Another program holding the clipboard
/// for a moment (a clipboard viewer reading what we wrote) is waited for
/// briefly, so a copy is not lost to it.
bool open_clipboard() {
  for (int attempt = 0;; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    if (attempt == 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  k_clipboard_log.error("Failed to open clipboard: ", describe_last_error());
  return false;
}

void close_clipboard() {
  if (!CloseClipboard()) k_clipboard_log.error("Failed to close clipboard: ", describe_last_error());
}

std::expected<void, std::string> set_clipboard_bytes(const void* data, std::size_t size, UINT format) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return std::unexpected(describe_last_error());
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return std::unexpected(std::string("GlobalLock returned null"));
  }
  if (size != 0) std::memcpy(target, data, size);
  GlobalUnlock(block);
  if (SetClipboardData(format, block) == nullptr) {
    const std::string error = describe_last_error();
    GlobalFree(block);
    return std::unexpected(error);
  }
  return {};
}

// The clipboard's texts are converted by our own transcoder (utf16_text.hpp)
// rather than by the system's conversions, which take a pass to count and a
// pass to convert each and cost as much as the clipboard's own copies of a
// large text. Ill-formed UTF-8 becomes U+FFFD a byte, a lone surrogate U+FFFD.

/// UTF-16 with one terminating NUL unit, converted straight into a block of
/// exactly its size: other programs read the whole block, and Wine copies
/// all of it to its server.
std::expected<void, std::string> set_clipboard_text(std::string_view text, UINT format) {
  const std::size_t units = utf16_length(text);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * sizeof(char16_t));
  if (block == nullptr) return std::unexpected(describe_last_error());
  auto* target = static_cast<char16_t*>(GlobalLock(block));
  if (target == nullptr) {
    GlobalFree(block);
    return std::unexpected(std::string("GlobalLock returned null"));
  }
  const std::size_t written = write_utf16(text, std::span(target, units));
  target[written] = u'\0';
  GlobalUnlock(block);
  if (SetClipboardData(format, block) == nullptr) {
    const std::string error = describe_last_error();
    GlobalFree(block);
    return std::unexpected(error);
  }
  return {};
}

/// A locked clipboard block, unlocked when it goes; empty when the format is
/// missing, cannot be locked or is larger than the limit.
class LockedBlock {
 public:
  LockedBlock(UINT format, std::size_t limit) {
    m_handle = GetClipboardData(format);
    if (m_handle == nullptr) return;
    const SIZE_T size = GlobalSize(m_handle);
    if (size > limit) {
      k_clipboard_log.warn("Clipboard format ", format, " holds ", static_cast<unsigned long long>(size),
                           " bytes, more than the ", static_cast<unsigned long long>(limit), " read");
      m_handle = nullptr;
      return;
    }
    m_data = static_cast<const std::byte*>(GlobalLock(m_handle));
    if (m_data != nullptr) m_size = size;
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  ~LockedBlock() {
    if (m_data != nullptr) GlobalUnlock(m_handle);
  }
  [[nodiscard]] bool valid() const { return m_data != nullptr; }
  [[nodiscard]] std::span<const std::byte> bytes() const { return {m_data, m_size}; }

 private:
  HANDLE m_handle = nullptr;
  const std::byte* m_data = nullptr;
  std::size_t m_size = 0;
};

/// UTF-16 units up to the first NUL or the block's end, unpaired
/// surrogates as U+FFFD, read where the block lies.
std::string utf16_block_text(std::span<const std::byte> bytes) {
  return utf8_of_utf16(std::span(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
}

std::optional<std::string> read_clipboard_string(UINT format, std::size_t limit) {
  const LockedBlock block(format, limit);
  if (!block.valid()) return std::nullopt;
  return utf16_block_text(block.bytes());
}

std::uint32_t read_u32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}
std::uint16_t read_u16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

/// A plain 24-bit uncompressed bitmap file, which CF_DIB carries as it is.
bool plain_24_bit_bitmap(std::span<const std::uint8_t> file) {
  const std::span<const std::byte> bytes = std::as_bytes(file);
  return bytes.size() >= 55 && file[0] == 'B' && file[1] == 'M' && read_u32(bytes, 10) == 54 &&
         read_u32(bytes, 14) == 40 && read_u16(bytes, 28) == 24 && read_u32(bytes, 30) == 0;
}

/// A bitmap file made of a CF_DIB block (at least 40 bytes).
std::vector<std::uint8_t> bitmap_file_of_dib(std::span<const std::byte> dib) {
  const std::uint16_t bit_count = read_u16(dib, 14);
  const std::uint32_t header_size = read_u32(dib, 0);
  std::uint32_t table = 0;
  if (bit_count <= 8) {
    const std::uint32_t used = read_u32(dib, 32);
    table = 4U * (used != 0 ? used : (1U << bit_count));
  } else if (read_u32(dib, 16) == 3) {
    table = 12;
  }
  const std::uint32_t file_size = static_cast<std::uint32_t>(dib.size() + 14);
  const std::uint32_t offset = 14U + header_size + table;
  std::vector<std::uint8_t> file;
  file.reserve(dib.size() + 14);
  file.push_back('B');
  file.push_back('M');
  for (std::uint32_t value : {file_size, 0U, offset}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  const auto* raw = reinterpret_cast<const std::uint8_t*>(dib.data());
  file.insert(file.end(), raw, raw + dib.size());
  return file;
}

std::expected<void, std::string> write_image(const quirn::ClipboardImage& image, bool has_png) {
  const std::span<const std::uint8_t> bytes = image.bytes;
  std::optional<UINT> own;
  switch (image.format) {
    case quirn::ImageFormat::Png: own = clipboard_png_format(); break;
    case quirn::ImageFormat::Jpeg: own = jfif_format(); break;
    case quirn::ImageFormat::Gif: own = gif_format(); break;
    case quirn::ImageFormat::Svg: own = svg_format(); break;
    default: break;
  }
  if (own) {
    if (auto placed = set_clipboard_bytes(bytes.data(), bytes.size(), *own); !placed) return placed;
  } else if (image.format == quirn::ImageFormat::Bmp && plain_24_bit_bitmap(bytes)) {
    if (auto placed = set_clipboard_bytes(bytes.data() + 14, bytes.size() - 14, CF_DIB); !placed) return placed;
  }
  if (image.format == quirn::ImageFormat::Svg || has_png) return {};
  // Other programs paste PNG: every other picture goes there as PNG too.
  auto png = imaging::clipboard_png(bytes, image.format);
  if (!png) {
    k_clipboard_log.warn(png.error());
    return {};
  }
  return set_clipboard_bytes(png->data(), png->size(), clipboard_png_format());
}

std::expected<void, std::string> write_entries(const quirn::ClipboardContent& content) {
  if (!EmptyClipboard()) return std::unexpected(describe_last_error());
  const bool has_png = std::ranges::any_of(content.entries, [](const quirn::ClipboardEntry& entry) {
    const auto* image = std::get_if<quirn::ClipboardImage>(&entry);
    return image != nullptr && image->format == quirn::ImageFormat::Png;
  });
  for (const quirn::ClipboardEntry& entry : content.entries) {
    if (const auto* text = std::get_if<quirn::ClipboardText>(&entry)) {
      std::string sanitised;
      std::string_view value = text->text;
      if (find_nul(value) != std::string_view::npos) {
        sanitised = text->text;
        std::ranges::replace(sanitised, '\0', ' ');
        value = sanitised;
      }
      if (auto placed = set_clipboard_text(value, CF_UNICODETEXT); !placed) return placed;
      if (!text->metadata) continue;
      const std::uint64_t hash = quirn::clipboard_text_hash(value);
      std::array<std::uint8_t, 8> little{};
      for (std::size_t i = 0; i < 8; ++i) little[i] = static_cast<std::uint8_t>(hash >> (8 * i));
      if (auto placed = set_clipboard_bytes(little.data(), little.size(), clipboard_hash_format()); !placed) {
        return placed;
      }
      if (auto placed = set_clipboard_text(*text->metadata, clipboard_metadata_format()); !placed) return placed;
    } else if (const auto* image = std::get_if<quirn::ClipboardImage>(&entry)) {
      if (auto placed = write_image(*image, has_png); !placed) return placed;
    }
  }
  return {};
}

/// The metadata written with `text`, when the hash beside it is the text's.
std::optional<std::string> metadata_for(std::string_view text, std::size_t limit) {
  std::optional<std::uint64_t> stored;
  {
    const LockedBlock hash(clipboard_hash_format(), limit);
    if (!hash.valid() || hash.bytes().size() < 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::to_integer<std::uint64_t>(hash.bytes()[i]) << (8 * i);
    stored = value;
  }
  if (*stored != quirn::clipboard_text_hash(text)) return std::nullopt;
  return read_clipboard_string(clipboard_metadata_format(), limit);
}

std::vector<UINT> clipboard_formats() {
  std::vector<UINT> formats;
  const int count = CountClipboardFormats();
  UINT format = 0;
  for (int i = 0; i < count; ++i) {
    format = EnumClipboardFormats(format);
    if (format == 0) break;
    formats.push_back(format);
  }
  return formats;
}

std::optional<quirn::ClipboardContent> read_open_clipboard(std::size_t limit) {
  quirn::ClipboardContent content;
  bool have_text = false;
  bool have_image = false;
  bool have_paths = false;
  const std::vector<UINT> formats = clipboard_formats();
  for (const UINT format : formats) {
    if (format == CF_UNICODETEXT) {
      if (have_text) continue;
      auto text = read_clipboard_string(CF_UNICODETEXT, limit);
      if (!text) continue;
      auto metadata = metadata_for(*text, limit);
      content.entries.emplace_back(quirn::ClipboardText{std::move(*text), std::move(metadata)});
      have_text = true;
    } else if (!have_image && (format == CF_DIB || image_format_of(format))) {
      const LockedBlock block(format, limit);
      if (!block.valid()) continue;
      const auto bytes = block.bytes();
      if (format == CF_DIB) {
        if (bytes.size() < 40) continue;
        content.entries.emplace_back(quirn::clipboard_image(quirn::ImageFormat::Bmp, bitmap_file_of_dib(bytes)));
      } else {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
        content.entries.emplace_back(
            quirn::clipboard_image(*image_format_of(format), std::vector<std::uint8_t>(raw, raw + bytes.size())));
      }
      have_image = true;
    } else if (format == CF_HDROP && !have_paths) {
      const LockedBlock block(CF_HDROP, limit);
      if (!block.valid()) continue;
      content.entries.emplace_back(quirn::ClipboardPaths{read_drop_file_names(block.bytes())});
      have_paths = true;
    }
  }
  if (!content.entries.empty()) return content;
  for (const UINT format : formats) {
    wchar_t name[64] = {};
    const int length = GetClipboardFormatNameW(format, name, 64);
    const std::string text = length > 0 ? from_wide(std::wstring_view(name, static_cast<std::size_t>(length)))
                                              .value_or(std::string())
                                        : std::string();
    k_clipboard_log.warn("Try to paste with unsupported clipboard format: ", format, ", ", text, ".");
  }
  return std::nullopt;
}

}  // namespace

UINT clipboard_hash_format() {
  static const UINT format = register_clipboard_format(L"TOVRA internal text hash");
  return format;
}
UINT clipboard_metadata_format() {
  static const UINT format = register_clipboard_format(L"TOVRA internal metadata");
  return format;
}
UINT clipboard_png_format() {
  static const UINT format = register_clipboard_format(L"PNG");
  return format;
}

void write_clipboard(const quirn::ClipboardContent& content) {
  if (!open_clipboard()) return;
  if (auto written = write_entries(content); !written) {
    k_clipboard_log.error("Failed to write to clipboard: ", written.error());
  }
  close_clipboard();
}

std::optional<quirn::ClipboardContent> read_clipboard(std::size_t block_limit) {
  if (!open_clipboard()) return std::nullopt;
  auto content = read_open_clipboard(block_limit);
  close_clipboard();
  return content;
}

std::vector<std::string> read_drop_file_names(std::span<const std::byte> bytes) {
  std::vector<std::string> paths;
  if (bytes.size() < sizeof(DROPFILES)) return paths;
  DROPFILES header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.pFiles < sizeof(DROPFILES) || header.pFiles >= bytes.size()) return paths;
  const std::span<const std::byte> list = bytes.subspan(header.pFiles);
  if (header.fWide) {
    // Names end at a NUL; the list at an empty name or at the block's end.
    std::wstring units(list.size() / sizeof(wchar_t), L'\0');
    if (!units.empty()) std::memcpy(units.data(), list.data(), units.size() * sizeof(wchar_t));
    std::size_t at = 0;
    while (at < units.size() && units[at] != L'\0') {
      const std::size_t end = std::min(units.find(L'\0', at), units.size());
      auto name = from_wide(std::wstring_view(units).substr(at, end - at));
      if (name) {
        paths.push_back(std::move(*name));
      } else {
        k_clipboard_log.error("dragged file name is not UTF-16: ", name.error().message());
      }
      at = end + 1;
    }
    return paths;
  }
  const std::string_view narrow(reinterpret_cast<const char*>(list.data()), list.size());
  std::size_t at = 0;
  while (at < narrow.size() && narrow[at] != '\0') {
    const std::size_t end = std::min(narrow.find('\0', at), narrow.size());
    const std::string_view name = narrow.substr(at, end - at);
    const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
    auto text = from_wide(wide);
    if (n > 0 && text) {
      paths.push_back(std::move(*text));
    } else {
      k_clipboard_log.error("unable to read file name of dragged file");
    }
    at = end + 1;
  }
  return paths;
}

}  // namespace veska::windows_backend
