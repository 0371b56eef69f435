#pragma once

/// Finding people to talk to, keeping a conversation's peer as a contact,
/// and older pages of a direct history.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/dm/person.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/dm_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::dm {

inline constexpr const char* k_bad_people_query = "Некорректный запрос поиска людей";
inline constexpr const char* k_bad_people_answer = "Некорректный ответ поиска людей";
inline constexpr std::size_t k_people_search_limit = 15360;
inline constexpr std::size_t k_people_search_max = 15;

/// The query as it is sent: white-space runs made single spaces, the ends
/// trimmed. None when it is refused: after an optional leading "@", another
/// "@" or a control character, or fewer than 3 (5 after "@") or more than
/// 101 characters, the "@" not counted.
[[nodiscard]] std::optional<std::string> people_query(std::string_view text);

/// Whether a people-search answer may be shown: at most 15 entries, none of
/// them the own account, user names of 5–32 bytes of a–z, 0–9 and "_",
/// display names of at most 101 characters, no account twice.
[[nodiscard]] bool people_answer_ok(const std::vector<PersonMatch>& people, const Uuid& own_account);

/// GET /api/v1/dm/people?q=…: a refused query fails with Incompatible
/// "Некорректный запрос поиска людей" before anything is sent; an answer
/// breaking a rule of `people_answer_ok` with "Некорректный ответ поиска людей".
[[nodiscard]] runtime::Async<std::expected<std::vector<PersonMatch>, ClientError>> search_people(ApiClient api,
                                                                                               session::Session session,
                                                                                               std::string text);

/// PUT /api/v1/dm/conversations/{key}/contact, no body, exactly 204.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> keep_contact(ApiClient api, session::Session session,
                                                                           DmKey conversation);

/// `fetch_history` with its `before` cursor at `position`.
[[nodiscard]] runtime::Async<std::expected<HistoryPage, ClientError>> fetch_history_before(ApiClient api,
                                                                                         session::Session session,
                                                                                         DmKey conversation,
                                                                                         Position position);

}  // namespace veska::client_core::dm
