// The process-wide window class, system cursors and text rendering constants.

#include "veska/windows_backend/shared_resources.hpp"

#include <windows.h>
#include <dwrite_3.h>

#include <map>
#include <mutex>

#include "logs.hpp"
#include "veska/quirn/fatal.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

// The module that holds the backend's code is found by the address of this.
constexpr wchar_t k_module_marker[] = L"QuirnModule";

template <typename Interface>
void release(Interface*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

TextRenderingParams compute_text_rendering_params() {
  IDWriteFactory5* factory = nullptr;
  HRESULT result = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory5),
                                       reinterpret_cast<IUnknown**>(&factory));
  if (FAILED(result)) quirn::fatal("DWriteCreateFactory: ", describe_error(result));
  IDWriteRenderingParams* first = nullptr;
  result = factory->CreateRenderingParams(&first);
  if (FAILED(result)) quirn::fatal("CreateRenderingParams: ", describe_error(result));
  IDWriteRenderingParams1* params = nullptr;
  result = first->QueryInterface(__uuidof(IDWriteRenderingParams1), reinterpret_cast<void**>(&params));
  release(first);
  if (FAILED(result)) quirn::fatal("IDWriteRenderingParams1: ", describe_error(result));
  const TextRenderingParams out =
      text_rendering_params_for(params->GetGamma(), params->GetGrayscaleEnhancedContrast(),
                                params->GetEnhancedContrast(), params->GetPixelGeometry() == DWRITE_PIXEL_GEOMETRY_BGR);
  release(params);
  release(factory);
  return out;
}

}  // namespace

void register_window_class(WindowProcedure procedure, void* icon) {
  static std::once_flag registered;
  std::call_once(registered, [&] {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            k_module_marker, &module)) {
      quirn::fatal("Unable to get module handle: ", describe_last_error());
    }
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = reinterpret_cast<WNDPROC>(procedure);
    window_class.hInstance = module;
    window_class.hIcon = static_cast<HICON>(icon);
    window_class.hbrBackground = CreateSolidBrush(RGB(0, 0, 0));
    window_class.lpszClassName = k_ui_window_class.data();
    // Not checked: a refused class shows as the first window's creation error.
    RegisterClassW(&window_class);
  });
}

void* system_cursor(std::uint32_t identifier) {
  // One cell per identifier; a cursor is loaded at most once, also when that fails.
  static std::mutex guard;
  static std::map<std::uint32_t, void*> cells;
  const std::lock_guard lock(guard);
  if (const auto found = cells.find(identifier); found != cells.end()) return found->second;
  HANDLE cursor = LoadImageW(nullptr, MAKEINTRESOURCEW(identifier), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  if (cursor == nullptr) k_platform_log.error("Loading system cursor ", identifier, ": ", describe_last_error());
  cells.emplace(identifier, cursor);
  return cursor;
}

const TextRenderingParams& text_rendering_params() {
  static const TextRenderingParams params = compute_text_rendering_params();
  return params;
}

}  // namespace veska::windows_backend
