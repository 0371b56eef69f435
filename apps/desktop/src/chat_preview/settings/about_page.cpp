// The about page (page 12): the legal documents' rows, the program's name
// and version and the legal-information line; while a document is open,
// its reader alone.

#include <array>
#include <string>
#include <utility>

#include "veska/desktop/about/legal.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/avatar.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

// Both cards of the page, the links and the version, start from this builder, so a change of
// padding, radius or colour here moves them together.
quirn::Div about_card() {
  return quirn::div().flex().flex_col().p(6).rounded(12).bg(quirn::rgb(theme::k_raised)).gap(2);
}

}  // namespace

// The number in each entry is the document index that a click opens and that render_about_page
// passes to the reader, so it must stay below about::k_legal_document_count and must not repeat.
// The rows appear in table order. The static array outlives the call, which lets LegalLinkRows
// keep a shrinking span over it.
std::span<const LegalLink> about_legal_links() {
  static constexpr std::array<LegalLink, about::k_legal_document_count> k_links = {{
      {"icons/lock.svg", 0, "Как мы обрабатываем и защищаем ваши данные"},
      {"icons/file-text.svg", 1, "Условия использования сервиса Veska"},
      {"icons/info.svg", 2, "Какие файлы cookie используются и зачем"},
      {"icons/mail.svg", 3, "Контакты оператора и поддержка"},
  }};
  return k_links;
}

// Works as a generator: each call takes the front link off `links` and returns its row, and an
// empty span gives nullopt, which ends the loop in render_about_page. A second pass needs a new
// LegalLinkRows.
std::optional<quirn::AnyElement> LegalLinkRows::legal_link_row() {
  if (links.empty()) return std::nullopt;
  const LegalLink link = links.front();
  // subspan(1) is undefined on an empty span, so the empty check has to come first.
  links = links.subspan(1);
  // The element id is built from the document number, so two links to one document would share an
  // id. The text column may shrink to zero width while the chevron may not, so a long description
  // gives way and the chevron keeps its size.
  quirn::Div row =
      quirn::div()
          .id(quirn::ElementId("legal-link", link.document))
          .accessibility(quirn::AccessibilityRole::Button, std::string(about::legal_document_title(link.document)))
          .focusable()
          .cursor_pointer()
          .flex()
          .flex_row()
          .items_center()
          .gap(8)
          .p(5)
          .rounded(8)
          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
          .child(settings_icon_tile(std::string(link.icon)))
          .child(quirn::div()
                     .flex_1()
                     .min_w(0.0F)
                     .flex()
                     .flex_col()
                     .child(quirn::div()
                                .font_weight(quirn::FontWeight::Medium)
                                .child(quirn::text(std::string(about::legal_document_title(link.document)))))
                     .child(settings_hint_text(std::string(link.description))))
          .child(quirn::svg()
                     .path("icons/chevron-right.svg")
                     .size(14)
                     .flex_none()
                     .text_color(quirn::rgb(theme::k_secondary_text)));
  // Enter and Space on the focused row arrive as this click.
  row.on_click([handle = view, document = link.document](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    // The click comes after this LegalLinkRows is gone, so the handler owns copies of the view
    // handle and the document number instead of pointing back at the members.
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& clicked, ViewContext& vcx) { open_legal_document(clicked, document, vcx); });
  });
  return quirn::AnyElement(std::move(row));
}

// A `legal_document` below the document count shows that document alone; a value at or above the
// count means that none is open and gives the page itself. `scroll` serves the reader only.
quirn::AnyElement render_about_page(std::uint8_t legal_document, const quirn::ScrollHandle& scroll, RootViewHandle view) {
  if (legal_document < about::k_legal_document_count) return about::render_legal_document(legal_document, scroll);
  quirn::Div links = about_card();
  // The view handle moves into the generator here, and each row then copies it for its click.
  LegalLinkRows rows{about_legal_links(), std::move(view)};
  while (auto row = rows.legal_link_row()) links.child(std::move(*row));
  quirn::Div version = about_card().child(
      quirn::div()
          .flex()
          .flex_row()
          .items_center()
          .p(4)
          .gap(8)
          .child(ui::BrandMark{30}.render())
          .child(quirn::text("Veska " + std::string(updates::k_builtin_version_text))));
  return quirn::AnyElement(quirn::div()
                               .id("about-page")
                               // Its own height as the basis: the card around it is
                               // only capped, so a zero basis would fold the page to
                               // its padding; past the cap it shrinks and scrolls.
                               .flex_grow()
                               .flex_shrink()
                               .min_h(0.0F)
                               .overflow_y_scroll()
                               .flex()
                               .flex_col()
                               .pt(6)
                               .pr(12)
                               .pb(12)
                               .pl(12)
                               .gap(6)
                               .child(keyed_settings_heading("Юридическая информация"))
                               .child(std::move(links))
                               .child(quirn::div().mt(quirn::px(6)).child(keyed_settings_heading("Версия")))
                               .child(std::move(version))
                               .child(settings_hint_text(std::string(about::legal_information_line()))));
}

}  // namespace veska::desktop::chat_preview::settings
