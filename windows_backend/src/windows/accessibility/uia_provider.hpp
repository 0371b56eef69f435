#pragma once

// The window's UI Automation provider over the framework's accessibility
// tree: one provider per node (name, control type, bounds, states, the
// structure), the root answering for the window, and the invoke, value and
// toggle patterns carried to the framework as action requests. Clients call
// from their own threads: the tree is read under the share's lock, and a
// node gone since the last frame answers UIA_E_ELEMENTNOTAVAILABLE.

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "veska/quirn/accessibility.hpp"
#include "windows/accessibility/uia_host.hpp"

// The pattern interfaces (Windows' own identifiers; mingw-w64 does not declare them).
MIDL_INTERFACE("54fcb24b-e18e-47a2-b4d3-eccbe77599a2")
VeskaUiaInvokeProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
__CRT_UUID_DECL(VeskaUiaInvokeProvider, 0x54fcb24b, 0xe18e, 0x47a2, 0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2)
MIDL_INTERFACE("c7935180-6fb3-4201-b174-7df73adbf64a")
VeskaUiaValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR * value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL * read_only) = 0;
};
__CRT_UUID_DECL(VeskaUiaValueProvider, 0xc7935180, 0x6fb3, 0x4201, 0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a)
MIDL_INTERFACE("56d00bd0-c4f4-433c-a836-1a52a57e0892")
VeskaUiaToggleProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  /// 0 off, 1 on, 2 indeterminate.
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};
__CRT_UUID_DECL(VeskaUiaToggleProvider, 0x56d00bd0, 0xc4f4, 0x433c, 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92)

namespace veska::windows_backend {

/// Windows' UI Automation numbers used here.
inline constexpr EVENTID k_uia_focus_changed_event = 20005;
inline constexpr int k_uia_children_invalidated = 2;

/// What the window and the providers share.
struct AccessibilityShare {
  /// Recursive: a client's first request asks the framework for its tree
  /// under this lock, and the framework answers by drawing a frame whose
  /// update comes back here on the same thread.
  std::recursive_mutex mutex;
  quirn::AccessibilityAdapter adapter;
  /// Each node's parent in the client's tree.
  std::map<std::uint64_t, std::uint64_t> parents;
  HWND hwnd = nullptr;
  float scale = 1.0f;
  std::shared_ptr<UiaHost> host;
  std::optional<std::uint64_t> reported_focus;
};

/// The provider of one node (the caller owns the reference).
[[nodiscard]] IRawElementProviderSimple* make_node_provider(const std::shared_ptr<AccessibilityShare>& share,
                                                           std::uint64_t id);
/// WM_GETOBJECT: the root provider to a UI Automation client; nothing for
/// other object ids.
[[nodiscard]] std::optional<LRESULT> handle_get_object(const std::shared_ptr<AccessibilityShare>& share, WPARAM wparam,
                                                       LPARAM lparam);
/// A frame's update: applied to the client's tree, then a new focus and a
/// new structure are raised as events.
void update_accessibility(const std::shared_ptr<AccessibilityShare>& share, const quirn::AccessibilityUpdate& update);
/// The window gained or lost the focus.
void accessibility_window_focused(const std::shared_ptr<AccessibilityShare>& share, bool focused);
/// The control type UI Automation shows for a role.
[[nodiscard]] int uia_control_type(quirn::AccessibilityRole role);

}  // namespace veska::windows_backend
