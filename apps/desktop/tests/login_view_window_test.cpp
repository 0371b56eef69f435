// The login view drawn in a headless window: what it shows per state, what
// a screen reader hears, and Escape in its inputs.

#include <gtest/gtest.h>

#include "sign_in_form_support.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::testing {
namespace {

struct LoginWindow : SignInFixture {
  explicit LoginWindow(std::string_view mode = "cloud", bool guided = false) : SignInFixture(mode, guided) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *view; }));
  }
  void focus(const Input& input) {
    update([&](ChatPreview& preview, ViewContext& cx) {
      preview.request_focus(input);
      cx.notify();
    });
    window->run_until_idle();
  }
  std::optional<quirn::TestWindow> window;
};

TEST(LoginViewWindow, TheIdentifierFormAndACodeStep) {
  LoginWindow fx("cloud", true);
  quirn::TestWindow::expect_golden("login_identifier", fx.window->dump());
  quirn::TestWindow::expect_golden("login_identifier_a11y", fx.window->dump_accessibility());

  // Escape in the identifier with no step changes nothing.
  fx.focus(fx.identifier());
  fx.window->keystroke("escape");
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.online().pending_step.has_value());

  fx.answer_entry_with_code("c1", 30);
  fx.enter_identifier("ivan@example.com");
  ASSERT_TRUE(fx.online().pending_step.has_value());
  fx.window->run_until_idle();
  quirn::TestWindow::expect_golden("login_code_step", fx.window->dump());
  quirn::TestWindow::expect_golden("login_code_step_a11y", fx.window->dump_accessibility());

  // Escape in the code input returns to the identifier.
  fx.focus(fx.code());
  fx.window->keystroke("escape");
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.online().pending_step.has_value());
  EXPECT_NE(fx.window->dump().find("Продолжить"), std::string::npos);
}

TEST(LoginViewWindow, APrivateInstallationAsksForBoth) {
  LoginWindow fx("private");
  quirn::TestWindow::expect_golden("login_private_a11y", fx.window->dump_accessibility());
}

TEST(LoginViewWindow, WaitingWithTheSkeletonWhileASessionLoads) {
  LoginWindow fx;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.install_session(cx, fx.make_session(), std::nullopt);
    view.online->sign_in_in_flight = false;
  });
  fx.window->run_until_idle();
  quirn::TestWindow::expect_golden("login_waiting", fx.window->dump());
  quirn::TestWindow::expect_golden("login_waiting_a11y", fx.window->dump_accessibility());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing
