#pragma once

/// The direct-call routes of the loopback service kit, for a few accounts
/// told apart by their bearer tokens: placing, accepting and ending one call
/// at a time, the descriptions the two sides hand each other, the
/// synchronisation answer and the relay answer (none, or the grant of a
/// test's relay).
///
///   FakeCallService calls(*server, {{"token-a", account_a, "Анна"}, {"token-b", account_b, "Борис"}});
///
/// One call state may be served on several servers (one per client, each
/// with its own chat fake): the call routes are answered in front of the
/// server's other unrouted requests.
///
///   FakeCallService calls({&*server_a, &*server_b}, accounts, relay);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veska::testing {

class LoopbackServer;

class FakeCallService {
 public:
  struct Account {
    std::string token;  ///< the bearer token of its requests
    std::string id;     ///< the account id, hyphenated
    std::string name;   ///< the user name the peer sees
  };

  /// The relay `/relay` grants. The password is a secret: it goes only into
  /// that answer.
  struct Relay {
    std::string server;  ///< "127.0.0.1:3478"
    std::string username;
    std::string password;
    bool relay_only = true;
  };

  /// Serves the call routes on `server` through its unrouted handler, which
  /// it takes over until destroyed.
  FakeCallService(LoopbackServer& server, std::vector<Account> accounts);
  /// Serves the one call state on every server of `servers` in front of the
  /// unrouted handler each had (which answers every other path), given back
  /// when destroyed; `/relay` grants `relay` when given.
  FakeCallService(std::vector<LoopbackServer*> servers, std::vector<Account> accounts,
                  std::optional<Relay> relay = std::nullopt);
  ~FakeCallService();
  FakeCallService(const FakeCallService&) = delete;
  FakeCallService& operator=(const FakeCallService&) = delete;

  /// Calls `announce` after every change of the call (placed, accepted,
  /// a description handed over, ended), outside the service's lock: what
  /// the account's calls digest of a chat fake follows.
  void on_change(std::function<void()> announce);

  /// Whether a call is placed and not ended.
  [[nodiscard]] bool has_call() const;
  /// Whether the placed call was accepted.
  [[nodiscard]] bool accepted() const;
  /// The descriptions handed over so far, both sides together.
  [[nodiscard]] std::size_t descriptions() const;
  /// The SDP texts of those descriptions, in the order handed over.
  [[nodiscard]] std::vector<std::string> description_texts() const;

  struct State;

 private:
  struct Served;
  std::vector<Served> m_servers;
  std::shared_ptr<State> m_state;
};

}  // namespace veska::testing
