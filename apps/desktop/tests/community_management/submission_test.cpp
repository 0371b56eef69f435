// A community dialog's primary action against the kit's community routes:
// the permission check first, the states that ignore the press, every
// validation text, the dialogs that send nothing, what each sent change
// leaves in the kit, and the request's answer closing, keeping or
// reloading the forms; the dialogs driven in the window with the keyboard.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communities/community_screen.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_submission_test {
namespace {

using namespace community_testing;
namespace cv = community_view;
namespace cc = client_core::communities;

// Drives community dialogs against a test service and checks both ends: what the view shows and
// what the service holds or was asked for. The shared screen fills the service first, signs in,
// and waits until the first community's details are loaded, because the tests address communities,
// rooms and categories by index. A typical test opens a form, fills it, submits it, reads the
// pending flag and the card's texts, then waits for the answer. Faults set on the service delay,
// hold or refuse chosen requests, which lets a test act while a request is still running.
const std::string k_category = "e0000000-0000-4000-8000-000000000010";
const std::string k_voice_room = "d0000000-0000-4000-8000-000000000002";
// Expected in the dialog when the service answers a change with status 403.
constexpr std::string_view k_gone_text = "Объект недоступен или право доступа отозвано.";

/// "Клуб" owned by the user with the category "Общее", its text room
/// "общий" and voice room "голос"; "Команда" and "Мастерская" as a member.
struct SubmitScreen : CommunityScreen {
  // The features are a parameter because some behaviour depends on them: without the batch feature
  // a rule switch is sent at once instead of being staged. The service is filled here, before
  // start() signs in, so the first listing already holds the data.
  explicit SubmitScreen(std::vector<std::string> features = {"messages.batch_details", "communities",
                                                              "community.header_style",
                                                              "community.room_permission_batch"})
      : CommunityScreen(std::move(features)) {
    service.put_community({.id = k_first, .name = "Клуб", .role = "owner", .members = 2});
    service.put_category(k_first, {.id = k_category, .name = "Общее"});
    service.put_room({.id = k_room, .community = k_first, .name = "общий"});
    service.put_room({.id = k_voice_room, .community = k_first, .name = "голос", .voice = true});
    service.set_members(k_first, {{.account_id = std::string(testing::k_account), .display_name = "Алексей", .role = "owner"}});
  }
  // Must run before anything that uses an index. It returns once three communities are listed and
  // the first one has its two rooms and one category, which makes communities[0] and its lists
  // usable in the tests.
  void start() {
    sign_in();
    listed(3);
    settle("the details of «Клуб»", [](const ChatPreview& v) {
      return v.communities[0].details_loaded && v.communities[0].rooms.size() == 2 &&
             v.communities[0].categories.size() == 1;
    });
  }
  // Tests look a room's index up by id instead of assuming the order in the view. An unknown id
  // records a failure but still returns 0, so the test goes on with the first room.
  [[nodiscard]] std::size_t room_of(std::string_view id) const {
    const auto& rooms = read().communities[0].rooms;
    for (std::size_t n = 0; n < rooms.size(); ++n) {
      if (rooms[n].room_id == uuid(id)) return n;
    }
    ADD_FAILURE() << "no room " << id;
    return 0;
  }
  // By default the new form replaces what is open. Passing false for replace stacks it on the form
  // below, which the tests of closing and reloading need.
  void open(CommunityView view, bool replace = true) {
    update([&](ChatPreview& v, ViewContext& cx) { open_community_form(v, std::move(view), replace, cx); });
  }
  // Sets the text on the input itself, with no key presses, so spaces and empty strings arrive
  // exactly as given. A form must already be on top of the stack.
  void type(CommunityFormField tag, std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      const CommunityTextField* field = v.profile_stack.top_form()->field(tag);
      // A fatal assertion leaves only this lambda; the test itself continues after the failure is
      // recorded.
      ASSERT_NE(field, nullptr);
      cx.update_entity(field->input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  // Calls the primary action directly. The window test at the end reaches it through Enter and the
  // button instead.
  void submit() {
    update([](ChatPreview& v, ViewContext& cx) { submit_community_form(v, cx); });
  }
  // The flag is raised when a change is sent and drops with its answer, so reading it right after
  // submit() tells whether anything was sent.
  [[nodiscard]] bool pending() const { return online().community_sync->community_request_pending; }
  // Reads the card's error, where the refusals made before sending appear. With no card open it is
  // also empty, so an empty result alone does not prove that the dialog is still there.
  [[nodiscard]] std::optional<std::string> error() const {
    const ProfileCard* card = read().profile_stack.top();
    return card != nullptr ? card->error : std::nullopt;
  }
  // Reads the card's status, a separate field from the error. The text for a refusal by the
  // service lands here.
  [[nodiscard]] std::optional<std::string> notice() const {
    const ProfileCard* card = read().profile_stack.top();
    return card != nullptr ? card->status : std::nullopt;
  }
  // The condition already holds when nothing was sent, so this can follow a submit with either
  // outcome.
  void answered() {
    settle("the request's answer", [](const ChatPreview& v) { return !v.online->community_sync->community_request_pending; });
  }
};

TEST(CommunitySubmission, ChecksComeInOrderAndSomeDialogsSendNothing) {
  // The view and the fill step are functions because a room's index is known only after the screen
  // has started, while the table is built before that.
  struct Case {
    const char* name;
    std::function<CommunityView(const SubmitScreen&)> view;
    std::function<void(SubmitScreen&)> fill;
    std::optional<std::string_view> error;  ///< none: nothing shown
    bool sends;
  };
  const auto name = [](std::string_view text) {
    return [text](SubmitScreen& s) { s.type(CommunityFormField::Name, text); };
  };
  const auto club = [](CommunityView view) { return [view](const SubmitScreen&) { return view; }; };
  // Edits the top form's state directly, for conditions that typing into a field cannot produce.
  const auto front = [](std::function<void(CommunityForm&)> change) {
    return [change](SubmitScreen& s) {
      s.update([&](ChatPreview& v, ViewContext&) { change(*v.profile_stack.top_form()); });
    };
  };
  const auto remove_room = [](const SubmitScreen& s) -> CommunityView {
    return cv::Remove{CommunityTarget::room(0, s.room_of(k_room))};
  };
  const auto access = [](const SubmitScreen& s) -> CommunityView { return cv::Access{RoomKey{0, s.room_of(k_room)}}; };
  const Case cases[] = {
      {"the right lost since the dialog opened: said before the empty name", club(cv::CreateRoom{0, std::nullopt}),
       [name](SubmitScreen& s) {
         // The name is made empty as well, so two checks would fail. Getting the text about rights
         // shows that this check runs first.
         name("")(s);
         // Only the view's copy of the role changes. The clean-up at the end of the loop makes the
         // user owner again for the next case.
         s.update([](ChatPreview& v, ViewContext&) { v.communities[0].own_role = GuildRole::Member; });
       },
       "Недостаточно прав", false},
      {"a one-letter community name", club(cv::CreateGuild{}), name("Я"), "Минимум 2 символа", false},
      {"a two-letter community name", club(cv::CreateGuild{}), name("Ям"), std::nullopt, true},
      {"an empty room name", club(cv::CreateRoom{0, std::nullopt}), name("  "), "Введите название", false},
      {"an accented room name", club(cv::CreateRoom{0, std::nullopt}), name("café"),
       "Только буквы, цифры, пробелы и дефисы", false},
      {"a category name is not checked", club(cv::CreateCategory{0}), name(""), std::nullopt, true},
      {"a room's removal wants its exact name", remove_room,
       [](SubmitScreen& s) { s.type(CommunityFormField::ConfirmationName, "общий "); },
       "Введите название для подтверждения", false},
      {"the header left as loaded", club(cv::Header{0}),
       front([](CommunityForm& f) {
         // Both headers are equal, so there is no change to send: no error appears and no request
         // starts.
         f.loaded_header = cc::GuildHeader{};
         f.edited_header = f.loaded_header;
       }),
       std::nullopt, false},
      {"the access rules left as loaded", access,
       front([](CommunityForm& f) {
         // Marking the rules as received gets past the "not loaded yet" refusal, which has its own
         // case below. One rule is set in both the edited and the baseline list, so the comparison
         // finds no difference even though a rule exists.
         f.permission_rules.emplace().received = true;
         f.permission_rules->edited[3] = cc::PermissionRule{true, false};
         f.permission_rules->baseline = f.permission_rules->edited;
       }),
       std::nullopt, false},
      {"the access rules not loaded yet", access, {}, "Правила ещё не загружены", false},
      {"a busy dialog", club(cv::CreateCategory{0}), front([](CommunityForm& f) { f.busy = true; }), std::nullopt,
       false},
      {"the photo editor open", club(cv::CreateGuild{}),
       [name](SubmitScreen& s) {
         // The name is valid, which leaves the open photo editor as the only reason for the press
         // to be ignored.
         name("Мой сервер")(s);
         s.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top_form()->photo_editor_open = true; });
       },
       std::nullopt, false},
  };
  // One screen serves every case, so each pass of the loop has to leave it as it found it.
  SubmitScreen screen;
  screen.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.open(c.view(screen));
    // A case may have no fill step, and calling an empty std::function would throw.
    if (c.fill) c.fill(screen);
    screen.submit();
    EXPECT_EQ(screen.error(), c.error ? std::optional<std::string>(*c.error) : std::nullopt);
    // Read before waiting for the answer, since the flag is down again afterwards and a sent
    // change would look like one that was never sent.
    EXPECT_EQ(screen.pending(), c.sends);
    EXPECT_FALSE(screen.read().profile_stack.cards.empty()) << "the dialog stays open until the answer";
    // Has to come before the clean-up: a request still running would keep the flag up and spoil
    // the next case.
    screen.answered();
    screen.update([](ChatPreview& v, ViewContext& cx) {
      v.communities[0].own_role = GuildRole::Owner;
      close_community_forms(v, cx);
    });
  }
  // A server community is removed from the "more" menu, never by name here
  // (no opener offers it: the room's dialog stands in).
  screen.open(cv::Remove{CommunityTarget::room(0, screen.room_of(k_room))});
  // This is the community's own name, so a name mismatch cannot be the reason for the refusal
  // checked below.
  screen.type(CommunityFormField::ConfirmationName, "Клуб");
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The target is swapped inside the open form, from a room to the whole community, and the
    // sending step is called directly so its returned text can be checked.
    v.profile_stack.top_form()->view = cv::Remove{CommunityTarget::guild(0)};
    EXPECT_EQ(send_community_form(v, cx), std::optional<std::string>("Удаление доступно в меню «Больше»"));
  });
}

TEST(CommunitySubmission, TheChangedRulesAndTheIdLookups) {
  PermissionFormRules rules;
  // Each index shows one kind of difference. Index 0 is set only in the baseline, index 1 is set
  // in both with different values, index 2 is set only in the edited list, and index 3 is equal in
  // both. So three of the four come out as changes.
  rules.baseline[0] = cc::PermissionRule{true, true};
  rules.baseline[1] = cc::PermissionRule{true, true};
  rules.edited[1] = cc::PermissionRule{true, false};
  rules.edited[2] = cc::PermissionRule{false, false};
  rules.edited[3] = rules.baseline[3];
  const std::vector<cc::RolePermission> changed = changed_room_rules(rules);
  // The result keeps the order of the indexes, and index 0, 1 and 2 map to owner, admin and
  // moderator. A rule that was removed is reported with no value instead of being left out.
  ASSERT_EQ(changed.size(), 3U);
  EXPECT_EQ(changed[0], (cc::RolePermission{GuildRole::Owner, std::nullopt})) << "taken away: back to the default";
  EXPECT_EQ(changed[1], (cc::RolePermission{GuildRole::Admin, cc::PermissionRule{true, false}}));
  EXPECT_EQ(changed[2], (cc::RolePermission{GuildRole::Moderator, cc::PermissionRule{false, false}}));

  std::vector<CommunityEntry> list(2);
  // Only the first community gets a server key. The second has none, which makes it the local
  // example.
  list[0].server_key.emplace();
  // Two names but one id: category 0 resolves, category 1 exists without an id, and index 2 is
  // past both lists.
  list[0].categories = {"Общее", "Архив"};
  list[0].category_ids = {uuid(k_category)};
  // Room 0 is a server text room with an id, room 1 is marked deleted, and room 2 keeps its
  // defaults and so belongs to no server. Index 3, tried below, is past the end.
  list[0].rooms.resize(3);
  list[0].rooms[0].server = RoomServer::Text;
  list[0].rooms[0].room_id = uuid(k_room);
  list[0].rooms[1].server = RoomServer::Text;
  list[0].rooms[1].deleted = true;
  list[1].categories = {"Локальная"};
  // The local community is given an id too, so its refusal cannot come from a missing id.
  list[1].category_ids = {uuid(k_category)};
  EXPECT_EQ(community_category_id(list, 0, 0), uuid(k_category));
  // A category with no id yet, past the end, of the local example, of no community.
  const std::pair<std::size_t, std::size_t> unknown[] = {{0, 1}, {0, 2}, {1, 0}, {2, 0}};
  // The pair {2, 0} names a community past the end of the two-entry list, so the community index
  // has to be checked before it is used.
  for (const auto& [community, category] : unknown) {
    EXPECT_EQ(community_category_id(list, community, category), std::unexpected(std::string_view("Категория недоступна")));
  }
  EXPECT_EQ(community_room_id(list, 0, 0), uuid(k_room));
  // Deleted, local, past the end.
  for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(community_room_id(list, 0, room), std::unexpected(std::string_view("Канал недоступен")));
  }
  // The same room resolved a moment ago. Setting a deletion time on its community is enough to
  // make it unavailable.
  list[0].deletion_at = 1;
  EXPECT_EQ(community_room_id(list, 0, 0), std::unexpected(std::string_view("Канал недоступен")));
}

TEST(CommunitySubmission, SettingsAndNamesAreSentTrimmedAndUnchangedSettingsStay) {
  SubmitScreen screen;
  screen.start();
  const std::size_t voice = screen.room_of(k_voice_room);
  // These values go into the view's room before the dialog opens. Nobody touches them in the form,
  // so the kit shows afterwards which of them travel with the edit: the topic does, the voice
  // limit does not.
  screen.update([&](ChatPreview& v, ViewContext&) {
    RoomEntry& room = v.communities[0].rooms[voice];
    room.voice_limit = 150;
    room.topic = "разговоры";
    room.read_only = true;
  });
  screen.open(cv::Edit{CommunityTarget::room(0, voice)});
  screen.type(CommunityFormField::Name, "  эфир ");
  // With the form's open flag cleared, the kit holds the room as private after the save.
  screen.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top_form()->open = false; });
  screen.submit();
  screen.answered();
  // Read from the service, not from the view. The voice room was put in second, so it is at index
  // 1.
  const auto rooms = screen.service.community_rooms(k_first);
  ASSERT_EQ(rooms.size(), 2U);
  // Typed as "  эфир " and stored without the spaces on either side.
  EXPECT_EQ(rooms[1].name, "эфир");
  EXPECT_TRUE(rooms[1].is_private);
  EXPECT_EQ(rooms[1].topic, "разговоры");
  EXPECT_FALSE(rooms[1].voice_limit.has_value()) << "a layout left alone is not sent";
  EXPECT_TRUE(screen.read().profile_stack.cards.empty()) << "the answer closed the dialog";
}

TEST(CommunitySubmission, ARuleSwitchIsStagedWithTheBatchElseSentAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> features;
    bool staged;
  };
  const Case cases[] = {
      {"saved as one batch: staged in the page", {"messages.batch_details", "communities",
                                                  "community.room_permission_batch"}, true},
      {"saved rule by rule: sent at once", {"messages.batch_details", "communities"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own screen because the features are fixed when it is constructed.
    SubmitScreen screen(c.features);
    screen.start();
    const std::size_t room = screen.room_of(k_room);
    screen.open(cv::Access{RoomKey{0, room}});
    // Stands in for rules that have arrived, and leaves an old error on the card so the checks
    // below can show whether the switch removes it.
    screen.update([](ChatPreview& v, ViewContext&) {
      v.profile_stack.top_form()->permission_rules.emplace().received = true;
      v.profile_stack.top()->error = "Правила ещё не загружены";
    });
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      set_room_rule(v, 0, room, GuildRole::Member, cc::PermissionRule{true, false}, cx);
    });
    const CommunityForm& form = *screen.read().profile_stack.top_form();
    // Index 3 is the member's rule, the one just switched. A staged switch fills it, clears the
    // old error and sends nothing. A switch sent at once does the opposite on all three counts:
    // the slot stays empty, the error stays, and a request is pending.
    EXPECT_EQ(form.permission_rules->edited[3].has_value(), c.staged);
    EXPECT_EQ(screen.error().has_value(), !c.staged);
    EXPECT_EQ(screen.pending(), !c.staged);
    screen.answered();
  }
}

TEST(CommunityRequests, TheAnswerClosesKeepsOrReloadsTheForms) {
  EXPECT_TRUE(communities::keeps_form_open(cc::SetMemberRole{}));
  // For this change the third field decides: false keeps the form open, true lets it close.
  EXPECT_TRUE(communities::keeps_form_open(cc::SetBan{{}, {}, false}));
  EXPECT_FALSE(communities::keeps_form_open(cc::SetBan{{}, {}, true}));
  EXPECT_TRUE(communities::keeps_form_open(cc::RevokeInvitation{}));
  EXPECT_TRUE(communities::keeps_form_open(cc::SetRoomPermission{}));
  EXPECT_FALSE(communities::keeps_form_open(cc::RemoveMember{}));
  EXPECT_FALSE(communities::keeps_form_open(cc::DeleteRoom{}));

  struct Case {
    const char* name;
    /// The form on top of the invitation list.
    std::function<CommunityView(const SubmitScreen&)> top;
    // What happens to the stack once both forms are open: a close after an action, or the user's
    // step back.
    std::function<void(ChatPreview&, ViewContext&)> step;
    std::size_t forms_left;
    bool list_reloaded;
  };
  // Calls the closing step directly with the chosen keep flag, so no change has to be sent to
  // reach it.
  const auto close = [](bool keep) {
    return [keep](ChatPreview& v, ViewContext& cx) { communities::close_form_after_action(v, keep, cx); };
  };
  const auto category = [](const SubmitScreen&) -> CommunityView { return cv::RenameCategory{0, 0}; };
  const Case cases[] = {
      {"kept: the form stays, its messages go, its data loads", category, close(true), 2, false},
      {"closed: the list below loads again", category, close(false), 1, true},
      {"the back step: the list below loads again", category,
       [](ChatPreview& v, ViewContext& cx) {
         // The loop marks every top form busy. The flag is dropped first here, so this case steps
         // back from an idle form.
         v.profile_stack.top_form()->busy = false;
         dismiss_community_level(v, cx);
       },
       1, true},
      {"a room removed: every form closes",
       [](const SubmitScreen& s) -> CommunityView { return cv::Remove{CommunityTarget::room(0, s.room_of(k_room))}; },
       close(false), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen starts the service's request counts from zero, which the exact counts below
    // rely on.
    SubmitScreen screen;
    screen.start();
    screen.open(cv::Invites{0});
    // The first load of the list has to be counted before the second form opens. Otherwise a late
    // first load could be taken for a reload.
    screen.settle("the invitation list", [&](const ChatPreview&) {
      return screen.service.community_requests(Route::Invitations) == 1;
    });
    // Stacked on the list instead of replacing it, so two cards are open when the step runs.
    screen.open(c.top(screen), false);
    screen.update([](ChatPreview& v, ViewContext&) {
      // Leaves a message and a busy flag behind, so the kept form can prove that both are cleared.
      v.profile_stack.top()->status = "Сервер вернул HTTP 500.";
      v.profile_stack.top_form()->busy = true;
    });
    screen.update([&](ChatPreview& v, ViewContext& cx) { c.step(v, cx); });
    // The opening load counts as one, so a reload brings the total to two.
    const std::size_t lists = c.list_reloaded ? 2 : 1;
    screen.settle("the loads", [&](const ChatPreview& v) {
      return !v.communities[0].details_loading && screen.service.community_requests(Route::Invitations) == lists;
    });
    const ChatPreview& v = screen.read();
    EXPECT_EQ(v.profile_stack.cards.size(), c.forms_left);
    // Two forms remain only when the top form was kept. The condition also avoids reading the top
    // card after the last case, which leaves the stack empty.
    if (c.forms_left == 2) {
      EXPECT_FALSE(v.profile_stack.top()->status.has_value());
      EXPECT_FALSE(v.profile_stack.top_form()->busy);
    }
  }
}

TEST(CommunityRequests, AnAnswerOfAnOlderEpochChangesNothing) {
  SubmitScreen screen;
  screen.start();
  screen.open(cv::CreateCategory{0});
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Raised by hand to stand for a newer request that is still running.
    v.online->community_sync->community_request_pending = true;
    communities::ChangeContext context;
    // One below the current epoch, which makes the answer stale.
    context.epoch = v.online->community_sync->communities_epoch - 1;
    // The card key is the current one, so the old epoch is the only thing that sets this answer
    // apart.
    context.card = communities::top_card_key(v);
    // The result is a 403, which in a current answer would put a notice on the card and end the
    // request. Neither may happen here.
    communities::apply_community_change_result(
        v, std::unexpected(client_core::ClientError::status(403)), context, cx);
  });
  EXPECT_TRUE(screen.pending()) << "the newer request still runs";
  EXPECT_FALSE(screen.notice().has_value());
  EXPECT_EQ(screen.read().profile_stack.cards.size(), 1U);
}

TEST(CommunityRequests, AChangeAnsweredDuringADetailsLoadIsLoadedAgain) {
  SubmitScreen screen;
  screen.start();
  screen.details_loaded();
  // A details load that has read the categories and is held at the rooms.
  screen.service.fail_community(Route::Details, {.kind = ChatFault::Kind::Delay, .times = 2});
  // The faults are used up in order: the first two detail requests are delayed and the third is
  // held until it is released.
  screen.service.fail_community(Route::Details, {.kind = ChatFault::Kind::Stall});
  // The count is taken before the reload, so the held request is recognised as the third one after
  // it.
  const std::size_t before = screen.service.community_requests(Route::Details);
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::reload_community_details(v, 0, cx); });
  screen.settle("the held rooms page",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::Details) == before + 3; });
  screen.open(cv::CreateCategory{0});
  screen.type(CommunityFormField::Name, "Проекты");
  // The category is created and answered while the details load is still held, after that load has
  // read the old category list.
  screen.submit();
  screen.answered();
  ASSERT_EQ(screen.service.categories(k_first).size(), 2U);
  screen.server->release_stalls();
  // The held load can deliver only the one category it read earlier. Reaching two therefore needs
  // another load after the change.
  screen.settle("the new category listed", [](const ChatPreview& v) {
    return !v.communities[0].details_loading && v.communities[0].categories.size() == 2;
  });
}

TEST(CommunityRequests, FormsLoadOnceAndNeverForTheLocalExample) {
  SubmitScreen screen({"messages.batch_details", "communities", "community.invitation_links"});
  screen.start();
  // This number rises by one with each details load that starts, so it counts loads without
  // waiting for them to finish.
  const std::uint64_t loads = screen.read().communities[0].details_generation;
  // Twice at once: the running details load is not asked again.
  screen.open(cv::Invite{CommunityTarget::guild(0)});
  screen.open(cv::Invite{CommunityTarget::guild(0)});
  // Two opens add only one, because the second finds a load already running.
  EXPECT_EQ(screen.read().communities[0].details_generation, loads + 1);
  EXPECT_TRUE(screen.pending()) << "the dialog asked for its first link";
  screen.answered();
  // A local community shown beside the server's loads nothing.
  screen.update([](ChatPreview& v, ViewContext&) {
    CommunityEntry local;
    local.name = "Пример";
    MemberEntry self;
    self.is_self = true;
    // The user owns the local community, so a missing right cannot explain why no request is made.
    self.role = GuildRole::Owner;
    local.members = {self};
    local.rooms.resize(1);
    v.communities.push_back(std::move(local));
    // The list of scroll states grows together with the list of communities.
    v.community_scrolls.emplace_back();
  });
  const std::size_t local = screen.read().communities.size() - 1;
  // These three views match the three routes counted below: invitations, bans and permissions.
  for (const CommunityView& view :
       {CommunityView(cv::Invites{local}), CommunityView(cv::Blocked{local}), CommunityView(cv::Access{RoomKey{local, 0}})}) {
    screen.open(view);
    screen.update([](ChatPreview& v, ViewContext& cx) { dismiss_community_level(v, cx); });
  }
  // Lets queued work run first, since a request that has not been made yet would also count as
  // zero.
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::Invitations), 0U);
  EXPECT_EQ(screen.service.community_requests(Route::Bans), 0U);
  EXPECT_EQ(screen.service.community_requests(Route::Permissions), 0U);
  EXPECT_FALSE(screen.online().community_error.has_value());
}

TEST(CommunityRequests, AListingThatDropsACommunityClosesOnlyItsForms) {
  struct Case {
    const char* name;
    std::size_t form_community;
    bool closed;
  };
  // Index 1 is the community removed below and index 2 is one that stays listed.
  const Case cases[] = {{"the dropped community's Leave form", 1, true}, {"another community's Leave form", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmitScreen screen;
    screen.start();
    screen.open(cv::Leave{c.form_community});
    // Draws the form before the listing changes, so it is already on screen when its community
    // disappears.
    screen.window->run_until_idle();
    // The community vanishes on the service first, and the view learns of it only through the
    // refresh that follows.
    screen.service.remove_community(k_second);
    screen.refresh_now();
    screen.listed(2);
    // Drawn again after the listing: nothing reads the dropped community.
    const std::string dump = screen.dump();
    EXPECT_EQ(screen.read().profile_stack.cards.empty(), c.closed);
    // The question is part of the Leave form, so the drawn window has to agree with the stack of
    // cards.
    EXPECT_EQ(dump.find("Покинуть сервер?") == std::string::npos, c.closed);
  }
}

TEST(CommunityDialogs, ManagedInTheWindowAgainstTheKit) {
  SubmitScreen screen;
  screen.start();
  quirn::TestWindow& window = *screen.window;
  // Runs the window until idle before typing, so the dialog is drawn and its field can take the
  // keys. It then waits for the answer, so callers can check the service straight away.
  const auto enter_name = [&](CommunityView view, std::string_view name) {
    screen.open(std::move(view));
    window.run_until_idle();
    window.type_text(name);
    window.keystroke("enter");
    screen.answered();
  };
  // A second Enter while the request runs sends nothing more.
  screen.service.fail_community(Route::CommunityCreate, {.kind = ChatFault::Kind::Stall});
  screen.open(cv::CreateGuild{});
  window.run_until_idle();
  window.type_text("Мой сервер");
  window.keystroke("enter");
  // Waits until the service has received the first request. Only then is the next Enter really
  // pressed while it runs.
  screen.settle("the held creation",
                [&](const ChatPreview&) { return screen.service.community_requests(Route::CommunityCreate) == 1; });
  window.keystroke("enter");
  screen.server->release_stalls();
  screen.answered();
  // Waits for the details as well, because the next steps open forms on this community by its
  // index.
  screen.settle("the new community selected", [](const ChatPreview& v) {
    return v.profile_stack.cards.empty() && v.selected_community &&
           v.communities[*v.selected_community].name == "Мой сервер" && v.communities[*v.selected_community].details_loaded;
  });
  // Counted after the answer, so a second creation caused by the extra Enter would show up here.
  EXPECT_EQ(screen.service.community_requests(Route::CommunityCreate), 1U);
  const std::size_t mine = *screen.read().selected_community;
  // The view uses the index and the service uses the id, so both are kept for the checks that
  // follow.
  const std::string id = screen.read().communities[mine].community_id.to_string();
  // Three communities from the set-up and the new one make four.
  ASSERT_EQ(screen.service.listed_communities().size(), 4U);
  EXPECT_EQ(screen.service.listed_communities().back().role, "owner");

  enter_name(cv::CreateRoom{mine, std::nullopt}, "новости");
  ASSERT_EQ(screen.service.community_rooms(id).size(), 1U);
  EXPECT_EQ(screen.service.community_rooms(id)[0].name, "новости");
  EXPECT_FALSE(screen.service.community_rooms(id)[0].voice);

  enter_name(cv::CreateCategory{mine}, "Проекты");
  ASSERT_EQ(screen.service.categories(id).size(), 1U);
  // The service already has the category, but the rename form finds it by index in the view, so
  // the view has to catch up first.
  screen.settle("the category listed", [mine](const ChatPreview& v) { return v.communities[mine].categories.size() == 1; });

  screen.open(cv::RenameCategory{mine, 0});
  screen.type(CommunityFormField::Name, "  Архив ");
  window.run_until_idle();
  window.keystroke("enter");
  screen.answered();
  ASSERT_EQ(screen.service.categories(id).size(), 1U);
  EXPECT_EQ(screen.service.categories(id)[0].name, "Архив");
  // The removal form opens on the same index, so the new name must have reached the view first.
  screen.settle("the renamed category", [mine](const ChatPreview& v) { return v.communities[mine].categories == std::vector<std::string>{"Архив"}; });

  screen.open(cv::RemoveCategory{mine, 0});
  window.run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(window, "submit-guild-dialog")) << window.dump();
  screen.answered();
  EXPECT_TRUE(screen.service.categories(id).empty());
  EXPECT_TRUE(screen.read().profile_stack.cards.empty());

  // A refusal shows in the dialog, which stays open.
  screen.service.fail_community(Route::CategoryCreate, {.kind = ChatFault::Kind::Status, .status = 403});
  enter_name(cv::CreateCategory{mine}, "Ещё");
  EXPECT_EQ(screen.notice(), std::optional<std::string>(k_gone_text));
  EXPECT_EQ(window.dump().find(std::string(k_gone_text)) != std::string::npos, true);
  // The refused dialog is still open and would stay on the stack under the next steps.
  screen.update([](ChatPreview& v, ViewContext& cx) { close_community_forms(v, cx); });

  // The user owns "Мой сервер": leaving is for "Команда", where they are a member.
  screen.open(cv::Leave{1});
  window.run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(window, "submit-guild-dialog")) << window.dump();
  screen.answered();
  // The community left behind keeps its place at index 1 and is only marked hidden, so the wait
  // reads the flag and not the length of the list.
  screen.settle("the community gone", [](const ChatPreview& v) { return v.communities[1].hidden; });
  EXPECT_TRUE(screen.read().profile_stack.cards.empty());
  // Four after the creation, less the one just left.
  EXPECT_EQ(screen.service.listed_communities().size(), 3U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_submission_test
