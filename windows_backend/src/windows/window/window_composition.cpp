/*
 * Turns a window's requested look into calls on the desktop compositor. The free functions choose
 * attribute values and accent records and check the Windows build where a feature needs one; they
 * reach the system only through the WindowComposition they are given. SystemComposition is the
 * real one: it finds the version and accent calls by name at run time and sets the other
 * attributes through DWM. It holds no state of its own, so one shared instance serves every
 * caller.
 */
#include "windows/window/window_composition.hpp"

#include <windows.h>

#include <dwmapi.h>

#include <memory>

#include "logs.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

/// The version record RtlGetVersion fills (its wide form).
struct OsVersionInfo {
  // Filled in before the call, because RtlGetVersion expects the caller to state the record's
  // size.
  ULONG size = sizeof(OsVersionInfo);
  ULONG major = 0;
  ULONG minor = 0;
  ULONG build = 0;
  ULONG platform = 0;
  WCHAR service_pack[128]{};
};

/// What SetWindowCompositionAttribute takes.
struct CompositionAttributeData {
  DWORD attribute = 0;
  void* data = nullptr;
  SIZE_T size = 0;
};
constexpr DWORD k_accent_policy_attribute = 0x13;

using RtlGetVersionFn = LONG(WINAPI*)(OsVersionInfo*);
using SetCompositionFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);

class SystemComposition final : public WindowComposition {
 public:
  std::uint32_t windows_build() override {
    // Through ntdll: GetVersionEx answers what the program's manifest claims.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return 0;
    auto get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) return 0;
    OsVersionInfo info;
    // A zero status means success. A failure gives build 0, which is below both minimum builds, so
    // accents and backdrops are then skipped.
    if (get_version(&info) != 0) return 0;
    return info.build;
  }

  bool set_attribute(HWND window, DWORD attribute, DWORD value) override {
    return SUCCEEDED(DwmSetWindowAttribute(window, attribute, &value, sizeof value));
  }

  void set_accent_policy(HWND window, const AccentPolicy& accent) override {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (user32 == nullptr) {
      k_window_log.error("Unable to get user32.dll handle: ", describe_last_error());
      return;
    }
    // Looked up by name, so a system without this export gets no accent and no error.
    auto set_composition = reinterpret_cast<SetCompositionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
    if (set_composition == nullptr) return;
    // The call takes a pointer to non-const data, so it is handed a local copy and the caller's
    // record can't change.
    AccentPolicy record = accent;
    CompositionAttributeData data{k_accent_policy_attribute, &record, sizeof record};
    // What the compositor makes of it shows in the frames; the answer says nothing more.
    (void)set_composition(window, &data);
  }
};

// Blur alone carries a gradient colour and no flags: state 4 gives {4, 0, 0x01000000, 0}, while
// state 2 gives {2, 2, 0, 0}.
void accent(WindowComposition& composition, HWND window, std::uint32_t state) {
  if (composition.windows_build() < k_accent_policy_build) return;
  AccentPolicy policy;
  policy.state = state;
  policy.flags = state == k_accent_blur_behind ? 0 : 2;
  policy.gradient_color = state == k_accent_blur_behind ? 0x01000000U : 0;
  composition.set_accent_policy(window, policy);
}

void backdrop(WindowComposition& composition, HWND window, DWORD kind) {
  // Build 22621 itself passes; on 22000 the call returns and the window keeps the look it had.
  if (composition.windows_build() < k_system_backdrop_build) return;
  (void)composition.set_attribute(window, k_dwm_system_backdrop_type, kind);
}

}  // namespace

std::shared_ptr<WindowComposition> system_window_composition() {
  // Created at the first call and kept until the program ends; callers share ownership of the same
  // object.
  static const std::shared_ptr<WindowComposition> system = std::make_shared<SystemComposition>();
  return system;
}

void apply_background_appearance(WindowComposition& composition, HWND window,
                                 quirn::WindowBackgroundAppearance appearance) {
  using Kind = quirn::WindowBackgroundAppearance;
  // The accent kinds leave a backdrop set before, and the backdrops the accent.
  switch (appearance) {
    case Kind::Opaque:
      // Opaque sends the disabled state instead of skipping the call, which undoes an earlier
      // transparent or blurred accent.
      accent(composition, window, k_accent_disabled);
      return;
    case Kind::Transparent:
      accent(composition, window, k_accent_transparent_gradient);
      return;
    case Kind::Blurred:
      accent(composition, window, k_accent_blur_behind);
      return;
    case Kind::MicaBackdrop:
      backdrop(composition, window, 2);
      return;
    case Kind::MicaAltBackdrop:
      backdrop(composition, window, 4);
      return;
  }
}

void set_window_dark_mode(WindowComposition& composition, HWND window, quirn::WindowAppearance appearance) {
  const bool dark = appearance == quirn::WindowAppearance::Dark || appearance == quirn::WindowAppearance::VibrantDark;
  // The attribute is written for light too, so a window that was dark changes back.
  if (!composition.set_attribute(window, k_dwm_use_immersive_dark_mode, dark ? 1 : 0)) {
    k_window_log.error("unable to set the window frame's dark mode");
  }
}

// The three settings are independent and no build is checked: if one is refused, the others are
// still tried.
void apply_window_frame_style(WindowComposition& composition, HWND window) {
  (void)composition.set_attribute(window, k_dwm_window_corner_preference, 1);
  (void)composition.set_attribute(window, k_dwm_border_color, 0xFFFFFFFEU);
  (void)composition.set_attribute(window, k_dwm_nc_rendering_policy, 1);
}

}  // namespace veska::windows_backend
