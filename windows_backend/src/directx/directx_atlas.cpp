/*
 * Keeps the GPU textures behind a sprite atlas in three lists, one per texture kind, with a
 * texture's index as its place in the list. The atlas creates, fills and drops textures through
 * this store, while the renderer asks for a view and a texture by id and gets references of its
 * own. The lists are touched only under the mutex; the Direct3D calls are made outside it. The two
 * free functions at the end tie a store to an atlas, once at the start and again when the device
 * is replaced.
 */
#include "directx/directx_atlas.hpp"

#include <utility>

namespace veska::windows_backend {

namespace {

// Subpixel leaves the switch and takes the RGBA format at the end, as would a value outside the
// enumeration. The bytes given to upload must be laid out in the kind's format.
DXGI_FORMAT format_of(quirn::SpriteTextureKind kind) {
  switch (kind) {
    case quirn::SpriteTextureKind::Monochrome:
      return DXGI_FORMAT_R8_UNORM;
    case quirn::SpriteTextureKind::Polychrome:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    case quirn::SpriteTextureKind::Subpixel:
      break;
  }
  return DXGI_FORMAT_R8G8B8A8_UNORM;
}

// The remainder keeps the index inside the three lists whatever value the kind holds.
std::size_t list_of(quirn::SpriteTextureId id) { return static_cast<std::size_t>(id.kind) % 3; }

}  // namespace

DirectXAtlasTextures::DirectXAtlasTextures(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context)
    : m_device(std::move(device)), m_context(std::move(context)) {}

std::expected<void, quirn::AtlasError> DirectXAtlasTextures::create_texture(quirn::SpriteTextureId id,
                                                                            std::int32_t width, std::int32_t height) {
  // Sizes are refused here while they are signed: cast to UINT, a width of -1 would ask for
  // 4294967295 texels.
  if (!m_device || width <= 0 || height <= 0) return std::unexpected(quirn::AtlasError{"failed to allocate"});
  D3D11_TEXTURE2D_DESC description{};
  description.Width = static_cast<UINT>(width);
  description.Height = static_cast<UINT>(height);
  description.MipLevels = 1;
  description.ArraySize = 1;
  description.Format = format_of(id.kind);
  description.SampleDesc.Count = 1;
  description.Usage = D3D11_USAGE_DEFAULT;
  description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // Both objects are made in a local slot. If the view fails, the texture is released with the
  // slot and the list stays as it was.
  Slot slot;
  if (FAILED(m_device->CreateTexture2D(&description, nullptr, slot.texture.GetAddressOf())) ||
      FAILED(m_device->CreateShaderResourceView(slot.texture.Get(), nullptr, slot.view.GetAddressOf()))) {
    return std::unexpected(quirn::AtlasError{"failed to allocate"});
  }
  const std::lock_guard lock(m_mutex);
  std::vector<Slot>& list = m_slots[list_of(id)];
  // Growing fills the gap with empty slots: index 4 in a list of 2 makes it 5 long, with slots 2
  // and 3 empty until they are created.
  if (list.size() <= id.index) list.resize(id.index + 1);
  list[id.index] = std::move(slot);
  return {};
}

void DirectXAtlasTextures::upload(const quirn::SpriteTile& tile, std::span<const std::uint8_t> bytes) {
  // The look-up returns a counted reference, so the texture lives through the copy even if its
  // slot is dropped meanwhile. An unknown texture or empty tile is skipped without an error.
  ComPtr<ID3D11Texture2D> target = texture(tile.texture_id);
  if (!target || tile.width <= 0 || tile.height <= 0) return;
  // Right and bottom are exclusive: a tile at x = 10 that is 20 wide covers columns 10 to 29 and
  // gives right = 30.
  const D3D11_BOX box{static_cast<UINT>(tile.x), static_cast<UINT>(tile.y), 0,
                      static_cast<UINT>(tile.x + tile.width), static_cast<UINT>(tile.y + tile.height), 1};
  // Rows are taken as tightly packed, so `bytes` must hold at least pitch × height. At 4 bytes per
  // pixel a 20 pixel wide tile has a pitch of 80.
  const auto pitch = static_cast<UINT>(tile.width * quirn::bytes_per_pixel(tile.texture_id.kind));
  m_context->UpdateSubresource(target.Get(), 0, &box, bytes.data(), pitch, 0);
}

void DirectXAtlasTextures::drop_texture(quirn::SpriteTextureId id) {
  const std::lock_guard lock(m_mutex);
  std::vector<Slot>& list = m_slots[list_of(id)];
  // The slot is emptied, not erased, as erasing would shift the later textures away from their
  // ids.
  if (id.index < list.size()) list[id.index] = {};
}

// To be called with m_mutex held, and the pointer must not be kept past it: create_texture may
// grow the list and move every slot.
const DirectXAtlasTextures::Slot* DirectXAtlasTextures::find(quirn::SpriteTextureId id) const {
  const std::vector<Slot>& list = m_slots[list_of(id)];
  return id.index < list.size() && list[id.index].texture ? &list[id.index] : nullptr;
}

ComPtr<ID3D11ShaderResourceView> DirectXAtlasTextures::view(quirn::SpriteTextureId id) const {
  const std::lock_guard lock(m_mutex);
  const Slot* slot = find(id);
  return slot ? slot->view : nullptr;
}

ComPtr<ID3D11Texture2D> DirectXAtlasTextures::texture(quirn::SpriteTextureId id) const {
  const std::lock_guard lock(m_mutex);
  const Slot* slot = find(id);
  return slot ? slot->texture : nullptr;
}

DirectXAtlas make_directx_atlas(const DirectXDevices& devices) {
  auto textures = std::make_shared<DirectXAtlasTextures>(devices.device, devices.device_context);
  auto atlas = std::make_shared<quirn::TextureAtlas>(textures, k_directx_atlas_max_texture_bytes);
  return {std::move(textures), std::move(atlas)};
}

// The atlas object itself stays, so whoever shares it sees the change. Only the store is replaced,
// and the old textures go when their last holder lets go.
void reset_directx_atlas(DirectXAtlas& atlas, const DirectXDevices& devices) {
  atlas.textures = std::make_shared<DirectXAtlasTextures>(devices.device, devices.device_context);
  atlas.atlas->reset(atlas.textures);
}

}  // namespace veska::windows_backend
