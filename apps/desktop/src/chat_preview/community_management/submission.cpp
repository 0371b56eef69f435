// A community dialog's primary action: who may act, which states ignore
// the press, then one change for the server (or the local example's own
// change), with the fixed texts a dialog shows when its values do not do.
// The dialog is never closed here: the answer of its request closes it.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "chat_preview/communities/room_chats/pasted_invitation.hpp"
#include "veska/desktop/chat_preview/community_management/name_rules.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
namespace cc = client_core::communities;
using community_management::parse_invite_max_uses;
using community_management::validate_community_name;

// The refusals are views of string literals, so a check can return one in std::unexpected without
// owning it. They become a std::string when they enter an Outcome or are handed to the dialog.
constexpr std::string_view k_no_right = "Недостаточно прав";
constexpr std::string_view k_no_form = "Откройте форму";
constexpr std::string_view k_not_ready = "Подключение к серверу ещё не готово";
constexpr std::string_view k_community_gone = "Сообщество недоступно";
constexpr std::string_view k_choose_privacy = "Выберите приватность сервера";
constexpr std::string_view k_short_links_missing = "Для коротких приглашений обновите сервер Veska";
constexpr std::string_view k_rules_not_loaded = "Правила ещё не загружены";
constexpr std::string_view k_confirm_name = "Введите название для подтверждения";
constexpr std::string_view k_delete_elsewhere = "Удаление доступно в меню «Больше»";
constexpr std::string_view k_category_gone = "Категория недоступна";
constexpr std::string_view k_room_gone = "Канал недоступен";

// The order matters twice: changed_room_rules lists its changes in it, and set_room_rule offers
// the first role in it that has no rule yet. Each role's numeric value is also the index of its
// slot in the rule arrays.
constexpr std::array<GuildRole, 4> k_roles{GuildRole::Owner, GuildRole::Admin, GuildRole::Moderator,
                                           GuildRole::Member};

/// A view that sends nothing and says nothing.
struct Nothing {};
using Outcome = std::variant<Nothing, cc::AdminChange, std::string>;

/// The dialog's community when it may take a change: listed, shown, and a
/// server's.
std::expected<const CommunityEntry*, std::string_view> available(const ChatPreview& view, std::size_t community) {
  // The bound is tested before the entry is touched, because a dialog keeps a plain index. The
  // returned pointer leads into view.communities, so it holds only until that vector changes;
  // callers use it at once to build their change.
  if (community >= view.communities.size()) return std::unexpected(k_community_gone);
  const CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.is_local()) return std::unexpected(k_community_gone);
  return &entry;
}

/// A voice room's user limit as the slider shows it (0: none).
std::optional<std::uint16_t> slider_limit(const CommunityForm& form, const quirn::App& app) {
  // A text room gets no limit, even if the form still has a slider.
  if (!form.voice) return std::nullopt;
  return settings_slider_limit(form, app);
}

// Roles 0 to 2 are cast straight across, so they rely on the numbering of cc::GuildRole. A value
// of 3 or more gives none, and the invitation then goes out without a role.
std::optional<cc::GuildRole> invitation_role(std::uint8_t role) {
  if (role >= 3) return std::nullopt;
  return static_cast<cc::GuildRole>(role);
}

/// The block-voice-messages value to send: only a choice that differs from
/// what the server holds (the dialog's choice is whether they are allowed).
std::optional<bool> changed_block(const CommunityForm& form, bool current) {
  // No choice made means nothing to send. Otherwise the sense is turned round: with "allowed"
  // chosen, block is false; if the server holds true the result is false, and if it already holds
  // false the result is none.
  if (!form.voice_messages_choice) return std::nullopt;
  const bool block = !*form.voice_messages_choice;
  if (block == current) return std::nullopt;
  return block;
}

std::string trimmed(const CommunityForm& form, const quirn::App& app, CommunityFormField tag) {
  return std::string(base::trim_white_space(form.field_text(app, tag)));
}

/// The room settings' change: the name as typed (trimmed), the rest of the
/// configuration kept, and the layout only when it moved.
Outcome room_settings_change(const ChatPreview& view, const CommunityForm& form, const RoomKey& key,
                             const quirn::App& app) {
  // This comes first because it checks both indexes, and the lines below use them unchecked.
  const auto room_id = community_room_id(view.communities, key.community, key.room);
  if (!room_id) return std::string(room_id.error());
  const RoomEntry& room = view.communities[key.community].rooms[key.room];
  // The slider stops at 99: a larger stored limit left alone stays as stored.
  std::optional<std::uint16_t> limit = slider_limit(form, app);
  // With 150 stored, the slider stands at 99 and the limit is put back to 150. Without this,
  // merely renaming the room or moving it to another category would lower its limit to 99. A
  // slider moved to 40 does not match and is sent as 40.
  if (room.voice && room.voice_limit.value_or(0) > 99 && limit == std::optional<std::uint16_t>(99)) {
    limit = room.voice_limit;
  }
  if (limit && *limit == 0) limit.reset();
  std::optional<protocol::Uuid> category;
  // A form without a category leaves the id empty, which places the room outside the categories.
  // One that names a category which can't be resolved stops the whole change with a text.
  if (form.category) {
    const auto id = community_category_id(view.communities, key.community, *form.category);
    if (!id) return std::string(id.error());
    category = *id;
  }
  // A stored 0 and no stored value both mean no limit. They are brought to one form here, so that
  // the comparison below does not take the difference for an edit.
  const std::optional<std::uint16_t> stored_limit =
      room.voice_limit && *room.voice_limit != 0 ? room.voice_limit : std::nullopt;
  cc::UpdateRoom change;
  change.room = *room_id;
  change.settings.name = trimmed(form, app, CommunityFormField::Name);
  // Topic and read-only flag are copied from the room as it stands, since the settings travel as a
  // whole and this form's values do not supply them.
  change.settings.topic = room.topic;
  change.settings.is_private = !form.open;
  change.settings.read_only = room.read_only;
  change.settings.block_voice_messages = changed_block(form, room.block_voice_messages);
  // The layout carries category and limit together, so a change of either sends both. The
  // categories are compared as the form's and the room's own values, not as the resolved id.
  if (form.category != room.category || limit != stored_limit) change.layout = cc::RoomLayout{category, limit, {}};
  return cc::AdminChange(std::move(change));
}

/// The one change of the front dialog, a text to show, or nothing.
Outcome form_change(const ChatPreview& view, const CommunityForm& form, const quirn::App& app) {
  // Reads the connection without a test, so it must run after send_community_form has found the
  // view online. The same holds for the account id that the Leave branch takes from the community
  // session.
  const CommunityFeatures& features = view.online->community_sync->community_features;
  // Each branch checks what its own view needs and returns at the first failure, so a dialog shows
  // one text at a time. A branch that gets through builds a single change; nothing is sent from
  // here.
  return std::visit(
      [&](const auto& v) -> Outcome {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateGuild>) {
          const std::string name = form.trimmed_name(app);
          // The name is trimmed before it is measured, so spaces around it do not help to reach
          // the minimum of 2.
          if (const auto error = validate_community_name(name, 2, 100)) return std::string(*error);
          // The choice is demanded only from a server that knows public communities. For others
          // is_public stays unset rather than being sent as false.
          if (features.public_guilds && !form.public_choice) return std::string(k_choose_privacy);
          cc::CreateCommunity change;
          // The id is the form's own operation id, not one made for this press. A second press
          // after a failed answer therefore repeats the same id for as long as the form keeps it.
          change.id = form.operation_id;
          change.name = name;
          if (features.public_guilds) change.is_public = form.public_choice;
          return cc::AdminChange(std::move(change));
        } else if constexpr (std::is_same_v<V, cv::CreateRoom>) {
          const std::string name = form.trimmed_name(app);
          if (const auto error = validate_community_name(name, 1, 50)) return std::string(*error);
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          std::optional<protocol::Uuid> category;
          if (form.category) {
            const auto id = community_category_id(view.communities, v.community, *form.category);
            if (!id) return std::string(id.error());
            category = *id;
          }
          cc::CreateRoom change;
          change.guild = (*entry)->community_id;
          change.id = form.operation_id;
          change.kind = form.voice ? cc::RoomKind::Voice : cc::RoomKind::Text;
          // A voice room with the slider at 0 and a text room both end up with no limit here.
          change.layout = cc::RoomLayout{category, slider_limit(form, app), {}};
          change.settings.name = name;
          return cc::AdminChange(std::move(change));
        } else if constexpr (std::is_same_v<V, cv::CreateCategory>) {
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          return cc::AdminChange(
              cc::CreateCategory{(*entry)->community_id, form.operation_id, form.trimmed_name(app), std::nullopt});
        } else if constexpr (std::is_same_v<V, cv::RenameCategory> || std::is_same_v<V, cv::RemoveCategory>) {
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          const auto id = community_category_id(view.communities, v.community, v.category);
          if (!id) return std::string(id.error());
          // Both category views share the two lookups above; only the change built from the ids
          // differs.
          if constexpr (std::is_same_v<V, cv::RenameCategory>) {
            return cc::AdminChange(cc::RenameCategory{(*entry)->community_id, *id, form.trimmed_name(app)});
          } else {
            return cc::AdminChange(cc::DeleteCategory{(*entry)->community_id, *id});
          }
        } else if constexpr (std::is_same_v<V, cv::Invite>) {
          // The options double as the sign that short invitations can be made: without them the
          // text asks for a newer server, before the community or the uses field is looked at.
          if (!form.invite_options) return std::string(k_short_links_missing);
          const auto entry = available(view, v.target.community());
          if (!entry) return std::string(entry.error());
          const auto uses = parse_invite_max_uses(form.field_text(app, CommunityFormField::UsesLimit));
          if (!uses) return std::string(uses.error());
          cc::CreateInvitation change;
          change.guild = (*entry)->community_id;
          change.id = form.operation_id;
          change.max_uses = *uses;
          change.expires_in_hours = form.invite_options->lifetime_hours;
          change.role = invitation_role(form.invitation_role);
          // An invitation opened from a room carries that room's id as well. One opened from the
          // community leaves it unset, so a room that has gone refuses the invitation instead of
          // widening it to the community.
          if (const std::optional<RoomKey> key = v.target.room_key()) {
            const auto room = community_room_id(view.communities, key->community, key->room);
            if (!room) return std::string(room.error());
            change.room_id = *room;
          }
          return cc::AdminChange(std::move(change));
        } else if constexpr (std::is_same_v<V, cv::Leave>) {
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          // Leaving is the removal of a member, with the user's own account as the member.
          return cc::AdminChange(cc::RemoveMember{(*entry)->community_id, view.online->community_session->account_id()});
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          // One view edits two things: a target with a room key goes to the room's settings, and
          // the rest of this branch is for the community itself.
          if (const std::optional<RoomKey> key = v.target.room_key()) return room_settings_change(view, form, *key, app);
          const auto entry = available(view, v.target.community());
          if (!entry) return std::string(entry.error());
          cc::UpdateCommunity change;
          change.guild = (*entry)->community_id;
          change.name = form.trimmed_name(app);
          change.description = trimmed(form, app, CommunityFormField::Description);
          change.block_voice_messages = changed_block(form, (*entry)->block_voice_messages);
          return cc::AdminChange(std::move(change));
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          // No header chosen, or the very one that was loaded, sends nothing and shows no text.
          if (!form.edited_header || form.edited_header == form.loaded_header) return Nothing{};
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          return cc::AdminChange(
              cc::PatchCommunity{(*entry)->community_id, features.settings_patch, std::nullopt, form.edited_header});
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          const auto entry = available(view, v.community);
          if (!entry) return std::string(entry.error());
          // The patch has separate places for visibility and header. This branch fills the first
          // and the header's branch the second, so neither touches the other's value.
          return cc::AdminChange(
              cc::PatchCommunity{(*entry)->community_id, features.settings_patch, form.open, std::nullopt});
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          // Without the batch every switch went out on its own.
          if (!features.room_permission_batch) return Nothing{};
          // Until the server's rules have arrived there is no baseline to compare with, so the
          // press gets a text instead of a batch.
          if (!form.permission_rules || !form.permission_rules->received) return std::string(k_rules_not_loaded);
          std::vector<cc::RolePermission> changed = changed_room_rules(*form.permission_rules);
          if (changed.empty()) return Nothing{};
          const auto room = community_room_id(view.communities, v.room.community, v.room.room);
          if (!room) return std::string(room.error());
          return cc::AdminChange(cc::ReplaceRoomPermissions{*room, std::move(changed)});
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          // Byte for byte: a trailing space or another case is no confirmation.
          if (form.field_text(app, CommunityFormField::ConfirmationName) != community_target_name(view, v.target)) {
            // The name is compared before the kind of target, so a mistyped community name also
            // gets this text. A community with its name typed correctly gets the one below, since
            // only rooms are deleted here.
            return std::string(k_confirm_name);
          }
          const std::optional<RoomKey> key = v.target.room_key();
          if (!key) return std::string(k_delete_elsewhere);
          const auto room = community_room_id(view.communities, key->community, key->room);
          if (!room) return std::string(room.error());
          return cc::AdminChange(cc::DeleteRoom{*room});
        } else {
          // Views without a change of their own end here. Lifecycle and JoinGuild do not reach
          // this through submit_community_form, which sends them elsewhere first.
          return Nothing{};
        }
      },
      form.view);
}

// One read-only input is enough to hold back the whole form.
bool any_field_read_only(const CommunityForm& form, const quirn::App& app) {
  return std::ranges::any_of(form.fields,
                             [&](const CommunityTextField& field) { return app.read(field.input).is_read_only(); });
}

// The text goes to the card on top of the stack. With no card there it is dropped, and the view is
// still redrawn.
void show_form_error(ChatPreview& view, std::string text, ViewContext& cx) {
  if (ProfileCard* card = view.profile_stack.top()) card->error = std::move(text);
  cx.notify();
}

}  // namespace

// None stands both for a form without a slider and for a slider at 0, so a caller gets either no
// limit or a number from 1 up.
std::optional<std::uint16_t> settings_slider_limit(const CommunityForm& form, const quirn::App& app) {
  if (!form.user_limit) return std::nullopt;
  const std::uint8_t value = app.read(*form.user_limit).value();
  if (value == 0) return std::nullopt;
  return value;
}

// Turns a dialog's position into the server's id. Names and ids are separate lists that may differ
// in length, so the position must fit both, and a nil id counts as gone. It does not look at
// hidden, which callers here have covered through available or community_room_id.
std::expected<protocol::Uuid, std::string_view> community_category_id(const std::vector<CommunityEntry>& communities,
                                                                      std::size_t community, std::size_t category) {
  if (community >= communities.size()) return std::unexpected(k_category_gone);
  const CommunityEntry& entry = communities[community];
  if (entry.is_local() || category >= entry.categories.size() || category >= entry.category_ids.size() ||
      entry.category_ids[category].is_nil()) {
    return std::unexpected(k_category_gone);
  }
  return entry.category_ids[category];
}

// Beyond the bounds, a room counts as gone when its community is hidden or awaiting deletion, or
// when the room is deleted or local. A local room has to be refused because its id would go into a
// server request.
std::expected<protocol::Uuid, std::string_view> community_room_id(const std::vector<CommunityEntry>& communities,
                                                                  std::size_t community, std::size_t room) {
  if (community >= communities.size()) return std::unexpected(k_room_gone);
  const CommunityEntry& entry = communities[community];
  if (room >= entry.rooms.size() || entry.hidden || entry.pending_deletion()) return std::unexpected(k_room_gone);
  const RoomEntry& r = entry.rooms[room];
  if (r.deleted || r.server == RoomServer::Local) return std::unexpected(k_room_gone);
  return r.room_id;
}

// Compares the edited rules with the loaded ones role by role. If only the Member rule differs,
// the result has one entry; a rule changed and then set back leaves no entry, and an empty result
// means there is nothing to send.
std::vector<cc::RolePermission> changed_room_rules(const PermissionFormRules& rules) {
  std::vector<cc::RolePermission> changed;
  for (const GuildRole role : k_roles) {
    const auto index = static_cast<std::size_t>(role);
    const std::optional<cc::PermissionRule>& edited = rules.edited[index];
    const std::optional<cc::PermissionRule>& loaded = rules.baseline[index];
    if (edited == loaded) continue;
    // A rule taken away is sent as none: the role falls back to its default.
    changed.push_back(cc::RolePermission{role, edited});
  }
  return changed;
}

// Returns a text to show, or none. None means either that the change was handed on or that there
// was nothing to change, so a caller can't take it as proof of a request.
std::optional<std::string> send_community_form(ChatPreview& view, ViewContext& cx) {
  const CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr) return std::string(k_no_form);
  // Both sessions must exist before the change is built, because building it already reads from
  // the connection.
  if (!view.online || view.online->session == nullptr || view.online->community_session == nullptr) {
    return std::string(k_not_ready);
  }
  Outcome outcome = form_change(view, *form, cx.app());
  if (std::string* text = std::get_if<std::string>(&outcome)) return std::move(*text);
  cc::AdminChange* change = std::get_if<cc::AdminChange>(&outcome);
  if (change == nullptr) return std::nullopt;
  // A new community's chosen picture goes with its creation.
  std::optional<std::string> picture;
  // The bytes are copied out of the form, so the request does not depend on the dialog's photo
  // staying in place.
  if (std::holds_alternative<cv::CreateGuild>(form->view) && form->photo && form->photo->bytes()) {
    picture.emplace(form->photo->bytes()->begin(), form->photo->bytes()->end());
  }
  communities::run_community_action(view, std::move(*change), std::move(picture), cx);
  return std::nullopt;
}

void submit_community_form(ChatPreview& view, ViewContext& cx) {
  const CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr) return;
  // The right is asked for at the press, not just when the dialog opened, and before the busy
  // states, so a user who has lost it sees the text even then.
  if (!can_perform_community_action(view, form->view)) {
    show_form_error(view, std::string(k_no_right), cx);
    return;
  }
  // These states swallow the press without a text. While busy this keeps a second press from
  // sending the change again.
  if (form->busy || form->photo_editor_open || form->photo_uploading) return;
  if (any_field_read_only(*form, cx.app())) return;
  // The local example leaves before anything that needs a connection.
  if (!view.online) {
    apply_local_community_form(view, cx);
    return;
  }
  // This and joining are split off before the general path, where form_change would answer them
  // with nothing and the press would have no effect.
  if (std::holds_alternative<cv::Lifecycle>(form->view)) {
    confirm_community_lifecycle(view, cx);
    return;
  }
  if (std::holds_alternative<cv::JoinGuild>(form->view)) {
    const std::string link = form->trimmed_name(cx.app());
    if (std::optional<std::string> text = communities::join_by_pasted_invitation(view, link, cx)) {
      show_form_error(view, std::move(*text), cx);
    }
    return;
  }
  // No text leaves the dialog as it is, whether a request went out or nothing had changed.
  if (std::optional<std::string> text = send_community_form(view, cx)) show_form_error(view, std::move(*text), cx);
}

// A rule takes one of three ways: into the open form to wait for its submission, straight to the
// server when that has no batch, or into the room itself when the room is local.
void set_room_rule(ChatPreview& view, std::size_t community, std::size_t room, GuildRole role,
                   std::optional<cc::PermissionRule> rule, ViewContext& cx) {
  const CommunityView access = cv::Access{RoomKey{community, room}};
  if (!can_perform_community_action(view, access)) return;
  const auto index = static_cast<std::size_t>(role);
  const bool batch = view.online && view.online->community_sync->community_features.room_permission_batch;
  // The edit is only noted in the form here. The baseline is left alone, because
  // changed_room_rules finds the edits by comparing the two.
  if (!view.online || batch) {
    ProfileCard* card = view.profile_stack.top();
    CommunityForm* form = card != nullptr ? card->form() : nullptr;
    if (form != nullptr && form->permission_rules && form->permission_rules->received) {
      form->permission_rules->edited[index] = rule;
      // A text from an earlier refused press no longer fits once a rule has been edited.
      card->error.reset();
    }
    cx.notify();
    return;
  }
  RoomEntry& entry = view.communities[community].rooms[room];
  // Without the batch each switch is its own request, which is why the Access branch of
  // form_change sends nothing in that case.
  if (entry.server != RoomServer::Local) {
    communities::run_community_action(view, cc::SetRoomPermission{entry.room_id, role, rule}, std::nullopt, cx);
    return;
  }
  // A room only this view knows keeps its rules itself.
  entry.permissions[index] = rule ? RoomPermission{static_cast<std::uint8_t>(rule->view ? 1 : 0),
                                                   static_cast<std::uint8_t>(rule->send ? 1 : 0)}
                                  : RoomPermission{};
  // Access is worked out again after the rule is stored and before anything asks about it: the
  // voice room the user may have to leave and the right tested below.
  refresh_room_access(view, community);
  leave_inaccessible_voice_room(view, cx);
  // The rule just set may have taken away the user's own right to this dialog, so the same
  // question is put a second time and the forms are closed if the answer has changed.
  if (!can_perform_community_action(view, access)) {
    close_community_forms(view, cx);
    return;
  }
  if (CommunityForm* form = view.profile_stack.top_form()) {
    const RoomEntry& now = view.communities[community].rooms[room];
    const auto unset = std::ranges::find_if(
        k_roles, [&](GuildRole r) { return now.permissions[static_cast<std::size_t>(r)].view == 2; });
    // A view value of 2 marks a role without a rule, beside the 1 and 0 stored above. With rules
    // for Owner and Admin, Moderator is offered next, both switches on. Once all four roles have
    // one, the form keeps the role it had.
    form->new_rule = NewRoomRule{unset != k_roles.end() ? *unset : form->new_rule.role, true, true};
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
