// The community panel's dialog layer: the front dialog's title, header
// buttons, page and footer in a centred card over a dimmed backdrop.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/community_management/name_rules.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "cards.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/base/verify.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/view.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

constexpr float k_card_width = 520;
/// The rules page's one height: its longest content, three rules and the
/// new rule's choices, fits without scrolling.
constexpr float k_access_card_height = 560;
constexpr auto k_card_rise = std::chrono::milliseconds(150);
constexpr auto k_page_rise = std::chrono::milliseconds(140);

// The leading dash separates the parts, so 1 followed by 12 and 11 followed by 2 give different
// ids.
void put_id_part(std::string& out, std::size_t n) {
  out += '-';
  out += std::to_string(n);
}
// A missing index gets a word of its own, so it cannot be taken for index 0.
void put_id_part(std::string& out, const std::optional<std::size_t>& n) {
  if (n) {
    put_id_part(out, *n);
  } else {
    out += "-none";
  }
}
void put_id_part(std::string& out, const RoomKey& key) {
  put_id_part(out, key.community);
  put_id_part(out, key.room);
}
// The word before the numbers tells a room target from a community target, whose numbers alone
// could be read as parts of something else.
void put_id_part(std::string& out, const CommunityTarget& target) {
  if (const std::optional<RoomKey> room = target.room_key()) {
    out += "-room";
    put_id_part(out, *room);
  } else {
    out += "-guild";
    put_id_part(out, target.community());
  }
}
// Server and local members get different prefixes, so a local account whose text equals a server
// account's id still gives a different animation id.
void put_id_part(std::string& out, const MemberKey& member) {
  if (const auto* server = std::get_if<MemberKey::Server>(&member.value)) {
    out += "-account-";
    server->account.append_to(out);
  } else {
    out += "-local-";
    out += std::get<MemberKey::Local>(member.value).account;
  }
}

/// The page's animation id: the view's kind and every part of its payload,
/// so that each new view animates in and a redrawn one does not.
std::string page_animation_id(const CommunityView& view) {
  // The variant's index comes first, so two kinds of view with the same payload still differ.
  std::string out = "community-body-" + std::to_string(view.index());
  // Each requires test adds a part only if the view type has that field. A view of community 0
  // with an empty optional category ends in "-0-none". A payload field under any other name adds
  // nothing to the id, so a new one needs its own line here.
  std::visit(
      [&out](const auto& v) {
        if constexpr (requires { v.community; }) put_id_part(out, v.community);
        if constexpr (requires { v.category; }) put_id_part(out, v.category);
        if constexpr (requires { v.action; }) put_id_part(out, static_cast<std::size_t>(v.action));
        if constexpr (requires { v.administrators_only; }) put_id_part(out, std::size_t{v.administrators_only ? 1U : 0U});
        if constexpr (requires { v.member; }) put_id_part(out, v.member);
        if constexpr (requires { v.target; }) put_id_part(out, v.target);
        if constexpr (requires { v.room; }) put_id_part(out, v.room);
      },
      view);
  return out;
}




// Despite its name this covers all the room settings of the form: name, privacy, category, user
// limit and voice messages. The key is used without a range check, so it must refer to an existing
// community and room.
bool room_name_differs(const ChatPreview& view, const CommunityForm& form, const RoomKey& key, const quirn::App& app) {
  const RoomEntry& room = view.communities[key.community].rooms[key.room];
  // The chat's title wins over the room's stored name when the room has a chat, as in
  // community_target_name. Comparing with another source would show a change in a form nobody has
  // edited.
  const std::string title = room.chat_index < view.chats.size() ? view.chats[room.chat_index].title : room.name;
  if (form.field_text(app, CommunityFormField::Name) != title) return true;
  // The form stores "open" and the room stores "private", so equal values mean a change: an open
  // form with a private room is true on both sides.
  if (form.open == room.is_private) return true;
  if (form.category != room.category) return true;
  if (room.voice && form.user_limit) {
    const std::uint8_t limit = app.read(*form.user_limit).value();
    const std::uint16_t stored = room.voice_limit.value_or(0);
    // No stored limit counts as 0, and a stored limit above 99 is compared as 99. A room stored
    // with 150 and a control at 99 therefore counts as unchanged, and an untouched form does not
    // enable saving.
    if (limit != std::min<std::uint16_t>(stored, 99)) return true;
  }
  // The choice says whether voice messages are allowed, the stored flag whether they are blocked,
  // so equality means a change here too. An empty choice means the switch was left alone, and
  // local rooms never count.
  return form.voice_messages_choice && room.server != RoomServer::Local &&
         *form.voice_messages_choice == room.block_voice_messages;
}

// Decides whether "Сохранить" is enabled on a settings page. Views other than Edit report no
// changes, and a room target is handed on to room_name_differs.
bool edit_form_has_changes(const ChatPreview& view, const CommunityForm& form, const quirn::App& app) {
  const auto* edit = std::get_if<cv::Edit>(&form.view);
  if (edit == nullptr) return false;
  if (const std::optional<RoomKey> key = edit->target.room_key()) return room_name_differs(view, form, *key, app);
  const CommunityEntry& entry = view.communities[edit->target.community()];
  if (form.field_text(app, CommunityFormField::Name) != entry.name) return true;
  if (form.field_text(app, CommunityFormField::Description) != entry.description) return true;
  // The same inverted comparison as for a room: allowed in the form equal to blocked in the
  // community means the setting was changed. A local community is left out.
  return !entry.is_local() && form.voice_messages_choice && *form.voice_messages_choice == entry.block_voice_messages;
}

bool room_rules_changed(const RoomRules& loaded, const RoomRules& edited) { return loaded != edited; }


AnyElement room_kind_chooser(const CommunityForm& form, const RootViewHandle& handle, const quirn::App& app) {
  auto options = div().flex().flex_row().gap(6);
  for (const bool voice : {false, true}) {
    auto chip = community_choice_chip(voice ? "Голосовой" : "Текстовый", form.voice == voice);
    chip.id(voice ? "room-kind-voice" : "room-kind-text")
        .accessibility(quirn::AccessibilityRole::Button, voice ? "Голосовой" : "Текстовый")
        .on_click([handle, voice](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
          forward_to_view(handle, ecx.app(), [voice](ChatPreview& view, ViewContext& vcx) {
            if (CommunityForm* front = view.profile_stack.top_form()) front->voice = voice;
            vcx.notify();
          });
        });
    options.child(std::move(chip));
  }
  auto body = div().flex().flex_col().gap(8).child(community_hint("Тип канала")).child(std::move(options)).child(
      community_labelled_field(form, CommunityFormField::Name));
  // The limit control needs both the voice kind and a slider in the form; switching back to a text
  // room hides it and leaves the slider's value as it is.
  if (form.voice && form.user_limit) body.child(room_user_limit_control(form, app));
  return AnyElement(std::move(body));
}

// The label is used three times and moved only in the last one. The calls of the chain run in
// order, so the move must stay after card_row and accessibility.
AnyElement action_row(std::string label, std::string_view icon, CommunityView target, const RootViewHandle& handle) {
  return AnyElement(community_management::card_row(label, icon)
                        .accessibility(quirn::AccessibilityRole::Button, label)
                        .child(text(std::move(label)))
                        .on_click([handle, target](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                          // The target view was copied into the click handler, so the row can open
                          // it long after the arguments of this call are gone.
                          forward_to_view(handle, ecx.app(), [&target](ChatPreview& view, ViewContext& vcx) {
                            open_community_form(view, target, false, vcx);
                          });
                        }));
}

// The form's focus handles have fixed places: 0 for the cancel, back or close button, 1 for the
// dialog itself and 2 for the primary button. The form must therefore hold its handles before a
// footer is drawn.
AnyElement footer_row(const CommunityFooter& footer, const CommunityForm& form, const RootViewHandle& handle,
                      quirn::ElementContext& ecx) {
  ui::Button cancel;
  cancel.id = "cancel-guild-dialog";
  cancel.label = "Отмена";
  cancel.variant = ui::ButtonVariant::Ghost;
  cancel.disabled = footer.cancel_disabled;
  cancel.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& cecx) {
    // Cancel steps back a single level, so a form opened from another one returns to it instead of
    // closing the whole panel.
    forward_to_view(handle, cecx.app(), [](ChatPreview& view, ViewContext& vcx) { dismiss_community_level(view, vcx); });
  };
  ui::Button primary;
  primary.id = std::string(footer.id);
  primary.label = std::string(footer.label);
  // Variant 3 marks the steps that remove, delete or leave something; every other value draws the
  // ordinary primary button.
  primary.variant = footer.variant == 3 ? ui::ButtonVariant::Danger : ui::ButtonVariant::Primary;
  primary.disabled = footer.primary_disabled;
  primary.loading = footer.primary_busy;
  // Submitting the dialog is the submission step's (its hook).
  primary.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& cecx) {
    forward_to_view(handle, cecx.app(), [](ChatPreview& view, ViewContext& vcx) {
      // The hook is set by install_community_panel; a click does nothing while it is empty.
      if (view.hooks.submit_community_form) view.hooks.submit_community_form(view, vcx);
    });
  };
  return AnyElement(div()
                        .flex()
                        .flex_row()
                        .flex_none()
                        .items_center()
                        .justify_end()
                        .gap(8)
                        .child(std::move(cancel).track_focus((*form.focus)[0]).render(ecx))
                        .child(std::move(primary).track_focus((*form.focus)[2]).render(ecx)));
}

AnyElement icon_button(std::string id, std::string label, ui::IconName icon, const quirn::FocusHandle* focus,
                       ui::ClickHandler click, quirn::ElementContext& ecx) {
  ui::IconButton button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.icon = icon;
  button.on_click = std::move(click);
  // Without a handle the button keeps its default focus, which lets a caller hold back a shared
  // handle that another button already tracks.
  if (focus != nullptr) button.focus_handle = *focus;
  return std::move(button).render(ecx);
}

}  // namespace

AnyElement community_hint(std::string line) {
  return AnyElement(div().child(text(std::move(line)).text_size(12).line_height_px(16).text_color(k_community_hint_colour)));
}

// The form must own a field for this tag. The check stops a page that asks for a field its view
// was not opened with, before the null pointer is used.
AnyElement community_labelled_field(const CommunityForm& form, CommunityFormField tag) {
  const CommunityTextField* field = form.field(tag);
  VESKA_VERIFY_MSG(field != nullptr, "field belongs to this community form");
  return AnyElement(div().flex().flex_col().gap(4).child(quirn::view(field->input)));
}

// Gives only the look: the id, the accessible name and the click are left to the caller, as in
// room_kind_chooser.
quirn::Div community_choice_chip(std::string label, bool selected) {
  auto chip = div()
                  .flex_1()
                  .flex()
                  .items_center()
                  .justify_center()
                  .cursor_pointer()
                  .py(5)
                  .px_(10)
                  .min_h(32)
                  .rounded(8)
                  .child(text(std::move(label)));
  if (selected) {
    chip.bg(quirn::hsla(0.5798F, 0.5545F, 0.4137F, 1))
        .text_color(quirn::white())
        .font_weight(quirn::FontWeight::Medium)
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0.5779F, 0.5398F, 0.4431F, 1)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0.5779F, 0.5398F, 0.4431F, 1)); });
  } else {
    chip.bg(quirn::hsla(0.6190F, 0.2414F, 0.0569F, 1))
        .text_color(k_community_hint_colour)
        .hover([](quirn::StyleEdit& s) { s.text_color(quirn::white()).bg(quirn::hsla(0, 0, 1, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); });
  }
  return chip;
}

bool CommunityForm::name_is_valid(const quirn::App& app, std::size_t least, std::size_t most) const {
  // The footer enables only what the submission would accept: the same
  // length and character rule.
  return !community_management::validate_community_name(base::trim_white_space(field_text(app, CommunityFormField::Name)),
                                                        least, most);
}

// Both lookups use at(), so an index that no longer exists throws instead of reading past the end.
std::string community_target_name(const ChatPreview& view, const CommunityTarget& target) {
  const CommunityEntry& entry = view.communities.at(target.community());
  const std::optional<RoomKey> key = target.room_key();
  if (!key) return entry.name;
  const RoomEntry& room = entry.rooms.at(key->room);
  // A room goes by its chat's title when it has one. The removal page both displays this name and
  // compares the typed text with it, so the two uses must get the same string.
  return room.chat_index < view.chats.size() ? view.chats[room.chat_index].title : room.name;
}

std::string community_view_title(const ChatPreview& view, const CommunityForm& form) {
  // The branches are chosen at compile time from the view's type. The last else reads v.target, so
  // a new view type without a target fails to compile here until it gets a branch of its own.
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) return "Новый сервер";
        else if constexpr (std::is_same_v<V, cv::JoinGuild>) return "Вступить в сообщество";
        else if constexpr (std::is_same_v<V, cv::CreateContent>) return "Создать на сервере";
        else if constexpr (std::is_same_v<V, cv::CreateRoom>) return "Создать канал";
        else if constexpr (std::is_same_v<V, cv::CreateCategory>) return "Создать категорию";
        else if constexpr (std::is_same_v<V, cv::RenameCategory>) return "Переименовать категорию";
        else if constexpr (std::is_same_v<V, cv::RemoveCategory>) return "Удалить категорию?";
        else if constexpr (std::is_same_v<V, cv::Invite>) {
          // The invitation's options are a second page of the same view, told apart by a flag in
          // the form and not by another view type.
          if (form.sub_page) return "Параметры приглашения";
          const std::string name = community_target_name(view, v.target);
          // A room's name stands after "канал", undeclined.
          return v.target.room_key() ? "Пригласить в канал «" + name + "»"
                                     : "Пригласить на сервер «" + name + "»";
        } else if constexpr (std::is_same_v<V, cv::Leave>) return "Покинуть сервер?";
        else if constexpr (std::is_same_v<V, cv::Lifecycle>) {
          return v.action == LifecycleAction::Delete ? "Удалить сервер" : "Восстановить сервер";
        } else if constexpr (std::is_same_v<V, cv::Info>) return community_target_name(view, v.target);
        else if constexpr (std::is_same_v<V, cv::Edit>) {
          return v.target.room_key() ? "Настройки канала" : "Настройки сервера";
        } else if constexpr (std::is_same_v<V, cv::Header>) return "Оформление";
        else if constexpr (std::is_same_v<V, cv::Visibility>) return "Тип сервера";
        else if constexpr (std::is_same_v<V, cv::Invites>) return "Пригласительные ссылки";
        else if constexpr (std::is_same_v<V, cv::Members>) return v.administrators_only ? "Администраторы" : "Участники";
        else if constexpr (std::is_same_v<V, cv::Member>) {
          const CommunityEntry& entry = view.communities.at(v.community);
          // The member is searched for by identity and not by index, so the title stays right when
          // the list is reordered or reloaded.
          for (const MemberEntry& member : entry.members) {
            const bool same = std::visit(
                [&](const auto& key) {
                  if constexpr (std::is_same_v<std::decay_t<decltype(key)>, MemberKey::Server>) {
                    // A server member matches by account id alone. A local one matches by its
                    // account text, and only among members without an id, so a server member with
                    // the same text is not taken for it.
                    return member.account_id == key.account;
                  } else {
                    return !member.account_id && member.account == key.account;
                  }
                },
                v.member.value);
            // A member with an empty display name is titled by the account text.
            if (same) return member.display_name.empty() ? member.account : member.display_name;
          }
          // The general word stands in when the member is no longer in the list, for example after
          // leaving while the page is open.
          return "Участник";
        } else if constexpr (std::is_same_v<V, cv::Blocked>) return "Чёрный список";
        else if constexpr (std::is_same_v<V, cv::Access>) return "Доступ к каналу";
        else return v.target.room_key() ? "Удалить канал?" : "Удалить сервер?";
      },
      form.view);
}

// The margin is 8% of the height but at least 44, and never more than a quarter of the height. A
// height of 1000 gives 80, 400 gives 44, and 100 gives 25, so a low window still leaves half its
// height to the card.
float community_dialog_margin(float height) { return std::min(height / 4, std::max(0.08F * height, 44.0F)); }

// Describes the footer of the front form, or returns none for pages without one. The result also
// shapes the rest of the card: render_community_panel leaves out its back and close buttons and
// scrolls only the page when there is a footer.
std::optional<CommunityFooter> community_footer(const ChatPreview& view, const CommunityForm& form,
                                                const quirn::App& app) {
  const bool online = view.online.has_value();
  // The request state lives in the online part of the view, so it is read only after the check for
  // one; offline nothing is pending.
  const bool pending = online && view.online->community_sync->community_request_pending;
  const CommunityFeatures* features = online ? &view.online->community_sync->community_features : nullptr;
  CommunityFooter footer;
  // Starts as true for the confirmations that need no input, such as leaving a server or removing
  // a category; the other branches replace it with their own condition.
  bool enabled = true;
  constexpr std::string_view k_submit = "submit-guild-dialog";
  const bool has_footer = std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) {
          footer = {"create-guild-submit", "Создать сервер"};
          // A new community needs a valid name and a decision on being public. The decision is
          // waived only when a connected server does not offer public communities; offline it is
          // still required.
          enabled = form.name_is_valid(app, 2, 100) &&
                    (form.public_choice.has_value() || (online && features != nullptr && !features->public_guilds));
        } else if constexpr (std::is_same_v<V, cv::JoinGuild>) {
          footer = {k_submit, "Вступить"};
          // Any text that is not blank will do here; the name's length and character rules do not
          // apply to what is typed for joining.
          enabled = !base::trim_white_space(form.field_text(app, CommunityFormField::Name)).empty();
        } else if constexpr (std::is_same_v<V, cv::CreateRoom>) {
          footer = {k_submit, "Создать"};
          enabled = form.name_is_valid(app, 1, 50);
        } else if constexpr (std::is_same_v<V, cv::CreateCategory>) {
          footer = {k_submit, "Создать"};
          enabled = form.name_is_valid(app, 1, 100);
        } else if constexpr (std::is_same_v<V, cv::RenameCategory>) {
          footer = {k_submit, "Сохранить"};
          enabled = form.name_is_valid(app, 1, 100);
        } else if constexpr (std::is_same_v<V, cv::RemoveCategory>) {
          footer = {k_submit, "Удалить", 3};
        } else if constexpr (std::is_same_v<V, cv::Invite>) {
          // The first invitation page has no footer; only its options page offers a button for a
          // new link.
          if (!form.sub_page) return false;
          footer = {"create-new-invite", "Создать новую ссылку"};
        } else if constexpr (std::is_same_v<V, cv::Leave>) {
          footer = {k_submit, "Покинуть", 3};
        } else if constexpr (std::is_same_v<V, cv::Lifecycle>) {
          // The confirmation's proof and working state come with the
          // lifecycle confirmation; until then the button waits for it.
          footer = v.action == LifecycleAction::Delete
                       ? CommunityFooter{"guild-lifecycle-confirm", "Запланировать удаление", 3}
                       : CommunityFooter{"guild-lifecycle-confirm", "Восстановить сервер"};
          // This branch fills in all the button states and returns at once, because its busy state
          // comes from the form's lifecycle part. The common rules below would overwrite these
          // values.
          footer.primary_disabled = !lifecycle_ready(form, app) || pending;
          footer.cancel_disabled = form.lifecycle && form.lifecycle->busy;
          footer.primary_busy = form.lifecycle && form.lifecycle->busy;
          return true;
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          const bool room = v.target.room_key().has_value();
          footer = room ? CommunityFooter{k_submit, "Сохранить"} : CommunityFooter{"save-community-info", "Сохранить"};
          // Saving needs a valid name and at least one real change. Rooms allow 1 to 50 characters
          // and communities 2 to 100, the limits their create pages use too.
          enabled = form.name_is_valid(app, room ? 1 : 2, room ? 50 : 100) && edit_form_has_changes(view, form, app);
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          footer = {"apply-guild-header", "Применить стиль"};
          // Both styles must be present, and they are compared by content, so going back to the
          // loaded style disables the button again.
          enabled = form.loaded_header && form.edited_header && !(*form.loaded_header == *form.edited_header);
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          footer = {"save-guild-visibility", "Сохранить"};
          // On this page the open mark stands for a public community, so the button works only
          // while it differs from the stored type.
          enabled = form.open != view.communities[v.community].is_public;
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          // A connected server without batched room permissions gets no save button, and the page
          // is then laid out as one without a footer. Offline the footer stays.
          if (online && (features == nullptr || !features->room_permission_batch)) return false;
          footer = {"save-channel-permissions", "Сохранить"};
          // The rules loaded at first are kept next to the edited ones, so undoing an edit by hand
          // counts as no change. Until rules are present the button stays disabled.
          enabled = form.permission_rules &&
                    room_rules_changed(form.permission_rules->baseline, form.permission_rules->edited);
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          footer = {"confirm-community-delete", "Удалить навсегда", 3};
          // The typed name must match exactly, with no trimming: a trailing space or another
          // letter case keeps the deletion disabled.
          enabled = form.field_text(app, CommunityFormField::ConfirmationName) == community_target_name(view, v.target);
        } else {
          return false;
        }
        // Collects the reasons that stop any submission: work of the form itself, an open photo
        // editor, a running upload or a pending community request.
        const bool blocked = form.busy || form.photo_editor_open || form.photo_uploading || pending;
        // The invitation page follows the pending request alone and returns before the form's busy
        // and photo states are applied.
        if (std::holds_alternative<cv::Invite>(form.view)) {
          footer.cancel_disabled = pending;
          footer.primary_busy = pending;
          return true;
        }
        // A photo pick alone leaves "Отмена" working (see dismiss_community_level).
        const ProfileCard* top = view.profile_stack.top();
        // The form is busy while a picture is being picked, so that case has to be recognised by
        // itself. It holds only if this very form, compared by address, is the one on the top card
        // and that card is loading a picture.
        const bool picking = form.busy && top != nullptr && top->form() == &form && top->picture_loading;
        // While picking, the busy flag is left out of the test for cancel and the other three
        // reasons still count. In every other case cancel is disabled together with the
        // submission.
        footer.cancel_disabled = picking ? form.photo_editor_open || form.photo_uploading || pending : blocked;
        // The primary button stays disabled during a pick, since blocked still includes the busy
        // flag.
        footer.primary_disabled = !enabled || blocked;
        footer.primary_busy = pending;
        return true;
      },
      form.view);
  if (!has_footer) return std::nullopt;
  return footer;
}

AnyElement render_community_form_body(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx,
                                      ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  // Chooses the page by the view's type. The information, lifecycle, member and blacklist views
  // are drawn by other functions that render_community_panel picks first, so they do not reach
  // this call from there.
  return std::visit(
      [&](const auto& v) -> AnyElement {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) {
          return render_community_profile_body(view, form, std::nullopt, cx);
        } else if constexpr (std::is_same_v<V, cv::JoinGuild> || std::is_same_v<V, cv::CreateCategory> ||
                             std::is_same_v<V, cv::RenameCategory>) {
          return AnyElement(div().flex().flex_col().gap(8).child(community_labelled_field(form, CommunityFormField::Name)));
        } else if constexpr (std::is_same_v<V, cv::CreateContent>) {
          // This page only leads on: each row opens its own create form. The channel row passes no
          // category, so the new room starts at the top level.
          return AnyElement(div()
                                .flex()
                                .flex_col()
                                .rounded(12)
                                .bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1))
                                .p(4)
                                .child(action_row("Создать канал", "icons/hash.svg",
                                                  cv::CreateRoom{v.community, std::nullopt}, handle))
                                .child(action_row("Создать категорию", "icons/panels-top-left.svg",
                                                  cv::CreateCategory{v.community}, handle)));
        } else if constexpr (std::is_same_v<V, cv::CreateRoom>) {
          return room_kind_chooser(form, handle, cx.app());
        } else if constexpr (std::is_same_v<V, cv::RemoveCategory>) {
          // The name is read by index on each draw, so the page needs the category to exist still;
          // at() throws otherwise.
          const std::string& name = view.communities.at(v.community).categories.at(v.category);
          return AnyElement(div().flex().flex_col().gap(8).child(
              community_hint("Удалить категорию «" + name + "»? Каналы останутся в списке.")));
        } else if constexpr (std::is_same_v<V, cv::Leave>) {
          const CommunityEntry& entry = view.communities.at(v.community);
          return AnyElement(
              div()
                  .flex()
                  .flex_col()
                  .gap(8)
                  .child(community_hint("Покинуть «" + entry.name + "»?"))
                  .child(community_hint(entry.is_public ? "Ваши роли и доступ к закрытым каналам будут сброшены. Вступить "
                                                "снова можно через поиск."
                                              : "Ваши роли и доступ к закрытым каналам будут сброшены. Для "
                                                "возвращения понадобится новое приглашение.")));
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          return AnyElement(div()
                                .flex()
                                .flex_col()
                                .gap(8)
                                .child(community_hint("Введите «" + community_target_name(view, v.target) + "» для подтверждения."))
                                .child(community_labelled_field(form, CommunityFormField::ConfirmationName)));
        } else if constexpr (std::is_same_v<V, cv::Invite>) {
          // Without invitation options the page explains why: with a session the server is too old
          // for short invitations, without one the user has to connect first.
          if (!form.invite_options) {
            return AnyElement(div().flex().flex_col().gap(8).child(
                community_hint(view.online && view.online->session != nullptr
                         ? "Для коротких приглашений обновите сервер Veska."
                         : "Подключитесь к серверу, чтобы создать приглашение.")));
          }
          return invite_dialog(view, form, ecx, cx);
        } else if constexpr (std::is_same_v<V, cv::Invites>) {
          return render_invitation_list(view, v, ecx, cx);
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          return render_room_access_body(view, form, v.room, ecx, cx);
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          return render_header_style_page(view, form, cx);
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          return render_community_type_body(form, cx);
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          // One view type serves two pages, and the target decides: a room gets its own settings
          // panel, a community its profile followed by the card about its people.
          if (const std::optional<RoomKey> room = v.target.room_key()) return render_room_edit_panel(view, form, *room, cx);
          return AnyElement(div()
                                .flex()
                                .flex_col()
                                .gap(10)
                                .child(render_community_profile_body(view, form, v.target.community(), cx))
                                .child(community_people_card(view, v.target.community(), cx)));
        } else {
          // The information, settings and list pages come with their own
          // views; until then the dialog shows its title over a hint.
          return community_hint("…");
        }
      },
      form.view);
}

// Draws the whole panel for one frame, or nothing when no menu or form is open. The footer is
// worked out before the header and the body's scrolling, because both depend on whether there is
// one.
std::optional<AnyElement> render_community_panel(ChatPreview& view, quirn::Size window, quirn::ElementContext& ecx,
                                                 ViewContext& cx) {
  // Other steps clear the stack too (a chat switch, a session end): the
  // root's panel mark follows it here, every frame.
  sync_community_panel(view);
  ProfileStack& stack = view.profile_stack;
  // An open menu takes the place of the dialog; the form under it is not drawn in this frame.
  if (stack.menu) return render_community_menu(view, ecx, cx);
  const CommunityForm* found = stack.top_form();
  // A form without focus handles is not drawn at all, because the dialog and its buttons index
  // into them without a further check.
  if (found == nullptr || !found->focus) return std::nullopt;
  const CommunityForm& form = *found;
  const ProfileCard& card = *stack.top();
  const RootViewHandle handle = cx.weak_entity();
  const std::string title = community_view_title(view, form);
  const std::optional<CommunityFooter> footer = community_footer(view, form, cx.app());
  // Only cards that hold a form are counted, so other cards on the same stack do not make a back
  // button appear.
  const std::size_t open_forms =
      static_cast<std::size_t>(std::ranges::count_if(stack.cards, [](const ProfileCard& c) { return c.form() != nullptr; }));

  const bool animate = view.animations_allowed(cx.app());
  // Views with their own renderers are picked here, and everything else goes through
  // render_community_form_body. The branches give the same type, so the frame around them is
  // shared.
  auto body = std::holds_alternative<cv::Info>(form.view)        ? render_info_panel(view, form, ecx, cx)
              : std::holds_alternative<cv::Lifecycle>(form.view) ? render_lifecycle_page(view, form, ecx, cx)
              : std::holds_alternative<cv::Members>(form.view) || std::holds_alternative<cv::Member>(form.view) ||
                      std::holds_alternative<cv::Blocked>(form.view)
                  ? render_membership_views(view, form, ecx, cx)
                  : render_community_form_body(view, form, ecx, cx);
  // The page spans the card whatever its content: a page of chips and
  // switches alone would otherwise sit in a strip at its left.
  auto page = div().w_full().flex().flex_col().gap(8);
  // The animation wraps only the page's content and is keyed by the view, so moving to another
  // page slides in the new content while the header, error and footer stay still.
  if (animate) {
    page.child(quirn::with_animation(div().flex().flex_col().child(std::move(body)), page_animation_id(form.view),
                                     quirn::Animation{k_page_rise, ease_out_bezier}, community_modal_in_frame));
  } else {
    page.child(std::move(body));
  }
  // The error and the status belong to the card and not to the form. They stand below the content
  // and outside its animation, so a message that appears later does not replay it.
  if (card.error) {
    page.child(div().child(
        text(*card.error).text_size(12).line_height_px(16).text_color(quirn::hsla(0, 1, 0.633F, 1))));
  }
  if (card.status) page.child(community_hint(*card.status));

  std::optional<AnyElement> header;
  // A community's information page gets no header from here, and so no title, back or close button
  // either.
  if (!is_community_info(form.view)) {
    auto left = div().flex().flex_row().items_center().gap(6).flex_1().min_w(0);
    // Back is shown only when there is a form to return to and no footer, since the footer's
    // cancel takes the same single step. The button tracks focus handle 0, which the cancel button
    // would use otherwise.
    if (open_forms > 1 && !footer) {
      left.child(icon_button("dialog-back", "Назад", ui::IconName::ArrowLeft, &(*form.focus)[0],
                             [handle](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                               forward_to_view(handle, becx.app(), [](ChatPreview& v, ViewContext& vcx) {
                                 dismiss_community_level(v, vcx);
                               });
                             },
                             ecx));
    }
    left.child(div().flex_1().min_w(0).overflow_hidden().whitespace_nowrap().text_ellipsis().child(
        text(title).font_weight(quirn::FontWeight::Medium)));
    auto right = div().flex().flex_row().items_center().gap(4);
    // A room's card leads a manager to the room's settings, stacked on it
    // so that the back step returns to the card.
    const auto* info = std::get_if<cv::Info>(&form.view);
    // The pencil needs a room target and the right to edit it, asked for the same view the click
    // opens. Other views give a null info pointer and skip this.
    if (info != nullptr && info->target.room_key() && can_perform_community_action(view, cv::Edit{info->target})) {
      right.child(icon_button("edit-community-info", "Изменить", ui::IconName::Pencil, nullptr,
                              [handle, target = info->target](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                                forward_to_view(handle, becx.app(), [target](ChatPreview& v, ViewContext& vcx) {
                                  open_community_form(v, cv::Edit{target}, false, vcx);
                                });
                              },
                              ecx));
    }
    // A page with a footer already has cancel as its way out, so the cross is left away.
    if (!footer) {
      const bool close_all = open_forms > 1;
      // With several forms open the cross closes them all and passes no focus handle, because the
      // back button beside it already tracks handle 0. As the only button it takes that handle and
      // dismisses the one level.
      right.child(icon_button("dialog-close", "Закрыть", ui::IconName::X, close_all ? nullptr : &(*form.focus)[0],
                              [handle, close_all](const quirn::ClickEvent&, quirn::ElementContext& becx) {
                                forward_to_view(handle, becx.app(), [close_all](ChatPreview& v, ViewContext& vcx) {
                                  if (close_all) {
                                    close_community_forms(v, vcx);
                                  } else {
                                    dismiss_community_level(v, vcx);
                                  }
                                });
                              },
                              ecx));
    }
    header = AnyElement(
        div().flex().flex_row().items_center().justify_between().gap(8).child(std::move(left)).child(std::move(right)));
  }

  const float height = window.height;
  // The same margin is used for the card's largest height and for the padding around it. A window
  // 1000 high gives 80 above and below and a card of at most 840; the floor of 1 keeps the height
  // positive in a window of no height.
  const float margin = community_dialog_margin(height);
  quirn::AccessibilityNode dialog_node;
  dialog_node.role = quirn::AccessibilityRole::Dialog;
  dialog_node.name = title;
  // The dialog tracks handle 1, between cancel at 0 and the primary button at 2. The title also
  // serves as the accessible name, which matters for the information page, where no title is drawn
  // above the content.
  auto dialog = div()
                    .id("community-dialog")
                    .accessibility(std::move(dialog_node))
                    .track_focus((*form.focus)[1])
                    .w_full()
                    .max_w(k_card_width)
                    .max_h(std::max(height - 2 * margin, 1.0F))
                    .bg(quirn::hsla(0.619F, 0.171F, 0.080F, 1))
                    .rounded(12)
                    .p(16);
  dialog.on_action<desktop::community_management::DismissCommunity>(
      [handle](const desktop::community_management::DismissCommunity&, quirn::ActionEvent& event) {
        // The event may come without an element context, so the pointer is tested and a null app
        // passed on instead.
        quirn::ElementContext* ecx_at = event.element_context();
        forward_to_view(handle, ecx_at != nullptr ? ecx_at->app() : nullptr,
                        [](ChatPreview& v, ViewContext& vcx) { dismiss_community_level(v, vcx); });
      });
  auto inner = div().flex().flex_col().gap(12);
  if (header) inner.child(std::move(*header));
  if (footer) {
    // The card takes its content's height up to its maximum; past it the
    // page scrolls and the header and footer stay.
    inner.min_h(0);
    // A minimum height of 0 lets this part shrink below its content; without it the flex column
    // would grow with the page and push the footer out of the card. The scroll handle belongs to
    // the form, so a redraw keeps the position.
    auto scroll = div().id("server-settings-scroll").min_h(0).overflow_y_scroll().track_scroll(form.scroll);
    if (std::holds_alternative<cv::Access>(form.view)) {
      // The rules page grows and shrinks as rules load, are added and
      // removed: at one height its footer stays where the pointer left it,
      // never moving onto "Добавить".
      dialog.h(std::min(k_access_card_height, std::max(height - 2 * margin, 1.0F)));
      // Both the column and the page have to stretch. With either one left at its content's
      // height, a short list of rules would leave the footer hanging in the middle of the card.
      inner.flex_1();
      scroll.flex_1();
    }
    inner.child(std::move(scroll).child(std::move(page)));
    inner.child(footer_row(*footer, form, handle, ecx));
    dialog.flex().flex_col().overflow_hidden().child(std::move(inner));
  } else {
    // The page spans the card: sized by its content, the information's
    // tiles broke their labels inside a card half as wide.
    inner.w_full().child(std::move(page));
    // Without a footer the whole card scrolls, header included, on the same handle of the form
    // that the other layout gives to the page.
    dialog.overflow_y_scroll().track_scroll(form.scroll).child(std::move(inner));
  }
  // Presses on the card are used up here, so that they do not count as presses on the backdrop,
  // which dismisses the dialog.
  consume_presses(dialog);
  auto backdrop = div().id("dismiss-guild-overlay").absolute().inset_0().bg(quirn::hsla(0, 0, 0, 0.55F));
  backdrop.on_mouse_down(quirn::MouseButton::Left, dismiss_community_overlay(handle));
  // The backdrop is added before the dialog so that the card lies above it. The row starts at the
  // top margin and does not centre vertically, so a page that grows extends downwards and its
  // title stays in place.
  return AnyElement(div()
                        .absolute()
                        .inset_0()
                        .flex()
                        .justify_center()
                        .items_start()
                        .pt(margin)
                        .pb(margin)
                        .px_(16)
                        .child(std::move(backdrop))
                        .child(animate && !form.skip_open_animation
                                   ? AnyElement(quirn::with_animation(std::move(dialog), "community-modal-in",
                                                                      quirn::Animation{k_card_rise, ease_out_bezier},
                                                                      modal_in_frame))
                                   : AnyElement(std::move(dialog))));
}

// Connects the panel to the view and has to run before the panel can be drawn or a form submitted.
// The callbacks capture nothing and get the view as an argument, so they hold no reference that
// could outlive it.
void install_community_panel(ChatPreview& view) {
  view.hooks.submit_community_form = [](ChatPreview& self, ViewContext& cx) { submit_community_form(self, cx); };
  install_community_photo(view);
  view.slots.community_management = [](ChatPreview& self, quirn::Size viewport, quirn::ElementContext& ecx,
                                        ViewContext& cx) { return render_community_panel(self, viewport, ecx, cx); };
}

}  // namespace veska::desktop::chat_preview
