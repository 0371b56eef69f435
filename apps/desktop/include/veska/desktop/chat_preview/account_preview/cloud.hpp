#pragma once

/// The account form's cloud backend: what the form knows of the code
/// requests it sent to the service's public account endpoints.

#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/account/registration.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::desktop::chat_preview::account_preview {

struct CloudBackend {
  /// The address the held challenge belongs to.
  std::string pending_email;
  /// The address of the latest code request.
  std::string requested_email;
  /// The last start answer: the mailed code's challenge and resend time.
  std::shared_ptr<const client_core::account::MailCheck> challenge;
  /// The verified registration waiting for its profile (`from_entry`: the
  /// sign-in entry handed it over).
  std::shared_ptr<const client_core::PendingRegistration> ticket;
  /// The form was opened to register a user name typed on the sign-in screen.
  bool user_name_carried = false;
  /// When a new code may be asked for.
  std::optional<runtime::Clock::SteadyTime> resend_deadline;
};

}  // namespace veska::desktop::chat_preview::account_preview
