#pragma once

/// Invitation links as a user pastes them and as the client shows them.

#include <expected>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"

namespace veska::client_core::communities {

/// The invitation code of a pasted invitation link ("<origin>i/<code>") or
/// of a bare code, as a part of `text`. Incompatible "Проверьте
/// ссылку-приглашение" for a text without a valid code, Origin for a link
/// whose origin is no server address, DifferentInstallation for a link of
/// another server (a site-origin link counts as the default cloud server's).
[[nodiscard]] std::expected<std::string_view, ClientError> parse_invite_link(const Connection& connection, std::string_view text);

/// The invitation link of `code` on the connection's server (the site origin
/// stands for the default cloud server).
[[nodiscard]] std::string invite_link(const Connection& connection, std::string_view code);

}  // namespace veska::client_core::communities
