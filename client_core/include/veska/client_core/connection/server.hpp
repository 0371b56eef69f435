#pragma once

/// Servers: what an installation says about itself (the instance probe), the
/// probed `Connection`, the cache of probed servers and the `ApiClient`
/// handle that every network operation receives.
///
/// Every API request first runs `resolve_server`: within 300 seconds of a
/// successful probe that found the same installation it costs one lookup;
/// otherwise the server is probed again, and a server that now reports
/// another installation fails with DifferentInstallation before any bearer
/// token is sent to it.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/http_client.hpp"
#include "veska/client_core/connection/hosting.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core {

/// What a server says about itself at /api/v1/instance. Two values are the
/// same installation when all their members are equal.
struct InstanceInfo {
  std::uint16_t api_version = 0;
  Uuid installation_id;
  Hosting hosting;

  /// Reads the server's answer: an object (an array is refused) with
  /// `api_version`, `installation_id`, `mode` and, for "community",
  /// `cloud_installation_id`; other keys are skipped.
  [[nodiscard]] static std::expected<InstanceInfo, json::ReadError> deserialize(std::string_view text);
  /// The stored form: compact, keys `api_version`, `installation_id`, `mode`
  /// and, for community only, `cloud_installation_id`.
  [[nodiscard]] std::string to_json() const;
  void serialize(json::Writer& writer) const;

  friend bool operator==(const InstanceInfo&, const InstanceInfo&) = default;
};

/// A probed server: its installation and its base URL (as `parse_origin`
/// gives it: scheme, host, optional port and the path "/"). A plain value.
struct Connection {
  InstanceInfo info;
  std::string base_url;

  friend bool operator==(const Connection&, const Connection&) = default;
};

/// The servers probed so far, by base URL, with the instant of the probe on
/// the monotonic clock. The lock is held for one lookup, insert or removal.
class ServerCache {
 public:
  /// Entries younger than this (in whole seconds) count as fresh.
  static constexpr std::int64_t k_fresh_seconds = 300;

  explicit ServerCache(std::shared_ptr<runtime::Clock> clock) : m_clock(std::move(clock)) {}

  /// Inserts or replaces the entry of the connection's base URL, probed now.
  void remember(const Connection& connection);
  /// Removes the entry of `base_url`, if any.
  void forget(std::string_view base_url);
  /// True when the entry of the connection's URL holds the same installation
  /// and is younger than 300 whole seconds.
  [[nodiscard]] bool is_fresh(const Connection& connection) const;
  [[nodiscard]] bool contains(std::string_view base_url) const;

 private:
  struct Entry {
    InstanceInfo info;
    runtime::Clock::SteadyTime probed_at;
  };
  std::shared_ptr<runtime::Clock> m_clock;
  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
};

/// The handle every network operation receives: the API's HTTP client and
/// the server cache. Copies share both.
struct ApiClient {
  HttpClient http;
  std::shared_ptr<ServerCache> servers;

  /// A handle with an empty cache on the client's clock.
  static ApiClient with_client(HttpClient http);
};

/// Builds the API client: redirects never followed and a total time limit
/// of 5 seconds per request unless `options` says otherwise (tests shorten it
/// and add their CA), with an empty server cache.
[[nodiscard]] std::expected<ApiClient, HttpError> build_http_client(HttpClientOptions options = {});

/// The user agent of the web lookup client for a site origin: "Veska (+"
/// the origin without its trailing slash ")".
[[nodiscard]] std::string web_lookup_user_agent(std::string_view site_origin);
/// The web lookup client, built once per process on first use (3-second
/// limit, no redirects, its own user agent); nothing when building failed.
[[nodiscard]] const std::optional<HttpClient>& web_lookup_client();

/// The built-in origins of the deployment, in the normalised form of
/// `parse_origin` (lower case, trailing "/").
[[nodiscard]] std::string_view default_cloud_api_origin() noexcept;
[[nodiscard]] std::string_view site_origin() noexcept;

/// GET /api/v1/instance at `base_url` (no authorisation, 8192 bytes at
/// most): the probed connection. Refuses API versions other than 1 and the
/// community mode.
runtime::Async<std::expected<Connection, ClientError>> fetch_instance_info(ApiClient api, std::string base_url);
/// First contact with an address the user typed: Origin for an address that
/// is no acceptable server address; the cache entry is replaced on success
/// and removed on failure.
runtime::Async<std::expected<Connection, ClientError>> connect_address(ApiClient api, std::string address);
/// Probes a known server again: DifferentInstallation when it now reports
/// another installation.
runtime::Async<std::expected<Connection, ClientError>> revalidate_connection(ApiClient api, Connection connection);
/// The check before every API request (see the file comment).
runtime::Async<std::expected<void, ClientError>> resolve_server(ApiClient api, Connection connection);

}  // namespace veska::client_core
