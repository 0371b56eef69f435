#pragma once

/// The drafts the service keeps for the user: the records, the rule a
/// fetched list must pass, the fetch of the whole list and the write of one
/// thread's draft.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::drafts {

namespace json = protocol::json;
using protocol::Uuid;

enum class DraftScope : std::uint8_t { Dm, Room };
const json::EnumDesc& json_enum(json::Tag<DraftScope>);

/// One unsent draft kept by the service; the interface files it under
/// "dm:" or "room:" followed by `thread_id`.
struct DraftEntry {
  DraftScope scope = DraftScope::Dm;
  Uuid thread_id;  ///< one identifier for both scopes, never a conversation key
  std::string content;
  std::int64_t updated_at_ms = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const DraftEntry&, const DraftEntry&) = default;
};

/// The drafts the service keeps for the account.
struct DraftList {
  std::vector<DraftEntry> drafts;

  static const json::RecordDesc& json_record();
  friend bool operator==(const DraftList&, const DraftList&) = default;
};

/// At most 200 drafts, each with a valid-length, non-blank text and a
/// stamp not below 0.
[[nodiscard]] bool drafts_ok(const std::vector<DraftEntry>& drafts);

/// The byte limit of the draft list answer.
inline constexpr std::size_t k_drafts_limit = 3332096;

/// GET /api/v1/social/drafts: at most 200 non-blank drafts; a list that
/// breaks `drafts_ok` is refused whole with "Некорректный ответ сервера
/// переписки".
[[nodiscard]] runtime::Async<std::expected<std::vector<DraftEntry>, ClientError>> fetch_drafts(ApiClient api,
                                                                                             session::Session session);

/// PUT {thread}/draft with {"content","updated_at_ms"}; an empty text is
/// stored as an empty draft, not deleted. 204 required.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> put_draft(ApiClient api, session::Session session,
                                                                        message_actions::ForwardThread thread,
                                                                        std::string content,
                                                                        std::int64_t updated_at_ms);

}  // namespace veska::client_core::drafts
