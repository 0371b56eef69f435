/*
 * Reads the system's foreground colour from a Windows runtime settings object and hands its red,
 * green and blue to appearance_of_foreground, which picks the window appearance. Each call
 * activates its own object and keeps nothing afterwards. The calling thread must already have an
 * apartment, since nothing here joins one; a failure at any step returns that step's described
 * HRESULT.
 */
#include "veska/windows_backend/system_appearance.hpp"

#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include "wide_text.hpp"

namespace veska::windows_backend {
namespace {

/// Windows.UI.Color: alpha, red, green, blue.
struct UiColor {
  BYTE a, r, g, b;
};

/// The one method of the interface settings' third interface that is read
/// here; its place follows IInspectable's three.
struct UiSettingsColors : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetColorValue(int color_type, UiColor* value) = 0;
};

constexpr GUID k_iid_ui_settings_colors{0x03021BE4, 0x5254, 0x4781, {0x81, 0x94, 0x51, 0x68, 0xF7, 0xD0, 0x6D, 0x7B}};
constexpr int k_foreground = 1;

}  // namespace

std::expected<quirn::WindowAppearance, quirn::Error> system_appearance() {
  const auto fail = [](HRESULT hr) { return std::unexpected(quirn::Error(describe_error(hr))); };
  static constexpr wchar_t k_class[] = L"Windows.UI.ViewManagement.UISettings";
  HSTRING name = nullptr;
  // The length leaves out the terminating null that std::size counts in the array.
  if (const HRESULT hr = WindowsCreateString(k_class, static_cast<UINT32>(std::size(k_class) - 1), &name); FAILED(hr)) {
    return fail(hr);
  }
  IInspectable* settings = nullptr;
  const HRESULT activated = RoActivateInstance(name, &settings);
  WindowsDeleteString(name);
  if (FAILED(activated)) return fail(activated);
  UiSettingsColors* colors = nullptr;
  const HRESULT queried = settings->QueryInterface(k_iid_ui_settings_colors, reinterpret_cast<void**>(&colors));
  // A successful query holds its own reference, so the first pointer goes before the check and
  // neither path leaks it.
  settings->Release();
  if (FAILED(queried)) return fail(queried);
  UiColor foreground{};
  const HRESULT read = colors->GetColorValue(k_foreground, &foreground);
  colors->Release();
  if (FAILED(read)) return fail(read);
  return appearance_of_foreground(foreground.r, foreground.g, foreground.b);
}

}  // namespace veska::windows_backend
