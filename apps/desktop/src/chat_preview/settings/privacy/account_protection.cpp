// The online page's "Защита аккаунта" section: the password row and, with a
// cloud password, the two-factor row, each opening the security prompt with
// the values it was drawn with.

#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

/// A clickable card: the icon tile, the title over the muted status, a chevron.
quirn::AnyElement account_link_row(std::string id, std::string title, std::string status, std::string icon,
                                   std::function<void(ChatPreview&, ViewContext&)> step, ViewContext& cx) {
  // The title is used twice: the accessibility label reads it here, and the text child further
  // down the chain moves it away. Each call in the chain finishes before the next one's arguments
  // are evaluated, so the label must stay ahead of that move or it would be read from an emptied
  // string.
  return quirn::AnyElement(
      quirn::div()
          .id(std::move(id))
          .accessibility(quirn::AccessibilityRole::Button, title)
          .cursor_pointer()
          .flex()
          .flex_row()
          .items_center()
          .gap(10)
          .p(6)
          .rounded(12)
          .bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1))
          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
          .on_click(cx.listener([step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
            step(view, vcx);
          }))
          .child(settings_icon_tile(std::move(icon)))
          .child(quirn::div()
                     .flex()
                     .flex_col()
                     .flex_grow()
                     .min_w(0)
                     .child(quirn::text(std::move(title)))
                     .child(quirn::div()
                                .text_size(12)
                                .text_color(quirn::rgb(theme::k_muted_text))
                                .child(quirn::text(std::move(status)))))
          .child(quirn::svg().path("icons/chevron-right.svg").size(16).text_color(quirn::rgb(theme::k_muted_text))));
}

}  // namespace

// Both rows are built from the page as it stands at this draw, and the section keeps no state of
// its own.
quirn::Div privacy::protection_section(const PrivacySettings& page, std::size_t section, ViewContext& cx) {
  // Precondition: the account's online part must be present, because the next line reads through
  // it.
  VESKA_VERIFY(page.online.has_value());
  // The three flags are copied into locals so that the click callbacks can capture them by value.
  // The callbacks run long after this call returns, when a reference to the page could no longer
  // be relied on.
  const bool cloud = page.online->cloud_password;
  const bool has_password = page.has_password;
  const bool totp = page.totp_enabled;
  quirn::Div protection = preference_section(page.sections.handles, section, "Защита аккаунта");
  // The cloud flag changes the title and is passed on to open_password, but the row's id is the
  // same in both cases. With cloud false and has_password true the row reads "Пароль аккаунта"
  // over "Установлен".
  protection.child(account_link_row("account-password-row", cloud ? "Облачный пароль" : "Пароль аккаунта",
                                    has_password ? "Установлен" : "Не установлен", "icons/lock.svg",
                                    [cloud, has_password](ChatPreview& root, ViewContext& vcx) {
                                      open_password(root, cloud, has_password, vcx);
                                    },
                                    cx));
  // Without a cloud password this row is left out whatever totp_enabled says.
  if (cloud) {
    protection.child(account_link_row("account-totp-row", "Двухфакторная аутентификация",
                                      totp ? "Включена" : "Выключена", "icons/check-check.svg",
                                      [totp](ChatPreview& root, ViewContext& vcx) { open_two_factor(root, totp, vcx); },
                                      cx));
  }
  // An absent notice adds no element at all, so no blank line is left under the rows.
  if (page.password_notice) protection.child(hint_line("password-result", std::string(*page.password_notice)));
  return protection;
}

}  // namespace veska::desktop::chat_preview::settings
