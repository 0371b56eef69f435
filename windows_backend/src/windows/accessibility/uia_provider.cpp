#include "windows/accessibility/uia_provider.hpp"

#include <oleauto.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "logs.hpp"
#include "windows/com_object.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

using quirn::AccessibilityAction;
using quirn::AccessibilityNode;
using quirn::AccessibilityRole;

constexpr HRESULT k_element_not_available = static_cast<HRESULT>(0x80040201);
/// The object id a UI Automation client asks WM_GETOBJECT for.
constexpr LONG k_uia_root_object_id = -25;

// Property numbers.
constexpr PROPERTYID k_bounding_rectangle = 30001;
constexpr PROPERTYID k_control_type = 30003;
constexpr PROPERTYID k_name = 30005;
constexpr PROPERTYID k_has_keyboard_focus = 30008;
constexpr PROPERTYID k_is_keyboard_focusable = 30009;
constexpr PROPERTYID k_is_enabled = 30010;
constexpr PROPERTYID k_automation_id = 30011;
constexpr PROPERTYID k_help_text = 30013;
constexpr PROPERTYID k_is_password = 30019;
constexpr PROPERTYID k_value_value = 30045;
constexpr PROPERTYID k_toggle_state = 30086;
// Pattern numbers.
constexpr PATTERNID k_invoke_pattern = 10000;
constexpr PATTERNID k_value_pattern = 10002;
constexpr PATTERNID k_toggle_pattern = 10015;

struct NodeState {
  std::weak_ptr<AccessibilityShare> share;
  std::uint64_t id = 0;
};

bool has_action(const AccessibilityNode& node, AccessibilityAction action) {
  return std::ranges::find(node.actions, action) != node.actions.end();
}
bool is_text_input(const AccessibilityNode& node) {
  return node.role == AccessibilityRole::TextInput || node.role == AccessibilityRole::MultilineTextInput ||
         node.role == AccessibilityRole::PasswordInput;
}
bool toggles(const AccessibilityNode& node) { return node.states.checked.has_value(); }
bool invokes(const AccessibilityNode& node) { return has_action(node, AccessibilityAction::Click) && !toggles(node); }
bool has_value(const AccessibilityNode& node) { return is_text_input(node) || (node.value && !node.range); }

void set_string(VARIANT* out, const std::optional<std::string>& text) {
  if (!text) return;
  const std::wstring wide = to_wide(*text);
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}
void set_bool(VARIANT* out, bool value) {
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

class NodeProvider final
    : public ComObject<NodeState, IRawElementProviderSimple, IRawElementProviderFragment, IRawElementProviderFragmentRoot,
                       VeskaUiaInvokeProvider, VeskaUiaValueProvider, VeskaUiaToggleProvider> {
 public:
  explicit NodeProvider(NodeState state) : ComObject(std::move(state)) {}

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    if (options == nullptr) return E_POINTER;
    *options = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider | ProviderOptions_UseComThreading);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return read([&](AccessibilityShare&, const AccessibilityNode& node) -> HRESULT {
      void* found = nullptr;
      if (pattern == k_invoke_pattern && invokes(node)) {
        found = static_cast<VeskaUiaInvokeProvider*>(this);
      } else if (pattern == k_value_pattern && has_value(node)) {
        found = static_cast<VeskaUiaValueProvider*>(this);
      } else if (pattern == k_toggle_pattern && toggles(node)) {
        found = static_cast<VeskaUiaToggleProvider*>(this);
      }
      if (found == nullptr) return S_OK;
      AddRef();
      *out = static_cast<IUnknown*>(found);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    return read([&](AccessibilityShare& share, const AccessibilityNode& node) -> HRESULT {
      const auto& tree = share.adapter.client_tree();
      switch (property) {
        case k_control_type:
          out->vt = VT_I4;
          out->lVal = uia_control_type(node.role);
          break;
        case k_name: set_string(out, node.name); break;
        case k_automation_id: set_string(out, node.automation_id); break;
        case k_help_text: set_string(out, node.description); break;
        case k_value_value: set_string(out, node.value); break;
        case k_has_keyboard_focus: set_bool(out, tree.focus == node.id); break;
        case k_is_keyboard_focusable: set_bool(out, has_action(node, AccessibilityAction::Focus)); break;
        case k_is_enabled: set_bool(out, !node.states.disabled); break;
        case k_is_password: set_bool(out, node.role == AccessibilityRole::PasswordInput); break;
        case k_toggle_state:
          if (node.states.checked) {
            out->vt = VT_I4;
            out->lVal = *node.states.checked ? 1 : 0;
          }
          break;
        default: break;
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto share = state().share.lock();
    if (!share) return k_element_not_available;
    HWND window = nullptr;
    std::shared_ptr<UiaHost> host;
    {
      std::lock_guard lock(share->mutex);
      if (share->adapter.client_tree().root != state().id) return S_OK;
      window = share->hwnd;
      host = share->host;
    }
    return host ? host->host_provider_from_hwnd(window, out) : S_OK;
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto share = state().share.lock();
    return read([&](AccessibilityShare& shared, const AccessibilityNode& node) -> HRESULT {
      const auto& nodes = shared.adapter.client_tree().nodes;
      std::optional<std::uint64_t> target;
      auto present = [&nodes](std::uint64_t id) { return nodes.contains(id); };
      if (direction == NavigateDirection_FirstChild || direction == NavigateDirection_LastChild) {
        std::vector<std::uint64_t> children;
        std::ranges::copy_if(node.children, std::back_inserter(children), present);
        if (!children.empty()) target = direction == NavigateDirection_FirstChild ? children.front() : children.back();
      } else if (const auto parent = shared.parents.find(node.id); parent != shared.parents.end()) {
        if (direction == NavigateDirection_Parent) {
          target = parent->second;
        } else if (const auto up = nodes.find(parent->second); up != nodes.end()) {
          std::vector<std::uint64_t> siblings;
          std::ranges::copy_if(up->second.children, std::back_inserter(siblings), present);
          const auto at = std::ranges::find(siblings, node.id);
          if (at != siblings.end()) {
            if (direction == NavigateDirection_NextSibling && at + 1 != siblings.end()) target = *(at + 1);
            if (direction == NavigateDirection_PreviousSibling && at != siblings.begin()) target = *(at - 1);
          }
        }
      }
      if (target) *out = fragment(share, *target);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return read([&](AccessibilityShare&, const AccessibilityNode& node) -> HRESULT {
      SAFEARRAY* ids = SafeArrayCreateVector(VT_I4, 0, 3);
      if (ids == nullptr) return E_OUTOFMEMORY;
      const LONG values[3] = {3, static_cast<LONG>(node.id & 0xFFFFFFFFU), static_cast<LONG>(node.id >> 32)};
      for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(ids, &i, const_cast<LONG*>(&values[i]));
      *out = ids;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
    if (out == nullptr) return E_POINTER;
    *out = UiaRect{};
    return read([&](AccessibilityShare& share, const AccessibilityNode& node) -> HRESULT {
      if (!node.bounds) return S_OK;
      POINT origin{0, 0};
      ClientToScreen(share.hwnd, &origin);
      const double scale = share.scale;
      out->left = origin.x + node.bounds->left * scale;
      out->top = origin.y + node.bounds->top * scale;
      out->width = (node.bounds->right - node.bounds->left) * scale;
      out->height = (node.bounds->bottom - node.bounds->top) * scale;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFocus() override { return request(AccessibilityAction::Focus); }
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto share = state().share.lock();
    return read([&](AccessibilityShare& shared, const AccessibilityNode&) -> HRESULT {
      *out = root(share, shared.adapter.client_tree().root);
      return S_OK;
    });
  }

  // IRawElementProviderFragmentRoot
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto share = state().share.lock();
    return read([&](AccessibilityShare& shared, const AccessibilityNode& node) -> HRESULT {
      POINT origin{0, 0};
      ClientToScreen(shared.hwnd, &origin);
      const double lx = (x - origin.x) / shared.scale;
      const double ly = (y - origin.y) / shared.scale;
      const auto& nodes = shared.adapter.client_tree().nodes;
      // The deepest node under the point, the last child drawn on top.
      std::uint64_t hit = node.id;
      for (bool deeper = true; deeper;) {
        deeper = false;
        const auto at = nodes.find(hit);
        if (at == nodes.end()) break;
        for (auto child = at->second.children.rbegin(); child != at->second.children.rend(); ++child) {
          const auto found = nodes.find(*child);
          if (found == nodes.end() || !found->second.bounds) continue;
          const auto& b = *found->second.bounds;
          if (lx >= b.left && lx < b.right && ly >= b.top && ly < b.bottom) {
            hit = *child;
            deeper = true;
            break;
          }
        }
      }
      *out = fragment(share, hit);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto share = state().share.lock();
    return read([&](AccessibilityShare& shared, const AccessibilityNode& node) -> HRESULT {
      const auto focus = shared.adapter.client_tree().focus;
      if (focus && *focus != node.id && shared.adapter.client_tree().nodes.contains(*focus)) {
        *out = fragment(share, *focus);
      }
      return S_OK;
    });
  }

  // Patterns.
  HRESULT STDMETHODCALLTYPE Invoke() override { return request(AccessibilityAction::Click); }
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
    if (value == nullptr) return E_POINTER;
    auto text = from_wide(std::wstring_view(value, wcsnlen(value, 1U << 20)));
    if (!text) return E_INVALIDARG;
    return request(AccessibilityAction::SetValue, std::move(*text));
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return read([&](AccessibilityShare&, const AccessibilityNode& node) -> HRESULT {
      const std::wstring wide = to_wide(node.value.value_or(""));
      *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    return read([&](AccessibilityShare&, const AccessibilityNode& node) -> HRESULT {
      *out = node.states.disabled || !is_text_input(node) ? TRUE : FALSE;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Toggle() override { return request(AccessibilityAction::Click); }
  HRESULT STDMETHODCALLTYPE get_ToggleState(int* out) override {
    if (out == nullptr) return E_POINTER;
    return read([&](AccessibilityShare&, const AccessibilityNode& node) -> HRESULT {
      *out = node.states.checked.value_or(false) ? 1 : 0;
      return S_OK;
    });
  }

 private:
  /// Runs `body` on the node under the share's lock; a node no longer in the
  /// client's tree (or a window gone) is not available.
  template <typename Body>
  HRESULT read(Body&& body) {
    return com_shim_hresult([&]() -> HRESULT {
      const auto share = state().share.lock();
      if (!share) return k_element_not_available;
      std::lock_guard lock(share->mutex);
      const auto& nodes = share->adapter.client_tree().nodes;
      const auto node = nodes.find(state().id);
      if (node == nodes.end()) return k_element_not_available;
      return body(*share, node->second);
    });
  }
  template <typename Body>
  static HRESULT com_shim_hresult(Body&& body) {
    HRESULT answer = S_OK;
    const HRESULT shim = com_shim([&]() -> ComResult {
      answer = body();
      return {};
    });
    return FAILED(shim) ? shim : answer;
  }
  HRESULT request(AccessibilityAction action, std::optional<std::string> value = std::nullopt) {
    return read([&](AccessibilityShare& share, const AccessibilityNode& node) -> HRESULT {
      quirn::AccessibilityActionRequest asked;
      asked.action = action;
      asked.target = node.id;
      asked.value = std::move(value);
      share.adapter.request_action(asked);
      return S_OK;
    });
  }
  static IRawElementProviderFragment* fragment(const std::shared_ptr<AccessibilityShare>& share, std::uint64_t id) {
    IRawElementProviderSimple* simple = make_node_provider(share, id);
    IRawElementProviderFragment* found = nullptr;
    simple->QueryInterface(__uuidof(IRawElementProviderFragment), reinterpret_cast<void**>(&found));
    simple->Release();
    return found;
  }
  static IRawElementProviderFragmentRoot* root(const std::shared_ptr<AccessibilityShare>& share, std::uint64_t id) {
    IRawElementProviderSimple* simple = make_node_provider(share, id);
    IRawElementProviderFragmentRoot* found = nullptr;
    simple->QueryInterface(__uuidof(IRawElementProviderFragmentRoot), reinterpret_cast<void**>(&found));
    simple->Release();
    return found;
  }
};

void rebuild_parents(AccessibilityShare& share) {
  share.parents.clear();
  for (const auto& [id, node] : share.adapter.client_tree().nodes) {
    for (const std::uint64_t child : node.children) share.parents[child] = id;
  }
}

}  // namespace

int uia_control_type(AccessibilityRole role) {
  switch (role) {
    case AccessibilityRole::Button: case AccessibilityRole::Switch: return 50000;
    case AccessibilityRole::CheckBox: return 50002;
    case AccessibilityRole::TextInput: case AccessibilityRole::MultilineTextInput:
    case AccessibilityRole::PasswordInput: return 50004;
    case AccessibilityRole::Link: return 50005;
    case AccessibilityRole::Image: return 50006;
    case AccessibilityRole::ListItem: return 50007;
    case AccessibilityRole::List: return 50008;
    case AccessibilityRole::Menu: return 50009;
    case AccessibilityRole::MenuItem: case AccessibilityRole::MenuItemRadio: return 50011;
    case AccessibilityRole::ProgressIndicator: return 50012;
    case AccessibilityRole::RadioButton: return 50013;
    case AccessibilityRole::Slider: return 50015;
    case AccessibilityRole::Status: return 50017;
    case AccessibilityRole::TabList: return 50018;
    case AccessibilityRole::Tab: return 50019;
    case AccessibilityRole::Label: case AccessibilityRole::TextRun: case AccessibilityRole::Heading:
    case AccessibilityRole::Alert: return 50020;
    case AccessibilityRole::Toolbar: return 50021;
    case AccessibilityRole::Group: case AccessibilityRole::RadioGroup: return 50026;
    case AccessibilityRole::Document: return 50030;
    case AccessibilityRole::Window: case AccessibilityRole::Dialog: return 50032;
    case AccessibilityRole::ScrollView: return 50033;
    case AccessibilityRole::Unknown: break;
  }
  return 50025;
}

IRawElementProviderSimple* make_node_provider(const std::shared_ptr<AccessibilityShare>& share, std::uint64_t id) {
  return make_com_object<NodeProvider>(NodeState{share, id});
}

std::optional<LRESULT> handle_get_object(const std::shared_ptr<AccessibilityShare>& share, WPARAM wparam,
                                         LPARAM lparam) {
  if (!share || static_cast<LONG>(lparam) != k_uia_root_object_id) return std::nullopt;
  std::uint64_t root = 0;
  std::shared_ptr<UiaHost> host;
  HWND window = nullptr;
  {
    std::lock_guard lock(share->mutex);
    // The first request asks the framework for the tree.
    if (!share->adapter.client_request()) return std::nullopt;
    rebuild_parents(*share);
    root = share->adapter.client_tree().root;
    host = share->host;
    window = share->hwnd;
  }
  if (!host) return std::nullopt;
  IRawElementProviderSimple* provider = make_node_provider(share, root);
  const LRESULT answer = host->return_raw_element_provider(window, wparam, lparam, provider);
  provider->Release();
  return answer;
}

void update_accessibility(const std::shared_ptr<AccessibilityShare>& share, const quirn::AccessibilityUpdate& update) {
  std::optional<std::uint64_t> new_focus;
  std::optional<std::uint64_t> new_structure;
  std::shared_ptr<UiaHost> host;
  {
    std::lock_guard lock(share->mutex);
    if (!share->adapter.is_active()) return;
    share->adapter.update(update);
    rebuild_parents(*share);
    const auto& tree = share->adapter.client_tree();
    if (tree.focus != share->reported_focus) {
      share->reported_focus = tree.focus;
      if (tree.focus && tree.nodes.contains(*tree.focus)) new_focus = tree.focus;
    }
    if (update.tree_root) new_structure = tree.root;
    host = share->host;
  }
  // Raised outside the lock: the core may read the providers back at once.
  if (!host || !host->clients_listening()) return;
  if (new_structure) {
    IRawElementProviderSimple* root = make_node_provider(share, *new_structure);
    int runtime_id[3] = {3, static_cast<int>(*new_structure & 0xFFFFFFFFU), static_cast<int>(*new_structure >> 32)};
    const HRESULT raised = host->raise_structure_changed(root, k_uia_children_invalidated, runtime_id, 3);
    if (FAILED(raised)) k_events_log.debug("raising the structure change: ", describe_error(raised));
    root->Release();
  }
  if (new_focus) {
    IRawElementProviderSimple* focused = make_node_provider(share, *new_focus);
    const HRESULT raised = host->raise_automation_event(focused, k_uia_focus_changed_event);
    if (FAILED(raised)) k_events_log.debug("raising the focus change: ", describe_error(raised));
    focused->Release();
  }
}

void accessibility_window_focused(const std::shared_ptr<AccessibilityShare>& share, bool focused) {
  if (!share) return;
  std::lock_guard lock(share->mutex);
  share->adapter.set_window_focused(focused);
}

}  // namespace veska::windows_backend
