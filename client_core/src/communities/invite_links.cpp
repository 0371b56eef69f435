/*
 * Extracts the code from a typed invitation and builds the link for a code. Both directions treat
 * the public site as the address of the default cloud API, so a link made here is recognised again
 * on the same connection.
 */
#include "veska/client_core/communities/invite_links.hpp"

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/origin.hpp"

namespace veska::client_core::communities {

namespace {

constexpr std::string_view k_check_invite = "Проверьте ссылку-приглашение";

}  // namespace

// Accepts a bare code or a whole link. The result is a view into text, which must outlive it.
std::expected<std::string_view, ClientError> parse_invite_link(const Connection& connection, std::string_view text) {
  const std::string_view trimmed = protocol::trim_white_space(text);
  const auto marker = trimmed.find("/i/");
  if (marker == std::string_view::npos) {
    if (protocol::is_valid_invite_code(trimmed)) return trimmed;
    return std::unexpected(ClientError::incompatible(k_check_invite));
  }
  // Skips the three characters of the marker: in `h/i/abc` it is found at 1, so the code starts at
  // 4 and the origin is `h`.
  const std::string_view code = trimmed.substr(marker + 3);
  if (!protocol::is_valid_invite_code(code)) return std::unexpected(ClientError::incompatible(k_check_invite));
  const auto origin = protocol::parse_origin(trimmed.substr(0, marker));
  if (!origin) return std::unexpected(ClientError::origin());
  const std::string origin_text = origin->href();
  if (origin_text == connection.base_url) return code;
  if (connection.base_url == default_cloud_api_origin() && origin_text == site_origin()) return code;
  return std::unexpected(ClientError::different_installation());
}

std::string invite_link(const Connection& connection, std::string_view code) {
  std::string out(connection.base_url == default_cloud_api_origin() ? site_origin()
                                                                     : std::string_view(connection.base_url));
  // No slash is added before `i/`, so the origin has to end in one.
  out += "i/";
  out += code;
  return out;
}

}  // namespace veska::client_core::communities
