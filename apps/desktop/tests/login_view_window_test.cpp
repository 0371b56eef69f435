// The login view drawn in a headless window: what it shows per state, what
// a screen reader hears, and Escape in its inputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "element_centre.hpp"
#include "sign_in_form_support.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::testing {
namespace {

struct LoginWindow : SignInFixture {
  explicit LoginWindow(std::string_view mode = "cloud", bool guided = false) : SignInFixture(mode, guided) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *view; }));
  }
  /// The centre of the element `id` in the last frame.
  quirn::Point centre_of(std::string_view id) {
    const std::string dump = window->dump();
    const auto centre = desktop::testing::find_centre(dump, "div#" + std::string(id) + " ");
    EXPECT_TRUE(centre.has_value()) << id << "\n" << dump;
    return centre.value_or(quirn::Point{});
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

TEST(LoginViewWindow, ItsOwnTitleBarCarriesOnlyTheUpdateControl) {
  LoginWindow fx("cloud", true);
  updates::UpdateRelease offer;
  offer.version = "0.4.16";
  startup_update::UpdateControl control;
  control.available = offer;
  fx.app->set_global(startup_update::UpdateControlGlobal{fx.app->insert_entity(std::move(control))});
  fx.update([](ChatPreview& preview, ViewContext& cx) {
    preview.custom_titlebar = true;
    cx.notify();
  });
  fx.window->run_until_idle();
  const std::string dump = fx.window->dump();
  EXPECT_NE(dump.find("Обновить до 0.4.16"), std::string::npos) << dump;
  EXPECT_NE(dump.find("window-close"), std::string::npos);
  EXPECT_EQ(dump.find("titlebar-network-indicator"), std::string::npos);
  EXPECT_EQ(dump.find("Локально"), std::string::npos);
}

TEST(LoginViewWindow, SignInWithAMailedCodeIsSavedResumedAndSignedOut) {
  LoginWindow fx("cloud", true);
  fx.answer_entry_with_code("c1", 30);
  fx.server->route("POST", "/api/v1/auth/challenges/verify",
                   {.chunks = {R"({"status":"authenticated","session":)" + issued_session_json() + "}"}});
  fx.server->route("GET", "/api/v1/session", {.chunks = {identity_json(4102444800)}});
  fx.window->click(fx.centre_of("login-identifier"));
  fx.window->type_text("ivan");
  fx.window->click(fx.centre_of("login-submit"));
  fx.run_until([](const OnlineState& s) { return s.pending_step.has_value() && !s.sign_in_in_flight; });
  fx.window->run_until_idle();
  fx.window->click(fx.centre_of("login-code"));
  fx.window->type_text("123456");
  fx.window->click(fx.centre_of("login-submit"));
  fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
  const std::string target = fx.online().bound_installation->session_target;
  EXPECT_EQ(fx.store->stored_user_name(target), std::optional<std::string>(k_session_id));
  EXPECT_EQ(fx.online().sign_in_message, std::nullopt);

  // The next start resumes the saved session.
  OnlineSetup options = fx.setup();
  options.http_options.system_roots = false;
  options.credentials = fx.store;
  auto next = fx.app->new_entity<ChatPreview>([&](ViewContext&) { return ChatPreview::create_online(std::move(options)); });
  fx.app->update_entity(next, [](ChatPreview& view, ViewContext& cx) { online::begin_resume(view, cx); });
  fx.platform->run_until([&] { return fx.app->read(next).online->session != nullptr; });
  EXPECT_EQ(fx.app->read(next).online->session->identity().session_id.to_string(), k_session_id);

  // Signing out shows its text at once, then nothing once both steps succeeded.
  fx.server->route("DELETE", "/api/v1/session", {.status = 204});
  fx.update([](ChatPreview& view, ViewContext& cx) { online::sign_out(view, cx); });
  EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("Завершаем сеанс…"));
  fx.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
  EXPECT_EQ(fx.online().sign_in_message, std::nullopt);
  EXPECT_FALSE(fx.store->stored_user_name(target).has_value());
}

TEST(LoginViewWindow, EachStepTheMessageAndTheWaitingStates) {
  using client_core::session::SignInMethod;
  const struct {
    const char* golden;
    std::function<void(LoginWindow&)> arrange;
  } cases[] = {
      {"login_password_step",
       [](LoginWindow& fx) {
         fx.type(fx.identifier(), "ivan");
         fx.show_step(SignInMethod::Password);
       }},
      {"login_totp_step",
       [](LoginWindow& fx) {
         fx.type(fx.identifier(), "ivan");
         fx.show_step(SignInMethod::Totp);
       }},
      {"login_message",
       [](LoginWindow& fx) {
         fx.update([](ChatPreview& view, ViewContext& cx) {
           online::set_sign_in_message(view, cx, "Проверьте имя пользователя и пароль.");
         });
       }},
      {"login_not_bound",
       [](LoginWindow& fx) {
         fx.update([](ChatPreview& view, ViewContext& cx) {
           view.online->server_endpoint.reset();
           cx.notify();
         });
       }},
      {"login_connecting",
       [](LoginWindow& fx) {
         fx.update([](ChatPreview& view, ViewContext& cx) {
           view.online->binding_retry = true;
           view.online->sign_in_in_flight = true;
           cx.notify();
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    LoginWindow fx("cloud", true);
    c.arrange(fx);
    fx.window->run_until_idle();
    quirn::TestWindow::expect_golden(c.golden, fx.window->dump());
    quirn::TestWindow::expect_golden(std::string(c.golden) + "_a11y", fx.window->dump_accessibility());
  }
}

TEST(LoginViewWindow, APrivateInstallationAsksForBoth) {
  LoginWindow fx("private");
  quirn::TestWindow::expect_golden("login_private_a11y", fx.window->dump_accessibility());
}

TEST(LoginViewWindow, WaitingWithTheSkeletonWhileASessionLoads) {
  LoginWindow fx;
  // The conversation list is still on its way.
  fx.server->route("POST", "/api/v1/dm/conversations", {.stall = true});
  // A session of the bound installation, so its conversation load is sent.
  auto issued = protocol::json::deserialize<client_core::session::IssuedSession>(issued_session_json());
  auto session = client_core::session::attach_session(*fx.online().server_endpoint, std::move(issued).value()).value();
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    online::install_session(view, cx, std::move(session), std::nullopt);
    view.online->sign_in_in_flight = false;
  });
  fx.window->run_until_idle();
  quirn::TestWindow::expect_golden("login_waiting", fx.window->dump());
  quirn::TestWindow::expect_golden("login_waiting_a11y", fx.window->dump_accessibility());
}

/// The root view in a headless window, started with `server` (the
/// fixture's own service when empty) as the command line's server, after
/// `arrange` has set up the service and the saved files, and run until the
/// start has ended.
struct StartedWindow : ChainFixture {
  explicit StartedWindow(std::string server, const std::function<void(StartedWindow&)>& arrange = {}) {
    if (arrange) arrange(*this);
    open_online();
    update([&](ChatPreview& preview, ViewContext& cx) {
      preview.online->server_override = server.empty() ? origin() : server;
      online::create_sign_in_inputs(preview, cx);
    });
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *view; }));
    begin();
    settle();
  }
  /// Runs until nothing is in flight and the window has drawn the result.
  void settle() {
    run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
    window->run_until_idle();
  }
  /// Clicks the element `id` of the last frame and waits for what it started.
  void click(std::string_view id) {
    ASSERT_TRUE(desktop::testing::click_element(*window, id)) << id << "\n" << window->dump();
    settle();
  }
  [[nodiscard]] bool shows(std::string_view id) const {
    return window->dump().find("div#" + std::string(id) + " ") != std::string::npos;
  }
  std::optional<quirn::TestWindow> window;
};

// An address that refuses the connection, or a server that refuses the
// binding, on a first start leaves no installation bound: the form names the
// connection, shows the error's own text and offers the binding again, and
// that binding binds once the server answers.
TEST(LoginViewWindow, ARefusedServerShowsItsTextAndOffersTheBindingAgain) {
  {
    // Nothing listens on the discard port.
    StartedWindow fx("https://127.0.0.1:9/");
    EXPECT_EQ(fx.online().sign_in_message, client_core::ClientError::transport(client_core::HttpError(client_core::HttpError::Kind::Request)).text());
    EXPECT_FALSE(fx.online().binding_retry);
    quirn::TestWindow::expect_golden("login_refused_address", fx.window->dump());
    quirn::TestWindow::expect_golden("login_refused_address_a11y", fx.window->dump_accessibility());
    fx.click("login-submit");
    EXPECT_EQ(fx.online().sign_in_message, client_core::ClientError::transport(client_core::HttpError(client_core::HttpError::Kind::Request)).text());
    EXPECT_FALSE(fx.online().server_endpoint.has_value());
  }
  {
    StartedWindow fx("", [](StartedWindow& f) { f.server->route("GET", "/api/v1/instance", {.status = 403}); });
    EXPECT_EQ(fx.online().sign_in_message, client_core::ClientError::status(403).text());
    quirn::TestWindow::expect_golden("login_refused_binding", fx.window->dump());
    fx.click("login-submit");
    EXPECT_EQ(fx.server->hits("GET", "/api/v1/instance"), 2U);
    EXPECT_FALSE(fx.online().server_endpoint.has_value());
    // The server answers now: the same button binds, and the sign-in form shows.
    fx.server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
    fx.click("login-submit");
    EXPECT_TRUE(fx.online().server_endpoint.has_value());
    EXPECT_EQ(fx.online().sign_in_message, std::nullopt);
    EXPECT_TRUE(fx.shows("login-identifier"));
    EXPECT_FALSE(fx.shows("login-message"));
  }
  {
    // An address that is no server address at all: its long text wraps
    // inside the form's column.
    StartedWindow fx("ftp://127.0.0.1/");
    EXPECT_EQ(fx.online().sign_in_message, client_core::ClientError::origin().text());
    quirn::TestWindow::expect_golden("login_refused_origin", fx.window->dump());
  }
}

// A server remembered from an earlier start that fails for now is tried
// again: the waiting state with the reconnect notice, whose button binds at
// once once the server is back.
TEST(LoginViewWindow, ATransientFailureWaitsAndTheRetryBinds) {
  StartedWindow fx("", [](StartedWindow& f) {
    std::filesystem::create_directories(f.folders.installations());
    ASSERT_TRUE(save_installation_record(installation_file_path(f.folders.installations(), f.origin()), f.origin(),
                                         f.connection())
                    .has_value());
    f.server->route("GET", "/api/v1/instance", {.status = 503});
  });
  EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>(k_reconnect_notice));
  EXPECT_TRUE(fx.online().binding_retry);
  quirn::TestWindow::expect_golden("login_reconnecting", fx.window->dump());
  fx.server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
  fx.click("resume-retry");
  // Nothing saved for the bound installation: the sign-in form, no message.
  fx.run_until([](const OnlineState& s) { return !s.binding_retry && !s.sign_in_in_flight; });
  fx.window->run_until_idle();
  EXPECT_TRUE(fx.online().server_endpoint.has_value());
  EXPECT_TRUE(fx.shows("login-identifier"));
  EXPECT_FALSE(fx.shows("resume-retry"));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing
