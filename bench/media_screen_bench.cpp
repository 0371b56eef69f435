// Data channels and the screen path next to the libraries they are measured
// against, in the same run: 1 KiB messages between two associations through
// our channel layer and its process-wide usrsctp facility, against the same
// messages between two bare usrsctp sockets; a 1920 x 1080 capture scaled
// to 1280 x 720 with our Catmull-Rom filter, against libyuv's bilinear
// ARGBScale.

#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/sctp/association.hpp"
#include "rtc/sctp/facility.hpp"
#include "veska/media/screen/scale.hpp"

namespace {

namespace sctp = veska::media::rtc::sctp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_message = 1024;
constexpr int k_batch = 64;

struct ChannelPair {
  std::unique_ptr<sctp::Association> a, b;
  std::uint16_t stream = 0;
  std::size_t received = 0;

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
      while (auto event = b->pop_event()) {
        if (std::holds_alternative<sctp::ChannelMessage>(*event)) ++received;
      }
      while (a->pop_event()) {
      }
    }
  }

  bool connect() {
    const auto now = Clock::now();
    a = std::move(*sctp::Association::create({true, "bench"}, now));
    b = std::move(*sctp::Association::create({false, "bench"}, now));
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
  state.SetItemsProcessed(static_cast<std::int64_t>(pair.received));
}
BENCHMARK(BM_DataChannelMessages_veska)->Name("BM_DataChannelMessages/veska");

// Two usrsctp sockets without our layer: the same options that matter
// (no delay, explicit messages), packets moved by hand, messages taken by
// usrsctp's receive callback. Only the facility's packet hand-off is shared,
// since usrsctp has one output callback per process.
struct BareEndpoint {
  struct socket* sock = nullptr;
  std::deque<std::vector<std::uint8_t>> outgoing;
  std::size_t received = 0;
};

void bare_sink(void* context, const std::uint8_t* bytes, std::size_t length) {
  static_cast<BareEndpoint*>(context)->outgoing.emplace_back(bytes, bytes + length);
}

int bare_receive(struct socket*, union sctp_sockstore, void* data, std::size_t, struct sctp_rcvinfo, int flags,
                 void* ulp) {
  if (data != nullptr) {
    if ((flags & MSG_NOTIFICATION) == 0) ++static_cast<BareEndpoint*>(ulp)->received;
    std::free(data);
  }
  return 1;
}

bool bare_open(BareEndpoint& endpoint) {
  usrsctp_register_address(&endpoint);
  endpoint.sock = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, bare_receive, nullptr, 0, &endpoint);
  if (endpoint.sock == nullptr) return false;
  usrsctp_set_non_blocking(endpoint.sock, 1);
  const int on = 1;
  usrsctp_setsockopt(endpoint.sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  linger no_linger{1, 0};
  usrsctp_setsockopt(endpoint.sock, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(5000);
  address.sconn_addr = &endpoint;
  if (usrsctp_bind(endpoint.sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  return usrsctp_connect(endpoint.sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
         errno == EINPROGRESS;
}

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
  std::lock_guard lock(facility.mutex());
  BareEndpoint a, b;
  facility.attach(&a, bare_sink);
  facility.attach(&b, bare_sink);
  if (!bare_open(a) || !bare_open(b)) {
    state.SkipWithError("no sockets");
    return;
  }
  bare_pump(a, b);
  const std::vector<std::uint8_t> message(k_message, 0x42);
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = 0;
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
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
      auto* p = &rgba[(std::size_t{y} * width + x) * 4];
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
  veska::media::screen::ScaleState scale;
  for (auto _ : state) {
    auto scaled = veska::media::screen::scale_captured_frame(frame, 1920, 1080, 720, scale);
    benchmark::DoNotOptimize(scaled);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleCapturedFrame_veska)->Name("BM_ScaleCapturedFrame/veska")->Unit(benchmark::kMillisecond);

void BM_ScaleCapturedFrame_libyuv(benchmark::State& state) {
  const auto frame = capture(1920, 1080);
  std::vector<std::uint8_t> out(1280 * 720 * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(frame.data(), 1920 * 4, 1920, 1080, out.data(), 1280 * 4, 1280, 720, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleCapturedFrame_libyuv)->Name("BM_ScaleCapturedFrame/libyuv_bilinear")->Unit(benchmark::kMillisecond);

}  // namespace
