/*
 * Runs two rtc stacks against each other in memory on one shared test clock. drain polls one stack
 * and turns its transmits into datagrams in that side's inbox, after route has applied the
 * direction's rules; pump hands each inbox to the opposite stack and fires due timeouts until a
 * round finds nothing to do. negotiate, run_until and run_until_real are built on pump, which
 * itself does not advance the clock. Events that drain recognises are copied into the record of
 * the side that raised them, where a test can read them later.
 */
#include "veska/media/testing/stack_pair.hpp"

#include <algorithm>
#include <thread>

namespace veska::media::testing {

StackPair::StackPair(std::shared_ptr<runtime::TestClock> clock, rtc::Stack a, rtc::Stack b, rtc::Address address_a,
                     rtc::Address address_b)
    : m_clock(std::move(clock)),
      m_a(std::move(a)),
      m_b(std::move(b)),
      m_address_a(address_a),
      m_address_b(address_b) {}

std::expected<StackPair, std::string> StackPair::create(std::shared_ptr<runtime::TestClock> clock, rtc::Config a,
                                                        rtc::Config b) {
  auto stack_a = rtc::Stack::create(std::move(a), clock->now());
  if (!stack_a) return std::unexpected(stack_a.error());
  auto stack_b = rtc::Stack::create(std::move(b), clock->now());
  if (!stack_b) return std::unexpected(stack_b.error());
  // No socket is opened here: the two addresses are the source and destination that the stacks
  // see, and the different ports keep the sides apart.
  const auto address_a = rtc::Address::v4(127, 0, 0, 1, 40001);
  const auto address_b = rtc::Address::v4(127, 0, 0, 1, 40002);
  // The list holds pointers, so the candidate is added to the stacks themselves and not to copies.
  // This comes before the stacks are moved into the pair.
  for (auto [stack, address] : {std::pair{&*stack_a, address_a}, std::pair{&*stack_b, address_b}}) {
    auto candidate = rtc::Candidate::host(address, "udp");
    if (!candidate) return std::unexpected(candidate.error());
    if (auto added = stack->add_local_candidate(*candidate); !added) return std::unexpected(added.error());
  }
  return StackPair(std::move(clock), std::move(*stack_a), std::move(*stack_b), address_a, address_b);
}

// Replaces the whole rule list but leaves the counts and held datagrams alone. Indexes therefore
// count from the direction's first datagram: once five of a kind have been sent, a new rule for
// index 6 meets the next one, and a rule for index 1 with count 1 never matches.
void StackPair::set_rules(Side from, std::vector<Rule> rules) {
  (from == Side::A ? m_from_a : m_from_b).rules = std::move(rules);
}

// Adds audio to the offerer and carries the offer and the answer across, each through m_filter if
// one is set. It pumps after each step so that outputs are drained before the next call on a
// stack. It does not check that the sides are connected when it returns; a caller that needs this
// waits with run_until. After an error the added media stays in the offering stack.
std::expected<rtc::MediaId, std::string> StackPair::negotiate(Side offerer, rtc::Direction direction) {
  rtc::Stack& offering = stack(offerer);
  rtc::Stack& answering = stack(offerer == Side::A ? Side::B : Side::A);
  const auto mid = offering.add_media(rtc::MediaKind::Audio, direction);
  auto offer = offering.create_offer();
  if (!offer) return std::unexpected(offer.error());
  if (auto drained = pump(); !drained) return std::unexpected(drained.error());
  auto answer = answering.accept_offer(m_filter ? m_filter(*offer) : *offer);
  if (!answer) return std::unexpected(answer.error());
  if (auto drained = pump(); !drained) return std::unexpected(drained.error());
  if (auto accepted = offering.accept_answer(m_filter ? m_filter(*answer) : *answer); !accepted) {
    return std::unexpected(accepted.error());
  }
  if (auto drained = pump(); !drained) return std::unexpected(drained.error());
  return mid;
}

void StackPair::route(Side from, Datagram datagram) {
  Direction& direction = from == Side::A ? m_from_a : m_from_b;
  Record& record = this->record(from);
  const auto kind = rtc::classify_datagram(datagram.bytes);
  const auto k = static_cast<std::size_t>(kind);
  ++record.sent[k];
  // Incremented before use, so the first datagram of a kind has index 1.
  const std::size_t index = ++direction.counts[k];
  // Held datagrams count down with every datagram that passes.
  std::vector<Datagram> released;
  // The countdown runs before the rules look at the current datagram, so a datagram held below is
  // not counted down by its own passing. One that a rule then drops still counts for those already
  // held.
  for (auto it = direction.held.begin(); it != direction.held.end();) {
    if (--it->remaining == 0) {
      released.push_back(std::move(it->datagram));
      it = direction.held.erase(it);
    } else {
      ++it;
    }
  }
  bool deliver = true;
  for (const auto& rule : direction.rules) {
    // A rule covers max(count, 1) datagrams from its index on: index 3 with count 2 matches the
    // third and the fourth. The test for a smaller index has to come first, because the unsigned
    // subtraction would wrap. The first rule that matches ends the search.
    if (rule.kind != kind || index < rule.index || index - rule.index >= std::max<std::size_t>(rule.count, 1)) continue;
    if (rule.action == Action::Drop) {
      ++record.dropped;
      deliver = false;
    } else if (rule.action == Action::Duplicate) {
      // This pushes a copy; the original follows below because deliver stays true, so the receiver
      // gets two.
      direction.inbox.push_back(datagram);
    } else {
      // At least 1, because a countdown that started at 0 would step past the zero test above. The
      // datagram is moved away here, so deliver has to become false.
      direction.held.push_back({std::move(datagram), std::max<std::size_t>(rule.delay_by, 1)});
      deliver = false;
    }
    break;
  }
  if (deliver) direction.inbox.push_back(std::move(datagram));
  // Released datagrams go behind the current one and do not meet the rules again. With delay_by 1
  // a datagram thus changes places with its successor; with 2 it arrives after the second one that
  // follows.
  for (auto& t : released) direction.inbox.push_back(std::move(t));
}

// Polls until the stack answers with a timeout, which means it has no more output for now. Returns
// whether anything came before that, which pump uses to decide on another round. The budget turns
// a stack that never reaches a timeout into an error instead of an endless loop.
std::expected<bool, std::string> StackPair::drain(Side side) {
  rtc::Stack& s = stack(side);
  Record& record = this->record(side);
  Direction& direction = side == Side::A ? m_from_a : m_from_b;
  bool moved = false;
  for (int budget = 0; budget < 100000; ++budget) {
    auto output = s.poll();
    if (!output) return std::unexpected(output.error());
    if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
      moved = true;
      // While the link is cut, transmits are thrown away before route, so they are neither counted
      // nor matched with rules, though they still count as movement.
      if (!m_cut) {
        route(side, Datagram{transmit->source, transmit->destination,
                             std::vector<std::uint8_t>(transmit->bytes.begin(), transmit->bytes.end())});
      }
    } else if (auto* timeout = std::get_if<rtc::Timeout>(&*output)) {
      // Each drain overwrites the deadline, so pump acts on the latest one the stack gave.
      direction.timeout = timeout->at;
      return moved;
    } else {
      moved = true;
      auto& event = std::get<rtc::Event>(*output);
      if (auto* data = std::get_if<rtc::MediaData>(&event)) {
        // Text and payload are copied into owned storage, so the record does not depend on the
        // event's buffers after the next poll.
        record.media.push_back({rtc::MediaId{std::string(data->mid)}, data->payload_type, std::string(data->codec),
                                data->timestamp, data->sequence, data->arrival,
                                std::vector<std::uint8_t>(data->payload.begin(), data->payload.end()),
                                data->contiguous, data->keyframe, data->audio_level});
      } else if (auto* stats = std::get_if<rtc::Statistics>(&event)) {
        record.statistics.push_back(std::move(*stats));
      } else if (auto* state = std::get_if<rtc::ConnectionChanged>(&event)) {
        record.states.push_back(*state);
      } else if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
        record.added.push_back(*added);
      } else if (auto* channel = std::get_if<rtc::DataChannelEvent>(&event)) {
        record.channel.push_back(std::move(*channel));
      } else if (auto* keyframe = std::get_if<rtc::KeyframeRequested>(&event)) {
        record.keyframes.push_back(*keyframe);
      }
    }
  }
  return std::unexpected("a stack kept producing outputs");
}

std::expected<void, std::string> StackPair::pump() {
  for (int round = 0; round < 10000; ++round) {
    auto moved_a = drain(Side::A);
    if (!moved_a) return std::unexpected(moved_a.error());
    auto moved_b = drain(Side::B);
    if (!moved_b) return std::unexpected(moved_b.error());
    bool work = *moved_a || *moved_b;
    const auto now = m_clock->now();
    for (auto [from, to, to_address] : {std::tuple{&m_from_a, &m_b, m_address_b}, std::tuple{&m_from_b, &m_a, m_address_a}}) {
      // The inbox is taken out as a whole, and clear leaves the moved-from vector in a known empty
      // state. What the receiver sends in reply is routed only by the next round's drain.
      auto inbox = std::move(from->inbox);
      from->inbox.clear();
      for (auto& datagram : inbox) {
        work = true;
        // Datagrams for a closed stack are discarded, but they count as work, so one more round
        // follows.
        if (!to->is_closed()) {
          if (auto received = to->handle_receive(datagram.source, to_address, datagram.bytes, now); !received) {
            return std::unexpected(received.error());
          }
        }
      }
    }
    for (auto [direction, stack] : {std::pair{&m_from_a, &m_a}, std::pair{&m_from_b, &m_b}}) {
      // The deadline is reset before the call, so one report fires once; the next drain stores a
      // new one. A closed stack's overdue deadline is not counted as work, which would otherwise
      // keep the rounds going up to the limit.
      if (direction->timeout && *direction->timeout <= now && !stack->is_closed()) {
        direction->timeout.reset();
        work = true;
        if (auto fired = stack->handle_timeout(now); !fired) return std::unexpected(fired.error());
      }
    }
    // Held datagrams wait for later ones of their direction, however long.
    if (!work) return {};
  }
  return std::unexpected("the stacks never went quiet");
}

// Pumps and checks before time moves, so a condition that already holds costs no test time. With
// limit 10 ms and step 5 ms it checks at 0, 5 and 10 ms; with step 20 ms it checks at 0 and 20 ms,
// past the limit. The step has to be above zero, or the loop itself never reaches the end.
std::expected<void, std::string> StackPair::run_until(const std::function<bool()>& condition,
                                                      std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = m_clock->now() + limit;
  while (true) {
    if (auto pumped = pump(); !pumped) return pumped;
    if (condition()) return {};
    if (m_clock->now() >= end) return std::unexpected("condition not reached within the test time");
    m_clock->advance(step);
  }
}

// Like run_until, but it also sleeps, so work on real threads gets time to finish. The limit is
// counted in steps and not measured: 12 ms gives checks at 0, 5, 10 and 15 ms of test time, while
// the real time can be longer because sleep_for may oversleep.
std::expected<void, std::string> StackPair::run_until_real(const std::function<bool()>& condition,
                                                           std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds k_step{5};
  for (std::chrono::milliseconds passed{0};; passed += k_step) {
    if (auto pumped = pump(); !pumped) return pumped;
    if (condition()) return {};
    if (passed >= limit) return std::unexpected("condition not reached within the limit");
    std::this_thread::sleep_for(k_step);
    m_clock->advance(k_step);
  }
}

}  // namespace veska::media::testing
