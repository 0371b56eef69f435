// The contents of the settings pages drawn into the settings window's page
// area; the window itself (header, card, routing) lives in settings_window.cpp.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

quirn::AnyElement settings::render_account_menu(ChatPreview& /*view*/, SettingsWindow& /*record*/,
                                                quirn::ElementContext& /*ecx*/, ViewContext& /*cx*/) {
  return quirn::AnyElement(quirn::div());
}

quirn::AnyElement settings::render_settings_index(ChatPreview& /*view*/, SettingsWindow& /*record*/,
                                                  quirn::ElementContext& /*ecx*/, ViewContext& /*cx*/) {
  return quirn::AnyElement(quirn::div());
}

quirn::AnyElement settings::render_devices_page(ChatPreview& /*view*/, SettingsWindow& /*record*/,
                                                quirn::ElementContext& /*ecx*/, ViewContext& /*cx*/) {
  return quirn::AnyElement(quirn::div());
}

quirn::AnyElement settings::render_about_page(ChatPreview& /*view*/, SettingsWindow& /*record*/,
                                              quirn::ElementContext& /*ecx*/, ViewContext& /*cx*/) {
  return quirn::AnyElement(quirn::div());
}

}  // namespace veska::desktop::chat_preview
