// The local example end to end in a headless window: the local root view's
// accounts, the account form it opens, and a sign-in that puts a fresh root
// view for the chosen account in the window.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

using account_preview::AccountForm;
using account_preview::FormInput;
using account_preview::Step;

class LocalSignIn : public ::testing::Test {
 protected:
  LocalSignIn() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1000, 700}, [&](quirn::Window&, quirn::App& cx) {
      first_root = cx.new_entity<ChatPreview>([](ViewContext& vcx) { return ChatPreview::new_view({}, vcx); });
      return *first_root;
    }));
  }

  quirn::Entity<ChatPreview> root() const {
    auto current = quirn::downcast<ChatPreview>(window->window().root());
    EXPECT_TRUE(current);
    return *current;
  }
  const ChatPreview& view() const { return app->read(root()); }
  const AccountForm& form() const { return app->read(view().account_form); }
  void reset_to_form() {
    app->update([&](quirn::App& cx) {
      cx.update_entity(
          root(), [](ChatPreview& value, ViewContext& vcx) { account_preview::reset_to_account_form(value, vcx); });
    });
    window->run_until_idle();
  }

  /// Presses a key and names the control that holds the focus afterwards.
  std::string press(std::string_view keys) {
    window->keystroke(keys);
    window->run_until_idle();
    return desktop::testing::focused_control(*window);
  }
  std::string focused() { return desktop::testing::focused_control(*window); }
  /// The code of the opened test letter, read off the screen.
  std::string letter_code() const {
    const std::string dump = window->dump();
    const std::string_view lead = "Код макета — ";
    const std::size_t at = dump.find(lead);
    EXPECT_NE(at, std::string::npos) << dump;
    return at == std::string::npos ? std::string() : dump.substr(at + lead.size(), 6);
  }
  /// On the code step: Tab to the test letter, open it with Enter, read the
  /// code, Shift+Tab back into the code field and type it.
  void enter_the_letter_code() {
    ASSERT_EQ(focused(), "account-mail-code");
    ASSERT_EQ(press("tab"), "open-demo-mail");
    press("enter");
    const std::string code = letter_code();
    ASSERT_EQ(press("shift-tab"), "account-mail-code");
    window->type_text(code);
    window->run_until_idle();
  }
  /// On the chat screen: Tab from the search field into the chat list, the
  /// arrows down it to `title`, open it with Enter and send `text` from its
  /// composer.
  void send_from_the_keyboard(std::string_view title, std::string_view text) {
    ASSERT_EQ(focused(), "chat-search");
    std::string names = press("tab") + " | ";
    for (int i = 0; i < 20 && focused() != title; ++i) names += press("down") + " | ";
    ASSERT_EQ(focused(), title) << names;
    press("enter");
    ASSERT_TRUE(view().selected_chat.has_value());
    const std::size_t chat = *view().selected_chat;
    EXPECT_EQ(focused(), "composer-" + std::to_string(chat));
    const std::size_t before = view().chats[chat].messages.size();
    window->type_text(text);
    press("enter");
    ASSERT_EQ(view().chats[chat].messages.size(), before + 1);
    EXPECT_EQ(view().chats[chat].messages.back().text, text);
    EXPECT_TRUE(view().chats[chat].messages.back().outgoing);
  }

  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<ChatPreview>> first_root;
  std::optional<quirn::TestWindow> window;
};

TEST_F(LocalSignIn, TheExampleAccountSignsInWithTheTestLetterCode) {
  ASSERT_TRUE(view().local_session->local_directory);
  EXPECT_EQ(view().local_session->local_account, 0u);
  ASSERT_TRUE(view().preview_account);
  EXPECT_EQ(view().preview_account->user_name, "veska_demo");
  EXPECT_TRUE(view().preview_account->example_data);

  reset_to_form();
  ASSERT_TRUE(view().account_form);
  EXPECT_NE(window->dump().find("div#account-form"), std::string::npos);
  EXPECT_TRUE(window->is_focused(ui::text_input_focus_handle(*app, form().input(FormInput::DemoLogin))));

  window->type_text("veska_demo");
  window->keystroke("enter");
  ASSERT_EQ(form().step, Step::SignInCode);
  const std::string code(form().issued_code->view());
  window->type_text(code);

  // The window now shows a fresh root view of the example account.
  ASSERT_NE(root().id(), first_root->id());
  EXPECT_FALSE(view().account_form);
  EXPECT_EQ(view().local_session->local_account, 0u);
  EXPECT_EQ(view().local_session->local_directory->id(), app->read(*first_root).local_session->local_directory->id());
  EXPECT_FALSE(view().chats.empty());
  EXPECT_TRUE(window->is_focused(ui::text_input_focus_handle(*app, *view().chat_search_input)));
  // An account without names is titled by its user name.
  EXPECT_EQ(window->window().title(), "Veska — veska_demo");
}

TEST_F(LocalSignIn, ARegisteredAccountStartsEmptyAndStaysForTheNextForm) {
  reset_to_form();
  app->update([&](quirn::App& cx) {
    cx.update_entity(view().account_form, [](AccountForm& value, AccountForm::Cx& fcx) {
      value.set_step(Step::Register, fcx);
      value.terms_accepted = true;
      value.privacy_accepted = true;
    });
  });
  window->run_until_idle();
  window->type_text("anna@mail.example");
  window->keystroke("enter");
  ASSERT_EQ(form().step, Step::RegistrationCode);
  window->type_text(std::string(form().issued_code->view()));
  ASSERT_EQ(form().step, Step::Profile);
  window->type_text("anna_k");
  app->update([&](quirn::App& cx) {
    cx.update_entity(form().input(FormInput::RegisterFirst), [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Анна", ui::InputWindow{}, icx);
    });
  });
  window->run_until_idle();
  window->keystroke("enter");

  ASSERT_NE(root().id(), first_root->id());
  EXPECT_EQ(view().local_session->local_account, 1u);
  ASSERT_TRUE(view().preview_account);
  EXPECT_EQ(view().preview_account->display_name, "Анна");
  EXPECT_FALSE(view().preview_account->example_data);
  // The window is titled for the signed-in account, not for the sign-in.
  EXPECT_EQ(window->window().title(), "Veska — Анна");

  // Signing out of the local session returns to the form over the same accounts.
  reset_to_form();
  ASSERT_TRUE(view().account_form);
  EXPECT_EQ(window->window().title(), "Veska — вход");
  EXPECT_EQ(app->read(*view().local_session->local_directory).accounts().size(), 2u);
}

TEST_F(LocalSignIn, SigningOutOfTheLocalExampleOnlyReturnsToTheForm) {
  ASSERT_FALSE(view().online.has_value());
  app->update([&](quirn::App& cx) {
    cx.update_entity(root(), [](ChatPreview& value, ViewContext& vcx) { online::sign_out(value, vcx); });
  });
  window->run_until_idle();
  ASSERT_TRUE(view().account_form);
  EXPECT_NE(window->dump().find("div#account-form"), std::string::npos);
  EXPECT_FALSE(view().online.has_value()) << "no session was started to end one";
}

// A person without a mouse: sign in with the example account, send a message,
// then register a new account with a password and send a note from it. Only
// keys reach the window; codes are read off the screen.
TEST_F(LocalSignIn, AKeyboardAloneSignsInRegistersAndSendsMessages) {
  reset_to_form();
  ASSERT_EQ(focused(), "demo-login");
  window->type_text("veska_demo");
  ASSERT_EQ(press("tab"), "account-submit");
  press("enter");
  ASSERT_EQ(form().step, Step::SignInCode);
  enter_the_letter_code();
  ASSERT_NE(root().id(), first_root->id());
  EXPECT_EQ(view().local_session->local_account, 0u);
  send_from_the_keyboard("Алексей", "Привет с клавиатуры");

  reset_to_form();
  const quirn::EntityId example_root = root().id();
  ASSERT_EQ(focused(), "demo-login");
  ASSERT_EQ(press("tab"), "register-open") << "the empty name leaves the continue button out";
  press("enter");
  ASSERT_EQ(form().step, Step::Register);
  ASSERT_EQ(focused(), "register-email");
  window->type_text("anna@mail.example");
  ASSERT_EQ(press("tab"), "Принимаю пользовательское соглашение");
  press("space");
  ASSERT_EQ(press("tab"), "Пользовательское соглашение");
  ASSERT_EQ(press("tab"), "Согласен на обработку персональных данных");
  press("space");
  ASSERT_EQ(press("tab"), "Политика конфиденциальности");
  ASSERT_EQ(press("tab"), "account-submit");
  press("enter");
  ASSERT_EQ(form().step, Step::RegistrationCode);
  enter_the_letter_code();
  ASSERT_EQ(form().step, Step::Profile);
  ASSERT_EQ(focused(), "register-user");
  for (const std::string_view text : {"anna_k", "Анна", "Кузнецова", "пароль-анны"}) {
    if (text != "anna_k") press("tab");
    window->type_text(text);
  }
  ASSERT_EQ(press("tab"), "account-submit");
  press("enter");
  // The password is hashed in the background, which the idle run drains.
  window->run_until_idle();
  ASSERT_NE(root().id(), example_root);
  EXPECT_EQ(view().local_session->local_account, 1u);
  ASSERT_TRUE(view().preview_account);
  EXPECT_EQ(view().preview_account->display_name, "Анна Кузнецова");
  const auto& added = app->read(*view().local_session->local_directory).account(1);
  ASSERT_TRUE(added.password_hash.has_value()) << "the password went into the password field";
  send_from_the_keyboard("Избранное", "Первая заметка");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
