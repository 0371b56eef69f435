// The local example end to end on the real window under Xvfb, typed and
// clicked through XTest as a user would: the account form's first step,
// "veska_demo" and Enter, the test letter opened with a click, the code it
// shows typed into the code field, and the chat screen of the local example.
// Then a message is sent in the first conversation: a click on the chat,
// typed keys and Enter, and the message is drawn in the history.
// Screenshots of the form, of the open letter and of the chats are kept;
// the one after the sent message goes to /tmp/veska-screens. A second test
// makes a new account with the keyboard alone; a third opens a message's
// menu with Shift+F10 and the menu key.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/base/verify.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatEntry;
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
    // Frames record their element tree, so the test finds what it clicks and reads.
    window->element_context().set_recording(true);
    platform->run_until([&] { return window->is_active() && window->frame_count() >= 1; });
    const std::uint64_t drawn = window->frame_count();
    window->refresh();
    platform->run_until([&] { return window->frame_count() > drawn; });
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
  /// Lower-case Latin letters, digits, "_", "@" and "." on the US layout of
  /// the server.
  void type(std::string_view text) {
    for (const char c : text) {
      if (c == '_') {
        key(XK_minus, true);
      } else if (c == '@') {
        key(XK_2, true);
      } else if (c == '.') {
        key(XK_period);
      } else {
        key(static_cast<KeySym>(c));
      }
    }
  }
  /// Presses `sym` and waits for the frame it changed (the focus look, the
  /// next step) and until `done` holds, failing with `what`.
  template <class F>
  [[nodiscard]] bool press_until(KeySym sym, std::string_view what, F&& done, bool shift = false) {
    const std::uint64_t before = window->frame_count();
    key(sym, shift);
    return wait_for(what, [&] { return window->frame_count() > before && !window->is_dirty() && done(); });
  }
  [[nodiscard]] bool tab(bool shift = false) {
    return press_until(XK_Tab, shift ? "the frame after Shift+Tab" : "the frame after Tab", [] { return true; }, shift);
  }
  /// Waits until the form's input `which` holds the focus in a drawn frame:
  /// from then on it takes typing.
  [[nodiscard]] bool wait_for_input_focus(chat_preview::account_preview::FormInput which) {
    return wait_for("the focus in the form's input", [&] {
      const AccountForm* shown = form();
      if (shown == nullptr || window->is_dirty()) return false;
      const auto handle = app->read(shown->input(which)).focus_handle();
      return handle.has_value() && window->element_context().is_focused(*handle);
    });
  }
  /// The text of the form's input `which`, or empty without a form.
  [[nodiscard]] std::string input_text(chat_preview::account_preview::FormInput which) const {
    const AccountForm* shown = form();
    return shown == nullptr ? std::string() : app->read(shown->input(which)).text();
  }
  /// The line of the last frame's element tree that draws `#id`.
  [[nodiscard]] std::optional<std::size_t> line_of(std::string_view id) const {
    const auto& lines = window->element_context().dump_lines();
    const std::string needle = "#" + std::string(id) + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(needle) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  /// The text drawn inside `#id` in the last frame (the first text line under it).
  [[nodiscard]] std::string drawn_text(std::string_view id) const {
    const auto& lines = window->element_context().dump_lines();
    const auto at = line_of(id);
    if (!at) return {};
    for (std::size_t i = *at + 1; i < lines.size() && lines[i].depth > lines[*at].depth; ++i) {
      const std::string& text = lines[i].text;
      if (text.starts_with("text \"")) return text.substr(6, text.find('"', 6) - 6);
    }
    return {};
  }
  /// Moves the pointer onto the middle of `#id` as last drawn, presses the
  /// left button there and waits for the frame the click changed (a pressed
  /// look, the focus, what it opened). Keys wait for that frame as a user's
  /// would: a focused text input takes typing once a frame has drawn it.
  void click(std::string_view id) {
    const auto at = line_of(id);
    ASSERT_TRUE(at.has_value()) << id;
    const std::string& line = window->element_context().dump_lines()[*at].text;
    const std::size_t bounds = line.find("#" + std::string(id) + " ") + id.size() + 2;
    float x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + bounds, "%f,%f %fx%f", &x, &y, &width, &height), 4) << line;
    const auto place = testing::x11_screen_geometry(display, xid);
    ASSERT_TRUE(place.has_value());
    const float scale = window->scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XSync(display, False);
    platform->run_until([&] { return !window->is_dirty(); });
    const std::uint64_t before = window->frame_count();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    platform->run_until([&] { return window->frame_count() > before && !window->is_dirty(); });
  }
  /// Rounds of the loop until `done` holds, failing with `what` after ten
  /// real seconds (a focused input's caret blink keeps the loop waking).
  template <class F>
  [[nodiscard]] bool wait_for(std::string_view what, F&& done) {
    return desktop::testing::run_loop_until(*platform, what, std::chrono::seconds(10), std::forward<F>(done));
  }
  /// Whether a line drawn inside `#id` in the last frame holds `needle`.
  [[nodiscard]] bool drawn_inside(std::string_view id, std::string_view needle) const {
    const auto& lines = window->element_context().dump_lines();
    const auto at = line_of(id);
    if (!at) return false;
    for (std::size_t i = *at + 1; i < lines.size() && lines[i].depth > lines[*at].depth; ++i) {
      if (lines[i].text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  /// Whether a line of the last frame's element tree holds `needle`.
  [[nodiscard]] bool drawn_contains(std::string_view needle) const {
    for (const auto& line : window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  /// Signs in as the example user with the code the form issued, typed into
  /// its code field, and waits for the chat list.
  void sign_in_as_example() {
    using chat_preview::account_preview::FormInput;
    type("veska_demo");
    ASSERT_TRUE(wait_for("the typed login", [&] { return login_text() == "veska_demo"; }));
    key(XK_Return);
    ASSERT_TRUE(wait_for("the code step", [&] { return form() != nullptr && form()->step == Step::SignInCode; }));
    ASSERT_TRUE(wait_for_input_focus(FormInput::AccountMailCode));
    ASSERT_TRUE(form()->issued_code.has_value());
    type(std::string(form()->issued_code->view()));
    ASSERT_TRUE(wait_for("the chat list", [&] {
      return form() == nullptr && !window->is_dirty() && line_of("chat-list").has_value();
    }));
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

  // The user opens the test letter with a click and reads the code it shows.
  f.screenshot("account_preview_code_step.png");
  f.platform->run_until([&] { return !f.window->is_dirty() && f.line_of("open-demo-mail").has_value(); });
  EXPECT_FALSE(f.line_of("demo-letter").has_value());
  f.click("open-demo-mail");
  if (HasFatalFailure()) return;
  f.platform->run_until([&] { return !f.window->is_dirty() && f.line_of("demo-letter").has_value(); });
  const std::string letter = f.drawn_text("demo-letter");
  constexpr std::string_view k_letter_prefix = "Код макета — ";
  ASSERT_TRUE(letter.starts_with(k_letter_prefix)) << letter;
  const std::string code = letter.substr(k_letter_prefix.size());
  ASSERT_EQ(code.size(), 6u) << letter;
  ASSERT_TRUE(f.form()->issued_code.has_value());
  EXPECT_EQ(code, f.form()->issued_code->view()) << "the letter shows the code the form issued";
  f.screenshot("account_preview_letter_open.png");

  // The click left the focus on the letter's button: a click puts it back
  // into the code field, whose sixth digit signs in.
  f.click("account-mail-code");
  if (HasFatalFailure()) return;
  f.type(code);
  f.platform->run_until([&] { return f.form() == nullptr && f.root().chats.size() > 1; });
  const ChatPreview& chats = f.root();
  EXPECT_FALSE(chats.online.has_value());
  EXPECT_EQ(chats.chats[0].title, "Избранное");
  EXPECT_EQ(chats.chats[1].title, "Алексей");

  // What the window draws: the chat screen under the main window's title bar
  // with its network indicator, and the sample chats listed by their titles ("Избранное" and the
  // three conversations).
  // A title bar with content of its own draws no local badge.
  f.platform->run_until([&] { return !f.window->is_dirty() && f.line_of("chat-list").has_value(); });
  EXPECT_TRUE(f.line_of("window-titlebar").has_value());
  EXPECT_TRUE(f.line_of("window-close").has_value());
  EXPECT_FALSE(f.line_of("account-title").has_value());
  EXPECT_FALSE(f.drawn_contains("Локально · до закрытия окна"));
  for (const ChatEntry& entry : chats.chats) {
    if (entry.room) continue;  // the rooms' chats are listed further down, out of view
    EXPECT_TRUE(f.drawn_contains("text \"" + entry.title + "\"")) << entry.title;
  }
  f.screenshot("account_preview_chats.png");

  // The user opens the conversation with Алексей, whose composer takes the
  // focus, types a message and sends it with Enter.
  constexpr std::size_t k_chat = 1;
  constexpr std::string_view k_sent = "privet veska 42";
  ASSERT_TRUE(f.root().chats[k_chat].may_write);
  const std::size_t before = f.root().chats[k_chat].messages.size();
  f.click("chat-1");
  if (HasFatalFailure()) return;
  const quirn::Entity<ui::TextInput> composer = f.root().chats[k_chat].composer;
  const auto composer_focus = f.app->read(composer).focus_handle();
  ASSERT_TRUE(composer_focus.has_value());
  ASSERT_TRUE(f.wait_for("the composer's focus", [&] { return f.window->element_context().is_focused(*composer_focus); }));
  f.type(k_sent);
  ASSERT_TRUE(f.wait_for("the typed text", [&] { return f.app->read(composer).text() == k_sent; }))
      << f.app->read(composer).text();
  f.key(XK_Return);
  ASSERT_TRUE(f.wait_for("the sent message", [&] { return f.root().chats[k_chat].messages.size() > before; }));
  const chat_preview::ChatMessage& sent = f.root().chats[k_chat].messages.back();
  EXPECT_EQ(sent.text, k_sent);
  EXPECT_TRUE(sent.outgoing);
  EXPECT_EQ(f.root().chats[k_chat].messages.size(), before + 1) << "one Enter sends one message";
  EXPECT_EQ(f.app->read(composer).text(), "") << "the composer is emptied by the send";
  // The history draws it in the newest row.
  const std::string row = "history-row-" + std::to_string(sent.id);
  EXPECT_TRUE(f.wait_for("the message in the history", [&] { return !f.window->is_dirty() && f.drawn_inside(row, k_sent); }));
  EXPECT_TRUE(f.drawn_inside("messages", k_sent));
  ASSERT_TRUE(f.wait_for("a drawn frame", [&] { return !f.window->is_dirty(); }));
  testing::save_x11_screenshot(f.display, f.xid, "/tmp/veska-screens/desktop_message_sent.png");

  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  f.platform->run_until([&] { return f.app->window_ids().empty(); });
}

// Shift+F10 and the menu key on a message row the user clicked open that
// row's menu, at the pointer; Escape closes it.
TEST(AccountPreviewOnX11, ShiftF10AndTheMenuKeyOpenAMessagesMenu) {
  PreviewOnX11 f;
  f.open();
  if (HasFatalFailure()) return;
  f.sign_in_as_example();
  if (HasFatalFailure()) return;
  f.click("chat-1");
  if (HasFatalFailure()) return;
  ASSERT_GE(f.root().chats[1].messages.size(), 2U);
  const std::uint64_t message = f.root().chats[1].messages[1].id;
  const std::string row = "message-actions-" + std::to_string(message);
  ASSERT_TRUE(f.wait_for("the message row", [&] { return !f.window->is_dirty() && f.line_of(row).has_value(); }));
  const auto menu_of = [&]() -> std::optional<std::uint64_t> {
    const auto& popup = f.root().message_tools->chat_popup;
    if (!popup || popup->kind != chat_preview::ChatPopupKind::MessageMenu) return std::nullopt;
    return popup->key_a;
  };
  struct Press {
    KeySym sym;
    bool shift;
    const char* what;
  };
  for (const Press& press : {Press{XK_F10, true, "Shift+F10"}, Press{XK_Menu, false, "the menu key"}}) {
    SCOPED_TRACE(press.what);
    // A click on the row gives it the focus.
    f.click(row);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(menu_of().has_value());
    ASSERT_TRUE(f.press_until(press.sym, "the message's menu", [&] { return menu_of() == message; }, press.shift));
    if (press.shift) f.screenshot("a3b-message-menu-shift-f10.png");
    ASSERT_TRUE(f.press_until(XK_Escape, "the menu closed", [&] { return !menu_of().has_value(); }));
  }
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  f.platform->run_until([&] { return f.app->window_ids().empty(); });
}

// A new account of the local example made with the keyboard alone: Tab to
// "Создать аккаунт", the address and both consents, the code from the test
// letter, the profile, and the new account's chat screen.
TEST(AccountPreviewOnX11, RegisterANewAccountWithTheKeyboardOnly) {
  using chat_preview::account_preview::FormInput;
  PreviewOnX11 f;
  f.open();
  if (HasFatalFailure()) return;
  ASSERT_NE(f.form(), nullptr);
  ASSERT_EQ(f.form()->step, Step::SignIn);
  const auto step_is = [&](Step step) { return f.form() != nullptr && f.form()->step == step; };

  // The login field has the focus; with nothing typed its submit is no stop,
  // so Tab reaches "Создать аккаунт", which Enter presses.
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.press_until(XK_Return, "the registration step", [&] { return step_is(Step::Register); }));

  // Step 1: the address, then Space on each consent box (each box is followed
  // by its document's link), then Enter on "Продолжить".
  constexpr std::string_view k_email = "new.user@mail.example";
  ASSERT_TRUE(f.wait_for_input_focus(FormInput::RegisterEmail));
  f.type(k_email);
  ASSERT_TRUE(f.wait_for("the typed address", [&] { return f.input_text(FormInput::RegisterEmail) == k_email; }))
      << f.input_text(FormInput::RegisterEmail);
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.press_until(XK_space, "the terms ticked", [&] { return f.form()->terms_accepted; }));
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.press_until(XK_space, "the privacy consent ticked", [&] { return f.form()->privacy_accepted; }));
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.press_until(XK_Return, "the code step", [&] { return step_is(Step::RegistrationCode); }))
      << (f.form()->error ? std::string(f.form()->error->view()) : "no error");

  // Step 2: Tab to the test letter's button, Enter opens the letter, and
  // Shift+Tab goes back to the code field, whose sixth digit goes on.
  ASSERT_TRUE(f.wait_for_input_focus(FormInput::AccountMailCode));
  ASSERT_TRUE(f.line_of("open-demo-mail").has_value());
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.press_until(XK_Return, "the open letter", [&] { return f.line_of("demo-letter").has_value(); }));
  const std::string letter = f.drawn_text("demo-letter");
  constexpr std::string_view k_letter_prefix = "Код макета — ";
  ASSERT_TRUE(letter.starts_with(k_letter_prefix)) << letter;
  const std::string code = letter.substr(k_letter_prefix.size());
  ASSERT_TRUE(f.form()->issued_code.has_value());
  EXPECT_EQ(code, f.form()->issued_code->view()) << "the letter shows the code the form issued";
  f.screenshot("account_preview_registration_letter.png");
  ASSERT_TRUE(f.tab(true));
  ASSERT_TRUE(f.wait_for_input_focus(FormInput::AccountMailCode));
  f.type(code);
  ASSERT_TRUE(f.wait_for("the profile step", [&] { return step_is(Step::Profile); }))
      << f.input_text(FormInput::AccountMailCode);

  // Step 3: the user name has the focus; Tab to the first name, then past the
  // last name and the password (both optional) to "Создать аккаунт".
  ASSERT_TRUE(f.wait_for_input_focus(FormInput::RegisterUser));
  f.type("new_user");
  ASSERT_TRUE(f.wait_for("the typed user name", [&] { return f.input_text(FormInput::RegisterUser) == "new_user"; }));
  ASSERT_TRUE(f.tab());
  ASSERT_TRUE(f.wait_for_input_focus(FormInput::RegisterFirst));
  f.type("anna");
  ASSERT_TRUE(f.wait_for("the typed first name", [&] { return f.input_text(FormInput::RegisterFirst) == "anna"; }));
  for (int stop = 0; stop < 3; ++stop) ASSERT_TRUE(f.tab());
  f.screenshot("account_preview_registration_profile.png");
  ASSERT_TRUE(f.press_until(XK_Return, "the new account's chat screen", [&] { return f.form() == nullptr; }))
      << (f.form() != nullptr && f.form()->error ? std::string(f.form()->error->view()) : "no error");

  // The new account is the one shown, with its empty saved messages.
  const ChatPreview& chats = f.root();
  ASSERT_TRUE(chats.preview_account.has_value());
  EXPECT_EQ(chats.preview_account->user_name, "new_user");
  EXPECT_EQ(chats.preview_account->email, k_email);
  ASSERT_FALSE(chats.chats.empty());
  EXPECT_EQ(chats.chats[0].title, "Избранное");
  ASSERT_TRUE(f.wait_for("the chat list", [&] { return !f.window->is_dirty() && f.line_of("chat-list").has_value(); }));
  f.screenshot("account_preview_registered.png");

  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  f.platform->run_until([&] { return f.app->window_ids().empty(); });
}

}  // namespace
}  // namespace veska::desktop::shell
