#pragma once

/// The direct-call routes of the loopback service kit, for a few accounts
/// told apart by their bearer tokens: placing, accepting and ending one call
/// at a time, the descriptions the two sides hand each other, the
/// synchronisation answer and a relay answer without relay.
///
///   FakeCallService calls(*server, {{"token-a", account_a, "Анна"}, {"token-b", account_b, "Борис"}});

#include <memory>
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

  /// Serves the call routes on `server` through its unrouted handler, which
  /// it takes over until destroyed.
  FakeCallService(LoopbackServer& server, std::vector<Account> accounts);
  ~FakeCallService();
  FakeCallService(const FakeCallService&) = delete;
  FakeCallService& operator=(const FakeCallService&) = delete;

  /// Whether a call is placed and not ended.
  [[nodiscard]] bool has_call() const;
  /// Whether the placed call was accepted.
  [[nodiscard]] bool accepted() const;
  /// The descriptions handed over so far, both sides together.
  [[nodiscard]] std::size_t descriptions() const;

  struct State;

 private:
  LoopbackServer& m_server;
  std::shared_ptr<State> m_state;
};

}  // namespace veska::testing
