#pragma once

/// Pictures: `ImageSource` is an image value (encoded bytes whose id is a hash
/// of their content, or decoded frames with a fresh id), and `img()` draws
/// one. Encoded images are decoded once per app through the installed image
/// decoder (image_decoder.hpp) on the background executor, and drawn from the
/// frame after they are ready; animated ones (GIF, WebP) advance by their
/// frame delays, counted from when they were first drawn under their nearest
/// enclosing element id (so a new id plays the animation again from frame 0),
/// or from the image's first drawing when no ancestor has an id.
/// `Window::drop_image(id)` frees an image's tiles and decoded frames; video
/// frames are images with fresh ids whose predecessor is dropped.
///
///   img(ImageSource::from_bytes(std::move(png))).size(120).rounded(12).object_fit(ObjectFit::Cover)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/image_decoder.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

/// How a picture fills its element: stretched (Fill), whole inside it,
/// centred (Contain), covering it, centred and cut (Cover), at its own size,
/// centred (None), or like None but shrunk like Contain when larger (ScaleDown).
enum class ObjectFit : std::uint8_t { Fill, Contain, Cover, None, ScaleDown };

enum class PixelOrder : std::uint8_t { Bgra, Rgba };

/// Decoded frames under an id.
struct RenderImage {
  std::uint64_t id = 0;
  DecodedImage image;
};

/// A 64-bit hash of encoded bytes: equal bytes give the same image id.
std::uint64_t image_content_hash(std::span<const std::uint8_t> bytes);
/// An id no content hash and no other fresh id takes.
std::uint64_t fresh_image_id();

class ImageSource {
 public:
  /// Encoded bytes; the format is recognised from the first bytes. They are
  /// decoded within `limits`; the same bytes under other limits are another
  /// image (another id), so a picture refused under one caller's limits is
  /// never shown as another caller's.
  static ImageSource from_bytes(std::vector<std::uint8_t> bytes, const ImageLimits& limits = {});
  static ImageSource from_bytes(std::vector<std::uint8_t> bytes, ImageFormat format, const ImageLimits& limits = {});
  /// Frames already decoded (straight-alpha BGRA), under a fresh id.
  static ImageSource from_frames(DecodedImage image);
  /// One video frame, under a fresh id; RGBA pixels are turned into BGRA in
  /// place. Once the image's last holder lets go, `give_back` (when set)
  /// receives the pixels' buffer for the producer's next frame, on that
  /// holder's thread.
  static ImageSource from_video_frame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                                      PixelOrder order, std::function<void(std::vector<std::uint8_t>)> give_back = {});

  std::uint64_t id() const { return m_id; }
  /// The encoded bytes' format, when known (nothing for decoded frames).
  std::optional<ImageFormat> format() const { return m_format; }
  const std::shared_ptr<const std::vector<std::uint8_t>>& bytes() const { return m_bytes; }
  /// What decoding the encoded bytes may cost.
  const ImageLimits& limits() const { return m_limits; }
  const std::shared_ptr<const RenderImage>& decoded() const { return m_decoded; }

 private:
  std::uint64_t m_id = 0;
  std::optional<ImageFormat> m_format;
  ImageLimits m_limits;
  std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
  std::shared_ptr<const RenderImage> m_decoded;
};

/// The element showing an image: its size comes from its style, or the
/// picture's own size once decoded.
class Img final : public Element, public StyleMethods<Img> {
 public:
  explicit Img(ImageSource source) : m_source(std::move(source)) {}
  Style& style() { return m_style; }
  Img& object_fit(ObjectFit fit) & {
    m_fit = fit;
    return *this;
  }
  Img&& object_fit(ObjectFit fit) && { return std::move(this->object_fit(fit)); }
  Img& grayscale(bool on = true) & {
    m_grayscale = on;
    return *this;
  }
  Img&& grayscale(bool on = true) && { return std::move(this->grayscale(on)); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

  /// Where a picture of `image` size is drawn in `bounds`, and which part of
  /// it (in its own pixels): Cover cuts the picture rather than overflowing,
  /// so rounded corners stay on the element's corners.
  struct Placement {
    Bounds bounds;
    Bounds source;
  };
  static Placement place(ObjectFit fit, Size image, Bounds bounds);

 private:
  ImageSource m_source;
  Style m_style;
  ObjectFit m_fit = ObjectFit::Contain;
  bool m_grayscale = false;
};

Img img(ImageSource source);

}  // namespace veska::quirn
