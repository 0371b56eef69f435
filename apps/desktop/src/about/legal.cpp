#include "veska/desktop/about/legal.hpp"

#include <array>
#include <string>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::about {

namespace {

// The operator supplies the wording of the documents; until it does, each
// keeps the structure the reader and the contacts page rely on: a level-one
// heading first, then numbered level-two sections.
constexpr std::string_view k_privacy_policy =
    "# Политика конфиденциальности\n"
    "\n"
    "## 1. Общие положения\n"
    "Текст политики предоставляет оператор сервиса.\n";
constexpr std::string_view k_user_agreement =
    "# Пользовательское соглашение\n"
    "\n"
    "## 1. Общие положения\n"
    "Текст соглашения предоставляет оператор сервиса.\n";
constexpr std::string_view k_cookie_policy =
    "# Политика использования cookie\n"
    "\n"
    "## 1. Общие положения\n"
    "Текст политики предоставляет оператор сервиса.\n"
    "\n"
    "## 8. Контактная информация\n"
    "Контакты оператора сервиса указываются здесь.\n";
// Like the documents, the operator's wording replaces it.
constexpr std::string_view k_legal_information =
    "Сведения об операторе сервиса и условия его работы приведены в документах выше.";
constexpr std::string_view k_contacts_heading = "## 8. Контактная информация";
// The contacts page is cut out of the cookie policy at this heading: a
// document without it must not build.
static_assert(k_cookie_policy.find(k_contacts_heading) != std::string_view::npos,
              "the cookie policy carries the contacts heading");

// The contacts are cut at compile time, so their trim is a constexpr one of
// its own; the shipped texts hold only ASCII white space around them.
constexpr bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view k_contacts = trimmed(k_cookie_policy.substr(k_cookie_policy.find(k_contacts_heading)));
static_assert(k_contacts.starts_with(k_contacts_heading));

constexpr std::array<std::string_view, k_legal_document_count> k_titles = {
    "Политика конфиденциальности", "Пользовательское соглашение", "Политика использования cookie", "Контакты"};

constexpr std::size_t k_contacts_document = 3;

/// The contacts' "Скопировать почту": the support address goes to the
/// clipboard as plain text, signed in or not.
quirn::AnyElement copy_support_button() {
  ui::Button button;
  button.id = "copy-support";
  button.label = "Скопировать почту";
  button.variant = ui::ButtonVariant::Secondary;
  button.size = ui::ButtonSize::Compact;
  button.on_click = [](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::App* app = ecx.app();
    if (app == nullptr) return;
    app->platform().write_to_clipboard(
        quirn::ClipboardContent{{quirn::ClipboardText{std::string(support_email_address()), std::nullopt}}});
  };
  return quirn::AnyElement(quirn::div().flex_none().self_start().mt(quirn::px(6)).child(quirn::AnyElement(std::move(button))));
}

}  // namespace

std::string_view support_email_address() { return VESKA_SUPPORT_EMAIL; }

std::string_view legal_information_line() { return k_legal_information; }

std::string_view legal_document_title(std::size_t index) {
  VESKA_VERIFY(index < k_legal_document_count);
  return k_titles[index];
}

std::string_view legal_document_text(std::size_t index) {
  VESKA_VERIFY(index < k_legal_document_count);
  switch (index) {
    case 0:
      return k_privacy_policy;
    case 1:
      return k_user_agreement;
    case 2:
      return k_cookie_policy;
    default:
      return k_contacts;
  }
}

std::optional<quirn::AnyElement> next_document_line(DocumentLines& lines) {
  while (!lines.rest.empty()) {
    const std::size_t end = lines.rest.find('\n');
    std::string_view line = base::trim_white_space(lines.rest.substr(0, end));
    lines.rest = end == std::string_view::npos ? std::string_view{} : lines.rest.substr(end + 1);
    if (line.empty()) continue;
    auto element = quirn::div()
                       .id(quirn::ElementId("document-line", lines.number++))
                       .flex_none()
                       .min_w(0.0f)
                       .text_size(14)
                       .line_height_px(20);
    // Only a leading run of "#" makes a heading, of whatever level; the
    // text has no other markup.
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes != 0) {
      line = base::trim_white_space(line.substr(hashes == std::string_view::npos ? line.size() : hashes));
      element.font_weight(quirn::FontWeight::Medium)
          .mt(quirn::px(6))
          .accessibility(quirn::AccessibilityRole::Heading, std::string(line));
    }
    return quirn::AnyElement(std::move(element).child(quirn::text(std::string(line))));
  }
  return std::nullopt;
}

quirn::AnyElement render_legal_document(std::size_t index, quirn::ScrollHandle scroll) {
  auto reader = quirn::div()
                    .id(quirn::ElementId("legal-reader", static_cast<std::int64_t>(index)))
                    .accessibility(quirn::AccessibilityRole::Document, std::string(legal_document_title(index)))
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_h(0.0f)
                    .overflow_y_scroll()
                    .track_scroll(std::move(scroll))
                    .p(12)
                    .gap(8);
  DocumentLines lines{legal_document_text(index)};
  while (auto line = next_document_line(lines)) reader.child(std::move(*line));
  if (index == k_contacts_document) reader.child(copy_support_button());
  return quirn::AnyElement(std::move(reader));
}

}  // namespace veska::desktop::about
