// The texts of the chat socket: reading and accepting a server message,
// the subscription the client writes, the checks of the upgrade answer, and
// the reconnect jitter.

#include <cstdint>

#include "connection/ascii.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/connection/exchange.hpp"

namespace veska::client_core::chat_sync {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) { return detail::ascii_iequals(a, b); }

bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equal_ignoring_case(header.first, name)) return true;
  }
  return false;
}

const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name) {
  for (const auto& header : headers) {
    if (equal_ignoring_case(header.first, name)) return &header.second;
  }
  return nullptr;
}

}  // namespace

SocketOutcome classify_socket_text(std::string_view text) {
  auto update = decode_answer<SocketUpdate>(text);
  if (!update) return std::unexpected(std::move(update).error());
  const bool chat_ok = update->chat ? SocketUpdate::is_valid(*update->chat) : update->ui.has_value();
  if (update->serial == 0 || !chat_ok) return std::unexpected(ClientError::incompatible(k_invalid_event_text));
  return std::optional<SocketUpdate>(std::move(*update));
}

bool header_has_token(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name,
                      std::string_view token) {
  for (const auto& [header, value] : headers) {
    if (!equal_ignoring_case(header, name) || !is_visible_ascii(value)) continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (equal_ignoring_case(trimmed(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool upgrade_answer_ok(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view key) {
  if (!header_has_token(headers, "connection", "upgrade")) return false;
  if (!header_has_token(headers, "upgrade", "websocket")) return false;
  const std::string* accept = first_value(headers, "sec-websocket-accept");
  if (accept == nullptr || !is_visible_ascii(*accept) || *accept != websocket_accept_for(key)) return false;
  return !has_header(headers, "sec-websocket-extensions") && !has_header(headers, "sec-websocket-protocol");
}

std::string subscription_text(const SyncInterest& interest, std::uint64_t serial) {
  std::string out;
  out.reserve(128);
  protocol::json::Writer writer(out);
  writer.begin_object();
  writer.key("serial");
  writer.unsigned_integer(serial);
  SyncInterest::serialize_field(writer, interest);
  writer.end_object();
  return out;
}

std::chrono::milliseconds socket_jitter(const Uuid& session_id) {
  constexpr std::uint32_t k_modulus = 4001;
  std::uint32_t rest = 0;
  for (const auto byte : session_id.bytes()) rest = (rest * 256 + static_cast<std::uint32_t>(byte)) % k_modulus;
  return std::chrono::milliseconds(rest);
}

}  // namespace veska::client_core::chat_sync
