#include "veska/media/testing/fake_room_server.hpp"

#include <opus.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::testing {
namespace {

constexpr auto k_frame_interval = std::chrono::milliseconds(20);
constexpr auto k_screen_interval = std::chrono::milliseconds(100);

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

struct FakeRoomServer::State {
  std::shared_ptr<runtime::Clock> clock;
  net::UdpSocket socket;
  rtc::Address local;
  std::optional<rtc::Stack> stack;
  rtc::Instant next_timeout{};
  std::optional<rtc::MediaId> client_voice;
  std::vector<rtc::MediaId> sections;
  std::size_t media_sections = 0;
  std::optional<std::uint16_t> voice_channel;
  std::optional<std::uint16_t> screen_channel;
  std::vector<Tone> tones;
  std::vector<std::unique_ptr<OpusEncoder, EncoderDeleter>> encoders;
  bool announced = false;
  std::vector<std::vector<std::uint8_t>> voice_outbox;
  std::vector<std::vector<std::uint8_t>> screen_outbox;
  std::uint64_t frames_sent = 0;
  std::optional<rtc::Instant> next_frame;
  std::vector<std::array<std::uint8_t, 4>> statuses;
  std::vector<rtc::AudioLevel> levels;
  std::size_t voice_packets = 0;
  std::vector<std::uint8_t> sharing;
  std::optional<rtc::MediaId> video;
  std::optional<std::uint16_t> screen_slot;
  bool screen_announced = false;
  bool key_wanted = false;
  std::optional<media::screen::ScreenEncoder> screen_encoder;
  std::optional<rtc::Instant> next_screen;
  std::uint64_t screen_frames_sent = 0;
  std::size_t screen_frames_received = 0;

  // The test's clock when it gave one, else the real one.
  [[nodiscard]] rtc::Instant now() const {
    if (!clock) return std::chrono::steady_clock::now();
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  }

  void reset_session() {
    stack.reset();
    client_voice.reset();
    sections.clear();
    media_sections = 0;
    voice_channel.reset();
    screen_channel.reset();
    announced = false;
    next_frame.reset();
    video.reset();
    screen_announced = false;
    screen_encoder.reset();
    next_screen.reset();
  }

  void drain() {
    if (!stack) return;
    for (int i = 0; i < 20000; ++i) {
      auto output = stack->poll();
      if (!output) return;
      if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
        (void)socket.send_to(transmit->destination, transmit->bytes);
        continue;
      }
      if (auto* timeout = std::get_if<rtc::Timeout>(&*output)) {
        next_timeout = timeout->at;
        return;
      }
      on_event(std::get<rtc::Event>(*output));
    }
  }

  void on_event(rtc::Event& event) {
    if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
      ++media_sections;
      if (added->kind == rtc::MediaKind::Video) video = added->mid;
      if (added->kind != rtc::MediaKind::Audio) return;
      if (added->direction == rtc::Direction::RecvOnly) {
        client_voice = added->mid;
      } else if (added->direction == rtc::Direction::SendOnly) {
        sections.push_back(added->mid);
      }
    } else if (auto* data = std::get_if<rtc::MediaData>(&event)) {
      if (video && data->mid == video->value && data->codec == "H264") ++screen_frames_received;
      if (client_voice && data->mid == client_voice->value) {
        ++voice_packets;
        if (data->audio_level) levels.push_back(*data->audio_level);
      }
    } else if (auto* wanted = std::get_if<rtc::KeyframeRequested>(&event)) {
      if (video && wanted->mid == *video) key_wanted = true;
    } else if (auto* channel = std::get_if<rtc::DataChannelEvent>(&event)) {
      using Type = rtc::DataChannelEvent::Type;
      if (channel->type == Type::Opened) {
        if (channel->label == "veska.room.voice.v1" && !voice_channel) voice_channel = channel->stream;
        if (channel->label == "veska.room.screen.v1" && !screen_channel) screen_channel = channel->stream;
      } else if (channel->type == Type::Message && channel->binary) {
        const auto& m = channel->data;
        if (voice_channel == channel->stream && m.size() == 5 && m[0] == 4) {
          statuses.push_back({m[1], m[2], m[3], m[4]});
        } else if (screen_channel == channel->stream && m.size() == 1) {
          sharing.push_back(m[0]);
        }
      }
    }
  }

  void send_control() {
    if (!stack) return;
    if (voice_channel && stack->channel_writable(*voice_channel)) {
      if (!announced) {
        announced = true;
        for (const auto& tone : tones) {
          const std::uint8_t message[4] = {3, tone.section, static_cast<std::uint8_t>(tone.slot & 0xFF),
                                           static_cast<std::uint8_t>(tone.slot >> 8)};
          (void)stack->send_channel(*voice_channel, true, message);
        }
      }
      for (const auto& message : voice_outbox) (void)stack->send_channel(*voice_channel, true, message);
      voice_outbox.clear();
    }
    if (screen_channel && stack->channel_writable(*screen_channel)) {
      if (screen_slot && !screen_announced) {
        screen_announced = true;
        const std::uint8_t message[2] = {1, static_cast<std::uint8_t>(*screen_slot & 0xFF)};
        (void)stack->send_channel(*screen_channel, true, message);
      }
      for (const auto& message : screen_outbox) (void)stack->send_channel(*screen_channel, true, message);
      screen_outbox.clear();
    }
  }

  void send_screen(rtc::Instant now) {
    if (!stack || !stack->is_connected() || !screen_slot || !screen_announced || !video) return;
    if (next_screen && *next_screen > now) return;
    next_screen = now + k_screen_interval;
    if (!screen_encoder) {
      auto encoder = media::screen::ScreenEncoder::create({360, 15, 400'000});
      if (!encoder) return;
      screen_encoder.emplace(std::move(*encoder));
    }
    std::vector<std::uint8_t> rgba(std::size_t{FakeRoomServer::k_screen_width} * FakeRoomServer::k_screen_height * 4);
    for (std::uint32_t y = 0; y < FakeRoomServer::k_screen_height; ++y) {
      for (std::uint32_t x = 0; x < FakeRoomServer::k_screen_width; ++x) {
        const std::uint32_t rgb = FakeRoomServer::screen_pattern(x, y);
        std::uint8_t* pixel = &rgba[(std::size_t{y} * FakeRoomServer::k_screen_width + x) * 4];
        pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
        pixel[2] = static_cast<std::uint8_t>(rgb);
        pixel[3] = 255;
      }
    }
    const bool key = std::exchange(key_wanted, false) || screen_frames_sent % 5 == 0;
    auto unit = screen_encoder->encode_rgba(FakeRoomServer::k_screen_width, FakeRoomServer::k_screen_height, rgba, key);
    if (!unit || unit->empty()) return;
    (void)stack->write_video(*video, 108, now, rtc::MediaTime{screen_frames_sent * 9000, 90000}, *unit);
    ++screen_frames_sent;
  }

  void send_tones(rtc::Instant now) {
    if (!stack || !stack->is_connected()) return;
    if (!next_frame) next_frame = now;
    // Frames due since the last turn, at most a few at once after a stall.
    for (int burst = 0; burst < 5 && *next_frame <= now; ++burst) {
      *next_frame += k_frame_interval;
      for (std::size_t t = 0; t < tones.size(); ++t) {
        const auto& tone = tones[t];
        if (tone.section >= sections.size() || t >= encoders.size()) continue;
        float pcm[960];
        for (std::size_t n = 0; n < 960; ++n) {
          const double at = static_cast<double>(frames_sent * 960 + n) / 48000.0;
          pcm[n] = tone.amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * tone.frequency * at));
        }
        std::uint8_t packet[1275];
        const int size = opus_encode_float(encoders[t].get(), pcm, 960, packet, sizeof packet);
        if (size <= 0) continue;
        (void)stack->write_media(sections[tone.section], 111, now, rtc::MediaTime{frames_sent * 960, 48000},
                                 {packet, static_cast<std::size_t>(size)});
      }
      ++frames_sent;
    }
  }
};

FakeRoomServer::FakeRoomServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FakeRoomServer::~FakeRoomServer() { stop(); }

std::expected<std::unique_ptr<FakeRoomServer>, std::string> FakeRoomServer::create(
    rtc::Address bind, std::shared_ptr<runtime::Clock> clock) {
  auto state = std::make_unique<State>();
  state->clock = std::move(clock);
  auto socket = net::UdpSocket::bind(bind);
  if (!socket) return std::unexpected(socket.error().text);
  state->socket = std::move(*socket);
  state->local = *state->socket.local_address();
  return std::unique_ptr<FakeRoomServer>(new FakeRoomServer(std::move(state)));
}

rtc::Address FakeRoomServer::address() const {
  std::lock_guard lock(m_mutex);
  return m_state->local;
}

std::expected<std::string, std::string> FakeRoomServer::answer(std::string_view offer) {
  std::lock_guard lock(m_mutex);
  State& s = *m_state;
  s.reset_session();
  rtc::Config config;
  config.codecs = room_server_codecs();
  config.stats_interval = std::chrono::seconds(1);
  config.audio_level = true;
  config.data_channel_label = "veska.room.voice.v1";
  config.extra_data_channel_labels = {"veska.room.screen.v1"};
  auto stack = rtc::Stack::create(std::move(config), s.now());
  if (!stack) return std::unexpected(stack.error());
  auto candidate = rtc::Candidate::host(s.local, "udp");
  if (!candidate) return std::unexpected(candidate.error());
  (void)stack->add_local_candidate(*candidate);
  auto answer = stack->accept_offer(offer);
  if (!answer) return std::unexpected(answer.error());
  s.stack.emplace(std::move(*stack));
  s.drain();
  return answer;
}

void FakeRoomServer::set_tones(std::vector<Tone> tones) {
  std::lock_guard lock(m_mutex);
  m_state->encoders.clear();
  for (std::size_t i = 0; i < tones.size(); ++i) {
    int error = OPUS_OK;
    m_state->encoders.emplace_back(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
  }
  m_state->tones = std::move(tones);
  m_state->announced = false;
}

void FakeRoomServer::send_voice_message(std::vector<std::uint8_t> message) {
  std::lock_guard lock(m_mutex);
  m_state->voice_outbox.push_back(std::move(message));
}

void FakeRoomServer::send_screen_message(std::vector<std::uint8_t> message) {
  std::lock_guard lock(m_mutex);
  m_state->screen_outbox.push_back(std::move(message));
}

void FakeRoomServer::step() {
  std::lock_guard lock(m_mutex);
  State& s = *m_state;
  std::uint8_t buffer[8192];
  for (int i = 0; i < 512; ++i) {
    auto received = s.socket.receive_from(buffer);
    if (!received) {
      if (received.error().kind == net::SocketErrorKind::Refused) continue;
      break;
    }
    if (!s.stack || !received->source) continue;
    (void)s.stack->handle_receive(*received->source, s.local, {buffer, received->size}, s.now());
    s.drain();
  }
  if (!s.stack) return;
  const auto now = s.now();
  if (now >= s.next_timeout) {
    (void)s.stack->handle_timeout(now);
  }
  s.drain();
  s.send_control();
  s.send_tones(now);
  s.send_screen(now);
  s.drain();
}

void FakeRoomServer::run() {
  while (m_running.load()) {
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void FakeRoomServer::start() {
  if (m_running.exchange(true)) return;
  m_thread = std::thread([this] { run(); });
}

void FakeRoomServer::stop() {
  if (m_running.exchange(false) && m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_mutex);
  m_state->reset_session();
}

bool FakeRoomServer::connected() const {
  std::lock_guard lock(m_mutex);
  return m_state->stack && m_state->stack->is_connected();
}

std::vector<std::array<std::uint8_t, 4>> FakeRoomServer::statuses() const {
  std::lock_guard lock(m_mutex);
  return m_state->statuses;
}

std::vector<rtc::AudioLevel> FakeRoomServer::voice_levels() const {
  std::lock_guard lock(m_mutex);
  return m_state->levels;
}

std::size_t FakeRoomServer::voice_packets() const {
  std::lock_guard lock(m_mutex);
  return m_state->voice_packets;
}

std::vector<std::uint8_t> FakeRoomServer::sharing_messages() const {
  std::lock_guard lock(m_mutex);
  return m_state->sharing;
}

void FakeRoomServer::share_screen(std::uint16_t slot) {
  std::lock_guard lock(m_mutex);
  if (slot == 0xFFFF) {
    m_state->screen_slot.reset();
    m_state->screen_outbox.push_back({0});
    return;
  }
  m_state->screen_slot = slot;
  m_state->screen_announced = false;
}

std::uint32_t FakeRoomServer::screen_pattern(std::uint32_t x, std::uint32_t y) {
  // Four flat quadrants: coarse enough to come through the codec clearly.
  const bool right = x >= k_screen_width / 2;
  const bool lower = y >= k_screen_height / 2;
  if (!right && !lower) return 0xD03030;
  if (right && !lower) return 0x30B040;
  if (!right) return 0x3050D0;
  return 0xE0E0E0;
}

std::size_t FakeRoomServer::screen_frames_received() const {
  std::lock_guard lock(m_mutex);
  return m_state->screen_frames_received;
}

std::size_t FakeRoomServer::media_sections() const {
  std::lock_guard lock(m_mutex);
  return m_state->media_sections;
}

}  // namespace veska::media::testing
