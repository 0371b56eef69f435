#pragma once

// The parts of the HTTP client that the chat socket uses: it opens its
// connections through the client's connector, so there is one TLS path.

#include <memory>

#include "connection/connector.hpp"
#include "veska/client_core/connection/http_client.hpp"

namespace veska::client_core::detail {

struct HttpClientParts {
  [[nodiscard]] static std::shared_ptr<Connector> connector(const HttpClient& client);
};

}  // namespace veska::client_core::detail
