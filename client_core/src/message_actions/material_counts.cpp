/*
 * Chooses where the material counts come from by what the server offers: its own counts first,
 * then a count over the history, and last the counts the caller brought along. The capabilities
 * are fetched before that choice, and a failure there ends the whole call.
 */
#include "veska/client_core/message_actions/material_counts.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/client_core/connection/feature_rules.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"

namespace veska::client_core::message_actions {

runtime::Async<std::expected<Counts, ClientError>> load_material_counts(
    ApiClient api, MaterialCountsRequest request, std::shared_ptr<HistoryMaterialCounter> history) {
  VESKA_CO_ASSIGN_OR_RETURN(const Capabilities capabilities,
                            co_await fetch_capabilities(api, request.session.connection()));
  const auto offered = [&](std::string_view name) {
    return supports_feature(capabilities.api_version, capabilities.features, name, 1);
  };
  const bool server_counts = offered("messages.material_counts");
  const bool scoped_search = offered("messages.scoped_search");

  if (server_counts) {
    std::expected<Counts, ClientError> fetched;
    if (request.community) {
      fetched = co_await fetch_guild_material_counts(api, request.session, *request.community);
    } else {
      // Without a community only the first thread is counted, so the request must hold at least
      // one thread here.
      fetched = co_await fetch_thread_material_counts(api, request.session, request.threads.front());
    }
    if (!fetched) co_return fetched;
    Counts counts = std::move(*fetched);
    // Completing voices needs all three: the server gave none, the caller asked for them, and
    // there is some audio. With audio at 0 voices stays empty.
    if (counts.voices || !request.complete_voices || counts.audio == 0) co_return counts;
    // The server left voices out: completed from history when it can be,
    // else from what the interface counted; the other six stay the server's.
    std::optional<std::uint64_t> voices = request.local_counts.voices;
    if (scoped_search) {
      auto counted = co_await history->count_materials_from_history(request.session, request.threads);
      // A failed history count does not fail the call. With 2 local voices and 3 from history the
      // result is 3; if the history count fails it is 2.
      if (counted && counted->voices) voices = counted->voices;
    }
    counts.voices = voices;
    co_return counts;
  }
  if (scoped_search) {
    // Here history is the only source, so its error does reach the caller.
    co_return co_await history->count_materials_from_history(std::move(request.session), std::move(request.threads));
  }
  co_return request.local_counts;
}

}  // namespace veska::client_core::message_actions
