/*
 * Probes a server for its instance record, decides whether this client can use it, and caches the
 * accepted answer by base URL. An address is normalised first, then fetched and checked, and a
 * passing answer is remembered; a failed probe or a changed record drops the cached entry.
 * `resolve_server` is the cheap way in, going to the network only when the cached answer is stale,
 * absent or different. The cache is held through a shared pointer and guarded by its own mutex.
 */
#include "veska/client_core/connection/server.hpp"

#include <chrono>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "connection/instance_wire.hpp"
#include "veska/protocol/origin.hpp"

#ifndef VESKA_CLOUD_API_ORIGIN
// Both defaults end in a slash, because origins are compared as whole strings and paths such as
// `i/` are appended directly.
#define VESKA_CLOUD_API_ORIGIN "https://api.veska.invalid/"
#endif
#ifndef VESKA_SITE_ORIGIN
#define VESKA_SITE_ORIGIN "https://veska.invalid/"
#endif

namespace veska::client_core {

namespace {

constexpr std::size_t k_probe_limit = 8192;

}  // namespace

std::expected<InstanceInfo, json::ReadError> InstanceInfo::deserialize(std::string_view text) {
  VESKA_ASSIGN_OR_RETURN(auto wire, json::deserialize<detail::InstanceWire>(text));
  return wire.info();
}

void InstanceInfo::serialize(json::Writer& writer) const {
  writer.begin_object();
  json::serialize_field(writer, "api_version", api_version);
  json::serialize_field(writer, "installation_id", installation_id);
  json::serialize_field(writer, "mode", hosting.mode);
  // The id is written only for a community installation that has one; otherwise the key is left
  // out.
  if (hosting.mode == HostingMode::Community && hosting.cloud_installation_id) {
    json::serialize_field(writer, "cloud_installation_id", *hosting.cloud_installation_id);
  }
  writer.end_object();
}

std::string InstanceInfo::to_json() const {
  std::string out;
  json::Writer writer(out);
  serialize(writer);
  return out;
}

void ServerCache::remember(const Connection& connection) {
  const auto now = m_clock->now();
  std::lock_guard lock(m_mutex);
  m_entries.insert_or_assign(connection.base_url, Entry{connection.info, now});
}

void ServerCache::forget(std::string_view base_url) {
  std::lock_guard lock(m_mutex);
  if (auto found = m_entries.find(std::string(base_url)); found != m_entries.end()) m_entries.erase(found);
}

bool ServerCache::is_fresh(const Connection& connection) const {
  const auto now = m_clock->now();
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(connection.base_url);
  // An entry for the same URL but with another record does not count as fresh, so the server is
  // probed again.
  if (found == m_entries.end() || !(found->second.info == connection.info)) return false;
  // The cast drops fractions of a second: an entry stays fresh until the full `k_fresh_seconds`
  // have passed.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.probed_at).count();
  return age < k_fresh_seconds;
}

bool ServerCache::contains(std::string_view base_url) const {
  std::lock_guard lock(m_mutex);
  return m_entries.contains(std::string(base_url));
}

ApiClient ApiClient::with_client(HttpClient http) {
  auto servers = std::make_shared<ServerCache>(http.clock());
  return ApiClient{std::move(http), std::move(servers)};
}

std::expected<ApiClient, HttpError> build_http_client(HttpClientOptions options) {
  VESKA_ASSIGN_OR_RETURN(auto http, HttpClient::create(std::move(options)));
  return ApiClient::with_client(std::move(http));
}

std::string web_lookup_user_agent(std::string_view origin) {
  if (origin.ends_with('/')) origin.remove_suffix(1);
  std::string out = "Veska (+";
  out += origin;
  out += ')';
  return out;
}

const std::optional<HttpClient>& web_lookup_client() {
  // A function-local static: concurrent first callers wait for the one build.
  static const std::optional<HttpClient> client = []() -> std::optional<HttpClient> {
    HttpClientOptions options;
    options.timeout = k_web_lookup_timeout;
    options.user_agent = web_lookup_user_agent(site_origin());
    auto built = HttpClient::create(std::move(options));
    // A failed build is kept too: later calls get the same empty optional and do not try again.
    if (!built) return std::nullopt;
    return std::move(*built);
  }();
  return client;
}

std::string_view default_cloud_api_origin() noexcept { return VESKA_CLOUD_API_ORIGIN; }
std::string_view site_origin() noexcept { return VESKA_SITE_ORIGIN; }

runtime::Async<std::expected<Connection, ClientError>> fetch_instance_info(ApiClient api, std::string base_url) {
  PreparedRequest request(api.http, HttpMethod::Get, with_path(base_url, "/api/v1/instance"));
  auto info = co_await send_json<InstanceInfo>(std::move(request), k_probe_limit);
  if (!info) co_return std::unexpected(std::move(info).error());
  if (info->api_version != 1) co_return std::unexpected(ClientError::incompatible("Неподдерживаемая версия API Veska"));
  // A community record can be well formed and is still refused here, so `connect_address` does not
  // put it into the cache.
  if (info->hosting.mode == HostingMode::Community) {
    co_return std::unexpected(ClientError::incompatible("Этот режим установки Veska больше не поддерживается"));
  }
  co_return Connection{std::move(*info), std::move(base_url)};
}

runtime::Async<std::expected<Connection, ClientError>> connect_address(ApiClient api, std::string address) {
  const auto parsed = protocol::parse_origin(address);
  if (!parsed) co_return std::unexpected(ClientError::origin());
  const auto origin = std::optional<std::string>(parsed->href());
  auto connection = co_await fetch_instance_info(api, *origin);
  if (!connection) {
    // A failed probe drops the entry whatever the cause, so the next `resolve_server` for this URL
    // has to probe.
    api.servers->forget(*origin);
    co_return std::unexpected(std::move(connection).error());
  }
  api.servers->remember(*connection);
  co_return std::move(*connection);
}

runtime::Async<std::expected<Connection, ClientError>> revalidate_connection(ApiClient api, Connection connection) {
  auto fresh = co_await fetch_instance_info(api, connection.base_url);
  if (!fresh) {
    api.servers->forget(connection.base_url);
    co_return std::unexpected(std::move(fresh).error());
  }
  // A valid answer from the same URL is not enough: if the record differs from the one the caller
  // holds, the caller gets an error and not the new connection.
  if (!(fresh->info == connection.info)) {
    api.servers->forget(connection.base_url);
    co_return std::unexpected(ClientError::different_installation());
  }
  api.servers->remember(*fresh);
  co_return std::move(*fresh);
}

runtime::Async<std::expected<void, ClientError>> resolve_server(ApiClient api, Connection connection) {
  // Success here rests on the cache alone, so a server that went down within the freshness period
  // is not noticed at this point.
  if (api.servers->is_fresh(connection)) co_return std::expected<void, ClientError>();
  auto fresh = co_await revalidate_connection(std::move(api), std::move(connection));
  if (!fresh) co_return std::unexpected(std::move(fresh).error());
  co_return std::expected<void, ClientError>();
}

}  // namespace veska::client_core
