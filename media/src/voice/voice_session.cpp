/*
 * Creates a voice call and negotiates it over WebRTC. create opens the UDP socket, builds the
 * stack and sets up Opus for mono voice and stereo screen sound. One side then calls create_offer
 * and later accept_answer, while the other calls accept_offer. Remote text goes through
 * prepare_remote before the relay or the stack gets it. Voice counts as negotiated only when an
 * audio section carries Opus in both directions, and m_voice_mid then names that section. Creation
 * and each negotiation step finish by calling drive.
 */
#include "veska/media/voice/voice_session.hpp"

#include <algorithm>
#include <cstring>

#include "rtc/sdp/session_description.hpp"
#include "veska/base/log.hpp"
#include "veska/base/text.hpp"
#include "veska/media/voice/screening.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::voice {
namespace {

using session_detail::equal_ascii_case;
using session_detail::opus_error;


// An interface address a call can bind to: not unspecified, not multicast.
bool usable_interface(const rtc::Address& address) {
  if (!address.v6) {
    const bool unspecified = address.ip[0] == 0 && address.ip[1] == 0 && address.ip[2] == 0 && address.ip[3] == 0;
    // IPv4 multicast is 224 to 239 in the first byte; for IPv6 below it is a first byte of 0xff.
    return !unspecified && !(address.ip[0] >= 224 && address.ip[0] <= 239);
  }
  const bool unspecified = std::all_of(address.ip.begin(), address.ip.end(), [](std::uint8_t b) { return b == 0; });
  return !unspecified && address.ip[0] != 0xff;
}

// The "apt=102" of rtx ties retransmissions to the payload type of H264, so the two numbers have
// to change together.
std::vector<rtc::CodecSpec> session_codecs() {
  return {rtc::CodecSpec{rtc::MediaKind::Audio, "opus", 111, 48000, 2, "minptime=10;useinbandfec=1", {}},
          rtc::CodecSpec{rtc::MediaKind::Video, "H264", 102, 90000, 1, "profile-level-id=42e02a;packetization-mode=1",
                         {"nack", "nack pli"}},
          rtc::CodecSpec{rtc::MediaKind::Video, "rtx", 103, 90000, 1, "apt=102", {}}};
}

// Finds `key` in a list such as "a=1; b=2" and returns a view into `fmtp`, which must outlive it.
// The key has to match exactly, case included, and be followed by '=', so "apt" does not match
// "aptx=1". The first match wins.
std::optional<std::string_view> fmtp_value(std::string_view fmtp, std::string_view key) {
  while (!fmtp.empty()) {
    const auto end = fmtp.find(';');
    std::string_view item = fmtp.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return item.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    fmtp.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

namespace session_detail {


// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must be
// identical.
bool equal_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Accepts only H264 with packetization mode 1; a missing mode counts as "0" and is refused. The
// level is the last two hex digits of the profile: "42e02a" gives 2 * 16 + 10 = 42. Without a
// profile the level is 31, and the flag records that the description did not state one.
std::optional<H264Payload> h264_payload_level(std::string_view codec, std::string_view fmtp) {
  if (!equal_ascii_case(codec, "H264")) return std::nullopt;
  if (fmtp_value(fmtp, "packetization-mode").value_or("0") != "1") return std::nullopt;
  const auto profile = fmtp_value(fmtp, "profile-level-id");
  if (!profile) return H264Payload{31, false};
  if (profile->size() != 6) return std::nullopt;
  const int high = base::hex_digit_value((*profile)[4]);
  const int low = base::hex_digit_value((*profile)[5]);
  if (high < 0 || low < 0) return std::nullopt;
  return H264Payload{static_cast<std::uint8_t>(high * 16 + low), true};
}

// Ports are ignored, and for IPv4 only the first four bytes are compared, so whatever the other
// bytes hold does not matter.
bool same_ip(const rtc::Address& a, const rtc::Address& b) noexcept {
  if (a.v6 != b.v6) return false;
  return std::equal(a.ip.begin(), a.ip.begin() + (a.v6 ? 16 : 4), b.ip.begin());
}

// The whole 127 block counts for IPv4, but only ::1 for IPv6.
bool is_loopback(const rtc::Address& address) noexcept {
  if (!address.v6) return address.ip[0] == 127;
  return std::all_of(address.ip.begin(), address.ip.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         address.ip[15] == 1;
}

// Covers the unspecified address and multicast for both families, and the all-ones broadcast
// address for IPv4.
bool is_unusable_destination(const rtc::Address& address) noexcept {
  if (!address.v6) {
    const auto& ip = address.ip;
    const bool zero = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0;
    const bool broadcast = ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255;
    return zero || broadcast || (ip[0] >= 224 && ip[0] <= 239);
  }
  const bool zero = std::all_of(address.ip.begin(), address.ip.end(), [](std::uint8_t b) { return b == 0; });
  return zero || address.ip[0] == 0xff;
}

}  // namespace session_detail

// ---- The screen sound encoder ----

void ScreenAudioEncoder::Deleter::operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
ScreenAudioEncoder::ScreenAudioEncoder(ScreenAudioEncoder&&) noexcept = default;
ScreenAudioEncoder& ScreenAudioEncoder::operator=(ScreenAudioEncoder&&) noexcept = default;
ScreenAudioEncoder::~ScreenAudioEncoder() = default;

std::expected<ScreenAudioEncoder, std::string> ScreenAudioEncoder::create() {
  int error = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  if (raw == nullptr || error != OPUS_OK) {
    // No owner holds the raw encoder yet, so it is freed by hand here. From the next statement on
    // `encoder` owns it, and the error returns below release it.
    if (raw != nullptr) opus_encoder_destroy(raw);
    return std::unexpected("Недоступен стереокодек Opus для звука экрана");
  }
  ScreenAudioEncoder encoder(raw);
  if (const int e = opus_encoder_ctl(raw, OPUS_SET_BITRATE(128000)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", e));
  }
  if (const int e = opus_encoder_ctl(raw, OPUS_SET_INBAND_FEC(1)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_INBAND_FEC_REQUEST)", e));
  }
  if (const int e = opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(5)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_PACKET_LOSS_PERC_REQUEST)", e));
  }
  return encoder;
}

// Takes exactly one 20 ms stereo frame, 960 samples per channel, and returns the packet's length
// or a negative Opus error. The output is held to 1275 bytes, the same limit ScreenAudioReceiver
// puts on what it accepts.
int ScreenAudioEncoder::encode(std::span<const float, 1920> pcm, std::span<std::uint8_t> out) {
  return opus_encode_float(m_encoder.get(), pcm.data(), 960, out.data(),
                           static_cast<opus_int32>(std::min<std::size_t>(out.size(), 1275)));
}

// A setting is remembered only once the encoder has taken it, so a refused value is tried again on
// the next call, while an unchanged one costs no encoder call.
void ScreenAudioEncoder::apply(std::int32_t bitrate, std::int32_t loss_percent) {
  if (bitrate != m_bitrate && opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(bitrate)) == OPUS_OK) {
    m_bitrate = bitrate;
  }
  if (loss_percent != m_loss_percent &&
      opus_encoder_ctl(m_encoder.get(), OPUS_SET_PACKET_LOSS_PERC(loss_percent)) == OPUS_OK) {
    m_loss_percent = loss_percent;
  }
}

// ---- Creation ----

VoiceSession::VoiceSession(rtc::Stack stack, rtc::Address local, std::unique_ptr<Owned> owned,
                           ScreenAudioEncoder screen_encoder, ScreenAudioReceiver screen_receiver,
                           VoiceSessionOptions options)
    : m_stack(std::move(stack)),
      m_local(local),
      m_clock(std::move(options.clock)),
      m_relay(std::move(options.relay)),
      m_relay_mode(options.relay_mode),
      m_screen_support(options.screen),
      m_allowed_remote(options.allowed_remote),
      m_owned(std::move(owned)),
      m_screen_encoder(std::move(screen_encoder)),
      m_screen_receiver(std::move(screen_receiver)) {
  // now() reads m_clock, so this has to wait until the members are initialised. The first timeout
  // is due at once.
  m_next_timeout = now();
}

VoiceSession::VoiceSession(VoiceSession&&) noexcept = default;
VoiceSession& VoiceSession::operator=(VoiceSession&&) noexcept = default;
VoiceSession::~VoiceSession() = default;

rtc::Instant VoiceSession::now() const {
  if (!m_clock) return std::chrono::steady_clock::now();
  return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(m_clock->now().time_since_epoch()));
}

std::expected<VoiceSession, std::string> VoiceSession::create(const rtc::Address& interface_address,
                                                              VoiceSessionOptions options) {
  if (!usable_interface(interface_address)) return std::unexpected("Для звонка требуется адрес сетевого интерфейса");

  // The socket lives on the heap, so its address stays the same when `owned` moves into the
  // session.
  auto owned = std::make_unique<Owned>();
  rtc::Address bind_to = interface_address;
  // Port 0 lets the system choose a free port. The address read back below carries the real one,
  // which the candidates need.
  bind_to.port = 0;
  auto socket = net::UdpSocket::bind(bind_to);
  if (!socket) return std::unexpected("Не удалось открыть UDP для звонка");
  owned->socket = std::move(*socket);
  // Bigger buffers ride out a burst of video; a system that refuses them
  // still carries the call.
  owned->socket.request_buffers(k_socket_buffer_bytes);
  const auto local = owned->socket.local_address();
  if (!local) return std::unexpected("Неизвестен адрес UDP");

  rtc::Config config;
  config.codecs = session_codecs();
  config.stats_interval = std::chrono::seconds(1);
  config.audio_reorder_depth = 3;
  config.video_send_history = 2048;
  // A lost video packet is asked for again after 60 ms instead of a second.
  config.nack_wait = std::chrono::milliseconds(60);
  config.data_channel_label = std::string(k_screen_channel_label);
  // The stack must start on the clock that now() will use later, or its times could not be
  // compared. There is no session yet to call now() on, so the same conversion is repeated here.
  const rtc::Instant start = options.clock ? rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(
                                                 options.clock->now().time_since_epoch()))
                                           : std::chrono::steady_clock::now();
  auto stack = rtc::Stack::create(std::move(config), start);
  if (!stack) {
    k_log.warn("media stack: ", stack.error());
    return std::unexpected("Звонок завершён из-за ошибки WebRTC");
  }
  if (options.candidates) {
    CandidateSetup setup;
    setup.socket = &owned->socket;
    setup.local = *local;
    // Captures the local `stack` by reference, so it may be called only while options.candidates
    // runs; the stack is moved into the session further down.
    setup.add_candidate = [&stack](const rtc::Candidate& candidate) {
      return stack->add_local_candidate(candidate).has_value();
    };
    // The relay is lent to the callback, which may replace it or change the mode. Both are taken
    // back afterwards, so the session starts with what was chosen.
    setup.relay = std::move(options.relay);
    setup.relay_mode = options.relay_mode;
    if (auto chosen = options.candidates(setup); !chosen) return std::unexpected(chosen.error());
    options.relay = std::move(setup.relay);
    options.relay_mode = setup.relay_mode;
  } else {
    // Without a candidate callback the socket's own address is the single local candidate.
    auto candidate = rtc::Candidate::host(*local, "udp");
    if (!candidate || !stack->add_local_candidate(*candidate)) return std::unexpected("Некорректный ICE-адрес");
  }

  int error = OPUS_OK;
  owned->encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (owned->encoder == nullptr || error != OPUS_OK) return std::unexpected("Недоступен кодек Opus");
  if (const int e = opus_encoder_ctl(owned->encoder, OPUS_SET_BITRATE(32000)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", e));
  }
  if (const int e = opus_encoder_ctl(owned->encoder, OPUS_SET_INBAND_FEC(1)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_INBAND_FEC_REQUEST)", e));
  }
  if (const int e = opus_encoder_ctl(owned->encoder, OPUS_SET_PACKET_LOSS_PERC(10)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_PACKET_LOSS_PERC_REQUEST)", e));
  }
  owned->decoder = opus_decoder_create(48000, 1, &error);
  if (owned->decoder == nullptr || error != OPUS_OK) return std::unexpected(opus_error("opus_decoder_create", error));

  auto screen_encoder = ScreenAudioEncoder::create();
  if (!screen_encoder) return std::unexpected(screen_encoder.error());
  auto screen_receiver = ScreenAudioReceiver::create();
  if (!screen_receiver) return std::unexpected(std::string(screen_receiver.error().text()));

  VoiceSession session(std::move(*stack), *local, std::move(owned), std::move(*screen_encoder),
                       std::move(*screen_receiver), std::move(options));
  // The applied settings the adaptation starts from are the encoder's own.
  session.m_adaptation.bitrate = 32000;
  session.m_adaptation.packet_loss_percent = 10;
  if (auto driven = session.drive(); !driven) return std::unexpected(driven.error());
  return session;
}

// ---- Negotiation ----

std::expected<std::string, std::string> VoiceSession::prepare_remote(std::string_view text) {
  // Runs before anything else looks at the text, so the size and count limits also bound the
  // parsing below.
  if (const auto refused = check_remote_sdp(text)) return std::unexpected(std::string(refused->text()));
  std::string filtered = strip_mdns_candidates(text);
  // Cleared on each call, so the list describes the latest description only. If the text does not
  // parse, the list stays empty and no error is raised here; the callers parse again and report
  // it.
  m_remote_h264.clear();
  if (m_screen_support == ScreenSupport::On) {
    if (auto parsed = rtc::sdp::parse(filtered)) {
      for (const auto& media : parsed->media) {
        if (media.kind != "video") continue;
        for (const auto& format : media.formats) {
          if (const auto level = session_detail::h264_payload_level(format.name, format.fmtp)) {
            m_remote_h264.push_back({format.payload_type, level->level_idc});
          }
        }
      }
    }
  }
  return filtered;
}

// Gets the filtered text, so the relay does not learn the .local candidates that were removed. A
// call without a relay skips this.
void VoiceSession::hand_to_relay(std::string_view text) {
  if (m_relay) m_relay->learn_remote_candidates(text);
}

std::expected<std::string, std::string> VoiceSession::create_offer() {
  // Covers both roles: an offer still waiting for its answer, and voice already agreed through
  // either path.
  if (m_pending_voice || m_voice_negotiated) return std::unexpected("Предложение уже создано");
  const rtc::MediaId voice = m_stack.add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv);
  // Video, screen sound and the data channel are offered only with screen support on. Voice is
  // added first, ahead of them. A data channel that cannot be added is logged, and the call goes
  // on without it.
  if (m_screen_support == ScreenSupport::On) {
    m_video = {true, m_stack.add_media(rtc::MediaKind::Video, rtc::Direction::SendRecv)};
    m_screen_audio = {true, m_stack.add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv)};
    if (auto data = m_stack.add_data_channel(); !data) k_log.warn("data channel: ", data.error());
  }
  auto offer = m_stack.create_offer();
  if (!offer) {
    k_log.warn("offer: ", offer.error());
    return std::unexpected("Не удалось предложить голосовую дорожку");
  }
  // Set only after the stack has produced an offer, because accept_answer takes this id as proof
  // that one is outstanding.
  m_pending_voice = voice;
  m_offerer = true;
  if (auto driven = drive(); !driven) return std::unexpected(driven.error());
  return std::move(*offer);
}

std::expected<std::string, std::string> VoiceSession::accept_offer(std::string_view offer) {
  auto prepared = prepare_remote(offer);
  if (!prepared) return std::unexpected(prepared.error());
  if (m_pending_voice || m_voice_negotiated) return std::unexpected("Согласование уже начато");
  hand_to_relay(*prepared);
  auto description = rtc::sdp::parse(*prepared);
  if (!description) return std::unexpected("Invalid SDP offer");
  auto answer = m_stack.accept_offer(*prepared);
  if (!answer) {
    k_log.warn("offer refused: ", answer.error());
    return std::unexpected("Cannot accept SDP offer");
  }
  // The stack leaves a description it disabled out of its media, and says
  // port 0 for it in its answer.
  const auto answered = rtc::sdp::parse(*answer);
  // Holds the reason to report if no section qualifies. Each rejected audio section replaces it,
  // so the caller hears about the last one, or that there was no audio at all.
  std::string failure = "В сеансе нет аудиодорожки";
  // Takes the first audio section that is enabled, has Opus and runs both ways. Unsuitable ones
  // are passed over, so a later section can still carry the voice.
  for (std::size_t i = 0; i < description->media.size(); ++i) {
    const auto& remote = description->media[i];
    // Answer sections stand in the same order as those of the offer, so index i refers to the same
    // one in both. The size check covers an answer with fewer sections.
    const bool disabled = remote.kind == "audio" &&
                          (remote.port == 0 || (answered && i < answered->media.size() && answered->media[i].port == 0));
    if (disabled) {
      failure = "Аудиодорожка отклонена";
      continue;
    }
    const auto media = m_stack.media(rtc::MediaId{remote.mid});
    if (!media || media->kind != rtc::MediaKind::Audio) continue;
    // Opus is checked before direction, so a section that fails both is reported as a missing
    // codec.
    if (!opus_payload_of(media->mid)) {
      failure = "Участники не согласовали аудиокодек Opus";
      continue;
    }
    if (media->direction == rtc::Direction::Inactive) {
      failure = "Аудиодорожка отключена";
      continue;
    }
    if (media->direction != rtc::Direction::SendRecv) {
      failure = "Согласован только односторонний звук";
      continue;
    }
    m_voice_mid = media->mid;
    m_voice_negotiated = true;
    break;
  }
  if (!m_voice_negotiated) return std::unexpected(failure);
  if (auto driven = drive(); !driven) return std::unexpected(driven.error());
  return std::move(*answer);
}

std::expected<void, std::string> VoiceSession::accept_answer(std::string_view answer) {
  auto prepared = prepare_remote(answer);
  if (!prepared) return std::unexpected(prepared.error());
  // The pending offer is used up here, whatever happens next, so a second answer is refused. Text
  // that prepare_remote rejects returns earlier and leaves the offer open.
  const auto pending = std::exchange(m_pending_voice, std::nullopt);
  if (!pending) return std::unexpected("Нет ожидающего предложения");
  hand_to_relay(*prepared);
  auto description = rtc::sdp::parse(*prepared);
  if (!description) return std::unexpected("Invalid SDP answer");
  if (auto accepted = m_stack.accept_answer(*prepared); !accepted) {
    k_log.warn("answer refused: ", accepted.error());
    // The stack can refuse an answer merely because the peer turned down the only section offered.
    // That case gets its own message, but only if the section is audio, has port 0 and carries our
    // id.
    const bool lone_disabled_voice = description->media.size() == 1 && description->media[0].kind == "audio" &&
                                     description->media[0].port == 0 && description->media[0].mid == pending->value;
    if (!lone_disabled_voice) return std::unexpected("Cannot accept SDP answer");
    // A peer that refuses the voice section but bundles it still means a
    // broken answer rather than a refusal.
    const std::string_view text = *prepared;
    // Keeps the session part, up to the first media section. If there is none, find returns npos
    // and std::min falls back to the whole text.
    const std::string_view head = text.substr(0, std::min(text.find("\nm="), text.size()));
    std::size_t at = 0;
    while (at < head.size()) {
      std::size_t end = head.find('\n', at);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(at, end - at);
      at = end + 1;
      if (line.substr(0, 8) != "a=group:") continue;
      line.remove_prefix(8);
      std::vector<std::string_view> tokens;
      std::size_t p = 0;
      while (p < line.size()) {
        // Carriage returns count as separators, so the last id on a line ending in "\r\n" still
        // compares equal.
        const std::size_t q = line.find_first_of(" \t\r\n\f", p);
        const std::size_t stop = q == std::string_view::npos ? line.size() : q;
        if (stop > p) tokens.push_back(line.substr(p, stop - p));
        p = stop + 1;
      }
      // With voice id "0", the line "a=group:BUNDLE 0" lands here. The id must match a whole token
      // after the first, so "10" does not count.
      if (!tokens.empty() && tokens[0] == "BUNDLE" &&
          std::find(tokens.begin() + 1, tokens.end(), pending->value) != tokens.end()) {
        return std::unexpected("Cannot accept SDP answer");
      }
    }
    return std::unexpected("Аудиодорожка отклонена");
  }
  const auto media = m_stack.media(*pending);
  // The stack accepted the answer, yet voice is not among its audio media. The parsed text then
  // decides between a refused section and a missing one.
  if (!media || media->kind != rtc::MediaKind::Audio) {
    // The stack leaves a section the peer disabled out of its media.
    const bool disabled = std::any_of(description->media.begin(), description->media.end(), [&](const auto& m) {
      return m.mid == pending->value && m.port == 0;
    });
    return std::unexpected(disabled ? "Аудиодорожка отклонена" : "В сеансе нет аудиодорожки");
  }
  if (!opus_payload_of(*pending)) return std::unexpected("Участники не согласовали аудиокодек Opus");
  if (media->direction == rtc::Direction::Inactive) return std::unexpected("Аудиодорожка отключена");
  if (media->direction != rtc::Direction::SendRecv) return std::unexpected("Согласован только односторонний звук");
  // Set only after all checks have passed, so a failed answer leaves no voice section marked as
  // agreed.
  m_voice_mid = *pending;
  m_voice_negotiated = true;
  return drive();
}

// Looks the section up in the stack on each call, so the result follows what was negotiated. An
// unknown section and one without Opus at 48 kHz both give an empty result.
std::optional<std::uint8_t> VoiceSession::opus_payload_of(const rtc::MediaId& mid) const {
  const auto media = m_stack.media(mid);
  if (!media) return std::nullopt;
  for (const auto& p : media->payloads) {
    // The offerer chooses the payload type: a peer's Opus may be 96 as well as our 111.
    if (equal_ascii_case(p.codec, "opus") && p.clock_rate == 48000) return p.payload_type;
  }
  return std::nullopt;
}

// Both conditions are needed: the ICE flag kept by the session and the stack's own connected
// state.
bool VoiceSession::media_ready() const noexcept { return m_ice_connected && m_stack.is_connected(); }

}  // namespace veska::media::voice
