// The online privacy page's column: its sections in their fixed order, each
// shown only where the service offers it, numbered as they are shown so
// that the focus of section k keeps section k in view.

#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"

namespace veska::desktop::chat_preview::settings {

quirn::AnyElement privacy::render_preferences(ChatPreview& view, ViewContext& cx) {
  PrivacySettings& page = *page_of(view);
  VESKA_VERIFY(page.online.has_value());
  quirn::Div column = settings_section(page.sections.scroll, "privacy-preferences").gap(12);
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());
  std::size_t section = 0;
  if (page.online->direct_call_privacy) column.child(call_privacy_section(page, section++, cx));
  if (page.online->voice_message_privacy) column.child(voice_privacy_section(page, section++, cx));
  if (page.show_activity != 2) column.child(activity_section(page, section++, cx));
  column.child(protection_section(page, section++, cx));
  column.child(blocked_section(page, section++, cx));
  if (page.online->inactivity_deletion) column.child(inactivity_section(view, section++, cx));
  return quirn::AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview::settings
