// The conversations panel's walks and the people search: which chats the
// list shows and which match the chat search, the restart of the people and
// public server search on every change of `chat-search`, and the two
// answers' closures, which keep only the current generation's results.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The other participant of a direct chat, when the own account is one of the two.
std::optional<protocol::Uuid> direct_peer(const DirectChat& direct, const protocol::Uuid& own) {
  if (direct.first_member == own) return direct.second_member;
  if (direct.second_member == own) return direct.first_member;
  return std::nullopt;
}

/// A UUID as two machine words, for the walk's blocked list.
std::pair<std::uint64_t, std::uint64_t> id_words(const protocol::Uuid& id) {
  std::pair<std::uint64_t, std::uint64_t> words;
  std::memcpy(&words.first, id.bytes().data(), sizeof words.first);
  std::memcpy(&words.second, id.bytes().data() + sizeof words.first, sizeof words.second);
  return words;
}

bool contains_needle(std::string_view text, std::string_view needle) {
  return needle.empty() || protocol::to_lower_full(text).find(needle) != std::string::npos;
}

/// Whether chat `chat`'s name `which` (0 the title, 1 a direct chat's user
/// name), lower-cased, holds `needle`; the lowered name is kept for the next
/// keystroke.
bool chat_name_holds(const ChatPreview& view, std::size_t chat, std::size_t which, std::string_view name,
                     std::string_view needle) {
  if (needle.empty()) return true;
  auto& names = view.chat_search_names;
  // Sized to the list, so the names of chats that went are not kept.
  if (names.size() != view.chats.size()) names.resize(view.chats.size());
  LoweredText& lowered = names[chat][which];
  lowered.refresh(chat, name);
  return lowered.searched().find(needle) != std::string::npos;
}

/// `matches` with the communities whose names hold `needle` (the lower-cased
/// `query`) added in community list order.
ChatSearchMatches with_matching_communities(const ChatPreview& view, std::string_view query, std::string_view needle,
                                            ChatSearchMatches matches) {
  // A nickname query finds people, never communities.
  if (base::trim_white_space(query).starts_with('@')) return matches;
  for (std::size_t community = 0; community < view.communities.size(); ++community) {
    if (!view.communities[community].hidden && contains_needle(view.communities[community].name, needle)) {
      matches.communities.push_back(community);
    }
  }
  return matches;
}

}  // namespace

message_tools::search::ChatListWalk::ChatListWalk(const ChatPreview& view) : m_view(view) {
  if (!view.online || !view.online->session || view.direct_chats.blocked_peers.empty()) return;
  m_own = view.online->session->account_id();
  m_blocked.reserve(view.direct_chats.blocked_peers.size());
  for (const auto& [id, name] : view.direct_chats.blocked_peers) m_blocked.push_back(id_words(id));
  std::ranges::sort(m_blocked);
}

bool message_tools::search::ChatListWalk::peer_blocked(const DirectChat& direct) const {
  if (!m_own) return false;
  const auto peer = direct_peer(direct, *m_own);
  return peer && std::ranges::binary_search(m_blocked, id_words(*peer));
}

std::optional<std::size_t> message_tools::search::next_listed_chat(const ChatListWalk& walk, std::size_t from) {
  const ChatPreview& view = walk.view();
  for (std::size_t chat = from; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    // Community rooms are listed under their community, never here.
    if (entry.room) continue;
    if (entry.direct && !entry.favourites && walk.peer_blocked(*entry.direct)) continue;
    return chat;
  }
  return std::nullopt;
}

std::optional<std::size_t> message_tools::search::next_matching_chat(const ChatListWalk& walk, std::size_t from,
                                                                     std::string_view needle) {
  const ChatPreview& view = walk.view();
  for (auto chat = next_listed_chat(walk, from); chat; chat = next_listed_chat(walk, *chat + 1)) {
    const ChatEntry& entry = view.chats[*chat];
    // The rail's hiding of entries comes with the rail; until then every entry shows.
    if (chat_name_holds(view, *chat, 0, entry.title, needle)) return chat;
    if (entry.direct && !entry.direct->username.empty() &&
        chat_name_holds(view, *chat, 1, entry.direct->username, needle)) {
      return chat;
    }
  }
  return std::nullopt;
}

std::int64_t message_tools::search::chat_last_activity(const ChatPreview& view, std::size_t chat) {
  const ChatEntry& entry = view.chats[chat];
  std::int64_t latest = entry.messages.empty() ? 0 : entry.messages.back().created_at_ms;
  if (entry.direct) latest = std::max(latest, entry.direct->last_activity_ms);
  if (const auto draft = message_tools::delivery_modes::draft_activity_time(view, chat))
    latest = std::max(latest, *draft);
  return latest;
}

ChatSearchMatches message_tools::search::chat_search_matches(const ChatPreview& view, std::string_view query,
                                                             MatchOrder order) {
  ChatSearchMatches matches;
  const std::string needle = chat_search_needle(query);
  // The list is made on every frame: sized once, not grown step by step.
  matches.chats.reserve(view.chats.size());
  const ChatListWalk walk(view);
  if (needle.empty()) {
    // Without a query every listed chat matches: no name is looked at.
    for (auto chat = next_listed_chat(walk, 0); chat; chat = next_listed_chat(walk, *chat + 1))
      matches.chats.push_back(*chat);
  } else {
    for (auto chat = next_matching_chat(walk, 0, needle); chat; chat = next_matching_chat(walk, *chat + 1, needle))
      matches.chats.push_back(*chat);
  }
  if (order == MatchOrder::ChatIndex) return with_matching_communities(view, query, needle, std::move(matches));
  // Newest activity first, the lower index first on equal times. The chats
  // are found in index order, so ordering by both keys gives what a stable
  // sort by time would, without its buffer; the keyed list is kept from call
  // to call, as a fresh buffer of a long list costs more than the walk.
  thread_local std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.clear();
  for (const std::size_t chat : matches.chats) keyed.emplace_back(chat_last_activity(view, chat), chat);
  const auto newer = [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
  // Mostly its chats are in order already.
  if (!std::is_sorted(keyed.begin(), keyed.end(), newer)) {
    std::sort(keyed.begin(), keyed.end(), newer);
    for (std::size_t i = 0; i < keyed.size(); ++i) matches.chats[i] = keyed[i].second;
  }
  return with_matching_communities(view, query, needle, std::move(matches));
}

std::optional<std::size_t> message_tools::search::next_people_result_row(const ChatPreview& view, std::size_t from,
                                                                         const std::vector<std::size_t>& matching) {
  if (!view.people_search_answers.people) return std::nullopt;
  const auto& people = *view.people_search_answers.people;
  const std::optional<protocol::Uuid> own =
      view.online && view.online->session ? std::optional(view.online->session->account_id()) : std::nullopt;
  for (std::size_t at = from; at < people.size(); ++at) {
    const protocol::Uuid& person = people[at].account_id;
    if (direct_chats::is_peer_blocked(view, person)) continue;
    // A person already listed as the peer of a matching conversation is shown once, as that conversation.
    const bool listed = own && std::ranges::any_of(matching, [&](std::size_t chat) {
                          return chat < view.chats.size() && view.chats[chat].direct &&
                                 direct_peer(*view.chats[chat].direct, *own) == person;
                        });
    if (!listed) return at;
  }
  return std::nullopt;
}

bool message_tools::search::public_guilds_available(const ChatPreview& view) {
  return view.online && view.online->session && view.message_tools &&
         view.message_tools->capability_sets.public_guilds.contains(view.online->session->account_key());
}

void message_tools::search::run_people_search(ChatPreview& view, ViewContext& cx) {
  // Every restart drops what the previous text found and goes back to the top of the list.
  view.people_search_state = PeopleSearchState::Hint;
  view.people_search_answers = {};
  view.public_communities_failed = false;
  view.chat_list_scroll.set_offset({0, 0});
  // A conversation being opened for the previous text is not selected any more.
  ++view.direct_chats.people_search_generation;
  const std::string text = view.chat_search_input ? cx.read(*view.chat_search_input).text() : std::string();
  std::optional<std::string> people;
  std::optional<std::string> servers;
  if (view.online && view.online->session) {
    people = people_search_query(text);
    if (public_guilds_available(view)) servers = public_server_query(text);
  }
  if (!people && !servers) {
    // Nothing to search: a waiting start of the previous text is cancelled.
    ++view.people_search_generation;
    view.people_search_task = quirn::Task<void>();
    return;
  }
  if (people) view.people_search_state = PeopleSearchState::Searching;
  message_tools::state::arm_people_search_requests(view, std::move(servers), std::move(people), cx);
}

void message_tools::search::on_people_found(
    ChatPreview& view, std::uint64_t generation,
    std::expected<std::vector<client_core::dm::PersonMatch>, client_core::ClientError> result, ViewContext& cx) {
  if (view.people_search_generation != generation) return;
  if (result) {
    view.people_search_answers.people = std::move(*result);
    view.people_search_state = PeopleSearchState::Results;
    for (const client_core::dm::PersonMatch& person : *view.people_search_answers.people) {
      if (person.avatar_id && !person.avatar_id->is_nil())
        run_operation(view.profiles_operations->load_missing_avatars, view, person.account_id, *person.avatar_id, cx);
    }
  } else if (result.error().status_code() == 404) {
    view.people_search_state = PeopleSearchState::NeedWholeNick;
  } else {
    // A refused session ends through the sign-in screen and leaves the state as it was.
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    view.people_search_state = PeopleSearchState::Unavailable;
  }
  cx.notify();
}

void message_tools::search::on_public_communities_loaded(
    ChatPreview& view, std::uint64_t generation,
    std::expected<std::vector<client_core::communities::PublicGuild>, client_core::ClientError> result,
    ViewContext& cx) {
  if (view.people_search_generation != generation) return;
  if (result) {
    view.people_search_answers.communities = std::move(*result);
  } else {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    view.public_communities_failed = true;
  }
  cx.notify();
}

void install_chat_search_hooks(RootHooks& hooks) {
  hooks.run_people_search = [](ChatPreview& view, ViewContext& cx) {
    message_tools::search::run_people_search(view, cx);
    cx.notify();
  };
  hooks.fetch_message_link = [](ChatPreview& view, const protocol::MessageLink& link, ViewContext& cx) {
    run_operation(view.pins_operations->fetch_linked_message, view, link, cx);
  };
  // A banner's message opens through the same lookup.
  hooks.fetch_linked_message = [](ChatPreview& view, const notification_banner::BannerTarget& target, ViewContext& cx) {
    protocol::MessageLink link;
    link.message = target.fourth;
    if (target.first) {
      const auto key = protocol::DmKey::create(*target.first, target.second);
      if (!key) return;
      link.thread = *key;
    } else {
      link.thread = target.second;
    }
    run_operation(view.pins_operations->fetch_linked_message, view, std::move(link), cx);
  };
}

}  // namespace veska::desktop::chat_preview
