// Data channels and the screen path next to the libraries they are measured
// against, in the same run: 1 KiB messages between two associations through
// our channel layer and its process-wide usrsctp facility, against the same
// messages between two bare usrsctp sockets; a 1920 x 1080 capture scaled
// to 1280 x 720 with our Catmull-Rom filter, against libyuv's bilinear
// ARGBScale; a 1280 x 720 share frame through the capture scaler and our
// OpenH264 encoder, against libyuv's ABGRToI420 and the bare encoder with
// the same settings; and the receiver's checked decode to RGBA, against
// OpenH264's DecodeFrameNoDelay alone.

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>
#include <wels/codec_api.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rtc/sctp/association.hpp"
#include "rtc/sctp/facility.hpp"
#include "veska/media/screen/scale.hpp"
#include "veska/media/screen/screen_codec.hpp"
#include "veska/media/session/voice_session_link.hpp"

namespace {

namespace sctp = veska::media::rtc::sctp;
using Clock = std::chrono::steady_clock;

// Pairs of benchmarks under a common name prefix put a library-only loop beside the same work done
// through our layers. The message pair moves packets by hand between two in-process endpoints
// until both fall silent, and reports the messages that arrived as items. The picture pairs build
// their input before the timed loop, walk through it cyclically and report one item per iteration.
// Handshakes, encoders and decoders are likewise set up before timing starts and live for the
// whole run, so the figures show steady work on one stream.
constexpr std::size_t k_message = 1024;
// A whole batch is queued before any packet moves, so one iteration carries 64 x 1 KiB = 64 KiB
// and the cost of pumping is spread over 64 messages.
constexpr int k_batch = 64;

struct ChannelPair {
  std::unique_ptr<sctp::Association> a, b;
  std::uint16_t stream = 0;
  // Counts messages that reach b and is never reset, so after the loop it holds the total for the
  // run.
  std::size_t received = 0;

  // Runs rounds until one of them pops no packet from either side. What b queues while handling
  // a's packets goes back in the same round; what a answers to that waits for the next. Events do
  // not set moved, since only packets can cause more traffic here.
  void pump() {
    bool moved = true;
    while (moved) {
      moved = false;
      const auto now = Clock::now();
      while (auto packet = a->pop_outgoing()) {
        b->handle_packet(*packet, now);
        moved = true;
      }
      while (auto packet = b->pop_outgoing()) {
        a->handle_packet(*packet, now);
        moved = true;
      }
      // b's events are drained in each round; kinds other than a message are dropped without being
      // counted.
      while (auto event = b->pop_event()) {
        if (std::holds_alternative<sctp::ChannelMessage>(*event)) ++received;
      }
      // Nothing looks at a's events, but they are popped so that they do not pile up over a long
      // run.
      while (a->pop_event()) {
      }
    }
  }

  // Both sides must be started before the first pump, which carries their setup packets across.
  // The second pump delivers what open_channel queued, and only then can b be asked whether it
  // knows the stream too.
  bool connect() {
    const auto now = Clock::now();
    a = std::move(*sctp::Association::create({true, "bench", {}}, now));
    b = std::move(*sctp::Association::create({false, "bench", {}}, now));
    if (!a->start(now) || !b->start(now)) return false;
    pump();
    auto opened = a->open_channel("bench", now);
    if (!opened) return false;
    stream = *opened;
    pump();
    return a->is_channel_open(stream) && b->is_channel_open(stream);
  }
};

void BM_DataChannelMessages_veska(benchmark::State& state) {
  ChannelPair pair;
  if (!pair.connect()) {
    state.SkipWithError("no channel");
    return;
  }
  const std::vector<std::uint8_t> message(k_message, 0x42);
  for (auto _ : state) {
    const auto now = Clock::now();
    for (int i = 0; i < k_batch; ++i) {
      if (!pair.a->send(pair.stream, true, message, now)) {
        state.SkipWithError("send refused");
        return;
      }
    }
    pair.pump();
  }
  // Items are messages delivered at b, not calls to send, so the rate covers the full way through
  // both associations.
  state.SetItemsProcessed(static_cast<std::int64_t>(pair.received));
}
BENCHMARK(BM_DataChannelMessages_veska)->Name("BM_DataChannelMessages/veska");

// Two usrsctp sockets without our layer: the same options that matter
// (no delay, explicit messages), packets moved by hand, messages taken by
// usrsctp's receive callback. Only the facility's packet hand-off is shared,
// since usrsctp has one output callback per process.
struct BareEndpoint {
  // The endpoint's own address doubles as its usrsctp address and callback context, so an endpoint
  // must stay where it is from bare_open until it is deregistered.
  struct socket* sock = nullptr;
  // Filled by bare_sink when usrsctp emits a packet for this endpoint, emptied by bare_pump.
  std::deque<std::vector<std::uint8_t>> outgoing;
  std::size_t received = 0;
};

// The bytes are copied because usrsctp's buffer is only lent for the call. Delivery waits for
// bare_pump, so usrsctp is not entered again from inside its own output callback.
void bare_sink(void* context, const std::uint8_t* bytes, std::size_t length) {
  static_cast<BareEndpoint*>(context)->outgoing.emplace_back(bytes, bytes + length);
}

int bare_receive(struct socket*, union sctp_sockstore, void* data, std::size_t, struct sctp_rcvinfo, int flags,
                 void* ulp) {
  // usrsctp hands over ownership of data, which must be released with free whether it holds a
  // message or a notification.
  if (data != nullptr) {
    // Notifications arrive through the same callback; counting them would inflate the message
    // rate.
    if ((flags & MSG_NOTIFICATION) == 0) ++static_cast<BareEndpoint*>(ulp)->received;
    std::free(data);
  }
  return 1;
}

bool bare_open(BareEndpoint& endpoint) {
  // With AF_CONN an address is a plain pointer, which usrsctp must know before a socket is bound
  // to it.
  usrsctp_register_address(&endpoint);
  endpoint.sock = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, bare_receive, nullptr, 0, &endpoint);
  if (endpoint.sock == nullptr) return false;
  // A blocking connect would wait for packets that only this thread can move, so the handshake is
  // merely started here and bare_pump finishes it.
  usrsctp_set_non_blocking(endpoint.sock, 1);
  const int on = 1;
  usrsctp_setsockopt(endpoint.sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  // Linger on with zero seconds makes usrsctp_close abort at once. An orderly shutdown would need
  // further packets exchanged, and nobody pumps after the loop.
  linger no_linger{1, 0};
  usrsctp_setsockopt(endpoint.sock, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(5000);
  // The same address serves for bind and connect, so usrsctp names this endpoint when it emits a
  // packet, which lands in its own queue. Both sides use one port and both connect, so neither has
  // to listen.
  address.sconn_addr = &endpoint;
  if (usrsctp_bind(endpoint.sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  // On a non-blocking socket EINPROGRESS is the normal result: the handshake has begun and is not
  // a failure.
  return usrsctp_connect(endpoint.sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
         errno == EINPROGRESS;
}

// Feeding one side usually makes it answer into its own queue, so the outer test looks at both
// queues again after each pass. Packets taken from a are passed in under b's address, and the
// reverse.
void bare_pump(BareEndpoint& a, BareEndpoint& b) {
  while (!a.outgoing.empty() || !b.outgoing.empty()) {
    while (!a.outgoing.empty()) {
      auto packet = std::move(a.outgoing.front());
      a.outgoing.pop_front();
      usrsctp_conninput(&b, packet.data(), packet.size(), 0);
    }
    while (!b.outgoing.empty()) {
      auto packet = std::move(b.outgoing.front());
      b.outgoing.pop_front();
      usrsctp_conninput(&a, packet.data(), packet.size(), 0);
    }
  }
}

void BM_DataChannelMessages_usrsctp_bare(benchmark::State& state) {
  auto& facility = sctp::Facility::instance();
  // Held from setup to teardown, because the endpoints register with the facility that the whole
  // process shares.
  std::lock_guard lock(facility.mutex());
  BareEndpoint a, b;
  // The sinks must be attached before bare_open, since connecting already emits the first
  // handshake packets.
  facility.attach(&a, bare_sink);
  facility.attach(&b, bare_sink);
  if (!bare_open(a) || !bare_open(b)) {
    state.SkipWithError("no sockets");
    return;
  }
  // Completes the handshake that bare_open started, before the first send and outside the timed
  // loop.
  bare_pump(a, b);
  const std::vector<std::uint8_t> message(k_message, 0x42);
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = 0;
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  // usrsctp passes the payload protocol identifier on as it stands, so the caller converts it to
  // network byte order.
  spa.sendv_sndinfo.snd_ppid = htonl(53);
  for (auto _ : state) {
    for (int i = 0; i < k_batch; ++i) {
      if (usrsctp_sendv(a.sock, message.data(), message.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0) < 0) {
        state.SkipWithError("send refused");
        break;
      }
    }
    bare_pump(a, b);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(b.received));
  // The sockets close first, because an aborting close can still emit a packet and needs its sink
  // and endpoint. Only then are the sinks detached and the addresses withdrawn.
  usrsctp_close(a.sock);
  usrsctp_close(b.sock);
  facility.detach(&a);
  facility.detach(&b);
  usrsctp_deregister_address(&a);
  usrsctp_deregister_address(&b);
}
BENCHMARK(BM_DataChannelMessages_usrsctp_bare)->Name("BM_DataChannelMessages/usrsctp_bare");

std::vector<std::uint8_t> capture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The row offset is computed in size_t, then multiplied by four bytes per pixel.
      auto* p = &rgba[(std::size_t{y} * width + x) * 4];
      // The casts keep the low eight bits, so the pattern repeats instead of saturating. At x =
      // 300, y = 2 the pixel is 44, 2 and 302 * 7 = 2114, which wraps to 66.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
      p[3] = 255;
    }
  }
  return rgba;
}

void BM_ScaleCapturedFrame_veska(benchmark::State& state) {
  const auto frame = capture(1920, 1080);
  // One state object serves all iterations, so whatever it keeps between calls is carried from
  // frame to frame.
  veska::media::screen::ScaleState scale;
  for (auto _ : state) {
    // Only the target height is passed; the width follows from the aspect ratio, 1920 * 720 / 1080
    // = 1280.
    auto scaled = veska::media::screen::scale_captured_frame(frame, 1920, 1080, 720, scale);
    benchmark::DoNotOptimize(scaled);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleCapturedFrame_veska)->Name("BM_ScaleCapturedFrame/veska")->Unit(benchmark::kMillisecond);

void BM_ScaleCapturedFrame_libyuv(benchmark::State& state) {
  const auto frame = capture(1920, 1080);
  // Allocated once and overwritten in each iteration, so the loop times the filter without any
  // allocation of its output.
  std::vector<std::uint8_t> out(1280 * 720 * 4);
  for (auto _ : state) {
    // Strides are in bytes, 7680 in and 5120 out. The filter treats the four channels alike, so
    // RGBA input works although the name says ARGB.
    libyuv::ARGBScale(frame.data(), 1920 * 4, 1920, 1080, out.data(), 1280 * 4, 1280, 720, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleCapturedFrame_libyuv)->Name("BM_ScaleCapturedFrame/libyuv_bilinear")->Unit(benchmark::kMillisecond);

namespace screen = veska::media::screen;

constexpr std::uint32_t k_share_width = 1280;
constexpr std::uint32_t k_share_height = 720;
constexpr std::size_t k_share_frames = 60;
// Both encoder benchmarks take their frame rate and bit rate from this one value, which keeps
// their settings aligned.
constexpr screen::ScreenMode k_share_mode{720, 30, 2'000'000};

// A screen-like picture that moves from frame to frame: soft gradients, a
// sliding block and thin lines (as in the codec's tests).
std::vector<std::vector<std::uint8_t>> moving_screen() {
  // One picture takes 1280 * 720 * 4 = 3,686,400 bytes, so the 60 together hold about 221 MB for
  // as long as the caller keeps them.
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint32_t frame = 0; frame < k_share_frames; ++frame) {
    std::vector<std::uint8_t> rgba(std::size_t{k_share_width} * k_share_height * 4);
    for (std::uint32_t y = 0; y < k_share_height; ++y) {
      for (std::uint32_t x = 0; x < k_share_width; ++x) {
        auto* p = &rgba[(std::size_t{y} * k_share_width + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 255 / k_share_width);
        p[1] = static_cast<std::uint8_t>(y * 255 / k_share_height);
        // The wave stays between 68 and 188, so the cast cannot wrap. Its phase shifts by four
        // pixels a frame, which changes nearly the whole picture each time.
        p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin((x + 4.0 * frame) / 40.0));
        // The block moves eight pixels a frame: in frame 10 it covers x 180 to 379. In the last
        // frame it ends at x 771, still inside the picture.
        if (x >= 100 + 8 * frame && x < 300 + 8 * frame && y >= 100 && y < 260) p[0] = p[1] = p[2] = 240;
        // Drawn after the block, so the lines at y 128 and 192 run across it.
        if (y % 64 == 0) p[0] = p[1] = p[2] = 20;
        p[3] = 255;
      }
    }
    frames.push_back(std::move(rgba));
  }
  return frames;
}

void BM_EncodeScreenFrame_veska(benchmark::State& state) {
  const auto frames = moving_screen();
  auto encoder = screen::ScreenEncoder::create(k_share_mode);
  if (!encoder) {
    state.SkipWithError("no encoder");
    return;
  }
  screen::ScaleState scale;
  std::size_t k = 0;
  for (auto _ : state) {
    // After frame 59 the sequence starts again at frame 0, so once in 60 iterations the block
    // jumps back by 472 pixels.
    const auto& frame = frames[k++ % frames.size()];
    // The source already has the target height; the call stays in the loop because a share passes
    // through it at any size.
    auto scaled = screen::scale_captured_frame(frame, k_share_width, k_share_height, k_share_mode.height, scale);
    // The last argument asks for a key frame; it stays false so the encoder works mostly on
    // changes between pictures.
    auto unit = encoder->encode_rgba(scaled->width, scaled->height, scaled->rgba, false);
    if (!unit) {
      state.SkipWithError("encoding failed");
      return;
    }
    benchmark::DoNotOptimize(unit->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeScreenFrame_veska)->Name("BM_EncodeScreenFrame/veska")->Unit(benchmark::kMillisecond);

// The bare encoder with the share's settings, fed by libyuv's conversion.
void BM_EncodeScreenFrame_openh264_bare(benchmark::State& state) {
  const auto frames = moving_screen();
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) {
    state.SkipWithError("no encoder");
    return;
  }
  SEncParamExt params{};
  // Defaults come first, since this call fills the whole structure and would wipe out settings
  // made before it.
  encoder->GetDefaultParams(&params);
  const int rate = static_cast<int>(k_share_mode.bit_rate);
  params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  params.iPicWidth = static_cast<int>(k_share_width);
  params.iPicHeight = static_cast<int>(k_share_height);
  params.iTargetBitrate = rate;
  params.iRCMode = RC_QUALITY_MODE;
  params.fMaxFrameRate = static_cast<float>(k_share_mode.frame_rate);
  params.iTemporalLayerNum = 1;
  params.iSpatialLayerNum = 1;
  // With a single spatial layer, layer 0 is the output itself and repeats the picture's size,
  // frame rate and bit rate.
  auto& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = static_cast<int>(k_share_width);
  layer.iVideoHeight = static_cast<int>(k_share_height);
  layer.fFrameRate = static_cast<float>(k_share_mode.frame_rate);
  layer.iSpatialBitrate = rate;
  layer.iMaxSpatialBitrate = rate;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  layer.bVideoSignalTypePresent = false;
  params.iComplexityMode = HIGH_COMPLEXITY;
  // Four seconds' worth of frames: 4 * 30 = 120 pictures between periodic key frames.
  params.uiIntraPeriod = 4 * k_share_mode.frame_rate;
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  // With skipping on, the encoder could drop pictures to hold its bit rate, and those iterations
  // would time almost no work.
  params.bEnableFrameSkip = false;
  params.iMaxQp = 51;
  params.iMinQp = 0;
  params.bEnableLongTermReference = false;
  params.iLtrMarkPeriod = 30;
  params.iMultipleThreadIdc = 4;
  params.iLoopFilterDisableIdc = 0;
  params.bEnableDenoise = false;
  params.bEnableBackgroundDetection = false;
  params.bEnableAdaptiveQuant = false;
  params.bEnableSceneChangeDetect = true;
  int level = WELS_LOG_QUIET;
  int format = videoFormatI420;
  if (encoder->InitializeExt(&params) != 0 || encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level) != 0 ||
      encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) {
    state.SkipWithError("the encoder refused its settings");
    WelsDestroySVCEncoder(encoder);
    return;
  }
  const std::size_t luma = std::size_t{k_share_width} * k_share_height;
  // I420 stores full-size luma, then two planes of a quarter each: 921,600 * 3 / 2 = 1,382,400
  // bytes, with U at 921,600 and V at 1,152,000.
  std::vector<std::uint8_t> i420(luma * 3 / 2);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(k_share_width);
  picture.iPicHeight = static_cast<int>(k_share_height);
  picture.iStride[0] = static_cast<int>(k_share_width);
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(k_share_width / 2);
  // The picture points into i420 for the whole run; each iteration overwrites the same planes, so
  // the vector must not be resized.
  picture.pData[0] = i420.data();
  picture.pData[1] = i420.data() + luma;
  picture.pData[2] = picture.pData[1] + luma / 4;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& frame = frames[k++ % frames.size()];
    // libyuv names formats by the little-endian word, so its ABGR is R, G, B, A in memory, the
    // order moving_screen writes.
    libyuv::ABGRToI420(frame.data(), static_cast<int>(k_share_width * 4), picture.pData[0], picture.iStride[0],
                       picture.pData[1], picture.iStride[1], picture.pData[2], picture.iStride[2],
                       static_cast<int>(k_share_width), static_cast<int>(k_share_height));
    SFrameBSInfo info{};
    if (encoder->EncodeFrame(&picture, &info) != cmResultSuccess) {
      state.SkipWithError("encoding failed");
      // A break instead of a return, so the encoder is still uninitialised and destroyed below.
      break;
    }
    benchmark::DoNotOptimize(info.sLayerInfo[0].pBsBuf);
  }
  state.SetItemsProcessed(state.iterations());
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}
BENCHMARK(BM_EncodeScreenFrame_openh264_bare)
    ->Name("BM_EncodeScreenFrame/openh264_bare")
    ->Unit(benchmark::kMillisecond);

// The moving screen as our encoder sends it: a key frame, then changes.
std::vector<std::vector<std::uint8_t>> encoded_screen() {
  std::vector<std::vector<std::uint8_t>> units;
  auto encoder = screen::ScreenEncoder::create(k_share_mode);
  if (!encoder) return units;
  // The raw pictures live only as long as this loop; callers are left with the compressed units
  // alone.
  for (const auto& frame : moving_screen()) {
    // A key frame is requested until the first unit is stored, so the stream starts with one and a
    // decoder can begin there. A failure returns an empty list, which callers report as no stream.
    auto unit = encoder->encode_rgba(k_share_width, k_share_height, frame, units.empty());
    if (!unit) return {};
    // The encoder may yield nothing for a picture; such units are left out, so there can be fewer
    // than 60.
    if (!unit->empty()) units.push_back(std::move(*unit));
  }
  return units;
}

void BM_DecodeRemoteScreen_veska(benchmark::State& state) {
  const auto units = encoded_screen();
  auto decoder = screen::new_h264_decoder();
  if (units.empty() || !decoder) {
    state.SkipWithError("no stream or no decoder");
    return;
  }
  // As the decode worker hands its pictures on: each leaves with its
  // buffer, and the one shown before it is let go, its buffer coming back.
  const auto buffers = std::make_shared<veska::media::session::FrameBuffers>();
  screen::DecodedPicture picture;
  std::optional<veska::media::session::PreviewFrame> shown;
  std::size_t k = 0;
  for (auto _ : state) {
    // Zero capacity means the last buffer left with its picture. If a unit gave no picture, the
    // buffer is still here and is used again.
    if (picture.rgba.capacity() == 0) picture.rgba = buffers->take();
    // Wrapping to unit 0 returns to the key frame, so decoding can continue without the units
    // before it.
    auto decoded = screen::decode_remote_screen_frame(*decoder, units[k++ % units.size()], picture);
    if (!decoded) {
      state.SkipWithError("decoding failed");
      return;
    }
    // The outer result tells whether decoding failed, the inner value whether this unit completed
    // a picture.
    if (*decoded) {
      // The old picture's buffer goes back before shown is overwritten, so it can be taken again
      // instead of a new one being allocated.
      if (shown && shown->give_back) shown->give_back(std::move(shown->rgba));
      // exchange leaves picture.rgba empty, which is what makes the next iteration take a buffer.
      shown = veska::media::session::PreviewFrame{std::exchange(picture.rgba, {}), picture.width, picture.height,
                                                  buffers->returner()};
      benchmark::DoNotOptimize(shown->rgba.data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRemoteScreen_veska)->Name("BM_DecodeRemoteScreen/veska")->Unit(benchmark::kMillisecond);

// The same decoder settings, the same units, and nothing else.
void BM_DecodeRemoteScreen_openh264_bare(benchmark::State& state) {
  const auto units = encoded_screen();
  ISVCDecoder* decoder = nullptr;
  if (units.empty() || WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
    state.SkipWithError("no stream or no decoder");
    return;
  }
  SDecodingParam params{};
  int threads = 0;
  int trace = WELS_LOG_QUIET;
  // With concealment off, a damaged unit comes back as an error instead of a patched-up picture.
  int concealment = ERROR_CON_DISABLE;
  if (decoder->Initialize(&params) != 0 || decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads) != 0 ||
      decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace) != 0 ||
      decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment) != 0) {
    state.SkipWithError("the decoder refused its settings");
    WelsDestroyDecoder(decoder);
    return;
  }
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& unit = units[k++ % units.size()];
    // The decoder points these at its own I420 memory, so no copy or colour conversion is timed
    // here.
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    if (decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info) != dsErrorFree) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(planes[0]);
  }
  state.SetItemsProcessed(state.iterations());
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}
BENCHMARK(BM_DecodeRemoteScreen_openh264_bare)
    ->Name("BM_DecodeRemoteScreen/openh264_bare")
    ->Unit(benchmark::kMillisecond);

}  // namespace
