// The rows the own profile's views are made of: one captioned field, and
// one featured server with its picture, name and description.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/preference_sections.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

constexpr std::uint32_t k_secondary_text = 0xB8BAC0;
constexpr std::uint32_t k_small_icon = 0x8B8D94;

}  // namespace

// Cuts the text to at most 140 UTF-16 units, the same measure the editor's limit uses, and never
// inside a well-formed character. An empty text gives the placeholder instead.
std::string shown_bio(std::string_view bio) {
  if (bio.empty()) return std::string(k_no_bio_text);
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < bio.size()) {
    const auto lead = static_cast<unsigned char>(bio[end]);
    // The lead byte tells how many bytes the character takes. A four-byte character needs two
    // UTF-16 units, so after 139 Latin letters an emoji would make 141 and is left out whole.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::size_t needed = length == 4 ? 2 : 1;
    if (units + needed > 140) break;
    units += needed;
    // Keeps the end inside the text when its last character is cut short.
    end = std::min(bio.size(), end + length);
  }
  return std::string(bio.substr(0, end));
}

// The caption also forms the value's element id, so rows shown together need different captions.
// The returned row has no id or click handler of its own, which lets the caller add them.
quirn::Div profile_info_row(std::string_view icon, std::string_view caption, std::string value,
                            std::optional<std::string_view> trailing_icon) {
  quirn::Div row = quirn::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(10)
                       .min_h(44)
                       .py(4)
                       .px_(10)
                       .rounded(8);
  row.child(quirn::svg().path(std::string(icon)).size(16).flex_none().text_color(quirn::rgb(k_small_icon)));
  // A zero basis and a zero minimum width let this column take the space the icons leave and
  // shrink below the width of a long value, rather than push the trailing icon out.
  row.child(quirn::div()
                .flex()
                .flex_col()
                .flex_1()
                .flex_basis(quirn::px(0.0F))
                .min_w(0)
                .gap(1)
                .child(quirn::div()
                           .text_size(11)
                           .line_height_px(14)
                           .text_color(quirn::rgb(k_secondary_text))
                           .child(quirn::text(std::string(caption))))
                .child(quirn::div()
                           .id(quirn::ElementId("profile-value-" + std::string(caption)))
                           .text_size(14)
                           .line_height_px(19)
                           .child(quirn::text(std::move(value)))));
  if (trailing_icon) {
    row.child(quirn::svg().path(std::string(*trailing_icon)).size(14).flex_none().text_color(quirn::rgb(k_small_icon)));
  }
  return row;
}

// The picture is only borrowed for the call, and null means there is none, which puts the server
// icon tile in its place. The name's element id comes from the server's id, so two servers of the
// same name remain distinct.
quirn::Div featured_server_row(const client_core::account::FeaturedServer& server, const quirn::ImageSource* picture) {
  quirn::Div row = quirn::div().flex().flex_row().items_center().gap(10).py(4).px_(8).min_h(42).rounded(8);
  if (picture != nullptr) {
    row.child(avatar_image_element(*picture, 34));
  } else {
    row.child(settings::settings_icon_tile("icons/server.svg"));
  }
  quirn::Div texts = quirn::div()
                         .flex()
                         .flex_col()
                         .flex_grow()
                         .flex_shrink()
                         .flex_basis(quirn::px(0.0F))
                         .min_w(0)
                         .gap(1)
                         .child(quirn::div()
                                    .id(quirn::ElementId("featured-server-" + server.id.to_string()))
                                    .font_weight(quirn::FontWeight::Medium)
                                    .line_height_px(18)
                                    .child(quirn::text(server.name)));
  // Without a description no second line is added, so the name alone is centred against the
  // picture.
  if (!server.description.empty()) {
    texts.child(quirn::div()
                    .text_size(12)
                    .line_height_px(15)
                    .text_color(quirn::rgb(k_secondary_text))
                    .child(quirn::text(server.description)));
  }
  row.child(std::move(texts));
  return row;
}

}  // namespace veska::desktop::chat_preview::profiles
