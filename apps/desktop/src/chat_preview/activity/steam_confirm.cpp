#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"

#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::activity {

namespace {

runtime::Async<std::optional<std::uint32_t>> read_steam_account(
    std::shared_ptr<const platform::activity::DesktopProbe> probe) {
  auto job = runtime::Runtime::spawn_blocking_here([probe = std::move(probe)]() -> std::optional<std::uint32_t> {
    // What the desktop gives is outside input: a read that fails is none.
    try {
      return probe->active_steam_account();
    } catch (...) {
      return std::nullopt;
    }
  });
  auto waiting = runtime::wait(job);
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

}  // namespace

const std::optional<SteamCheck>& process_steam_check() {
  // A function-local static: concurrent first callers wait for the one build.
  // The lookup goes through the process's web lookup client, whose shorter
  // time limit keeps a slow outside site from holding the activity refresh.
  static const std::optional<SteamCheck> check = []() -> std::optional<SteamCheck> {
    const std::optional<client_core::HttpClient>& client = client_core::web_lookup_client();
    if (!client) return std::nullopt;
    return SteamCheck{*client};
  }();
  return check;
}

runtime::Async<bool> confirm_steam_activity(SteamCheck check,
                                            std::shared_ptr<const platform::activity::DesktopProbe> probe,
                                            std::uint32_t app_id) {
  const std::optional<std::uint32_t> account = co_await read_steam_account(probe);
  if (!account) co_return false;
  client_core::HttpRequest request{.method = client_core::HttpMethod::Get,
                                   .url = "https://" + check.host + "/miniprofile/" + std::to_string(*account) + "/",
                                   .headers = {{"cache-control", "no-cache"}}};
  auto response = co_await check.client.send(std::move(request));
  if (!response || response->status() != 200) co_return false;
  // Any age but "0" is a cached copy, which may show a game already left.
  if (const auto age = response->header("age"); age && *age != "0") co_return false;
  if (const auto length = response->content_length(); length && *length > k_miniprofile_limit) co_return false;
  std::string body;
  for (;;) {
    std::string piece;
    auto read = co_await response->read_some(piece, k_miniprofile_limit + 1);
    if (!read) co_return false;
    if (*read == 0) break;
    if (body.size() + piece.size() > k_miniprofile_limit) co_return false;
    body += piece;
  }
  if (!base::is_valid_utf8(body)) co_return false;
  const std::optional<std::uint32_t> shown = steam_game_from_miniprofile(body);
  if (!shown || *shown != app_id) co_return false;
  const std::optional<std::uint32_t> again = co_await read_steam_account(std::move(probe));
  co_return again == account;
}

}  // namespace veska::desktop::activity
