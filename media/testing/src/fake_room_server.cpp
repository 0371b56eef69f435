/*
 * Runs a room server for tests over one UDP socket, holding an rtc stack for each client slot.
 * `answer` accepts a client's offer, then `step` reads datagrams, routes each to its stack and
 * sends tones, a patterned screen and the clients' own voices back out. Events drained from the
 * stacks fill the session's records, which the accessors hand out as copies. The public methods
 * that touch shared state take `m_mutex`, while those of `State` take no lock and rely on the
 * caller holding it. `start` runs `step` on a thread; a test can also call `step` itself.
 */
#include "veska/media/testing/fake_room_server.hpp"

#include <opus.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::testing {
namespace {

// An Annex B unit without its parameter sets and IDR slices, each unit
// kept behind a four-byte start code.
std::vector<std::uint8_t> without_key_units(std::span<const std::uint8_t> unit) {
  std::vector<std::size_t> starts;
  // Writing the bound as `i + 2 < size` keeps inputs shorter than three bytes from wrapping below
  // zero.
  for (std::size_t i = 0; i + 2 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      // Records the unit's first byte after the start code. For 00 00 00 01 41 the match is at i =
      // 1, so the start is 4.
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::uint8_t> kept;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    // The end is where the next three-byte start code begins. In 00 00 00 01 41 AA 00 00 00 01 65
    // the starts are 4 and 10, so the first end is 7, and trimming one zero leaves 41 AA.
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
    // The zero byte of the next unit's four-byte start code.
    while (end > starts[n] && unit[end - 1] == 0) --end;
    // A start code with nothing behind it has no type byte to read; at the end of the input the
    // next line would read past it.
    if (end == starts[n]) continue;
    // The low five bits are the H.264 unit type: 0x65 gives 5 and is dropped, 0x41 gives 1 and is
    // kept.
    const std::uint8_t type = unit[starts[n]] & 0x1F;
    if (type == 5 || type == 7 || type == 8) continue;
    kept.insert(kept.end(), {0, 0, 0, 1});
    kept.insert(kept.end(), unit.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                unit.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return kept;
}

// 20 ms at 48 kHz is 960 samples, the frame size `send_tones` encodes; change both together.
constexpr auto k_frame_interval = std::chrono::milliseconds(20);
// 100 ms at 90 kHz is 9000 ticks, the timestamp step in `send_screen`.
constexpr auto k_screen_interval = std::chrono::milliseconds(100);

// The send methods pass 111 and 108 as literal payload types, so these numbers must stay in step
// with them. `apt=108` ties the rtx entry to H264.
std::vector<rtc::CodecSpec> room_server_codecs() {
  return {rtc::CodecSpec{rtc::MediaKind::Audio, "opus", 111, 48000, 2, "minptime=10;useinbandfec=1", {}},
          rtc::CodecSpec{rtc::MediaKind::Video, "H264", 108, 90000, 1, "profile-level-id=42e02a;packetization-mode=1",
                         {"nack", "nack pli"}},
          rtc::CodecSpec{rtc::MediaKind::Video, "rtx", 109, 90000, 1, "apt=108", {}}};
}

struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
};

}  // namespace

// One client's slot. `frames_sent` and `screen_frames_sent` are not touched by `reset_connection`,
// so media timestamps run on over a rejoin.
struct FakeRoomServer::Session {
  // What the client did, kept over its rejoins.
  std::vector<std::array<std::uint8_t, 4>> statuses;
  std::vector<rtc::AudioLevel> levels;
  // Stops growing at `k_max_logged_packets`, while `voice_packets` goes on counting.
  std::vector<FakeRoomServer::VoicePacket> packets;
  std::size_t voice_packets = 0;
  // Counts deliveries of this client's voice, not packets: one packet written to two others adds
  // 2.
  std::size_t forwarded_packets = 0;
  std::vector<std::uint8_t> sharing;
  std::size_t screen_frames_received = 0;
  // Waits here until the voice channel is writable; a rejoin does not empty it.
  std::vector<std::vector<std::uint8_t>> voice_outbox;
  std::vector<std::vector<std::uint8_t>> screen_outbox;
  // The slot under which this client's voice is named to the others. Without one its voice is
  // logged but not forwarded.
  std::optional<std::uint16_t> heard_on;

  // The connection, started over at a rejoin.
  std::optional<rtc::Stack> stack;
  // Taken from the stack's last Timeout output; `step` calls `handle_timeout` once the clock
  // reaches it.
  rtc::Instant next_timeout{};
  std::optional<rtc::MediaId> client_voice;
  // The audio sections the server sends on, in the order the stack reported them. The position in
  // this list is the section number used by tones, forwards and naming messages.
  std::vector<rtc::MediaId> sections;
  std::size_t media_sections = 0;
  std::optional<std::uint16_t> voice_channel;
  std::optional<std::uint16_t> screen_channel;
  // One encoder per tone, at the same index, since Opus encoders carry state from frame to frame.
  // An entry is null if its creation failed.
  std::vector<std::unique_ptr<OpusEncoder, EncoderDeleter>> encoders;
  bool announced = false;
  /// The other clients whose receive section was named to this one.
  std::bitset<k_max_clients> forwards_announced;
  // Counts 20 ms frames, and drives both the tones' timestamps and the phase of their sine.
  std::uint64_t frames_sent = 0;
  std::optional<rtc::Instant> next_frame;
  std::optional<rtc::MediaId> video;
  bool screen_announced = false;
  // Set when the client asks for a key frame and taken back by the next frame `send_screen`
  // encodes.
  bool key_wanted = false;
  std::optional<media::screen::ScreenEncoder> screen_encoder;
  std::optional<rtc::Instant> next_screen;
  std::uint64_t screen_frames_sent = 0;

  // Drops all that depends on the old stack: media ids, channel streams and the flags for what was
  // announced. A flag left set would keep the new connection from hearing the announcement.
  void reset_connection() {
    stack.reset();
    client_voice.reset();
    sections.clear();
    media_sections = 0;
    voice_channel.reset();
    screen_channel.reset();
    encoders.clear();
    announced = false;
    forwards_announced.reset();
    next_frame.reset();
    video.reset();
    screen_announced = false;
    screen_encoder.reset();
    next_screen.reset();
  }
};

namespace {

/// One voice packet a client sent, on its way to the others.
struct Forward {
  // Index into `clients` of the sender, used to find its section at each receiver and to credit
  // the delivery.
  std::size_t from = 0;
  std::vector<std::uint8_t> payload;
  std::uint64_t timestamp = 0;
  std::optional<rtc::AudioLevel> level;
};

/// The source addresses remembered at most (a client's candidates are a few).
constexpr std::size_t k_max_routes = 64;

}  // namespace

struct FakeRoomServer::State {
  std::shared_ptr<runtime::Clock> clock;
  net::UdpSocket socket;
  rtc::Address local;
  std::array<Session, k_max_clients> clients;
  /// The client each source address last spoke for.
  std::map<rtc::Address, std::size_t> routes;
  std::vector<Tone> tones;
  // Empty while no screen is shared, which also stops `send_screen`.
  std::optional<std::uint16_t> screen_slot;
  bool key_frames_withheld = false;
  // Filled by `on_event` while stacks are drained and emptied by `send_forwards` in each `step`.
  std::vector<Forward> forwards;

  // The test's clock when it gave one, else the real one.
  [[nodiscard]] rtc::Instant now() const {
    if (!clock) return std::chrono::steady_clock::now();
    // The given clock may have another time point type, so only its span since the epoch is
    // carried over.
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  }

  // Tones, the screen slot and the clients' records stay; only connections and what refers to them
  // go.
  void reset_sessions() {
    for (Session& session : clients) session.reset_connection();
    routes.clear();
    forwards.clear();
  }

  /// The receive sections the tones take; the forwarded voices use the next ones.
  [[nodiscard]] std::size_t tone_sections() const {
    // This is the highest section used plus one, not the number of tones: tones on sections 0 and
    // 2 give 3, and section 1 stays unused.
    std::size_t used = 0;
    for (const Tone& tone : tones) used = std::max<std::size_t>(used, tone.section + 1U);
    return used;
  }

  /// The section of `to`'s on which `from`'s voice arrives, if it has one.
  [[nodiscard]] std::optional<std::size_t> forward_section(std::size_t to, std::size_t from) const {
    // A client has no section for itself, so senders after it move down by one. With one tone
    // section, client 0 hears client 2 at 1 + 2 - 1 = 2, and client 2 hears client 0 at 1 + 0 = 1.
    const std::size_t index = tone_sections() + from - (from > to ? 1 : 0);
    if (from == to || index >= clients[to].sections.size()) return std::nullopt;
    return index;
  }

  /// The client a datagram from `source` is for: a STUN request names its
  /// session by the username; anything else goes where its source last went.
  [[nodiscard]] std::optional<std::size_t> route(const rtc::Address& source, std::span<const std::uint8_t> datagram) {
    if (rtc::classify_datagram(datagram) == rtc::DatagramClass::Stun) {
      for (std::size_t c = 0; c < clients.size(); ++c) {
        if (clients[c].stack && clients[c].stack->belongs_to_session(datagram)) {
          // At the cap a new source is not remembered, though this STUN datagram still reaches its
          // client. A known source can still move to another client.
          if (routes.size() < k_max_routes || routes.contains(source)) routes[source] = c;
          return c;
        }
      }
    }
    const auto found = routes.find(source);
    // `step` uses the returned client's stack unchecked, so an index is returned only while that
    // stack exists.
    if (found == routes.end() || !clients[found->second].stack) return std::nullopt;
    return found->second;
  }

  // Polls the stack until it has nothing more to do now: datagrams go to the socket, events to
  // `on_event`. It must run after each input or write, or the results stay queued in the stack.
  void drain(std::size_t c) {
    Session& s = clients[c];
    if (!s.stack) return;
    // The bound keeps a stack that never runs dry from holding the mutex forever.
    for (int i = 0; i < 20000; ++i) {
      auto output = s.stack->poll();
      if (!output) return;
      if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
        (void)socket.send_to(transmit->destination, transmit->bytes);
        continue;
      }
      if (auto* timeout = std::get_if<rtc::Timeout>(&*output)) {
        // A Timeout means no other output is ready, so the loop ends here.
        s.next_timeout = timeout->at;
        return;
      }
      on_event(c, std::get<rtc::Event>(*output));
    }
  }

  // Turns stack events into session state. Directions are the server's own: RecvOnly carries the
  // client's voice in, SendOnly carries tones and other voices out.
  void on_event(std::size_t c, rtc::Event& event) {
    Session& s = clients[c];
    if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
      ++s.media_sections;
      // The same section serves both ways: the client's frames are counted on it and `send_screen`
      // writes to it.
      if (added->kind == rtc::MediaKind::Video) s.video = added->mid;
      if (added->kind != rtc::MediaKind::Audio) return;
      if (added->direction == rtc::Direction::RecvOnly) {
        s.client_voice = added->mid;
      } else if (added->direction == rtc::Direction::SendOnly) {
        s.sections.push_back(added->mid);
      }
    } else if (auto* data = std::get_if<rtc::MediaData>(&event)) {
      if (s.video && data->mid == s.video->value && data->codec == "H264") ++s.screen_frames_received;
      if (s.client_voice && data->mid == s.client_voice->value) {
        ++s.voice_packets;
        if (data->audio_level) s.levels.push_back(*data->audio_level);
        if (s.packets.size() < FakeRoomServer::k_max_logged_packets) {
          // Opus returns a negative code for a packet it cannot read, which is logged as 0
          // samples. A 20 ms packet gives 960.
          const int samples = opus_packet_get_nb_samples(data->payload.data(),
                                                         static_cast<opus_int32>(data->payload.size()), 48000);
          s.packets.push_back({data->timestamp, static_cast<std::uint32_t>(std::max(samples, 0)), data->payload.size()});
        }
        // A bounded queue: it is emptied every turn.
        if (s.heard_on && !data->payload.empty() && data->payload.size() <= 1275 && forwards.size() < 256) {
          // The sender's timestamp and level travel with the payload, so receivers get its timing
          // rather than the time of forwarding.
          forwards.push_back({c, {data->payload.begin(), data->payload.end()}, data->timestamp, data->audio_level});
        }
      }
    } else if (auto* wanted = std::get_if<rtc::KeyframeRequested>(&event)) {
      if (s.video && wanted->mid == *s.video) s.key_wanted = true;
    } else if (auto* channel = std::get_if<rtc::DataChannelEvent>(&event)) {
      using Type = rtc::DataChannelEvent::Type;
      if (channel->type == Type::Opened) {
        // The first channel opened with a label is kept until the connection is reset.
        if (channel->label == "veska.room.voice.v1" && !s.voice_channel) s.voice_channel = channel->stream;
        if (channel->label == "veska.room.screen.v1" && !s.screen_channel) s.screen_channel = channel->stream;
      } else if (channel->type == Type::Message && channel->binary) {
        const auto& m = channel->data;
        // An empty `voice_channel` compares unequal to any stream, so messages before the channel
        // opens are ignored. The leading 4 marks a status, and its other four bytes are stored as
        // they came.
        if (s.voice_channel == channel->stream && m.size() == 5 && m[0] == 4) {
          s.statuses.push_back({m[1], m[2], m[3], m[4]});
        } else if (s.screen_channel == channel->stream && m.size() == 1) {
          s.sharing.push_back(m[0]);
        }
      }
    }
  }

  // Tells the client which slot is heard on a section, low byte first: slot 0x0102 on section 1 is
  // sent as 3, 1, 2, 1. The caller must have checked that the stack and voice channel exist.
  void name_section(Session& s, std::size_t section, std::uint16_t slot) {
    const std::uint8_t message[4] = {3, static_cast<std::uint8_t>(section), static_cast<std::uint8_t>(slot & 0xFF),
                                     static_cast<std::uint8_t>(slot >> 8)};
    (void)s.stack->send_channel(*s.voice_channel, true, message);
  }

  // Sends what waits for a writable channel. Until then nothing is marked as announced and the
  // outboxes keep their messages, so each `step` tries again.
  void send_control(std::size_t c) {
    Session& s = clients[c];
    if (!s.stack) return;
    if (s.voice_channel && s.stack->channel_writable(*s.voice_channel)) {
      if (!s.announced) {
        s.announced = true;
        for (const auto& tone : tones) name_section(s, tone.section, tone.slot);
      }
      for (std::size_t other = 0; other < clients.size(); ++other) {
        const auto section = forward_section(c, other);
        // Checked per sender on every turn, because another client may join, or gain a slot, long
        // after this one.
        if (s.forwards_announced.test(other) || !section || !clients[other].heard_on) continue;
        s.forwards_announced.set(other);
        name_section(s, *section, *clients[other].heard_on);
      }
      // Queued messages follow the namings, so a client learns its sections first.
      for (const auto& message : s.voice_outbox) (void)s.stack->send_channel(*s.voice_channel, true, message);
      s.voice_outbox.clear();
    }
    if (s.screen_channel && s.stack->channel_writable(*s.screen_channel)) {
      if (screen_slot && !s.screen_announced) {
        s.screen_announced = true;
        const std::uint8_t message[2] = {1, static_cast<std::uint8_t>(*screen_slot & 0xFF)};
        (void)s.stack->send_channel(*s.screen_channel, true, message);
      }
      for (const auto& message : s.screen_outbox) (void)s.stack->send_channel(*s.screen_channel, true, message);
      s.screen_outbox.clear();
    }
  }

  /// Each voice packet that came in this turn, to every other client whose
  /// section for its sender is named.
  void send_forwards(rtc::Instant now) {
    // Runs after `send_control` has served all clients, so a sender named in this turn can be
    // heard in the same turn.
    for (const Forward& forward : forwards) {
      for (std::size_t to = 0; to < clients.size(); ++to) {
        Session& s = clients[to];
        const auto section = forward_section(to, forward.from);
        if (!section || !s.stack || !s.stack->is_connected() || !s.forwards_announced.test(forward.from)) continue;
        if (s.stack->write_media(s.sections[*section], 111, now, rtc::MediaTime{forward.timestamp, 48000},
                                 forward.payload, forward.level)) {
          // Credited to the sender's session, not the receiver's.
          ++clients[forward.from].forwarded_packets;
        }
      }
    }
    // Packets that found no ready receiver are dropped too; voice is not held back for a later
    // turn.
    forwards.clear();
  }

  void send_screen(Session& s, rtc::Instant now) {
    if (!s.stack || !s.stack->is_connected() || !screen_slot || !s.screen_announced || !s.video) return;
    if (s.next_screen && *s.next_screen > now) return;
    // Counted from now and not from the last due time, so a stall skips frames instead of sending
    // a burst. It is set before the encoder is made, so a failed creation is retried only 100 ms
    // later.
    s.next_screen = now + k_screen_interval;
    if (!s.screen_encoder) {
      auto encoder = media::screen::ScreenEncoder::create({360, 15, 400'000});
      if (!encoder) return;
      s.screen_encoder.emplace(std::move(*encoder));
    }
    std::vector<std::uint8_t> rgba(std::size_t{FakeRoomServer::k_screen_width} * FakeRoomServer::k_screen_height * 4);
    for (std::uint32_t y = 0; y < FakeRoomServer::k_screen_height; ++y) {
      for (std::uint32_t x = 0; x < FakeRoomServer::k_screen_width; ++x) {
        const std::uint32_t rgb = FakeRoomServer::screen_pattern(x, y);
        // Rows are packed without padding, four bytes per pixel; 0xD03030 becomes D0, 30, 30 and
        // an opaque FF.
        std::uint8_t* pixel = &rgba[(std::size_t{y} * FakeRoomServer::k_screen_width + x) * 4];
        pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
        pixel[2] = static_cast<std::uint8_t>(rgb);
        pixel[3] = 255;
      }
    }
    // The exchange stands first so that it runs on every frame and clears the request. Frames 0,
    // 5, 10 and so on are key frames even when none was asked for.
    const bool key = std::exchange(s.key_wanted, false) || s.screen_frames_sent % 5 == 0;
    auto unit =
        s.screen_encoder->encode_rgba(FakeRoomServer::k_screen_width, FakeRoomServer::k_screen_height, rgba, key);
    if (!unit || unit->empty()) return;
    // This can leave the unit empty. Nothing is written then, but the frame still counts, so the
    // next timestamp moves on by 9000.
    if (key_frames_withheld) *unit = without_key_units(*unit);
    if (!unit->empty()) {
      (void)s.stack->write_video(*s.video, 108, now, rtc::MediaTime{s.screen_frames_sent * 9000, 90000}, *unit);
    }
    ++s.screen_frames_sent;
  }

  void send_tones(Session& s, rtc::Instant now) {
    if (!s.stack || !s.stack->is_connected()) return;
    // The sizes differ after a rejoin or `set_tones`, both of which clear the encoders. With no
    // tones both are 0 and only the frame count advances.
    if (s.encoders.size() != tones.size()) {
      s.encoders.clear();
      for (std::size_t i = 0; i < tones.size(); ++i) {
        int error = OPUS_OK;
        s.encoders.emplace_back(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
      }
    }
    if (!s.next_frame) s.next_frame = now;
    // Frames due since the last turn, at most a few at once after a stall.
    for (int burst = 0; burst < 5 && *s.next_frame <= now; ++burst) {
      *s.next_frame += k_frame_interval;
      // The due time moves in fixed 20 ms steps, so late turns do not add up to drift. After a 200
      // ms stall five frames go out now and the rest in later turns.
      for (std::size_t t = 0; t < tones.size(); ++t) {
        const auto& tone = tones[t];
        if (tone.section >= s.sections.size() || !s.encoders[t]) continue;
        float pcm[960];
        for (std::size_t n = 0; n < 960; ++n) {
          // Time comes from the running sample count, so the sine goes on smoothly between frames:
          // frame 3 starts at sample 2880, or 0.06 s.
          const double at = static_cast<double>(s.frames_sent * 960 + n) / 48000.0;
          pcm[n] = tone.amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * tone.frequency * at));
        }
        std::uint8_t packet[1275];
        const int size = opus_encode_float(s.encoders[t].get(), pcm, 960, packet, sizeof packet);
        if (size <= 0) continue;
        (void)s.stack->write_media(s.sections[tone.section], 111, now, rtc::MediaTime{s.frames_sent * 960, 48000},
                                   {packet, static_cast<std::size_t>(size)});
      }
      // Advanced once per frame, not per tone, so tones of one frame share a timestamp; skipped
      // tones still leave their gap.
      ++s.frames_sent;
    }
  }
};

FakeRoomServer::FakeRoomServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// The thread uses `m_state` and `m_mutex`, so it must be joined before the members are destroyed.
FakeRoomServer::~FakeRoomServer() { stop(); }

std::expected<std::unique_ptr<FakeRoomServer>, std::string> FakeRoomServer::create(
    rtc::Address bind, std::shared_ptr<runtime::Clock> clock) {
  auto state = std::make_unique<State>();
  state->clock = std::move(clock);
  auto socket = net::UdpSocket::bind(bind);
  if (!socket) return std::unexpected(socket.error().text);
  state->socket = std::move(*socket);
  // Read back from the socket instead of copied from `bind`, because the system picks the port
  // when zero is asked for.
  state->local = *state->socket.local_address();
  return std::unique_ptr<FakeRoomServer>(new FakeRoomServer(std::move(state)));
}

rtc::Address FakeRoomServer::address() const {
  std::lock_guard lock(m_mutex);
  return m_state->local;
}

// Joins or rejoins a client. The old connection is dropped first, so a refused offer leaves the
// client without one, while its records stay.
std::expected<std::string, std::string> FakeRoomServer::answer(std::string_view offer, std::size_t client,
                                                               std::optional<std::uint16_t> heard_on) {
  if (client >= k_max_clients) return std::unexpected("no such client");
  std::lock_guard lock(m_mutex);
  State& state = *m_state;
  Session& s = state.clients[client];
  s.reset_connection();
  // Old source addresses must not lead to the new stack; its first STUN request sets the route
  // again.
  std::erase_if(state.routes, [client](const auto& route) { return route.second == client; });
  // The others name this client's section afresh: a rejoin starts its voice over.
  for (Session& other : state.clients) other.forwards_announced.reset(client);
  s.heard_on = heard_on;
  rtc::Config config;
  config.codecs = room_server_codecs();
  config.stats_interval = std::chrono::seconds(1);
  config.audio_level = true;
  config.data_channel_label = "veska.room.voice.v1";
  config.extra_data_channel_labels = {"veska.room.screen.v1"};
  auto stack = rtc::Stack::create(std::move(config), state.now());
  if (!stack) return std::unexpected(stack.error());
  auto candidate = rtc::Candidate::host(state.local, "udp");
  if (!candidate) return std::unexpected(candidate.error());
  (void)stack->add_local_candidate(*candidate);
  auto answer = stack->accept_offer(offer);
  if (!answer) return std::unexpected(answer.error());
  // Stored only once the offer is accepted, so the rest of the server never meets a half-made
  // stack.
  s.stack.emplace(std::move(*stack));
  state.drain(client);
  return answer;
}

void FakeRoomServer::set_tones(std::vector<Tone> tones) {
  std::lock_guard lock(m_mutex);
  m_state->tones = std::move(tones);
  // Encoders are cleared even if the number of tones is the same, since `send_tones` compares only
  // the count and would carry old encoder state into new tones.
  for (Session& s : m_state->clients) {
    s.encoders.clear();
    s.announced = false;
    // The forwarded voices move past the tones' sections.
    s.forwards_announced.reset();
  }
}

// Goes to client 0 only, with the next `step` that finds its channel writable.
void FakeRoomServer::send_voice_message(std::vector<std::uint8_t> message) {
  std::lock_guard lock(m_mutex);
  m_state->clients[0].voice_outbox.push_back(std::move(message));
}

void FakeRoomServer::send_screen_message(std::vector<std::uint8_t> message) {
  std::lock_guard lock(m_mutex);
  m_state->clients[0].screen_outbox.push_back(std::move(message));
}

// One turn of the server: read what has arrived, let each client's timers and senders run, forward
// voices, then flush.
void FakeRoomServer::step() {
  std::lock_guard lock(m_mutex);
  State& state = *m_state;
  std::uint8_t buffer[8192];
  // At most 512 datagrams a turn, so heavy input cannot keep timers and senders waiting.
  for (int i = 0; i < 512; ++i) {
    auto received = state.socket.receive_from(buffer);
    if (!received) {
      // A refusal reports an earlier send to a closed port, not an empty socket, so reading goes
      // on.
      if (received.error().kind == net::SocketErrorKind::Refused) continue;
      break;
    }
    if (!received->source) continue;
    const std::span<const std::uint8_t> datagram{buffer, received->size};
    const auto client = state.route(*received->source, datagram);
    if (!client) continue;
    (void)state.clients[*client].stack->handle_receive(*received->source, state.local, datagram, state.now());
    state.drain(*client);
  }
  const auto now = state.now();
  for (std::size_t c = 0; c < state.clients.size(); ++c) {
    Session& s = state.clients[c];
    if (!s.stack) continue;
    if (now >= s.next_timeout) (void)s.stack->handle_timeout(now);
    // Drained before the senders run, so that channels and sections reported by the timeout are
    // already known to them.
    state.drain(c);
    state.send_control(c);
    state.send_tones(s, now);
    state.send_screen(s, now);
  }
  state.send_forwards(now);
  // The senders only wrote into the stacks; this last pass puts their datagrams on the socket.
  for (std::size_t c = 0; c < state.clients.size(); ++c) state.drain(c);
}

void FakeRoomServer::run() {
  while (m_running.load()) {
    step();
    // The mutex is free during the sleep, which lets other threads call the accessors between
    // turns.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void FakeRoomServer::start() {
  // A second `start` finds the flag already set and does not replace the running thread.
  if (m_running.exchange(true)) return;
  m_thread = std::thread([this] { run(); });
}

void FakeRoomServer::stop() {
  // Joined before the lock is taken: `step` needs the mutex, so joining while holding it could
  // wait forever.
  if (m_running.exchange(false) && m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_mutex);
  m_state->reset_sessions();
}

bool FakeRoomServer::connected(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  if (client >= k_max_clients) return false;
  const Session& s = m_state->clients[client];
  return s.stack && s.stack->is_connected();
}

std::vector<std::array<std::uint8_t, 4>> FakeRoomServer::statuses(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].statuses : std::vector<std::array<std::uint8_t, 4>>{};
}

std::vector<rtc::AudioLevel> FakeRoomServer::voice_levels(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].levels : std::vector<rtc::AudioLevel>{};
}

std::vector<FakeRoomServer::VoicePacket> FakeRoomServer::voice_packet_log(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].packets : std::vector<VoicePacket>{};
}

std::size_t FakeRoomServer::voice_packets(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].voice_packets : 0;
}

std::size_t FakeRoomServer::forwarded_packets(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].forwarded_packets : 0;
}

std::vector<std::uint8_t> FakeRoomServer::sharing_messages(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].sharing : std::vector<std::uint8_t>{};
}

// Slot 0xFFFF ends the sharing and queues a single 0 byte for each joined client. Any other slot
// clears `screen_announced`, so that `send_control` names it anew before frames flow.
void FakeRoomServer::share_screen(std::uint16_t slot) {
  std::lock_guard lock(m_mutex);
  if (slot == 0xFFFF) {
    m_state->screen_slot.reset();
    for (Session& s : m_state->clients) {
      if (s.stack) s.screen_outbox.push_back({0});
    }
    return;
  }
  m_state->screen_slot = slot;
  for (Session& s : m_state->clients) s.screen_announced = false;
}

void FakeRoomServer::withhold_key_frames(bool withheld) {
  std::lock_guard lock(m_mutex);
  m_state->key_frames_withheld = withheld;
}

// Colours are 0xRRGGBB. It reads no shared state and so takes no lock.
std::uint32_t FakeRoomServer::screen_pattern(std::uint32_t x, std::uint32_t y) {
  // Four flat quadrants: coarse enough to come through the codec clearly.
  const bool right = x >= k_screen_width / 2;
  const bool lower = y >= k_screen_height / 2;
  if (!right && !lower) return 0xD03030;
  if (right && !lower) return 0x30B040;
  if (!right) return 0x3050D0;
  return 0xE0E0E0;
}

std::size_t FakeRoomServer::screen_frames_received(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].screen_frames_received : 0;
}

// Counts audio and video sections of the current connection only, unlike the records that outlast
// a rejoin.
std::size_t FakeRoomServer::media_sections(std::size_t client) const {
  std::lock_guard lock(m_mutex);
  return client < k_max_clients ? m_state->clients[client].media_sections : 0;
}

}  // namespace veska::media::testing
