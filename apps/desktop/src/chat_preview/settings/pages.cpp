// The page contents the settings window dispatches to by page: each takes
// what it draws from the window's record and the root view.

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
                                      ViewContext& /*cx*/) {
  // With an identity the signed-in devices list takes the page once it is
  // built; until then the area stays empty under its heading.
  if (view.online && view.online->session) return quirn::AnyElement(quirn::div());
  return render_local_sessions_card();
}

quirn::AnyElement render_about_page(ChatPreview& /*view*/, SettingsWindow& record, quirn::ElementContext& /*ecx*/,
                                    ViewContext& cx) {
  return render_about_page(record.legal_document, record.about_scroll, cx.weak_entity());
}

}  // namespace veska::desktop::chat_preview::settings
