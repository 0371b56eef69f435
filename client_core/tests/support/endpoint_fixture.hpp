/*
 * Supplies identifiers, JSON bodies and request lookups for tests that run one client operation
 * against the loopback service. A test hands answer() a canned body and an operation; the route is
 * registered, the operation runs to its end, and the result comes back as text to compare.
 * Afterwards api_requests() or last() show what the operation sent, and header() picks a field out
 * of such a request.
 */
#pragma once

// The operation tests' fixture: a signed-in session against the loopback
// service, the requests that reached it, and the outcome text of an answer.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::test {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;
using veska::testing::RecordedRequest;
using veska::testing::Response;

inline Position pos(std::int64_t value) { return Position::create(value).value(); }
inline Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

// The account session() signs in with, so a record authored by k_own is the user's own.
inline const Uuid k_own = uid(k_account);
inline const Uuid k_peer = uid("00000000-0000-4000-8000-000000000002");
inline const Uuid k_other = uid("00000000-0000-4000-8000-000000000003");
inline const Uuid k_room = uid("00000000-0000-4000-8000-0000000000aa");
inline const Uuid k_guild = uid("00000000-0000-4000-8000-0000000000bb");
inline const Uuid k_msg = uid("00000000-0000-4000-8000-0000000000cc");
// Stays below k_own and k_peer, because inline variables that depend on each other here are
// initialised in order of definition.
inline const DmKey k_key = DmKey::create(k_own, k_peer).value();

/// "ok" or the error's display text.
template <class T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().text();
}

inline std::optional<std::string> header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    // The sizes are compared first because this form of std::equal takes no end for name and would
    // read past a shorter one. The casts are needed since tolower is undefined for negative char
    // values.
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

/// A JSON body padded with blanks to exactly `size` bytes.
inline std::string padded(std::string json, std::size_t size) {
  // Blanks after a JSON value keep it valid: "{}" with size 5 gains three. A size below the text's
  // length would cut the JSON instead.
  json.resize(size, ' ');
  return json;
}

// A test that passes another peer must pass the matching key too, as the default belongs to k_own
// and k_peer.
inline std::string conversation_json(std::string_view peer_name, const Uuid& peer = k_peer, const DmKey& key = k_key) {
  return R"({"id":")" + key.to_string() + R"(","peer_id":")" + peer.to_string() + R"(","peer_username":")" +
         std::string(peer_name) + "\"}";
}

inline std::string direct_message_json(std::int64_t position, std::string_view content, const Uuid& author = k_own,
                                const Uuid& client = k_msg) {
  // The position is written as a string and created_at_ms as a number. Every message carries
  // k_other as its id, whatever its position, and content goes in unescaped.
  return R"({"position":")" + std::to_string(position) + R"(","message":{"id":")" + k_other.to_string() +
         R"(","conversation_id":")" + k_key.to_string() + R"(","author_id":")" + author.to_string() +
         R"(","client_message_id":")" + client.to_string() + R"(","content":")" + std::string(content) +
         R"(","created_at_ms":1}})";
}

class EndpointTest : public LoopbackFixture {
 protected:
  /// Routes a 200 answer with `body` and runs `op`: its outcome text.
  template <class T>
  std::string answer(const std::string& method, const std::string& path, std::string body,
                     runtime::Async<std::expected<T, ClientError>> op) {
    server->route(method, path, Response{.chunks = {std::move(body)}});
    return outcome(run(std::move(op)));
  }
  /// The requests that reached the service, the instance probe left out.
  std::vector<RecordedRequest> api_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& request : server->requests()) {
      if (request.target != "/api/v1/instance") out.push_back(std::move(request));
    }
    return out;
  }
  // Needs at least one request besides the probe, since back() on an empty vector is undefined.
  // Returns a copy because the vector is a temporary.
  RecordedRequest last() const { return api_requests().back(); }
};

}  // namespace veska::client_core::test
