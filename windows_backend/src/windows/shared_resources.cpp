// The process-wide window class, system cursors, text rendering constants and
// whether Wine hands the windows' frames to the X window manager.

#include "veska/windows_backend/shared_resources.hpp"

#include <windows.h>
#include <dwrite_3.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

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

namespace {

/// The X11 driver's "Decorated" in `key`, none when it does not say.
std::optional<bool> wine_decorated_setting(const std::wstring& key) {
  wchar_t value[16] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Decorated", RRF_RT_REG_SZ, nullptr, value, &size) !=
          ERROR_SUCCESS ||
      value[0] == L'\0') {
    return std::nullopt;
  }
  // Wine's own reading of an option: yes, true or a digit other than 0.
  const wchar_t first = value[0];
  return first == L'y' || first == L'Y' || first == L't' || first == L'T' || (first >= L'1' && first <= L'9');
}

bool read_wine_decorates_windows() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  const std::size_t cut = program.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? program : program.substr(cut + 1);
  if (!name.empty()) {
    if (const auto own = wine_decorated_setting(L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver")) {
      return *own;
    }
  }
  return wine_decorated_setting(L"Software\\Wine\\X11 Driver").value_or(true);
}

}  // namespace

bool wine_decorates_windows() {
  static const bool decorated = read_wine_decorates_windows();
  return decorated;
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
