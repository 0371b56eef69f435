// The body of the dialogs that create or edit a community: its picture
// (chosen by a click or a dropped file, removable), the name and the
// description.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::text;

const quirn::Hsla k_profile_card = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);
const quirn::Hsla k_profile_muted = quirn::hsla(0.625F, 0.06F, 0.737F, 1);
const quirn::Hsla k_remove_pill = quirn::hsla(0.619F, 0.2414F, 0.0569F, 1);
const quirn::Hsla k_remove_red = quirn::hsla(0, 1, 0.633F, 1);
constexpr float k_photo_side = 76;

/// A field of the dialog (its input draws its caption above itself);
/// `grow` beside the picture, where it takes the row's rest.
AnyElement profile_field(const CommunityForm& form, CommunityFormField tag, bool grow) {
  const CommunityTextField* field = form.field(tag);
  VESKA_VERIFY_MSG(field != nullptr, "field belongs to this community form");
  auto column = div().flex().flex_col().gap(4).min_w(0);
  if (grow) column.flex_1();
  return AnyElement(std::move(column).child(quirn::view(field->input)));
}

AnyElement photo_block(const CommunityPhotoState& photo, bool active, const RootViewHandle& handle) {
  auto square = div()
                    .id("guild-photo-picker")
                    .accessibility(quirn::AccessibilityRole::Button, std::string(photo.label))
                    .relative_pos()
                    .w(k_photo_side)
                    .h(k_photo_side)
                    .flex_none()
                    .rounded(12)
                    .overflow_hidden()
                    .child(communities::community_icon(photo.shown, k_photo_side));
  if (!active) return AnyElement(std::move(square));
  auto overlay = div().absolute().inset_0().rounded(12).flex().items_center().justify_center();
  if (!photo.has_photo) overlay.bg(k_profile_card);
  square.cursor_pointer()
      .child(std::move(overlay)
                 .child(quirn::svg()
                            .path("icons/camera.svg")
                            .size(22)
                            .flex_none()
                            .text_color(photo.has_photo ? quirn::rgb(0xFFFFFF) : k_profile_muted)))
      .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        quirn::Window* window = ecx.window();
        if (window == nullptr) return;
        forward_to_view(handle, ecx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { pick_community_photo(v, {}, *window, vcx); });
      })
      .on_drop_files([handle](const std::vector<std::string>& paths, quirn::ElementContext& ecx) {
        quirn::Window* window = ecx.window();
        if (window == nullptr || paths.empty()) return;
        std::vector<std::filesystem::path> dropped(paths.begin(), paths.end());
        forward_to_view(handle, ecx.app(), [&](ChatPreview& v, ViewContext& vcx) {
          pick_community_photo(v, std::move(dropped), *window, vcx);
        });
      });
  return AnyElement(std::move(square));
}

AnyElement remove_photo_button(const RootViewHandle& handle) {
  return AnyElement(div()
                        .id("guild-remove-photo")
                        .accessibility(quirn::AccessibilityRole::Button, "Удалить фото сервера")
                        .flex()
                        .items_center()
                        .gap(6)
                        .h(26)
                        .px_(10)
                        .rounded(9999)
                        .bg(k_remove_pill)
                        .cursor_pointer()
                        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                        .child(quirn::svg().path("icons/trash-2.svg").size(15).flex_none().text_color(k_remove_red))
                        .child(text("Удалить фото сервера").text_size(12).line_height_px(16))
                        .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                          forward_to_view(handle, ecx.app(), [](ChatPreview& v, ViewContext& vcx) {
                            upload_community_photo(v, std::nullopt, vcx);
                          });
                        }));
}

/// The new community's type: "Приватный" or "Открытый", neither chosen
/// until a click, with the choice's meaning below.
AnyElement server_type_chooser(const CommunityForm& form, const RootViewHandle& handle) {
  auto options = div().flex().flex_row().flex_wrap().gap(6);
  for (const bool open : {false, true}) {
    const char* label = open ? "Открытый" : "Приватный";
    auto chip = community_choice_chip(label, form.public_choice == open);
    chip.id(open ? "guild-type-public" : "guild-type-private")
        .accessibility(quirn::AccessibilityRole::Button, label)
        .on_click([handle, open](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
          forward_to_view(handle, ecx.app(), [open](ChatPreview& view, ViewContext& vcx) {
            if (CommunityForm* front = view.profile_stack.top_form()) front->public_choice = open;
            vcx.notify();
          });
        });
    options.child(std::move(chip));
  }
  const char* meaning = form.public_choice == true ? "Сервер виден в поиске. Любой пользователь может вступить."
                                                   : "Сервер скрыт из общего поиска. Для вступления нужно приглашение.";
  return AnyElement(div()
                        .flex()
                        .flex_col()
                        .gap(8)
                        .child(text("Тип сервера").font_weight(quirn::FontWeight::Medium))
                        .child(std::move(options))
                        .child(div().p(10).rounded(8).bg(k_profile_card).child(
                            text(meaning).text_size(12).line_height_px(16).text_color(k_profile_muted))));
}

/// A server without the public choice makes every new community private.
AnyElement private_type_row() {
  return AnyElement(div()
                        .flex()
                        .items_center()
                        .justify_between()
                        .gap(6)
                        .py(8)
                        .px_(10)
                        .child(text("Тип сервера").font_weight(quirn::FontWeight::Medium))
                        .child(text("Приватный").text_color(k_profile_muted)));
}

}  // namespace

CommunityPhotoState community_photo_state(const ChatPreview& view, const CommunityForm& form,
                                          std::optional<std::size_t> community) {
  const CommunityEntry* entry =
      community && *community < view.communities.size() ? &view.communities[*community] : nullptr;
  CommunityPhotoState state;
  if (entry != nullptr && !form.photo_changed && entry->avatar_image) {
    state = {entry->avatar_image, true, "Изменить фото сервера"};
  } else if (form.photo) {
    state = {form.photo, true, "Изменить фото сервера"};
  } else if (entry != nullptr && !entry->is_local()) {
    const bool has = !entry->avatar_id.is_nil();
    state = {std::nullopt, has, has ? "Изменить фото сервера" : "Добавить фото сервера"};
  }
  return state;
}

AnyElement render_community_profile_body(ChatPreview& view, const CommunityForm& form,
                                         std::optional<std::size_t> community, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const CommunityPhotoState photo = community_photo_state(view, form, community);
  const bool active = community_photo_controls_active(form);
  auto block = div().flex().flex_col().items_center().gap(8).flex_none().child(photo_block(photo, active, handle));
  if (photo.has_photo && active) block.child(remove_photo_button(handle));
  auto body = div().flex().flex_col().gap(10);
  if (community) {
    body.child(div()
                   .flex()
                   .flex_col()
                   .gap(8)
                   .p(10)
                   .rounded(12)
                   .bg(k_profile_card)
                   .child(div().flex().items_center().gap(12).child(std::move(block)).child(
                       profile_field(form, CommunityFormField::Name, true)))
                   .child(profile_field(form, CommunityFormField::Description, false)));
  } else {
    auto fields =
        div().flex().flex_col().gap(8).p(10).rounded(12).bg(k_profile_card).child(
            profile_field(form, CommunityFormField::Name, false));
    if (form.field(CommunityFormField::Description) != nullptr) {
      fields.child(profile_field(form, CommunityFormField::Description, false));
    }
    body.child(div().flex().justify_center().py(8).child(std::move(block))).child(std::move(fields));
    // The local example and a server with public communities ask for the
    // type; another server's new community is private.
    const bool choice = !view.online || view.online->community_sync->community_features.public_guilds;
    body.child(choice ? server_type_chooser(form, handle) : private_type_row());
  }
  if (form.photo_uploading) {
    body.child(text("Обновляем фото…").text_size(12).line_height_px(16).text_color(k_profile_muted));
  }
  return AnyElement(std::move(body));
}

}  // namespace veska::desktop::chat_preview
