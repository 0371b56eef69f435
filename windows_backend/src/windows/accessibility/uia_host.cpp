#include "windows/accessibility/uia_host.hpp"

namespace veska::windows_backend {
namespace {

using ReturnRaw = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using HostFromHwnd = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
using RaiseEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, EVENTID);
using RaiseStructure = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int*, int);
using ClientsListening = BOOL(WINAPI*)();

template <typename Function>
Function find(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class SystemUiaHost final : public UiaHost {
 public:
  SystemUiaHost() {
    HMODULE module = LoadLibraryW(L"uiautomationcore.dll");
    m_return_raw = find<ReturnRaw>(module, "UiaReturnRawElementProvider");
    m_host_from_hwnd = find<HostFromHwnd>(module, "UiaHostProviderFromHwnd");
    m_raise_event = find<RaiseEvent>(module, "UiaRaiseAutomationEvent");
    m_raise_structure = find<RaiseStructure>(module, "UiaRaiseStructureChangedEvent");
    m_listening = find<ClientsListening>(module, "UiaClientsAreListening");
  }
  LRESULT return_raw_element_provider(HWND window, WPARAM wparam, LPARAM lparam,
                                      IRawElementProviderSimple* provider) override {
    return m_return_raw != nullptr ? m_return_raw(window, wparam, lparam, provider) : 0;
  }
  HRESULT host_provider_from_hwnd(HWND window, IRawElementProviderSimple** provider) override {
    if (m_host_from_hwnd == nullptr) {
      *provider = nullptr;
      return E_NOTIMPL;
    }
    return m_host_from_hwnd(window, provider);
  }
  HRESULT raise_automation_event(IRawElementProviderSimple* provider, EVENTID event) override {
    return m_raise_event != nullptr ? m_raise_event(provider, event) : E_NOTIMPL;
  }
  HRESULT raise_structure_changed(IRawElementProviderSimple* provider, int change, int* runtime_id,
                                  int length) override {
    return m_raise_structure != nullptr ? m_raise_structure(provider, change, runtime_id, length) : E_NOTIMPL;
  }
  bool clients_listening() override { return m_listening != nullptr && m_listening() != FALSE; }

 private:
  ReturnRaw m_return_raw = nullptr;
  HostFromHwnd m_host_from_hwnd = nullptr;
  RaiseEvent m_raise_event = nullptr;
  RaiseStructure m_raise_structure = nullptr;
  ClientsListening m_listening = nullptr;
};

}  // namespace

std::shared_ptr<UiaHost> system_uia_host() {
  static const std::shared_ptr<UiaHost> host = std::make_shared<SystemUiaHost>();
  return host;
}

}  // namespace veska::windows_backend
