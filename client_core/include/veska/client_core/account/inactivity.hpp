#pragma once

/// The period of inactivity after which the service deletes the account.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::account {

/// The six periods the settings offer, in days.
inline constexpr std::array<std::uint16_t, 6> k_inactivity_days = {30, 90, 180, 365, 548, 720};

/// With days: stores them (PUT); without: reads the period (GET). Either way
/// the result is the period the service reports, one of k_inactivity_days.
runtime::Async<std::expected<std::uint16_t, ClientError>> update_inactivity(ApiClient api, session::Session session,
                                                                            std::optional<std::uint16_t> days);
/// `choice` indexes k_inactivity_days.
runtime::Async<std::expected<std::uint16_t, ClientError>> inactivity_task(ApiClient api, session::Session session,
                                                                          std::optional<std::size_t> choice);

}  // namespace veska::client_core::account
