#include "veska/client_core/blocks/blocks.hpp"

#include <iterator>
#include <utility>

#include "session/endpoint_call.hpp"
#include "session/page_queries.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/page_checks.hpp"

namespace veska::client_core::blocks {

using endpoint::Call;

namespace {

/// The refusal text of a page that breaks a rule, as every social answer words it.
constexpr const char* k_bad_page = "Некорректный ответ сервера переписки";

}  // namespace

const json::RecordDesc& BlockEntry::json_record() {
  static const json::RecordDesc desc("BlockEntry", {
      json::required("account_id", &BlockEntry::account_id),
      json::required("username", &BlockEntry::username),
      json::defaulted("display_name", &BlockEntry::display_name),
  });
  return desc;
}

const json::RecordDesc& BlockPage::json_record() {
  static const json::RecordDesc desc("BlockPage", {
      json::required("blocked", &BlockPage::blocked),
      json::defaulted("next_after", &BlockPage::next_after),
  });
  return desc;
}

runtime::Async<std::expected<std::vector<BlockEntry>, ClientError>> list_blocked_accounts(ApiClient api,
                                                                                         session::Session session) {
  std::optional<Uuid> cursor;
  std::vector<BlockEntry> entries;
  for (int pages = 1;; ++pages) {
    Call call{.path = "/api/v1/social/blocks", .query = queries::uuid_after_pair(cursor), .limit = k_blocks_limit};
    VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await endpoint::fetch_body(api, session, std::move(call)));
    VESKA_CO_ASSIGN_OR_RETURN(BlockPage page, decode_answer<BlockPage>(body));
    if (page.blocked.size() > k_block_page_entries) co_return std::unexpected(ClientError::incompatible(k_bad_page));
    std::move(page.blocked.begin(), page.blocked.end(), std::back_inserter(entries));
    if (!page.next_after) co_return entries;
    if (!page_checks::cursor_moves_forward(cursor, *page.next_after)) {
      co_return std::unexpected(ClientError::incompatible(k_bad_page));
    }
    cursor = page.next_after;
    // The service may name further pages; one call stops after 20 and keeps what it has.
    if (pages >= page_checks::k_max_block_pages) co_return entries;
  }
}

runtime::Async<std::expected<void, ClientError>> set_blocked(ApiClient api, session::Session session, Uuid account,
                                                             Blocking blocking) {
  std::string path = "/api/v1/social/blocks/";
  account.append_to(path);
  Call call{.method = blocking == Blocking::Block ? HttpMethod::Put : HttpMethod::Delete, .path = std::move(path)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace veska::client_core::blocks
