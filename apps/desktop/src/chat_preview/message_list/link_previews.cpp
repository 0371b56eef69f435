// Link preview requests: the invitation-link check, the one request per
// cached link with its bounded cache, the fetch on the network runtime, and
// its answer stored back on the interface thread. Also the composer's check
// that its text still holds the link its preview was fetched for.

#include <utility>
#include <vector>

#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/link_previews/direct_fetch.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace actions = client_core::message_actions;
namespace communities = client_core::communities;

/// The cache is emptied as a whole when a new link finds it this full.
constexpr std::size_t k_link_preview_cache_max = 256;

/// The entry of an invitation's answer: valid (with or without expiry), or
/// not available for any failure.
LinkPreviewEntry invitation_entry(const std::expected<communities::InvitationPreview, client_core::ClientError>& answer) {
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
    auto asking = communities::preview_invitation(std::move(api), std::move(session), std::move(*invitation_code));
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

std::optional<message_list::LinkInvitation> ChatPreview::invite_code_in_text(std::string_view text) const {
  if (!online || !online->session || !short_invitations || !online->server_endpoint) return std::nullopt;
  const client_core::Connection& connection = *online->server_endpoint;
  const auto code = communities::parse_invite_link(connection, text);
  if (!code) return std::nullopt;
  return message_list::LinkInvitation{connection, std::string(*code)};
}

bool ChatPreview::link_preview_direct_fetch() const {
  if (!online || !online->session || !online->server_endpoint || !message_tools) return false;
  const auto key = online->session->account_key();
  const CapabilitySets& sets = message_tools->capability_sets;
  // An empty proxy set contains no key: the flag is on then too.
  return sets.batch_details.contains(key) && !sets.link_preview_proxy.contains(key);
}

void ChatPreview::request_link_preview(std::string link, ViewContext& cx) {
  std::optional<message_list::LinkInvitation> invitation = invite_code_in_text(link);
  if (!invitation && !message_list::is_previewable_url(link)) return;
  if (!message_tools) return;
  auto& cache = message_tools->link_previews;
  if (cache.contains(link)) return;
  // Bounded as a whole: links seen before are asked again when next drawn.
  if (cache.size() >= k_link_preview_cache_max) cache.clear();
  cache.emplace(link, LinkPreviewEntry{});
  if (!online || !online->session) return;
  const bool connected = online->server_endpoint.has_value();
  const bool direct_fetch = link_preview_direct_fetch();
  std::optional<std::string> code;
  if (invitation) code = std::move(invitation->code);
  auto environment = link_previews::direct_fetch_environment(*online->runtime, online->link_fetch_environment);
  auto task = fetch_link_preview_task(online->http_client, *online->session, std::move(link), std::move(code), connected,
                                      direct_fetch, std::move(environment), online->session_epoch);
  spawn_background(*this, cx, std::move(task),
                   [](ChatPreview& view, message_list::LinkPreviewAnswer answer, ViewContext& vcx) {
                     view.on_link_preview_fetched(std::move(answer), vcx);
                   });
}

void ChatPreview::on_link_preview_fetched(message_list::LinkPreviewAnswer answer, ViewContext& cx) {
  if (!online || answer.session != online->session_epoch) return;
  if (answer.session_error && end_session_on_auth_error(*answer.session_error, cx)) return;
  on_link_preview_loaded(std::move(answer.link), std::move(answer.entry), cx);
}

std::optional<std::string> ChatPreview::preview_url_in_text(std::size_t chat, std::string_view text) const {
  if (!online || !online->session || !message_tools) return std::nullopt;
  // The composer's chosen preview link is the one source of the stored link.
  const auto found = message_tools->composer_states.find(chat);
  if (found == message_tools->composer_states.end() || !found->second.preview_link) return std::nullopt;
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
