/*
 * Finds a working address pair between two peers and then keeps proving that it works. Candidates
 * are combined into pairs, each pair is checked with STUN binding requests, one is selected, and
 * periodic consent checks follow on it. Input arrives through handle_stun() and handle_timeout();
 * output collects in m_out for pop_transmit(), and next_timeout() tells the caller when to come
 * back. Pairs hold indexes into the candidate vectors and m_selected indexes m_pairs, so entries
 * of these vectors must not be removed or reordered.
 */
#include "rtc/ice/ice_agent.hpp"

#include <algorithm>

namespace veska::media::rtc::ice {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(std::span<const std::uint8_t> value) {
  return {reinterpret_cast<const char*>(value.data()), value.size()};
}

// Big-endian. A value shorter than eight bytes is read as far as it goes, and an empty one gives
// 0, so a malformed attribute cannot cause a read past its end.
std::uint64_t read_u64(std::span<const std::uint8_t> value) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < 8 && i < value.size(); ++i) out = (out << 8) | value[i];
  return out;
}

std::uint32_t read_u32(std::span<const std::uint8_t> value) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < 4 && i < value.size(); ++i) out = (out << 8) | value[i];
  return out;
}

}  // namespace

Agent::Agent(Credentials local, std::uint64_t tie_breaker, Instant now)
    : m_local(std::move(local)), m_tie_breaker(tie_breaker), m_next_pace(now) {}

void Agent::set_remote_credentials(Credentials remote) { m_remote = std::move(remote); }

// Candidates may come in any order and at any time: each new one is paired with what the other
// side has so far. A second candidate with the same address is dropped and the first kept.
void Agent::add_local(const Candidate& candidate) {
  if (m_local_candidates.size() >= 16) return;
  for (const auto& existing : m_local_candidates) {
    if (existing.address == candidate.address) return;
  }
  m_local_candidates.push_back(candidate);
  for (std::size_t r = 0; r < m_remote_candidates.size(); ++r) add_pair(m_local_candidates.size() - 1, r);
}

// Also called by answer_request() for addresses learned from requests. If the peer signals such an
// address later, the learned peer-reflexive entry stays.
void Agent::add_remote(const Candidate& candidate) {
  if (m_remote_candidates.size() >= k_max_remote_candidates) return;
  for (const auto& existing : m_remote_candidates) {
    if (existing.address == candidate.address) return;
  }
  m_remote_candidates.push_back(candidate);
  add_pairs_for_remote(m_remote_candidates.size() - 1);
}

void Agent::add_pairs_for_remote(std::size_t remote) {
  for (std::size_t l = 0; l < m_local_candidates.size(); ++l) add_pair(l, remote);
}

// The RFC 8445 formula, with g from the controlling side and d from the controlled one, so both
// agents rank a pair alike. With g = 2 and d = 1 it gives (1 << 32) + 4 + 1 = 4294967301.
std::uint64_t Agent::pair_priority(std::size_t local, std::size_t remote) const {
  const std::uint64_t ours = m_local_candidates[local].priority;
  const std::uint64_t theirs = m_remote_candidates[remote].priority;
  const std::uint64_t g = m_role == Role::Controlling ? ours : theirs;
  const std::uint64_t d = m_role == Role::Controlling ? theirs : ours;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// A pair past the limit or mixing IP versions is left out silently, so find_pair() can return null
// even for two known addresses.
void Agent::add_pair(std::size_t local, std::size_t remote) {
  if (m_pairs.size() >= k_max_pairs) return;
  const auto& l = m_local_candidates[local].address;
  const auto& r = m_remote_candidates[remote].address;
  if (l.v6 != r.v6) return;
  Pair pair;
  pair.local = local;
  pair.remote = remote;
  pair.priority = pair_priority(local, remote);
  m_pairs.push_back(pair);
}

// Does nothing until the remote credentials are set, so the caller has to call it again after
// setting them. The first check leaves with the next handle_timeout(), as the pacing time is set
// to now.
void Agent::start(Instant now) {
  if (m_started || !m_remote) return;
  m_started = true;
  m_state = State::Checking;
  m_next_pace = now;
  // Pairs may have failed already: answer_request() can send checks before the start, and
  // update_failure() ignores their outcome until m_started is set.
  update_failure();
}

bool Agent::accepts(const stun::Message& message) const {
  if (message.message_class == stun::Class::Request) {
    const auto* username = message.find(stun::attr::k_username);
    if (username == nullptr) return false;
    const auto text = text_of(username->value);
    // USERNAME is "ours:theirs". Requiring the colon right after our fragment keeps "ab" from
    // matching "abc:x", and the size test comes first so that the index is valid.
    return text.size() > m_local.ufrag.size() && text.starts_with(m_local.ufrag) && text[m_local.ufrag.size()] == ':';
  }
  if (message.message_class == stun::Class::Success || message.message_class == stun::Class::Error) {
    for (const auto& pair : m_pairs) {
      if (pair.state == PairState::InProgress && pair.transaction == message.transaction) return true;
    }
    return std::find(m_consent_transactions.begin(), m_consent_transactions.end(), message.transaction) !=
           m_consent_transactions.end();
  }
  return false;
}

bool Agent::knows_remote(const Address& source) const {
  return std::any_of(m_remote_candidates.begin(), m_remote_candidates.end(),
                     [&](const Candidate& c) { return c.address == source; });
}

Agent::Pair* Agent::find_pair(const Address& local, const Address& remote) {
  for (auto& pair : m_pairs) {
    if (m_local_candidates[pair.local].address == local && m_remote_candidates[pair.remote].address == remote) {
      return &pair;
    }
  }
  return nullptr;
}

void Agent::queue(Datagram datagram) {
  // A peer flooding us with requests must not grow the queue without limit:
  // the oldest answer goes, and its sender retransmits.
  m_out.push(std::move(datagram));
}

std::optional<Datagram> Agent::pop_transmit() {
  if (m_out.empty()) return std::nullopt;
  return m_out.pop();
}

void Agent::handle_stun(std::span<const std::uint8_t> bytes, const stun::Message& message, const Address& source,
                        const Address& destination, Instant now) {
  if (message.method != stun::method::k_binding) return;
  if (message.message_class == stun::Class::Request) {
    answer_request(bytes, message, source, destination, now);
  } else if (message.message_class == stun::Class::Success || message.message_class == stun::Class::Error) {
    handle_response(bytes, message, source, now);
  }
}

void Agent::answer_request(std::span<const std::uint8_t> bytes, const stun::Message& message,
                           const Address& source, const Address& destination, Instant now) {
  // Answers go back along the path of the request, with source and destination swapped. The
  // fingerprint is added last because it covers the integrity attribute too.
  const auto reply = [&](stun::Builder builder) {
    builder.add_integrity(bytes_of(m_local.pwd)).add_fingerprint();
    queue({destination, source, std::move(builder).take()});
  };
  // Only authenticated requests for our username fragment are answered at
  // all, a refusal included: nothing unauthenticated gets our signature.
  if (!accepts(message) || !stun::verify_integrity(bytes, message, bytes_of(m_local.pwd))) return;
  if (!message.unknown_required.empty()) {
    // RFC 8489: a request with comprehension-required attributes we do not
    // know is answered with 420 and the list, never acted on.
    stun::Builder builder(stun::Class::Error, stun::method::k_binding, message.transaction);
    builder.add_error_code(420, "Unknown Attribute");
    std::vector<std::uint8_t> list;
    for (const auto type : message.unknown_required) {
      // Two bytes per type, high byte first, so at most 32 types are listed.
      if (list.size() >= 64) break;
      list.push_back(static_cast<std::uint8_t>(type >> 8));
      list.push_back(static_cast<std::uint8_t>(type));
    }
    builder.add(stun::attr::k_unknown_attributes, list);
    reply(std::move(builder));
    return;
  }
  if (!message.has_fingerprint) return;

  // Role conflict (RFC 8445 7.3.1.1).
  const auto* controlling = message.find(stun::attr::k_ice_controlling);
  const auto* controlled = message.find(stun::attr::k_ice_controlled);
  if (m_role == Role::Controlling && controlling != nullptr) {
    // Both sides claim to be controlling, and the larger tie-breaker keeps the role. With ours 9
    // against 5 we answer 487 and the peer has to switch; with 3 against 5 we become controlled
    // and go on to answer this request normally.
    if (m_tie_breaker >= read_u64(controlling->value)) {
      stun::Builder builder(stun::Class::Error, stun::method::k_binding, message.transaction);
      builder.add_error_code(487, "Role Conflict");
      reply(std::move(builder));
      return;
    }
    m_role = Role::Controlled;
  } else if (m_role == Role::Controlled && controlled != nullptr) {
    // The mirror case, where both claim to be controlled: the larger tie-breaker takes over the
    // controlling role, otherwise the 487 tells the peer to take it.
    if (m_tie_breaker >= read_u64(controlled->value)) {
      m_role = Role::Controlling;
    } else {
      stun::Builder builder(stun::Class::Error, stun::method::k_binding, message.transaction);
      builder.add_error_code(487, "Role Conflict");
      reply(std::move(builder));
      return;
    }
  }

  stun::Builder builder(stun::Class::Success, stun::method::k_binding, message.transaction);
  builder.add_xor_address(stun::attr::k_xor_mapped_address, source);
  reply(std::move(builder));

  // The success answer is already queued here. A request that comes before the remote credentials
  // is therefore answered, but starts no check of ours, which would need the peer's password.
  if (!m_remote || m_state == State::Failed) return;
  // A request from an address we do not know is a peer-reflexive candidate.
  if (!knows_remote(source)) {
    Candidate candidate;
    candidate.address = source;
    candidate.kind = CandidateKind::PeerReflexive;
    const auto* priority = message.find(stun::attr::k_priority);
    // The peer's PRIORITY attribute says what this address is worth as its peer-reflexive
    // candidate; without it our own peer-reflexive value stands in.
    candidate.priority = priority != nullptr ? read_u32(priority->value) : candidate_priority(CandidateKind::PeerReflexive);
    candidate.foundation = "prflx";
    add_remote(candidate);
  }
  // Looked up only after add_remote(), which may grow m_pairs and move its elements. Null when the
  // destination is not one of our candidates or when a limit kept the pair out.
  Pair* pair = find_pair(destination, source);
  if (pair == nullptr) return;
  const bool use_candidate = message.find(stun::attr::k_use_candidate) != nullptr;
  // Remembered on the pair because the nomination can arrive before our own check has succeeded;
  // handle_response() selects the pair then.
  if (use_candidate && m_role == Role::Controlled) pair->remote_nominated = true;
  if (pair->state == PairState::Succeeded) {
    if (pair->remote_nominated && !m_selected) select(static_cast<std::size_t>(pair - m_pairs.data()), now);
  } else if (pair->state != PairState::InProgress) {
    // Triggered check.
    pair->state = PairState::Waiting;
    // Restarts a waiting or failed pair at once, outside the pacing. Zero transmissions makes
    // send_check() draw a new transaction; a check already in flight is left alone.
    pair->transmissions = 0;
    pair->rto = k_first_rto;
    send_check(*pair, now);
  }
}

void Agent::handle_response(std::span<const std::uint8_t> bytes, const stun::Message& message, const Address& source,
                            Instant now) {
  // The peer signs its responses with its own password, while requests to us are verified with
  // ours.
  if (!m_remote || !stun::verify_integrity(bytes, message, bytes_of(m_remote->pwd))) return;
  const auto consent = std::find(m_consent_transactions.begin(), m_consent_transactions.end(), message.transaction);
  if (consent != m_consent_transactions.end()) {
    // An error answer does not renew consent, nor does it end it: the time simply runs on towards
    // the expiry.
    if (message.message_class == stun::Class::Success) m_last_consent = now;
    return;
  }
  for (auto& pair : m_pairs) {
    if (pair.state != PairState::InProgress || pair.transaction != message.transaction) continue;
    if (m_remote_candidates[pair.remote].address != source) return;  // not symmetric: ignore
    if (message.message_class == stun::Class::Error) {
      const auto* error = message.find(stun::attr::k_error_code);
      const auto code = error != nullptr ? stun::decode_error_code(error->value) : std::nullopt;
      // The peer kept its role, so we take the opposite one. The pair returns to Waiting for a
      // paced check under the new role, and the nomination is dropped because USE-CANDIDATE
      // belongs to the controlling side.
      if (code == 487) {
        m_role = m_role == Role::Controlling ? Role::Controlled : Role::Controlling;
        pair.state = PairState::Waiting;
        pair.transmissions = 0;
        pair.rto = k_first_rto;
        pair.nominating = false;
        return;
      }
      pair.state = PairState::Failed;
      update_failure();
      return;
    }
    pair.state = PairState::Succeeded;
    const auto index = static_cast<std::size_t>(&pair - m_pairs.data());
    // Second success of the controlling side: the check with USE-CANDIDATE was answered, so the
    // pair can be used.
    if (pair.nominating) {
      pair.nominated = true;
      if (!m_selected) select(index, now);
    } else if (m_role == Role::Controlling && !m_selected &&
               std::none_of(m_pairs.begin(), m_pairs.end(), [](const Pair& p) { return p.nominating; })) {
      // Regular nomination: the first pair that works is checked again with
      // USE-CANDIDATE.
      pair.nominating = true;
      // The same pair goes back to InProgress under a new transaction, so a late answer to the
      // first check cannot pass for the answer to the nomination. One nomination runs at a time,
      // as the none_of above requires.
      pair.transmissions = 0;
      pair.rto = k_first_rto;
      send_check(pair, now);
    } else if (m_role == Role::Controlled && pair.remote_nominated && !m_selected) {
      select(index, now);
    }
    return;
  }
}

// Serves first sends, retransmissions and nominations alike. The pair's counters decide which:
// callers reset `transmissions` and `rto` for a new check and leave them for a repeat.
void Agent::send_check(Pair& pair, Instant now) {
  if (!m_remote) return;
  // Repeats keep the transaction, so an answer to any earlier copy still matches.
  if (pair.transmissions == 0) pair.transaction = stun::random_transaction();
  stun::Builder builder(stun::Class::Request, stun::method::k_binding, pair.transaction);
  // The receiver's fragment comes first, the form accepts() expects on the other side.
  builder.add_text(stun::attr::k_username, m_remote->ufrag + ":" + m_local.ufrag);
  // The priority this address would have if the peer learned it from the check, hence the
  // peer-reflexive kind and not that of our candidate.
  builder.add_u32(stun::attr::k_priority, candidate_priority(CandidateKind::PeerReflexive));
  if (m_role == Role::Controlling) {
    builder.add_u64(stun::attr::k_ice_controlling, m_tie_breaker);
    if (pair.nominating) builder.add(stun::attr::k_use_candidate, {});
  } else {
    builder.add_u64(stun::attr::k_ice_controlled, m_tie_breaker);
  }
  builder.add_integrity(bytes_of(m_remote->pwd)).add_fingerprint();
  queue({m_local_candidates[pair.local].address, m_remote_candidates[pair.remote].address, std::move(builder).take()});
  pair.state = PairState::InProgress;
  ++pair.transmissions;
  // The wait is taken before it doubles: 100, 200, 400, 800, then 1600 ms three times. With seven
  // transmissions an unanswered pair fails about 6.3 s after its first check.
  pair.next_send = now + pair.rto;
  pair.rto = std::min(pair.rto * 2, std::chrono::milliseconds(1600));
}

// Unlike send_check() it leaves the pair's state alone, carries no USE-CANDIDATE and is not
// repeated: a lost request is made up for by the next one, under a new transaction.
void Agent::send_consent(Instant now) {
  if (!m_selected || !m_remote) return;
  const Pair& pair = m_pairs[*m_selected];
  const auto transaction = stun::random_transaction();
  stun::Builder builder(stun::Class::Request, stun::method::k_binding, transaction);
  builder.add_text(stun::attr::k_username, m_remote->ufrag + ":" + m_local.ufrag);
  builder.add_u32(stun::attr::k_priority, candidate_priority(CandidateKind::PeerReflexive));
  if (m_role == Role::Controlling) {
    builder.add_u64(stun::attr::k_ice_controlling, m_tie_breaker);
  } else {
    builder.add_u64(stun::attr::k_ice_controlled, m_tie_breaker);
  }
  builder.add_integrity(bytes_of(m_remote->pwd)).add_fingerprint();
  queue({m_local_candidates[pair.local].address, m_remote_candidates[pair.remote].address, std::move(builder).take()});
  m_consent_transactions.push_back(transaction);
  // Eight requests 5 s apart span 40 s, longer than the 30 s expiry, so a slow answer is still
  // recognised while the list stays short.
  if (m_consent_transactions.size() > 8) m_consent_transactions.pop_front();
  m_next_consent = now + k_consent_interval;
}

// Callers make sure nothing is selected yet. The successful check counts as the first consent, so
// the expiry runs from here. The addresses are copied for selected_pair(), which hands out a
// pointer to them.
void Agent::select(std::size_t pair, Instant now) {
  m_selected = pair;
  m_selected_pair = {m_local_candidates[m_pairs[pair].local].address, m_remote_candidates[m_pairs[pair].remote].address};
  m_state = State::Connected;
  m_last_consent = now;
  m_next_consent = now + k_consent_interval;
}

// Failed is final, and the first reason is the one kept.
void Agent::fail(std::string reason) {
  if (m_state == State::Failed) return;
  m_state = State::Failed;
  m_failure = std::move(reason);
}

void Agent::update_failure() {
  if (m_selected || !m_started || m_state == State::Failed) return;
  // all_of is true for an empty list, so without this test the agent would fail before its first
  // pair exists.
  if (m_pairs.empty()) return;  // candidates may still come
  if (std::all_of(m_pairs.begin(), m_pairs.end(), [](const Pair& p) { return p.state == PairState::Failed; })) {
    fail("ICE connectivity checks failed");
  }
}

// The expiry is tested before a new consent request is sent, so a late call fails the agent
// instead of asking again.
void Agent::handle_timeout(Instant now) {
  if (!m_started || m_state == State::Failed) return;
  if (m_selected) {
    if (now - m_last_consent >= k_consent_expiry) {
      fail("ICE consent expired");
      return;
    }
    if (now >= m_next_consent) send_consent(now);
  }
  // Retransmissions of checks in flight.
  for (auto& pair : m_pairs) {
    if (pair.state != PairState::InProgress || now < pair.next_send) continue;
    // Reached only once the wait after the last transmission is over, so that one gets its full
    // time for an answer too.
    if (pair.transmissions >= k_max_transmissions) {
      pair.state = PairState::Failed;
      // Frees the nomination, so the next pair that succeeds can be nominated in its place.
      pair.nominating = false;
      continue;
    }
    send_check(pair, now);
  }
  // One new check per pacing interval, highest priority first.
  if (!m_selected && now >= m_next_pace) {
    Pair* best = nullptr;
    for (auto& pair : m_pairs) {
      // Strictly greater: among equal priorities the pair added first wins.
      if (pair.state == PairState::Waiting && (best == nullptr || pair.priority > best->priority)) best = &pair;
    }
    if (best != nullptr) {
      best->transmissions = 0;
      best->rto = k_first_rto;
      send_check(*best, now);
    }
    m_next_pace = now + k_pace;
  }
  // Runs after both steps, when pairs that ran out of transmissions above are marked.
  update_failure();
}

// Has to name each deadline handle_timeout() acts on, or that work would wait for some unrelated
// wake-up. The result may lie in the past, meaning the call is due now. Waiting pairs stop
// counting once one is selected, as no new checks are paced then.
std::optional<Instant> Agent::next_timeout() const {
  if (!m_started || m_state == State::Failed) return std::nullopt;
  std::optional<Instant> next;
  const auto consider = [&](Instant at) {
    if (!next || at < *next) next = at;
  };
  if (m_selected) {
    consider(m_next_consent);
    consider(m_last_consent + k_consent_expiry);
  }
  for (const auto& pair : m_pairs) {
    if (pair.state == PairState::InProgress) consider(pair.next_send);
    if (pair.state == PairState::Waiting && !m_selected) consider(m_next_pace);
  }
  return next;
}

std::optional<std::pair<Address, Address>> Agent::selected() const {
  if (!m_selected) return std::nullopt;
  const Pair& pair = m_pairs[*m_selected];
  return std::pair{m_local_candidates[pair.local].address, m_remote_candidates[pair.remote].address};
}

}  // namespace veska::media::rtc::ice
