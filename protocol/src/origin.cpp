#include "veska/protocol/origin.hpp"

#include <utility>

namespace veska::protocol {

std::expected<Url, OriginError> parse_origin(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(OriginError::invalid_address);
  const bool secure = url->scheme() == "https";
  const bool local_http = url->scheme() == "http" && url->host().is_loopback();
  if (!secure && !local_http) return std::unexpected(OriginError::insecure_scheme);
  if (!url->username().empty() || !url->password().empty()) return std::unexpected(OriginError::credentials);
  if (url->path() != "/") return std::unexpected(OriginError::path);
  if (url->query()) return std::unexpected(OriginError::query);
  if (url->fragment()) return std::unexpected(OriginError::fragment);
  return std::move(*url);
}

}  // namespace veska::protocol
