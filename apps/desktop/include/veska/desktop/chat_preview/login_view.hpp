#pragma once

/// The sign-in screen's content worked out from the view's state: waiting
/// or form, the heading, the hint, the inputs, the submit button and the
/// secondary row. `render_login_view` draws it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/connection/hosting.hpp"
#include "veska/client_core/session/session_records.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview {

/// What the sign-in screen depends on.
struct LoginState {
  bool bound = false;
  client_core::HostingMode hosting = client_core::HostingMode::Cloud;
  bool session_installed = false;
  bool busy = false;
  bool reconnecting = false;
  std::optional<client_core::session::SignInMethod> step;
  /// The normalised identifier of the running sign-in, when one is recorded.
  std::optional<std::string> running_identifier;
  bool self_service = false;
  bool guided_entry = false;
  std::string identifier;  ///< raw text of `login-identifier`
  std::string password;    ///< raw text of `login-password`
  std::string code;        ///< raw text of `login-code`
  /// The sign-in wait for the typed identifier (used only without a step).
  std::uint64_t submit_wait_seconds = 0;
  /// Whole seconds left of the mail countdown.
  std::uint64_t resend_wait_seconds = 0;
};

enum class LoginInput : std::uint8_t { Identifier, Password, Code };

/// One button of the form's secondary row.
struct LoginButton {
  std::string id;
  std::string label;
  bool disabled = false;
  friend bool operator==(const LoginButton&, const LoginButton&) = default;
};

/// The form state's content.
struct LoginForm {
  std::string heading;
  std::optional<std::string> hint;
  std::vector<LoginInput> inputs;
  std::string submit_label;
  bool submit_enabled = false;
  std::vector<LoginButton> secondary;
  /// The footer's `login-lan-room`.
  bool lan_room = false;
  friend bool operator==(const LoginForm&, const LoginForm&) = default;
};

/// Waiting while a session is installed, a resume runs, or nothing is bound
/// and a step is busy.
[[nodiscard]] bool login_is_waiting(const LoginState& state);
[[nodiscard]] LoginForm login_form(const LoginState& state);
/// The e-mail text `public-recovery` carries: the trimmed identifier when it
/// holds "@" after its first character, else empty.
[[nodiscard]] std::string recovery_email(std::string_view identifier);
/// The side panels' status notice: the sign-in message, else the lost
/// connection's text, else none.
[[nodiscard]] std::optional<std::string> status_notice_text(const std::optional<std::string>& sign_in_message,
                                                            bool connection_lost);

/// The skeleton sidebar's width; none below a 560 px viewport.
[[nodiscard]] std::optional<float> skeleton_sidebar_width(float viewport_width, std::optional<float> saved_width);

// --- Login view ---
/// The sign-in screen: waiting or form (login_view.hpp), the whole window.
[[nodiscard]] quirn::AnyElement render_login_view(ChatPreview& view, float viewport_width, quirn::ElementContext& ecx,
                                                  ViewContext& cx);
/// What the sign-in screen shows depends on.
[[nodiscard]] LoginState login_state(const ChatPreview& view, ViewContext& cx);
/// The status notice of the side panels (community rail, people search,
/// settings): the sign-in message or the lost connection; none without either.
[[nodiscard]] std::optional<quirn::AnyElement> render_status_notice(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview
