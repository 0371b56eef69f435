// The text renderer every layout is drawn into: it never draws, it hands
// each shaped glyph run to the line being built. Pixel snapping stays on,
// runs arrive untransformed at one pixel per DIP, and underlines,
// strikethroughs and inline objects are refused (the framework draws its
// own decorations).

#include <windows.h>

#include <dwrite_3.h>
#include <oleauto.h>

#include "directwrite/directwrite_state.hpp"
#include "windows/com_object.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

template <>
struct ComBases<IDWriteTextRenderer> {
  using type = std::tuple<IDWritePixelSnapping>;
};

namespace {

/// Error information carrying a message, for the thread that gets the code.
IErrorInfo* error_info(std::string_view message) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return nullptr;
  const std::wstring wide = to_wide(message);
  create->SetDescription(const_cast<LPOLESTR>(wide.c_str()));
  IErrorInfo* info = nullptr;
  create->QueryInterface(__uuidof(IErrorInfo), reinterpret_cast<void**>(&info));
  create->Release();
  return info;
}

ComResult refused(std::string_view message) { return std::unexpected(ComFailure{E_NOTIMPL, error_info(message)}); }

struct RendererState {};

class TextRenderer final : public ComObject<RendererState, IDWriteTextRenderer> {
 public:
  TextRenderer() : ComObject(RendererState{}) {}

  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, BOOL* disabled) override {
    if (disabled == nullptr) return E_POINTER;
    *disabled = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) override {
    if (transform == nullptr) return E_POINTER;
    *transform = DWRITE_MATRIX{1, 0, 0, 1, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixels) override {
    if (pixels == nullptr) return E_POINTER;
    *pixels = 1.0F;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void* context, FLOAT, FLOAT, DWRITE_MEASURING_MODE,
                                         const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION* description,
                                         IUnknown*) override {
    return com_shim([&]() -> ComResult {
      // Only our own layouts draw into this renderer, always with a context.
      if (context == nullptr || run == nullptr) return std::unexpected(ComFailure{E_INVALIDARG, nullptr});
      auto drawn = draw_glyph_run(*static_cast<RendererContext*>(context), *run, description);
      if (drawn) return {};
      return std::unexpected(ComFailure{drawn.error().code, error_info(drawn.error().message)});
    });
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override {
    return com_shim([] { return refused("DrawUnderline unimplemented"); });
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override {
    return com_shim([] { return refused("DrawStrikethrough unimplemented"); });
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL,
                                             IUnknown*) override {
    return com_shim([] { return refused("DrawInlineObject unimplemented"); });
  }
};

}  // namespace

std::expected<DwPtr<IDWriteTextRenderer>, DirectWriteError> make_text_renderer() {
  // The only reference is the components'.
  return make_com_pointer<IDWriteTextRenderer, TextRenderer>();
}

}  // namespace veska::windows_backend
