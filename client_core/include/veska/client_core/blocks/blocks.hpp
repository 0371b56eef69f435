#pragma once

/// The accounts the user has blocked: the records, the paged list and the
/// block and unblock writes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::blocks {

namespace json = protocol::json;
using protocol::Uuid;

/// One account that the user has blocked.
struct BlockEntry {
  Uuid account_id;
  std::string username;
  std::optional<std::string> display_name;

  static const json::RecordDesc& json_record();
  friend bool operator==(const BlockEntry&, const BlockEntry&) = default;
};

/// One page of the blocked accounts.
struct BlockPage {
  std::vector<BlockEntry> blocked;
  std::optional<Uuid> next_after;

  static const json::RecordDesc& json_record();
  friend bool operator==(const BlockPage&, const BlockPage&) = default;
};

/// The byte limit of one page of blocked accounts.
inline constexpr std::size_t k_blocks_limit = 65536;
/// The most entries one page may hold.
inline constexpr std::size_t k_block_page_entries = 50;

/// GET /api/v1/social/blocks[?after=…], page after page (at most 20),
/// joined. A page of more than 50 entries, or a cursor that does not move
/// forward, is refused with "Некорректный ответ сервера переписки".
[[nodiscard]] runtime::Async<std::expected<std::vector<BlockEntry>, ClientError>> list_blocked_accounts(
    ApiClient api, session::Session session);

/// What `set_blocked` does to the account.
enum class Blocking : std::uint8_t { Block, Unblock };

/// PUT (block) or DELETE (unblock) /api/v1/social/blocks/{account}; 204 required.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> set_blocked(ApiClient api, session::Session session,
                                                                          Uuid account, Blocking blocking);

}  // namespace veska::client_core::blocks
