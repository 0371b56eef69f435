/*
 * Accepts an address only as a bare origin: https, or http on a loopback host, with nothing beyond
 * the "/" path. The first check that fails decides the error.
 */
#include "veska/protocol/origin.hpp"

#include <utility>

namespace veska::protocol {

std::expected<Url, OriginError> parse_origin(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(OriginError::InvalidAddress);
  const bool secure = url->scheme() == "https";
  const bool local_http = url->scheme() == "http" && url->host().is_loopback();
  if (!secure && !local_http) return std::unexpected(OriginError::InsecureScheme);
  if (!url->username().empty() || !url->password().empty()) return std::unexpected(OriginError::Credentials);
  if (url->path() != "/") return std::unexpected(OriginError::Path);
  if (url->query()) return std::unexpected(OriginError::Query);
  if (url->fragment()) return std::unexpected(OriginError::Fragment);
  // The Url sits inside a local wrapper, so without the move it would be copied.
  return std::move(*url);
}

}  // namespace veska::protocol
