// The rules of the source list every system shares: the windows' order and
// cut, the screens' labels and the fitting of a captured picture into the
// preview box.

#include "veska/screen_capture/capture_sources.hpp"

#include <algorithm>
#include <utility>

#include "veska/protocol/unicode.hpp"

namespace veska::screen_capture {

std::vector<CaptureSource> order_listed_windows(std::vector<CaptureSource> windows) {
  if (windows.size() >= 2) {
    std::vector<std::pair<std::string, CaptureSource>> keyed;
    keyed.reserve(windows.size());
    for (CaptureSource& window : windows) keyed.emplace_back(protocol::to_lower_full(window.name), std::move(window));
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    windows.clear();
    for (auto& [key, window] : keyed) windows.push_back(std::move(window));
  }
  if (windows.size() > k_most_listed_windows) windows.resize(k_most_listed_windows);
  return windows;
}

std::string screen_label(std::size_t number, std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  std::string label = "Экран " + std::to_string(number);
  if (size) label += " · " + std::to_string(size->first) + " × " + std::to_string(size->second);
  return label;
}

std::uint64_t screen_handle(ScreenRectangle rectangle) noexcept {
  return (std::uint64_t{static_cast<std::uint16_t>(rectangle.x)} << 48) |
         (std::uint64_t{static_cast<std::uint16_t>(rectangle.y)} << 32) | (std::uint64_t{rectangle.width} << 16) |
         std::uint64_t{rectangle.height};
}

ScreenRectangle screen_rectangle(std::uint64_t handle) noexcept {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(handle >> 48)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(handle >> 32)), static_cast<std::uint16_t>(handle >> 16),
          static_cast<std::uint16_t>(handle)};
}

std::expected<PreviewFrame, CaptureError> fit_preview(std::span<const std::uint8_t> bgrx, std::uint32_t width,
                                                      std::uint32_t height, std::size_t stride) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0 || pixels > k_most_captured_pixels) return std::unexpected(CaptureError("Некорректный размер кадра"));
  if (stride < std::size_t{width} * 4 || bgrx.size() < stride * (height - 1) + std::size_t{width} * 4) {
    return std::unexpected(CaptureError("Не удалось прочитать кадр"));
  }
  // The larger of the two shrink factors decides, so the picture keeps its
  // proportions inside the box; a picture that fits already stays as it is.
  const double scale = std::min({1.0, double(k_preview_width) / width, double(k_preview_height) / height});
  const auto out_width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(width * scale + 0.5));
  const auto out_height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(height * scale + 0.5));
  PreviewFrame frame;
  frame.width = std::min(out_width, width);
  frame.height = std::min(out_height, height);
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  for (std::uint32_t oy = 0; oy < frame.height; ++oy) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{oy} * height / frame.height);
    const std::uint32_t y1 = std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{oy + 1} * height / frame.height));
    for (std::uint32_t ox = 0; ox < frame.width; ++ox) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{ox} * width / frame.width);
      const std::uint32_t x1 = std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{ox + 1} * width / frame.width));
      std::uint64_t blue = 0;
      std::uint64_t green = 0;
      std::uint64_t red = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = bgrx.data() + std::size_t{y} * stride;
        for (std::uint32_t x = x0; x < x1; ++x) {
          blue += row[std::size_t{x} * 4];
          green += row[std::size_t{x} * 4 + 1];
          red += row[std::size_t{x} * 4 + 2];
        }
      }
      const std::uint64_t count = std::uint64_t{y1 - y0} * (x1 - x0);
      std::uint8_t* out = frame.rgba.data() + (std::size_t{oy} * frame.width + ox) * 4;
      out[0] = static_cast<std::uint8_t>((red + count / 2) / count);
      out[1] = static_cast<std::uint8_t>((green + count / 2) / count);
      out[2] = static_cast<std::uint8_t>((blue + count / 2) / count);
      out[3] = 255;
    }
  }
  return frame;
}

std::expected<std::optional<CaptureSource>, CaptureError> CaptureSources::find_titled_window(std::string_view) const {
  return std::unexpected(CaptureError("Захват окон на этой системе недоступен"));
}

#if defined(_WIN32)

namespace {

// The Windows build has no capture layer yet (Graphics Capture comes with
// the Windows platform), so its share dialog shows the listing's failure.
class NoCaptureSources final : public CaptureSources {
 public:
  std::expected<std::vector<CaptureSource>, CaptureError> list() const override {
    return std::unexpected(CaptureError("Не удалось получить список окон и экранов"));
  }
  std::expected<PreviewFrame, CaptureError> preview(const CaptureSource&) const override {
    return std::unexpected(CaptureError("Не удалось открыть предпросмотр"));
  }
};

}  // namespace

std::shared_ptr<const CaptureSources> system_capture_sources() { return std::make_shared<NoCaptureSources>(); }

#endif

}  // namespace veska::screen_capture
