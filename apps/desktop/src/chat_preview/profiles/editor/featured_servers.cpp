// The featured servers page of the profile editor: the communities the user
// owns loaded from the user's community list, the choice of up to three of
// them, and the chosen ids kept to those still owned.

#include <algorithm>
#include <utility>

#include "veska/client_core/communities/community_lists.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

using client_core::account::FeaturedServer;

// The coroutine takes the client and the session by value, so its frame owns them across the await
// and the caller's copies may go away while the list loads. A failed listing comes back as its
// error; a good one is narrowed by owned_featured_servers before it reaches the view.
runtime::Async<std::expected<std::vector<FeaturedServer>, client_core::ClientError>> owned_communities_task(
    client_core::ApiClient api, client_core::session::Session session) {
  // Read before the session is moved into the listing call below.
  const protocol::Uuid own = session.account_id();
  // g++12: the operand is a named local.
  auto listing = client_core::communities::list_communities(std::move(api), std::move(session));
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed).error());
  co_return owned_featured_servers(*listed, own);
}

}  // namespace

// Keeps the communities whose owner is the given account and returns them in a fixed order, so the
// same list gives the same rows after each load. For "Beta", "art club" and "Art" the order is
// Art, art club, Beta.
std::vector<FeaturedServer> owned_featured_servers(const std::vector<client_core::communities::Guild>& communities,
                                                   const protocol::Uuid& owner) {
  std::vector<std::pair<std::string, FeaturedServer>> keyed;
  for (const client_core::communities::Guild& community : communities) {
    if (community.owner_id != owner) continue;
    // The lower-cased name is worked out once for each community and kept beside the record,
    // rather than anew in each comparison. The shown name keeps its own case.
    keyed.emplace_back(protocol::to_lower_full(community.profile.name),
                       FeaturedServer{community.id, community.profile.name, community.profile.description,
                                      community.avatar_id});
  }
  // Byte order of the lower-cased names puts a prefix first; equal names
  // go by id, whose byte order is the order of the 128-bit numbers.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  std::vector<FeaturedServer> servers;
  servers.reserve(keyed.size());
  for (auto& [key, server] : keyed) servers.push_back(std::move(server));
  return servers;
}

// Starts the choice over from the saved profile, so toggles not yet saved are replaced, and puts
// the options back to their default state until the answer comes.
void reload_featured_servers(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile || !view.online) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (!editor.network || !editor.network->featured_allowed || !editor.network->session) return;
  std::vector<protocol::Uuid> chosen;
  for (const FeaturedServer& server : view.profiles->preview_profile->featured_servers) chosen.push_back(server.id);
  // Set before the load starts, because keep_available_featured takes an empty optional for a
  // closed page and would drop the answer.
  editor.featured_choice = std::move(chosen);
  editor.featured_options = FeaturedOptions{};
  // The editor can be closed and another opened during the load; the number tells the callback
  // whether the answer still belongs to the editor on screen.
  const std::uint64_t identity = editor.identity;
  spawn_background(view, cx, owned_communities_task(view.online->http_client, *editor.network->session),
                   [identity](ChatPreview& root_view,
                              std::expected<std::vector<FeaturedServer>, client_core::ClientError> result,
                              ViewContext& vcx) {
                     if (!root_view.profiles->editor || root_view.profiles->editor->identity != identity) return;
                     keep_available_featured(root_view,
                                             result ? std::optional(std::move(*result)) : std::nullopt, vcx);
                   });
  cx.notify();
}

void keep_available_featured(ChatPreview& view, std::optional<std::vector<FeaturedServer>> owned, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  // The page was closed meanwhile: the answer has nothing left to fill.
  if (!editor.featured_choice) return;
  if (owned) {
    // Drops chosen ids the user no longer owns: with A and B chosen and B and C owned, only B
    // stays. This has to come before the list is moved into the options below.
    std::erase_if(*editor.featured_choice, [&](const protocol::Uuid& id) {
      return std::ranges::none_of(*owned, [&](const FeaturedServer& server) { return server.id == id; });
    });
    editor.featured_options = FeaturedOptions{FeaturedOptions::State::Loaded, std::move(*owned)};
  } else {
    // A failed load proves nothing about ownership, so the chosen ids stay as they were.
    editor.featured_options = FeaturedOptions{FeaturedOptions::State::Failed, {}};
  }
  cx.notify();
}

// Does nothing while a save runs, so the choice cannot change under it. With the limit reached, a
// new id is not added, yet the error is still cleared and the view redrawn.
void toggle_featured_server(ChatPreview& view, const protocol::Uuid& id, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (!editor.featured_choice || editor.saving) return;
  std::vector<protocol::Uuid>& chosen = *editor.featured_choice;
  // Removal is looked for before the limit is checked, so a full choice can still be made smaller.
  if (const auto at = std::ranges::find(chosen, id); at != chosen.end()) {
    chosen.erase(at);
  } else if (chosen.size() < k_featured_limit) {
    chosen.push_back(id);
  }
  editor.error.reset();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::profiles
