#pragma once

/// Checks of what a user pastes and of records the server sends, before the
/// client trusts them. Pure: no input or output, no state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/communities/listings.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/protocol/url.hpp"

namespace veska::client_core {

/// The invitation code of a pasted invitation link ("<origin>i/<code>") or
/// of a bare code, as a part of `text`. Incompatible "Проверьте
/// ссылку-приглашение" for a text without a valid code, Origin for a link
/// whose origin is no server address, DifferentInstallation for a link of
/// another server (a site-origin link counts as the default cloud server's).
[[nodiscard]] std::expected<std::string_view, ClientError> parse_invite_link(const Connection& connection, std::string_view text);

/// The invitation link of `code` on the connection's server (the site origin
/// stands for the default cloud server).
[[nodiscard]] std::string invite_link(const Connection& connection, std::string_view code);

/// The rooms of one voice-occupancy answer: at most 4096 participants in all,
/// 1 to 256 per room, no room twice; Incompatible "Некорректный ответ
/// сервера сообщества" otherwise.
[[nodiscard]] std::expected<void, ClientError> check_active_rooms(const std::vector<ActiveRoom>& rooms);

/// The web-link check lives beside the address parser; the client's callers use it from here.
using protocol::parse_web_link;

}  // namespace veska::client_core
