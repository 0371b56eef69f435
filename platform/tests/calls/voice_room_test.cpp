#include "veska/platform/calls/voice_room.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "stuck_lookup.hpp"
#include "veska/media/testing/fake_room_server.hpp"
#include "veska/platform/calls/platform_room_engine.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"
#if !defined(_WIN32)
#include "tls_relay.hpp"
#include "veska/testing/coturn.hpp"
#if defined(_WIN32)
#include <windows.h>
#endif
#endif

namespace veska::platform::calls {
namespace {
namespace voice_room_test {

using namespace std::chrono_literals;
namespace seam = client_core::calls;
using media::rtc::Address;
using Kind = seam::RoomEvent::Kind;

// The next event within `limit` of real time.
std::optional<seam::RoomEvent> next_event(seam::RoomEventChannel::Receiver& events,
                                          std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto event = events.try_recv()) return event;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

double tone_amplitude(const std::vector<float>& stereo, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  double s1 = 0;
  double s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < stereo.size(); i += 2, ++n) {
    const double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return n == 0 ? 0 : 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

// The median over 100 ms windows of the left channel: a stretch or a
// concealed block on a loaded machine breaks one window's phase, not the
// whole recording's.
double median_amplitude(const std::vector<float>& stereo, double frequency) {
  std::vector<double> windows;
  std::vector<float> window(2 * 4800);
  for (std::size_t start = 0; start + window.size() <= stereo.size(); start += window.size()) {
    std::copy(stereo.begin() + static_cast<std::ptrdiff_t>(start),
              stereo.begin() + static_cast<std::ptrdiff_t>(start + window.size()), window.begin());
    windows.push_back(tone_amplitude(window, frequency));
  }
  if (windows.empty()) return 0;
  std::nth_element(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(windows.size() / 2), windows.end());
  return windows[windows.size() / 2];
}

struct RoomHarness {
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::unique_ptr<media::testing::FakeRoomServer> server = media::testing::FakeRoomServer::create().value();
  std::shared_ptr<RoomWorkerOptions> options = std::make_shared<RoomWorkerOptions>();

  RoomHarness() {
    const auto device = [](std::string name, voice::DeviceDirection direction, std::uint16_t channels) {
      testing::FakeAudioHost::Device d;
      d.name = name;
      d.description = name;
      d.direction = direction;
      d.config = voice::DeviceConfig{48000, channels, audio::SampleFormat::Float32};
      return d;
    };
    host->set_devices({device("out", voice::DeviceDirection::Output, 2), device("mic", voice::DeviceDirection::Input, 1)});
    host->set_default(voice::DeviceDirection::Output, "out");
    host->set_default(voice::DeviceDirection::Input, "mic");
    options->devices.host = host;
  }
  /// Waits until the worker's devices are open: its loop runs.
  [[nodiscard]] bool devices_open() const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (!host->live_device_streams(voice::DeviceDirection::Input).empty()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  /// Plays like a sound card: a 20 ms block each 20 ms of real time,
  /// catching up the blocks a late wake-up owes, so a loaded machine does
  /// not slow the speaker and make the playout buffer drop or stretch
  /// speech. Calls `take(index, block)` for each block until it answers
  /// false or `limit` passed.
  template <class Take>
  void play_in_real_time(std::chrono::milliseconds limit, Take take) {
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t index = 0;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now - begin >= limit) return;
      const auto due = static_cast<std::size_t>((now - begin) / 20ms);
      for (; index < due; ++index) {
        if (!take(index, render(960))) return;
      }
      std::this_thread::sleep_until(begin + (index + 1) * 20ms);
    }
  }
  std::vector<float> render(std::size_t frames) {
    std::vector<float> out(frames * 2, 0.0F);
    if (!host->run_device_stream(voice::DeviceDirection::Output, std::as_writable_bytes(std::span<float>(out)))) return {};
    return out;
  }
  bool speak(std::size_t samples, float value) {
    std::vector<float> data(samples, value);
    return host->run_device_stream(voice::DeviceDirection::Input, std::as_writable_bytes(std::span<float>(data)));
  }
  [[nodiscard]] std::string authority() const { return server->address().to_string(); }
  [[nodiscard]] seam::VoiceRoomStart start(std::uint16_t participants = 3) const {
    seam::VoiceRoomStart start;
    start.authority = authority();
    start.participants = participants;
    return start;
  }
};

// Joins the fake server through the seam: offer out, answer in, connected.
bool join(RoomHarness& h, seam::VoiceRoom& room, seam::RoomEventChannel::Receiver& events) {
  auto offer = next_event(events);
  if (!offer || offer->kind != Kind::LocalOffer) return false;
  auto answer = h.server->answer(offer->sdp);
  if (!answer || !room.apply_answer(*answer)) return false;
  auto connected = next_event(events);
  return connected && connected->kind == Kind::Connected;
}

TEST(VoiceRoomInterface, SelectsTheFirstRoutedAddressWithoutACache) {
  const auto a = Address::v4(192, 0, 2, 1, 3478);
  const auto b = Address::v4(198, 51, 100, 1, 3478);
  Address answer_for_b = Address::v4(10, 0, 0, 7, 5555);
  InterfaceProbe probe;
  probe.local_for = [&](const Address& remote) -> std::optional<Address> {
    if (remote == a) return Address::v4(0, 0, 0, 0, 0);  // unspecified: skipped
    if (remote == b) return answer_for_b;
    return std::nullopt;
  };
  const std::vector<Address> both = {a, b};
  auto chosen = select_call_interface(both, probe);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, Address::v4(10, 0, 0, 7, 0));
  answer_for_b = Address::v4(10, 0, 0, 8, 1);
  EXPECT_EQ(select_call_interface(both, probe).value(), Address::v4(10, 0, 0, 8, 0));
  const std::vector<Address> none;
  EXPECT_EQ(select_call_interface(none, probe).error(), "Недоступен сетевой интерфейс для звонка");
  const std::vector<Address> only_a = {a};
  EXPECT_EQ(select_call_interface(only_a, probe).error(), "Недоступен сетевой интерфейс для звонка");
}

// The room's voices through the engine: two slots at 100 % and 50 %, the
// speaking slots, a muted microphone sending silence, and the end when the
// server falls silent.
TEST(VoiceRoom, PlaysTwoSlotsAtTheirVolumesAndEndsFiveSecondsAfterTheServerFallsSilent) {
  RoomHarness h;
  h.server->set_tones({{0, 3, 440, 0.25F}, {1, 7, 1000, 0.25F}});
  h.server->start();
  PlatformRoomEngine engine(h.options);
  auto started = engine.start(h.start());
  ASSERT_TRUE(started) << started.error();
  auto& [room, events] = *started;
  std::array<std::uint8_t, 256> levels{};
  levels.fill(100);
  levels[7] = 50;
  room->apply_peer_levels(levels);
  ASSERT_TRUE(join(h, *room, events));

  std::vector<float> heard;
  h.play_in_real_time(8s, [&](std::size_t index, const std::vector<float>& block) {
    // The first second fills the playout buffers.
    if (index >= 50) heard.insert(heard.end(), block.begin(), block.end());
    return heard.size() < 2 * 48000 * 2;
  });
  ASSERT_GE(heard.size(), 48000U);
  const double full = median_amplitude(heard, 440);
  const double half = median_amplitude(heard, 1000);
  ASSERT_GT(full, 0.1) << "slot 3 is not heard";
  EXPECT_NEAR(20 * std::log10(half / full), 20 * std::log10(0.5), 1.0);
  const auto status = room->status();
  EXPECT_NE(status.speaking[0] & (1ULL << 3), 0U);
  EXPECT_NE(status.speaking[0] & (1ULL << 7), 0U);
  EXPECT_EQ(status.sharer_slot, 0xFFFF);

  // Muted: the microphone's frames still go, as silence.
  room->set_audio(seam::AudioState{true, false});
  const auto sent_before = h.server->voice_levels().size();
  for (int i = 0; i < 50; ++i) {
    (void)h.speak(960, 0.25F);
    std::this_thread::sleep_for(20ms);
  }
  const auto levels_after = h.server->voice_levels();
  ASSERT_GT(levels_after.size(), sent_before + 10);
  EXPECT_EQ(levels_after.back(), (media::rtc::AudioLevel{false, -127}));
  EXPECT_FALSE(room->status().self_speaking);

  h.server->stop();
  const auto stopped_at = std::chrono::steady_clock::now();
  auto lost = next_event(events, 8s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->kind, Kind::Disconnected);
  auto ended = next_event(events, 10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, Kind::Ended);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_GT(took, 5s);
  EXPECT_LT(took, 9s);
  EXPECT_EQ(room->apply_answer("v=0").error(), "Комната больше не ожидает ответ");
}

TEST(VoiceRoom, EndsJustAfterThirtySecondsWithoutAnAnswerAndAtOnceWhenTheInterfaceChanges) {
  for (const bool interface_change : {false, true}) {
    RoomHarness h;
    auto clock = runtime::TestClock::create();
    h.options->clock = clock;
    std::atomic<int> local{1};
    h.options->interface.local_for = [&](const Address&) -> std::optional<Address> {
      return Address::v4(127, 0, 0, static_cast<std::uint8_t>(local.load()), 0);
    };
    auto opened = VoiceRoom::open(h.authority(), 3, false, false, false, std::nullopt, h.options);
    ASSERT_TRUE(opened) << opened.error();
    auto& [room, events] = *opened;
    auto offer = next_event(events);
    ASSERT_TRUE(offer && offer->kind == Kind::LocalOffer);
    ASSERT_TRUE(h.devices_open());
    std::this_thread::sleep_for(50ms);
    if (interface_change) {
      local = 2;
      clock->advance(900ms);
      EXPECT_FALSE(next_event(events, 200ms)) << "ended before its interface check";
      clock->advance(200ms);
    } else {
      clock->advance(29s);
      EXPECT_FALSE(next_event(events, 300ms)) << "ended before 30 s";
      clock->advance(1100ms);
    }
    auto ended = next_event(events, 5s);
    ASSERT_TRUE(ended) << interface_change;
    EXPECT_EQ(ended->kind, Kind::Ended);
  }
}

// A granted relay is never bypassed: one that cannot be reached ends the room.
TEST(VoiceRoom, EndsWhenItsGrantedRelayCannotBeReached) {
  RoomHarness h;
  media::session::RelayConfig relay;
  relay.username = Secret("user");
  relay.password = Secret("password");
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = 9;  // nothing answers there
  auto opened = VoiceRoom::open(h.authority(), 3, false, false, false, relay, h.options);
  ASSERT_TRUE(opened);
  auto event = next_event(opened->second, 10s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, Kind::Ended);
}

// coturn is a Linux program: the Windows build has no runner for it.
#if !defined(_WIN32)
TEST(VoiceRoom, JoinsThroughItsGrantedRelay) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto coturn = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(coturn) << coturn.error();
  RoomHarness h;
  h.server->set_tones({{0, 2, 440, 0.25F}});
  h.server->start();
  seam::VoiceRoomStart start = h.start();
  seam::RelayGrant grant;
  grant.username = Secret((*coturn)->username());
  grant.password = Secret((*coturn)->password());
  grant.server.address = {127, 0, 0, 1};
  grant.server.port = (*coturn)->port();
  grant.relay_only = true;
  start.relay = grant;
  PlatformRoomEngine engine(h.options);
  auto started = engine.start(start);
  ASSERT_TRUE(started) << started.error();
  auto& [room, events] = *started;
  ASSERT_TRUE(join(h, *room, events)) << (*coturn)->log();
  std::vector<float> heard;
  h.play_in_real_time(6s, [&](std::size_t index, const std::vector<float>& block) {
    if (index > 50) heard.insert(heard.end(), block.begin(), block.end());
    return index < 149;
  });
  EXPECT_GT(median_amplitude(heard, 440), 0.1);
  EXPECT_NE(room->status().speaking[0] & (1ULL << 2), 0U);
}

// The room's TLS relay resets its connection mid-room. The granted relay is
// the room's only way to its server: the failed read or write ends the
// worker at once with `Ended` (on which the room's task joins again), the
// worker does not connect the relay again itself, and the program lives.
TEST(VoiceRoom, EndsAtOnceWhenItsTlsRelayResetsMidRoom) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  std::string why;
  auto* coturn = test::tls_coturn(why);
  ASSERT_NE(coturn, nullptr) << why;
  test::ResettingProxy proxy(coturn->tls_port());
  ASSERT_NE(proxy.port(), 0);
  RoomHarness h;
  h.server->set_tones({{0, 2, 440, 0.25F}});
  h.server->start();
  h.options->tls_resolver = [](const std::string&, std::uint16_t) {
    return std::optional(std::vector{*Address::parse("127.0.0.1", 0)});
  };
  seam::VoiceRoomStart start = h.start();
  seam::RelayGrant grant;
  grant.username = Secret(coturn->username());
  grant.password = Secret(coturn->password());
  grant.server.address = {127, 0, 0, 1};
  grant.server.port = coturn->port();  // no UDP there: the room goes to TLS
  grant.tls = seam::TurnTlsServer{"localhost", proxy.port()};
  start.relay = grant;
  PlatformRoomEngine engine(h.options);
  auto started = engine.start(start);
  ASSERT_TRUE(started) << started.error();
  auto& [room, events] = *started;
  ASSERT_TRUE(join(h, *room, events)) << coturn->log();
  ASSERT_EQ(proxy.accepted(), 1) << "the room went to its relay over TLS";
  std::vector<float> heard;
  h.play_in_real_time(3s, [&](std::size_t index, const std::vector<float>& block) {
    if (index > 50) heard.insert(heard.end(), block.begin(), block.end());
    return index < 99;
  });
  ASSERT_GT(median_amplitude(heard, 440), 0.1) << "the room's sound came through the relay";

  proxy.reset();
  const auto reset_at = std::chrono::steady_clock::now();
  std::optional<seam::RoomEvent> event;
  // The microphone and speaker go on meanwhile, so the worker writes to the relay.
  h.play_in_real_time(4s, [&](std::size_t, const std::vector<float>&) {
    (void)h.speak(960, 0.2F);
    while (auto next = events.try_recv()) {
      if (next->kind == Kind::Ended) event = next;
    }
    return !event;
  });
  ASSERT_TRUE(event) << "the room went on 4 s after its only relay was reset";
  EXPECT_LT(std::chrono::steady_clock::now() - reset_at, 2s)
      << "the reset ended the room only when its server fell silent, not at the failed read or write";
  EXPECT_EQ(proxy.accepted(), 1) << "the worker does not connect its relay again";
}
#endif

// Leaving on the interface thread while each room's worker is still
// resolving its server: the drop returns at once, the worker gives the
// lookup up and ends without a word, and the engine's end waits for every
// lookup's thread, which lets go of its copy of the probe first.
TEST(VoiceRoomStress, LeavingDuringTheServersLookupReturnsAtOnceAndTheEngineJoinsTheWorkers) {
  veska::testing::BusyCores busy;
  constexpr std::size_t k_rooms = 8;
  RoomHarness h;
  auto lookup = std::make_shared<test::StuckLookup>();
  h.options->interface.resolve = [lookup](std::string_view server) { return lookup->resolve(server); };
  std::vector<seam::RoomEventChannel::Receiver> events;
  {
    PlatformRoomEngine engine(h.options);
    std::vector<std::unique_ptr<seam::VoiceRoom>> rooms;
    for (std::size_t i = 0; i < k_rooms; ++i) {
      auto started = engine.start(h.start());
      ASSERT_TRUE(started) << started.error();
      rooms.push_back(std::move(started->first));
      events.push_back(std::move(started->second));
    }
    ASSERT_TRUE(lookup->wait_waiting(k_rooms)) << "the workers never reached the lookup";
    for (auto& room : rooms) {
      const auto before = std::chrono::steady_clock::now();
      room.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "leaving waited for the worker";
    }
    // The engine's options and the harness's are left.
    // Well inside the lookups' own 20 s: only the stop can have ended them.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (h.options.use_count() > 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(h.options.use_count(), 2) << "a stopped worker still waits for its lookup";
    EXPECT_GE(engine.workers_ending(), k_rooms) << "the lookups' threads are the reaper's until they answer";
    lookup->open();
  }
  EXPECT_EQ(h.options.use_count(), 1) << "a worker ran on past its engine";
  // The harness's probe and the test's.
  EXPECT_EQ(lookup.use_count(), 2) << "a lookup ran on past its engine";
  for (auto& channel : events) EXPECT_FALSE(channel.try_recv()) << "a left room spoke";
}

TEST(VoiceRoom, ADroppedHandleEndsTheWorkerWithoutAnEvent) {
  RoomHarness h;
  auto opened = VoiceRoom::open(h.authority(), 3, false, false, false, std::nullopt, h.options);
  ASSERT_TRUE(opened);
  auto events = std::move(opened->second);
  auto offer = next_event(events);
  ASSERT_TRUE(offer && offer->kind == Kind::LocalOffer);
  { auto room = std::move(opened->first); }
  EXPECT_FALSE(next_event(events, 500ms));
}

seam::ScreenShareRequest share_request(std::uint16_t lines, std::uint8_t fps) {
  seam::ScreenShareRequest request;
  request.lines = lines;
  request.fps = fps;
  // A window that is not there: the share starts, its capture fails.
  request.source = seam::CaptureSource{"Нет такого окна", std::nullopt, 0x7FFF'FFF1, seam::CaptureSource::Kind::Window};
  return request;
}

TEST(VoiceRoom, ChecksAShareAgainstTheRoomsLimitsThenStartsItsCapture) {
  RoomHarness h;
  auto opened = VoiceRoom::open(h.authority(), 3, true, false, false, std::nullopt, h.options);
  ASSERT_TRUE(opened);
  auto& room = opened->first;
  auto& link = *room.status()->link;
  EXPECT_EQ(room.start_screen_share(share_request(1080, 60)).error(), "Видеодорожка звонка ещё недоступна");
  link.peer_video_level.store(42);
  struct Case {
    std::uint16_t lines;
    std::uint8_t fps;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1440, 30, "Голосовая комната поддерживает показ до 1080p и 60 кадров/с"},
      {1080, 120, "Голосовая комната поддерживает показ до 1080p и 60 кадров/с"},
      {900, 30, "Неизвестный режим демонстрации"},
      {720, 25, "Неизвестный режим демонстрации"},
  };
  const std::uint64_t untouched = link.share.generation();
  for (const auto& c : cases) {
    EXPECT_EQ(room.start_screen_share(share_request(c.lines, c.fps)).error(), c.text) << c.lines;
  }
  EXPECT_EQ(link.share.generation(), untouched) << "a refused mode leaves the share as it was";

  // 1080 lines at 60 frames/s pass: the share of the chosen window starts.
  ASSERT_TRUE(room.start_screen_share(share_request(1080, 60)));
  EXPECT_EQ(link.share.generation(), untouched + 1);
  const auto status = [&] { return room.poll_screen(false, false).own_status; };
  // The window's capture fails at once; a second start before that is refused.
  const auto second = room.start_screen_share(share_request(720, 30));
  if (!second) {
    EXPECT_EQ(second.error(), "Демонстрация уже запущена");
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (status().kind != seam::ShareStatus::Kind::Failed && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(status().kind, seam::ShareStatus::Kind::Failed) << "gave up waiting for the failed capture";
  EXPECT_FALSE(status().failure.empty());
  ASSERT_TRUE(room.start_screen_share(share_request(720, 30))) << "a new start after a failed share";

  // One sharer per room: a received screen refuses before any other check.
  (void)link.set_remote_screen_active(true);
  EXPECT_EQ(room.start_screen_share(share_request(1440, 25)).error(), "Другой участник уже показывает экран");
  EXPECT_TRUE(room.poll_screen(true, false).remote_present);
}

// A start without a chosen source leaves the choice to the system's picker,
// owned by the application window. Where no picker opens (Linux has none,
// Wine registers none) the start says so, the share stays idle with no
// owner window left behind, and a chosen source starts next.
TEST(VoiceRoom, AShareWithoutAChosenSourceGoesToTheSystemPicker) {
  RoomHarness h;
  auto opened = VoiceRoom::open(h.authority(), 3, true, false, false, std::nullopt, h.options);
  ASSERT_TRUE(opened);
  auto& room = opened->first;
  auto& link = *room.status()->link;
  link.peer_video_level.store(42);
  seam::ScreenShareRequest request = share_request(720, 30);
  request.source.reset();
#if defined(_WIN32)
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"Veska.RoomShareTest.App";
    return RegisterClassExW(&type);
  }();
  ASSERT_NE(registered, 0);
  // Not shown: without a window manager Wine takes seconds to destroy a
  // shown window.
  HWND app = CreateWindowExW(0, L"Veska.RoomShareTest.App", L"Veska", WS_OVERLAPPEDWINDOW, 100, 60, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(app, nullptr);
  request.owner_window = reinterpret_cast<std::uintptr_t>(app);
#endif
  const std::uint64_t before = link.share.generation();
  const auto started = room.start_screen_share(request);
  ASSERT_FALSE(started);
#if defined(_WIN32)
  EXPECT_EQ(started.error(), "Windows не смогла открыть выбор источника");
#else
  EXPECT_EQ(started.error(), "Рабочий стол не смог открыть выбор источника");
#endif
  EXPECT_EQ(link.share.generation(), before + 1) << "the picker is asked after the share took its generation";
  EXPECT_EQ(room.poll_screen(false, false).own_status.kind, seam::ShareStatus::Kind::Idle);
#if defined(_WIN32)
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (FindWindowExW(nullptr, nullptr, L"Veska.GraphicsCapturePicker.Owner", nullptr) != nullptr &&
         std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, L"Veska.GraphicsCapturePicker.Owner", nullptr), nullptr)
      << "the picker's owner window was left behind";
  DestroyWindow(app);
#endif
  EXPECT_TRUE(room.start_screen_share(share_request(720, 30))) << "a chosen source after the picker's failure";
}

// A participant's screen forwarded by the server reaches the interface as
// pictures through the room's decode worker, and its end clears the screen.
TEST(VoiceRoom, ShowsTheScreenAParticipantSharesAndForgetsItWhenTheShareEnds) {
  RoomHarness h;
  h.server->share_screen(5);
  h.server->start();
  PlatformRoomEngine engine(h.options);
  seam::VoiceRoomStart start = h.start();
  start.screen = true;
  auto started = engine.start(std::move(start));
  ASSERT_TRUE(started) << started.error();
  auto& [room, events] = *started;
  ASSERT_TRUE(join(h, *room, events));

  std::optional<seam::ScreenFrame> picture;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!picture && std::chrono::steady_clock::now() < end) {
    picture = room->poll_screen(true, false).remote;
    if (!picture) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(picture) << "gave up waiting for the shared screen's first picture";
  ASSERT_EQ(picture->width, media::testing::FakeRoomServer::k_screen_width);
  ASSERT_EQ(picture->height, media::testing::FakeRoomServer::k_screen_height);
  // Each quadrant's middle keeps its colour through the codec.
  for (const auto& [x, y] : {std::pair(80U, 60U), std::pair(240U, 60U), std::pair(80U, 180U), std::pair(240U, 180U)}) {
    const std::uint32_t want = media::testing::FakeRoomServer::screen_pattern(x, y);
    const std::uint8_t* got = &picture->rgba[(std::size_t{y} * picture->width + x) * 4];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], (want >> (16 - 8 * c)) & 0xFF, 24) << "at " << x << "," << y;
    }
  }
  EXPECT_TRUE(room->poll_screen(false, false).remote_present);
  EXPECT_EQ(room->status().sharer_slot, 5);

  h.server->share_screen(0xFFFF);
  const auto gone = std::chrono::steady_clock::now() + 20s;
  while (room->poll_screen(false, false).remote_present && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(room->poll_screen(false, false).remote_present) << "gave up waiting for the share's end";
}

// The interface's reads and volume writes against a running worker, and
// rooms opened and dropped, with every core kept busy.
TEST(VoiceRoomStress, StatusAndVolumesAgainstTheWorkerAndRoomsOpenedAndDropped) {
  veska::testing::BusyCores busy;
  RoomHarness h;
  h.server->set_tones({{0, 1, 440, 0.2F}});
  h.server->start();
  PlatformRoomEngine engine(h.options);
  auto started = engine.start(h.start());
  ASSERT_TRUE(started);
  auto& [room, events] = *started;
  ASSERT_TRUE(join(h, *room, events));
  std::array<std::uint8_t, 256> levels{};
  std::uint64_t reads = 0;
  const auto end = std::chrono::steady_clock::now() + 1s;
  for (std::uint8_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
    levels.fill(round);
    room->apply_peer_levels(levels);
    reads += room->status().own_levels + 1;
  }
  EXPECT_GT(reads, 0U);
  for (int i = 0; i < 100; ++i) {
    auto other = engine.start(h.start(2 + i % 20));
    ASSERT_TRUE(other) << other.error();
  }
}

}  // namespace voice_room_test
}  // namespace
}  // namespace veska::platform::calls
