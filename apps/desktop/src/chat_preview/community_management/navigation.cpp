// Leaving the community panel one level at a time, opening and toggling its
// context menus, and where the category menu goes at the pointer.

#include <algorithm>
#include <utility>

#include "veska/base/verify.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/room_texts.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The front dialog's container takes the focus, or the main view when no
/// dialog is left.
void focus_front(ChatPreview& view) {
  const CommunityForm* form = view.profile_stack.top_form();
  if (form != nullptr && form->focus) {
    view.pending_focus_handle = (*form->focus)[1];
  } else {
    view.refocus_view = true;
  }
}

}  // namespace

void dismiss_community_level(ChatPreview& view, ViewContext& cx) {
  ProfileStack& stack = view.profile_stack;
  CommunityForm* form = stack.top_form();
  // A form kept busy only by its photo pick may go: the dialog program's
  // window leaves the screen before its answer comes, and the pick's answer
  // finds no card then.
  const bool picking = stack.top() != nullptr && stack.top()->picture_loading;
  if (form != nullptr && ((form->busy && !picking) || (form->lifecycle && form->lifecycle->busy))) return;
  if (view.online && view.online->community_sync->community_request_pending) return;
  if (form != nullptr && form->sub_popup) {
    form->sub_popup = false;
    cx.notify();
    return;
  }
  if (form != nullptr && form->sub_page && form->invite_options) {
    InviteOptions& options = *form->invite_options;
    if (options.saved_lifetime_hours) options.lifetime_hours = *std::exchange(options.saved_lifetime_hours, {});
    if (options.saved_role) form->invitation_role = *std::exchange(options.saved_role, {});
    if (std::optional<std::string> saved = std::exchange(options.saved_uses_limit, {})) {
      const CommunityTextField* uses = form->field(CommunityFormField::UsesLimit);
      VESKA_VERIFY_MSG(uses != nullptr, "field belongs to this community form");
      cx.app().update_entity(uses->input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.replace_text_quietly(*saved, icx);
      });
    }
    form->sub_page = false;
    stack.top()->error.reset();
    focus_front(view);
    cx.notify();
    return;
  }
  if (stack.menu) {
    stack.menu.reset();
    stack.menu_focus.reset();
    focus_front(view);
    sync_community_panel(view);
    cx.notify();
    return;
  }
  if (form != nullptr) stack.cards.pop_back();
  if (stack.cards.empty()) stack.clear();
  // The form uncovered shows its data as it is now, not as it was when
  // the one above opened.
  if (form != nullptr && view.online) {
    if (const CommunityForm* uncovered = stack.top_form()) {
      communities::load_community_form_data(view, CommunityView(uncovered->view), cx);
    }
  }
  focus_front(view);
  sync_community_panel(view);
  cx.notify();
}

void close_community_forms(ChatPreview& view, ViewContext& cx) {
  view.profile_stack.clear();
  view.refocus_view = true;
  sync_community_panel(view);
  cx.notify();
}

void toggle_community_menu(ChatPreview& view, CommunityMenu menu, ViewContext& cx) {
  ProfileStack& stack = view.profile_stack;
  if (stack.menu && *stack.menu == menu) {
    dismiss_community_level(view, cx);
    return;
  }
  stack.menu = menu;
  quirn::FocusHandle first = cx.app().focus_handle();
  quirn::FocusHandle second = cx.app().focus_handle();
  quirn::FocusHandle container = cx.app().focus_handle();
  first.tab_stop(true);
  second.tab_stop(true);
  container.tab_stop(false);
  stack.menu_focus.emplace(std::array<quirn::FocusHandle, 3>{first, second, container});
  view.pending_focus_handle = container;
  sync_community_panel(view);
  cx.notify();
}

void open_category_menu(ChatPreview& view, std::size_t community, std::size_t category, quirn::Point pointer,
                        quirn::Size viewport, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (entry.is_local() && entry.own_member() == nullptr) return;
  if (effective_own_role(entry) != GuildRole::Owner) return;
  view.profile_stack.menu_anchor = communities::category_menu_anchor(pointer, viewport);
  view.profile_stack.menu.reset();
  toggle_community_menu(view, community_menu::Category{community, category}, cx);
}

void install_community_management_operations(ChatPreview& view) {
  CommunityManagementOperations& operations = *view.community_management_operations;
  operations.dismiss_community_level = &dismiss_community_level;
  operations.community_info_in_front = [](const ChatPreview& self) {
    const CommunityForm* form = self.profile_stack.top_form();
    return form != nullptr && is_community_info(form->view);
  };
  operations.open_community_form = &open_community_form;
  operations.can_perform_community_action = &can_perform_community_action;
  operations.leave_inaccessible_voice_room = &leave_inaccessible_voice_room;
  operations.invite_to_room = &invite_to_room;
  operations.open_category_menu = &open_category_menu;
  operations.open_guild_menu_at_pointer = &open_guild_menu_at_pointer;
  operations.open_room_menu_at_pointer = &open_room_menu_at_pointer;
  operations.end_form_wait = [](ChatPreview&, ProfileCard& card) {
    if (CommunityForm* form = card.form()) form->busy = false;
  };
  operations.set_photo_editor_open = [](ChatPreview&, ProfileCard& card, bool open) {
    if (CommunityForm* form = card.form()) form->photo_editor_open = open;
  };
  operations.render_member_list = &community_member_list;
}

}  // namespace veska::desktop::chat_preview
