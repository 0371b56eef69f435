// A room's settings page: its name beside the kind's icon, the privacy
// chips, the voice-message ban of a text room or the user limit of a voice
// room, and the rows to its access rules and its removal. Every control only
// changes the dialog's pending values; the footer's button sends them.

#include <string>
#include <utility>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

const quirn::Hsla k_edit_field = quirn::hsla(0.625F, 0.1875F, 0.1255F, 1);
const quirn::Hsla k_edit_icon_box = quirn::hsla(0.6190F, 0.2414F, 0.0569F, 1);
const quirn::Hsla k_edit_muted = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);
const quirn::Hsla k_edit_accent = quirn::hsla(0.5798F, 0.5545F, 0.4137F, 1);
const quirn::Hsla k_edit_accent_hover = quirn::hsla(0.5779F, 0.5398F, 0.4431F, 1);
const quirn::Hsla k_edit_divider = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);
const quirn::Hsla k_edit_danger = quirn::hsla(0, 1, 0.6333F, 1);
const quirn::Hsla k_edit_chevron = quirn::hsla(0.6296F, 0.0404F, 0.5627F, 1);

// Small caption text, muted unless the caller passes a colour.
AnyElement edit_hint(std::string line, quirn::Hsla colour = k_edit_muted) {
  return AnyElement(div().child(text(std::move(line)).text_size(12).line_height_px(16).text_color(colour)));
}

// One of the two privacy choices. The value is what a click writes into the form, while selected
// tells whether the form already holds it, so clicking the selected chip changes nothing. The
// label doubles as the element's id, so chips side by side need different labels.
AnyElement privacy_chip(std::string label, bool value, bool selected, const RootViewHandle& handle) {
  auto chip = div()
                  .id(quirn::ElementId(label))
                  .accessibility(quirn::AccessibilityRole::Button, label)
                  .cursor_pointer()
                  .px_(10)
                  .py(5)
                  .min_h(32)
                  .rounded(8)
                  .flex()
                  .items_center()
                  .justify_center()
                  .child(text(label));
  // The selected chip keeps one accent tone for hover and press; the other one lightens its text
  // and takes a faint white fill that is stronger when pressed.
  if (selected) {
    chip.bg(k_edit_accent)
        .text_color(quirn::white())
        .font_weight(quirn::FontWeight::Medium)
        .hover([](quirn::StyleEdit& s) { s.bg(k_edit_accent_hover); })
        .active([](quirn::StyleEdit& s) { s.bg(k_edit_accent_hover); });
  } else {
    chip.bg(k_edit_icon_box)
        .text_color(k_edit_muted)
        .hover([](quirn::StyleEdit& s) { s.text_color(quirn::white()).bg(quirn::hsla(0, 0, 1, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.text_color(quirn::white()).bg(quirn::hsla(0, 0, 1, 0.10F)); });
  }
  chip.on_click([handle, value](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [value](ChatPreview& view, ViewContext& vcx) {
      // The form is fetched at the click and not captured, because the dialog may have closed or
      // changed since the chip was drawn.
      CommunityForm* front = view.profile_stack.top_form();
      if (front == nullptr) return;
      front->open = value;
      vcx.notify();
    });
  });
  return AnyElement(std::move(chip));
}

// A row that opens another page of the dialog. The title serves as label, accessible name and
// element id, so titles within one menu must differ. The danger flag colours the title only.
AnyElement management_menu_row(std::string title, std::optional<std::string> description, CommunityView opens,
                               bool danger, const RootViewHandle& handle) {
  auto label = text(title);
  if (danger) label.text_color(k_edit_danger);
  auto column = div().flex().flex_col().gap(2).flex_1().min_w(0).child(std::move(label));
  // A missing and an empty description are treated alike: the title stands alone, with no blank
  // line under it.
  if (description && !description->empty()) column.child(edit_hint(*description));
  return AnyElement(div()
                        .id(quirn::ElementId(title))
                        .accessibility(quirn::AccessibilityRole::Button, title)
                        .cursor_pointer()
                        .p(8)
                        .min_h(36)
                        .rounded(8)
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(6)
                        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                        .child(std::move(column))
                        .child(quirn::svg().path("icons/chevron-right.svg").size(14).text_color(k_edit_chevron))
                        .on_click([handle, opens = std::move(opens)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                          // The inner callback borrows the handler's own copy of the target, so it
                          // must run before the handler returns. The target is passed on without
                          // being moved out, which leaves the row usable for a second click.
                          forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                            open_community_form(view, opens, false, vcx);
                          });
                        }));
}

}  // namespace

// Draws the ban switch and cycles its pending choice on a click. The choice is coded as 2 for
// untouched, 1 for banned and 0 for allowed. The switch shows the pending choice where there is
// one and the stored state otherwise; the form keeps the same choice as an optional bool.
AnyElement voice_message_ban_row(std::uint8_t pending, bool stored, std::string description,
                                 const RootViewHandle& handle) {
  return settings::settings_row(
      "Запретить голосовые сообщения", std::move(description), "icons/mic.svg", voice_ban_shown(pending, stored),
      [handle, stored](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        forward_to_view(handle, ecx.app(), [stored](ChatPreview& view, ViewContext& vcx) {
          CommunityForm* front = view.profile_stack.top_form();
          if (front == nullptr) return;
          // The pending choice is read again from the form, so that the step starts from its
          // present value and not from the one drawn. The stored state is the one captured at
          // render.
          const std::uint8_t next = voice_ban_after_click(pending_voice_ban(*front), stored);
          // The form's bool means that voice messages are allowed, the reverse of the switch: 0 is
          // kept as true, 1 as false, and 2 clears the choice. This must stay the inverse of
          // pending_voice_ban.
          front->voice_messages_choice = next == 2 ? std::nullopt : std::optional<bool>(next == 0);
          vcx.notify();
        });
      });
}

// Translates the form's optional choice into the code used by the two functions below: no choice
// gives 2, allowed gives 0, banned gives 1.
std::uint8_t pending_voice_ban(const CommunityForm& form) {
  if (!form.voice_messages_choice) return 2;
  return *form.voice_messages_choice ? 0 : 1;
}

// A pending choice outranks the stored state. With a stored ban, 2 shows the switch on and 0 shows
// it off.
bool voice_ban_shown(std::uint8_t pending, bool stored_banned) {
  return pending == 2 ? stored_banned : pending == 1;
}

// Gives the pending code that follows a click. If the switch shows the stored state, the click
// proposes the opposite; otherwise it withdraws the proposal. With a stored ban the codes run 2,
// 0, 2, and without one 2, 1, 2. Going back to 2, and not to an explicit value equal to the stored
// one, leaves no pending change behind.
std::uint8_t voice_ban_after_click(std::uint8_t pending, bool stored_banned) {
  const bool shown = voice_ban_shown(pending, stored_banned);
  if (shown == stored_banned) return shown ? 0 : 1;
  return 2;
}

// Shows the caption, the current limit and the slider. The number is read from the slider's own
// entity at each render, so text and slider agree. A form without a slider yields an empty column.
AnyElement room_user_limit_control(const CommunityForm& form, const quirn::App& app) {
  if (!form.user_limit) return AnyElement(div().flex().flex_col().gap(8));
  const std::uint8_t value = app.read(*form.user_limit).value();
  // Zero stands for no limit and is shown in words, in a dimmer colour. Other values are printed
  // as numbers: to_string promotes the byte to int, so 25 gives the text 25 and not a character.
  auto shown = value == 0 ? text("Без ограничений").text_size(12).line_height_px(16).text_color(k_edit_chevron)
                          : text(std::to_string(value))
                                .text_size(12)
                                .line_height_px(16)
                                .font_weight(quirn::FontWeight::Medium)
                                .text_color(quirn::white());
  return AnyElement(div()
                        .id("room-user-limit")
                        .flex()
                        .flex_col()
                        .gap(4)
                        .child(div()
                                   .flex()
                                   .flex_row()
                                   .items_center()
                                   .justify_between()
                                   .child(edit_hint("Лимит пользователей"))
                                   .child(div().child(std::move(shown))))
                        .child(quirn::view(*form.user_limit))
                        .child(edit_hint("Ограничивает количество пользователей, которые могут подключаться к этому "
                                    "голосовому каналу.",
                                    k_edit_chevron)));
}

// Builds the page from two sources: the form gives the pending name, privacy, ban choice and
// limit, the room gives its kind and its stored ban. The key must index an existing community and
// room, and the form must have a name field.
AnyElement render_room_edit_panel(ChatPreview& view, const CommunityForm& form, RoomKey key, ViewContext& cx) {
  // Each index is verified before the reference that depends on it is taken, the community first
  // because the room list belongs to it.
  VESKA_VERIFY(key.community < view.communities.size());
  const CommunityEntry& entry = view.communities[key.community];
  VESKA_VERIFY(key.room < entry.rooms.size());
  const RoomEntry& room = entry.rooms[key.room];
  const RootViewHandle handle = cx.weak_entity();
  const CommunityTextField* name = form.field(CommunityFormField::Name);
  VESKA_VERIFY_MSG(name != nullptr, "field belongs to this community form");

  auto column = div().flex().flex_col().gap(14);
  // The input draws its caption above itself.
  column.child(div()
                   .flex()
                   .flex_col()
                   .gap(4)
                   .child(div()
                              .flex()
                              .flex_row()
                              .items_stretch()
                              .rounded(8)
                              .bg(k_edit_field)
                              .child(div()
                                         .w(38)
                                         .flex_none()
                                         .rounded_corners(quirn::Corners<float>{8, 0, 0, 8})
                                         .bg(k_edit_icon_box)
                                         .flex()
                                         .items_center()
                                         .justify_center()
                                         .child(quirn::svg()
                                                    .path(room.voice ? "icons/volume-2.svg" : "icons/hash.svg")
                                                    .size(16)
                                                    .text_color(k_edit_muted)))
                              .child(div().flex_1().min_w(0).child(quirn::view(name->input)))));
  // Both chips derive their selection from the same flag, so exactly one of them is lit.
  column.child(div()
                   .flex()
                   .flex_col()
                   .gap(6)
                   .child(edit_hint("Приватность"))
                   .child(div()
                              .flex()
                              .flex_row()
                              .gap(6)
                              .child(privacy_chip("Публичная", true, form.open, handle))
                              .child(privacy_chip("Приватная", false, !form.open, handle))));
  // The kind decides which control follows. A text room gets the ban row only when it is not local
  // and the server supports the setting, and otherwise nothing; a voice room gets the user limit.
  if (!room.voice) {
    if (room.server != RoomServer::Local && server_supports_voice_privacy(view)) {
      // A ban across the community changes only the description under the switch. The switch
      // itself still shows this room's own stored or pending state.
      const bool community_wide = !entry.is_local() && entry.block_voice_messages;
      column.child(voice_message_ban_row(pending_voice_ban(form), room.block_voice_messages,
                                         community_wide ? "Общий запрет действует во всех текстовых каналах."
                                                        : "Только в этом канале.",
                                         handle));
    }
  } else {
    column.child(room_user_limit_control(form, cx.app()));
  }
  column.child(div().w_full().h(1).bg(k_edit_divider));
  // Both rows carry the room's key into the page they open. The removal row has no description and
  // uses the danger colour.
  column.child(div()
                   .flex()
                   .flex_col()
                   .gap(2)
                   .child(management_menu_row("Права доступа", "Настройка прав ролей в этом канале", cv::Access{key},
                                              false, handle))
                   .child(management_menu_row("Удалить канал", std::nullopt,
                                              cv::Remove{CommunityTarget::room(key.community, key.room)}, true,
                                              handle)));
  return AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview
