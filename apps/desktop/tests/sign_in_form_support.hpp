#pragma once

// The root view with its sign-in form, bound to a loopback service.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "online_support.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview::testing {

inline std::string issued_session_json() {
  return R"({"token":"issued-token","identity":)" + identity_json(4102444800) + "}";
}

struct SignInFixture : ChainFixture {
  using Input = quirn::Entity<ui::TextInput>;

  /// Binds an installation of hosting `mode` (guided entry offered in the
  /// cloud) with nothing saved, so the form waits for a sign-in.
  /// The hosting mode the service's installation announces.
  std::string hosting_mode;

  explicit SignInFixture(std::string_view mode = "cloud", bool guided = true) : hosting_mode(mode) {
    server->route("GET", "/api/v1/instance", {.chunks = {instance_json(mode)}});
    std::vector<std::string> features = {"messages.batch_details"};
    if (guided) features.insert(features.end(), {"account.self_service", "account.guided_entry"});
    server->route("GET", "/api/v1/capabilities", {.chunks = {capabilities_json(features)}});
    open_online();
    update([](ChatPreview& view, ViewContext& cx) { online::create_sign_in_inputs(view, cx); });
    write_last_origin_file(origin());
    begin();
    run_until([](const OnlineState& s) { return s.server_endpoint && !s.sign_in_in_flight && !s.binding_retry; });
  }

  [[nodiscard]] const Input& identifier() const { return online().login_identifier_input; }
  [[nodiscard]] const Input& password() const { return online().login_password_input; }
  [[nodiscard]] const Input& code() const { return online().login_code_input; }
  [[nodiscard]] const ui::TextInput& field(const Input& input) const { return app->read(input); }
  [[nodiscard]] const std::string& text(const Input& input) const { return field(input).text(); }

  void type(const Input& input, std::string_view value) {
    app->update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& cx) { field.set_text(value, {}, cx); });
  }
  /// Enter in `input`: the input sends its submitted event.
  void press_enter(const Input& input) {
    app->update_entity(input, [](ui::TextInput&, ui::TextInput::Cx& cx) { cx.emit(ui::TextInputEvent::Submitted); });
  }
  void submit() {
    update([](ChatPreview& view, ViewContext& cx) { online::submit_sign_in(view, cx); });
  }
  /// Runs until `count` more results reached the view.
  void await_results(std::uint64_t count = 1) {
    const std::uint64_t target = online().results_handled + count;
    run_until([target](const OnlineState& s) { return s.results_handled >= target; });
    platform->run_until_idle();
  }
  /// Submits `typed` as the identifier and waits for the answer.
  void enter_identifier(std::string_view typed) {
    type(identifier(), typed);
    submit();
    await_results();
  }
  [[nodiscard]] std::string message() const { return online().sign_in_message.value_or("<none>"); }
  [[nodiscard]] bool focus_is(const Input& input) const { return read().pending_focus == input; }
  [[nodiscard]] std::string last_body(std::string_view path) const {
    std::string body = "<none>";
    for (const auto& request : server->requests()) {
      if (request.target == path) body = request.body;
    }
    return body;
  }
  /// The answer of the guided entry: a mailed code, resend after `wait` seconds.
  void answer_entry_with_code(std::string_view challenge, int wait = 60) {
    server->route("POST", "/api/v1/auth/entry",
                  {.headers = {{"Retry-After", std::to_string(wait)}},
                   .chunks = {R"({"step":"email_code","challenge":")" + std::string(challenge) + "\"}"}});
  }
  /// A session issued by the bound installation (its hosting mode
  /// included): a session of another one ends at the next check of the
  /// installation with "По этому адресу изменилась установка.".
  [[nodiscard]] client_core::session::Session make_session() const {
    auto issued = protocol::json::deserialize<client_core::session::IssuedSession>(issued_session_json());
    const client_core::Connection bound{client_core::InstanceInfo::deserialize(instance_json(hosting_mode)).value(),
                                        origin()};
    return client_core::session::attach_session(bound, std::move(issued).value()).value();
  }
  /// Makes `step` pending, as a result handler would.
  void show_step(SignInMethod method, std::string challenge = "c1") {
    SignInStep step;
    step.connection = *online().server_endpoint;
    step.resend_after = clock->now() + std::chrono::seconds(60);
    step.challenge = std::move(challenge);
    step.factor = method;
    update([&](ChatPreview& view, ViewContext& cx) { online::show_sign_in_step(view, cx, step); });
  }
};

}  // namespace veska::desktop::chat_preview::testing
