/*
 * Searches for people by typed text, marks a conversation as a contact and reads earlier history
 * of a conversation. A search first turns the text into a query, and a text that fails never leads
 * to a request. The answer is decoded and checked as a whole, so the caller gets a full list or an
 * error. The other operations add no checks and pass their arguments on to the shared helpers.
 */
#include "veska/client_core/dm/people.hpp"

#include <set>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::client_core::dm {

using endpoint::Call;

namespace {

// Limits in decoded characters, both ends included.
constexpr std::size_t k_query_min_chars = 3;
constexpr std::size_t k_handle_query_min_chars = 5;
constexpr std::size_t k_query_max_chars = 101;
constexpr std::size_t k_display_name_max_chars = 101;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Advances by each decoded length, so a character of several bytes counts once. Every length must
// be above zero or the loop would not end.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) offset += protocol::decode_char_at(text, offset).length;
  return count;
}

bool username_ok(std::string_view name) {
  // Bytes equal characters here, since the loop below lets only ASCII through.
  if (name.size() < 5 || name.size() > 32) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

// The leading '@' stays in the returned query but is not counted: "@anna" has 4 characters and
// fails the handle minimum of 5, while "anna" passes the plain minimum of 3. A second '@' or a
// control character refuses the text.
std::optional<std::string> people_query(std::string_view text) {
  std::string query = protocol::normalize_whitespace(text);
  std::string_view rest = query;
  const bool handle = rest.starts_with('@');
  if (handle) rest.remove_prefix(1);
  std::size_t chars = 0;
  for (std::size_t offset = 0; offset < rest.size(); ++chars) {
    const auto c = protocol::decode_char_at(rest, offset);
    if (c.value == U'@' || is_control(c.value)) return std::nullopt;
    offset += c.length;
  }
  if (chars < (handle ? k_handle_query_min_chars : k_query_min_chars) || chars > k_query_max_chars) return std::nullopt;
  return query;
}

// One bad entry refuses the whole list; an empty list passes.
bool people_answer_ok(const std::vector<PersonMatch>& people, const Uuid& own_account) {
  if (people.size() > k_people_search_max) return false;
  std::set<Uuid> seen;
  for (const auto& person : people) {
    // The insert is the last test and also the duplicate check: it yields false when an earlier
    // entry had the same account.
    if (person.account_id == own_account || !username_ok(person.username) ||
        char_count(person.display_name) > k_display_name_max_chars || !seen.insert(person.account_id).second) {
      return false;
    }
  }
  return true;
}

runtime::Async<std::expected<std::vector<PersonMatch>, ClientError>> search_people(ApiClient api, session::Session session,
                                                                                  std::string text) {
  auto query = people_query(text);
  if (!query) co_return std::unexpected(ClientError::incompatible(k_bad_people_query));
  // A copy, because `own_account` returns a reference into the session, which is moved away before
  // the check runs.
  const Uuid own = endpoint::own_account(session);
  Call call{.path = "/api/v1/dm/people", .query = {{"q", std::move(*query)}}, .limit = k_people_search_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return endpoint::decode_checked<std::vector<PersonMatch>>(
      body, k_bad_people_answer, [&](const std::vector<PersonMatch>& people) { return people_answer_ok(people, own); });
}

runtime::Async<std::expected<void, ClientError>> keep_contact(ApiClient api, session::Session session, DmKey conversation) {
  // No limit is set, since `send_write` does not use one.
  Call call{.method = HttpMethod::Put, .path = "/api/v1/dm/conversations/" + conversation.to_string() + "/contact"};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<HistoryPage, ClientError>> fetch_history_before(ApiClient api, session::Session session,
                                                                            DmKey conversation, Position position) {
  co_return co_await fetch_history(std::move(api), std::move(session), std::move(conversation), position, Peek::No);
}

}  // namespace veska::client_core::dm
