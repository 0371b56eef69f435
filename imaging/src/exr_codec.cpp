// OpenEXR pictures. The data window is read from the header by hand before
// the library sees the file, since the library sizes its tables from it. The
// library itself (with Iex, IlmThread and Imath) sits in a module of ours
// (exr_reader/) opened on the first such picture and kept to the program's
// end: loaded at start, it held about a mebibyte of every run's memory for a
// format that seldom comes.

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "decoders.hpp"
#include "exr_reader.hpp"

namespace veska::imaging::detail {

namespace {

struct Window {
  std::int64_t min_x, min_y, max_x, max_y;
};

std::int32_t i32_at(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24));
}

// Walks the first header's attributes (name, type, size, value) to its
// "dataWindow".
std::optional<Window> data_window(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  auto read_text = [&](std::string_view& text) {
    const auto* start = bytes.data() + at;
    const void* end = std::memchr(start, 0, std::min<std::size_t>(bytes.size() - at, 256));
    if (end == nullptr) return false;
    text = {reinterpret_cast<const char*>(start), static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start)};
    at += text.size() + 1;
    return true;
  };
  while (at < bytes.size()) {
    std::string_view name, type;
    if (!read_text(name) || name.empty()) return std::nullopt;
    if (!read_text(type) || at + 4 > bytes.size()) return std::nullopt;
    const std::int32_t size = i32_at(bytes.data() + at);
    at += 4;
    if (size < 0 || static_cast<std::uint64_t>(size) > bytes.size() - at) return std::nullopt;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      const std::uint8_t* value = bytes.data() + at;
      return Window{i32_at(value), i32_at(value + 4), i32_at(value + 8), i32_at(value + 12)};
    }
    at += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// The reader's entry; null when the module or its libraries are missing.
VeskaExrReadBgra load_exr_reader() {
  static const VeskaExrReadBgra entry = []() -> VeskaExrReadBgra {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    void* module = nullptr;
    if (!failed) module = dlopen((program.parent_path() / VESKA_EXR_READER_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
#ifdef VESKA_EXR_READER_BUILT
    if (module == nullptr) module = dlopen(VESKA_EXR_READER_BUILT, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == nullptr) return nullptr;
    return reinterpret_cast<VeskaExrReadBgra>(dlsym(module, VESKA_EXR_READER_ENTRY));
  }();
  return entry;
}

}  // namespace

DecodeResult decode_exr(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) != 0) {
    return std::unexpected(malformed(ImageFormat::Exr, "not an OpenEXR file"));
  }
  const auto window = data_window(bytes);
  if (!window || window->max_x < window->min_x || window->max_y < window->min_y) {
    return std::unexpected(malformed(ImageFormat::Exr, "no data window"));
  }
  const auto width = static_cast<std::uint64_t>(window->max_x - window->min_x + 1);
  const auto height = static_cast<std::uint64_t>(window->max_y - window->min_y + 1);
  // The library also keeps a half-float copy (8 bytes a pixel): count it.
  if (auto checked = check_size(ImageFormat::Exr, width, height, 3, limits); !checked) {
    return std::unexpected(checked.error());
  }
  const VeskaExrReadBgra read = load_exr_reader();
  if (read == nullptr) return std::unexpected(malformed(ImageFormat::Exr, "the OpenEXR reader is missing"));
  DecodedImage image =
      still_image(ImageFormat::Exr, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::array<char, 256> error{};
  if (read(bytes.data(), bytes.size(), window->min_x, window->min_y, window->max_x, window->max_y,
           image.frames[0].bgra.data(), error.data(), error.size()) != 0) {
    return std::unexpected(malformed(ImageFormat::Exr, error.data()));
  }
  return image;
}

}  // namespace veska::imaging::detail
