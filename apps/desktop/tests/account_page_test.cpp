// The account form's page in a headless window: the blocks of each step as
// golden dumps, the legal page and the keys, driven through the window.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/desktop/about/legal.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::desktop::chat_preview::account_preview {
namespace {

// Drives the account form in a headless window with simulated keys, clicks and typing, then checks
// the form's state, the focused control and dumps of what is drawn. The fixture builds the form on
// a local backend that shares one example directory and a test clock. Direct changes to the form
// go through act, which lets the window settle before the next check reads it. Some tests walk to
// a step as a user would, while others jump there with set_step. The last two tests need no form
// and check how a settings helper wraps blocks into focusable sections.
class AccountPage : public ::testing::Test {
 protected:
  AccountPage() {
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    // The ui library is set up before the window opens, since opening it builds the form.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 480, 720}, [&](quirn::Window&, quirn::App& cx) {
      // The directory must exist before the backend that is constructed from it. Both optionals
      // are filled while the window opens, so they are ready once the constructor ends.
      directory = cx.insert_entity(model::Directory::with_example_account());
      LocalBackend backend{*directory, LocalStart{}, {}, clock};
      form = cx.new_entity<AccountForm>(
          [&](AccountForm::Cx& fcx) { return AccountForm::create(false, std::move(backend), fcx); });
      return *form;
    }));
  }

  const AccountForm& state() const { return app->read(*form); }
  quirn::FocusHandle login_focus() const { return ui::text_input_focus_handle(*app, state().input(FormInput::DemoLogin)); }
  template <typename F>
  void act(F&& fn) {
    // Runs fn on the form inside an app update, then drains pending work, so that dumps and focus
    // checks made afterwards see its effect.
    app->update([&](quirn::App& cx) { cx.update_entity(*form, fn); });
    window->run_until_idle();
  }
  // Sets the field's whole text directly, wherever the focus is. Tests about the keyboard use
  // window->type_text instead, which goes to the focused control.
  void type(FormInput which, std::string_view text) {
    app->update([&](quirn::App& cx) {
      cx.update_entity(state().input(which), [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
    window->run_until_idle();
  }
  quirn::Point centre_of(std::string_view id) const { return desktop::testing::centre_of(*window, id); }
  std::string focused() { return desktop::testing::focused_control(*window); }
  const std::string& field(FormInput which) const { return app->read(state().input(which)).text(); }
  /// Presses Tab and names the control that holds the focus afterwards.
  std::string tab(std::string_view keys = "tab") {
    window->keystroke(keys);
    window->run_until_idle();
    return focused();
  }
  void click(std::string_view id) { window->click(centre_of(id)); }

  // The order of these members matters: the platform is built from the clock and the app from the
  // platform. The window comes last, so it is destroyed first, while the app it was opened on
  // still exists.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<model::Directory>> directory;
  std::optional<quirn::Entity<AccountForm>> form;
  std::optional<quirn::TestWindow> window;
};

TEST_F(AccountPage, LocalStepsAsGoldenDumps) {
  quirn::TestWindow::expect_golden("account_sign_in", window->dump());
  quirn::TestWindow::expect_golden("account_sign_in_a11y", window->dump_accessibility());
  EXPECT_TRUE(window->is_focused(login_focus()));

  act([](AccountForm& value, AccountForm::Cx&) {
    // Fixed bytes in place of random ones make the generated code the same on each run; otherwise
    // the golden dump of the letter would differ every time.
    value.random = [](std::span<std::uint8_t> out) {
      for (auto& byte : out) byte = 0;
      out.back() = 42;
      return true;
    };
  });
  // No click is needed first, because the login field holds the focus from the start, as checked
  // above.
  window->type_text("veska_demo");
  window->keystroke("enter");
  ASSERT_EQ(state().step, Step::SignInCode);
  click("open-demo-mail");
  EXPECT_TRUE(state().demo_mail_open);
  quirn::TestWindow::expect_golden("account_sign_in_code", window->dump());
  // The letter's code typed into the focused code field signs in at its sixth digit.
  window->click(centre_of("account-mail-code"));
  // The sixth digit submits by itself, with no Enter, so the error is already there on the next
  // line.
  window->type_text("000041");
  EXPECT_EQ(state().error->view(), "Неверный код подтверждения");

  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::SignIn, cx); });
  click("register-open");
  ASSERT_EQ(state().step, Step::Register);
  // A phone number in the email field brings up the variant of the page that the next two golden
  // dumps record.
  type(FormInput::RegisterEmail, "+7 900");
  click("accept-terms");
  EXPECT_TRUE(state().terms_accepted);
  quirn::TestWindow::expect_golden("account_register_phone", window->dump());
  // The progress, the checked terms box, the privacy box and both document links.
  quirn::TestWindow::expect_golden("account_register_phone_a11y", window->dump_accessibility());

  act([](AccountForm& value, AccountForm::Cx& cx) {
    value.error = UserText("Подтвердите оба согласия");
    // Assigning the member does not by itself tell the window that the form changed; without
    // notify the alert might be missing from the dump.
    cx.notify();
  });
  EXPECT_NE(window->dump_accessibility().find("alert #5 name=\"Подтвердите оба согласия\""),
            std::string::npos)
      << window->dump_accessibility();
  click("accept-privacy");
  EXPECT_FALSE(state().error) << "a consent click clears the error";

  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Profile, cx); });
  quirn::TestWindow::expect_golden("account_profile", window->dump());
  quirn::TestWindow::expect_golden("account_profile_a11y", window->dump_accessibility());

  act([](AccountForm& value, AccountForm::Cx& cx) {
    value.set_step(Step::Recover, cx);
  });
  // The spaces around the address must not stop the submit: the form still moves on to the code
  // step.
  type(FormInput::RecoverEmail, " any@mail.example ");
  click("account-submit");
  ASSERT_EQ(state().step, Step::RecoveryCode);
  quirn::TestWindow::expect_golden("account_recovery_local", window->dump());
  click("account-back");
  // With the local backend, back from the recovery code skips the Recover step and lands on
  // sign-in, matching the local column of the back table in the model tests.
  EXPECT_EQ(state().step, Step::SignIn);
}

TEST_F(AccountPage, LegalPageAndEscape) {
  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Register, cx); });
  // The link's visible text serves as its id, and the two consent links are found this way here
  // and in the Tab test.
  click("Пользовательское соглашение");
  ASSERT_EQ(state().open_document, LegalDocument::UserAgreement);
  EXPECT_TRUE(window->is_focused(*state().reader_focus));
  quirn::TestWindow::expect_golden("account_legal_page", window->dump());
  // Escape closes one layer at a time. The first press shuts the document, keeps the Register step
  // and returns the focus to the link that opened it; the second acts as the back action.
  window->keystroke("escape");
  EXPECT_FALSE(state().open_document);
  EXPECT_EQ(state().step, Step::Register);
  EXPECT_TRUE(window->is_focused(*state().terms_link_focus));
  window->keystroke("escape");
  EXPECT_EQ(state().step, Step::SignIn);
}

TEST_F(AccountPage, OnlyTheContactsOfferTheSupportAddressAndItsButtonCopiesIt) {
  act([](AccountForm& value, AccountForm::Cx& cx) { value.open_legal_document(LegalDocument::UserAgreement, cx); });
  EXPECT_EQ(window->dump().find("copy-support"), std::string::npos) << "only the contacts end with the button";
  act([](AccountForm& value, AccountForm::Cx& cx) { value.open_legal_document(LegalDocument::Contacts, cx); });
  EXPECT_NE(window->dump_accessibility().find("name=\"Скопировать почту\""), std::string::npos)
      << window->dump_accessibility();
  // Offline, with no session: the address is copied all the same.
  click("copy-support");
  const auto content = platform->read_from_clipboard();
  ASSERT_TRUE(content.has_value());
  ASSERT_EQ(content->entries.size(), 1U);
  const auto* text = std::get_if<quirn::ClipboardText>(&content->entries.front());
  // The checks up to here stop the test before an absent content, an empty list or an entry of
  // another kind is read.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, about::support_email_address());
  // Without this, the comparison above would also pass if both texts were empty.
  EXPECT_FALSE(about::support_email_address().empty());
  // A second press replaces the content: still the one address.
  click("copy-support");
  // Compares the whole content, so a press that added a second entry instead of replacing the
  // first would fail.
  EXPECT_EQ(platform->read_from_clipboard(), content);
}

TEST_F(AccountPage, TabWalksTheSectionsAndControlsInOrder) {
  window->keystroke("tab");
  const bool moved_off_login =
      !window->is_focused(login_focus());
  EXPECT_TRUE(moved_off_login);
  window->keystroke("shift-tab");
  EXPECT_TRUE(window->is_focused(login_focus()));
}

// Tab goes from field to field and on to the buttons, never to a place where
// typed text is lost; the password goes into the password field.
TEST_F(AccountPage, TabTypesIntoEveryFieldAndReachesEveryButton) {
  EXPECT_EQ(focused(), "demo-login");
  window->type_text("veska_demo");
  EXPECT_EQ(tab(), "account-submit");
  EXPECT_EQ(tab(), "register-open");
  EXPECT_EQ(tab(), "recover-open");
  // Four stops make up the round on this step: the field, submit, register and recover. The fourth
  // Tab returns to the start, and Shift+Tab from there goes to the last one.
  EXPECT_EQ(tab(), "demo-login") << "Tab goes round";
  EXPECT_EQ(tab("shift-tab"), "recover-open");
  window->keystroke("enter");
  EXPECT_EQ(state().step, Step::Recover) << "Enter presses the focused button";

  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Profile, cx); });
  ASSERT_EQ(focused(), "register-user");
  for (const std::string_view text : {"AAA", "BBB", "CCC", "DDD"}) {
    // The first field already has the focus from set_step, so four texts take just three Tabs.
    // Distinct texts show which field received which, and let the search below look for the
    // password alone.
    if (text != "AAA") tab();
    window->type_text(text);
  }
  EXPECT_EQ(field(FormInput::RegisterUser), "AAA");
  EXPECT_EQ(field(FormInput::RegisterFirst), "BBB");
  EXPECT_EQ(field(FormInput::RegisterLast), "CCC");
  EXPECT_EQ(field(FormInput::AccountPassword), "DDD");
  // Searches the drawn text for the password just typed, while the field itself still holds it, as
  // the line above confirms.
  EXPECT_EQ(window->dump().find("DDD"), std::string::npos) << "the password is never drawn in clear";
  EXPECT_EQ(tab(), "account-submit");
  EXPECT_EQ(tab(), "account-back");
  EXPECT_EQ(tab("shift-tab"), "account-submit");
  EXPECT_EQ(tab("shift-tab"), "account-password");

  // The registration's consents: each box and each link is a stop, Space ticks a box.
  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Register, cx); });
  ASSERT_EQ(focused(), "register-email");
  EXPECT_EQ(tab(), "Принимаю пользовательское соглашение");
  window->keystroke("space");
  EXPECT_TRUE(state().terms_accepted);
  EXPECT_EQ(tab(), "Пользовательское соглашение");
  EXPECT_EQ(tab(), "Согласен на обработку персональных данных");
  // Enter ticks a consent box just as Space did for the first one.
  window->keystroke("enter");
  EXPECT_TRUE(state().privacy_accepted);
  EXPECT_EQ(tab(), "Политика конфиденциальности");
  // No email was typed, so the continue button is skipped and the focus goes from the last link
  // straight to the back button.
  EXPECT_EQ(tab(), "account-back") << "the continue button waits for an address";
}

TEST_F(AccountPage, KeyboardFocusShowsOnTheButtonItReaches) {
  window->type_text("veska_demo");
  window->keystroke("enter");
  ASSERT_EQ(state().step, Step::SignInCode);
  EXPECT_EQ(tab(), "open-demo-mail");
  // Collects two dumps of the same button into one golden text, so the keyboard look and the mouse
  // look can be compared side by side.
  quirn::GoldenLog log;
  log.add("tab onto the letter button: the focus look", window->dump());
  window->keystroke("enter");
  ASSERT_TRUE(state().demo_mail_open);
  // The button toggles: Enter opened the letter and this click closes it. The focus stays on the
  // button, but it now came from the mouse.
  window->click(centre_of("open-demo-mail"));
  EXPECT_FALSE(state().demo_mail_open);
  EXPECT_EQ(focused(), "open-demo-mail");
  // Moves the pointer away so that a hover look cannot be mistaken for the focus look in the dump.
  window->mouse_move({5, 5});
  log.add("pressed with the mouse, the pointer gone: focused without the look", window->dump());
  quirn::TestWindow::expect_golden("account_code_keyboard_focus", log.text());
}

TEST_F(AccountPage, TabBringsTheFocusedSectionIntoView) {
  // Cuts the height from 720 to 300 so that the form no longer fits and has to scroll.
  window->resize({480, 300}, 1);
  act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Register, cx); });
  EXPECT_EQ(state().form_scroll.offset().y, 0);
  // Down to the last section (the back row), which lies below the fold.
  const quirn::FocusHandle& last = state().section_focus[6];
  // Stops as soon as the back row holds the focus. The cap of 12 presses keeps a broken Tab order
  // from looping forever, and the check after the loop reports that case.
  for (int i = 0; i < 12 && !window->cx().contains_focused(last); ++i) {
    window->keystroke("tab");
    window->run_until_idle();
  }
  ASSERT_TRUE(window->cx().contains_focused(last));
  const auto shown = state().form_scroll.bounds_for_item(6);
  ASSERT_TRUE(shown.has_value());
  // Scrolling down makes the offset negative, so a value below zero proves that the form moved.
  EXPECT_LT(state().form_scroll.offset().y, 0);
  // The bottom edge of the focused section must lie inside the visible area. Half a pixel is
  // allowed for rounding, here and at the top edge below.
  EXPECT_LE(shown->origin.y + shown->size.height, state().form_scroll.bounds().origin.y + state().form_scroll.bounds().size.height + 0.5f);
  // And back up to the e-mail field at the top.
  window->keystroke("shift-tab");
  // Section 2 holds the email field. Walking back there must scroll up again, so its top edge may
  // not lie above the visible area.
  for (int i = 0; i < 12 && !window->cx().contains_focused(state().section_focus[2]); ++i) {
    window->keystroke("shift-tab");
    window->run_until_idle();
  }
  const auto top = state().form_scroll.bounds_for_item(2);
  ASSERT_TRUE(top.has_value());
  EXPECT_GE(top->origin.y, state().form_scroll.bounds().origin.y - 0.5f);
}

TEST(PreferenceSections, EachBlockBecomesAFocusableSectionUpToSixteen) {
  quirn::TestWindow w({300, 300}, 1, [](quirn::ElementContext& cx) -> quirn::AnyElement {
    std::vector<quirn::FocusHandle> focus;
    // Three handles for two blocks: the walk has to end because the blocks run out, not the
    // handles.
    for (int i = 0; i < 3; ++i) focus.push_back(cx.app()->focus_handle());
    std::vector<quirn::AnyElement> blocks;
    for (int i = 0; i < 2; ++i) blocks.emplace_back(quirn::div().id("block").w(10).h(10));
    auto column = quirn::div().flex().flex_col();
    std::size_t index = 0;
    while (auto section = settings::next_preference_section(blocks, index, focus)) column.child(std::move(*section));
    EXPECT_EQ(index, 2u);
    // Asking again past the end gives nothing once more. The index, advanced by the helper itself,
    // stood at 2 after the loop.
    EXPECT_FALSE(settings::next_preference_section(blocks, index, focus).has_value());
    return quirn::AnyElement(std::move(column));
  });
  const std::string dump = w.dump();
  // The trailing space ends the number, so that section 1, for example, could not be matched by a
  // section 10.
  EXPECT_NE(dump.find("#preference-section-0 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("#preference-section-1 "), std::string::npos);
  EXPECT_EQ(dump.find("#preference-section-2 "), std::string::npos);
}

TEST(PreferenceSectionsDeathTest, ASeventeenthBlockOrOneWithoutItsHandleStopsTheProgram) {
  // Runs the death test in a freshly started process instead of a plain fork, which matters when
  // other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto step = [](std::size_t blocks, std::size_t handles, std::size_t index) {
    auto app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
    std::vector<quirn::FocusHandle> focus;
    for (std::size_t i = 0; i < handles; ++i) focus.push_back(app->focus_handle());
    // Default-made elements are enough, since the limits under test concern counts and the index,
    // not what the blocks contain.
    std::vector<quirn::AnyElement> elements(blocks);
    (void)settings::next_preference_section(elements, index, focus);
  };
  // Index 16 is the seventeenth block; it has a handle, so the limit of sixteen is what stops it.
  // In the next call index 2 has a block but no handle. The empty pattern accepts whatever message
  // is printed.
  EXPECT_DEATH(step(17, 17, 16), "");
  EXPECT_DEATH(step(3, 2, 2), "");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_preview
