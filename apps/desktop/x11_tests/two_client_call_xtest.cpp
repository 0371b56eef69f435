// A direct call between two client processes, end to end under openbox:
// each runs the signed-in root view in its own window against its own kit
// server (both serving one call state), with the real direct-call service, the real media
// engine and its own private PulseAudio daemon (a null sink; A's microphone
// a 440 Hz tone played without a break), with coturn as the only relay.
// Both kits announce the call's changes through chat synchronisation's calls
// digest. After a quiet minute in which B's client asks nothing about calls,
// A calls B from the chat header, B's window rings within a second and B
// accepts with a click; A's tone is heard on B's sink by its spectrum; A
// shares a window from the share dialog in HD at 30 FPS: B's stage shows
// its picture with the frame rate, a double click there shows it full
// screen and Escape brings the stage back; A closes the window, which ends
// the share; A mutes (B's sink falls silent for a whole second and A's
// tile in B's window shows the mute icon); B leaves the call for another
// chat and the title bar's dock carries it; A hides the call too and holds
// the microphone button: the voice message comes from the call's
// microphone, with no capture stream of its own; A shares a new window,
// pops the call out, stops the share and hangs up there, the pop-out
// closes and both call screens close. The relay password the kit grants
// reaches neither client's output nor any request. Kept beside the build:
// B ringing (screenshots/k9-two-clients-incoming.png), both windows in
// conversation (k9-two-clients.png), B's dock (k9-two-clients-dock.png),
// A's voice message from the call (k6-two-clients-call-voice.png), A's
// share full screen in B's window (k10-two-clients-fullscreen.png) and A's
// pop-out with the share running (k10-two-clients-popout.png).
//
// The parent test starts the servers and spawns this program twice, each
// copy running the DISABLED_ case below as one side; the two sides meet
// through small marker files in a shared folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sink_tone.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/testing/coturn.hpp"
#include "veska/testing/fake_call_service.hpp"
#include "two_client_sides.hpp"

namespace veska::desktop::chat_preview::x11_testing {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
namespace tone = platform::calls::test;

/// The two sides: A (the own account of the other tests) calls B (Борис).
const std::string k_account_a = std::string(testing::k_account);
const std::string k_account_b = person_id(2);
constexpr std::string_view k_token_a = "token-a";
constexpr std::string_view k_token_b = "token-b";

/// A side's whole run, children's waits included, stays below this.
constexpr seconds k_child_limit{270};

// ---------------------------------------------------------------- one side

/// One side: the fixture's window against the parent's kit server, and the
/// marker files shared with the other side.
struct Side : TwoClientSide {
  [[nodiscard]] bool drawn(std::string_view needle) const {
    for (const auto& line : chat.window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  /// The id of the first tile of a person other than the user, if drawn.
  [[nodiscard]] std::optional<std::string> peer_tile() const {
    for (const auto& line : chat.window->element_context().dump_lines()) {
      const std::size_t at = line.text.find("#call-peer");
      if (at == std::string::npos) continue;
      return line.text.substr(at + 1, line.text.find(' ', at) - at - 1);
    }
    return std::nullopt;
  }
  /// What the signed-in start reached, for a failure's message.
  [[nodiscard]] std::string start_state() const {
    const ChatPreview& root = chat.root();
    std::ostringstream out;
    out << "online " << root.online.has_value();
    if (root.online) {
      out << ", session " << (root.online->session != nullptr) << ", direct calls "
          << root.online->features.direct_calls << ", service " << root.online->direct_call_service_started
          << ", engine " << (root.online->call_engine != nullptr);
    }
    out << ", main window " << root.main_window_handle.has_value() << ", chats " << root.chats.size();
    return out.str();
  }
  [[nodiscard]] bool call_service_started() const {
    const auto& state = chat.root().call_surface_state;
    return state && state->direct_call.has_value();
  }
  /// The call's pop-out window once it is mapped and drawn whole, else null.
  [[nodiscard]] quirn::Window* shown_popout() const {
    const auto& state = chat.root().call_surface_state;
    quirn::Window* popout = state && state->popout_window ? chat.app->window(state->popout_window->window) : nullptr;
    if (popout == nullptr) return nullptr;
    popout->element_context().set_recording(true);
    XWindowAttributes attributes{};
    XGetWindowAttributes(chat.display, linux_backend::x11_window_info(popout->platform_window())->xid, &attributes);
    return attributes.map_state == IsViewable && popout->frame_count() >= 1 && !popout->is_dirty() ? popout : nullptr;
  }
  /// The line of `#id` last drawn in `window`.
  [[nodiscard]] static std::optional<std::string> line_in(quirn::Window& window, std::string_view id) {
    const std::string needle = "#" + std::string(id) + " ";
    for (const auto& line : window.element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return line.text;
    }
    return std::nullopt;
  }
  /// Clicks the middle of `#id` as last drawn in `window` (the pop-out),
  /// once its call controls have faded in under the pointer.
  void click_in(quirn::Window& window, std::string_view id) {
    const auto line = line_in(window, id);
    ASSERT_TRUE(line.has_value()) << id;
    float x = 0, y = 0, width = 0, height = 0;
    const std::size_t start = line->find("#" + std::string(id) + " ") + id.size() + 2;
    ASSERT_EQ(std::sscanf(line->c_str() + start, "%f,%f %fx%f", &x, &y, &width, &height), 4) << *line;
    const auto place =
        desktop::testing::x11_screen_geometry(chat.display, linux_backend::x11_window_info(window.platform_window())->xid);
    ASSERT_TRUE(place.has_value());
    const float scale = window.scale_factor();
    XTestFakeMotionEvent(chat.display, DefaultScreen(chat.display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XSync(chat.display, False);
    ASSERT_TRUE(until("the pop-out's controls shown", seconds(10), [&] {
      const auto chrome = line_in(window, "voice-bottom-chrome");
      return !window.is_dirty() && chrome && chrome->find("opacity=0") == std::string::npos;
    }));
    XTestFakeButtonEvent(chat.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(chat.display, 1, False, CurrentTime);
    XSync(chat.display, False);
  }
};

/// The window A shares: a `capture_pattern_window` child drawing its still
/// pattern below both clients' windows and playing a 1 kHz tone.
struct SharedWindow {
  static constexpr const char* k_title = "Узор для показа";
  static constexpr std::uint32_t k_width = 320;
  static constexpr std::uint32_t k_height = 180;
  pid_t pid = -1;
  explicit SharedWindow(const fs::path& meeting) {
    std::vector<std::string> args{VESKA_CAPTURE_PATTERN_WINDOW, k_title, std::to_string(k_width),
                                  std::to_string(k_height), "--still", "--at", "40", "880", "--tone", "1000",
                                  (meeting / "tone-1000.raw").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  void close() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~SharedWindow() { close(); }
  /// The pattern program's colour at (x, y), as 0xRRGGBB.
  static std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t r = (x * 255 / 639) & 0xFF;
    const std::uint32_t g = (y * 255 / 359) & 0xFF;
    const std::uint32_t b = ((x / 40 + y / 40) % 2) != 0 ? 200 : 40;
    return (r << 16) | (g << 8) | b;
  }
};

/// Goertzel power of `samples` at `hertz` (48 kHz).
double tone_power(const std::vector<float>& samples, double hertz) {
  const double coefficient = 2 * std::cos(2 * 3.14159265358979 * hertz / 48000);
  double s1 = 0;
  double s2 = 0;
  for (const float x : samples) {
    const double v = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = v;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

/// A starts sharing the pattern window from the share dialog, with its
/// sound when `sound`, and waits until the share runs.
void start_share(Side& side, bool sound) {
  // The dialog lists what is there when it opens: the window first.
  ASSERT_TRUE(side.until("the pattern window mapped", seconds(20), [&] {
    const auto listed = screen_capture::system_capture_sources()->list();
    return listed && std::ranges::any_of(*listed, [](const auto& s) { return s.name == SharedWindow::k_title; });
  }));
  side.chat.click("Демонстрация экрана");
  std::optional<std::size_t> card;
  ASSERT_TRUE(side.until("the pattern window's card", seconds(20), [&] {
    const auto& state = *side.chat.root().call_surface_state;
    const auto* sources = state.capture_sources
                              ? std::get_if<std::vector<client_core::calls::CaptureSource>>(&*state.capture_sources)
                              : nullptr;
    if (sources == nullptr) return false;
    for (std::size_t i = 0; i < sources->size(); ++i) {
      if ((*sources)[i].name == SharedWindow::k_title) card = i;
    }
    return card && side.chat.line_of("capture-source-" + std::to_string(*card)) &&
           side.chat.line_of("share-sound-toggle");
  })) << side.chat.dump();
  if (sound != side.chat.root().call_surface_state->share_draft.sound) {
    side.chat.click("share-sound-toggle");
    ASSERT_TRUE(side.until("the sound chosen", seconds(10), [&] {
      return side.chat.root().call_surface_state->share_draft.sound == sound;
    }));
  }
  side.chat.click("share-quality-1");
  ASSERT_TRUE(side.until("HD chosen", seconds(10), [&] {
    return side.chat.root().call_surface_state->share_draft.quality == ShareQuality::High;
  }));
  side.chat.click("share-fps-30");
  ASSERT_TRUE(side.until("30 FPS chosen", seconds(10), [&] {
    return side.chat.root().call_surface_state->share_draft.fps == 30;
  }));
  side.chat.click("capture-source-" + std::to_string(*card));
  ASSERT_TRUE(side.until("the own share live", seconds(20), [&] {
    const auto& view = side.chat.root().call_surface_state->call_view;
    const auto& call = side.chat.root().call_surface_state->direct_call;
    return view && view->own_share.has_value() && !side.drawn("#screen-source-list ") && call &&
           call->screen.own_share.kind == client_core::calls::ShareStatus::Kind::Live;
  })) << side.chat.dump();
  const std::optional<ShareOptions>& started = side.chat.root().share_settings;
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->quality, ShareQuality::High);
  EXPECT_EQ(started->fps, 30);
  EXPECT_EQ(started->sound, sound);
}

/// A shares the pattern window with its sound from the share dialog, then
/// closes the window, which ends the share with the window's loss.
void share_window(Side& side) {
  // The program's own window gives the view this system's sources; the
  // test's window is opened without it.
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext&) {
    v.capture_service = screen_capture::system_capture_sources();
  });
  {
    SharedWindow shared(side.meeting);
    ASSERT_GT(shared.pid, 0);
    ASSERT_NO_FATAL_FAILURE(start_share(side, true));
    side.mark("sharing");
    ASSERT_TRUE(side.met("b", "seen", seconds(60)));
    shared.close();
    ASSERT_TRUE(side.until("the share's end", seconds(15), [&] {
      return side.drawn("Окно больше недоступно для захвата");
    })) << side.chat.dump();
  }
  side.mark("unshared");
}

/// A shares a new window, pops the call out, stops the share with the
/// pop-out's Остановить демонстрацию and hangs up there: the pop-out closes
/// with the call.
void share_in_the_popout_and_hang_up(Side& side) {
  SharedWindow shared(side.meeting);
  ASSERT_GT(shared.pid, 0);
  ASSERT_NO_FATAL_FAILURE(start_share(side, false));
  side.chat.click("call-popout-toggle");
  quirn::Window* popout = nullptr;
  const auto& state = side.chat.root().call_surface_state;
  ASSERT_TRUE(side.until("the call in its own window", seconds(20), [&] {
    popout = side.shown_popout();
    return popout != nullptr && Side::line_in(*popout, "Остановить демонстрацию") &&
           Side::line_in(*popout, "Завершить звонок");
  })) << side.chat.dump();
  // The share runs on there, with no failure of the one before shown.
  ASSERT_EQ(state->direct_call->screen.own_share.kind, client_core::calls::ShareStatus::Kind::Live)
      << state->direct_call->screen.own_share.failure;
  EXPECT_FALSE(Side::line_in(*popout, "own-share-error")) << *Side::line_in(*popout, "own-share-error");
  EXPECT_FALSE(Side::line_in(*popout, "call-notice")) << *Side::line_in(*popout, "call-notice");
  const quirn::WindowId popout_id = popout->id();
  desktop::testing::save_x11_screenshot(side.chat.display, linux_backend::x11_window_info(popout->platform_window())->xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k10-two-clients-popout.png");
  ASSERT_NO_FATAL_FAILURE(side.click_in(*popout, "Остановить демонстрацию"));
  ASSERT_TRUE(side.until("the share stopped in the pop-out", seconds(15), [&] {
    popout = side.shown_popout();
    return popout != nullptr && state->call_view && !state->call_view->own_share.has_value() && state->direct_call &&
           state->direct_call->screen.own_share.kind == client_core::calls::ShareStatus::Kind::Idle &&
           Side::line_in(*popout, "Демонстрация экрана");
  })) << side.chat.dump();
  ASSERT_NO_FATAL_FAILURE(side.click_in(*popout, "Завершить звонок"));
  ASSERT_TRUE(side.until("the pop-out gone with the call", seconds(15), [&] {
    return side.chat.app->window(popout_id) == nullptr && !state->popout_window && !state->call_view &&
           !side.drawn("#voice-scene ");
  })) << side.chat.dump();
}

/// The streams reading a source on this side's daemon.
std::size_t capture_streams() {
  std::FILE* pipe = ::popen("pactl list short source-outputs", "r");
  if (pipe == nullptr) return 0;
  std::size_t lines = 0;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) lines += c == '\n' ? 1 : 0;
  ::pclose(pipe);
  return lines;
}

/// With the call hidden in the dock, a voice message held for two seconds
/// is recorded from the running call's microphone: no stream of its own.
void record_from_the_call(Side& side, std::size_t chat) {
  const std::size_t streams = capture_streams();
  ASSERT_GE(streams, 1u) << "the call reads its microphone";
  side.chat.click("hide-call");
  ASSERT_TRUE(side.until("the chat beside the dock", seconds(15), [&] {
    return !side.drawn("#voice-scene ") && side.drawn("#active-call-dock ") && side.drawn("#record-voice ");
  })) << side.chat.dump();
  side.chat.point_at("record-voice");
  if (::testing::Test::HasFatalFailure()) return;
  XTestFakeButtonEvent(side.chat.display, 1, True, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("the recording", seconds(10), [&] { return side.chat.root().composer_recording.has_value(); }));
  const auto held = steady_clock::now();
  std::size_t most = 0;
  ASSERT_TRUE(side.until("two seconds of recording", seconds(10), [&] {
    most = std::max(most, capture_streams());
    return steady_clock::now() - held >= seconds(2);
  }));
  XTestFakeButtonEvent(side.chat.display, 1, False, CurrentTime);
  XSync(side.chat.display, False);
  EXPECT_EQ(most, streams) << "the recording opened a capture stream of its own";
  ASSERT_TRUE(side.until("the voice message in the composer", seconds(30), [&] {
    const auto& tools = side.chat.root().message_tools->composer_states;
    const auto found = tools.find(chat);
    return found != tools.end() && !found->second.voice_processing && found->second.pending_attachments.size() == 1;
  })) << side.chat.dump();
  EXPECT_EQ(side.chat.root().message_tools->composer_states.at(chat).pending_attachments.front().role,
            AttachmentRole::VoiceMessage);
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k6-two-clients-call-voice.png");
  side.chat.click("active-call-dock");
  ASSERT_TRUE(side.until("the call screen again", seconds(15), [&] { return side.drawn("#voice-scene "); }))
      << side.chat.dump();
}

void run_caller(Side& side) {
  std::optional<std::size_t> peer;
  ASSERT_TRUE(side.until("B's chat and the call service", seconds(30), [&] {
    peer = side.chat_titled("Борис");
    return peer && side.chat.line_of("chat-" + std::to_string(*peer)) && side.call_service_started();
  })) << side.start_state() << "\n" << side.chat.dump();
  side.chat.click("chat-" + std::to_string(*peer));
  ASSERT_TRUE(side.until("the chat's header", seconds(15), [&] { return side.drawn("#voice "); }));
  ASSERT_TRUE(side.met("b", "ready"));
  // The microphone: a 440 Hz tone without a break, as this daemon's default.
  auto host = platform::voice::make_pulse_audio_host();
  tone::ToneMicrophone microphone(*host, "veska_call_mic", 440);
  ASSERT_TRUE(microphone.playing()) << "the continuous microphone did not start";
  ASSERT_EQ(std::system("pactl set-default-source veska_call_mic"), 0);
  // A quiet minute: B holds the calls marker and no call, and asks nothing.
  side.mark("quiet");
  const auto quiet_until = steady_clock::now() + seconds(60);
  ASSERT_TRUE(desktop::testing::run_loop_until(*side.chat.platform, "the quiet minute", seconds(65),
                                               [&] { return steady_clock::now() >= quiet_until; }));
  // The parent counts B's rounds now, half a second before the click, so
  // that the round the click itself causes is not taken for one before it.
  side.mark("quiet-over");
  const auto click_at = steady_clock::now() + milliseconds(500);
  ASSERT_TRUE(desktop::testing::run_loop_until(*side.chat.platform, "the click's moment", seconds(5),
                                               [&] { return steady_clock::now() >= click_at; }));
  write_file(side.meeting / "a-clicking", std::to_string(steady_clock::now().time_since_epoch().count()));
  side.chat.click("voice");
  ASSERT_TRUE(side.until("the outgoing call", seconds(15), [&] { return side.drawn("\"Исходящий звонок\""); }))
      << side.chat.dump();
  side.mark("calling");
  ASSERT_TRUE(side.until("the conversation", seconds(60), [&] { return side.drawn("\"Разговор\""); }))
      << side.chat.dump();
  side.mark("talking");
  ASSERT_TRUE(side.met("b", "heard", seconds(60)));
  ASSERT_NO_FATAL_FAILURE(share_window(side));
  side.chat.click("Выключить микрофон");
  ASSERT_TRUE(side.until("the own microphone off", seconds(10), [&] { return side.drawn("#Включить микрофон "); }));
  side.mark("muted");
  ASSERT_TRUE(side.met("b", "silent", seconds(60)));
  ASSERT_NO_FATAL_FAILURE(record_from_the_call(side, *peer));
  ASSERT_NO_FATAL_FAILURE(share_in_the_popout_and_hang_up(side));
  side.mark("ended");
  ASSERT_TRUE(side.met("b", "closed", seconds(60)));
}

/// B's stage shows A's share with its frame rate; a double click on it
/// shows it full screen, and Escape brings the stage back at the window's
/// size.
void watch_full_screen(Side& side) {
  ASSERT_TRUE(side.until("the share's frame rate on the stage", seconds(20), [&] {
    return side.chat.drawn_inside("screen-playback-fps", " FPS\"");
  })) << side.chat.dump();
  ASSERT_FALSE(side.chat.window->is_fullscreen());
  side.chat.point_at("remote-call-screen");
  if (::testing::Test::HasFatalFailure()) return;
  for (int press = 0; press < 2; ++press) {
    XTestFakeButtonEvent(side.chat.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(side.chat.display, 1, False, CurrentTime);
  }
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("A's share full screen", seconds(15), [&] {
    return side.drawn("#screen-fullscreen ") && !side.drawn("#voice-scene ") && side.chat.window->is_fullscreen() &&
           side.chat.drawn_inside("screen-fullscreen", "#screen-playback-fps ");
  })) << side.chat.dump();
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k10-two-clients-fullscreen.png");
  // Escape goes to the window with the keyboard: B's, as after a user's click.
  XSetInputFocus(side.chat.display, side.chat.xid, RevertToParent, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("B's window active", seconds(10), [&] { return side.chat.window->is_active(); }));
  side.chat.press(XKeysymToKeycode(side.chat.display, XK_Escape), false);
  ASSERT_TRUE(side.until("the stage again", seconds(15), [&] {
    return !side.drawn("#screen-fullscreen ") && side.drawn("#remote-call-screen ") && !side.chat.window->is_fullscreen();
  })) << side.chat.dump();
  EXPECT_FALSE(side.chat.root().call_surface_state->screen_fullscreen.has_value());
}

void run_callee(Side& side) {
  // The incoming call's chime (kind 10) is counted on its way to the
  // speakers, and the moment of its first ring kept: that is when B rang,
  // whatever the test's own look at the drawn window costs afterwards.
  auto rings = std::make_shared<int>(0);
  auto first_ring = std::make_shared<std::optional<steady_clock::time_point>>();
  side.chat.app->update_entity(*side.chat.view, [&](ChatPreview& v, ViewContext&) {
    v.play_chime = [rings, first_ring, play = std::move(v.play_chime)](std::uint8_t kind, float volume) {
      if (kind == 10 && ++*rings == 1) *first_ring = steady_clock::now();
      if (play) play(kind, volume);
    };
  });
  auto host = platform::voice::make_pulse_audio_host();
  tone::SinkRecording heard(*host, "veska_sink");
  ASSERT_TRUE(heard.recording()) << "the sink's monitor cannot be recorded";
  // Ready once chat synchronisation has given the call worker its marker.
  const auto has_marker = [&] {
    const auto& surface = side.chat.root().call_surface_state;
    return surface && surface->direct_call && surface->direct_call->call_marker &&
           surface->direct_call->call_marker->get().has_value();
  };
  ASSERT_TRUE(side.until("the call service and its marker", seconds(30),
                         [&] { return side.call_service_started() && has_marker(); }))
      << side.start_state();
  side.mark("ready");
  ASSERT_TRUE(side.met("a", "clicking", seconds(120)));
  const steady_clock::time_point clicked{
      steady_clock::duration(std::stoll(read_file(side.meeting / "a-clicking")))};
  ASSERT_TRUE(side.until("the incoming-call dialog", seconds(30), [&] {
    return side.drawn("#incoming-call-dialog ") && side.drawn("#accept-incoming-call ");
  })) << side.chat.dump();
  ASSERT_TRUE(first_ring->has_value()) << "the incoming call showed without its chime";
  const auto rang_after = duration_cast<milliseconds>(**first_ring - clicked);
  std::printf("B rang %lld ms after A's click\n", static_cast<long long>(rang_after.count()));
  EXPECT_LE(rang_after, milliseconds(1000)) << "B rang too late after A's click";
  ASSERT_TRUE(side.chat.revealed("the dialog's reveal"));
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k9-two-clients-incoming.png");
  side.chat.click("accept-incoming-call");
  ASSERT_TRUE(side.until("the conversation", seconds(60), [&] {
    return !side.drawn("#incoming-call-dialog ") && side.drawn("\"Разговор\"") && side.peer_tile();
  })) << side.chat.dump();
  ASSERT_TRUE(side.met("a", "talking"));

  // The sink's last second, read four times a second while the window runs.
  auto next_look = steady_clock::now();
  std::vector<float> last;
  const auto look = [&] {
    if (steady_clock::now() < next_look) return false;
    next_look = steady_clock::now() + milliseconds(250);
    last = heard.last_second();
    return last.size() == 48000;
  };
  veska::testing::ToneCheck check;
  const bool tone_heard = desktop::testing::run_loop_until(*side.chat.platform, "A's 440 Hz tone", seconds(30), [&] {
    if (!look()) return false;
    check = veska::testing::check_tone(last, 440);
    return check.passed;
  });
  ASSERT_TRUE(tone_heard) << check.describe();
  std::printf("B hears %s\n", check.describe().c_str());
  desktop::testing::save_x11_screenshot(side.chat.display, DefaultRootWindow(side.chat.display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k9-two-clients.png");
  side.mark("heard");

  // A's window on B's stage, its picture against the pattern on a still
  // frame, and its sound in B's speakers beside A's voice.
  ASSERT_TRUE(side.met("a", "sharing", seconds(60)));
  double psnr = 0;
  const bool seen = desktop::testing::run_loop_until(*side.chat.platform, "A's window on the stage", seconds(30), [&] {
    const auto& call = side.chat.root().call_surface_state->direct_call;
    const calls::RemoteScreenView* screen = call ? &call->screen : nullptr;
    if (screen == nullptr || !screen->remote_image || !screen->remote_image->decoded()) return false;
    const quirn::DecodedImage& image = screen->remote_image->decoded()->image;
    if (image.width != SharedWindow::k_width || image.height != SharedWindow::k_height || image.frames.empty()) {
      return false;
    }
    const std::vector<std::uint8_t>& bgra = image.frames.front().bgra;
    double error = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint32_t rgb = SharedWindow::pattern(x, y);
        const std::uint8_t* p = bgra.data() + (std::size_t{y} * image.width + x) * 4;
        const int want[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int(rgb >> 16)};
        for (int c = 0; c < 3; ++c) error += double(p[c] - want[c]) * double(p[c] - want[c]);
      }
    }
    const double mse = error / (double(image.width) * image.height * 3);
    psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return psnr >= 30 && side.drawn("#remote-screen-volume ");
  });
  ASSERT_TRUE(seen) << "PSNR " << psnr << "\n" << side.chat.dump();
  std::printf("B sees A's window at %.1f dB PSNR\n", psnr);
  const bool sounding = desktop::testing::run_loop_until(*side.chat.platform, "A's window's 1 kHz tone", seconds(30), [&] {
    return look() && tone_power(last, 1000) > 100 * tone_power(last, 730);
  });
  ASSERT_TRUE(sounding) << "1 kHz " << tone_power(last, 1000) << ", 730 Hz " << tone_power(last, 730);
  desktop::testing::save_x11_screenshot(side.chat.display, DefaultRootWindow(side.chat.display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k7-share-two-clients.png");
  ASSERT_NO_FATAL_FAILURE(watch_full_screen(side));
  side.mark("seen");
  ASSERT_TRUE(side.met("a", "unshared", seconds(60)));

  ASSERT_TRUE(side.met("a", "muted"));
  const std::string tile = *side.peer_tile();
  const std::size_t at_mute = heard.total();
  const bool silent = desktop::testing::run_loop_until(*side.chat.platform, "the silence after A's mute", seconds(20), [&] {
    // A whole second played after the mute, the speakers still fed, must be
    // quiet: no tone and no noise.
    return look() && heard.total() - at_mute >= 48000 && veska::testing::is_silent(last) &&
           side.chat.drawn_inside(tile, "\"icons/mic-off.svg\"");
  });
  ASSERT_TRUE(silent) << "rms " << veska::testing::rms(last) << "\n" << side.chat.dump();

  // Hidden, with another chat open, the call stays in the title bar's dock.
  side.chat.click("hide-call");
  std::optional<std::size_t> other;
  ASSERT_TRUE(side.until("the dock", seconds(15), [&] {
    other = side.chat_titled("Вера");
    return other && !side.drawn("#voice-scene ") && side.drawn("#active-call-dock ") &&
           side.chat.line_of("chat-" + std::to_string(*other));
  })) << side.chat.dump();
  side.chat.click("chat-" + std::to_string(*other));
  ASSERT_TRUE(side.until("the other chat beside the dock", seconds(15), [&] {
    return side.chat.root().selected_chat == other && side.drawn("#active-call-dock ");
  })) << side.chat.dump();
  EXPECT_TRUE(side.chat_titled("Алексей Петров")) << "the caller's chat keeps the name its conversation gave it";
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k9-two-clients-dock.png");
  side.mark("silent");

  ASSERT_TRUE(side.met("a", "ended"));
  ASSERT_TRUE(side.until("the call's end", seconds(30), [&] {
    return !side.drawn("#voice-scene ") && !side.drawn("#active-call-dock ");
  })) << side.chat.dump();
  EXPECT_FALSE(side.chat.root().call_surface_state->call_view.has_value());
  EXPECT_EQ(*rings, 1) << "the call rang once, however often its state was synchronised";
  side.mark("closed");
}

// The side a spawned copy runs; alone (without the parent's environment) it skips.
TEST(TwoClientCallOnX11, DISABLED_OneSide) {
  const std::string role = env_or_empty("VESKA_CALL_SIDE");
  if (role != "a" && role != "b") GTEST_SKIP() << "run by TwoClientCallOnX11.ACallsBWhoHearsMutesAndHangsUp";
  Side side;
  read_side_environment(side, "VESKA_CALL");
  // However this side stops, a failure is told to the other, which then
  // stops at once too instead of waiting out its limits.
  const TellFailure tell_failure{side};
  const bool caller = role == "a";
  side.chat.account = caller ? k_account_a : k_account_b;
  side.chat.token = std::string(caller ? k_token_a : k_token_b);
  // Side by side on the 2560-pixel screen: the clicks land in the right window.
  side.chat.window_origin = quirn::Point{caller ? 0.0F : 1280.0F, 0.0F};
  side.chat.custom_titlebar = true;
  // Each window takes the focus as it opens: B's first, then A's, which
  // keeps it (the clicks need none, they land where the pointer is).
  if (caller) {
    ASSERT_TRUE(wait_for_marker(side.meeting / "b-opened", seconds(60))) << "B's window did not open within 60 s";
  }
  ASSERT_NO_FATAL_FAILURE(side.chat.open());
  for (int batch = 1; batch <= k_key_table_batches; ++batch) side.chat.app->keymap().add_bindings(key_table_batch(batch));
  // The sign-in was saved after the window opened: the start resumes it now.
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  if (!caller) side.mark("opened");
  if (caller) {
    run_caller(side);
  } else {
    run_callee(side);
  }
}

// ---------------------------------------------------------------- the parent

/// One side's kit server: its own chat fake and the routes of a signed-in start.
struct KitServer {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  FakeChatService chats;

  KitServer(const std::string& own, const std::string& own_name, const std::string& peer, const std::string& peer_name,
            const std::string& peer_display) : chats(*server, own) {
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json(
                       {"messages.batch_details", "calls.direct", "chat.ui_watch", "message.voice", "message.voice_opus"})}});
    server->route("GET", "/api/v1/session", {.chunks = {testing::identity_json(101, testing::k_session_id, own)}});
    chats.serve_interface_routes();
    chats.set_time_ms(k_first_message_ms);
    chats.add_conversation({.id = own, .username = own_name, .display_name = own_name});
    // A conversation is listed once it holds a message.
    const std::string key = chats.add_conversation({.id = peer, .username = peer_name, .display_name = peer_display});
    chats.deliver(key, peer, "Созвонимся?");
  }
};

Child spawn_call_side(const std::string& role, const fs::path& meeting, const KitServer& kit) {
  std::vector<std::string> environment = side_environment("VESKA_CALL", role, meeting, kit.server.get());
  // All the client says, down to its debug lines, is searched for the password.
  environment.emplace_back("VESKA_LOG=debug");
  return spawn_side({.role = role,
                     .meeting = meeting,
                     .wrappers = {VESKA_PRIVATE_PULSE},
                     .test_case = "TwoClientCallOnX11.DISABLED_OneSide",
                     .environment = std::move(environment)});
}

TEST(TwoClientCallOnX11, ACallsBWhoHearsMutesAndHangsUp) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto coturn = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(coturn) << coturn.error();
  const std::string password = (*coturn)->password();
  ASSERT_GE(password.size(), 16u) << "a password long enough to be found only where it leaked";

  KitServer kit_a(k_account_a, "alexey", k_account_b, "boris", "Борис");
  KitServer kit_b(k_account_b, "boris", k_account_a, "alexey", "Алексей Петров");
  // B's other chat, opened while the call waits in the dock.
  const std::string vera = kit_b.chats.add_conversation({.id = person_id(3), .username = "vera", .display_name = "Вера"});
  kit_b.chats.deliver(vera, person_id(3), "До завтра");
  veska::testing::FakeCallService calls(
      {kit_a.server.get(), kit_b.server.get()},
      {{std::string(k_token_a), k_account_a, "alexey"}, {std::string(k_token_b), k_account_b, "boris"}},
      veska::testing::FakeCallService::Relay{"127.0.0.1:" + std::to_string((*coturn)->port()), (*coturn)->username(),
                                             password, true});
  // A change of the call moves both accounts' calls digests.
  calls.on_change([&] {
    kit_a.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
    kit_b.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
  });

  // Both windows under one real window manager, as on a desktop.
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  const Meeting folder("veska-two-clients");
  ASSERT_FALSE(folder.path.empty());
  const fs::path& meeting = folder.path;
  Child a = spawn_call_side("a", meeting, kit_a);
  Child b = spawn_call_side("b", meeting, kit_b);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  // B's call rounds from the start of A's quiet minute to just before A's click.
  const auto rounds = [&] { return kit_b.server->hits("POST", "/api/v1/calls/sync"); };
  std::optional<std::size_t> rounds_at_quiet;
  std::optional<std::size_t> rounds_at_click;
  wait_for_sides({&a, &b}, meeting, k_child_limit, [&] {
    if (!rounds_at_quiet && fs::exists(meeting / "a-quiet")) rounds_at_quiet = rounds();
    if (!rounds_at_click && fs::exists(meeting / "a-quiet-over")) rounds_at_click = rounds();
  });

  for (const Child* child : {&a, &b}) {
    const std::string output = read_file(child->log);
    EXPECT_TRUE(child->passed()) << child->log.filename() << " failed:\n" << output;
    EXPECT_EQ(output.find(password), std::string::npos) << child->log.filename() << " shows the relay password";
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "the side did not run";
  }
  EXPECT_TRUE(rounds_at_quiet && rounds_at_click) << "A never clicked";
  if (rounds_at_quiet && rounds_at_click) {
    EXPECT_EQ(*rounds_at_click, *rounds_at_quiet) << "B asked about calls during the quiet minute";
  }
  EXPECT_GE(calls.descriptions(), 2u) << "an offer and an answer went through the kit";
  EXPECT_FALSE(calls.has_call()) << "the call was ended at the kit";
  // The grant is relay-only: both sides offered their relayed addresses alone.
  for (const std::string& sdp : calls.description_texts()) EXPECT_EQ(sdp.find(" typ host"), std::string::npos) << sdp;
  for (const KitServer* kit : {&kit_a, &kit_b}) {
    for (const auto& request : kit->server->requests()) {
      EXPECT_EQ(request.body.find(password), std::string::npos) << request.target << " carries the relay password";
      EXPECT_EQ(request.target.find(password), std::string::npos);
    }
  }
  kit_a.server->stop();
  kit_b.server->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
