// Which server session and target serve a chat, which message features that
// server announced, and whether a background result still fits its chat.

#include "veska/desktop/chat_preview/chat_server.hpp"

#include "veska/base/verify.hpp"
#include "veska/client_core/connection/feature_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

std::optional<ChatServerContext> message_tools::server::chat_server_context(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return std::nullopt;
  auto handles = online::session_handles(view);
  if (!handles) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  if (entry.direct) {
    return ChatServerContext{std::move(handles->http), std::move(handles->session),
                             ChatTarget{entry.direct->first_member, entry.direct->second_member}};
  }
  auto room = chat_rules::server_room_target(view, chat);
  if (!room) return std::nullopt;
  return ChatServerContext{std::move(handles->http), std::move(room->session), ChatTarget{std::nullopt, room->room_id}};
}

bool AccountKeySet::contains(const client_core::session::AccountKey& key) const {
  for (const auto& held : m_keys) {
    if (held == key) return true;
  }
  return false;
}

bool message_tools::server::record_server_features(ChatPreview& view, const client_core::Capabilities& capabilities,
                                                   const client_core::session::AccountKey& key) {
  if (!view.message_tools) return false;
  auto on = [&](std::string_view name) {
    return client_core::supports_feature(capabilities.api_version, capabilities.features, name, 1);
  };
  // The conversations panel searches public servers on a server that lists them.
  if (on("community.public_guilds")) view.message_tools->capability_sets.public_guilds.insert(key);
  if (!on("messages.batch_details")) return false;
  MessageTools& tools = *view.message_tools;
  CapabilitySets& sets = tools.capability_sets;
  const std::pair<std::string_view, AccountKeySet*> recorded[] = {
      {"messages.scoped_search", &sets.scoped_search},
      {"messages.gif_material_search", &sets.gif_material_search},
      {"account.active_presence", &sets.active_presence},
      {"messages.delivery_modes", &sets.delivery_modes},
      {"messages.quote_offsets", &sets.quote_offsets},
      {"messages.reaction_inbox", nullptr},
      {"messages.reading_state", &sets.reading_state},
      {"messages.forwarding", &sets.forwarding},
      {"messages.saved", &sets.saved},
      {"message.gif_catalog", &sets.gif_catalog},
      {"message.animated_emoji", &sets.animated_emoji},
      {"message.voice", &sets.voice},
      {"message.voice_privacy", &sets.voice_privacy},
      {"message.voice_opus", &sets.voice_opus},
      {"messages.link_preview_proxy", &sets.link_preview_proxy},
  };
  for (const auto& [name, set] : recorded) {
    if (!on(name)) continue;
    if (set == nullptr) {
      tools.reaction_inbox_supported = true;
    } else {
      set->insert(key);
    }
  }
  sets.batch_details.insert(key);
  // The signed-in server's features are in: its chats have a server context
  // (the list shows typing and read marks from now on; the block that ends
  // with the session takes the mark with it).
  if (view.online && view.online->session && view.online->session->account_key() == key) tools.server_context = true;
  return true;
}

bool message_tools::server::chat_context_unchanged(const ChatPreview& view, std::size_t chat,
                                                   const client_core::session::AccountKey& key,
                                                   const ChatTarget& target) {
  const auto context = chat_server_context(view, chat);
  if (!context) return false;
  // Server URL, installation, cloud installation and own account: another
  // account on the same server, or another installation at the same
  // address, is another server session.
  if (!(context->session->account_key() == key)) return false;
  // A direct conversation never matches a room, and the other way round.
  return context->target == target;
}

bool message_tools::server::chat_server_announced(const ChatPreview& view, std::size_t chat,
                                                  AccountKeySet CapabilitySets::*set) {
  const auto context = chat_server_context(view, chat);
  if (!context || !view.message_tools) return false;
  const AccountKeySet& members = view.message_tools->capability_sets.*set;
  return members.size() != 0 && members.contains(context->session->account_key());
}

bool message_tools::server::chat_server_supports_reading_state(const ChatPreview& view, std::size_t chat) {
  return chat_server_announced(view, chat, &CapabilitySets::reading_state);
}

bool message_tools::server::chat_server_supports_batch_details(const ChatPreview& view, std::size_t chat) {
  return chat_server_announced(view, chat, &CapabilitySets::batch_details);
}

bool message_tools::server::chat_server_supports_gif_catalog(const ChatPreview& view, std::size_t chat) {
  return chat_server_announced(view, chat, &CapabilitySets::gif_catalog);
}

bool message_tools::server::chat_server_supports_delivery_modes(const ChatPreview& view, std::size_t chat) {
  return chat_server_announced(view, chat, &CapabilitySets::delivery_modes);
}

bool message_tools::server::chat_server_supports_scoped_search(const ChatPreview& view, std::size_t chat) {
  // Without an online session the search runs over the local chats.
  if (!view.online || !view.online->session) return true;
  return chat_server_announced(view, chat, &CapabilitySets::scoped_search);
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {

namespace {

constexpr std::string_view k_unknown_member = "Участник";

}  // namespace

std::string message_tools::server::author_display_name(const ChatPreview& view, std::size_t chat,
                                                       const protocol::Uuid& author, const protocol::Uuid& own) {
  if (author == own) return chat_rules::own_display_name(view);
  const ChatEntry& entry = view.chats[chat];
  if (entry.room) {
    for (const MemberEntry& member : view.communities[entry.room->community].members) {
      if (member.account_id == author) return member.display_name;
    }
    return std::string(k_unknown_member);
  }
  return entry.title;
}

void message_tools::server::store_viewer_media(ChatPreview& view, const ViewerRequestKey& key,
                                               std::optional<ViewerMedia> media, ViewContext& cx) {
  // A file for a closed or retargeted viewer is released unused.
  if (!view.message_tools) return;
  MediaViewerSlot& slot = view.message_tools->viewer;
  if (slot.state == MediaViewerSlot::State::Empty || !(slot.key == key)) return;
  slot.requested = false;
  if (media) {
    slot.media = std::move(*media);
    slot.state = MediaViewerSlot::State::FileStored;
  }
  cx.notify();
}

void message_tools::server::restart_message_details(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  VESKA_VERIFY(view.message_tools.has_value());
  const std::uint64_t generation = ++view.message_tools->details_generation;
  view.message_tools->server->details_awaited = chat;
  // Dropping the waiting debounce cancels it.
  view.message_tools->server->pending_details.reset();
  spawn_message_details_fetch(view, chat, generation, cx);
}

// The community settings ask this of the session's announced features.
bool server_supports_voice_privacy(const ChatPreview& view) {
  if (!view.online || view.online->community_session == nullptr || !view.message_tools) return false;
  return view.message_tools->capability_sets.voice_privacy.contains(view.online->community_session->account_key());
}

}  // namespace veska::desktop::chat_preview
