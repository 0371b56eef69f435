/*
 * Builds sessions from issued credentials, writes them out as saved sign-in text and reduces a URL
 * to host and port. attach_session is the gate here: it ties an issued identity to a connection
 * before a Session is made. SavedLogin::serialize later writes such a session in the array form
 * that read_saved_login accepts.
 */
#include "veska/client_core/session/session.hpp"

#include <charconv>

namespace veska::client_core::session {

// The account id is joined with the hosting, the installation and the address, so equal account
// ids on two servers give different keys.
AccountKey Session::account_key() const {
  return AccountKey{m_connection.info.hosting, m_connection.info.installation_id, m_identity.account_id,
                    m_connection.base_url};
}

std::expected<Session, ClientError> attach_session(const Connection& connection, IssuedSession issued) {
  const auto& id = issued.identity;
  if (id.installation_id != connection.info.installation_id || id.authority_id != connection.info.installation_id ||
      issued.token.empty()) {
    return std::unexpected(ClientError::different_installation());
  }
  // Only the token is moved out of issued, so the reference id into its identity is still good on
  // the next line.
  auto token = std::make_shared<const Secret>(std::move(issued.token));
  return Session(connection, id, std::move(token));
}

namespace {
// Array elements carry no names, so their order must match the SavedLogin field table: address,
// info, session. The session itself is an object and may name its fields.
void write_saved_login(std::string& out, const Session& session, std::string_view token) {
  json::Writer writer(out);
  writer.begin_array();
  writer.string(session.connection().base_url);
  session.connection().info.serialize(writer);
  writer.begin_object();
  writer.key("token");
  writer.string(token);
  writer.key("identity");
  json::serialize(writer, session.identity());
  writer.end_object();
  writer.end_array();
}
}  // namespace

std::expected<Secret, ClientError> SavedLogin::serialize(const Session& session) {
  // Sized before the token goes in, so the text never moves to a larger
  // buffer and leaves a copy of the token behind unwiped: the record without
  // the token, plus the token at its longest escaped (six bytes a byte).
  std::string bare;
  write_saved_login(bare, session, {});
  const std::string_view token = session.token().expose();
  std::string out;
  // For a token of 10 bytes this reserves 60 more than the bare record, which already counts the
  // quotes around the empty token.
  out.reserve(bare.size() + 6 * token.size());
  write_saved_login(out, session, token);
  Secret record(std::move(out));
  return record;
}

std::expected<std::string, ClientError> authority_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(ClientError::origin());
  std::string scheme(url.substr(0, scheme_end));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Cuts at the last '@', so user information that itself holds an '@' is dropped whole.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host has colons of its own, so the port is looked for after ']': "[::1]:8080"
  // splits into "[::1]" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(ClientError::origin());
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(ClientError::origin());
  unsigned number = 0;
  if (!port.empty()) {
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || ptr != port.data() + port.size() || number > 65535) {
      return std::unexpected(ClientError::origin());
    }
  } else if (scheme == "http" || scheme == "ws") {
    number = 80;
  } else if (scheme == "https" || scheme == "wss") {
    number = 443;
  } else if (scheme == "ftp") {
    number = 21;
  } else {
    return std::unexpected(ClientError::origin());
  }
  std::string out(host);
  out += ':';
  out += std::to_string(number);
  return out;
}

}  // namespace veska::client_core::session
