/*
 * Answers the HTTP routes of a calling service from memory, with room for one call at a time
 * between two of the given accounts. A request is matched to an account by its bearer token,
 * served under the state's mutex, and followed by the announce callback once the mutex is free
 * again. The call moves from "direct" through "accept" to "signal", where descriptions are
 * exchanged by generation, until "end" drops it; "sync" tells each side what it has yet to see.
 * The state is shared with the handlers installed on the servers, and the destructor gives those
 * servers their former handlers back.
 */
#include "veska/testing/fake_call_service.hpp"

#include <cctype>
#include <functional>
#include <mutex>
#include <optional>

#include "fake_json.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {
namespace {

constexpr std::string_view k_prefix = "/api/v1/calls/";

struct StoredDescription {
  std::string generation;  ///< as the client wrote it
  std::string kind;
  std::string sdp;
};

struct Call {
  std::string id;
  // Both are indexes into State::accounts, which keeps its order after construction.
  std::size_t caller = 0;
  std::size_t callee = 0;
  bool accepted = false;
  // Kept as text and written unquoted by current(), so "1" leaves as the JSON number 1.
  std::string generation = "1";
  std::optional<StoredDescription> offer;   ///< the caller's newest
  std::optional<StoredDescription> answer;  ///< the callee's newest
};

Response status(int code) { return Response{.status = code}; }
Response json(std::string body) { return Response{.chunks = {std::move(body)}}; }

std::string_view bearer_of(const RecordedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    // Header names are compared in any letter case, while the scheme must be written exactly
    // "Bearer ". The returned view points into the request and is valid only as long as that is.
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view text = value;
    if (lowered == "authorization" && text.starts_with("Bearer ")) return text.substr(7);
  }
  return {};
}

}  // namespace

struct FakeCallService::State {
  std::vector<Account> accounts;
  std::optional<Relay> relay;
  mutable std::mutex mutex;
  std::optional<Call> call;
  std::size_t descriptions = 0;
  std::vector<std::string> sdps;
  // Told after every change of the call, outside the lock.
  std::function<void()> announce;

  std::optional<std::size_t> account_of(const RecordedRequest& request) const {
    const std::string_view token = bearer_of(request);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      // The accounts are filled in before a handler is installed and not changed later, so this
      // runs without the mutex. A request without a token matches nobody, even an account whose
      // token is empty.
      if (!token.empty() && accounts[i].token == token) return i;
    }
    return std::nullopt;
  }

  // The call as `account` sees it, which has taken over the description of
  // `seen_generation` last.
  std::string current(std::size_t account, const std::optional<std::string>& seen_generation) const {
    // An outsider gets the same empty object as when there is no call, so the answer does not
    // reveal one.
    if (!call || (call->caller != account && call->callee != account)) return "{}";
    const bool outgoing = call->caller == account;
    const Account& peer = accounts[outgoing ? call->callee : call->caller];
    std::string out = "{\"call\":{";
    fake_json::write_field(out, "id", call->id);
    fake_json::write_field(out, "peer", peer.id);
    fake_json::write_field(out, "peer_name", peer.name);
    out += ",\"outgoing\":";
    out += outgoing ? "true" : "false";
    out += ",\"accepted\":";
    out += call->accepted ? "true" : "false";
    out += ",\"generation\":" + call->generation;
    // A side is given the other's newest description of the current negotiation.
    const auto& given = outgoing ? call->answer : call->offer;
    // A description goes out once the call is accepted, belongs to the running negotiation and is
    // not the one the client reports as seen. If the caller has offered generation 2 while the
    // stored answer is of generation 1, the caller gets no description until the new answer comes.
    if (call->accepted && given && given->generation == call->generation && seen_generation != given->generation) {
      out += ",\"description\":{\"generation\":" + given->generation;
      fake_json::write_field(out, "kind", given->kind);
      fake_json::write_field(out, "sdp", given->sdp);
      out += '}';
    }
    return out + "}}";
  }

  // Serves one request, then announces a change it made.
  Response serve_and_announce(const RecordedRequest& request) {
    bool changed = false;
    // serve takes and releases the mutex itself. The callback is then copied under the lock but
    // run outside it, so it may call has_call() or accepted(), which lock the same non-recursive
    // mutex.
    Response response = serve(request, changed);
    std::function<void()> told;
    if (changed) {
      std::lock_guard lock(mutex);
      told = announce;
    }
    if (told) told();
    return response;
  }

  Response serve(const RecordedRequest& request, bool& changed) {
    const auto account = account_of(request);
    if (!account) return status(401);
    const std::string_view path = fake_json::path_of(request.target);
    if (request.method != "POST" || !path.starts_with(k_prefix)) return status(404);
    const std::string_view rest = path.substr(k_prefix.size());
    std::lock_guard lock(mutex);
    const auto body = fake_json::JsonReader(request.body).read_document();
    if (rest == "sync") {
      std::optional<std::string> seen_generation;
      const auto* seen = body ? body->find("seen") : nullptr;
      if (seen != nullptr && call) {
        const auto* id = seen->find("id");
        const auto* generation = seen->find("generation");
        // The generation counts as seen only together with the id of the present call; one left
        // over from an earlier call must not suppress a new description.
        if (id != nullptr && generation != nullptr && id->text == call->id) seen_generation = generation->text;
      }
      return json(current(*account, seen_generation));
    }
    if (rest == "direct") {
      if (!body) return status(400);
      const auto* id = body->find("id");
      const auto* peer = body->find("peer");
      if (id == nullptr || peer == nullptr) return status(400);
      // Any existing call refuses a new one, whoever its parties are.
      if (call) return status(409);
      for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].id == peer->text && i != *account) {
          call.emplace();
          call->id = id->text;
          call->caller = *account;
          call->callee = i;
          changed = true;
          return status(204);
        }
      }
      return status(404);
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !call || rest.substr(0, slash) != call->id) return status(404);
    // A party check after the id check: a third account gets 404, as for an unknown call.
    if (call->caller != *account && call->callee != *account) return status(404);
    const std::string_view action = rest.substr(slash + 1);
    if (action == "relay") {
      if (!relay) return json(R"({"relay":null})");
      std::string out = "{\"relay\":{";
      fake_json::write_field(out, "server", relay->server);
      fake_json::write_field(out, "username", relay->username);
      fake_json::write_field(out, "password", relay->password);
      out += ",\"relay_only\":";
      out += relay->relay_only ? "true" : "false";
      return json(out + ",\"expires_at\":0}}");
    }
    if (action == "end") {
      // Either side may end the call, accepted or not. The recorded descriptions and their count
      // stay for the test to read.
      call.reset();
      changed = true;
      return status(204);
    }
    if (action == "accept") {
      if (call->callee != *account) return status(409);
      call->accepted = true;
      changed = true;
      return status(204);
    }
    if (action == "signal") {
      if (!body || !call->accepted) return status(409);
      const auto* generation = body->find("generation");
      const auto* kind = body->find("kind");
      const auto* sdp = body->find("sdp");
      if (generation == nullptr || kind == nullptr || sdp == nullptr) return status(400);
      StoredDescription description{generation->text, kind->text, sdp->text};
      // The caller may send offers and the callee answers; every other pairing is a 409. An answer
      // of the former generation stays stored after a new offer, but current() withholds it.
      if (call->caller == *account && kind->text == "offer") {
        // A new offer starts the negotiation of its generation.
        call->generation = generation->text;
        call->offer = std::move(description);
      } else if (call->callee == *account && kind->text == "answer") {
        call->answer = std::move(description);
      } else {
        return status(409);
      }
      ++descriptions;
      sdps.push_back(sdp->text);
      changed = true;
      return status(204);
    }
    return status(404);
  }
};

struct FakeCallService::Served {
  LoopbackServer* server = nullptr;
  // The handler the destructor puts back; empty for the one-server constructor.
  RequestHandler before;
};

FakeCallService::FakeCallService(LoopbackServer& server, std::vector<Account> accounts)
    : m_state(std::make_shared<State>()) {
  m_state->accounts = std::move(accounts);
  m_servers.push_back({&server, {}});
  // The handler shares ownership of the state, so a request still running when the service goes
  // away keeps valid data.
  server.handle_unrouted([state = m_state](const RecordedRequest& request, PendingAnswer answer) {
    (void)answer.answer(state->serve_and_announce(request));
  });
}

FakeCallService::FakeCallService(std::vector<LoopbackServer*> servers, std::vector<Account> accounts,
                                 std::optional<Relay> relay)
    : m_state(std::make_shared<State>()) {
  m_state->accounts = std::move(accounts);
  m_state->relay = std::move(relay);
  for (LoopbackServer* server : servers) {
    // The present handler is fetched before it is replaced. Calls routes come here, other requests
    // go on to that earlier handler, and without one they are answered here too, with 401 or 404.
    RequestHandler before = server->unrouted_handler();
    m_servers.push_back({server, before});
    server->handle_unrouted([state = m_state, before](const RecordedRequest& request, PendingAnswer answer) {
      const bool call_route = fake_json::path_of(request.target).starts_with(k_prefix) && request.method == "POST";
      if (call_route || !before) {
        (void)answer.answer(state->serve_and_announce(request));
      } else {
        before(request, std::move(answer));
      }
    });
  }
}

void FakeCallService::on_change(std::function<void()> announce) {
  std::lock_guard lock(m_state->mutex);
  m_state->announce = std::move(announce);
}

FakeCallService::~FakeCallService() {
  // The servers are held as plain pointers, so they must outlive this object.
  for (Served& served : m_servers) served.server->handle_unrouted(std::move(served.before));
}

bool FakeCallService::has_call() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->call.has_value();
}

bool FakeCallService::accepted() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->call && m_state->call->accepted;
}

std::size_t FakeCallService::descriptions() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->descriptions;
}

std::vector<std::string> FakeCallService::description_texts() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->sdps;
}

}  // namespace veska::testing
