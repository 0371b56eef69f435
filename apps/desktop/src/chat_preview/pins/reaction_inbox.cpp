// The reaction inbox: one load at a time from the stored cursor, the
// threads' unread reactions and the rooms' unread mentions kept while they
// change, reactions on the chat on screen played as animations, the others
// raised as one banner per thread; the 5 s reaction highlight; and the
// answer to the seen reactions' acknowledgement.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::chat_sync::SyncArea;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::ReactionInbox;
using client_core::message_actions::ReactionTarget;

/// A server answering `more` again and again is followed this many pages
/// in one round; then the next synchronisation round goes on.
constexpr std::uint32_t k_inbox_pages_per_round = 20;
constexpr std::uint8_t k_inbox_message_chime = 0;
constexpr std::uint8_t k_inbox_message_target = 2;
constexpr auto k_highlight_time = std::chrono::duration_cast<quirn::Duration>(std::chrono::seconds(5));

// A direct thread becomes its two member ids as low and high; a room thread becomes a default Uuid
// followed by the room id. chat_thread_key builds the same shape, and that is what lets a chat
// find its entry in reaction_threads. A thread without a DM key must carry a room id, because it
// is dereferenced unchecked.
ThreadKey key_of(const ForwardThread& thread) {
  if (const protocol::DmKey* dm = thread.dm_key()) return {dm->low(), dm->high()};
  return {protocol::Uuid{}, *thread.room_id()};
}

/// Starts loading the inbox page after `after` (the first of a round when
/// `page` is 0).
void load_inbox_page(ChatPreview& view, std::uint32_t page, ViewContext& cx) {
  // Without session handles, message tools or an online state nothing is started and no flag is
  // touched.
  auto handles = online::session_handles(view);
  if (!handles || !view.message_tools || !view.online) return;
  MessageTools& tools = *view.message_tools;
  if (!tools.reaction_inbox_supported || tools.reaction_inbox_in_flight) return;
  // The session has one inbox: its retry schedule has one key.
  if (!online::may_refresh_area(view, cx, SyncArea::ReactionInbox, 0)) return;
  // Set before the request starts, so that a second call returns at the check above.
  // apply_reaction_inbox clears it once the answer has passed its session checks.
  tools.reaction_inbox_in_flight = true;
  // The page number travels through this shared field, not through the callback;
  // apply_reaction_inbox reads it back to decide whether another page may follow.
  tools.reaction_inbox->reaction_inbox_pages = page;
  // The account key and the epoch are captured now, so that an answer arriving after the session
  // has changed is recognised and dropped.
  const client_core::session::AccountKey session = handles->session->account_key();
  const std::uint64_t epoch = view.online->session_epoch;
  spawn_background(
      view, cx,
      client_core::message_actions::fetch_reaction_inbox(std::move(handles->http), *handles->session,
                                                         tools.reaction_inbox->reaction_inbox_after),
      [session, epoch](ChatPreview& preview, std::expected<ReactionInbox, ClientError> answer, ViewContext& context) {
        pins::apply_reaction_inbox(preview, std::move(answer), session, epoch, context);
      });
}

}  // namespace

// Gives the key under which the inbox files this chat, in the form key_of produces. The result is
// empty for an index past the end, for two members that make no DmKey, for a room without a server
// target and for a chat that is neither direct nor a room.
std::optional<ThreadKey> pins::chat_thread_key(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  if (entry.direct) {
    const auto key = protocol::DmKey::create(entry.direct->first_member, entry.direct->second_member);
    if (!key) return std::nullopt;
    return ThreadKey{key->low(), key->high()};
  }
  if (entry.room) {
    if (const auto target = chat_rules::server_room_target(view, chat))
      return ThreadKey{protocol::Uuid{}, target->room_id};
  }
  return std::nullopt;
}

// A chat without a key or without an inbox entry counts as 0, so callers need no check of their
// own.
std::uint64_t pins::chat_unread_reactions(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return 0;
  const auto key = chat_thread_key(view, chat);
  if (!key) return 0;
  const auto found = view.message_tools->reaction_threads.find(*key);
  return found == view.message_tools->reaction_threads.end() ? 0 : found->second.unread;
}

// Page 0 restarts only the page count of the round; the stored cursor stays, so loading goes on
// from where the last answer ended.
void pins::refresh_reaction_inbox(ChatPreview& view, ViewContext& cx) { load_inbox_page(view, 0, cx); }

// Takes one page into the view in a fixed order: session checks, flags, cursor, thread states,
// animations and banners, then the follow-up load. The epoch is compared first, so an
// authentication error from an earlier session cannot end the current one.
void pins::apply_reaction_inbox(ChatPreview& view, std::expected<ReactionInbox, ClientError> answer,
                                client_core::session::AccountKey session, std::uint64_t epoch, ViewContext& cx) {
  if (!view.online || view.online->session_epoch != epoch) return;
  if (!answer && online::end_session_on_auth_error(view, answer.error(), cx)) return;
  const auto handles = online::session_handles(view);
  if (!handles || !(handles->session->account_key() == session) || !view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  // The pending request is read and cleared in one step, and the in-flight flag falls before any
  // reload below; with the flag still set, load_inbox_page would return without loading.
  const bool reload = std::exchange(tools.reaction_inbox_refresh_pending, false);
  tools.reaction_inbox_in_flight = false;
  const std::uint32_t page = tools.reaction_inbox->reaction_inbox_pages;
  // A failed load leaves the cursor and the stored threads as they were. A reload asked for
  // meanwhile is still tried, but it has to pass may_refresh_area like any other.
  if (!answer) {
    online::area_refresh_failed(view, cx, SyncArea::ReactionInbox, 0, answer.error());
    if (reload) refresh_reaction_inbox(view, cx);
    return;
  }
  online::area_refreshed(view, SyncArea::ReactionInbox);
  ReactionInbox& inbox = *answer;
  // Compared before the cursor is overwritten on the next line. A first cursor, with none stored
  // before, counts as moved.
  const bool moved =
      !tools.reaction_inbox->reaction_inbox_after || *tools.reaction_inbox->reaction_inbox_after != inbox.after;
  tools.reaction_inbox->reaction_inbox_after = inbox.after;

  // The answer's states replace the stored ones as a whole, so a thread it doesn't list loses its
  // entry and its unread count reads 0. If a key appears twice, the later state wins.
  std::map<ThreadKey, client_core::message_actions::ReactionThreadState> threads;
  for (auto& state : inbox.threads) threads.insert_or_assign(key_of(state.thread), std::move(state));
  std::map<protocol::Uuid, client_core::message_actions::MentionThreadState> mentions;
  for (auto& state : inbox.mentions) mentions.insert_or_assign(state.room, std::move(state));
  // A redraw is requested only when something differs, so repeated identical answers cost no frame
  // here.
  if (threads != tools.reaction_threads || mentions != tools.reaction_mentions) {
    tools.reaction_threads = std::move(threads);
    tools.reaction_mentions = std::move(mentions);
    cx.notify();
  }

  const notification_banner::NotificationSwitches switches = notification_banner::switches_in_force(view);
  // A selected index past the end of the chats is treated as no selection.
  const std::optional<std::size_t> shown =
      view.selected_chat && *view.selected_chat < view.chats.size() ? view.selected_chat : std::nullopt;
  const std::optional<ThreadKey> shown_key = shown ? chat_thread_key(view, *shown) : std::nullopt;
  std::set<ThreadKey> notified;
  std::vector<notification_banner::InAppNotification> records;
  bool off_screen = false;
  // Walked from the back, so the last arrival listed for a thread supplies its banner. Arrivals
  // A1, B1, A2 give records for A2 and then B1; A1 is skipped because A is already in `notified`.
  for (auto arrival = inbox.arrivals.rbegin(); arrival != inbox.arrivals.rend(); ++arrival) {
    const ThreadKey key = key_of(arrival->thread);
    const bool on_screen = shown_key && *shown_key == key;
    // Comes before the mute and duplicate checks: each arrival on the shown chat refreshes its
    // details and plays its animation, even when it raises no banner.
    if (on_screen) {
      message_tools::server::refresh_message_details(view, *shown, cx);
      message_list::play_reaction_animation(view, *shown, static_cast<std::uint64_t>(arrival->target.position.value()),
                                            arrival->emoji, cx);
    }
    // A muted arrival is skipped without marking its thread, so an earlier arrival in the same
    // thread that isn't muted can still raise the banner.
    if (arrival->muted || notification_banner::is_peer_muted(view, arrival->actor) || notified.contains(key)) continue;
    notified.insert(key);
    notification_banner::InAppNotification record;
    record.kind = k_inbox_message_target;
    if (const protocol::DmKey* dm = arrival->thread.dm_key()) {
      record.target.first = dm->low();
      record.target.second = dm->high();
    } else {
      record.target.second = *arrival->thread.room_id();
    }
    record.target.third = arrival->guild;
    record.target.fourth = arrival->target.message;
    record.target.fifth = static_cast<std::uint64_t>(arrival->target.position.value());
    record.target.sixth = static_cast<std::uint64_t>(arrival->target.through.value());
    record.peer_account = arrival->actor;
    record.title = arrival->name;
    record.body = "Реакция " + arrival->emoji + " на ваше сообщение";
    record.source_kind = 0;
    record.avatar_id = arrival->actor;
    records.push_back(std::move(record));
    // Records for the shown chat are kept as well; this flag only tells whether at least one
    // record belongs elsewhere, which the chime without a banner requires.
    if (!on_screen) off_screen = true;
  }
  if (!records.empty()) {
    // Volumes above 100 are capped, so 45 gives a level of 0.45 and 130 gives 1.0. A volume of 0
    // also switches the sound off in both branches.
    const std::uint8_t percent = std::min<std::uint8_t>(switches.volume, 100);
    const float level = static_cast<float>(percent) / 100.0F;
    // With banners unavailable, switched off or suppressed, the second branch can still play the
    // chime alone. Both branches need the direct message switch.
    if (switches.direct_messages && switches.banners && view.online->runtime && !view.banners_suppressed) {
      notification_banner::push_notification_banner(view, std::move(records), switches.sound && percent > 0, level,
                                                    k_inbox_message_chime, cx);
    } else if (switches.direct_messages && off_screen && percent > 0 && switches.sound && view.play_chime) {
      view.play_chime(k_inbox_message_chime, level);
    }
  }
  // A pending reload takes precedence over further pages: it continues from the cursor just stored
  // and starts a new round at page 0.
  if (reload) {
    refresh_reaction_inbox(view, cx);
  } else if (inbox.more) {
    // More pages wait behind this one: followed while the cursor moves, for
    // a bounded number of pages; the next round asks for the rest.
    if (moved && page + 1 < k_inbox_pages_per_round) {
      // Pages 0 to 19 make up a round: page 18 still loads 19, while page 19 fails 19 + 1 < 20. A
      // cursor that stands still also ends the round, since the same request would otherwise be
      // repeated.
      load_inbox_page(view, page + 1, cx);
    } else {
      online::mark_sync_area_stale(view, cx, SyncArea::ReactionInbox);
    }
  }
}

// Jumps to the message a reaction belongs to and highlights it for a limited time. A nil message
// id or a chat index past the end changes nothing.
void pins::open_reaction_target(ChatPreview& root_view, std::size_t chat, ReactionTarget target, ViewContext& cx) {
  if (!root_view.message_tools || chat >= root_view.chats.size()) return;
  MessageTools& tools = *root_view.message_tools;
  // The earlier target keeps its turn until it is seen or its time is up.
  if (tools.reaction_highlight || tools.reaction_seen_pending) return;
  if (target.message.is_nil()) return;
  tools.reaction_highlight = std::pair(chat, target);
  // Each highlight gets its own number, so a timer started for an earlier one finds a different
  // number and leaves the new highlight alone.
  const std::uint64_t generation = ++tools.reaction_inbox->reaction_highlight_generation;
  message_list::jump_to_message(root_view, chat, static_cast<std::uint64_t>(target.position.value()), cx);
  tools.reaction_inbox->reaction_highlight_timer = start_delayed_step(
      k_highlight_time,
      [chat, target, generation](ChatPreview& view, ViewContext& vcx) {
        if (!view.message_tools || view.message_tools->reaction_inbox->reaction_highlight_generation != generation)
          return;
        auto& highlight = view.message_tools->reaction_highlight;
        // The highlight may have been cleared or replaced before the time is up; only the very
        // chat and target this timer was started for are removed.
        if (!highlight || highlight->first != chat || !(highlight->second == target)) return;
        highlight.reset();
        vcx.notify();
      },
      cx);
  cx.notify();
}

// Runs for success and failure alike: the pending mark is dropped in both cases, because
// open_reaction_target refuses new targets while it is set. Only a success asks for fresh counts.
void pins::on_reaction_inbox_acknowledged(ChatPreview& view, std::expected<void, ClientError> answer,
                                          client_core::session::AccountKey session, ViewContext& cx) {
  const auto handles = online::session_handles(view);
  if (!handles || !(handles->session->account_key() == session) || !view.message_tools) return;
  view.message_tools->reaction_seen_pending.reset();
  if (answer) {
    // A load already under way may have been answered before the acknowledgement took effect, so
    // another is queued; apply_reaction_inbox starts it when the running one ends.
    if (view.message_tools->reaction_inbox_in_flight) {
      view.message_tools->reaction_inbox_refresh_pending = true;
    } else {
      refresh_reaction_inbox(view, cx);
    }
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
