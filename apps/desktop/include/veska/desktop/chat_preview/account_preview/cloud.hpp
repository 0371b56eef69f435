#pragma once

/// The account form's cloud backend: the server's connection, the root view
/// that the flow hands its end to, and what the form knows of the code
/// requests it sent to the service's public account endpoints.

#include <memory>
#include <string>

#include "veska/client_core/account/registration.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/quirn/entity.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::account_preview {

struct CloudBackend {
  client_core::InstanceInfo installation;
  client_core::Connection connection;
  /// The root view: its network runtime and HTTP client run the requests
  /// (read when a request starts, so the form never outlives them holding
  /// one), and the end of the flow goes to it.
  quirn::WeakEntity<ChatPreview> root_view;
  /// The wait before a new code may be asked for.
  MailCountdown countdown;
  /// The address the held challenge belongs to.
  std::string pending_email;
  /// The address of the latest code request.
  std::string requested_email;
  /// The last start answer: the mailed code's challenge and resend time.
  std::shared_ptr<const client_core::account::MailCheck> challenge;
  /// The verified registration waiting for its profile (`from_entry`: the
  /// sign-in entry handed it over).
  std::shared_ptr<const client_core::session::PendingRegistration> ticket;
  /// The form was opened to register a user name typed on the sign-in screen.
  bool user_name_carried = false;
};

}  // namespace veska::desktop::chat_preview::account_preview
