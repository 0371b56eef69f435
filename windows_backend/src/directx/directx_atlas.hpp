#pragma once

// A window's sprite atlas on Direct3D 11: quirn's texture atlas (per-kind
// texture lists, the key map, the lock, slots reused as textures empty) over
// textures of this device, R8 for monochrome, BGRA for polychrome and RGBA
// for subpixel tiles, each with its shader-resource view for the renderer.

#include <memory>
#include <mutex>
#include <vector>

#include "directx/directx_devices.hpp"
#include "veska/quirn/atlas.hpp"

namespace veska::windows_backend {

class DirectXAtlasTextures final : public quirn::AtlasTextureStore {
 public:
  DirectXAtlasTextures(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context);

  std::expected<void, quirn::AtlasError> create_texture(quirn::SpriteTextureId id, std::int32_t width,
                                                        std::int32_t height) override;
  void upload(const quirn::SpriteTile& tile, std::span<const std::uint8_t> bytes) override;
  void drop_texture(quirn::SpriteTextureId id) override;
  [[nodiscard]] std::string_view upload_log_target() const override { return "windows_backend::directx_atlas"; }
  [[nodiscard]] std::string_view upload_log_name() const override { return "DirectXAtlasTexture::upload"; }

  /// The texture of a tile's id and its view, for drawing; null when the slot
  /// is empty. The renderer holds its own reference while it draws.
  [[nodiscard]] ComPtr<ID3D11ShaderResourceView> view(quirn::SpriteTextureId id) const;
  [[nodiscard]] ComPtr<ID3D11Texture2D> texture(quirn::SpriteTextureId id) const;

 private:
  struct Slot {
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11ShaderResourceView> view;
  };
  const Slot* find(quirn::SpriteTextureId id) const;

  ComPtr<ID3D11Device> m_device;
  ComPtr<ID3D11DeviceContext> m_context;
  /// Guards the lists for the renderer's lookups; the atlas holds its own
  /// lock around every other call.
  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots[3];
};

/// The most bytes a window's atlas textures keep once a frame is drawn (the
/// OpenGL renderer's bound): past it the textures no window's last frame
/// samples go, least recently used first.
inline constexpr std::size_t k_directx_atlas_max_texture_bytes = quirn::TextureAtlas::k_max_texture_bytes;

/// The atlas and its textures on one device.
struct DirectXAtlas {
  std::shared_ptr<DirectXAtlasTextures> textures;
  std::shared_ptr<quirn::TextureAtlas> atlas;
};
[[nodiscard]] DirectXAtlas make_directx_atlas(const DirectXDevices& devices);

/// After a device loss: every tile and texture forgotten, new textures made
/// on the new device.
void reset_directx_atlas(DirectXAtlas& atlas, const DirectXDevices& devices);

}  // namespace veska::windows_backend
