#pragma once

/// The legal documents the program carries, and their reader: one element
/// per non-empty line, lines starting with "#" as headings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veska/quirn/element.hpp"
#include "veska/quirn/scroll.hpp"

namespace veska::desktop::about {

/// 0 privacy policy, 1 user agreement, 2 cookie policy, 3 contacts.
inline constexpr std::size_t k_legal_document_count = 4;

/// The document's title (the reader's accessible name).
[[nodiscard]] std::string_view legal_document_title(std::size_t index);
/// The document's text; the contacts are the cookie policy's last section.
[[nodiscard]] std::string_view legal_document_text(std::size_t index);
/// The service's support e-mail address, a setting of the deployment
/// (VESKA_SUPPORT_EMAIL at configure time).
[[nodiscard]] std::string_view support_email_address();
/// The line under the about page's version: the operator's legal details.
[[nodiscard]] std::string_view legal_information_line();
/// What is left of a document's text and how many lines were made of it.
struct DocumentLines {
  std::string_view rest;
  std::int64_t number = 0;
};
/// The element of the next non-empty line ("document-line", n), n counting
/// the lines made so far; nothing at the end of the text.
[[nodiscard]] std::optional<quirn::AnyElement> next_document_line(DocumentLines& lines);
/// The reader of one document, scrolling with `scroll`; the contacts end with
/// the "copy-support" button.
[[nodiscard]] quirn::AnyElement render_legal_document(std::size_t index, quirn::ScrollHandle scroll);

}  // namespace veska::desktop::about
