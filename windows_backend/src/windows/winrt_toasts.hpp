/*
 * Binary declarations for showing, handling and removing toasts through the Windows runtime. XML
 * loaded into a document goes to the factory, which makes a notification; a notifier from the
 * manager's statics then shows it, and clicks come back through the activated handler. Numbered
 * variants are further interfaces of the same objects, reached by QueryInterface with the
 * identifier beside them, never by a cast. Calls go by position in the table, so reordering or
 * removing a method makes later ones call the wrong function.
 */
#pragma once

// The few Windows runtime interfaces the toasts call, declared here because
// the cross toolchain ships none of them: each table lists its methods in the
// system's order up to the last one called (later ones are left out), and
// each identifier is the interface's own. Include after <windows.h>.

#include <eventtoken.h>
#include <inspectable.h>

namespace veska::windows_backend::winrt {

// Without methods of their own, these serve as distinct pointer types, so a node cannot be passed
// where a document is expected. Their content is reached through the interfaces below.
struct XmlNode : IInspectable {};
struct XmlDocument : IInspectable {};

struct XmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
inline constexpr GUID k_xml_document_io{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
inline constexpr GUID k_xml_document{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

struct XmlNodeSelector : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE SelectSingleNode(HSTRING xpath, XmlNode** node) = 0;
};
inline constexpr GUID k_xml_node_selector{0x63dbba8b, 0xd0db, 0x4fe1, {0xb7, 0x45, 0xf9, 0x43, 0x3a, 0xfd, 0xc2, 0x5b}};

struct XmlNodeSerializer : IInspectable {
  // A string returned through an HSTRING* belongs to the caller, who frees it with
  // WindowsDeleteString; one passed in stays the caller's.
  virtual HRESULT STDMETHODCALLTYPE GetXml(HSTRING* xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InnerText(HSTRING* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InnerText(HSTRING text) = 0;
};
inline constexpr GUID k_xml_node_serializer{0x5cc5b382, 0xe6dd, 0x4991, {0xab, 0xef, 0x06, 0xd8, 0xd2, 0xe7, 0xbd, 0x0c}};

/// TypedEventHandler<ToastNotification, IInspectable>.
struct ToastActivatedHandler : IUnknown {
  // Runtime delegates derive from IUnknown alone, so Invoke is the fourth entry, right after
  // Release. With IInspectable as the base it would move three entries down and the system would
  // call the wrong one.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) = 0;
};
inline constexpr GUID k_toast_activated_handler{
    0xab54de2d, 0x97d4, 0x5528, {0xb2, 0x58, 0x8b, 0x7a, 0x5b, 0x5e, 0x4e, 0x1d}};

/// The arguments of a click: a button's, or empty for the toast itself.
struct ToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};
inline constexpr GUID k_toast_activated_event_args{
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};

struct ToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(XmlDocument** content) = 0;
  // The value is a boxed date and time, declared loosely as IInspectable. The compiler cannot
  // check it: the pointer must be to the boxed value's IReference interface, not just any
  // interface of that object.
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  // The handler must be the delegate interface for the dismissed event, though the type accepts
  // any IUnknown.
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  // Entry 11 counting from 0: three from IUnknown, three from IInspectable, then the five methods
  // above. The token identifies this registration when removing the handler.
  virtual HRESULT STDMETHODCALLTYPE add_Activated(ToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
};

struct ToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Tag(HSTRING* tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Group(HSTRING* group) = 0;
  // The one-byte boolean, not the four-byte BOOL.
  virtual HRESULT STDMETHODCALLTYPE put_SuppressPopup(boolean suppress) = 0;
};
inline constexpr GUID k_toast_notification2{0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};

struct ToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(XmlDocument* content, ToastNotification** toast) = 0;
};
inline constexpr GUID k_toast_notification_factory{
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};

struct ToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(ToastNotification* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(ToastNotification* toast) = 0;
  // Runtime enumerations are 32 bits wide, so the setting is read as a plain number.
  virtual HRESULT STDMETHODCALLTYPE get_Setting(INT32* setting) = 0;
};

struct ToastNotificationHistory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING app_id) = 0;
};

struct ToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(ToastNotifier** notifier) = 0;
  // Names the application explicitly, for a process without package identity; the overload above
  // relies on that identity.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, ToastNotifier** notifier) = 0;
};
inline constexpr GUID k_toast_manager_statics{
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

struct ToastNotificationManagerStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_History(ToastNotificationHistory** history) = 0;
};
inline constexpr GUID k_toast_manager_statics2{
    0x7ab93c52, 0x0e48, 0x4750, {0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47}};

struct ToastNotificationManagerForUser : IInspectable {};
struct ToastNotificationManagerStatics5 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetDefault(ToastNotificationManagerForUser** manager) = 0;
};
inline constexpr GUID k_toast_manager_statics5{
    0xd6f5f569, 0xd40d, 0x407c, {0x89, 0x89, 0x88, 0xca, 0xb4, 0x2c, 0xfd, 0x14}};

struct ToastNotificationManagerForUser3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_NotificationMode(INT32* mode) = 0;
};
inline constexpr GUID k_toast_manager_for_user3{
    0x3efcb176, 0x6cc1, 0x56dc, {0x97, 0x3b, 0x25, 0x1f, 0x7a, 0xac, 0xb1, 0xc5}};

// Names for runtime activation: the document class can be instantiated directly, while the
// manager's statics and the notification factory come from the activation factories of their
// classes. They must match the system's spelling exactly.
inline constexpr wchar_t k_xml_document_class[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t k_toast_manager_class[] = L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr wchar_t k_toast_notification_class[] = L"Windows.UI.Notifications.ToastNotification";

}  // namespace veska::windows_backend::winrt
