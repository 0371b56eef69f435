#pragma once

// What the UI Automation core does for the window's provider: hand the root
// to a client asking through WM_GETOBJECT, give the window's own host
// provider, and raise events. The system's is uiautomationcore.dll, found at
// run time; tests record instead (Wine's client side does not work).

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <memory>

namespace veska::windows_backend {

class UiaHost {
 public:
  virtual ~UiaHost() = default;
  virtual LRESULT return_raw_element_provider(HWND window, WPARAM wparam, LPARAM lparam,
                                              IRawElementProviderSimple* provider) = 0;
  virtual HRESULT host_provider_from_hwnd(HWND window, IRawElementProviderSimple** provider) = 0;
  virtual HRESULT raise_automation_event(IRawElementProviderSimple* provider, EVENTID event) = 0;
  virtual HRESULT raise_structure_changed(IRawElementProviderSimple* provider, int change,
                                          int* runtime_id, int length) = 0;
  /// Whether a client listens for events at all.
  [[nodiscard]] virtual bool clients_listening() = 0;
};

/// uiautomationcore.dll's functions; each missing one answers failure.
[[nodiscard]] std::shared_ptr<UiaHost> system_uia_host();

}  // namespace veska::windows_backend
