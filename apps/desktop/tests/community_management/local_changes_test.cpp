// The community dialogs of the local example: each change is applied to the
// in-memory communities at once; refused ones keep the dialog with its text;
// room access follows the own role; a change that makes the joined voice
// room unreachable leaves it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_local_changes_test {

namespace cv = community_view;

// The example's communities: the user is a member of the first and owns
// the other two.
constexpr std::size_t k_club = 0;
constexpr std::size_t k_workshop = 1;

/// The local example without a window.
struct Example {
  testing::OnlineFixture fx;
  Example() {
    // The view is created inside the fixture's app, which therefore has to exist first. Only the
    // preview account is filled in; the other arguments keep their defaults.
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      return ChatPreview::new_view(std::move(args), cx);
    });
  }
  [[nodiscard]] const ChatPreview& read() const { return fx.read(); }
  [[nodiscard]] const CommunityEntry& community(std::size_t index) const { return read().communities.at(index); }
  /// The room of `community` whose conversation is titled `title`.
  [[nodiscard]] std::size_t room(std::size_t community, std::string_view title) const {
    // A room has no title of its own; it is that of the conversation at its chat_index. The result
    // is the position within the community's rooms, not the conversation's index, and the first
    // match wins.
    const std::vector<RoomEntry>& rooms = read().communities.at(community).rooms;
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      if (read().chats.at(rooms[i].chat_index).title == title) return i;
    }
    // Records the failure without stopping the test, which goes on with room 0 but can no longer
    // pass.
    ADD_FAILURE() << "no room " << title;
    return 0;
  }
  [[nodiscard]] const ChatEntry& room_chat(std::size_t community, std::size_t room) const {
    return read().chats.at(read().communities.at(community).rooms.at(room).chat_index);
  }
  // By default the new dialog replaces the open ones, so a test can open several in turn and still
  // count one card. Pass false to stack it over the current one.
  void open(CommunityView view, bool replace = true) {
    fx.update([&](ChatPreview& v, ViewContext& cx) { open_community_form(v, std::move(view), replace, cx); });
    ASSERT_NE(read().profile_stack.top_form(), nullptr) << "the dialog opened";
  }
  void type(CommunityFormField tag, std::string_view text) {
    // The field must exist in the front dialog, as the lookup is not checked. The entity handle is
    // copied out first, because the update below works on the input itself and not on the view.
    const quirn::Entity<ui::TextInput> input = read().profile_stack.top_form()->field(tag)->input;
    fx.app->update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_text(std::string(text), ui::InputWindow{}, icx);
    });
    // Lets everything the edit has queued run before the test goes on to change or submit the
    // form.
    fx.platform->run_until_idle();
  }
  // For choices that are not text, such as privacy or the kind of room. The form is edited
  // directly, so the handlers of the controls do not run.
  void change(const std::function<void(CommunityForm&)>& edit) {
    fx.update([&](ChatPreview& v, ViewContext&) { edit(*v.profile_stack.top_form()); });
  }
  /// The primary action of the front dialog (what its button and Enter run).
  void submit() {
    fx.update([](ChatPreview& v, ViewContext& cx) { apply_local_community_form(v, cx); });
    fx.platform->run_until_idle();
  }
  [[nodiscard]] std::optional<std::string> error() const {
    // None means either a dialog without an error or no dialog at all, so a test expecting none
    // should look at the cards as well.
    const ProfileCard* card = read().profile_stack.top();
    return card != nullptr ? card->error : std::nullopt;
  }
  /// Joins the voice room `room` of `community` as the calls would.
  void join_voice(std::size_t community, std::size_t room) {
    fx.update([&](ChatPreview& v, ViewContext&) {
      communities::VoiceSessionView session;
      session.connected = true;
      // A session is tied to the conversation's index, not to the room's position. No call is
      // made: the filled-in session is all the view needs to count as being in the room.
      session.chat = v.communities[community].rooms[room].chat_index;
      v.community_view->voice_session = session;
    });
  }
  [[nodiscard]] bool in_voice() const { return read().community_view->voice_session.has_value(); }
};

TEST(CommunityLocalChanges, ANewCommunityHasTwoCategoriesAndTwoRoomsAndIsSelected) {
  Example example;
  // New entries are appended, so each size taken now is also the index of the first entry added
  // later.
  const std::size_t before = example.read().communities.size();
  const std::size_t chats = example.read().chats.size();
  example.open(cv::CreateGuild{});
  example.type(CommunityFormField::Name, "  Мой сервер ");
  // The privacy has no default; without this choice the submission would be refused.
  example.change([](CommunityForm& form) { form.public_choice = true; });
  example.submit();

  ASSERT_EQ(example.read().communities.size(), before + 1);
  // A reference into the view's vector. It holds because nothing below adds or removes a
  // community.
  const CommunityEntry& created = example.community(before);
  EXPECT_EQ(created.name, "Мой сервер") << "the name is stored trimmed";
  EXPECT_EQ(created.description, "");
  EXPECT_TRUE(created.is_public);
  EXPECT_EQ(created.categories, (std::vector<std::string>{"Текстовые каналы", "Голосовые каналы"}));
  ASSERT_EQ(created.members.size(), 1U);
  EXPECT_EQ(created.members[0].display_name, "Вы");
  EXPECT_TRUE(created.members[0].is_self);
  EXPECT_EQ(created.members[0].role, GuildRole::Owner);
  ASSERT_EQ(created.rooms.size(), 2U);
  ASSERT_EQ(example.read().chats.size(), chats + 2);
  // Expected rooms in creation order. The category numbers index the two categories compared
  // above: 0 is the text one, 1 the voice one.
  const struct {
    std::string title;
    bool voice;
    std::size_t category;
  } rooms[] = {{"Общий", false, 0}, {"Голосовой", true, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rooms[i].title);
    const RoomEntry& room = created.rooms[i];
    EXPECT_EQ(room.voice, rooms[i].voice);
    EXPECT_EQ(room.category, rooms[i].category);
    EXPECT_EQ(room.server, RoomServer::Local);
    EXPECT_EQ(room.chat_index, chats + i) << "each room takes the next conversation";
    const ChatEntry& chat = example.room_chat(before, i);
    EXPECT_EQ(chat.title, rooms[i].title);
    // The link back from the conversation must name the same community and position that lead to
    // it; the two directions are stored separately and have to agree.
    EXPECT_EQ(chat.room, (RoomLink{before, i}));
    EXPECT_EQ(chat.may_write, !rooms[i].voice) << "a voice room's conversation is read-only";
    EXPECT_TRUE(chat.composer) << "the conversation has its composer";
  }
  EXPECT_EQ(example.read().selected_community, before);
  EXPECT_TRUE(example.read().profile_stack.cards.empty()) << "every dialog closed";
  EXPECT_FALSE(example.read().community_management_open);
  EXPECT_TRUE(example.read().refocus_view);
}

TEST(CommunityLocalChanges, RefusedChangesKeepTheDialogWithTheirText) {
  struct Case {
    const char* name;
    CommunityView view;
    CommunityFormField field;
    std::string typed;
    // May be empty, which stands for a user who makes no choice.
    std::function<void(CommunityForm&)> edit;
    std::string error;
  };
  // Used just to find the room's index while the table is built. Each case then runs on a new
  // example with the same starting data, where the index is the same.
  Example probe;
  const std::size_t idea = probe.room(k_workshop, "идеи");
  // Even false counts as a choice. What the form refuses is the unset state, as the case without
  // an edit shows.
  const auto public_chosen = [](CommunityForm& form) { form.public_choice = false; };
  // Lengths are counted in letters, not bytes: "М" takes two bytes in UTF-8 and is still too
  // short. Names are trimmed first, so spaces alone count as empty. The confirmation of a removal
  // is compared as typed, so a trailing space or a different case refuses it.
  const Case cases[] = {
      {"a one-letter community", cv::CreateGuild{}, CommunityFormField::Name, "М", public_chosen, "Минимум 2 символа"},
      {"a community without its privacy", cv::CreateGuild{}, CommunityFormField::Name, "Мой сервер", {},
       "Выберите приватность сервера"},
      {"a community name with an accent", cv::CreateGuild{}, CommunityFormField::Name, "Café", public_chosen,
       "Только буквы, цифры, пробелы и дефисы"},
      {"a room without a name", cv::CreateRoom{k_workshop, std::nullopt}, CommunityFormField::Name, "  ", {},
       "Введите название"},
      {"a room name with a direction override", cv::CreateRoom{k_workshop, std::nullopt}, CommunityFormField::Name,
       "abc\u202Edef", {}, "Только буквы, цифры, пробелы и дефисы"},
      {"a category of spaces", cv::CreateCategory{k_workshop}, CommunityFormField::Name, "   ", {},
       "Введите название категории"},
      {"a category renamed to nothing", cv::RenameCategory{k_workshop, 0}, CommunityFormField::Name, "", {},
       "Введите название категории"},
      {"a room's settings without a name", cv::Edit{CommunityTarget::room(k_workshop, idea)},
       CommunityFormField::Name, " ", {}, "Название канала обязательно"},
      {"a community's settings with one letter", cv::Edit{CommunityTarget::guild(k_workshop)},
       CommunityFormField::Name, "М", {}, "Минимум 2 символа"},
      {"a room's removal with a trailing space", cv::Remove{CommunityTarget::room(k_workshop, idea)},
       CommunityFormField::ConfirmationName, "идеи ", {}, "Введите точное название для подтверждения"},
      {"a community's removal in another case", cv::Remove{CommunityTarget::guild(k_workshop)},
       CommunityFormField::ConfirmationName, "мастерская", {}, "Введите точное название для подтверждения"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new example for each case, so no dialog or change is carried over from the one before.
    Example example;
    // A full copy, not a reference; the comparison below needs the state from before the
    // submission.
    const std::vector<CommunityEntry> communities = example.read().communities;
    const std::size_t chats = example.read().chats.size();
    example.open(c.view);
    example.type(c.field, c.typed);
    // Calling an empty std::function throws, so cases without an edit are skipped here.
    if (c.edit) example.change(c.edit);
    example.submit();
    EXPECT_EQ(example.error(), c.error);
    ASSERT_EQ(example.read().profile_stack.cards.size(), 1U) << "the dialog stays";
    EXPECT_EQ(example.read().communities.size(), communities.size());
    EXPECT_EQ(example.read().chats.size(), chats);
    for (std::size_t i = 0; i < communities.size(); ++i) {
      EXPECT_EQ(example.community(i).name, communities[i].name);
      EXPECT_EQ(example.community(i).categories, communities[i].categories);
      EXPECT_EQ(example.community(i).rooms.size(), communities[i].rooms.size());
      EXPECT_EQ(example.community(i).hidden, communities[i].hidden);
    }
  }
  // The access page saves its staged rules only: the local example stages
  // the room's own as the page opens, and without them nothing is saved.
  Example example;
  example.open(cv::Access{RoomKey{k_workshop, idea}});
  ASSERT_TRUE(example.read().profile_stack.top_form()->permission_rules.has_value());
  // Puts the form into the state it would have before any rules were staged; submitting must then
  // be refused, not store an empty set.
  example.change([](CommunityForm& form) { form.permission_rules.reset(); });
  example.submit();
  EXPECT_EQ(example.error(), "Правила ещё не загружены");
}

TEST(CommunityLocalChanges, RoomsAreCreatedWithTheirKindCategoryAndLimitAndOneDialogCloses) {
  Example example;
  example.open(cv::CreateContent{k_workshop});
  // Stacked over the content dialog. The 1 is the index of the category the room is created in,
  // which the stored room must show.
  example.open(cv::CreateRoom{k_workshop, 1}, false);
  example.type(CommunityFormField::Name, "Эфир");
  example.change([](CommunityForm& form) { form.voice = true; });
  example.fx.update([](ChatPreview& v, ViewContext& cx) {
    // The limit is not a plain member of the form but belongs to a slider entity, so it has to be
    // set through the context.
    cx.update_entity(*v.profile_stack.top_form()->user_limit,
                     [](ui::SettingsSlider& slider, ui::SettingsSlider::Cx& scx) { slider.set_value(12, scx); });
  });
  example.submit();
  // The new room is appended, so back() finds it. Do not use this reference after the next room is
  // created, as the vector may move its elements.
  const RoomEntry& voice = example.community(k_workshop).rooms.back();
  EXPECT_TRUE(voice.voice);
  EXPECT_EQ(voice.category, 1U);
  EXPECT_EQ(voice.voice_limit, 12U);
  EXPECT_EQ(example.room_chat(k_workshop, example.community(k_workshop).rooms.size() - 1).title, "Эфир");
  ASSERT_EQ(example.read().profile_stack.cards.size(), 1U) << "only the front dialog closes";
  EXPECT_TRUE(std::holds_alternative<cv::CreateContent>(example.read().profile_stack.top_form()->view));

  // A text room: no category, no limit, writable for every role while open.
  example.open(cv::CreateRoom{k_workshop, std::nullopt});
  example.type(CommunityFormField::Name, "заметки");
  example.submit();
  const std::size_t text = example.community(k_workshop).rooms.size() - 1;
  EXPECT_FALSE(example.community(k_workshop).rooms[text].voice);
  EXPECT_FALSE(example.community(k_workshop).rooms[text].category.has_value());
  EXPECT_FALSE(example.community(k_workshop).rooms[text].voice_limit.has_value());
  for (const GuildRole role : {GuildRole::Owner, GuildRole::Admin, GuildRole::Moderator, GuildRole::Member}) {
    example.fx.update([&](ChatPreview& v, ViewContext&) {
      v.communities[k_workshop].members[0].role = role;
      // Writing the role alone changes no conversation: may_write is a stored result and has to be
      // worked out again for the community after each change of role.
      refresh_room_access(v, k_workshop);
    });
    EXPECT_TRUE(example.room_chat(k_workshop, text).may_write) << static_cast<int>(role);
  }
}

TEST(CommunityLocalChanges, CategoriesKeepTheirIndicesWhenOneIsRemoved) {
  Example example;
  // "Общение", "Голосовые", "Архив": the club's voice rooms are in the second.
  example.fx.update([](ChatPreview& v, ViewContext&) { v.communities[k_club].members[0].role = GuildRole::Owner; });
  std::vector<std::optional<std::size_t>> categories;
  for (const RoomEntry& room : example.community(k_club).rooms) {
    // The expected result, built before the removal: rooms of category 1 lose their category, the
    // rest keep their number. A room in category 2 must stay at 2 and not slide down to 1.
    categories.push_back(room.category == 1 ? std::nullopt : room.category);
  }
  example.open(cv::RemoveCategory{k_club, 1});
  example.submit();
  // The removed category leaves an empty name in its slot instead of being erased. Rooms refer to
  // categories by index, so erasing it would make every later reference point at the wrong one.
  EXPECT_EQ(example.community(k_club).categories, (std::vector<std::string>{"Общение", "", "Архив"}));
  std::vector<std::optional<std::size_t>> after;
  for (const RoomEntry& room : example.community(k_club).rooms) after.push_back(room.category);
  EXPECT_EQ(after, categories) << "the removed category's rooms are uncategorised, the others stay";

  // Index 2 still addresses "Архив" after the removal of 1.
  example.open(cv::RenameCategory{k_club, 2});
  example.type(CommunityFormField::Name, " Старое ");
  example.submit();
  example.open(cv::CreateCategory{k_club});
  example.type(CommunityFormField::Name, "Новое");
  example.submit();
  // The new category goes to the end; the blank slot is not reused.
  EXPECT_EQ(example.community(k_club).categories, (std::vector<std::string>{"Общение", "", "Старое", "Новое"}));
  // The removed slot keeps its position 1, the highest is 2, so the new category gets 3.
  EXPECT_EQ(example.community(k_club).category_positions, (std::vector<std::int32_t>{0, 1, 2, 3}))
      << "a new category is numbered one above the highest";
  // Names, positions and ids are parallel lists, so each must have an entry for the blank slot
  // too.
  EXPECT_EQ(example.community(k_club).category_ids.size(), 4U);
  EXPECT_TRUE(example.read().profile_stack.cards.empty());
}

TEST(CommunityLocalChanges, APrivateRoomIsHiddenFromModeratorsAndMembers) {
  Example example;
  const std::size_t idea = example.room(k_workshop, "идеи");
  // Kept by index because the room is renamed below and could not be found by its old title.
  const std::size_t chat = example.community(k_workshop).rooms[idea].chat_index;
  // The room is selected while it can still be seen. The lowered role has no effect on the
  // selection until the submission works out the access.
  example.fx.update([&](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, chat, cx);
    v.communities[k_workshop].members[0].role = GuildRole::Moderator;
  });
  // Without a selection to begin with, the later expectation that it was cleared would hold for no
  // reason.
  ASSERT_EQ(example.read().selected_chat, chat);
  example.open(cv::Edit{CommunityTarget::room(k_workshop, idea)});
  example.type(CommunityFormField::Name, "идеи-2");
  example.change([](CommunityForm& form) { form.open = false; });
  example.submit();
  EXPECT_TRUE(example.read().profile_stack.cards.empty());
  EXPECT_TRUE(example.community(k_workshop).rooms[idea].is_private);
  EXPECT_EQ(example.read().chats[chat].title, "идеи-2");
  EXPECT_FALSE(example.read().selected_chat.has_value()) << "the room went out of sight while selected";

  const struct {
    GuildRole role;
    bool sees;
  } roles[] = {{GuildRole::Owner, true}, {GuildRole::Admin, true}, {GuildRole::Moderator, false},
               {GuildRole::Member, false}};
  for (const auto& r : roles) {
    SCOPED_TRACE(static_cast<int>(r.role));
    example.fx.update([&](ChatPreview& v, ViewContext&) {
      v.communities[k_workshop].members[0].role = r.role;
      refresh_room_access(v, k_workshop);
    });
    EXPECT_EQ(example.read().chats[chat].may_write, r.sees);
    // The function reports a refusal, so its negation means the room can be opened. Here seeing
    // and writing go together; the rule set further down separates them.
    EXPECT_EQ(!reading::chat_selection_refused(example.read(), chat), r.sees);
  }

  // A rule of its own outranks the privacy: members allowed to see but not
  // to write.
  example.fx.update([&](ChatPreview& v, ViewContext&) {
    // The loop above ended with the member role, which the privacy alone shuts out. With this rule
    // the room can be selected again but stays read-only.
    v.communities[k_workshop].rooms[idea].permissions[3] = RoomPermission{1, 0};
    refresh_room_access(v, k_workshop);
  });
  EXPECT_FALSE(example.read().chats[chat].may_write);
  EXPECT_FALSE(reading::chat_selection_refused(example.read(), chat));
}

TEST(CommunityLocalChanges, SettingsHeaderAndVisibilityAreStored) {
  Example example;
  example.open(cv::Edit{CommunityTarget::guild(k_workshop)});
  example.type(CommunityFormField::Name, " Мастерская-2 ");
  example.type(CommunityFormField::Description, " Новое описание ");
  example.submit();
  EXPECT_EQ(example.community(k_workshop).name, "Мастерская-2");
  EXPECT_EQ(example.community(k_workshop).description, "Новое описание");

  // Saving the style unchanged only closes the dialog.
  example.open(cv::Header{k_workshop});
  example.change([](CommunityForm& form) {
    // Loaded and edited style are equal, so there is nothing to store: the community's
    // header_style stays unset instead of receiving a default one.
    form.loaded_header = client_core::communities::GuildHeader{};
    form.edited_header = client_core::communities::GuildHeader{};
  });
  example.submit();
  EXPECT_TRUE(example.read().profile_stack.cards.empty());
  EXPECT_FALSE(example.community(k_workshop).header_style.has_value());

  example.open(cv::Visibility{k_workshop});
  // The same form flag serves two dialogs: here true makes the community public, while in a room's
  // settings false makes the room private.
  example.change([](CommunityForm& form) { form.open = true; });
  example.submit();
  EXPECT_TRUE(example.community(k_workshop).is_public);
  EXPECT_TRUE(example.read().profile_stack.cards.empty());
}

TEST(CommunityLocalChanges, JoiningAndInvitingChangeNothing) {
  Example example;
  const std::size_t count = example.read().communities.size();
  // Both are spelled out as CommunityView because the elements of a braced list must share one
  // type. Neither action has a local effect: the dialog stays, without an error text.
  for (const CommunityView& view : {CommunityView(cv::JoinGuild{}), CommunityView(cv::Invite{CommunityTarget::guild(k_workshop)})}) {
    example.open(view);
    example.submit();
    EXPECT_EQ(example.read().profile_stack.cards.size(), 1U);
    EXPECT_FALSE(example.error().has_value());
    EXPECT_EQ(example.read().communities.size(), count);
  }
}

TEST(CommunityLocalChanges, TheJoinedVoiceRoomIsLeftWhenAChangeMakesItUnreachable) {
  // Leaving the community that holds it.
  {
    Example example;
    const std::size_t lounge = example.room(k_club, "Гостиная");
    example.join_voice(k_club, lounge);
    // Selected first, so that leaving has a selection to clear.
    example.fx.update([](ChatPreview& v, ViewContext& cx) { communities::select_community(v, k_club, cx); });
    example.open(cv::Leave{k_club});
    example.submit();
    EXPECT_TRUE(example.community(k_club).hidden);
    EXPECT_FALSE(example.read().selected_community.has_value());
    EXPECT_TRUE(example.read().profile_stack.cards.empty());
    EXPECT_FALSE(example.in_voice());
  }
  // Removing the room itself, or the community (the user owns the workshop).
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the community" : "the room");
    Example example;
    const std::size_t talk = example.room(k_workshop, "Обсуждение");
    const std::size_t chat = example.community(k_workshop).rooms[talk].chat_index;
    example.join_voice(k_workshop, talk);
    example.fx.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat, cx); });
    // The same steps run for both targets; the whole flag picks the target, the name to type and
    // whether the community ends up hidden.
    const CommunityTarget target = whole ? CommunityTarget::guild(k_workshop) : CommunityTarget::room(k_workshop, talk);
    example.open(cv::Remove{target});
    example.type(CommunityFormField::ConfirmationName, whole ? "Мастерская" : "Обсуждение");
    example.submit();
    // Nothing is erased: a community is marked hidden and a room deleted, so the indices held by
    // the test stay valid. Removing the community marks its room as well, hence the same
    // expectation on both passes.
    EXPECT_EQ(example.community(k_workshop).hidden, whole);
    EXPECT_TRUE(example.community(k_workshop).rooms[talk].deleted);
    EXPECT_FALSE(example.read().selected_chat.has_value());
    EXPECT_FALSE(example.in_voice());
  }
  // A private voice room out of the own role's sight; a change elsewhere
  // keeps the room.
  Example example;
  const std::size_t talk = example.room(k_workshop, "Обсуждение");
  example.join_voice(k_workshop, talk);
  // The counterpart to the cases above: a change in the same community that does not touch the
  // room must not end the session.
  example.open(cv::CreateCategory{k_workshop});
  example.type(CommunityFormField::Name, "Ещё");
  example.submit();
  EXPECT_TRUE(example.in_voice()) << "the room is still reachable";
  example.open(cv::Edit{CommunityTarget::room(k_workshop, talk)});
  example.change([](CommunityForm& form) { form.open = false; });
  // The role is lowered after the dialog was opened and without refreshing the access. The
  // submission itself must judge the room by the role held at that moment; an owner would have
  // kept the session.
  example.fx.update([](ChatPreview& v, ViewContext&) { v.communities[k_workshop].members[0].role = GuildRole::Member; });
  example.submit();
  EXPECT_FALSE(example.in_voice()) << "a member may not see the private room";
}

}  // namespace community_local_changes_test
}  // namespace
}  // namespace veska::desktop::chat_preview
