// The page contents the settings window dispatches to by page: each takes
// what it draws from the window's record and the root view.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

namespace veska::desktop::chat_preview::settings {

quirn::AnyElement render_account_menu(ChatPreview& view, SettingsWindow& /*record*/, quirn::ElementContext& /*ecx*/,
                                      ViewContext& cx) {
  return render_account_menu(view, cx);
}

quirn::AnyElement render_settings_index(ChatPreview& view, SettingsWindow& record, quirn::ElementContext& /*ecx*/,
                                        ViewContext& cx) {
  return render_settings_index(view, record.index_focus, record.index_scroll, cx);
}

quirn::AnyElement render_devices_page(ChatPreview& view, SettingsWindow& /*record*/, quirn::ElementContext& /*ecx*/,
                                      ViewContext& cx) {
  if (!view.online) return render_local_sessions_card();
  if (view.online->session == nullptr || !view.settings->devices) {
    return quirn::AnyElement(quirn::div().p(12).child(quirn::text(std::string(k_devices_loading_text))));
  }
  return render_devices_list(*view.settings->devices, view.online->session->identity().session_id, *view.local_clock,
                             cx);
}

quirn::AnyElement render_about_page(ChatPreview& /*view*/, SettingsWindow& record, quirn::ElementContext& /*ecx*/,
                                    ViewContext& cx) {
  return render_about_page(record.legal_document, record.about_scroll, cx.weak_entity());
}

}  // namespace veska::desktop::chat_preview::settings
