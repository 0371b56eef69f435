#include "veska/client_core/calls/direct_requests.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/calls/relay_operations.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::client_core::calls {

namespace json = protocol::json;
using protocol::Uuid;

namespace {

std::string call_path(const Uuid& call, std::string_view last) {
  std::string path = "/api/v1/calls/";
  call.append_to(path);
  path += '/';
  path += last;
  return path;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool peer_name_ok(std::string_view name) {
  if (name.empty() || name.size() > k_max_peer_name_bytes) return false;
  for (std::size_t offset = 0; offset < name.size();) {
    const auto c = protocol::decode_char_at(name, offset);
    if (is_control(c.value)) return false;
    offset += c.length;
  }
  return true;
}

runtime::Async<std::expected<void, ClientError>> post_without_body(ApiClient api, session::Session session, std::string path) {
  endpoint::Call call{.method = HttpMethod::Post, .path = std::move(path)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace

const json::RecordDesc& Current::json_record() {
  static const json::RecordDesc desc("Current", {
      json::optional("call", &Current::call),
      json::defaulted("peer_allows_calls", &Current::peer_allows_calls),
  });
  return desc;
}

std::string sync_body(const Uuid& seen_call, std::uint32_t seen_generation, const Uuid& check_peer) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("seen");
  if (seen_call.is_nil()) {
    writer.null();
  } else {
    writer.begin_object();
    json::serialize_field(writer, "id", seen_call);
    writer.key("generation");
    writer.unsigned_integer(seen_generation);
    writer.end_object();
  }
  if (!check_peer.is_nil()) json::serialize_field(writer, "check_peer", check_peer);
  writer.end_object();
  return out;
}

bool current_ok(const Current& current, const Uuid& own_account) {
  if (!current.call) return true;
  const DirectCall& call = *current.call;
  if (call.peer == own_account || !peer_name_ok(call.peer_name)) return false;
  if (!call.description) return true;
  const Description& description = *call.description;
  const DescriptionKind received = call.outgoing ? DescriptionKind::Answer : DescriptionKind::Offer;
  return call.accepted && description.generation != 0 && description.generation == call.generation &&
         !description.sdp.empty() && description.sdp.size() <= k_max_description_bytes &&
         description.kind == received;
}

runtime::Async<std::expected<void, ClientError>> start_direct(ApiClient api, session::Session session, Uuid call, Uuid peer) {
  if (peer == endpoint::own_account(session)) co_return std::unexpected(ClientError::incompatible(k_choose_peer));
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "id", call);
  json::serialize_field(writer, "peer", peer);
  writer.end_object();
  endpoint::Call request{.method = HttpMethod::Post, .path = "/api/v1/calls/direct", .json_body = std::move(body)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(request));
}

runtime::Async<std::expected<void, ClientError>> accept(ApiClient api, session::Session session, Uuid call) {
  co_return co_await post_without_body(std::move(api), std::move(session), call_path(call, "accept"));
}

runtime::Async<std::expected<void, ClientError>> signal(ApiClient api, session::Session session, Uuid call,
                                                        Description description) {
  endpoint::Call request{.method = HttpMethod::Post, .path = call_path(call, "signal"),
                         .json_body = json::serialize(description)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(request));
}

runtime::Async<std::expected<void, ClientError>> end(ApiClient api, session::Session session, Uuid call) {
  co_return co_await post_without_body(std::move(api), std::move(session), call_path(call, "end"));
}

runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> relay_grant(ApiClient api, session::Session session,
                                                                                  Uuid call) {
  std::string path = call_path(call, "relay");
  co_return co_await fetch_relay_grant(std::move(api), std::move(session), std::move(path));
}

runtime::Async<std::expected<Current, ClientError>> sync(ApiClient api, session::Session session, Uuid seen_call,
                                                         std::uint32_t seen_generation, Uuid check_peer) {
  const Uuid own = endpoint::own_account(session);
  endpoint::Call request{.method = HttpMethod::Post, .path = "/api/v1/calls/sync",
                         .json_body = sync_body(seen_call, seen_generation, check_peer), .limit = k_sync_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string answer,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(request)));
  co_return endpoint::decode_checked<Current>(answer, k_bad_call_answer,
                                              [&](const Current& current) { return current_ok(current, own); });
}

}  // namespace veska::client_core::calls
