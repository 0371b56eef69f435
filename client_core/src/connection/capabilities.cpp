/*
 * Describes the server's capabilities in JSON and fetches them over a connection that is
 * revalidated first. The answer is then compared with what that revalidation reported, so both
 * must come from the same installation and API version.
 */
#include "veska/client_core/connection/capabilities.hpp"

#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/client_core/connection/exchange.hpp"

namespace veska::client_core {

namespace json = protocol::json;

const json::RecordDesc& Capabilities::json_record() {
  static const json::RecordDesc desc("Capabilities", {
      json::required("api_version", &Capabilities::api_version),
      json::required("installation_id", &Capabilities::installation_id),
      json::required("features", &Capabilities::features),
  });
  return desc;
}

// Uses the base URL from the revalidated connection, not the one passed in.
runtime::Async<std::expected<Capabilities, ClientError>> fetch_capabilities(ApiClient api, Connection connection) {
  auto fresh = co_await revalidate_connection(api, std::move(connection));
  if (!fresh) co_return std::unexpected(std::move(fresh).error());
  PreparedRequest request(api.http, HttpMethod::Get, with_path(fresh->base_url, "/api/v1/capabilities"));
  auto response = co_await send_prepared(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  // The status is looked at before the body because a 404 is not a failure here: the server counts
  // as having no optional features, and version and id are taken from the revalidated connection.
  if (response->status() == 404) {
    co_return Capabilities{fresh->info.api_version, fresh->info.installation_id, {}};
  }
  auto capabilities = co_await read_json<Capabilities>(std::move(*response), 8192);
  if (!capabilities) co_return std::unexpected(std::move(capabilities).error());
  // Checked before the version, so an answer from another installation is reported as such even if
  // its version differs too.
  if (capabilities->installation_id != fresh->info.installation_id) {
    co_return std::unexpected(ClientError::different_installation());
  }
  if (capabilities->api_version != fresh->info.api_version) {
    co_return std::unexpected(ClientError::incompatible("Неподдерживаемая версия возможностей Veska"));
  }
  co_return std::move(*capabilities);
}

}  // namespace veska::client_core
