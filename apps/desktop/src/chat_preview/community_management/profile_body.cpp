// The body of the dialogs that create or edit a community: its picture
// (chosen by a click or a dropped file, removable), the name and the
// description; when editing, the community-wide voice-message ban and the
// rows leading to its header style and its type; and the type chooser.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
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

// Besides the cards, this shade fills the type's explanation box and the cover over an empty
// picture square, so changing it moves all of them together.
const quirn::Hsla k_profile_card = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);
const quirn::Hsla k_profile_muted = quirn::hsla(0.625F, 0.06F, 0.737F, 1);
const quirn::Hsla k_remove_pill = quirn::hsla(0.619F, 0.2414F, 0.0569F, 1);
const quirn::Hsla k_remove_red = quirn::hsla(0, 1, 0.633F, 1);
// Given both to the square and to community_icon, so that the icon is drawn at the size of the box
// that clips it.
constexpr float k_photo_side = 76;

/// A field of the dialog (its input draws its caption above itself);
/// `grow` beside the picture, where it takes the row's rest.
AnyElement profile_field(const CommunityForm& form, CommunityFormField tag, bool grow) {
  // The caller must ask only for a field this form has. Description can be absent when a community
  // is being created, so render_community_profile_body tests for it before calling.
  const CommunityTextField* field = form.field(tag);
  VESKA_VERIFY_MSG(field != nullptr, "field belongs to this community form");
  auto column = div().flex().flex_col().gap(4).min_w(0);
  if (grow) column.flex_1();
  return AnyElement(std::move(column).child(quirn::view(field->input)));
}

// The picture square, which doubles as the picker. The camera overlay and both handlers are added
// only while `active`; the label and the picture stay the same either way.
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
  // While the form is busy, uploading or cropping, the square is returned without handlers, so
  // clicks and drops on it start nothing. pick_community_photo tests the same condition again.
  if (!active) return AnyElement(std::move(square));
  auto overlay = div().absolute().inset_0().rounded(12).flex().items_center().justify_center();
  // Without a picture the overlay is filled and covers the icon beneath; with one it stays clear,
  // so the camera is drawn over the visible picture.
  if (!photo.has_photo) overlay.bg(k_profile_card);
  square.cursor_pointer()
      .child(std::move(overlay)
                 .child(quirn::svg()
                            .path("icons/camera.svg")
                            .size(22)
                            .flex_none()
                            .text_color(photo.has_photo ? quirn::rgb(0xFFFFFF) : k_profile_muted)))
      .on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        // The window is required because pick_community_photo keeps its id and later opens the
        // crop dialog in that window.
        quirn::Window* window = ecx.window();
        if (window == nullptr) return;
        // An empty list asks pick_community_photo for the system file dialog. The callback
        // captures the local window pointer by reference, so it has to run before this handler
        // returns.
        forward_to_view(handle, ecx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { pick_community_photo(v, {}, *window, vcx); });
      })
      .on_drop_files([handle](const std::vector<std::string>& paths, quirn::ElementContext& ecx) {
        quirn::Window* window = ecx.window();
        // An empty drop must stop here: passed on, it would look like a click and open the system
        // file dialog.
        if (window == nullptr || paths.empty()) return;
        // All dropped paths are passed on, not just the first, because the loader skips
        // directories until it meets a regular file.
        std::vector<std::filesystem::path> dropped(paths.begin(), paths.end());
        forward_to_view(handle, ecx.app(), [&](ChatPreview& v, ViewContext& vcx) {
          pick_community_photo(v, std::move(dropped), *window, vcx);
        });
      });
  return AnyElement(std::move(square));
}

// The caller adds this only when there is a picture and the photo controls are active, so the
// button itself checks neither.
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
                            // No picture means removal, and it takes the same route as a new one:
                            // a new community's form just drops its photo, a local community
                            // changes at once, and one on a server gets a request without a body.
                            upload_community_photo(v, std::nullopt, vcx);
                          });
                        }));
}

/// The community's type: "Приватный" or "Открытый", with the choice's
/// meaning below. Embedded in the new community's dialog it records the
/// form's public choice (neither chosen until a click); standalone, on the
/// type page of a community, the form's open mark (always one of them).
AnyElement server_type_chooser(const CommunityForm& form, bool standalone, const RootViewHandle& handle) {
  // Kept optional so that "not chosen yet" stays distinct from private, which is false.
  const std::optional<bool> choice = standalone ? std::optional<bool>(form.open) : form.public_choice;
  auto options = div().flex().flex_row().flex_wrap().gap(6);
  for (const bool open : {false, true}) {
    const char* label = open ? "Открытый" : "Приватный";
    // This compares an optional with a bool, and an empty optional equals neither value. With no
    // choice both chips are unlit; with false only "Приватный" is lit.
    auto chip = community_choice_chip(label, choice == open);
    chip.id(open ? "guild-type-public" : "guild-type-private")
        .accessibility(quirn::AccessibilityRole::Button, label)
        .on_click([handle, open, standalone](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
          forward_to_view(handle, ecx.app(), [open, standalone](ChatPreview& view, ViewContext& vcx) {
            // The form is looked up again at the click instead of being captured, because the one
            // rendered here may be gone by then; with no form in front the click does nothing.
            CommunityForm* front = view.profile_stack.top_form();
            if (front == nullptr) return;
            // The click must write the same field that `choice` was read from above, or the chips
            // would not follow it.
            if (standalone) {
              front->open = open;
            } else {
              front->public_choice = open;
            }
            // The chips take their state from the form only when rendered, so the view has to be
            // told that the form changed.
            vcx.notify();
          });
        });
    options.child(std::move(chip));
  }
  // Only an explicit true gives the public text; a form without a choice shows the private
  // explanation while neither chip is lit.
  const char* meaning = choice == true ? "Сервер виден в поиске. Любой пользователь может вступить."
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

/// The type as a line that opens nothing: a new community on a server
/// without the public choice (always private), or a community whose type
/// the user may not change.
AnyElement static_type_row(const char* type) {
  return AnyElement(div()
                        .flex()
                        .items_center()
                        .justify_between()
                        .gap(6)
                        .py(8)
                        .px_(10)
                        .child(text("Тип сервера").font_weight(quirn::FontWeight::Medium))
                        .child(text(type).text_color(k_profile_muted)));
}

/// A card of the settings page with one row leading to `target`, opened on
/// top of the page; `value` stands muted before the chevron.
AnyElement settings_nav_card(std::string_view title, std::string_view icon, std::string value, CommunityView target,
                             const RootViewHandle& handle) {
  // `value` is moved into the row, while `title` is used again below as the accessibility label.
  auto row = community_management::management_nav_row(title, icon, std::move(value));
  row.accessibility(quirn::AccessibilityRole::Button, std::string(title))
      .on_click([handle, target = std::move(target)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        // The captured target is passed on without being moved out, so the row opens the same view
        // on every click.
        forward_to_view(handle, ecx.app(),
                        [&](ChatPreview& v, ViewContext& vcx) { open_community_form(v, target, false, vcx); });
      });
  return AnyElement(div().flex().flex_col().p(4).rounded(12).bg(k_profile_card).child(std::move(row)));
}

/// The rows below the settings card of a community: its voice-message ban
/// (a server that keeps one), then its header style and its type.
void add_community_setting_rows(quirn::Div& body, ChatPreview& view, const CommunityForm& form, std::size_t community,
                                const RootViewHandle& handle) {
  // at() throws on an index out of range, whereas community_photo_state treats one as no
  // community, so the caller must pass an index that is still valid.
  const CommunityEntry& entry = view.communities.at(community);
  // A local community never shows the ban row, even when the server supports it.
  if (!entry.is_local() && server_supports_voice_privacy(view)) {
    body.child(div().flex().flex_col().p(4).rounded(12).bg(k_profile_card).child(voice_message_ban_row(
        pending_voice_ban(form), entry.block_voice_messages, "Во всех текстовых каналах сервера.", handle)));
  }
  if (form.photo_uploading) {
    body.child(text("Обновляем фото…").text_size(12).line_height_px(16).text_color(k_profile_muted));
  }
  // The same decision guards the opener, so the row appears only to those who may change the
  // header: a Moderator does not see it, an Admin in the local example does.
  if (can_perform_community_action(view, community_view::Header{community})) {
    body.child(settings_nav_card("Оформление", "icons/palette.svg", header_style_name(entry.header_style),
                                 community_view::Header{community}, handle));
  }
  const char* type = entry.is_public ? "Открытый" : "Приватный";
  // The type is shown to everyone and only its form differs. The owner of a local community gets a
  // row that opens the chooser; an Admin gets the same word as plain text.
  if (can_perform_community_action(view, community_view::Visibility{community})) {
    body.child(settings_nav_card("Тип сервера", entry.is_public ? "icons/globe.svg" : "icons/lock.svg", type,
                                 community_view::Visibility{community}, handle));
  } else {
    body.child(div().rounded(12).bg(k_profile_card).child(static_type_row(type)));
  }
}

}  // namespace

// Decides which picture the dialog shows, whether it counts as having one, and the picker's label.
// The sources are tried in order: the community's loaded image, the form's own photo, then the
// mere fact that the server holds a picture.
CommunityPhotoState community_photo_state(const ChatPreview& view, const CommunityForm& form,
                                          std::optional<std::size_t> community) {
  const CommunityEntry* entry =
      community && *community < view.communities.size() ? &view.communities[*community] : nullptr;
  CommunityPhotoState state;
  // Once photo_changed is set, the community's image is passed over and the form's photo decides,
  // so the dialog follows what was done in it.
  if (entry != nullptr && !form.photo_changed && entry->avatar_image) {
    state = {entry->avatar_image, true, "Изменить фото сервера"};
  } else if (form.photo) {
    state = {form.photo, true, "Изменить фото сервера"};
  } else if (entry != nullptr && !entry->is_local()) {
    // The picture may exist without being loaded. A set avatar_id then still counts as a photo
    // with nothing to show, so the removal button stays available. Removing it clears the id, and
    // the label turns to "Добавить фото сервера".
    const bool has = !entry->avatar_id.is_nil();
    state = {std::nullopt, has, has ? "Изменить фото сервера" : "Добавить фото сервера"};
  }
  // A new community without a photo, or a local one without a picture, reaches this with the
  // default state.
  return state;
}

AnyElement render_community_profile_body(ChatPreview& view, const CommunityForm& form,
                                         std::optional<std::size_t> community, ViewContext& cx) {
  // The handle is weak, so the click and drop handlers that copy it do not keep the view alive.
  const RootViewHandle handle = cx.weak_entity();
  const CommunityPhotoState photo = community_photo_state(view, form, community);
  const bool active = community_photo_controls_active(form);
  auto block = div().flex().flex_col().items_center().gap(8).flex_none().child(photo_block(photo, active, handle));
  // Hidden together with the picker's handlers, so a removal cannot be started from here during an
  // upload or a crop.
  if (photo.has_photo && active) block.child(remove_photo_button(handle));
  auto body = div().flex().flex_col().gap(10);
  // With a community the picture sits beside the name, and both text fields must exist in the
  // form. Without one the picture stands above the fields and the description is optional.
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
    // A server without public communities gets the fixed private line, so public_choice is not set
    // from this dialog.
    body.child(choice ? server_type_chooser(form, false, handle) : static_type_row("Приватный"));
    if (form.photo_uploading) {
      body.child(text("Обновляем фото…").text_size(12).line_height_px(16).text_color(k_profile_muted));
    }
  }
  // Added after the main card so that the rows come below it; a new community has no entry to read
  // them from.
  if (community) add_community_setting_rows(body, view, form, *community, handle);
  return AnyElement(std::move(body));
}

// Passing true makes the chooser read and write form.open instead of the new community's
// public_choice.
AnyElement render_community_type_body(const CommunityForm& form, ViewContext& cx) {
  return server_type_chooser(form, true, cx.weak_entity());
}

}  // namespace veska::desktop::chat_preview
