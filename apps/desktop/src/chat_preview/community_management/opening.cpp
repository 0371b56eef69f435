// Opening a community dialog: the permission check, the dialog's fields
// with their limits and starting values, replace or stack, the keyboard
// focus and the loads it needs; and the listener of the dialog's fields.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using ui::TextInput;

constexpr std::string_view k_field_limit_text = "Достигнут предел длины поля";

/// What one field of a dialog is.
struct FieldSpec {
  CommunityFormField tag;
  std::string_view id;
  std::string_view label;
  std::string_view placeholder;
  std::size_t limit;
};

void add_text_field(CommunityForm& form, const FieldSpec& spec, std::string_view initial, ViewContext& cx) {
  quirn::Entity<TextInput> input = cx.new_entity<TextInput>([&](quirn::Context<TextInput>&) {
    TextInput field = TextInput::with_value(std::string(spec.id), std::string(spec.label),
                                            std::string(spec.placeholder),
                                            spec.tag == CommunityFormField::Description, spec.limit, initial);
    if (spec.tag == CommunityFormField::Password) field.set_masked(true);
    return field;
  });
  form.fields.push_back(CommunityTextField{spec.label, std::move(input), spec.tag});
}

/// The lifecycle confirmation code: the code input for six characters.
void add_code_field(CommunityForm& form, ViewContext& cx) {
  constexpr std::string_view label = "Код подтверждения";
  quirn::Entity<TextInput> input = cx.new_entity<TextInput>([&](quirn::Context<TextInput>&) {
    return TextInput::new_code("guild-lifecycle-code", std::string(label), 1, 6);
  });
  form.fields.push_back(CommunityTextField{label, std::move(input), CommunityFormField::Code});
}

constexpr FieldSpec k_community_name{CommunityFormField::Name, "guild-form-name", "Название сервера", "Мой сервер", 100};
constexpr FieldSpec k_category_name{CommunityFormField::Name, "guild-category-name", "Название категории", "Название",
                                    100};

/// A room's title: the title of its conversation.
std::string room_title(const ChatPreview& view, const RoomKey& key) {
  const RoomEntry& room = view.communities[key.community].rooms[key.room];
  return room.chat_index < view.chats.size() ? view.chats[room.chat_index].title : room.name;
}

/// The panel works against a server (not the local example).
bool online_panel(const ChatPreview& view) { return view.online.has_value(); }

void fill_form(ChatPreview& view, CommunityForm& form, ViewContext& cx) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) {
          add_text_field(form, k_community_name, "", cx);
        } else if constexpr (std::is_same_v<V, cv::JoinGuild>) {
          add_text_field(form,
                         {CommunityFormField::Name, "community-invite-link", "Ссылка-приглашение", "Вставьте ссылку",
                          2048},
                         "", cx);
        } else if constexpr (std::is_same_v<V, cv::CreateRoom>) {
          add_text_field(form, {CommunityFormField::Name, "room-create-name", "Название канала", "новый-канал", 50},
                         "", cx);
          form.category = v.category;
          form.user_limit = cx.new_entity<ui::SettingsSlider>([&](quirn::Context<ui::SettingsSlider>&) {
            return ui::SettingsSlider(ui::SettingsSliderKind::RoomUserLimit, 0, cx.app().focus_handle());
          });
        } else if constexpr (std::is_same_v<V, cv::CreateCategory>) {
          add_text_field(form, k_category_name, "", cx);
        } else if constexpr (std::is_same_v<V, cv::RenameCategory>) {
          add_text_field(form, k_category_name, view.communities[v.community].categories[v.category], cx);
        } else if constexpr (std::is_same_v<V, cv::Invite>) {
          const bool short_links = online_panel(view) && view.online->community_sync->community_features.invitation_links;
          if (!short_links) return;
          form.invite_options.emplace();
          form.invitation.emplace().voice_room = v.target.room_key().has_value();
          add_text_field(form, {CommunityFormField::Search, "invite-contact-search", "Поиск по чатам", "Имя или ник", 128},
                         "", cx);
          add_text_field(form,
                         {CommunityFormField::UsesLimit, "invite-max-uses", "Лимит использований", "Без ограничений", 3},
                         "", cx);
        } else if constexpr (std::is_same_v<V, cv::Lifecycle>) {
          form.lifecycle.emplace();
          add_code_field(form, cx);
          add_text_field(form,
                         {CommunityFormField::Password, "guild-lifecycle-password", "Облачный пароль", "Введите пароль",
                          256},
                         "", cx);
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          if (const std::optional<RoomKey> key = v.target.room_key()) {
            const RoomEntry& room = view.communities[key->community].rooms[key->room];
            add_text_field(form, {CommunityFormField::Name, "room-edit-name", "Название канала", "Название", 100},
                           room_title(view, *key), cx);
            form.open = !room.is_private;
            form.voice = room.voice;
            form.category = room.category;
            if (room.voice) {
              // The slider stops at its maximum: a stored 150 shows as 99.
              const std::uint8_t limit =
                  static_cast<std::uint8_t>(std::min<std::uint16_t>(room.voice_limit.value_or(0), 99));
              form.user_limit = cx.new_entity<ui::SettingsSlider>([&](quirn::Context<ui::SettingsSlider>&) {
                return ui::SettingsSlider(ui::SettingsSliderKind::RoomUserLimit, limit, cx.app().focus_handle());
              });
            }
          } else {
            const CommunityEntry& entry = view.communities[v.target.community()];
            add_text_field(form, k_community_name, entry.name, cx);
            add_text_field(form,
                           {CommunityFormField::Description, "guild-form-description", "Описание",
                            "Описание (необязательно)", 500},
                           entry.description, cx);
          }
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          // A community without a style edits the plain one.
          form.loaded_header = view.communities[v.community].header_style.value_or(client_core::communities::GuildHeader{});
          form.edited_header = form.loaded_header;
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          form.open = view.communities[v.community].is_public;
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          // The local example edits a copy of the room's rules, put into the
          // room when the page is saved; a server's copy comes with its answer.
          if (online_panel(view)) return;
          const RoomEntry& room = view.communities[v.room.community].rooms[v.room.room];
          PermissionFormRules& rules = form.permission_rules.emplace();
          for (std::size_t role = 0; role < rules.edited.size(); ++role) {
            const RoomPermission& stored = room.permissions[role];
            if (stored.view != 2) rules.edited[role] = client_core::communities::PermissionRule{stored.view == 1, stored.send == 1};
          }
          rules.baseline = rules.edited;
          rules.received = true;
        } else if constexpr (std::is_same_v<V, cv::Members>) {
          add_text_field(form, {CommunityFormField::Search, "manage-member-search", "Найти участника", "Найти участника",
                                100},
                         "", cx);
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          add_text_field(form,
                         {CommunityFormField::ConfirmationName, "guild-confirm", "Название для подтверждения",
                          "Название", 100},
                         "", cx);
        }
      },
      form.view);
}

/// What takes the keyboard focus when the dialog opens: the name field of
/// the naming dialogs, the search field of an invitation or of the members
/// list, else the dialog.
quirn::FocusHandle open_focus_target(const CommunityForm& form, ViewContext& cx) {
  std::optional<CommunityFormField> tag;
  if (std::holds_alternative<cv::CreateGuild>(form.view) || std::holds_alternative<cv::JoinGuild>(form.view) ||
      std::holds_alternative<cv::CreateRoom>(form.view) || std::holds_alternative<cv::CreateCategory>(form.view) ||
      std::holds_alternative<cv::RenameCategory>(form.view)) {
    tag = CommunityFormField::Name;
  } else if (form.invite_options || std::holds_alternative<cv::Members>(form.view)) {
    tag = CommunityFormField::Search;
  }
  if (tag) {
    if (const CommunityTextField* field = form.field(*tag)) {
      return cx.app().update_entity(field->input,
                                    [](TextInput& input, TextInput::Cx& icx) { return input.focus_handle(icx.app()); });
    }
  }
  return (*form.focus)[1];
}

void watch_form_inputs(CommunityForm& form, ViewContext& cx) {
  form.subscriptions = std::make_shared<std::vector<quirn::Subscription>>();
  const quirn::FocusHandle identity = (*form.focus)[0];
  for (const CommunityTextField& field : form.fields) {
    form.subscriptions->push_back(cx.subscribe<ui::TextInputEvent>(
        field.input, [identity](ChatPreview& view, const quirn::Entity<TextInput>&, const ui::TextInputEvent& event,
                                ViewContext& vcx) { on_community_form_input(view, identity, event, vcx); }));
  }
  if (form.user_limit) {
    form.subscriptions->push_back(cx.subscribe<ui::SettingsSliderChanged>(
        *form.user_limit, [](ChatPreview&, const quirn::Entity<ui::SettingsSlider>&, const ui::SettingsSliderChanged&,
                             ViewContext& vcx) { vcx.notify(); }));
  }
}

/// The conversation's side panel (a person's profile or the favourites'
/// materials) is drawn above the community dialogs: left open under a new
/// dialog it would cover it and take every press meant for its rows.
void close_side_panel(ChatPreview& view, ViewContext& cx) {
  if (!message_tools::side_panel_open(view)) return;
  const std::optional<std::size_t> shown = message_tools::side_panel_chat(view);
  if (shown && profiles::peer_profile_open_for(view, *shown) && profiles::close_peer_profile(view, cx)) return;
  message_tools::hide_side_panel(view);
}

}  // namespace

const CommunityTextField* CommunityForm::field(CommunityFormField tag) const {
  const auto found = std::ranges::find(fields, tag, &CommunityTextField::tag);
  return found == fields.end() ? nullptr : &*found;
}

const std::string& CommunityForm::field_text(const quirn::App& app, CommunityFormField tag) const {
  const CommunityTextField* found = field(tag);
  VESKA_VERIFY_MSG(found != nullptr, "field belongs to this community form");
  return app.read(found->input).text();
}

std::string CommunityForm::trimmed_name(const quirn::App& app) const {
  return std::string(base::trim_white_space(field_text(app, CommunityFormField::Name)));
}

void open_community_form(ChatPreview& view, CommunityView action, bool replace, ViewContext& cx) {
  if (!can_perform_community_action(view, action)) return;
  if (view.selected_chat && *view.selected_chat < view.chats.size()) {
    cx.app().update_entity(view.chats[*view.selected_chat].composer,
                           [](TextInput& input, TextInput::Cx& icx) { (void)input.finish_undo_group(icx); });
  }
  ProfileCard card;
  card.key = client_core::message_actions::random_uuid();
  CommunityForm& form = *card.content.emplace<SurfaceState<CommunityForm>>(CommunityForm(std::move(action)));
  form.operation_id = card.key;
  form.community_form = true;
  quirn::FocusHandle first = cx.app().focus_handle();
  quirn::FocusHandle container = cx.app().focus_handle();
  quirn::FocusHandle last = cx.app().focus_handle();
  first.tab_stop(true);
  container.tab_stop(false);
  last.tab_stop(true);
  form.focus.emplace(std::array<quirn::FocusHandle, 3>{first, container, last});
  ProfileStack& stack = view.profile_stack;
  stack.menu.reset();
  stack.menu_focus.reset();
  stack.menu_anchor.reset();
  if (replace) stack.cards.clear();
  close_side_panel(view, cx);
  // The dialog takes the keyboard: the shown conversation's own panel
  // would otherwise keep a second focus trap under it.
  clear_panel_focus(view);
  fill_form(view, form, cx);
  const quirn::FocusHandle target = open_focus_target(form, cx);
  watch_form_inputs(form, cx);
  const CommunityView shown = form.view;
  stack.cards.push_back(std::move(card));
  sync_community_panel(view);
  if (online_panel(view)) communities::load_community_form_data(view, shown, cx);
  view.pending_focus_handle = target;
  // A server with short links issues the dialog's first link at once.
  const CommunityForm* front = view.profile_stack.top_form();
  if (front != nullptr && front->invite_options && std::holds_alternative<cv::Invite>(front->view)) {
    submit_community_form(view, cx);
  }
  if (front != nullptr && front->lifecycle && online_panel(view)) load_lifecycle_methods(view, cx);
  cx.notify();
}

void on_community_form_input(ChatPreview& view, const quirn::FocusHandle& identity, ui::TextInputEvent event,
                             ViewContext& cx) {
  ProfileCard* card = view.profile_stack.top();
  CommunityForm* form = card != nullptr ? card->form() : nullptr;
  if (form == nullptr || !form->focus || !((*form->focus)[0] == identity)) return;
  switch (event) {
    case ui::TextInputEvent::Submitted:
      if (std::holds_alternative<cv::CreateGuild>(form->view) || std::holds_alternative<cv::CreateRoom>(form->view) ||
          std::holds_alternative<cv::CreateCategory>(form->view) ||
          std::holds_alternative<cv::RenameCategory>(form->view)) {
        if (view.hooks.submit_community_form) view.hooks.submit_community_form(view, cx);
      }
      break;
    case ui::TextInputEvent::Changed:
      card->error.reset();
      card->status.reset();
      break;
    case ui::TextInputEvent::Rejected: card->error = std::string(k_field_limit_text); break;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
