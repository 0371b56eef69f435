#pragma once

// The ICE agent (RFC 8445, full, both roles) with consent freshness
// (RFC 7675): connectivity checks over the candidate pairs, regular
// nomination, role conflicts, and consent after the pair is chosen. No I/O:
// STUN messages and the time in, datagrams to send out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/bounded_queue.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/media/rtc/stun.hpp"

namespace veska::media::rtc::ice {

using Instant = std::chrono::steady_clock::time_point;

enum class Role : std::uint8_t { Controlling, Controlled };
enum class State : std::uint8_t { New, Checking, Connected, Failed };

struct Credentials {
  std::string ufrag;
  std::string pwd;
};

struct Datagram {
  Address source;
  Address destination;
  std::vector<std::uint8_t> bytes;
};

class Agent {
 public:
  /// Pair and candidate counts are bounded: a peer's long list is cut.
  static constexpr std::size_t k_max_remote_candidates = 64;
  static constexpr std::size_t k_max_pairs = 256;
  static constexpr std::size_t k_max_queued = 512;
  static constexpr std::chrono::milliseconds k_pace{20};
  static constexpr std::chrono::milliseconds k_first_rto{100};
  static constexpr int k_max_transmissions = 7;
  static constexpr std::chrono::seconds k_consent_interval{5};
  static constexpr std::chrono::seconds k_consent_expiry{30};

  Agent(Credentials local, std::uint64_t tie_breaker, Instant now);

  [[nodiscard]] const Credentials& local_credentials() const noexcept { return m_local; }
  void set_role(Role role) noexcept { m_role = role; }
  [[nodiscard]] Role role() const noexcept { return m_role; }
  void set_remote_credentials(Credentials remote);
  void add_local(const Candidate& candidate);
  void add_remote(const Candidate& candidate);
  [[nodiscard]] const std::vector<Candidate>& local_candidates() const noexcept { return m_local_candidates; }
  /// Starts the checks (once remote credentials are known).
  void start(Instant now);

  /// Whether a STUN request is addressed to this agent (its USERNAME starts
  /// with the local fragment) or a response answers one of its checks.
  [[nodiscard]] bool accepts(const stun::Message& message) const;
  /// Whether `source` is a known remote candidate address.
  [[nodiscard]] bool knows_remote(const Address& source) const;
  void handle_stun(std::span<const std::uint8_t> bytes, const stun::Message& message, const Address& source,
                   const Address& destination, Instant now);
  void handle_timeout(Instant now);
  [[nodiscard]] std::optional<Instant> next_timeout() const;

  [[nodiscard]] std::optional<Datagram> pop_transmit();
  [[nodiscard]] State state() const noexcept { return m_state; }
  /// (local, remote) of the chosen pair.
  [[nodiscard]] std::optional<std::pair<Address, Address>> selected() const;
  /// The same without a copy: null until a pair is chosen.
  [[nodiscard]] const std::pair<Address, Address>* selected_pair() const noexcept {
    return m_selected ? &m_selected_pair : nullptr;
  }
  [[nodiscard]] bool has_transmit() const noexcept { return !m_out.empty(); }
  [[nodiscard]] const std::string& failure() const noexcept { return m_failure; }

 private:
  enum class PairState : std::uint8_t { Waiting, InProgress, Succeeded, Failed };
  struct Pair {
    std::size_t local = 0;
    std::size_t remote = 0;
    std::uint64_t priority = 0;
    PairState state = PairState::Waiting;
    bool nominating = false;     // the check in flight carries USE-CANDIDATE
    bool nominated = false;      // the peer or we nominated it
    bool remote_nominated = false;
    stun::TransactionId transaction{};
    int transmissions = 0;
    Instant next_send{};
    std::chrono::milliseconds rto{k_first_rto};
  };
  struct RemoteCandidate {
    Candidate candidate;
  };

  void answer_request(std::span<const std::uint8_t> bytes, const stun::Message& message, const Address& source,
                      const Address& destination, Instant now);
  void handle_response(std::span<const std::uint8_t> bytes, const stun::Message& message, const Address& source,
                       Instant now);
  void send_check(Pair& pair, Instant now);
  void send_consent(Instant now);
  void queue(Datagram datagram);
  void add_pairs_for_remote(std::size_t remote);
  void add_pair(std::size_t local, std::size_t remote);
  [[nodiscard]] std::uint64_t pair_priority(std::size_t local, std::size_t remote) const;
  Pair* find_pair(const Address& local, const Address& remote);
  void select(std::size_t pair, Instant now);
  void fail(std::string reason);
  void update_failure();

  Credentials m_local;
  std::optional<Credentials> m_remote;
  std::uint64_t m_tie_breaker;
  Role m_role = Role::Controlled;
  State m_state = State::New;
  bool m_started = false;
  std::vector<Candidate> m_local_candidates;
  std::vector<Candidate> m_remote_candidates;
  std::vector<Pair> m_pairs;
  std::optional<std::size_t> m_selected;
  std::pair<Address, Address> m_selected_pair;
  Instant m_next_pace{};
  // Consent freshness of the chosen pair.
  Instant m_last_consent{};
  Instant m_next_consent{};
  std::deque<stun::TransactionId> m_consent_transactions;
  BoundedQueue<Datagram> m_out{k_max_queued};
  std::string m_failure;
};

}  // namespace veska::media::rtc::ice
