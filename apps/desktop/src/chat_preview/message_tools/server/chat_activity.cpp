// The live activity of one chat: an activity page turned into the chat's
// record (who types, whether the direct peer counts as active, how far the
// peers have read), and what the list rows and read marks read of it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::dm::Presence;

bool same_names(const ChatActivity& a, const ChatActivity& b) {
  return std::equal(a.typing_names.begin(), a.typing_names.end(), b.typing_names.begin(), b.typing_names.end(),
                    [](const auto& x, const auto& y) { return *x == *y; });
}

/// Whether the view would show `after` differently from `before`: the
/// deadlines count only by being there or not.
bool visibly_differs(const ChatActivity& before, const ChatActivity& after) {
  if (before.active_until.has_value() != after.active_until.has_value()) return true;
  if (before.last_seen != after.last_seen) return true;
  if (!same_names(before, after)) return true;
  if (before.read_through_known != after.read_through_known) return true;
  return before.read_through_known && before.peers_read_through != after.peers_read_through;
}

}  // namespace

void message_tools::server::apply_thread_activity(ChatPreview& view, std::size_t chat, const protocol::Uuid& own,
                                                  bool direct_request, std::uint64_t revision,
                                                  client_core::dm::ActivityPage page, std::chrono::seconds lifetime,
                                                  ViewContext& cx) {
  VESKA_VERIFY(view.message_tools.has_value());
  if (chat >= view.chats.size()) return;
  // 1. The contact state, when the row is still the conversation asked about.
  {
    const ChatEntry& entry = view.chats[chat];
    if (page.contact && entry.direct && direct_request && entry.direct->contact_generation == revision) {
      run_operation(view.direct_chats_operations->set_contact_state, view, chat, *page.contact, cx);
    }
  }
  const ChatEntry& entry = view.chats[chat];
  const quirn::Instant until = cx.app().foreground_executor().now() + lifetime;
  ChatActivity next;
  // 2. How far the other peers have read.
  for (const client_core::dm::PeerActivity& peer : page.peers) {
    if (peer.account_id == own || !peer.read_through) continue;
    const std::int64_t position = peer.read_through->value();
    next.peers_read_through = next.read_through_known ? std::max(next.peers_read_through, position) : position;
    next.read_through_known = true;
  }
  if (entry.room) {
    // 3. A room: every other typing member by name.
    for (const client_core::dm::PeerActivity& peer : page.peers) {
      if (!peer.typing || peer.account_id == own) continue;
      next.typing_names.push_back(
          std::make_shared<const std::string>(author_display_name(view, chat, peer.account_id, own)));
    }
  } else {
    // 4. A direct conversation: its first other peer.
    const auto peer = std::find_if(page.peers.begin(), page.peers.end(),
                                   [&](const client_core::dm::PeerActivity& p) { return p.account_id != own; });
    if (peer != page.peers.end()) {
      if (peer->typing) next.typing_names.push_back(std::make_shared<const std::string>(entry.title));
      if (peer->presence == Presence::Online || peer->presence == Presence::Dnd) next.active_until = until;
      next.last_seen = peer->last_seen;
    }
  }
  // 5. The names hold as long as the marks.
  if (!next.typing_names.empty()) next.typing_until = until;
  // 6.-8. Stored; the view hears of visible changes only.
  auto [slot, inserted] = view.message_tools->chat_activity.try_emplace(chat);
  const bool visible = inserted || visibly_differs(slot->second, next);
  slot->second = std::move(next);
  if (visible) cx.notify();
}

bool message_tools::server::chat_typing_shown(const ChatPreview& view, std::size_t chat, quirn::Instant now) {
  if (!view.message_tools) return false;
  const auto found = view.message_tools->chat_activity.find(chat);
  if (found == view.message_tools->chat_activity.end()) return false;
  const ChatActivity& activity = found->second;
  return !activity.typing_names.empty() && activity.typing_until && now < *activity.typing_until;
}

std::optional<std::int64_t> message_tools::server::chat_peers_read_through(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return std::nullopt;
  const auto found = view.message_tools->chat_activity.find(chat);
  if (found == view.message_tools->chat_activity.end() || !found->second.read_through_known) return std::nullopt;
  return found->second.peers_read_through;
}

}  // namespace veska::desktop::chat_preview
