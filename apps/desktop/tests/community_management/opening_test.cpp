// Opening community dialogs: fields, limits and starting values per view,
// replace or stack, the focus target, the permission gate; the dialog's
// field listener; and the back step, menu toggle and category menu place.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_opening_test {

namespace cv = community_view;

/// The local example with one community the user owns: a text room, a
/// voice room limited to 150 and one without a limit, one category.
struct Panel {
  testing::OnlineFixture fx;
  // Counts calls of the submit hook. The hook holds a pointer to this Panel, so the Panel must
  // stay in place while the view can still call it.
  int submits = 0;
  Panel() {
    fx.open(offline_view());
    fx.update([&](ChatPreview& v, ViewContext& cx) {
      // Replacing the hook keeps the tests to the question of whether a submission was asked for;
      // nothing is carried out.
      v.hooks.submit_community_form = [this](ChatPreview&, ViewContext&) { ++submits; };
      CommunityEntry entry;
      entry.name = "Пример";
      entry.description = "Описание примера";
      // The member marked as self is where the user's role comes from in a community without a
      // server. It is members[0], which later tests demote to check the permission gate.
      MemberEntry self;
      self.account = "Я";
      self.is_self = true;
      self.role = GuildRole::Owner;
      entry.members.push_back(self);
      entry.categories = {"Общее"};
      RoomEntry text;
      // chat_index ties a room to its entry in v.chats, and the edit dialog's starting name is
      // that chat's title.
      text.chat_index = 0;
      RoomEntry voice;
      voice.voice = true;
      voice.voice_limit = 150;
      voice.chat_index = 1;
      // The copy keeps chat_index 1, so both voice rooms share the title "Голосовой" and differ
      // only in their limit.
      RoomEntry open_voice = voice;
      open_voice.voice_limit.reset();
      entry.rooms = {text, voice, open_voice};
      v.communities = {entry};
      // Two chats cover the highest chat_index used above, which is 1.
      v.chats.resize(2);
      v.chats[0].title = "общий";
      v.chats[1].title = "Голосовой";
      for (ChatEntry& chat : v.chats) {
        // Each chat gets an input entity of its own, whether it came with the offline view or was
        // added by the resize.
        chat.composer = cx.new_entity<ui::TextInput>(
            [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("composer", "", ""); });
      }
    });
  }
  // Goes through the real opening step, permission gate included. A refused view leaves the stack
  // as it was, so front() may then still be an earlier dialog.
  void open(CommunityView view, bool replace = false) {
    fx.update([&](ChatPreview& v, ViewContext& cx) { open_community_form(v, std::move(view), replace, cx); });
  }
  [[nodiscard]] const ProfileStack& stack() const { return fx.read().profile_stack; }
  // Needs a dialog on top of the stack: the pointer is dereferenced unchecked, so tests assert the
  // number of cards first where it matters.
  [[nodiscard]] const CommunityForm& front() const { return *stack().top_form(); }
  [[nodiscard]] const ui::TextInput& input(const CommunityTextField& field) const { return fx.app->read(field.input); }
  /// "id:text" of every field, in creation order.
  [[nodiscard]] std::vector<std::string> fields() const {
    // The part after the colon is the starting value, so "guild-form-name:" stands for an existing
    // but empty field, and an empty list for a dialog without fields.
    std::vector<std::string> out;
    for (const CommunityTextField& field : front().fields) out.push_back(input(field).id() + ":" + input(field).text());
    return out;
  }
  // No value means the dialog has no slider, which differs from a slider at 0, the position of a
  // voice room without a limit.
  [[nodiscard]] std::optional<std::uint8_t> slider() const {
    if (!front().user_limit) return std::nullopt;
    return fx.app->read(*front().user_limit).value();
  }
  /// Whether the open step asked for the focus of the dialog's container.
  [[nodiscard]] bool focus_on_dialog() const { return fx.read().pending_focus_handle == (*front().focus)[1]; }
  // The field must exist in the top dialog. Running the platform until idle lets the dialog's
  // listener handle the event before the caller checks its effect.
  void emit(CommunityFormField tag, ui::TextInputEvent event) {
    const quirn::Entity<ui::TextInput> field = front().field(tag)->input;
    fx.app->update_entity(field, [&](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(event); });
    fx.platform->run_until_idle();
  }
};

TEST(CommunityOpening, FieldsStartingValuesAndFocusPerView) {
  struct Case {
    const char* name;
    CommunityView view;
    std::vector<std::string> fields;
    std::optional<std::uint8_t> slider;
    // True where the dialog's container is to get the keyboard, false where the pending focus is
    // something else. Having fields does not decide it: the prefilled settings focus the
    // container, while renaming a category does not.
    bool focus_on_dialog;
  };
  // The stored limit of 150 appears as 99 on the slider, and a missing limit as 0. A new room also
  // starts with a slider at 0, but editing a text room offers none.
  const Case cases[] = {
      {"a new community: its name only", cv::CreateGuild{}, {"guild-form-name:"}, std::nullopt, false},
      {"joining", cv::JoinGuild{}, {"community-invite-link:"}, std::nullopt, false},
      {"a new room", cv::CreateRoom{0, 0}, {"room-create-name:"}, 0, false},
      {"a new category", cv::CreateCategory{0}, {"guild-category-name:"}, std::nullopt, false},
      {"renaming a category", cv::RenameCategory{0, 0}, {"guild-category-name:Общее"}, std::nullopt, false},
      {"the community's settings, prefilled", cv::Edit{CommunityTarget::guild(0)},
       {"guild-form-name:Пример", "guild-form-description:Описание примера"}, std::nullopt, true},
      {"a voice room limited to 150", cv::Edit{CommunityTarget::room(0, 1)}, {"room-edit-name:Голосовой"}, 99, true},
      {"a voice room without a limit", cv::Edit{CommunityTarget::room(0, 2)}, {"room-edit-name:Голосовой"}, 0, true},
      {"a text room: no slider", cv::Edit{CommunityTarget::room(0, 0)}, {"room-edit-name:общий"}, std::nullopt, true},
      {"the member list: its search takes the keyboard", cv::Members{0, false}, {"manage-member-search:"}, std::nullopt,
       false},
      {"removal asks for the name", cv::Remove{CommunityTarget::guild(0)}, {"guild-confirm:"}, std::nullopt, true},
      {"an invitation without a server", cv::Invite{CommunityTarget::guild(0)}, {}, std::nullopt, true},
      {"the community's card", cv::Info{CommunityTarget::guild(0)}, {}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Panel per case: opening stacks by default, so a shared one would fail the check for
    // exactly one card.
    Panel panel;
    panel.open(c.view);
    ASSERT_EQ(panel.stack().cards.size(), 1U);
    EXPECT_EQ(panel.front().view, c.view);
    EXPECT_EQ(panel.fields(), c.fields);
    EXPECT_EQ(panel.slider(), c.slider);
    EXPECT_EQ(panel.focus_on_dialog(), c.focus_on_dialog);
    // Holds for the invitation dialog too, because this community has no server.
    EXPECT_FALSE(panel.front().invite_options.has_value());
    // Each opened dialog carries an identifier of its own from the start; the stacking test checks
    // that two dialogs do not share one.
    EXPECT_FALSE(panel.front().operation_id.is_nil());
    EXPECT_TRUE(panel.fx.read().community_management_open);
  }
}

TEST(CommunityOpening, ReplaceOrStackAndTheGate) {
  Panel panel;
  panel.open(cv::CreateRoom{0, std::nullopt});
  // The new dialog goes to the end of cards: top_form() finds it there, while cards.front()
  // remains the one opened first.
  panel.open(cv::Edit{CommunityTarget::room(0, 1)});
  ASSERT_EQ(panel.stack().cards.size(), 2U) << "without replace the dialog goes on top";
  // Copied by value, since the form it comes from does not outlast the replacing open further
  // down.
  const protocol::Uuid second = panel.front().operation_id;
  EXPECT_NE(second, panel.stack().cards.front().form()->operation_id);
  // Set directly instead of through the toggle, so the only step that can remove the menu is the
  // open that follows.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.profile_stack.menu = community_menu::Guild{0}; });
  panel.open(cv::CreateCategory{0}, true);
  ASSERT_EQ(panel.stack().cards.size(), 1U) << "replace closes every dialog";
  EXPECT_FALSE(panel.stack().menu.has_value()) << "opening closes the menu";
  // A member may not create anything: nothing changes.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.communities[0].members[0].role = GuildRole::Member; });
  // Asking for replace makes this the stricter check: if the stack were emptied before the
  // permission was decided, the refused open would still lose the category dialog.
  panel.open(cv::CreateRoom{0, std::nullopt}, true);
  ASSERT_EQ(panel.stack().cards.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<cv::CreateCategory>(panel.front().view));
}

TEST(CommunityFormInput, EnterSubmitsOnlyTheNamingDialogs) {
  struct Case {
    CommunityView view;
    CommunityFormField field;
    bool submits;
  };
  // Joining uses the same Name field as the naming dialogs and still does not submit, so the view
  // decides, not the field.
  const Case cases[] = {
      {cv::CreateGuild{}, CommunityFormField::Name, true},
      {cv::CreateRoom{0, std::nullopt}, CommunityFormField::Name, true},
      {cv::CreateCategory{0}, CommunityFormField::Name, true},
      {cv::RenameCategory{0, 0}, CommunityFormField::Name, true},
      {cv::JoinGuild{}, CommunityFormField::Name, false},
      {cv::Remove{CommunityTarget::guild(0)}, CommunityFormField::ConfirmationName, false},
      {cv::Edit{CommunityTarget::guild(0)}, CommunityFormField::Description, false},
  };
  for (const Case& c : cases) {
    // The index names the variant's alternative in a failure message, as these cases have no name
    // of their own.
    SCOPED_TRACE(c.view.index());
    Panel panel;
    panel.open(c.view);
    // The fields of the creating dialogs are still empty here, yet a submission is counted: the
    // listener forwards Enter without judging the text first.
    panel.emit(c.field, ui::TextInputEvent::Submitted);
    EXPECT_EQ(panel.submits, c.submits ? 1 : 0);
  }
}

TEST(CommunityFormInput, TheLimitErrorTypingClearsAndCoveredDialogsAreIgnored) {
  Panel panel;
  panel.open(cv::CreateRoom{0, std::nullopt});
  // The handle is kept because front() will mean another dialog once a second one is opened, and
  // the first dialog's field must still be reachable then.
  const quirn::Entity<ui::TextInput> name = panel.front().field(CommunityFormField::Name)->input;
  // Sets the whole text as an edit and waits until idle, so the dialog has reacted to the change
  // before the next check.
  const auto type = [&](const quirn::Entity<ui::TextInput>& field, std::string text) {
    panel.fx.app->update_entity(field, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text(text, ui::InputWindow{}, icx);
    });
    panel.fx.platform->run_until_idle();
  };
  // Exactly 50 letters is the last length without an error. The next line goes one over, which
  // both cuts the text back to 50 and reports the limit.
  type(name, std::string(50, 'a'));
  EXPECT_FALSE(panel.stack().top()->error.has_value());
  type(name, std::string(51, 'a'));
  EXPECT_EQ(panel.fx.app->read(name).text(), std::string(50, 'a')) << "the room name stops at 50";
  EXPECT_EQ(panel.stack().top()->error, std::optional<std::string>("Достигнут предел длины поля"));
  // The limit error from the step before is still there, so the next edit has to clear an error
  // and a status together.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top()->status = "Сервер недоступен"; });
  type(name, "канал");
  EXPECT_FALSE(panel.stack().top()->error.has_value());
  EXPECT_FALSE(panel.stack().top()->status.has_value());
  // Covered by another dialog, the first one's field changes nothing.
  panel.open(cv::CreateCategory{0});
  // The text serves as a marker on the covering dialog: a covered field that still reported would
  // replace it with the limit error or clear it.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top()->error = "Ошибка"; });
  // 60 letters are over the room name's limit, so this edit would raise an error if its dialog
  // were on top.
  type(name, std::string(60, 'b'));
  // A room dialog on top would submit on this event; covered, it must leave the counter at 0.
  panel.fx.app->update_entity(name, [](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(ui::TextInputEvent::Submitted); });
  panel.fx.platform->run_until_idle();
  EXPECT_EQ(panel.stack().top()->error, std::optional<std::string>("Ошибка"));
  EXPECT_EQ(panel.submits, 0);
}

TEST(CommunityFormInput, SixDigitCodes) {
  // Only ASCII digits count. The Arabic-Indic row has six digits but twelve bytes, and "12 456"
  // has six bytes of which one is a space; both are refused.
  const std::pair<std::string_view, bool> cases[] = {
      {"012345", true}, {"999999", true}, {"12345", false}, {"1234567", false}, {"12a456", false},
      {"", false},      {"١٢٣٤٥٦", false}, {"12 456", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_six_digit_code(text), expected) << text;
}

TEST(CommunityBackStep, OneLevelAtATime) {
  Panel panel;
  panel.open(cv::CreateCategory{0});
  // The second dialog lies over the first, so closing it later shows where the focus goes when a
  // dialog remains.
  panel.open(cv::Invite{CommunityTarget::guild(0)});
  // The invitation dialog as its parameters sub-page left it: a sub-popup
  // open, values saved on entry.
  panel.fx.update([](ChatPreview& v, ViewContext&) {
    // The state is written straight into the form, as the ordinary opening gives no invitation
    // options without a server. Five things are now open at once: a sub-popup, a sub-page, a menu
    // and two dialogs, and each back step may remove only one.
    CommunityForm& form = *v.profile_stack.top_form();
    form.sub_popup = true;
    form.sub_page = true;
    form.invite_options.emplace();
    // The current and saved values differ on purpose, 24 against 720 hours and role 2 against 3,
    // so a restored value can be told from one left alone.
    form.invite_options->lifetime_hours = 24;
    form.invite_options->saved_lifetime_hours = 720;
    form.invitation_role = 2;
    form.invite_options->saved_role = 3;
    // Leaving the sub-page must also clear this error, which is checked after the second step.
    v.profile_stack.top()->error = "Ошибка";
    v.profile_stack.menu = community_menu::Guild{0};
  });
  // One call is one press of back. The calls below build on each other, so their order is part of
  // the test.
  const auto back = [&] {
    panel.fx.update([](ChatPreview& v, ViewContext& cx) { dismiss_community_level(v, cx); });
  };
  back();
  EXPECT_FALSE(panel.front().sub_popup) << "the sub-popup goes first";
  EXPECT_TRUE(panel.front().sub_page);
  // Leaving the sub-page this way discards what was changed on it: the lifetime returns from 24 to
  // 720 and the role from 2 to 3.
  back();
  EXPECT_FALSE(panel.front().sub_page);
  EXPECT_EQ(panel.front().invite_options->lifetime_hours, 720) << "the saved lifetime comes back";
  EXPECT_EQ(panel.front().invitation_role, 3);
  EXPECT_FALSE(panel.stack().top()->error.has_value());
  EXPECT_TRUE(panel.stack().menu.has_value());
  back();
  EXPECT_FALSE(panel.stack().menu.has_value()) << "then the menu, the dialogs stay";
  ASSERT_EQ(panel.stack().cards.size(), 2U);
  // With the menu gone the focus returns to the container of the dialog that is still on top.
  EXPECT_EQ(panel.fx.read().pending_focus_handle, (*panel.front().focus)[1]);
  back();
  ASSERT_EQ(panel.stack().cards.size(), 1U);
  EXPECT_EQ(panel.fx.read().pending_focus_handle, (*panel.front().focus)[1]) << "the dialog below takes the focus";
  // A busy dialog stays.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top_form()->busy = true; });
  // This is the last dialog and nothing else is open, so only the busy flag can keep it there.
  back();
  ASSERT_EQ(panel.stack().cards.size(), 1U);
  // The flag has to be lowered again, or the final step would be ignored like the one before.
  panel.fx.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top_form()->busy = false; });
  back();
  EXPECT_TRUE(panel.stack().cards.empty());
  EXPECT_TRUE(panel.fx.read().refocus_view) << "the main view takes the focus";
  EXPECT_FALSE(panel.fx.read().community_management_open);
}

TEST(CommunityMenus, TheSameMenuTogglesAndTheCategoryMenuOpensForOwnersAtThePointer) {
  Panel panel;
  const auto toggle = [&](CommunityMenu menu) {
    panel.fx.update([&](ChatPreview& v, ViewContext& cx) { toggle_community_menu(v, menu, cx); });
  };
  toggle(community_menu::Guild{0});
  ASSERT_TRUE(panel.stack().menu.has_value());
  EXPECT_EQ(panel.fx.read().pending_focus_handle, (*panel.stack().menu_focus)[2]) << "the menu's container";
  // A different menu replaces the open one in a single step; it does not merely close it.
  toggle(community_menu::VoiceRoom{RoomKey{0, 1}});
  EXPECT_EQ(panel.stack().menu, std::optional<CommunityMenu>(community_menu::VoiceRoom{RoomKey{0, 1}}));
  // Being the same menu includes its room key, not just its kind, so only an equal value toggles
  // it off.
  toggle(community_menu::VoiceRoom{RoomKey{0, 1}});
  EXPECT_FALSE(panel.stack().menu.has_value()) << "the same menu closes";
  struct Case {
    quirn::Point pointer;
    quirn::Point anchor;
  };
  // In a 600 × 400 window a pointer near the right and bottom edges is pulled inwards, from 590 to
  // 392 and from 390 to 242. Near the left edge 2 is pushed out to 8, while a height of 50 needs
  // no change.
  for (const Case& c : {Case{{590, 390}, {392, 242}}, Case{{2, 50}, {8, 50}}}) {
    // The second round opens the menu while it is already showing. With toggle behaviour it would
    // close, and the check would fail.
    for (int twice = 0; twice < 2; ++twice) {
      panel.fx.update([&](ChatPreview& v, ViewContext& cx) { open_category_menu(v, 0, 0, c.pointer, {600, 400}, cx); });
      EXPECT_EQ(panel.stack().menu, std::optional<CommunityMenu>(community_menu::Category{0, 0})) << "always reopens";
      EXPECT_EQ(panel.stack().menu_anchor, std::optional(c.anchor));
    }
  }
  panel.fx.update([](ChatPreview& v, ViewContext& cx) {
    // The loop left the category menu open. Without clearing it the final check would see that
    // menu and say nothing about the administrator.
    v.profile_stack.clear();
    v.communities[0].members[0].role = GuildRole::Admin;
    open_category_menu(v, 0, 0, {100, 100}, {600, 400}, cx);
  });
  EXPECT_FALSE(panel.stack().menu.has_value()) << "an administrator opens nothing";
}

TEST(CommunityFooter, EnableBusyAndCancelPerView) {
  struct Case {
    const char* name;
    CommunityView view;
    std::string typed;
    // Runs after the text is entered, for the state that typing cannot produce.
    std::function<void(ChatPreview&)> change;
    // No value means the dialog has no footer at all, as with the card and the member list.
    std::optional<CommunityFooter> footer;
  };
  const auto nothing = [](ChatPreview&) {};
  const auto busy = [](ChatPreview& v) { v.profile_stack.top_form()->busy = true; };
  // A new community needs this choice besides a valid name; either one alone leaves the button
  // disabled.
  const auto chosen = [](ChatPreview& v) { v.profile_stack.top_form()->public_choice = true; };
  // Each pair differs only in the fifth value, which is true while the button is disabled. A busy
  // dialog sets the fourth value and the fifth along with it.
  const CommunityFooter create{"create-guild-submit", "Создать сервер", 0, false, true, false};
  const CommunityFooter create_enabled{"create-guild-submit", "Создать сервер", 0, false, false, false};
  const CommunityFooter room{"submit-guild-dialog", "Создать", 0, false, true, false};
  const CommunityFooter room_enabled{"submit-guild-dialog", "Создать", 0, false, false, false};
  const CommunityFooter remove{"confirm-community-delete", "Удалить навсегда", 3, false, true, false};
  const CommunityFooter remove_enabled{"confirm-community-delete", "Удалить навсегда", 3, false, false, false};
  const CommunityFooter remove_category{"submit-guild-dialog", "Удалить", 3, false, false, false};
  const CommunityFooter remove_category_busy{"submit-guild-dialog", "Удалить", 3, true, true, false};
  // Limits belong to the view: 51 letters are too many for a room but fine for a category. The
  // removal name is compared untrimmed, so a trailing space keeps the button disabled.
  const Case cases[] = {
      {"one letter", cv::CreateGuild{}, "М", chosen, create},
      {"a name without the public choice", cv::CreateGuild{}, "Мой сервер", nothing, create},
      {"a name and the choice", cv::CreateGuild{}, "Мой сервер", chosen, create_enabled},
      {"a name with an accent", cv::CreateGuild{}, "Café", chosen, create},
      {"a name hiding a direction override", cv::CreateGuild{}, "Мой\u202Eсервер", chosen, create},
      {"a room named with an emoji", cv::CreateRoom{0, std::nullopt}, "чат \U0001F600", nothing, room},
      {"a category with a zero-width joiner", cv::CreateCategory{0}, "a\u200Db", nothing, room},
      {"a 50-letter room", cv::CreateRoom{0, std::nullopt}, std::string(50, 'r'), nothing, room_enabled},
      {"a 51-letter room", cv::CreateRoom{0, std::nullopt}, std::string(51, 'r'), nothing, room},
      {"a 51-letter category", cv::CreateCategory{0}, std::string(51, 'c'), nothing, room_enabled},
      {"the name with a trailing space", cv::Remove{CommunityTarget::guild(0)}, "Пример ", nothing, remove},
      {"the exact name", cv::Remove{CommunityTarget::guild(0)}, "Пример", nothing, remove_enabled},
      {"removing a category", cv::RemoveCategory{0, 0}, "", nothing, remove_category},
      {"a busy dialog", cv::RemoveCategory{0, 0}, "", busy, remove_category_busy},
      {"the community's card", cv::Info{CommunityTarget::guild(0)}, "", nothing, std::nullopt},
      {"the member list", cv::Members{0, false}, "", nothing, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel panel;
    panel.open(c.view);
    panel.fx.update([&](ChatPreview& v, ViewContext& cx) {
      CommunityForm& form = *v.profile_stack.top_form();
      // Removing a category and the card have no field, so there is nowhere to put the typed text
      // and front() must not be called on the empty list.
      if (!form.fields.empty()) {
        // The long names go in quietly: the input's own limit is not what is tested here.
        cx.app().update_entity(form.fields.front().input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
          input.replace_text_quietly(c.typed, icx);
        });
      }
      c.change(v);
    });
    // The app is passed along because the typed text lives in the input entities, not in the form
    // itself.
    EXPECT_EQ(community_footer(panel.fx.read(), panel.front(), *panel.fx.app), c.footer);
  }
}

TEST(CommunityDialog, TheCardsHeightFollowsTheWindow) {
  // The margin applies above and below: 400 − 2 × 44 leaves a card of 312, and 1200 − 2 × 96
  // leaves 1008.
  const std::pair<float, float> cases[] = {{100, 25}, {400, 44}, {1200, 96}};
  for (const auto& [height, margin] : cases) {
    EXPECT_FLOAT_EQ(community_dialog_margin(height), margin) << height;
    // The floor of 1 keeps the height positive in a tiny window; at these three heights it does
    // not come into play, the smallest result being 100 − 2 × 25 = 50.
    EXPECT_FLOAT_EQ(std::max(height - 2 * community_dialog_margin(height), 1.0F),
                    height == 100 ? 50 : height == 400 ? 312 : 1008);
  }
}

}  // namespace community_opening_test
}  // namespace
}  // namespace veska::desktop::chat_preview
