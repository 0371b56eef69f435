#pragma once

// Test support: two media stacks joined in memory. The test moves their
// datagrams itself, with tables that drop, duplicate or hold back chosen
// datagrams, on the runtime's test clock; nothing touches a socket.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "veska/media/rtc/stack.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::media::testing {

enum class Side : std::uint8_t { A, B };

enum class Action : std::uint8_t { Drop, Duplicate, Delay };

/// One entry of a direction's table: the `index`-th datagram (1-based) of
/// class `kind` sent by that side, and the `count` - 1 after it, get
/// `action`. Delay holds it back until `delay_by` later datagrams of that
/// direction have passed.
struct Rule {
  rtc::DatagramClass kind = rtc::DatagramClass::Rtp;
  std::size_t index = 1;
  Action action = Action::Drop;
  std::size_t delay_by = 1;
  std::size_t count = 1;
};

/// A received frame as the test keeps it: the stack's media data refers to
/// its buffers only until the next poll.
struct ReceivedMedia {
  rtc::MediaId mid;
  std::uint8_t payload_type = 0;
  std::string codec;
  std::uint64_t timestamp = 0;
  std::uint64_t sequence = 0;
  rtc::Instant arrival;
  std::vector<std::uint8_t> payload;
  bool contiguous = true;
  bool keyframe = false;
  std::optional<rtc::AudioLevel> audio_level;
};

/// A datagram on its way, copied out of the sending stack.
struct Datagram {
  rtc::Address source;
  rtc::Address destination;
  std::vector<std::uint8_t> bytes;
};

/// What one side's stack did, as the test reads it.
struct Record {
  std::vector<ReceivedMedia> media;
  std::vector<rtc::Statistics> statistics;
  std::vector<rtc::ConnectionChanged> states;
  std::vector<rtc::MediaAdded> added;
  std::vector<rtc::DataChannelEvent> channel;
  std::vector<rtc::KeyframeRequested> keyframes;
  /// Datagrams sent, by class (index: DatagramClass), and those the table dropped.
  std::size_t sent[6] = {};
  std::size_t dropped = 0;
};

class StackPair {
 public:
  [[nodiscard]] static std::expected<StackPair, std::string> create(std::shared_ptr<runtime::TestClock> clock,
                                                                    rtc::Config a = {}, rtc::Config b = {});

  [[nodiscard]] rtc::Stack& stack(Side side) { return side == Side::A ? m_a : m_b; }
  [[nodiscard]] Record& record(Side side) { return side == Side::A ? m_record_a : m_record_b; }
  [[nodiscard]] const rtc::Address& address(Side side) const { return side == Side::A ? m_address_a : m_address_b; }
  [[nodiscard]] runtime::TestClock& clock() { return *m_clock; }

  /// The table for datagrams sent by `from`.
  void set_rules(Side from, std::vector<Rule> rules);
  /// Lets the test rewrite a side's description before the other reads it.
  void set_description_filter(std::function<std::string(std::string)> filter) { m_filter = std::move(filter); }

  /// One audio media on the offerer (sendrecv), offer and answer; returns
  /// the media id.
  [[nodiscard]] std::expected<rtc::MediaId, std::string> negotiate(Side offerer,
                                                                   rtc::Direction direction = rtc::Direction::SendRecv);

  /// Moves every datagram and fires every timer due at the clock's time,
  /// until both stacks are quiet.
  [[nodiscard]] std::expected<void, std::string> pump();
  /// Advances the test clock by `step` and pumps, until `condition` holds or
  /// `limit` of test time has passed.
  [[nodiscard]] std::expected<void, std::string> run_until(const std::function<bool()>& condition,
                                                           std::chrono::milliseconds limit,
                                                           std::chrono::milliseconds step = std::chrono::milliseconds(10));
  /// The same in real time: each 5 ms step also sleeps 5 ms, for what
  /// OpenSSL times on the real clock (DTLS retransmissions). Gives up after
  /// `limit` of test time, by when at least as much real time has passed; a
  /// loaded machine's slow steps only give the condition more of it.
  [[nodiscard]] std::expected<void, std::string> run_until_real(const std::function<bool()>& condition,
                                                                std::chrono::milliseconds limit);

  [[nodiscard]] bool both_connected() const { return m_a.is_connected() && m_b.is_connected(); }
  /// Stops delivering anything between the two (both directions).
  void cut() { m_cut = true; }

 private:
  struct Held {
    Datagram datagram;
    std::size_t remaining = 0;
  };
  struct Direction {
    std::vector<Rule> rules;
    std::size_t counts[6] = {};
    std::vector<Held> held;
    std::vector<Datagram> inbox;  // for the other side
    std::optional<rtc::Instant> timeout;
  };

  StackPair(std::shared_ptr<runtime::TestClock> clock, rtc::Stack a, rtc::Stack b, rtc::Address address_a,
            rtc::Address address_b);
  std::expected<bool, std::string> drain(Side side);
  void route(Side from, Datagram datagram);

  std::shared_ptr<runtime::TestClock> m_clock;
  rtc::Stack m_a;
  rtc::Stack m_b;
  rtc::Address m_address_a;
  rtc::Address m_address_b;
  Record m_record_a;
  Record m_record_b;
  Direction m_from_a;
  Direction m_from_b;
  std::function<std::string(std::string)> m_filter;
  bool m_cut = false;
};

}  // namespace veska::media::testing
