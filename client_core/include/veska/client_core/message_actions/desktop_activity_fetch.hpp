#pragma once

/// What a group of at most 64 people is running now, and whether they are online.

#include <expected>
#include <string>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/desktop_activity.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::size_t k_desktop_activity_limit = 655360;
inline constexpr std::size_t k_desktop_activity_group = 64;

/// The answer: activities (required) and presence (absent reads as none).
struct DesktopActivityPage {
  std::vector<dm::DesktopActivityEntry> activities;
  std::vector<dm::AccountPresence> presence;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const DesktopActivityPage&, const DesktopActivityPage&) = default;
};

/// Whether every record speaks of an asked account, each at most once per list.
[[nodiscard]] bool desktop_activity_page_ok(const DesktopActivityPage& page, const std::vector<Uuid>& asked);

/// POST /api/v1/social/desktop-activity with {"accounts","cached_icons"}:
/// the page under 640 KiB, refused whole with "Некорректный ответ сервера
/// переписки" when it breaks `desktop_activity_page_ok`.
[[nodiscard]] runtime::Async<std::expected<DesktopActivityPage, ClientError>> fetch_desktop_activity(
    ApiClient api, session::Session session, std::vector<Uuid> accounts, std::vector<std::string> cached_icons);

}  // namespace veska::client_core::message_actions
