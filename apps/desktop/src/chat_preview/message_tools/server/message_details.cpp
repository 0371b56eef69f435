// The details of the open chat's messages (quotes, formatting, attachments,
// forwarding notices, reactions, the edited and read marks): a burst of
// refreshes folds into one request 35 ms after the last of them, the answer
// of an overtaken request is dropped, and an applied answer replaces the
// chat's cached details while keeping the pictures already decoded.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/connection/page_checks.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"

namespace veska::desktop::chat_preview {

namespace {

using namespace std::chrono_literals;
using client_core::ClientError;
using client_core::message_actions::Decorations;
using DetailsAnswer = std::expected<std::vector<Decorations>, ClientError>;

constexpr log::Logger k_details_log{"desktop::message_details"};

/// The debounce of the details refreshes.
constexpr quirn::Duration k_details_debounce = std::chrono::duration_cast<quirn::Duration>(35ms);
/// The media type of a voice message, compared byte for byte.
constexpr std::string_view k_voice_media_type = "audio/vnd.veska.voice";

/// Waits until `deadline` on the interface's clock (the debounce counts from
/// the refresh, not from the task's first run), then offers the fetch of
/// `generation`; a view released meanwhile starts nothing.
quirn::Task<void> details_debounce(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::size_t chat,
                                   std::uint64_t generation, quirn::Instant deadline) {
  const quirn::Instant now = app.foreground().now();
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(deadline > now ? deadline - now : quirn::Duration::zero());
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    message_tools::server::spawn_message_details_fetch(preview, chat, generation, cx);
  });
}

/// The thread path of a chat's target.
std::optional<client_core::message_actions::ForwardThread> details_thread_of(const ChatTarget& target) {
  if (!target.first) return client_core::message_actions::ForwardThread::room(target.second);
  const auto key = protocol::DmKey::create(*target.first, target.second);
  if (!key) return std::nullopt;
  return client_core::message_actions::ForwardThread::dm(*key);
}

/// The id of the newest row with a server id (zero: none).
protocol::Uuid newest_server_id(const ChatEntry& entry) {
  for (auto row = entry.messages.rbegin(); row != entry.messages.rend(); ++row) {
    if (!row->server_id.is_nil()) return row->server_id;
  }
  return protocol::Uuid{};
}

/// Every attachment of a cached message: the first, then the further ones.
template <typename Message, typename Visit>
void for_each_attachment(Message& message, Visit visit) {
  if (message.first_attachment) visit(*message.first_attachment);
  for (auto& item : message.more_attachments) visit(item);
}

/// One record turned into the cached details of its row.
LoadedMessage loaded_message_of(ChatPreview& view, std::size_t chat, const ChatMessage& row, Decorations& record,
                                const protocol::Uuid& own) {
  LoadedMessage loaded;
  if (record.reply) {
    ReplyTarget quote;
    quote.message_id = record.reply->id;
    quote.position = static_cast<std::uint64_t>(record.reply->position.value());
    quote.author = message_tools::server::author_display_name(view, chat, record.reply->author_id, own);
    quote.excerpt = std::move(record.reply->content);
    loaded.reply_target = std::move(quote);
    if (record.quote_excerpt_start) loaded.quote_start = *record.quote_excerpt_start;
  }
  // Another client's extras may point outside this row's text or into the
  // middle of a character: kept only when they fit the text.
  if (record.extras.is_valid_for(row.text)) loaded.extras = std::move(record.extras);
  for (std::size_t i = 0; i < record.attachments.size(); ++i) {
    AttachmentItem item = AttachmentItem::from_attachment(std::move(record.attachments[i]));
    item.unreadable = record.attachment_unreadable(i);
    if (i == 0) {
      loaded.first_attachment = std::move(item);
    } else {
      loaded.more_attachments.push_back(std::move(item));
    }
  }
  for (client_core::message_actions::Reaction& reaction : record.reactions) {
    // A later entry of the same emoji wins in both maps.
    loaded.reactions.insert_or_assign(
        reaction.emoji,
        message_list::MessageReaction{static_cast<std::uint64_t>(std::max<std::int64_t>(reaction.count, 0)),
                                      reaction.mine});
    if (reaction.people.empty()) {
      loaded.reaction_people.erase(reaction.emoji);
    } else {
      loaded.reaction_people.insert_or_assign(std::move(reaction.emoji), std::move(reaction.people));
    }
  }
  if (record.link_preview) loaded.link_text = std::make_shared<const std::string>(row.text);
  loaded.link_preview = record.link_preview;
  loaded.link_preview_suppressed = !record.link_preview;
  loaded.forwarded = std::move(record.forwarded);
  loaded.forwarding_notice = record.forwarding_notice.has_value();
  loaded.edited = record.edited;
  loaded.read = record.read;
  loaded.legacy_saved_media = record.legacy_saved_media;
  return loaded;
}

/// The avatars the reactions and the forwarding notice of `loaded` show.
void request_avatars(ChatPreview& view, const LoadedMessage& loaded, ViewContext& cx) {
  for (const auto& [emoji, people] : loaded.reaction_people) {
    for (const auto& actor : people) {
      if (actor.avatar && !actor.avatar->is_nil())
        run_operation(view.profiles_operations->load_missing_avatars, view, actor.account, *actor.avatar, cx);
    }
  }
  if (loaded.forwarding_notice && loaded.forwarded && loaded.forwarded->author_id && loaded.forwarded->avatar_id &&
      !loaded.forwarded->author_id->is_nil() && !loaded.forwarded->avatar_id->is_nil()) {
    run_operation(view.profiles_operations->load_missing_avatars, view, *loaded.forwarded->author_id,
                  *loaded.forwarded->avatar_id, cx);
  }
}

/// The list preview's media flags from the attachments of the message it shows.
void refresh_preview_media(DirectChat& direct, const LoadedMessage& loaded) {
  bool image = false;
  bool file = false;
  bool voice = false;
  for_each_attachment(loaded, [&](const AttachmentItem& item) {
    image = image || (item.inline_media && !item.video);
    file = file || !item.inline_media || item.video;
    voice = voice || item.role == AttachmentRole::VoiceMessage ||
            (item.server && item.server->media_type == k_voice_media_type);
  });
  direct.preview.has_image = image;
  direct.preview.has_file = file;
  direct.preview.is_voice = voice;
}

}  // namespace

// --- The debounced refresh and the request ---

void message_tools::server::refresh_message_details(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (root_view.selected_chat != chat) return;
  if (const std::uint8_t state = message_tools::state::reading_entry_state(root_view, chat); state >= 1 && state <= 3)
    return;
  if (!chat_server_supports_batch_details(root_view, chat)) return;
  VESKA_VERIFY(root_view.message_tools.has_value());
  const std::uint64_t generation = ++root_view.message_tools->details_generation;
  root_view.message_tools->server->details_awaited = chat;
  const quirn::Instant deadline = cx.app().foreground_executor().now() + k_details_debounce;
  // Replacing the waiting debounce cancels it.
  root_view.message_tools->server->pending_details =
      cx.spawn([chat, generation, deadline](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
        return details_debounce(std::move(view), std::move(app), chat, generation, deadline);
      });
}

void message_tools::server::spawn_message_details_fetch(ChatPreview& root_view, std::size_t chat,
                                                        std::uint64_t generation, ViewContext& cx) {
  if (root_view.selected_chat != chat || !root_view.message_tools ||
      root_view.message_tools->details_generation != generation)
    return;
  auto context = chat_server_supports_batch_details(root_view, chat) ? chat_server_context(root_view, chat) : std::nullopt;
  auto thread = context ? details_thread_of(context->target) : std::nullopt;
  if (!thread) {
    // Nothing is asked for, so nothing is awaited.
    root_view.message_tools->server->details_awaited.reset();
    return;
  }
  std::vector<protocol::Uuid> ids;
  ids.reserve(root_view.chats[chat].messages.size());
  for (const ChatMessage& row : root_view.chats[chat].messages) {
    if (!row.server_id.is_nil()) ids.push_back(row.server_id);
  }
  // The client operation refuses a list with a repeated id: a row shown
  // twice is asked for once.
  {
    client_core::page_checks::UuidSet seen;
    std::erase_if(ids, [&](const protocol::Uuid& id) { return !seen.insert(id).second; });
  }
  const protocol::Uuid last_id = ids.empty() ? protocol::Uuid{} : ids.back();
  client_core::session::AccountKey key = context->session->account_key();
  ChatTarget target = context->target;
  spawn_background(root_view, cx,
                   client_core::message_actions::fetch_message_details(std::move(context->http), *context->session,
                                                                       std::move(*thread), std::move(ids)),
                   [chat, generation, key = std::move(key), target = std::move(target), last_id](
                       ChatPreview& view, DetailsAnswer answer, ViewContext& context_cx) mutable {
                     apply_message_details_result(view, std::move(answer), chat, generation, std::move(key),
                                                  std::move(target), last_id, context_cx);
                   });
}

void message_tools::server::apply_message_details_result(ChatPreview& view, DetailsAnswer result, std::size_t chat,
                                                         std::uint64_t generation, client_core::session::AccountKey key,
                                                         ChatTarget target, protocol::Uuid last_id, ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (view.selected_chat != chat || !chat_context_unchanged(view, chat, key, target)) return;
  if (!view.message_tools || view.message_tools->details_generation != generation) return;
  view.message_tools->server->details_awaited.reset();
  if (!result) {
    const std::uint16_t status = result.error().status_code();
    if (status == 401 || status == 403 || status == 404) view.message_tools->forget_chat(chat);
    // The user reads what failed in words of the chat; what the service or
    // the connection said goes to the log.
    k_details_log.warn("the message details of a chat failed: ", result.error().text());
    report_action_error(view, chat, result.error(), cx);
  } else {
    apply_message_details(view, chat, std::move(*result), cx);
  }
  if (auto entry = view.reading.find(chat); entry != view.reading.end() && entry->second.phase == 3) {
    entry->second.phase = 0;
  }
  // Rows arrived or went while the request ran: their details follow.
  if (chat < view.chats.size() && newest_server_id(view.chats[chat]) != last_id)
    refresh_message_details(view, chat, cx);
  cx.notify();
}

// --- Applying a batch ---

void message_tools::server::apply_message_details(ChatPreview& view, std::size_t chat, std::vector<Decorations> records,
                                                  ViewContext& cx) {
  const auto context = chat_server_context(view, chat);
  if (!context) return;
  const protocol::Uuid own = context->session->account_id();
  ChatEntry& entry = view.chats[chat];
  std::unordered_map<protocol::Uuid, std::size_t, client_core::page_checks::UuidHash> rows;
  rows.reserve(entry.messages.size());
  for (std::size_t i = 0; i < entry.messages.size(); ++i) {
    if (!entry.messages[i].server_id.is_nil()) rows.emplace(entry.messages[i].server_id, i);
  }
  std::vector<std::pair<std::uint64_t, LoadedMessage>> fresh;
  fresh.reserve(records.size());
  for (Decorations& record : records) {
    const auto row = rows.find(record.id);
    if (row == rows.end()) continue;
    const ChatMessage& message = entry.messages[row->second];
    const auto position = static_cast<std::uint64_t>(record.position.value());
    if (message.id != position) continue;
    fresh.emplace_back(position, loaded_message_of(view, chat, message, record, own));
  }
  for (const auto& [position, loaded] : fresh) request_avatars(view, loaded, cx);
  if (entry.direct && !fresh.empty()) {
    DirectChat& direct = *entry.direct;
    const std::optional<std::int64_t> shown = direct.preview_media_position;
    for (const auto& [position, loaded] : fresh) {
      if (shown && static_cast<std::uint64_t>(*shown) == position) {
        refresh_preview_media(direct, loaded);
        break;
      }
    }
  }
  VESKA_VERIFY(view.message_tools.has_value());
  auto& cache = view.message_tools->loaded_messages;
  // The pictures decoded for the chat's previous details, by attachment id.
  std::unordered_map<protocol::Uuid, std::pair<std::shared_ptr<const quirn::ImageSource>, std::array<std::uint32_t, 3>>,
                     client_core::page_checks::UuidHash>
      pictures;
  const auto first = cache.lower_bound(std::pair{chat, std::uint64_t{0}});
  auto last = first;
  for (; last != cache.end() && last->first.first == chat; ++last) {
    for_each_attachment(last->second, [&](AttachmentItem& item) {
      if (item.server && item.picture) {
        pictures.insert_or_assign(item.server->id, std::pair{std::move(item.picture), item.picture_words});
      }
    });
  }
  cache.erase(first, last);
  for (auto& [position, loaded] : fresh) {
    // A second record of the same position is dropped: the first stays.
    const auto [slot, inserted] = cache.try_emplace(std::pair{chat, position});
    if (!inserted) continue;
    if (!pictures.empty()) {
      for_each_attachment(loaded, [&](AttachmentItem& item) {
        if (!item.server) return;
        const auto kept = pictures.find(item.server->id);
        if (kept == pictures.end()) return;
        item.picture = std::move(kept->second.first);
        item.picture_words = kept->second.second;
        pictures.erase(kept);
      });
    }
    slot->second = std::move(loaded);
  }
  entry.message_list.remeasure();
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
