// The local example end to end in a headless window: the local root view's
// accounts, the account form it opens, and a sign-in that puts a fresh root
// view for the chosen account in the window.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "veska/desktop/chat_preview/online.hpp"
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
      cx.update_entity(root(), [](ChatPreview& value, ViewContext& vcx) { value.reset_to_account_form(vcx); });
    });
    window->run_until_idle();
  }

  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<ChatPreview>> first_root;
  std::optional<quirn::TestWindow> window;
};

TEST_F(LocalSignIn, TheExampleAccountSignsInWithTheTestLetterCode) {
  ASSERT_TRUE(view().local_directory);
  EXPECT_EQ(view().local_account, 0u);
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
  EXPECT_EQ(view().local_account, 0u);
  EXPECT_EQ(view().local_directory->id(), app->read(*first_root).local_directory->id());
  EXPECT_FALSE(view().chats.empty());
  EXPECT_TRUE(window->is_focused(ui::text_input_focus_handle(*app, *view().chat_search_input)));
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
  EXPECT_EQ(view().local_account, 1u);
  ASSERT_TRUE(view().preview_account);
  EXPECT_EQ(view().preview_account->display_name, "Анна");
  EXPECT_FALSE(view().preview_account->example_data);

  // Signing out of the local session returns to the form over the same accounts.
  reset_to_form();
  ASSERT_TRUE(view().account_form);
  EXPECT_EQ(app->read(*view().local_directory).accounts().size(), 2u);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
