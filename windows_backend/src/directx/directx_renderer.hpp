#pragma once

// One window's Direct3D 11 renderer: the swap chain (for the window handle,
// or for DirectComposition), its back buffer and the paths' 4× multisampled
// target, the constants, and the eight pipelines with a record texture each
// (records as the shaders read them, record_packer.hpp). A frame is the
// window's scene drawn batch by batch in painting order; presenting shows it.
// Interface thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "directx/directx_atlas.hpp"
#include "directx/directx_devices.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/scene_reference.hpp"
#include "veska/windows_backend/shared_resources.hpp"

struct IDXGIDevice;

namespace veska::windows_backend {

/// A window's composition objects: the device, its target for the window and
/// the one visual whose content is the swap chain.
class CompositionObjects {
 public:
  virtual ~CompositionObjects() = default;
  /// The swap chain as the visual's content, the visual as the target's
  /// root, committed.
  [[nodiscard]] virtual std::expected<void, quirn::Error> set_swap_chain(IDXGISwapChain1& swap_chain) = 0;
};

/// DirectComposition, or a test's stand-in for it (Wine's answers E_NOTIMPL).
class DirectComposition {
 public:
  virtual ~DirectComposition() = default;
  [[nodiscard]] virtual std::expected<ComPtr<IDXGISwapChain1>, quirn::Error> create_swap_chain(
      IDXGIFactory6& factory, ID3D11Device& device, const DXGI_SWAP_CHAIN_DESC1& description) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<CompositionObjects>, quirn::Error> create_objects(
      IDXGIDevice& device, HWND window) = 0;
  /// S_OK when windows can be composed on `device`: a composition device and
  /// a composition swap chain can be made on it (both let go again); else
  /// the first refusing call's answer.
  [[nodiscard]] virtual HRESULT check_available(IDXGIFactory6& factory, ID3D11Device& device) = 0;
};

/// The swap chain a renderer makes, `width` × `height`: for composition
/// (stretched, premultiplied) or for the window handle.
[[nodiscard]] DXGI_SWAP_CHAIN_DESC1 swap_chain_description(UINT width, UINT height, bool composed);

/// The system's DirectComposition.
[[nodiscard]] std::shared_ptr<DirectComposition> system_direct_composition();

/// The records texture of one pipeline: 4096 texels a row, rows grown by
/// doubling up to `k_record_rows_cap` (256 MiB).
inline constexpr std::size_t k_record_rows_cap = 4096;

struct RendererOptions {
  bool direct_composition_disabled = false;
  /// DirectComposition; empty: the system's.
  std::shared_ptr<DirectComposition> composition;
  /// The glyph shading constants; empty: the process's.
  std::optional<TextRenderingParams> text;
  /// The most rows a record texture grows to; lists beyond it go in slices.
  std::size_t record_rows_cap = k_record_rows_cap;
};

class DirectXRenderer {
 public:
  /// The renderer of `window` on `devices`, its swap chain 1 × 1 until the
  /// first resize; `atlas` is the window's sprite atlas, whose textures the
  /// sprite batches sample. Errors carry "Creating DirectX renderer" over
  /// the failing step's context.
  [[nodiscard]] static std::expected<std::unique_ptr<DirectXRenderer>, quirn::Error> create(
      HWND window, const DirectXDevices& devices, std::shared_ptr<DirectXAtlas> atlas, RendererOptions options);
  ~DirectXRenderer();
  DirectXRenderer(const DirectXRenderer&) = delete;
  DirectXRenderer& operator=(const DirectXRenderer&) = delete;

  /// Draws the scene onto opaque white, or onto full transparency when
  /// `transparent`; does not present. A frame drawn is told to the atlas
  /// (which may share windows), naming this renderer as its viewer.
  [[nodiscard]] std::expected<void, quirn::Error> draw(const quirn::Scene& scene, bool transparent);
  [[nodiscard]] std::expected<void, quirn::Error> present();
  /// The swap chain and targets follow the client size (device pixels, at
  /// least 1 × 1); the same size does nothing.
  [[nodiscard]] std::expected<void, quirn::Error> resize(std::uint32_t width, std::uint32_t height);
  /// Rebuilds everything on the frame clock's new devices, up to five
  /// attempts; the atlas is reset onto them and draws are skipped until the
  /// next forced paint. Five failures end the program.
  void handle_device_lost(const DirectXDevices& devices);

  [[nodiscard]] bool skip_draws() const { return m_skip_draws; }
  void clear_skip_draws() { m_skip_draws = false; }
  [[nodiscard]] std::uint32_t width() const { return m_width; }
  [[nodiscard]] std::uint32_t height() const { return m_height; }
  [[nodiscard]] bool uses_direct_composition() const;
  [[nodiscard]] const std::shared_ptr<DirectXAtlas>& atlas() const { return m_atlas; }
  /// The records a pipeline's texture holds now ("quad_pipeline", …).
  [[nodiscard]] std::size_t record_capacity(std::string_view label) const;

  /// The frame drawn so far (before presenting), straight from the back
  /// buffer as RGBA rows: for tests and screenshots.
  [[nodiscard]] std::expected<quirn::RgbaImage, quirn::Error> read_back();

  struct Members;

 private:
  explicit DirectXRenderer(std::unique_ptr<Members> members);
  [[nodiscard]] quirn::TextureAtlas::Viewer atlas_viewer() const;
  std::unique_ptr<Members> m;
  std::shared_ptr<DirectXAtlas> m_atlas;
  std::uint32_t m_width = 1;
  std::uint32_t m_height = 1;
  bool m_skip_draws = false;
};

}  // namespace veska::windows_backend
