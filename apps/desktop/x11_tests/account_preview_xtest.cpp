// The local example end to end on the real window under Xvfb, typed through
// XTest: the account form's first step, "veska_demo" and Enter, the test
// letter's code typed into the code field, and the chat screen of the local
// example. Screenshots of the form and of the chats are kept.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "veska/base/verify.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatPreview;
using chat_preview::account_preview::AccountForm;
using chat_preview::account_preview::model::Step;

struct PreviewOnX11 {
  std::shared_ptr<linux_backend::LinuxPlatform> platform = linux_backend::LinuxPlatform::create();
  std::shared_ptr<quirn::App> app;
  ::Display* display = nullptr;
  quirn::Window* window = nullptr;
  unsigned long xid = 0;

  void open() {
    ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
    display = static_cast<::Display*>(platform->x_display());
    app = quirn::App::create(platform);
    ShellSeams seams = default_seams();
    seams.read_saved_bounds = [] { return std::optional<std::string>(); };
    LaunchCaptures captures;
    captures.arguments = {launcher::native_text("--preview-account")};
    app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), seams); });
    ASSERT_EQ(app->window_ids().size(), 1u);
    window = app->window(app->window_ids().front());
    ASSERT_NE(window, nullptr);
    xid = linux_backend::x11_window_info(window->platform_window())->xid;
    // No window manager here: wait until the window is viewable, then give it the focus.
    for (;;) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, xid, &attributes);
      if (attributes.map_state == IsViewable) break;
      platform->run_once();
    }
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    platform->run_until([&] { return window->is_active() && window->frame_count() >= 1; });
  }

  [[nodiscard]] const ChatPreview& root() const {
    auto strong = app->global<MainWindowShell>().root.upgrade();
    VESKA_VERIFY(strong.has_value());
    return app->read(*strong);
  }
  [[nodiscard]] const AccountForm* form() const {
    const ChatPreview& view = root();
    return view.account_form ? &app->read(view.account_form) : nullptr;
  }

  [[nodiscard]] std::string login_text() const {
    const AccountForm* shown = form();
    if (shown == nullptr) return {};
    return app->read(shown->input(chat_preview::account_preview::FormInput::DemoLogin)).text();
  }

  void key(KeySym sym, bool shift = false) {
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XSync(display, False);
  }
  /// Lower-case Latin letters, digits and "_" on the US layout of the server.
  void type(std::string_view text) {
    for (const char c : text) {
      if (c == '_') {
        key(XK_minus, true);
      } else {
        key(static_cast<KeySym>(c));
      }
    }
  }
  void screenshot(const char* name) {
    platform->run_until([&] { return !window->is_dirty(); });
    testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / name);
  }
};

TEST(AccountPreviewOnX11, SignInAsTheExampleUserWithTheLettersCode) {
  PreviewOnX11 f;
  f.open();
  if (HasFatalFailure()) return;
  ASSERT_NE(f.form(), nullptr);
  EXPECT_EQ(f.form()->step, Step::SignIn);
  f.screenshot("account_preview_step0.png");

  // The login field has the focus: the user name and Enter ask for a code.
  f.type("veska_demo");
  f.platform->run_until([&] { return f.login_text() == "veska_demo"; });
  f.key(XK_Return);
  f.platform->run_until([&] { return f.form()->step == Step::SignInCode; });

  // The test letter holds the code; the code field already has the focus,
  // and the letter's sixth digit signs in.
  ASSERT_TRUE(f.form()->issued_code.has_value());
  const std::string code(f.form()->issued_code->view());
  f.screenshot("account_preview_code_step.png");
  f.type(code);
  f.platform->run_until([&] { return f.form() == nullptr && f.root().chats.size() > 1; });
  const ChatPreview& chats = f.root();
  EXPECT_FALSE(chats.online.has_value());
  EXPECT_EQ(chats.chats[0].title, "Избранное");
  EXPECT_EQ(chats.chats[1].title, "Алексей");
  f.screenshot("account_preview_chats.png");

  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  f.platform->run_until([&] { return f.app->window_ids().empty(); });
}

}  // namespace
}  // namespace veska::desktop::shell
