// Link preview requests: the invitation-link check, the one request per
// cached link with its bounded cache, the fetch on the network runtime, and
// its answer stored back on the interface thread. Also the composer's check
// that its text still holds the link its preview was fetched for.

#include <cstdint>
#include <utility>
#include <vector>

#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/link_previews/direct_fetch.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace actions = client_core::message_actions;
namespace community_api = client_core::communities;

/// The cache is emptied as a whole when a new link finds it this full.
constexpr std::size_t k_link_preview_cache_max = 256;

/// The entry of an invitation's answer: valid (with or without expiry), or
/// not available for any failure.
LinkPreviewEntry invitation_entry(const std::expected<community_api::InvitationPreview, client_core::ClientError>& answer) {
  LinkPreviewEntry entry;
  entry.loading = false;
  LinkPreviewEntry::Invitation invitation;
  if (answer) {
    invitation.status = answer->expires_at_ms ? 1 : 0;
    invitation.expires_at_ms = answer->expires_at_ms.value_or(0);
    invitation.community = answer->guild_name;
    invitation.room = answer->room_name;
  }
  entry.invitation = std::move(invitation);
  return entry;
}

/// The entry of a card: its picture made here, on the network runtime, so
/// the interface thread only draws it.
LinkPreviewEntry preview_entry(std::optional<actions::LinkPreview> preview) {
  LinkPreviewEntry entry;
  entry.loading = false;
  if (preview && preview->image && preview->image->bytes) {
    const std::string& bytes = *preview->image->bytes;
    entry.image = std::make_shared<const quirn::ImageSource>(
        quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }
  entry.preview = std::move(preview);
  return entry;
}

/// The preview fetch: the invitation's preview, the server's link preview,
/// or the direct fetch. Errors become a failed entry; one that may end the
/// session travels with it.
runtime::Async<message_list::LinkPreviewAnswer> fetch_link_preview_task(
    client_core::ApiClient api, client_core::session::Session session, std::string link,
    std::optional<std::string> invitation_code, bool connected, bool direct_fetch,
    client_core::link_preview::FetchEnvironment environment, std::uint64_t epoch) {
  message_list::LinkPreviewAnswer answer;
  answer.link = link;
  answer.session = epoch;
  if (invitation_code) {
    // g++12: the operation is a named local, not a temporary inside co_await.
    auto asking = community_api::preview_invitation(std::move(api), std::move(session), std::move(*invitation_code));
    auto result = co_await std::move(asking);
    answer.entry = invitation_entry(result);
    if (!result) answer.session_error = std::move(result).error();
  } else if (connected && !direct_fetch) {
    // g++12: the operation is a named local, not a temporary inside co_await.
    auto asking = actions::fetch_link_preview(std::move(api), std::move(session), std::move(link));
    auto result = co_await std::move(asking);
    if (result) {
      answer.entry = preview_entry(actions::to_link_preview(std::move(*result)));
    } else {
      answer.entry = preview_entry(std::nullopt);
      answer.session_error = std::move(result).error();
    }
  } else {
    // g++12: the operation is a named local, not a temporary inside co_await.
    auto fetching = link_previews::fetch_direct_link_preview(answer.link, std::move(environment));
    answer.entry = preview_entry(co_await std::move(fetching));
  }
  co_return answer;
}

}  // namespace

std::optional<message_list::LinkInvitation> message_list::invite_code_in_text(const ChatPreview& view,
                                                                              std::string_view text) {
  if (!view.online || !view.online->session || !view.short_invitations || !view.online->server_endpoint)
    return std::nullopt;
  const client_core::Connection& connection = *view.online->server_endpoint;
  const auto code = community_api::parse_invite_link(connection, text);
  if (!code) return std::nullopt;
  return message_list::LinkInvitation{connection, std::string(*code)};
}

bool message_list::link_preview_direct_fetch(const ChatPreview& view) {
  if (!view.online || !view.online->session || !view.online->server_endpoint || !view.message_tools) return false;
  const auto key = view.online->session->account_key();
  const CapabilitySets& sets = view.message_tools->capability_sets;
  // An empty proxy set contains no key: the flag is on then too.
  return sets.batch_details.contains(key) && !sets.link_preview_proxy.contains(key);
}

std::vector<std::uint64_t> message_list::link_card_pictures(const std::map<std::string, LinkPreviewState>& cache) {
  std::vector<std::uint64_t> pictures;
  for (const auto& [_, entry] : cache) {
    if (entry.image) pictures.push_back(entry.image->id());
  }
  return pictures;
}

void message_list::request_link_preview(ChatPreview& root_view, std::string link, ViewContext& cx) {
  std::optional<message_list::LinkInvitation> invitation = invite_code_in_text(root_view, link);
  if (!invitation && !message_list::is_previewable_url(link)) return;
  if (!root_view.message_tools) return;
  auto& cache = root_view.message_tools->link_previews;
  if (cache.contains(link)) return;
  // Bounded as a whole: links seen before are asked again when next drawn.
  if (cache.size() >= k_link_preview_cache_max) {
    // Their pictures leave the windows' decoded images and atlases too,
    // after the frame that may be drawing them.
    std::vector<std::uint64_t> pictures = link_card_pictures(cache);
    cache.clear();
    if (!pictures.empty()) {
      cx.defer([pictures = std::move(pictures)](quirn::App& app) {
        chat_rules::drop_images_in_every_window(app, pictures);
      });
    }
  }
  cache.emplace(link, LinkPreviewEntry{});
  if (!root_view.online || !root_view.online->session) return;
  const bool connected = root_view.online->server_endpoint.has_value();
  const bool direct_fetch = link_preview_direct_fetch(root_view);
  std::optional<std::string> code;
  if (invitation) code = std::move(invitation->code);
  auto environment =
      link_previews::direct_fetch_environment(*root_view.online->runtime, root_view.online->link_fetch_environment);
  auto task = fetch_link_preview_task(root_view.online->http_client, *root_view.online->session, std::move(link),
                                      std::move(code), connected, direct_fetch, std::move(environment),
                                      root_view.online->session_epoch);
  spawn_background(root_view, cx, std::move(task),
                   [](ChatPreview& view, message_list::LinkPreviewAnswer answer, ViewContext& vcx) {
                     on_link_preview_fetched(view, std::move(answer), vcx);
                   });
}

void message_list::on_link_preview_fetched(ChatPreview& view, message_list::LinkPreviewAnswer answer, ViewContext& cx) {
  if (!view.online || answer.session != view.online->session_epoch) return;
  if (answer.session_error && online::end_session_on_auth_error(view, *answer.session_error, cx)) return;
  message_tools::server::on_link_preview_loaded(view, std::move(answer.link), std::move(answer.entry), cx);
}

std::optional<std::string> message_list::preview_url_in_text(const ChatPreview& view, std::size_t chat,
                                                             std::string_view text) {
  if (!view.online || !view.online->session || !view.message_tools) return std::nullopt;
  // The composer's chosen preview link is the one source of the stored link.
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || !found->second.preview_link) return std::nullopt;
  const std::string& stored = *found->second.preview_link;
  protocol::LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = protocol::next_word(text, position)) {
    const auto link = protocol::next_link(cursor, *word);
    if (link && link->text == stored) return stored;
  }
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview
