// The history search of one conversation: its hits (the loaded messages in
// the local example, the server record's results online), the server
// request with its pages, the opening of the search and of a hit.
//
// The local search walks every loaded message at each render, so each
// message's lower-cased text is kept beside it and lowered again only when
// the message is new or changed. The query is found from two of its bytes
// that are rare in the text: a plain find stalls on the lead bytes that
// Cyrillic text repeats every other byte, so the search looks for bytes
// that are neither such lead bytes nor spaces, sixteen positions at a time,
// and compares the whole query only where both turn up.

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::MessagePreview;
using client_core::message_actions::SearchKind;
using client_core::message_actions::SearchPage;

constexpr std::uint8_t k_search_no_kind = 255;

/// Whether `byte` tells little about a position in Cyrillic text: a space
/// or a two-byte lead of Cyrillic letters (0xD0, 0xD1).
constexpr bool common_byte(unsigned char byte) { return byte == ' ' || byte == 0xD0 || byte == 0xD1; }

/// A lower-cased query and two of its bytes the search looks for first: the
/// last byte that is not common (else the last byte) and another uncommon
/// one before it (else the first byte). Sixteen start positions are tried
/// at once for both bytes, and the whole query is compared only where both
/// turn up.
class Searcher {
 public:
  explicit Searcher(std::string_view query) : m_query(query) {
    if (m_query.empty()) return;
    m_anchor = m_query.size() - 1;
    for (std::size_t i = m_query.size(); i-- > 0;) {
      if (!common_byte(static_cast<unsigned char>(m_query[i]))) {
        m_anchor = i;
        break;
      }
    }
    m_second = 0;
    for (std::size_t i = 0; i < m_anchor; ++i) {
      if (!common_byte(static_cast<unsigned char>(m_query[i]))) {
        m_second = i;
        break;
      }
    }
  }

  [[nodiscard]] bool found_in(std::string_view text) const {
    if (m_query.empty()) return true;
    if (text.size() < m_query.size()) return false;
    const char* const data = text.data();
    // Match starts lie in [0, starts).
    const std::size_t starts = text.size() - m_query.size() + 1;
    std::size_t start = 0;
#if defined(__SSE2__)
    if (m_query.size() > 1) {
      const __m128i first = _mm_set1_epi8(m_query[m_anchor]);
      const __m128i second = _mm_set1_epi8(m_query[m_second]);
      for (; start + 16 <= starts; start += 16) {
        const __m128i at_anchor = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + m_anchor));
        const __m128i at_second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + m_second));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_anchor, first), _mm_cmpeq_epi8(at_second, second))));
        while (mask != 0) {
          const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
          if (std::memcmp(data + start + bit, m_query.data(), m_query.size()) == 0) return true;
          mask &= mask - 1;
        }
      }
    }
#endif
    // The rest: the anchor byte of a match lies in [first, last).
    const char wanted = m_query[m_anchor];
    const char* first = data + start + m_anchor;
    const char* const last = data + starts + m_anchor;
    while (first < last) {
      const void* hit = std::memchr(first, wanted, static_cast<std::size_t>(last - first));
      if (hit == nullptr) return false;
      const char* at = static_cast<const char*>(hit);
      if (std::memcmp(at - m_anchor, m_query.data(), m_query.size()) == 0) return true;
      first = at + 1;
    }
    return false;
  }

 private:
  std::string_view m_query;
  std::size_t m_anchor = 0;
  std::size_t m_second = 0;
};

/// The cache key of a chat's lowered attachment names (beside its lowered texts).
constexpr std::size_t k_names_key = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

/// The message's attachment names, each followed by a NUL (which no query holds).
void joined_names(const LoadedMessage& loaded, std::string& out) {
  out.clear();
  if (loaded.first_attachment) out.append(loaded.first_attachment->name).push_back('\0');
  for (const AttachmentItem& item : loaded.more_attachments) out.append(item.name).push_back('\0');
}

/// Whether the lower-cased name of one of the message's attachments holds
/// the query; the lowered names are kept in `entry` until the names change.
bool attachment_names_contain(const LoadedMessage& loaded, std::uint64_t position, LoweredText& entry,
                              std::string& scratch, const Searcher& searcher) {
  joined_names(loaded, scratch);
  if (scratch.empty()) return false;
  entry.refresh(position, scratch);
  return searcher.found_in(entry.searched());
}

/// The attachment records of one chat's messages, looked up from the newest
/// message back: while the positions asked for fall, one walk down the
/// chat's records answers them all (the list is in position order);
/// another order is looked up in the map.
class AttachmentLookup {
 public:
  using Records = std::map<std::pair<std::size_t, std::uint64_t>, LoadedMessage>;
  AttachmentLookup(const Records& records, std::size_t chat)
      : m_records(records), m_chat(chat), m_first(records.lower_bound({chat, 0})) {
    const auto end = records.lower_bound({chat + 1, 0});
    m_left = end != m_first;
    if (m_left) m_at = std::prev(end);
  }

  const LoadedMessage* find(std::uint64_t position) {
    if (position > m_last) {
      const auto found = m_records.find({m_chat, position});
      return found == m_records.end() ? nullptr : &found->second;
    }
    m_last = position;
    while (m_left && m_at->first.second > position) {
      if (m_at == m_first) {
        m_left = false;
      } else {
        --m_at;
      }
    }
    return m_left && m_at->first.second == position ? &m_at->second : nullptr;
  }

 private:
  const Records& m_records;
  std::size_t m_chat;
  Records::const_iterator m_first;
  /// The newest record not yet passed, while `m_left`.
  Records::const_iterator m_at;
  bool m_left = false;
  std::uint64_t m_last = std::numeric_limits<std::uint64_t>::max();
};

/// Asks for the bytes of `text` before they are read.
void prefetch_text(const std::string& text) {
  const char* const data = text.data();
  for (std::size_t at = 0; at < text.size() && at < 256; at += 64) __builtin_prefetch(data + at);
}

/// The text a server hit shows: the content and the matched file joined by
/// " · ", or only the file when the content is blank.
std::string server_hit_text(const MessagePreview& preview) {
  if (!preview.matched_file) return preview.content;
  if (base::trim_white_space(preview.content).empty()) return *preview.matched_file;
  return preview.content + " · " + *preview.matched_file;
}

}  // namespace

void LoweredText::refresh(std::uint64_t at, std::string_view text) {
  if (position == at && source == text) return;
  position = at;
  source = text;
  lowered = protocol::to_lower_full(text);
  same = lowered == source;
  if (same) std::string().swap(lowered);
}

void align_lowered_texts(std::vector<LoweredText>& cache, const std::vector<ChatMessage>& messages) {
  if (cache.size() == messages.size()) return;
  // Messages came or went (an older page, a deletion): keep the lowered
  // texts of the messages still there, by position.
  std::unordered_map<std::uint64_t, std::size_t> kept;
  kept.reserve(cache.size());
  for (std::size_t i = 0; i < cache.size(); ++i) kept.emplace(cache[i].position, i);
  std::vector<LoweredText> next(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (auto found = kept.find(messages[i].id); found != kept.end()) next[i] = std::move(cache[found->second]);
  }
  cache = std::move(next);
}

std::optional<std::string> history_author_filter(std::string_view text) {
  std::string_view author = base::trim_white_space(text);
  while (author.starts_with('@')) author.remove_prefix(1);
  if (author.empty()) return std::nullopt;
  return std::string(author);
}

std::optional<SearchKind> history_kind(std::uint8_t tag) {
  if (tag > static_cast<std::uint8_t>(SearchKind::Mention)) return std::nullopt;
  return static_cast<SearchKind>(tag);
}

std::string message_tools::search::history_search_query(const ChatPreview& view, const quirn::App& app) {
  if (!view.message_tools) return {};
  return std::string(base::trim_white_space(view.message_tools->find_in_chat_input.read(app).text()));
}

HistorySearchFilter message_tools::search::history_search_filter(const ChatPreview& view, const quirn::App& app) {
  if (!view.message_tools) return {};
  return HistorySearchFilter{history_author_filter(view.message_tools->history_author_input.read(app).text()),
                             history_kind(view.message_tools->history_filter_kind)};
}

std::vector<const ChatMessage*> message_tools::search::history_search_hits(ChatPreview& view, std::size_t chat,
                                                                           const quirn::App& app) {
  std::vector<const ChatMessage*> hits;
  if (!view.message_tools || chat >= view.chats.size()) return hits;
  MessageTools& tools = *view.message_tools;
  const std::string query = history_search_query(view, app);
  if (query.size() > k_history_query_limit) return hits;
  const HistoryPeriod& period = tools.history_period;
  if (query.empty() && period.empty()) {
    const HistorySearchFilter filter = history_search_filter(view, app);
    if (!filter.author && !filter.kind) return hits;
  }
  if (view.online) {
    const auto& record = tools.server_search;
    if (!record || record->chat != chat || record->query != query || record->from != period.from_ms ||
        record->until != period.until_ms) {
      return hits;
    }
    hits.reserve(record->results.size());
    for (const ChatMessage& message : record->results) hits.push_back(&message);
    return hits;
  }
  const std::vector<ChatMessage>& messages = view.chats[chat].messages;
  std::vector<LoweredText>& lowered = tools.history_text_cache[chat];
  align_lowered_texts(lowered, messages);
  std::vector<LoweredText>& names = tools.history_text_cache[chat | k_names_key];
  names.resize(messages.size());
  std::string scratch;
  const std::string lowered_query = protocol::to_lower_full(query);
  const Searcher searcher(lowered_query);
  AttachmentLookup attachments(tools.loaded_messages, chat);
  // The texts lie apart on the heap: their bytes are asked for a few
  // messages ahead of the search.
  constexpr std::size_t k_ahead = 6;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (i >= k_ahead) {
      const LoweredText& ahead = lowered[i - k_ahead];
      prefetch_text(messages[i - k_ahead].text);
      prefetch_text(ahead.source);
      if (!ahead.same) prefetch_text(ahead.lowered);
    }
    const ChatMessage& message = messages[i];
    if (period.from_ms && message.created_at_ms < *period.from_ms) continue;
    if (period.until_ms && message.created_at_ms >= *period.until_ms) continue;
    bool hit = lowered_query.empty();
    if (!hit) {
      LoweredText& entry = lowered[i];
      entry.refresh(message.id, message.text);
      // Unlowered text was just read whole to check it: it is searched while it is at hand.
      hit = searcher.found_in(entry.same ? std::string_view(message.text) : std::string_view(entry.lowered));
    }
    if (!hit) {
      const LoadedMessage* loaded = attachments.find(message.id);
      hit = loaded != nullptr && attachment_names_contain(*loaded, message.id, names[i], scratch, searcher);
    }
    if (hit) hits.push_back(&message);
  }
  return hits;
}

// --- The server search ---

void message_tools::search::start_history_search_request(ChatPreview& view, std::size_t chat, std::uint64_t generation,
                                                         ViewContext& cx) {
  request_history_search(view, chat, false, std::nullopt, generation, cx);
}

void message_tools::search::request_history_search(ChatPreview& root_view, std::size_t chat, bool next_page,
                                                   std::optional<protocol::Position> cursor, std::uint64_t generation,
                                                   ViewContext& cx) {
  if (!root_view.message_tools) return;
  MessageTools& tools = *root_view.message_tools;
  if (tools.history_search_generation != generation || !tools.server_search || tools.server_search->chat != chat ||
      tools.history_search_chat != chat) {
    return;
  }
  const ServerHistorySearch& record = *tools.server_search;
  std::string query = record.query;
  client_core::message_actions::SearchFilter filter{record.author, history_kind(record.kind)};
  const auto from = record.from;
  const auto until = record.until;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  // Without a server context the record keeps its flags.
  if (!context) return;
  if (!root_view.online) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  const client_core::session::AccountKey key = context->session->account_key();
  const ChatTarget target = context->target;
  ++tools.history_search_requests;
  spawn_background(
      root_view, cx,
      client_core::message_actions::search_messages(std::move(context->http), *context->session, std::move(*thread),
                                                    std::move(query), cursor, from, until, std::move(filter)),
      [chat, next_page, generation, key, target](ChatPreview& view, std::expected<SearchPage, ClientError> result,
                                                 ViewContext& vcx) {
        on_history_search_page(view, chat, next_page, generation, key, target, std::move(result), vcx);
      });
}

void message_tools::search::on_history_search_page(ChatPreview& view, std::size_t chat, bool next_page,
                                                   std::uint64_t generation,
                                                   const client_core::session::AccountKey& key,
                                                   const ChatTarget& target,
                                                   std::expected<SearchPage, ClientError> result, ViewContext& cx) {
  if (view.selected_chat != chat || !message_tools::server::chat_context_unchanged(view, chat, key, target) ||
      !view.message_tools)
    return;
  MessageTools& tools = *view.message_tools;
  if (tools.history_search_generation != generation || !message_tools::server::chat_server_context(view, chat)) return;
  auto& record = tools.server_search;
  if (!result) {
    if (record) {
      record->failed = true;
      record->loading = false;
      // A failed next page keeps what was shown.
      if (!next_page) record->results.clear();
    }
    cx.notify();
    return;
  }
  if (!record) {
    cx.notify();
    return;
  }
  const protocol::Uuid own = view.online && view.online->session != nullptr
                                 ? view.online->session->account_key().account_id
                                 : protocol::Uuid{};
  const std::string own_name = chat_rules::own_display_name(view);
  std::vector<ChatMessage> rows;
  rows.reserve(result->messages.size());
  for (const MessagePreview& preview : result->messages) {
    ChatMessage row;
    row.id = static_cast<std::uint64_t>(preview.position.value());
    row.created_at_ms = preview.created_at_ms;
    row.text = server_hit_text(preview);
    row.server_id = preview.id;
    row.author_id = preview.author_id;
    row.outgoing = !own.is_nil() && preview.author_id == own;
    // A room names its members as its member list knows them.
    row.author =
        row.outgoing ? own_name : message_tools::server::author_display_name(view, chat, preview.author_id, own);
    if (view.local_clock) {
      if (auto stamp = view.local_clock->local_stamp_at_millis(preview.created_at_ms)) {
        row.time_label = std::move(stamp->hour_minute);
        row.local_date = stamp->date;
      }
    }
    row.media_known = false;
    rows.push_back(std::move(row));
  }
  if (next_page) {
    std::ranges::move(rows, std::back_inserter(record->results));
  } else {
    record->results = std::move(rows);
  }
  record->appended = next_page;
  record->next_before = result->next_before;
  record->loading = false;
  record->failed = false;
  cx.notify();
}

void message_tools::search::load_next_history_page(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  auto& record = tools.server_search;
  if (!record || record->loading || !record->next_before) return;
  record->loading = true;
  request_history_search(view, record->chat, true, record->next_before, tools.history_search_generation, cx);
  cx.notify();
}

// --- Opening the search, a hit, the first hit ---

void message_tools::search::open_history_search(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.online &&
      (!view.selected_chat || !message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat)))
    return;
  if (view.selected_chat != chat || !view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  tools.chat_popup.reset();
  if (tools.history_search_chat == chat) {
    if (!tools.history_period_dialog) view.request_focus(tools.find_in_chat_input);
    cx.notify();
    return;
  }
  tools.history_search_chat = chat;
  view.chat_search_active = false;
  message_tools::state::invalidate_message_lookups(view, cx);
  cx.update_entity(tools.find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.replace_text_quietly("", icx);
  });
  cx.update_entity(tools.history_author_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.replace_text_quietly("", icx);
  });
  tools.clear_panel_focus();
  tools.history_period = HistoryPeriod{};
  tools.history_filter_kind = k_search_no_kind;
  view.request_focus(tools.find_in_chat_input);
  cx.notify();
}

void message_tools::search::open_search_result(ChatPreview& view, std::size_t chat, std::uint64_t message_id,
                                               ViewContext& cx) {
  if (view.selected_chat != chat || ask_operation(view.settings_operations->settings_shown, false, view)) return;
  // A shown community management card keeps the search as it is.
  if (view.profile_stack.shown >= 0) return;
  const std::vector<const ChatMessage*> hits = history_search_hits(view, chat, cx.app());
  if (std::ranges::none_of(hits, [&](const ChatMessage* hit) { return hit->id == message_id; })) return;
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  if (tools.history_search_chat != chat || tools.history_period_dialog) return;
  const std::string query = history_search_query(view, cx.app());
  tools.history_search_chat.reset();
  tools.history_period = HistoryPeriod{};
  tools.history_period_form.reset();
  tools.history_period_error.reset();
  message_tools::state::invalidate_message_lookups(view, cx);
  tools.current_match = MessageRef{chat, message_id};
  run_operation(view.message_list_operations->jump_to_message, view, chat, message_id, cx);
  run_operation(view.message_list_operations->highlight_search_jump, view, chat, message_id, query, cx);
  if (view.chats[chat].may_write) view.request_focus(message_tools::composer::chat_composer_input(view, chat));
  cx.notify();
}

void message_tools::search::open_first_search_hit(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_search_chat) return;
  const std::size_t chat = *view.message_tools->history_search_chat;
  const std::vector<const ChatMessage*> hits = history_search_hits(view, chat, cx.app());
  if (hits.empty()) return;
  open_search_result(view, chat, hits.front()->id, cx);
}

void message_tools::search::step_history_match(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                               ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->current_match = MessageRef{chat, position};
  run_operation(view.message_list_operations->jump_to_message, view, chat, position, cx);
  run_operation(view.message_list_operations->highlight_search_jump, view, chat, position,
                history_search_query(view, cx.app()), cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
