// The direct chat wait: a chain of cycles that runs for the whole signed-in
// session. Each cycle waits for the chat version to move (or polls), fetches
// the direct messages that arrived after the last one applied, and its
// result applies them to their chats, raises their notices (banners, or a
// chime while the main window is in front) and schedules the next cycle
// after 0, 2 or 5 seconds.

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace direct_chats {

namespace {

/// A banner that opens a chat.
constexpr std::uint8_t k_chat_target = 0;
/// A banner with a person's picture.
constexpr std::uint8_t k_person_picture = 0;
/// The positions of the `enabled`, `sound` and `messages` switches.
constexpr std::size_t k_switch_enabled = 0;
constexpr std::size_t k_switch_sound = 1;
constexpr std::size_t k_switch_messages = 2;
constexpr std::string_view k_spoiler_body = "Сообщение со спойлером";

}  // namespace

std::optional<notification_banner::InAppNotification> chat_wait_notice(const client_core::dm::DirectMessage& message,
                                                                       protocol::Position position,
                                                                       const NoticeContext& context) {
  if (context.cleared_through && position <= *context.cleared_through) return std::nullopt;
  if (message.author_id == context.own || message.silent || context.author_muted) return std::nullopt;
  if (position.value() <= context.notified_through) return std::nullopt;
  notification_banner::InAppNotification notice;
  notice.kind = k_chat_target;
  notice.target.id = context.chat;
  notice.peer_account = message.author_id;
  notice.title = std::string(context.title);
  notice.body = chat_rules::truncate_chars(message.has_spoiler ? k_spoiler_body : std::string_view(message.content));
  notice.source_kind = k_person_picture;
  notice.avatar_id = message.author_id;
  return notice;
}

CycleAlert cycle_alert(const chat_rules::NotificationSettings& settings, bool window_active, bool notice_outside_view,
                       bool has_notices) {
  const std::uint8_t percent = std::min<std::uint8_t>(settings.volume, 100);
  const float level = static_cast<float>(percent) / 100.0F;
  const bool messages = settings.enabled[k_switch_messages];
  const bool sound = messages && settings.enabled[k_switch_sound] && percent > 0;
  const bool banners = messages && settings.enabled[k_switch_enabled];
  if (window_active) {
    if (sound && notice_outside_view) return CycleAlert{CycleAlert::Kind::Chime, level};
    return CycleAlert{};
  }
  if (banners && has_notices) return CycleAlert{CycleAlert::Kind::Banners, level};
  return CycleAlert{};
}

std::uint32_t next_chat_wait_delay(const client_core::dm::EventPage& page, bool has_version) {
  if (page.has_more) return page.events.empty() ? 2 : 0;
  return has_version ? 0 : 2;
}

}  // namespace direct_chats

namespace {

using client_core::ClientError;
using client_core::chat_sync::ChatWaitInputs;
using client_core::chat_sync::ChatWaitOutcome;
using client_core::dm::DeliveryEvent;
using client_core::dm::MailboxMessage;

constexpr log::Logger k_log{"apps_desktop"};

/// The message chime.
constexpr std::uint8_t k_wait_message_chime = 0;

/// After a failed cycle that did not end the session.
constexpr std::uint32_t k_error_delay_seconds = 5;
/// How long cycles leave the version wait out after a server gave no version.
constexpr std::chrono::seconds k_version_retry{30};

/// The account's local store as the chat wait writes it: the received
/// messages merged into their conversations' cached pages. A failed write
/// only leaves the cache behind; the pass goes on either way.
class MailboxEventStore final : public client_core::chat_sync::DirectEventStore {
 public:
  explicit MailboxEventStore(AccountFilesScope scope) : m_scope(std::move(scope)) {}

  void store_direct_events(std::vector<DeliveryEvent> events) override {
    try {
      std::vector<MailboxMessage> messages;
      messages.reserve(events.size());
      for (DeliveryEvent& event : events) {
        auto& received = std::get<DeliveryEvent::Received>(event.value);
        messages.push_back(MailboxMessage{received.position, std::move(received.message)});
      }
      if (auto stored = Mailbox::cache_messages(m_scope, std::move(messages)); !stored) {
        k_log.warn("chat wait: received messages not cached: ", stored.error().message);
      }
    } catch (const std::exception& error) {
      // A blocking thread of the pool: nothing may leave it.
      k_log.warn("chat wait: received messages not cached: ", error.what());
    }
  }

 private:
  AccountFilesScope m_scope;
};

/// Waits `delay` on the interface's clock, then starts the cycle of `generation`.
quirn::Task<void> chat_wait_delay_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                       std::chrono::seconds delay, std::uint64_t generation) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto timer = app.foreground().timer(delay);
  co_await timer;
  (void)app.update_entity(view, [generation](ChatPreview& preview, ViewContext& cx) {
    direct_chats::start_chat_wait(preview, generation, cx);
  });
  co_return;
}

}  // namespace

void direct_chats::arm_chat_version_wait(ChatPreview& root_view, std::uint32_t delay_seconds, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  OnlineState& state = *root_view.online;
  online::ensure_upkeep_loop(root_view, cx);
  const std::uint64_t generation = ++state.chat_wait->chat_wait_generation;
  const std::chrono::seconds delay{delay_seconds};
  // Replacing the slot drops, and so cancels, the cycle still waiting.
  state.chat_wait->chat_wait_task =
      cx.spawn([delay, generation](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
        return chat_wait_delay_task(std::move(view), std::move(app), delay, generation);
      });
}

void direct_chats::drop_chat_wait(ChatPreview& view) {
  if (!view.online) return;
  OnlineState& state = *view.online;
  state.chat_wait->chat_wait_task = {};
  // An outcome still in flight finds another generation.
  ++state.chat_wait->chat_wait_generation;
  state.chat_wait->chat_version.reset();
  state.chat_wait->chat_wait_retry_at.reset();
  state.chat_wait->direct_unread_total = 0;
}

void direct_chats::start_chat_wait(ChatPreview& root_view, std::uint64_t generation, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr ||
      root_view.online->chat_wait->chat_wait_generation != generation)
    return;
  OnlineState& state = *root_view.online;
  VESKA_VERIFY(state.socket_chat_version.has_value());
  auto socket_version = state.socket_chat_version->subscribe();
  const quirn::Instant now = cx.app().foreground_executor().now();
  // The version wait is left out for a while after a server gave no version,
  // unless the chat socket speaks.
  const bool use_version_wait = socket_version.get().state != client_core::chat_sync::SocketChatVersion::State::None ||
                                !state.chat_wait->chat_wait_retry_at || now >= *state.chat_wait->chat_wait_retry_at;
  auto after = protocol::Position::create(root_view.direct_chats.direct_events_after);
  ChatWaitInputs inputs{
      .known_version = state.chat_wait->chat_version,
      .store = state.account_files ? std::make_shared<MailboxEventStore>(*state.account_files) : nullptr,
      .session = *state.session,
      .socket_version = std::move(socket_version),
      .known_conversations = root_view.direct_chats.conversation_index,
      .after = after ? *after : protocol::Position(),
      .wait_for_version = use_version_wait,
  };
  spawn_background(root_view, cx, client_core::chat_sync::wait_chat_versions(state.http_client, std::move(inputs)),
                   [generation, use_version_wait](ChatPreview& view, ChatWaitOutcome outcome, ViewContext& context) {
                     apply_chat_wait_result(view, std::move(outcome), generation, use_version_wait, context);
                   });
}

void direct_chats::apply_chat_wait_result(ChatPreview& view, ChatWaitOutcome outcome, std::uint64_t generation,
                                          bool used_version_wait, ViewContext& cx) {
  // The bridge has dropped outcomes of an ended session and ended the
  // session for a pass that broke; a newer cycle makes this one stale.
  if (!view.online || view.online->session == nullptr || view.online->chat_wait->chat_wait_generation != generation)
    return;
  OnlineState& state = *view.online;
  if (!outcome) {
    if (online::end_session_on_auth_error(view, outcome.error(), cx)) return;
    if (!state.server_unreachable) {
      state.server_unreachable = true;
      cx.notify();
    }
    arm_chat_version_wait(view, k_error_delay_seconds, cx);
    return;
  }
  client_core::chat_sync::ChatWaitSuccess& pass = *outcome;
  // Any answered pass shows the server is back, also a held version wait that
  // ends with the version already known: an idle chat brings no events page,
  // and waiting for one would leave the connection reported weak for good.
  const bool was_unreachable = state.server_unreachable;
  if (was_unreachable) {
    state.server_unreachable = false;
    cx.notify();
  }
  const bool has_version = pass.new_version.has_value();
  if (pass.new_version) {
    const bool direct_moved =
        !state.chat_wait->chat_version || state.chat_wait->chat_version->direct != pass.new_version->direct;
    // Chat synchronisation delivers the changes itself while it is live.
    if (direct_moved && !upkeep_synchronised(view)) message_tools::server::fetch_dm_changes(view, cx);
    state.chat_wait->chat_version = std::move(pass.new_version);
    state.chat_wait->chat_wait_retry_at.reset();
  } else if (used_version_wait) {
    state.chat_wait->chat_version.reset();
    state.chat_wait->chat_wait_retry_at = cx.app().foreground_executor().now() + k_version_retry;
  }
  if (pass.guilds_changed) {
    run_operation(view.communities_operations->refresh_communities_when_due, view, cx);
    if (upkeep_synchronised(view)) {
      if (view.message_tools && view.message_tools->reaction_inbox_in_flight) {
        view.message_tools->reaction_inbox_refresh_pending = true;
      } else {
        pins::refresh_reaction_inbox(view, cx);
      }
    }
    reading::refresh_selected_reading_state(view, cx);
  }
  if (!pass.events) {
    arm_chat_version_wait(view, 0, cx);
    return;
  }
  client_core::dm::EventPage& page = pass.events->page;
  const std::uint64_t unread = page.unread_count.value_or(0);
  const bool unread_changed = unread != state.chat_wait->direct_unread_total;
  state.chat_wait->direct_unread_total = unread;
  for (const client_core::dm::Conversation& conversation : pass.events->opened)
    ensure_chat_composer(view, conversation, cx);

  const protocol::Uuid own = state.session->account_id();
  std::vector<notification_banner::InAppNotification> notices;
  bool notice_outside_view = false;
  for (DeliveryEvent& event : page.events) {
    auto& received = std::get<DeliveryEvent::Received>(event.value);
    const protocol::Position position = received.position;
    const std::optional<std::size_t> chat =
        direct_chats::find_chat(view.direct_chats, received.message.conversation_id);
    if (chat && *chat < view.chats.size() && view.chats[*chat].direct) {
      const ChatEntry& entry = view.chats[*chat];
      const direct_chats::NoticeContext context{
          .chat = *chat,
          .title = entry.title,
          .cleared_through = entry.direct->history_floor,
          .own = own,
          .notified_through = view.direct_chats.direct_notified_through,
          .author_muted = notification_banner::is_peer_muted(view, received.message.author_id),
      };
      if (auto notice = direct_chats::chat_wait_notice(received.message, position, context)) {
        notices.push_back(std::move(*notice));
        if (view.selected_chat != *chat || view.selected_community) notice_outside_view = true;
      }
      apply_received_direct_message(view, *chat, MailboxMessage{position, std::move(received.message)}, cx);
    } else {
      // The pass opens every conversation it meets, so only a list rebuilt
      // meanwhile gets here: the message is skipped, not the whole page.
      k_log.warn("chat wait: message at ", position.to_string(), " is not in a direct chat; skipped");
    }
    // The cursor moves past a skipped message too, or every cycle would fetch it again.
    view.direct_chats.direct_events_after = position.value();
    view.direct_chats.direct_notified_through = std::max(view.direct_chats.direct_notified_through, position.value());
  }
  if (!page.events.empty() || was_unreachable || unread_changed) {
    publish_watch_interest(view, cx);
    cx.notify();
  }
  resume_direct_work(view, cx);
  // A page with more events asks again without the version, so the next
  // version wait returns at once.
  if (page.has_more) state.chat_wait->chat_version.reset();
  const std::uint32_t delay = direct_chats::next_chat_wait_delay(page, has_version);

  const direct_chats::CycleAlert alert = direct_chats::cycle_alert(
      chat_rules::notification_settings(view), view.banners_suppressed, notice_outside_view, !notices.empty());
  switch (alert.kind) {
    case direct_chats::CycleAlert::Kind::Chime:
      if (view.play_chime) view.play_chime(k_wait_message_chime, alert.level);
      break;
    case direct_chats::CycleAlert::Kind::Banners:
      // The banners come without a chime of their own here.
      notification_banner::push_notification_banner(view, std::move(notices), false, alert.level, k_wait_message_chime, cx);
      break;
    case direct_chats::CycleAlert::Kind::Nothing:
      break;
  }
  arm_chat_version_wait(view, delay, cx);
}

void direct_chats::apply_received_direct_message(ChatPreview& view, std::size_t chat, const MailboxMessage& message,
                                                 ViewContext& cx) {
  apply_direct_message(view, chat, message, cx);
}

}  // namespace veska::desktop::chat_preview
