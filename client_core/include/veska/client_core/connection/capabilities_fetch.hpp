#pragma once

/// Reading a server's capabilities after probing its installation again.

#include <expected>

#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core {

/// Re-probes the server (revalidate_connection), then GET
/// /api/v1/capabilities without authorisation (8192 bytes at most). 404
/// means no features. An answer for another installation is
/// DifferentInstallation; another API version is Incompatible.
runtime::Async<std::expected<Capabilities, ClientError>> fetch_capabilities(ApiClient api, Connection connection);

}  // namespace veska::client_core
