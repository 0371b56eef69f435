#pragma once

/// Pictures of accounts (and, through the generic steps, of communities):
/// download, upload or removal, and the current picture versions of a set of
/// accounts. Picture bytes are opaque and at most 1 MiB either way.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/account/preferences.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::account {

inline constexpr std::size_t k_picture_limit = 1'048'576;

runtime::Async<std::expected<std::string, ClientError>> fetch_avatar(ApiClient api, session::Session session, Uuid account_id);
runtime::Async<std::expected<std::string, ClientError>> fetch_own_avatar(ApiClient api, session::Session session);
/// The own photo's path; communities' pictures have their own.
inline constexpr std::string_view k_own_avatar_path = "/api/v1/account/profile/avatar";
/// PUT of the JPEG bytes on `path`, or DELETE without them; 204 required.
/// Bytes over 1 MiB are refused (ResponseTooLarge) before anything is built.
runtime::Async<std::expected<void, ClientError>> send_avatar(ApiClient api, session::Session session, std::string path,
                                                             std::optional<std::string> picture);
/// No ids: an empty list at once, no request.
runtime::Async<std::expected<std::vector<AccountAvatarVersion>, ClientError>> fetch_avatar_versions(
    ApiClient api, session::Session session, std::vector<Uuid> account_ids);

}  // namespace veska::client_core::account
