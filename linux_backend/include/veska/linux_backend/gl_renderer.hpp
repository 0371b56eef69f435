#pragma once

/// The OpenGL renderer of the frame scene: EGL with an OpenGL 4.3 core
/// context, the scene's record lists uploaded as raw 32-bit words into
/// shader storage buffers and decoded by the shaders at the records' own
/// offsets, eight pipelines with growable instance buffers, paths through a
/// 4× multisampled target resolved by a blit, and the atlas textures. It
/// draws into an offscreen target of the window's size, which a window
/// copies to its surface and an offscreen renderer reads back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/scene_reference.hpp"

namespace veska::linux_backend {

/// A failure of the graphics stack: context texts over a cause, outermost
/// first, joined by ": ".
struct GpuError {
  std::string message;
};

/// The pipelines in the order the renderer holds them.
enum class PipelineKind : std::uint8_t {
  Shadow,
  Quad,
  PathRasterization,
  PathSprite,
  Underline,
  MonochromeSprite,
  SubpixelSprite,
  PolychromeSprite,
};
inline constexpr int k_pipeline_count = 8;

/// What the driver says of itself (from the GL strings).
struct GpuSpecs {
  bool is_software_emulated = false;
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
};

/// The text system's gamma and contrast settings on Linux (grayscale glyphs).
[[nodiscard]] quirn::TextShadingParams linux_text_shading_params();

/// The EGL display and the one OpenGL context every renderer of the process
/// shares. Surfaceless (no display server) or on an X11 display.
class GlDevice {
 public:
  /// A device on Mesa's surfaceless platform: renders offscreen only.
  [[nodiscard]] static std::expected<std::shared_ptr<GlDevice>, GpuError> create_surfaceless();
  /// A device on one EGL device's own display (`egl_device` is an
  /// `EGLDeviceEXT`): the chosen adapter, offscreen only.
  [[nodiscard]] static std::expected<std::shared_ptr<GlDevice>, GpuError> create_on_device(void* egl_device);
  /// A device on an X11 display (`x_display` is the Xlib `Display*`) whose
  /// window surfaces have the visual `visual_id`, or `alpha_visual_id` (a
  /// 32-bit visual; 0: none) for windows with an alpha channel. With an
  /// `egl_device` (`EGLDeviceEXT`) the display is opened on that adapter,
  /// which needs EGL_EXT_explicit_device; without, EGL picks.
  [[nodiscard]] static std::expected<std::shared_ptr<GlDevice>, GpuError> create_for_x11(
      void* x_display, unsigned long visual_id, unsigned long alpha_visual_id = 0, void* egl_device = nullptr);
  ~GlDevice();
  GlDevice(const GlDevice&) = delete;
  GlDevice& operator=(const GlDevice&) = delete;

  [[nodiscard]] GpuSpecs specs() const;
  /// True when the driver reports that the context was lost (a GPU reset).
  [[nodiscard]] bool context_lost() const;
  /// Windows of the alpha visual can be drawn (the display has one, and the
  /// context serves both configurations).
  [[nodiscard]] bool has_alpha_windows() const;
  /// Makes the context current on this thread without a surface.
  void make_current() const;

  struct Impl;
  [[nodiscard]] Impl& impl() const { return *m_impl; }

 private:
  explicit GlDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

class GlRenderer {
 public:
  /// A renderer drawing into a `width` × `height` offscreen target.
  [[nodiscard]] static std::expected<std::unique_ptr<GlRenderer>, GpuError> create(
      std::shared_ptr<GlDevice> device, std::int32_t width, std::int32_t height,
      quirn::TextShadingParams params = linux_text_shading_params());
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  /// Draws one finished scene over a target cleared to `clear`. The target
  /// keeps the frame: when the scene's damage was noted against the frame
  /// drawn last (with the same clear colour), only the damage is cleared and
  /// redrawn, from the scene culled to it; otherwise the whole target.
  [[nodiscard]] std::expected<void, GpuError> draw(const quirn::Scene& scene,
                                                   quirn::ClearColor clear = quirn::ClearColor::OpaqueWhite);
  /// The colour an opaque clear fills the target with (8-bit RGB; white
  /// unless set): a window's own background, so what its frame leaves
  /// uncovered matches what the window showed before it.
  void set_opaque_clear_rgb(std::uint32_t rgb);
  /// The rectangles the last `draw` redrew: the whole target, the damage, or
  /// none for a frame that changed nothing.
  [[nodiscard]] std::span<const quirn::PixelRect> last_redrawn() const;
  /// Lets go of the device before it is replaced (another graphics adapter,
  /// or a lost context that every window shares): the window surface is
  /// destroyed and every other object of the context forgotten, as it goes
  /// with the context. Nothing may be drawn until `attach`.
  void detach();
  /// Builds the renderer anew on `device`: targets, pipelines at their first
  /// capacities and an empty atlas, whose entries the framework uploads again.
  [[nodiscard]] std::expected<void, GpuError> attach(std::shared_ptr<GlDevice> device);

  /// Waits until the GPU has finished every frame drawn so far.
  void finish() const;
  /// Waits for the frame and reads the target back, rows from the top.
  [[nodiscard]] quirn::RgbaImage read_pixels() const;
  /// Follows the window's size in device pixels (at least 1 × 1).
  [[nodiscard]] std::expected<void, GpuError> resize(std::int32_t width, std::int32_t height);
  /// Shows the drawn frame in an X11 window: copied onto the window's EGL
  /// surface and swapped, telling the swap only the rectangles redrawn since
  /// the last one where EGL has swaps with damage; on a software rasteriser
  /// without those, read back and put into the window as images (whole or
  /// the changed rectangles), with no EGL surface at all. Nothing when the
  /// frames since changed nothing. `x_window` is the X11 window id the
  /// surface was made for on first use; `with_alpha`: the window has the
  /// device's alpha visual.
  [[nodiscard]] std::expected<void, GpuError> present_to_x11_window(unsigned long x_window, bool with_alpha = false);
  /// Whether the window presented to has an EGL surface (see present_to_x11_window).
  /// Test seam: for the tests of the window's presentation.
  [[nodiscard]] bool has_window_surface() const;
  /// Whether a present found its window destroyed (by another client): it
  /// failed without asking EGL for a surface of it.
  [[nodiscard]] bool window_gone() const;
  /// Forgets the surface and graphics context made for a window that is going away.
  void release_window_surface();

  /// An atlas texture's pixels read back in the atlas's formats (one byte
  /// monochrome, BGRA polychrome, RGBA subpixel); nothing for an empty slot.
  struct TexturePixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
  };
  /// Test seam: for the tests that read back what an atlas texture holds.
  [[nodiscard]] std::optional<TexturePixels> texture_pixels(quirn::SpriteTextureId id) const;

  /// The sprite atlas whose textures this renderer samples.
  [[nodiscard]] const std::shared_ptr<quirn::TextureAtlas>& atlas() const;
  /// Instance records a pipeline's buffer holds now.
  [[nodiscard]] std::uint32_t capacity(PipelineKind kind) const;
  /// Where the path target's four samples lie, from each pixel's top-left.
  /// Test seam: for the tests that compare the paths' coverage with the reference.
  [[nodiscard]] quirn::SamplePositions sample_positions() const;
  [[nodiscard]] std::int32_t width() const;
  [[nodiscard]] std::int32_t height() const;

  struct Impl;

 private:
  explicit GlRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace veska::linux_backend
