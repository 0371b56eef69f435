// The system's notification centre over the Windows runtime: the toast
// manager's notifiers, toasts made from an XML document whose two text lines
// take the title and body as inner text, their clicks with the button's
// arguments, and the history's group removal. Every object is activated on
// the calling thread.

#include "veska/windows_backend/toast_center.hpp"

#include <windows.h>

#include <combaseapi.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <utility>

#include "windows/winrt_toasts.hpp"

namespace veska::windows_backend {
namespace {

/// A Windows runtime object, released when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Leaves the source null, so exactly one of the two releases the object.
  Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ~Ref() {
    if (m_object != nullptr) m_object->Release();
  }
  [[nodiscard]] T* get() const { return m_object; }
  [[nodiscard]] T* operator->() const { return m_object; }
  // Hands out the raw slot without releasing what it holds, so call it only on an empty Ref;
  // filling a full one would lose a reference.
  [[nodiscard]] T** put() { return &m_object; }
  [[nodiscard]] void** put_void() { return reinterpret_cast<void**>(&m_object); }
  /// The object's other interface `iid`, as `U`.
  template <typename U>
  [[nodiscard]] HRESULT as(const GUID& iid, Ref<U>& out) const {
    const HRESULT hr = m_object->QueryInterface(iid, out.put_void());
    // Success with a null object becomes a failure, so a caller that has checked the result may
    // dereference `out`.
    return SUCCEEDED(hr) && out.get() == nullptr ? E_NOINTERFACE : hr;
  }

 private:
  T* m_object = nullptr;
};

/// A runtime string, deleted when it goes.
class Hstring {
 public:
  explicit Hstring(std::wstring_view text) {
    // A failure is not reported: the value stays null, which the runtime reads as an empty string.
    if (FAILED(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &m_value))) m_value = nullptr;
  }
  Hstring(const Hstring&) = delete;
  Hstring& operator=(const Hstring&) = delete;
  ~Hstring() { WindowsDeleteString(m_value); }
  [[nodiscard]] HSTRING get() const { return m_value; }

 private:
  HSTRING m_value = nullptr;
};

/// A class's factory `iid`. Any thread may ask: one whose process has no
/// multithreaded apartment yet makes the process join it for good.
HRESULT factory_of(const wchar_t* name, const GUID& iid, void** out) {
  const Hstring class_name(name);
  HRESULT hr = RoGetActivationFactory(class_name.get(), iid, out);
  // This thread has no apartment. Taking a usage of the multithreaded one lets the second attempt
  // run in it; the cookie is never given back, so that apartment outlives the call and the objects
  // made in it stay usable. There is one retry, and if the usage is refused the first error
  // stands.
  if (hr == CO_E_NOTINITIALIZED) {
    CO_MTA_USAGE_COOKIE cookie{};
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) hr = RoGetActivationFactory(class_name.get(), iid, out);
  }
  // Callers use the pointer after checking only the result, so a null factory must not pass as
  // success.
  return SUCCEEDED(hr) && *out == nullptr ? E_UNEXPECTED : hr;
}

// Makes an object through its class's default constructor, with the same apartment retry and null
// check as factory_of.
HRESULT new_instance(const wchar_t* name, IInspectable** out) {
  const Hstring class_name(name);
  HRESULT hr = RoActivateInstance(class_name.get(), out);
  if (hr == CO_E_NOTINITIALIZED) {
    CO_MTA_USAGE_COOKIE cookie{};
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) hr = RoActivateInstance(class_name.get(), out);
  }
  return SUCCEEDED(hr) && *out == nullptr ? E_UNEXPECTED : hr;
}

// The marker interface of agile objects. It has no methods of its own; answering to it tells the
// runtime that the object may be called directly from any apartment, without a proxy.
constexpr GUID k_agile_object{0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

/// A click's arguments: a button's, none for the toast itself or when they
/// cannot be read.
std::optional<std::wstring> click_arguments(IInspectable* args) {
  if (args == nullptr) return std::nullopt;
  winrt::ToastActivatedEventArgs* activated = nullptr;
  if (FAILED(args->QueryInterface(winrt::k_toast_activated_event_args, reinterpret_cast<void**>(&activated))) ||
      activated == nullptr) {
    return std::nullopt;
  }
  HSTRING text = nullptr;
  const HRESULT read = activated->get_Arguments(&text);
  // Only the string is needed from here on, and it is ours whatever becomes of the object, so the
  // reference is dropped before the result is checked.
  activated->Release();
  if (FAILED(read)) return std::nullopt;
  UINT32 length = 0;
  const wchar_t* units = WindowsGetStringRawBuffer(text, &length);
  std::optional<std::wstring> out;
  // Empty arguments count as none, so the callback sees either nullopt or a text of at least one
  // unit.
  if (units != nullptr && length > 0) out.emplace(units, length);
  WindowsDeleteString(text);
  return out;
}

/// The toast's click handler: runs `activated` on the system's thread.
class ClickHandler final : public winrt::ToastActivatedHandler {
 public:
  explicit ClickHandler(ToastClick activated) : m_activated(std::move(activated)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The handler has a single interface chain, so the same pointer answers for all three ids. The
    // agile one matters because the click arrives on a thread of the system's choosing.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, winrt::k_toast_activated_handler) ||
        IsEqualGUID(iid, k_agile_object)) {
      // The caller receives a reference of its own and must release it.
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member is gone once the object deletes itself.
    const ULONG left = --m_count;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IInspectable* args) override {
    try {
      // An empty callback is allowed: the click is then accepted and ignored.
      if (m_activated) m_activated(click_arguments(args));
    } catch (...) {
      // Nothing may leave for the system's thread; the click is lost.
    }
    return S_OK;
  }

 private:
  // Private, so that only Release can end the object; a stack instance or a plain delete elsewhere
  // does not compile.
  ~ClickHandler() = default;
  // Starts at one for the creator's reference, which show() gives up after registering the
  // handler.
  std::atomic<ULONG> m_count{1};
  ToastClick m_activated;
};

/// A toast the system showed.
class SystemShownToast final : public ShownToast {
 public:
  explicit SystemShownToast(Ref<winrt::ToastNotification> toast) : m_toast(std::move(toast)) {}
  // Borrowed: the pointer is valid only as long as this object lives.
  [[nodiscard]] winrt::ToastNotification* get() const { return m_toast.get(); }

 private:
  Ref<winrt::ToastNotification> m_toast;
};

// Replaces the text of the first node that `xpath` matches. The selected node is asked for its
// serializer interface, because that is where the inner text is set.
HRESULT set_line(const Ref<winrt::XmlNodeSelector>& selector, const wchar_t* xpath, const std::wstring& text) {
  const Hstring path(xpath);
  Ref<winrt::XmlNode> node;
  HRESULT hr = selector->SelectSingleNode(path.get(), node.put());
  if (FAILED(hr)) return hr;
  // A path that matches nothing still succeeds, with a null node. It is made a failure here, so a
  // document without the expected line never becomes a half-filled toast.
  if (node.get() == nullptr) return E_FAIL;
  Ref<winrt::XmlNodeSerializer> serializer;
  if (hr = node.as(winrt::k_xml_node_serializer, serializer); FAILED(hr)) return hr;
  // The document escapes the text: "<" and "&" show as typed.
  const Hstring value(text);
  return serializer->put_InnerText(value.get());
}

class SystemNotifier final : public ToastNotifierPort {
 public:
  explicit SystemNotifier(Ref<winrt::ToastNotifier> notifier) : m_notifier(std::move(notifier)) {}

  std::expected<std::int32_t, std::int32_t> setting() override {
    INT32 value = 0;
    const HRESULT hr = m_notifier->get_Setting(&value);
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return value;
  }

  // Builds the toast, names it, attaches the click handler and only then shows it, so a click
  // cannot come before there is a handler for it. The error tells which stage failed; everything
  // before the popup setting counts as Build.
  std::expected<std::shared_ptr<ShownToast>, ToastStep> show(const ToastEntry& entry, ToastClick activated) override {
    Ref<winrt::ToastNotification> toast;
    if (FAILED(build(entry, toast))) return std::unexpected(ToastStep::Build);
    // Tag, group and popup suppression belong to the toast's second interface, which is another
    // view of the same object, so settings made through it apply to `toast`.
    Ref<winrt::ToastNotification2> named;
    if (FAILED(toast.as(winrt::k_toast_notification2, named))) return std::unexpected(ToastStep::Build);
    const Hstring tag(entry.tag);
    if (FAILED(named->put_Tag(tag.get()))) return std::unexpected(ToastStep::Build);
    if (!entry.group.empty()) {
      const Hstring group(entry.group);
      if (FAILED(named->put_Group(group.get()))) return std::unexpected(ToastStep::Build);
    }
    auto* handler = new ClickHandler(std::move(activated));
    EventRegistrationToken token{};
    const HRESULT listened = toast->add_Activated(handler, &token);
    // Drops the creator's reference. On success the toast holds the handler by its own; if
    // registering failed, this is the last one and the handler deletes itself, along with the
    // callback moved into it.
    handler->Release();
    if (FAILED(listened)) return std::unexpected(ToastStep::Build);
    // Has a step of its own, so the caller can tell a toast that could not be made silent from one
    // that could not be built. In that case nothing is shown.
    if (entry.suppress_popup && FAILED(named->put_SuppressPopup(TRUE))) return std::unexpected(ToastStep::SilencePopup);
    if (FAILED(m_notifier->Show(toast.get()))) return std::unexpected(ToastStep::Show);
    // The caller gets the very object that was shown, since hide() needs it again.
    return std::make_shared<SystemShownToast>(std::move(toast));
  }

  std::expected<void, std::int32_t> hide(const ShownToast& toast) override {
    // Only toasts made by this implementation carry a system object; another kind of ShownToast
    // gives E_INVALIDARG.
    const auto* shown = dynamic_cast<const SystemShownToast*>(&toast);
    if (shown == nullptr) return std::unexpected(static_cast<std::int32_t>(E_INVALIDARG));
    if (const HRESULT hr = m_notifier->Hide(shown->get()); FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return {};
  }

 private:
  // Loads the entry's XML, fills in the two text lines and makes a toast of the result. The
  // document is one object asked in turn for its loading, selecting and content interfaces, so
  // what one changes the next sees.
  static HRESULT build(const ToastEntry& entry, Ref<winrt::ToastNotification>& toast) {
    Ref<IInspectable> document;
    HRESULT hr = new_instance(winrt::k_xml_document_class, document.put());
    if (FAILED(hr)) return hr;
    Ref<winrt::XmlDocumentIO> io;
    if (hr = document.as(winrt::k_xml_document_io, io); FAILED(hr)) return hr;
    const Hstring xml(entry.document);
    // Must come before the lines are set: the nodes they look for exist only once the XML is
    // loaded, and malformed XML fails here.
    if (hr = io->LoadXml(xml.get()); FAILED(hr)) return hr;
    Ref<winrt::XmlNodeSelector> selector;
    if (hr = document.as(winrt::k_xml_node_selector, selector); FAILED(hr)) return hr;
    // XPath counts from 1, so this is the first text element among its siblings and the next call
    // takes the second. A document needs both, even when the body is empty.
    if (hr = set_line(selector, L"//text[1]", entry.title); FAILED(hr)) return hr;
    if (hr = set_line(selector, L"//text[2]", entry.body); FAILED(hr)) return hr;
    Ref<winrt::XmlDocument> content;
    if (hr = document.as(winrt::k_xml_document, content); FAILED(hr)) return hr;
    Ref<winrt::ToastNotificationFactory> factory;
    if (hr = factory_of(winrt::k_toast_notification_class, winrt::k_toast_notification_factory, factory.put_void());
        FAILED(hr)) {
      return hr;
    }
    hr = factory->CreateToastNotification(content.get(), toast.put());
    return SUCCEEDED(hr) && toast.get() == nullptr ? E_UNEXPECTED : hr;
  }

  Ref<winrt::ToastNotifier> m_notifier;
};

class SystemToastCenter final : public ToastCenter {
 public:
  // The notifier returned stands by itself: it keeps its own reference to the system's object and
  // needs nothing from this centre.
  std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(std::wstring_view app_id) override {
    Ref<winrt::ToastNotificationManagerStatics> manager;
    HRESULT hr = factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics, manager.put_void());
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    const Hstring id(app_id);
    Ref<winrt::ToastNotifier> notifier;
    // A packaged program's notifier takes the package's identity.
    hr = app_id.empty() ? manager->CreateToastNotifier(notifier.put())
                        : manager->CreateToastNotifierWithId(id.get(), notifier.put());
    if (SUCCEEDED(hr) && notifier.get() == nullptr) hr = E_UNEXPECTED;
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return std::make_unique<SystemNotifier>(std::move(notifier));
  }

  // The mode is reached in three steps: the manager's fifth statics interface, the current user's
  // manager, then that manager's third interface. A system that lacks one of these interfaces
  // gives an error, not a default mode.
  std::expected<std::int32_t, std::int32_t> notification_mode() override {
    Ref<winrt::ToastNotificationManagerStatics5> manager;
    HRESULT hr = factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics5, manager.put_void());
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    Ref<winrt::ToastNotificationManagerForUser> user;
    hr = manager->GetDefault(user.put());
    if (SUCCEEDED(hr) && user.get() == nullptr) hr = E_UNEXPECTED;
    if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    Ref<winrt::ToastNotificationManagerForUser3> modes;
    if (hr = user.as(winrt::k_toast_manager_for_user3, modes); FAILED(hr)) {
      return std::unexpected(static_cast<std::int32_t>(hr));
    }
    INT32 mode = 0;
    if (hr = modes->get_NotificationMode(&mode); FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
    return mode;
  }

  // Best effort: every failure is dropped, and the caller cannot tell whether anything was
  // removed.
  void remove_group(std::wstring_view group, std::wstring_view app_id) override {
    Ref<winrt::ToastNotificationManagerStatics2> manager;
    if (FAILED(factory_of(winrt::k_toast_manager_class, winrt::k_toast_manager_statics2, manager.put_void()))) return;
    Ref<winrt::ToastNotificationHistory> history;
    if (FAILED(manager->get_History(history.put())) || history.get() == nullptr) return;
    const Hstring name(group);
    const Hstring id(app_id);
    (void)history->RemoveGroupWithId(name.get(), id.get());
  }
};

}  // namespace

// The centre has no fields, so separate instances behave alike and share nothing.
std::shared_ptr<ToastCenter> system_toast_center() { return std::make_shared<SystemToastCenter>(); }

}  // namespace veska::windows_backend
