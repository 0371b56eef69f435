// The profile editor signed in against the fake service: the featured
// servers chooser's owned communities (their order, the choice kept to
// them, a late list), and the e-mail change (the address and proof rules,
// the service's answers and cool-down, the mailed code, a late answer).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::profile_editor_online_test {
namespace {

using namespace room_screen;
using namespace profiles;
using Route = FakeChatService::CommunityRoute;
using EmailAnswer = FakeChatService::EmailAnswer;

// The prefix is 35 characters long, so one digit completes a 36-character UUID. n must stay
// between 0 and 9: 10 would make the last group 13 characters long.
std::string id(int n) { return "c0000000-0000-4000-8000-00000000000" + std::to_string(n); }
protocol::Uuid uuid(int n) { return protocol::Uuid::parse(id(n)).value(); }

/// Signed in with a loaded profile and the page 3 editor, on a server with
/// profile details and featured servers.
struct Editor : RoomScreen {
  // The order matters. The profile is put into the service after the sign-in, so it has to be
  // reloaded, and the editor is built once the view holds it. The wait looks for a username that
  // is not empty, so a record passed in here needs one or the wait is never met.
  explicit Editor(FakeChatService::ProfileRecord profile = {
                      .username = "irina", .first_name = "", .last_name = "", .email = "irina@example.invalid"})
      : RoomScreen({"messages.batch_details", "communities", "account.profile_details", "account.profile_servers"}) {
    sign_in();
    service.set_profile(std::move(profile));
    update([](ChatPreview& v, ViewContext& cx) { reload_own_profile(v, cx); });
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && !v.profiles->preview_profile->username.empty(); },
              "the own profile");
    update([](ChatPreview& v, ViewContext& cx) { build_profile_editor(v, false, cx); });
  }
  // Dereferences the optional editor without a check, which holds after the constructor has built
  // it.
  [[nodiscard]] const ProfileEditor& editor() const { return *read().profiles->editor; }
  // With owned false the community still goes into the service's list, but under an owner other
  // than the signed-in account, so a test can see it filtered out.
  void own(int n, std::string name, bool owned = true) {
    service.put_community({.id = id(n), .name = std::move(name), .owner_id = owned ? std::string(testing::k_account) : ""});
  }
  // Returns as soon as the state leaves Loading, whatever it becomes. A test that depends on a
  // loaded list checks for Loaded itself.
  void open_featured() {
    update([](ChatPreview& v, ViewContext& cx) { open_page(v, ProfilePage::FeaturedServers, cx); });
    wait_view([](const ChatPreview& v) {
      return v.profiles->editor->featured_options.state != FeaturedOptions::State::Loading;
    }, "the owned communities");
  }
  // Keeps the chooser's own order, so comparing the result with a vector checks the sorting as
  // well as the selection.
  [[nodiscard]] std::vector<protocol::Uuid> offered() const {
    std::vector<protocol::Uuid> ids;
    for (const auto& server : editor().featured_options.servers) ids.push_back(server.id);
    return ids;
  }
  // --- The e-mail change ---
  void open_email() {
    update([](ChatPreview& v, ViewContext& cx) {
      // The fixture's installation is a private one; the change is the cloud's.
      v.profiles->editor->network->cloud_account = true;
      // The same call closes a form that is already open, so open_email expects it to be closed.
      toggle_email_change(v, cx);
    });
  }
  // The pointer to member picks the address, proof or code field of the open form. The text
  // replaces what the field held, so a second call does not append. Without an open form, value()
  // throws.
  void type(quirn::Entity<ui::TextInput> EmailChange::*input, std::string text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.profiles->editor->email_change.value().*input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  /// The submit button's step, and its answer when it sent a request.
  void submit(bool code_step = false) {
    update([&](ChatPreview& v, ViewContext& cx) { confirm_email_change(v, code_step, cx); });
    // A step refused before sending leaves busy false, so the wait ends at once. A code that is
    // accepted removes the form altogether, so a missing form also counts as an answer, and it is
    // tested first because busy cannot be read without it.
    wait_view([](const ChatPreview& v) {
      return !v.profiles->editor->email_change || !v.profiles->editor->email_change->busy;
    }, "the e-mail answer");
  }
  // Valid while the form is open. After an accepted code the optional is empty, and tests look at
  // editor().email_change instead.
  [[nodiscard]] const EmailChange& change() const { return *editor().email_change; }
  // The result depends on the address now in the field as well as on the last answer: typing
  // another address turns a running wait into 0.
  [[nodiscard]] std::uint64_t wait_seconds() const {
    return email_cooldown_seconds(read(), change(), *app);
  }
};

TEST(FeaturedServers, OnlyOwnedCommunitiesAreOfferedByLowerCasedNameThenId) {
  Editor screen;
  screen.own(5, "beta");
  screen.own(4, "Альфа");
  screen.own(3, "альфа");   // the same name but for case: by id
  screen.own(2, "альфабет");  // begins with the whole of another: after it
  screen.own(1, "Чужой", false);
  screen.open_featured();
  EXPECT_EQ(screen.editor().featured_options.state, FeaturedOptions::State::Loaded);
  // Lower-cased, the names are beta, альфа (4), альфа (3) and альфабет (2). Latin letters sort
  // before Cyrillic ones, the equal names fall back to the id, so 3 comes before 4, and the longer
  // name follows its own prefix. Without the lower-casing, the capital А of 4 would put it before
  // 3.
  EXPECT_EQ(screen.offered(), (std::vector{uuid(5), uuid(3), uuid(4), uuid(2)}));
}

TEST(FeaturedServers, TheChoiceKeepsOnlyOwnedIdsAndTheSaveSendsTheShortenedList) {
  Editor screen;
  screen.own(1, "Первый");
  screen.own(2, "Второй", false);  // featured once, no longer owned
  // Written straight into the view's profile before the page opens, since the choice starts from
  // this saved list. The service's own record is not touched.
  screen.update([](ChatPreview& v, ViewContext&) {
    v.profiles->preview_profile->featured_servers = {{uuid(2), "Второй", "", std::nullopt},
                                                   {uuid(1), "Первый", "", std::nullopt}};
  });
  screen.open_featured();
  // The saved list was 2, 1. Once the owned communities are known, 2 is dropped from the choice
  // without any click.
  EXPECT_EQ(*screen.editor().featured_choice, std::vector{uuid(1)});
  EXPECT_TRUE(page_has_change(screen.read())) << "the shortened list differs from the saved one";
  screen.update([](ChatPreview& v, ViewContext& cx) { confirm_page(v, cx); });
  screen.wait_view([](const ChatPreview& v) { return !v.profiles->editor->saving; }, "the save");
  // Fatal, because the next check indexes the first patch.
  ASSERT_EQ(screen.service.profile_patches().size(), 1U);
  // The brackets belong to the searched text, so a list that still carried the other id before or
  // after this one would not match.
  EXPECT_NE(screen.service.profile_patches()[0].find(R"("featured_servers":[")" + id(1) + R"("])"), std::string::npos)
      << screen.service.profile_patches()[0];
  EXPECT_EQ(screen.read().profiles->preview_profile->featured_servers.size(), 1U) << "the answer's list is shown";
}

TEST(FeaturedServers, NoOwnedCommunityEmptiesTheChoiceAndALateListIsDropped) {
  Editor screen;
  screen.update([](ChatPreview& v, ViewContext&) {
    v.profiles->preview_profile->featured_servers = {{uuid(1), "Первый", "", std::nullopt}};
  });
  screen.open_featured();
  EXPECT_TRUE(screen.offered().empty());
  // The choice is present but empty here: the page is open with nothing chosen. A closed page has
  // no choice at all, as the end of this test shows.
  EXPECT_TRUE(screen.editor().featured_choice->empty());

  // Closed before the list arrives: the answer finds no page to fill.
  screen.own(1, "Первый");
  // The delay keeps the list under way while the page is closed. The community added above gives
  // the late answer something it could wrongly fill in.
  screen.service.fail_community(Route::List, {.kind = ::veska::testing::ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(200)});
  // Taken before the request. A dropped answer changes nothing on the page, so this counter is
  // what shows that it has been handled.
  const std::uint64_t handled = screen.read().online->results_handled;
  // Opening and cancelling share one update, so the list cannot be handled between the two.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    open_page(v, ProfilePage::FeaturedServers, cx);
    cancel_editing(v, cx);
  });
  screen.wait_view([handled](const ChatPreview& v) { return v.online->results_handled > handled; }, "the late list");
  EXPECT_FALSE(screen.editor().featured_choice.has_value());
  // Loaded here would mean that the late list had been stored although its page was gone.
  EXPECT_EQ(screen.editor().featured_options.state, FeaturedOptions::State::Loading);
}

TEST(EmailChange, TheAddressRule) {
  struct Case {
    const char* address;
    bool valid;
  };
  // Outer spaces and letter case do not matter, and a dot right before the @ is accepted. Space
  // inside the address is refused, including the no-break space, which is two bytes in UTF-8 and
  // not the ASCII blank. There must be exactly one @ with text before it, and the domain needs a
  // dot that is neither its first nor its last character.
  const Case cases[] = {
      {"irina@example.invalid", true}, {"  Irina@Example.COM ", true}, {"ira.@example.invalid", true},
      {"ira k@example.invalid", false}, {"ira\u00a0k@example.invalid", false}, {"@example.invalid", false},
      {"irina@", false}, {"irina@example", false}, {"irina@.example", false}, {"irina@example.", false},
      {"irina@exa@mple.invalid", false}, {"irina", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_email_address(c.address), c.valid) << c.address;
}

TEST(EmailChange, WhatTheAddressStepSendsOrRefuses) {
  struct Case {
    const char* what;
    bool password, totp;
    std::string address, proof;
    std::optional<std::string_view> error;  // none: sent
    std::string body;
  };
  const Case cases[] = {
      {"trimmed and lower-cased", true, false, "  Ira.K@Example.COM ", "secret", std::nullopt,
       R"({"new_email":"ira.k@example.com","current":"secret"})"},
      {"the current address in other case", true, false, "IRINA@example.invalid", "secret",
       "Эта почта уже привязана к аккаунту.", ""},
      {"an invalid address", true, false, "irina@example", "secret", "Введите корректный адрес электронной почты.", ""},
      {"a password and no proof", true, false, "ira@example.com", " ", "Введите текущий пароль для подтверждения.", ""},
      {"both and no proof", true, true, "ira@example.com", "", "Введите текущий код 2FA или резервный код.", ""},
      {"no password, no two-factor", false, false, "ira@example.com", "", std::nullopt,
       R"({"new_email":"ira@example.com","current":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so the profile flags are in place before the form opens and the
    // request list holds this case's requests alone.
    Editor screen({.username = "irina",
                   .first_name = "",
                   .last_name = "",
                   .email = "irina@example.invalid",
                   .has_password = c.password,
                   .totp_enabled = c.totp});
    screen.open_email();
    screen.type(&EmailChange::address_input, c.address);
    screen.type(&EmailChange::proof_input, c.proof);
    screen.submit();
    EXPECT_EQ(screen.change().error, c.error);
    const auto sent = screen.service.email_requests();
    if (c.error) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1U);
    // The whole body is compared, so the order of its fields is part of what is expected.
    EXPECT_EQ(sent[0], c.body);
    EXPECT_TRUE(screen.change().code_sent_to.has_value());
  }
}

TEST(EmailChange, RefusalsShowTheirTexts) {
  struct Case {
    int status;
    bool password;
    std::string_view text;
  };
  // The status picks the text, except for 401, which also depends on the password: with one the
  // proof was wrong, without one the account has to sign in again.
  const Case cases[] = {
      {400, true, "Проверьте корректность нового адреса почты."},
      {401, true, "Неверный текущий пароль или код 2FA."},
      {401, false, "Для смены почты войдите в аккаунт заново (сессия старше 5 минут)."},
      {409, true, "Эта почта уже используется другим аккаунтом."},
      {500, true, "Не удалось отправить код. Попробуйте позже."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Editor screen({.username = "irina", .first_name = "", .last_name = "", .has_password = c.password});
    screen.service.script_email_change({EmailAnswer{.status = c.status}});
    screen.open_email();
    screen.type(&EmailChange::address_input, "ira@example.com");
    screen.type(&EmailChange::proof_input, "secret");
    screen.submit();
    EXPECT_EQ(screen.change().error, c.text);
    // A refusal has to clear busy and stay on the address step, so that the user can correct the
    // form and send it again.
    EXPECT_FALSE(screen.change().busy);
    EXPECT_FALSE(screen.change().code_sent_to.has_value());
    EXPECT_TRUE(screen.read().online->session != nullptr) << "a 401 here never ends the session";
    // Neither the proof nor any part of it reaches an error text.
    EXPECT_EQ(std::string(*screen.change().error).find("secret"), std::string::npos);
  }
}

TEST(EmailChange, TheCoolDownComesFromRetryAfterAndHoldsOnlyForItsAddress) {
  struct Case {
    std::optional<std::string> retry_after;
    std::uint64_t seconds;
  };
  // A plain number of seconds within the limit is used as it stands. Everything else falls back to
  // 60: a date, a word, a missing header, and also 901, which is replaced by the default rather
  // than cut down to the limit.
  const Case cases[] = {{"120", 120}, {"901", 60}, {"Wed, 21 Oct 2026 07:28:00 GMT", 60}, {"soon", 60},
                        {"1000000000000", 60}, {std::nullopt, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)"));
    Editor screen;
    screen.service.script_email_change({EmailAnswer{.status = 429, .retry_after = c.retry_after}});
    screen.open_email();
    // The request carries the address in lower case, while the field keeps the text as typed. The
    // wait must still be found for it.
    screen.type(&EmailChange::address_input, "Ira@Example.com");
    screen.type(&EmailChange::proof_input, "secret");
    screen.submit();
    EXPECT_FALSE(screen.change().error.has_value()) << "a cool-down is no error";
    EXPECT_FALSE(screen.change().code_sent_to.has_value());
    EXPECT_EQ(screen.wait_seconds(), c.seconds);
  }
  Editor screen;
  screen.service.script_email_change({EmailAnswer{.status = 429, .retry_after = "120"}});
  screen.open_email();
  screen.type(&EmailChange::address_input, "ira@example.com");
  screen.type(&EmailChange::proof_input, "secret");
  screen.submit();
  // Refused on the spot, since the address is still waiting. Nothing becomes busy, so submit
  // returns at once and the request count stays at 1.
  screen.submit();
  EXPECT_EQ(screen.service.email_requests().size(), 1U) << "nothing is sent while the address waits";
  screen.type(&EmailChange::address_input, "other@example.com");
  // The wait belongs to the address that was refused, not to the form, so changing the field is
  // enough to lift it. The script held a single 429, and the next request is accepted.
  EXPECT_EQ(screen.wait_seconds(), 0U);
  screen.submit();
  EXPECT_EQ(screen.service.email_requests().size(), 2U) << "another address goes at once";
  EXPECT_TRUE(screen.change().code_sent_to.has_value());
}

TEST(EmailChange, TheMailedCodeMovesTheAddress) {
  Editor screen;
  screen.service.set_email_code("123456");
  screen.open_email();
  screen.type(&EmailChange::address_input, "ira@example.com");
  screen.type(&EmailChange::proof_input, "secret");
  screen.submit();
  ASSERT_EQ(screen.change().code_sent_to, "ira@example.com");
  EXPECT_EQ(screen.wait_seconds(), 60U) << "the resend waits the default minute";
  // Five digits, seven digits, a letter among the digits, and six full-width digits, which are
  // digits in Unicode but not the ASCII ones a code consists of.
  for (const char* code : {"12345", "1234567", "12a456", "１２３４５６"}) {
    SCOPED_TRACE(code);
    screen.type(&EmailChange::code_input, code);
    EXPECT_FALSE(email_step_ready(screen.read(), *screen.app));
  }
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Typed past the digit filter: the step itself refuses it too.
    cx.update_entity(v.profiles->editor->email_change->code_input,
                     [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.replace_text_quietly("12a456", icx); });
  });
  // Goes straight to the step without asking email_step_ready, so the step's own check is what
  // refuses the code.
  screen.submit(true);
  EXPECT_EQ(screen.change().error, "Введите 6-значный код из письма.");
  // Well formed, so this one does reach the service and is refused there. The form stays open for
  // another try.
  screen.type(&EmailChange::code_input, "654321");
  screen.submit(true);
  EXPECT_EQ(screen.change().error, "Неверный или истёкший код из письма.");
  screen.type(&EmailChange::code_input, "123456");
  screen.submit(true);
  // Success removes the form, so the result is read from the editor. change() would dereference an
  // empty optional here.
  EXPECT_FALSE(screen.editor().email_change.has_value());
  EXPECT_EQ(screen.editor().notice, "Электронная почта изменена.");
  EXPECT_EQ(screen.read().profiles->preview_profile->email, "ira@example.com");
  // The address request and the wrong code are in the same list, so the accepted code is the last
  // entry. It is sent alone, without the address or the proof.
  EXPECT_EQ(screen.service.email_requests().back(), R"({"code":"123456"})");
}

// One user's run through the window against the kit:
// the account menu's "Мой профиль" and "Редактировать профиль", the birthday
// moved on its wheels by a click and a key and saved, two owned communities
// featured and saved, then the e-mail moved: the first request meets the
// service's 429 and its two-minute cool-down, the next one after it gets the
// mailed code, which moves the address.
TEST(ProfileRun, BirthdayOnTheWheelsTwoFeaturedCommunitiesAndTheEmailAfterItsCoolDown) {
  // Uses the plain screen rather than the Editor fixture, because the run builds the editor
  // through its own clicks. The profile is set before the sign-in, so no reload is needed.
  RoomScreen screen({"messages.batch_details", "communities", "account.profile_details", "account.profile_servers"});
  screen.service.set_profile({.username = "irina", .first_name = "Ирина", .last_name = "", .birthday = "1991-05-09",
                              .email = "irina@example.invalid"});
  screen.service.script_email_change({EmailAnswer{.status = 429, .retry_after = "120"}});
  screen.service.set_email_code("123456");
  screen.sign_in();
  // Owned since the sign-in: the chooser reads the list when it opens.
  for (int n : {1, 2, 3}) {
    screen.service.put_community({.id = id(n), .name = "Сервер " + std::to_string(n),
                                  .owner_id = std::string(testing::k_account)});
  }
  quirn::TestWindow& window = *screen.window;
  // Pages appear at once: the test clock stands still.
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  // Runs the window until idle first, so that the element is looked up in the current layout, and
  // again afterwards, so that the click has taken effect. ASSERT_TRUE leaves just this lambda,
  // which is why each call is wrapped in ASSERT_NO_FATAL_FAILURE: otherwise the test would go on
  // after a missed click.
  const auto click = [&](std::string_view element, std::string_view what) {
    window.run_until_idle();
    ASSERT_TRUE(desktop::testing::click_element(window, element)) << what << "\n" << window.dump();
    window.run_until_idle();
  };
  // Waits for the state, then lets the window settle, so that the next click meets elements drawn
  // from that state.
  const auto settle = [&](std::string_view what, const std::function<bool(const ChatPreview&)>& done) {
    screen.wait_view(done, what);
    window.run_until_idle();
  };
  ASSERT_NO_FATAL_FAILURE(click("settings", "the account menu"));
  ASSERT_NO_FATAL_FAILURE(click("my-profile", "Мой профиль"));
  settle("the loaded own profile", [](const ChatPreview& v) {
    return v.profiles->preview_profile && v.profiles->preview_profile->username == "irina";
  });
  ASSERT_NO_FATAL_FAILURE(click("edit-profile", "Редактировать профиль"));
  settle("the editor", [](const ChatPreview& v) { return v.profiles->editor.has_value(); });

  // The birthday: a click on the day after, then the down key on that wheel.
  ASSERT_NO_FATAL_FAILURE(click("Дата рождения", "the birthday row"));
  ASSERT_NO_FATAL_FAILURE(click("birthday-value-3", "the next day on the day wheel"));
  // The click leaves the keyboard on the day wheel. The saved 9 May becomes the 10th by the click
  // and the 11th by this key, which is the date expected in the patch.
  window.keystroke("down");
  window.run_until_idle();
  ASSERT_NO_FATAL_FAILURE(click("profile-save", "the birthday's save"));
  // Waits for the page to close as well as for the save, so that the next click goes to the editor
  // and not to a page still open.
  settle("the birthday saved", [](const ChatPreview& v) {
    return !v.profiles->editor->saving && !v.profiles->editor->current_page;
  });
  ASSERT_EQ(screen.service.profile_patches().size(), 1U);
  EXPECT_NE(screen.service.profile_patches()[0].find(R"("birthday":"1991-05-11")"), std::string::npos)
      << screen.service.profile_patches()[0];

  // Two of the three owned communities featured, saved once.
  ASSERT_NO_FATAL_FAILURE(click("choose-profile-servers", "the featured servers row"));
  settle("the owned communities", [](const ChatPreview& v) {
    return v.profiles->editor->featured_options.state == FeaturedOptions::State::Loaded;
  });
  ASSERT_NO_FATAL_FAILURE(click("feature-" + id(1), "the first owned community"));
  ASSERT_NO_FATAL_FAILURE(click("feature-" + id(3), "the third owned community"));
  ASSERT_NO_FATAL_FAILURE(click("profile-save", "the featured servers' save"));
  settle("the featured servers saved", [](const ChatPreview& v) {
    return !v.profiles->editor->saving && !v.profiles->editor->current_page;
  });
  // One patch for the birthday and one for both communities together: the clicks on them send
  // nothing until the save.
  ASSERT_EQ(screen.service.profile_patches().size(), 2U);
  // The searched text is the whole array, so the second community, which was not clicked, cannot
  // be in it.
  EXPECT_NE(screen.service.profile_patches()[1].find(R"("featured_servers":[")" + id(1) + R"(",")" + id(3) + R"("])"),
            std::string::npos)
      << screen.service.profile_patches()[1];

  // The e-mail: refused with a two-minute cool-down, sent after it, moved by the mailed code.
  const auto type_into = [&](std::string_view field, std::string_view text) {
    // The click gives the field the keyboard. If it fails, the lambda returns before typing, so
    // the text cannot land in another field.
    ASSERT_NO_FATAL_FAILURE(click(field, field));
    window.type_text(text);
    window.run_until_idle();
  };
  // The kit's installation is a private one; the change is the cloud's.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.profiles->editor->network->cloud_account = true;
    // The flag was written directly into the state, so the view has to be told to redraw before
    // the e-mail row is looked up.
    cx.notify();
  });
  ASSERT_NO_FATAL_FAILURE(click("profile-email-toggle", "the e-mail row"));
  ASSERT_NO_FATAL_FAILURE(type_into("profile-new-email", "ira@example.com"));
  ASSERT_NO_FATAL_FAILURE(type_into("profile-email-proof", "secret"));
  // Both conditions are needed: the service counts a request before the view has handled its
  // answer, and busy alone is also false when nothing was sent.
  const auto answered = [&](std::size_t requests) {
    settle("the e-mail answer", [&](const ChatPreview& v) {
      return screen.service.email_requests().size() == requests && v.profiles->editor->email_change &&
             !v.profiles->editor->email_change->busy;
    });
  };
  ASSERT_NO_FATAL_FAILURE(click("profile-email-submit", "the e-mail's submit"));
  answered(1);
  EXPECT_FALSE(screen.read().profiles->editor->email_change->code_sent_to.has_value());
  EXPECT_EQ(email_cooldown_seconds(screen.read(), *screen.read().profiles->editor->email_change, *screen.app), 120U);
  ASSERT_NO_FATAL_FAILURE(click("profile-email-submit", "the submit during the cool-down"));
  EXPECT_EQ(screen.service.email_requests().size(), 1U) << "nothing goes while the address waits";
  // Exactly the announced time: the address is free again at 120 seconds, not one second later.
  // The clock moves by this call, so the wait takes no real time.
  screen.clock->advance(std::chrono::seconds(120));
  window.run_until_idle();
  // Address and proof are still in their fields from the first attempt and are not typed again.
  ASSERT_NO_FATAL_FAILURE(click("profile-email-submit", "the submit after the cool-down"));
  answered(2);
  ASSERT_EQ(screen.read().profiles->editor->email_change->code_sent_to, "ira@example.com");
  ASSERT_NO_FATAL_FAILURE(type_into("profile-email-code", "123456"));
  ASSERT_NO_FATAL_FAILURE(click("profile-email-submit", "the code's submit"));
  settle("the moved address", [](const ChatPreview& v) { return !v.profiles->editor->email_change.has_value(); });
  EXPECT_EQ(screen.read().profiles->editor->notice, "Электронная почта изменена.");
  EXPECT_EQ(screen.read().profiles->preview_profile->email, "ira@example.com");
}

TEST(EmailChange, AnAnswerAfterClosingIsDroppedEvenWhenOpenedAgain) {
  Editor screen;
  screen.service.fail_community(Route::EmailChange,
                                {.kind = ::veska::testing::ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(200)});
  screen.open_email();
  screen.type(&EmailChange::address_input, "ira@example.com");
  screen.type(&EmailChange::proof_input, "secret");
  const std::uint64_t handled = screen.read().online->results_handled;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Sending, closing and opening again share one update, so the answer arrives when a form is
    // open, but not the one that asked. Checking merely that some form is open would let it
    // through.
    submit_email_change(v, cx);
    toggle_email_change(v, cx);
    toggle_email_change(v, cx);
  });
  // submit's wait on busy would not work here, since the new form was never busy and the wait
  // would end before the answer came.
  screen.wait_view([handled](const ChatPreview& v) { return v.online->results_handled > handled; }, "the late answer");
  // The new form must look untouched: still on the address step, free to send, and with its proof
  // field masked.
  EXPECT_FALSE(screen.change().code_sent_to.has_value());
  EXPECT_FALSE(screen.change().busy);
  EXPECT_TRUE(screen.app->read(screen.change().proof_input).masked());
}

TEST(EmailChange, TheCodeStepGolden) {
  Editor screen;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // With animations off, the drawn page does not depend on how far a transition has run.
    v.animations_enabled = false;
    settings::open_settings(v, screen.window->window(), cx);
    settings::select_settings_page(v, settings::k_profile_editor_page, screen.window->window(), cx);
  });
  screen.open_email();
  screen.type(&EmailChange::address_input, "ira@example.com");
  screen.type(&EmailChange::proof_input, "secret");
  screen.submit();
  // Fatal, because the golden is meant for the code step. On the address step the comparison would
  // fail with a far less telling difference.
  ASSERT_TRUE(screen.change().code_sent_to.has_value());
  screen.window->run_until_idle();
  screen.window->draw();
  // The proof is searched for in the dump of the whole window, while the golden below keeps the
  // settings page alone, so that changes elsewhere in the window do not alter it.
  const std::string dump = screen.window->dump();
  EXPECT_EQ(dump.find("secret"), std::string::npos) << "the proof is never drawn";
  const std::string spoken = screen.window->dump_accessibility();
  EXPECT_EQ(spoken.find("secret"), std::string::npos) << "nor read out";
  quirn::GoldenLog log;
  log.add("the e-mail change's code step", testing::renumbered_dump(testing::dump_subtree(dump, "div#settings-page ")));
  log.add("the e-mail change's code step, accessibility",
          testing::renumbered_dump(testing::dump_subtree(spoken, "dialog ")));
  quirn::TestWindow::expect_golden("email_code_step", log.text());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::profile_editor_online_test
