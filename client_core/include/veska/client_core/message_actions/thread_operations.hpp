#pragma once

/// The operations of the message API on one thread and on the user's own
/// feeds: reading state, message details and single messages, search,
/// forwarding, media counts, reactions, change feeds, voice neighbours, link
/// previews, activity, the room notification preference and scheduled
/// messages. Each sends one request (the message details batch on as their
/// rules say) and refuses an answer that breaks a rule of `thread_answers.hpp`
/// whole, with "Некорректный ответ сервера переписки".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/communities/notification.hpp"
#include "veska/client_core/communities/notification_preference.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::message_actions {

template <class T>
using Result = runtime::Async<std::expected<T, ClientError>>;

/// Answer limits in bytes.
inline constexpr std::size_t k_reading_limit = 98304;
inline constexpr std::size_t k_message_limit = 262144;
inline constexpr std::size_t k_search_limit = 4966400;
inline constexpr std::size_t k_forward_limit = 1024;
inline constexpr std::size_t k_counts_limit = 1024;
inline constexpr std::size_t k_inbox_limit = 2097152;
inline constexpr std::size_t k_people_limit = 32768;
inline constexpr std::size_t k_feed_limit = 131072;
inline constexpr std::size_t k_voice_limit = 8192;
inline constexpr std::size_t k_link_preview_limit = 524288;
inline constexpr std::size_t k_activity_limit = 32768;
inline constexpr std::size_t k_room_preference_limit = 4096;
inline constexpr std::size_t k_scheduled_list_limit = 131072;
inline constexpr std::size_t k_scheduled_entry_limit = 99328;
inline constexpr std::size_t k_scheduled_count_limit = 32;

/// GET <thread>/reading[?from=…]; `from` anchors the window check in place
/// of the first unread message.
Result<ReadingState> fetch_reading_state(ApiClient api, session::Session session, ForwardThread thread,
                                         std::optional<Position> from);

/// POST <thread>/message-details in batches of 100 ids (limit 112 KiB per
/// id), one batch after the other; the whole list or the first error. A
/// repeated id is refused before anything is sent; ids the service leaves
/// out are missing from the result.
Result<std::vector<Decorations>> fetch_message_details(ApiClient api, session::Session session, ForwardThread thread,
                                                       std::vector<Uuid> ids);

/// GET <thread>/messages/<id>: the message's position.
Result<Position> fetch_message(ApiClient api, session::Session session, ForwardThread thread, Uuid message);

/// GET <thread>/search?q=…[&before][&from_ms][&until_ms][&author][&kind]: one page.
Result<SearchPage> search_messages(ApiClient api, session::Session session, ForwardThread thread, std::string text,
                                   std::optional<Position> before, std::optional<std::int64_t> from_ms,
                                   std::optional<std::int64_t> until_ms, SearchFilter filter);

/// GET <thread>/forward-policy, or PUT {"blocked":…} when `blocked` is given.
Result<ForwardPolicy> forward_policy(ApiClient api, session::Session session, ForwardThread thread, std::optional<bool> blocked);

/// POST <thread>/messages/<id>/forward: the id of the forwarded copy.
Result<Uuid> forward_message(ApiClient api, session::Session session, ForwardThread thread, Uuid message, ForwardRequest request);

/// GET <path> (a finished "…/materials" path): the media counts.
Result<Counts> fetch_material_counts(ApiClient api, session::Session session, std::string path);
/// GET <thread>/materials.
Result<Counts> fetch_thread_material_counts(ApiClient api, session::Session session, ForwardThread thread);
/// GET /api/v1/social/guilds/<id>/materials.
Result<Counts> fetch_guild_material_counts(ApiClient api, session::Session session, Uuid guild);

/// GET /api/v1/social/reaction-inbox[?after=…].
Result<ReactionInbox> fetch_reaction_inbox(ApiClient api, session::Session session, std::optional<Position> after);
/// GET <thread>/messages/<id>/reaction-people?emoji=….
Result<ReactionPeople> fetch_reaction_people(ApiClient api, session::Session session, ForwardThread thread, Uuid message,
                                             std::string emoji);

/// GET /api/v1/social/dm-changes?after=… (or ?latest=true without a cursor).
Result<Events<dm::MessageChange>> fetch_dm_changes(ApiClient api, session::Session session, std::optional<Position> after);
/// GET /api/v1/social/guilds/<id>/notifications?after=….
Result<Events<communities::CommunityNotification>> fetch_community_notifications(ApiClient api, session::Session session, Uuid guild,
                                                                    Position after);

/// GET <thread>/voice-neighbors?position=…&file=….
Result<VoiceNeighbors> fetch_voice_neighbors(ApiClient api, session::Session session, ForwardThread thread, Position position,
                                             Uuid file);

/// POST /api/v1/social/link-preview {"url":…}: the service's preview of a link.
Result<LinkPreviewResponse> fetch_link_preview(ApiClient api, session::Session session, std::string link);

/// GET <thread>/activity?limit=50: at most 50 peers.
Result<dm::ActivityPage> fetch_thread_activity(ApiClient api, session::Session session, ForwardThread thread);

/// What one conversation's task of an activity batch refresh hands back:
/// the caller's key unchanged, the conversation, the session it ran with and
/// the page.
template <class Key>
struct LoadedActivity {
  Key key;
  ForwardThread thread;
  session::Session session;
  dm::ActivityPage page;
};

/// The task of one conversation in an activity batch refresh: the page, or
/// nothing on any error (a failed conversation is left out of the batch).
template <class Key>
runtime::Async<std::optional<LoadedActivity<Key>>> load_thread_activity(Key key, ForwardThread thread, ApiClient api,
                                                                         session::Session session) {
  auto page = co_await fetch_thread_activity(std::move(api), session, thread);
  if (!page) co_return std::nullopt;
  co_return LoadedActivity<Key>{std::move(key), std::move(thread), std::move(session), std::move(*page)};
}

/// GET /api/v1/social/rooms/<id>/notification-preference.
Result<communities::NotificationPreference> fetch_room_notification_preference(ApiClient api, session::Session session, Uuid room);

/// GET <thread>/scheduled.
Result<std::vector<ScheduledMessage>> list_scheduled_messages(ApiClient api, session::Session session, ForwardThread thread);
/// GET <thread>/scheduled/<id>.
Result<EditSchedule> fetch_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled);
/// GET <thread>/scheduled-count: a bare number 0 … 65535.
Result<std::uint16_t> count_scheduled_messages(ApiClient api, session::Session session, ForwardThread thread);

}  // namespace veska::client_core::message_actions
