// A direct call between the Windows program under Wine and the Linux
// client, end to end on one X server under openbox. Each side has its own
// kit server (the two serve one call state) and its own private PulseAudio
// daemon; coturn is the only relay. This program runs inside the Windows
// side's daemon (a null sink, a paced 440 Hz microphone), which Wine's
// winepulse gives the Windows program; the Linux side is a copy of this
// program in a daemon of its own, its microphone a 660 Hz tone.
//
// The Windows program is the cross-built veska-desktop.exe, started by the
// Windows helper with data folders of its own after the Windows kit's CA was
// put in the Wine prefix's "Root" store, and seen only through its X window:
// it signs in through its form, switches hardware video on in its settings,
// opens the chat and places the call by clicks; the Linux side accepts it
// with a click. Each side's speakers then carry the other's microphone
// (found by its spectrum). The Linux side shares the pattern window and the
// Windows window's stage shows that pattern (found by its squares, compared
// by PSNR); Wine has no hardware H.264 decoder, so the Windows side decodes
// with OpenH264 from the first frame and says why in its log. The Windows
// side then starts a share
// of its own: Wine registers no Graphics Capture, so the share ends with
// "Windows не смогла начать захват выбранного окна" on its screen and in its
// log, and the call goes on. The Windows side hangs up and both call screens
// close. The relay password reaches no output and no request.
//
// Run by the cross build's CTest (apps_desktop.wine_linux_call) inside its
// own xvfb-run and private daemon: WINE, VESKA_WINE_CLIENT and
// VESKA_WINE_CLIENT_HELPER name the runner and the cross-built programs.

#include <fcntl.h>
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
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sink_tone.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/testing/coturn.hpp"
#include "veska/testing/fake_call_service.hpp"
#include "two_client_sides.hpp"
// Last: it brings Xlib, whose macros would rewrite the names of the headers above.
#include "wine_client_driving.hpp"

namespace veska::desktop::chat_preview::x11_testing {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
namespace tone = platform::calls::test;
using veska::desktop::wine_testing::client_window;
using veska::desktop::wine_testing::helper;
using veska::desktop::wine_testing::HelperAnswer;
using veska::desktop::wine_testing::required_env;
using veska::desktop::wine_testing::windows_path;
using veska::desktop::wine_testing::WineProcess;

/// The Linux side (Алексей, the own account of the other window tests) and
/// the Windows side (Борис).
const std::string k_account_linux = std::string(testing::k_account);
const std::string k_account_windows = person_id(2);
constexpr std::string_view k_token_linux = "token-linux";
constexpr std::string_view k_token_windows = "token-windows";
constexpr std::string_view k_windows_session = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
/// The microphones: the Windows side's daemon's sine, the Linux side's tone.
constexpr double k_windows_tone = 440;
constexpr double k_linux_tone = 660;
constexpr std::string_view k_share_failure = "Windows не смогла начать захват выбранного окна";

/// The whole run stays below this; CTest's limit is above it.
constexpr seconds k_run_limit{330};

/// The window the Linux side shares: a `capture_pattern_window` child
/// drawing its still pattern below both clients' windows.
struct SharedWindow {
  static constexpr const char* k_title = "Узор для показа";
  static constexpr std::uint32_t k_width = 320;
  static constexpr std::uint32_t k_height = 180;
  pid_t pid = -1;
  SharedWindow() {
    std::vector<std::string> args{VESKA_CAPTURE_PATTERN_WINDOW, k_title, std::to_string(k_width),
                                  std::to_string(k_height), "--still", "--at", "1320", "880"};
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

// ---------------------------------------------------------------- the Linux side

struct LinuxSide : TwoClientSide {
  [[nodiscard]] bool drawn(std::string_view needle) const {
    for (const auto& line : chat.window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  [[nodiscard]] bool call_service_started() const {
    const auto& state = chat.root().call_surface_state;
    return state && state->direct_call.has_value();
  }
  [[nodiscard]] bool has_call_marker() const {
    const auto& surface = chat.root().call_surface_state;
    return surface && surface->direct_call && surface->direct_call->call_marker &&
           surface->direct_call->call_marker->get().has_value();
  }
};

/// The Linux side shares the pattern window from the share dialog and
/// waits until the share runs.
void start_share(LinuxSide& side) {
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext&) {
    v.capture_service = screen_capture::system_capture_sources();
  });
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
  if (side.chat.root().call_surface_state->share_draft.sound) {
    side.chat.click("share-sound-toggle");
    ASSERT_TRUE(side.until("the share without sound", seconds(10), [&] {
      return !side.chat.root().call_surface_state->share_draft.sound;
    }));
  }
  // Other windows of the display can come before the pattern window (Wine
  // maps its system tray window once the client's notification-area icon
  // is up), which puts its card below the dialog's fold: it is scrolled
  // into view before the press, as a user would.
  const std::string card_id = "capture-source-" + std::to_string(*card);
  ASSERT_TRUE(side.until("the pattern window's card in view", seconds(10), [&] {
    const auto shown = side.chat.bounds_of(card_id);
    const auto view = side.chat.bounds_of("share-dialog-scroll");
    if (!shown || !view) return false;
    const float middle = shown->y + shown->height / 2;
    if (middle < view->y + 8) {
      side.chat.wheel_up("share-dialog-scroll", 1);
    } else if (middle > view->y + view->height - 8) {
      side.chat.wheel_down("share-dialog-scroll", 1);
    } else {
      return true;
    }
    return false;
  })) << side.chat.dump();
  side.chat.click(card_id);
  ASSERT_TRUE(side.until("the own share live", seconds(20), [&] {
    const auto& view = side.chat.root().call_surface_state->call_view;
    const auto& call = side.chat.root().call_surface_state->direct_call;
    return view && view->own_share.has_value() && !side.drawn("#screen-source-list ") && call &&
           call->screen.own_share.kind == client_core::calls::ShareStatus::Kind::Live;
  })) << side.chat.dump();
}

void run_linux_side(LinuxSide& side) {
  auto host = platform::voice::make_pulse_audio_host();
  tone::SinkRecording heard(*host, "veska_sink");
  ASSERT_TRUE(heard.recording()) << "the sink's monitor cannot be recorded";
  // The microphone: a tone without a break, as this daemon's default.
  tone::ToneMicrophone microphone(*host, "veska_call_mic", k_linux_tone);
  ASSERT_TRUE(microphone.playing()) << "the continuous microphone did not start";
  ASSERT_EQ(std::system("pactl set-default-source veska_call_mic"), 0);
  ASSERT_TRUE(side.until("the call service and its marker", seconds(30),
                         [&] { return side.call_service_started() && side.has_call_marker(); }));
  side.mark("ready");

  ASSERT_TRUE(side.met("windows", "calling", seconds(200)));
  ASSERT_TRUE(side.until("the incoming call from Windows", seconds(30), [&] {
    return side.drawn("#incoming-call-dialog ") && side.drawn("#accept-incoming-call ");
  })) << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the dialog's reveal"));
  side.chat.click("accept-incoming-call");
  ASSERT_TRUE(side.until("the conversation", seconds(60), [&] {
    return !side.drawn("#incoming-call-dialog ") && side.drawn("\"Разговор\"");
  })) << side.chat.dump();
  side.mark("talking");
  // The ringing call's banner lives its own 7 seconds from when it showed:
  // it is on screen while the call is taken and gone a bounded time later.
  const auto accepted = steady_clock::now();
  const auto call_banners = [&] {
    const auto& queue = side.chat.root().banner_queue;
    if (!queue) return std::size_t{0};
    const auto& items = side.chat.app->read(*queue).items.items();
    return static_cast<std::size_t>(std::ranges::count_if(items, [](const auto& item) { return item.title == "Входящий звонок"; }));
  };
  const bool banner_shown = side.chat.root().banner_queue.has_value() && call_banners() == 1;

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
  const bool tone_heard =
      desktop::testing::run_loop_until(*side.chat.platform, "the Windows side's 440 Hz", seconds(40), [&] {
        if (!look()) return false;
        check = veska::testing::check_tone(last, k_windows_tone);
        return check.passed;
      });
  ASSERT_TRUE(tone_heard) << check.describe();
  std::printf("Linux hears %s\n", check.describe().c_str());
  std::fflush(stdout);
  side.mark("heard");

  {
    SharedWindow shared;
    ASSERT_GT(shared.pid, 0);
    ASSERT_NO_FATAL_FAILURE(start_share(side));
    side.mark("sharing");
    ASSERT_TRUE(side.met("windows", "seen", seconds(90)));
    shared.close();
    ASSERT_TRUE(side.until("the share's end", seconds(15), [&] {
      return side.drawn("Окно больше недоступно для захвата");
    })) << side.chat.dump();
  }
  side.mark("unshared");
  EXPECT_TRUE(banner_shown) << "the ringing call showed no banner";
  const auto banner_left = steady_clock::now() - accepted;
  EXPECT_TRUE(side.until("the call banner's end", std::max(seconds(1), seconds(12) - duration_cast<seconds>(banner_left)),
                         [&] { return call_banners() == 0; }));

  // The Windows side's failed share shows nothing here, and the call goes on
  // until the Windows side hangs up.
  ASSERT_TRUE(side.met("windows", "share-failed", seconds(90)));
  const auto& call = side.chat.root().call_surface_state->direct_call;
  ASSERT_TRUE(call.has_value());
  EXPECT_FALSE(call->screen.remote_image) << "a picture came from the Windows side's failed share";
  ASSERT_TRUE(side.until("the call's end", seconds(60), [&] { return !side.drawn("#voice-scene "); }))
      << side.chat.dump();
  EXPECT_FALSE(side.chat.root().call_surface_state->call_view.has_value());
  side.mark("closed");
}

// The Linux side the parent spawns; alone it skips.
TEST(WindowsAndLinuxCall, DISABLED_LinuxSide) {
  if (env_or_empty("VESKA_WINCALL_SIDE") != "linux") {
    GTEST_SKIP() << "run by WindowsAndLinuxCall.TheWindowsProgramCallsTheLinuxClient";
  }
  LinuxSide side;
  read_side_environment(side, "VESKA_WINCALL");
  const TellFailure tell_failure{side};
  side.chat.account = k_account_linux;
  side.chat.token = std::string(k_token_linux);
  // The right half of the 2560-pixel screen; the Windows window takes the left.
  side.chat.window_origin = quirn::Point{1280.0F, 0.0F};
  side.chat.custom_titlebar = true;
  ASSERT_NO_FATAL_FAILURE(side.chat.open());
  for (int batch = 1; batch <= k_key_table_batches; ++batch) side.chat.app->keymap().add_bindings(key_table_batch(batch));
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  side.mark("opened");
  run_linux_side(side);
}

// ---------------------------------------------------------------- the parent and the Windows side

/// One side's kit server: its own chat fake and the routes of a signed-in
/// start; the Windows side's also answers its form's sign-in.
struct KitServer {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  FakeChatService chats;

  KitServer(const std::string& own, const std::string& own_name, const std::string& peer, const std::string& peer_name,
            const std::string& peer_display, std::string_view session)
      : chats(*server, own) {
    // Sessions end long after any run (2100-01-01).
    const std::string identity = testing::identity_json(4'102'444'800, session, own);
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "calls.direct", "chat.ui_watch"})}});
    server->route("GET", "/api/v1/session", {.chunks = {identity}});
    chats.serve_interface_routes();
    chats.set_time_ms(k_first_message_ms);
    chats.add_conversation({.id = own, .username = own_name, .display_name = own_name});
    const std::string key = chats.add_conversation({.id = peer, .username = peer_name, .display_name = peer_display});
    chats.deliver(key, peer, "Созвонимся?");
  }
};

/// The saved sign-ins in Credential Manager: their targets.
std::vector<std::string> saved_sign_ins(const fs::path& folder) {
  const HelperAnswer listed = helper(folder, {"credentials", "quirn:url=Veska/session/v1/*"});
  std::vector<std::string> targets;
  std::string line;
  for (const char c : listed.output) {
    if (c == '\n') {
      if (line.starts_with("quirn:url=")) targets.push_back(line.substr(0, line.find(' ')));
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  return targets;
}

/// Takes the kit's CA out of the prefix's Root store and the sign-ins this
/// run added out of Credential Manager, whatever the outcome.
struct PrefixCleanup {
  fs::path folder;
  std::string ca;
  std::vector<std::string> before;
  ~PrefixCleanup() {
    for (const std::string& target : saved_sign_ins(folder)) {
      if (std::ranges::find(before, target) == before.end()) (void)helper(folder, {"forget-credential", target});
    }
    if (!ca.empty()) (void)helper(folder, {"distrust-root", ca});
  }
};

/// Clicks and screenshots at points of the Windows program's window.
class WindowsWindow {
 public:
  WindowsWindow(::Display* display, ::Window window) : m_display(display), m_window(window) {}
  [[nodiscard]] ::Window xid() const { return m_window; }

  void click(int x, int y) const {
    ::Window child = 0;
    int left = 0;
    int top = 0;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(m_display, -1, left + x, top + y, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(milliseconds(80));
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
  }
  void type(std::string_view text) const {
    for (const char c : text) {
      press(c == '-' ? XK_minus : static_cast<KeySym>(static_cast<unsigned char>(c)));
      std::this_thread::sleep_for(milliseconds(30));
    }
  }
  void press(KeySym symbol) const {
    const KeyCode code = XKeysymToKeycode(m_display, symbol);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
  }
  void clear_field() const {
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    press(XK_a);
    XTestFakeKeyEvent(m_display, control, False, CurrentTime);
    press(XK_BackSpace);
  }
  void focus() const {
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
  }
  void save(const std::string& name) const {
    desktop::testing::save_x11_screenshot(m_display, m_window, fs::path(VESKA_SCREENSHOT_DIR) / name);
  }

  /// The window's pixels as 0xRRGGBB, row by row.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
  };
  [[nodiscard]] std::optional<Picture> picture() const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, m_window, &attributes) == 0) return std::nullopt;
    XImage* image = XGetImage(m_display, m_window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture out{attributes.width, attributes.height, {}};
    out.rgb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        out.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  ::Display* m_display;
  ::Window m_window;
};

/// Where the shared pattern shows in a picture of a window, and how close
/// it comes to the pattern there (PSNR over its pixels away from the
/// checkerboard's edges).
struct PatternSeen {
  int left = 0;
  int top = 0;
  double scale = 0;
  double psnr = 0;
};

/// The pattern's bright squares (blue 200, red and green at most 127) give
/// its place and scale: they reach every side of the picture. The longest
/// run of rows holding many of them is the pattern (a tile's light border
/// below the stage is a run of its own), then the longest run of columns
/// within those rows.
std::optional<PatternSeen> find_pattern(const WindowsWindow::Picture& picture) {
  const auto channel = [](std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); };
  const auto bright = [&](int x, int y) {
    const std::uint32_t rgb = picture.rgb[static_cast<std::size_t>(y) * picture.width + x];
    return channel(rgb, 0) >= 170 && channel(rgb, 0) <= 230 && channel(rgb, 16) <= 150 && channel(rgb, 8) <= 150;
  };
  // Rows and columns at the squares' blurred edges hold few: a gap of up
  // to 6 pixels stays inside a run.
  const auto longest_run = [](const std::vector<int>& counts) -> std::optional<std::pair<int, int>> {
    std::optional<std::pair<int, int>> best;
    int first = -1;
    int last = -1;
    const auto close_run = [&] {
      if (first >= 0 && (!best || last + 1 - first > best->second - best->first)) best = std::pair{first, last + 1};
    };
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
      if (counts[static_cast<std::size_t>(i)] < 8) continue;
      if (first < 0 || i - last > 6) {
        close_run();
        first = i;
      }
      last = i;
    }
    close_run();
    return best;
  };
  std::vector<int> rows(static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) rows[static_cast<std::size_t>(y)] += bright(x, y) ? 1 : 0;
  }
  const auto down = longest_run(rows);
  if (!down) return std::nullopt;
  std::vector<int> columns(static_cast<std::size_t>(picture.width));
  for (int y = down->first; y < down->second; ++y) {
    for (int x = 0; x < picture.width; ++x) columns[static_cast<std::size_t>(x)] += bright(x, y) ? 1 : 0;
  }
  const auto across = longest_run(columns);
  if (!across) return std::nullopt;
  PatternSeen seen;
  seen.scale = (down->second - down->first) / double(SharedWindow::k_height);
  const double width_scale = (across->second - across->first) / double(SharedWindow::k_width);
  if (seen.scale < 0.5 || std::abs(width_scale - seen.scale) > 0.05 * seen.scale) return std::nullopt;
  seen.left = across->first;
  seen.top = down->first;
  double error = 0;
  std::size_t samples = 0;
  const int width = static_cast<int>(SharedWindow::k_width * seen.scale);
  const int height = static_cast<int>(SharedWindow::k_height * seen.scale);
  for (int v = 0; v < height; v += 2) {
    for (int u = 0; u < width; u += 2) {
      const int x = seen.left + u;
      const int y = seen.top + v;
      if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return std::nullopt;
      const double px = u / seen.scale;
      const double py = v / seen.scale;
      // Scaling blurs the squares' edges: those pixels are left out.
      const double edge_x = std::fmod(px, 40.0);
      const double edge_y = std::fmod(py, 40.0);
      if (edge_x < 3 || edge_x > 37 || edge_y < 3 || edge_y > 37) continue;
      const std::uint32_t want = SharedWindow::pattern(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
      const std::uint32_t got = picture.rgb[static_cast<std::size_t>(y) * picture.width + x];
      for (const int shift : {0, 8, 16}) {
        const double d = channel(got, shift) - channel(want, shift);
        error += d * d;
      }
      ++samples;
    }
  }
  if (samples == 0) return std::nullopt;
  const double mse = error / (double(samples) * 3);
  seen.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return seen;
}

/// Points of the Windows program's main window at its first-start size
/// (1240 × 680), as a user finds them.
struct WindowsPoints {
  static constexpr int k_user_x = 606, k_user_y = 296;
  static constexpr int k_password_x = 606, k_password_y = 368;
  static constexpr int k_first_chat_x = 222, k_first_chat_y = 128;
  static constexpr std::pair<int, int> k_account_menu{40, 64};
  static constexpr std::pair<int, int> k_settings{126, 178};
  static constexpr std::pair<int, int> k_sound_and_video{616, 251};
  static constexpr std::pair<int, int> k_hardware_switch{834, 414};
  static constexpr std::pair<int, int> k_settings_close{850, 78};
  static constexpr int k_call_x = 1124, k_call_y = 64;
  static constexpr int k_share_x = 624, k_share_y = 645;
  /// The share dialog's tabs, "Приложения" and "Весь экран", and the colour
  /// of the selected one.
  static constexpr int k_tabs_y = 91;
  static constexpr int k_windows_tab_x = 300;
  static constexpr int k_screen_tab_x = 603;
  static constexpr int k_screen_tab_edge_x = 520;
  static constexpr std::uint32_t k_selected_tab = 0x24262A;
  static constexpr int k_first_card_x = 443, k_first_card_y = 220;
  static constexpr int k_hang_up_x = 714, k_hang_up_y = 645;
};

/// Waits until `done` holds, at most `limit`, or until the Linux side has
/// failed or ended; false then.
bool eventually(const Child& side, const fs::path& meeting, seconds limit, const std::function<bool()>& done) {
  const auto deadline = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() > deadline || fs::exists(meeting / "linux-failed")) return false;
    if (side.pid > 0 && waitpid(side.pid, nullptr, WNOHANG) == side.pid) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

TEST(WindowsAndLinuxCall, TheWindowsProgramCallsTheLinuxClient) {
  ASSERT_FALSE(required_env("WINE").empty()) << "WINE names the Wine runner";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT").empty()) << "VESKA_WINE_CLIENT names veska-desktop.exe";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT_HELPER").empty());
  ASSERT_FALSE(required_env("PULSE_SERVER").empty()) << "run inside with_private_pulse.sh --paced-microphone";
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  const auto started_at = steady_clock::now();
  auto coturn = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(coturn) << coturn.error();
  const std::string password = (*coturn)->password();
  ASSERT_GE(password.size(), 16u) << "a password long enough to be found only where it leaked";

  KitServer kit_linux(k_account_linux, "alexey", k_account_windows, "boris", "Борис", testing::k_session_id);
  KitServer kit_windows(k_account_windows, "boris", k_account_linux, "alexey", "Алексей Петров", k_windows_session);
  // The Windows program signs in through its form: the kit hands it its token.
  kit_windows.server->route(
      "POST", "/api/v1/auth/password",
      {.chunks = {R"({"token":")" + std::string(k_token_windows) + R"(","identity":)" +
                  testing::identity_json(4'102'444'800, k_windows_session, k_account_windows) + "}"}});
  veska::testing::FakeCallService calls(
      {kit_linux.server.get(), kit_windows.server.get()},
      {{std::string(k_token_linux), k_account_linux, "alexey"}, {std::string(k_token_windows), k_account_windows, "boris"}},
      veska::testing::FakeCallService::Relay{"127.0.0.1:" + std::to_string((*coturn)->port()), (*coturn)->username(),
                                             password, true});
  calls.on_change([&] {
    kit_linux.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
    kit_windows.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
  });

  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  const Meeting folder("veska-wine-linux-call");
  ASSERT_FALSE(folder.path.empty());
  const fs::path& meeting = folder.path;
  ::Display* display = wine_testing::open_display();
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";

  // This daemon's sink: the Windows program's speakers.
  auto host = platform::voice::make_pulse_audio_host();
  tone::SinkRecording heard(*host, "veska_sink");
  ASSERT_TRUE(heard.recording()) << "the Windows side's sink cannot be recorded";

  const fs::path ca = meeting / "ca-windows.pem";
  write_file(ca, kit_windows.server->ca_pem());
  PrefixCleanup cleanup{meeting, windows_path(ca), saved_sign_ins(meeting)};
  const HelperAnswer trusted = helper(meeting, {"trust-root", cleanup.ca});
  ASSERT_EQ(trusted.status, 0) << trusted.output;

  std::vector<std::string> linux_environment = side_environment("VESKA_WINCALL", "linux", meeting, kit_linux.server.get());
  linux_environment.emplace_back("VESKA_LOG=debug");
  Child linux_side = spawn_side({.role = "linux",
                            .meeting = meeting,
                            .wrappers = {VESKA_PRIVATE_PULSE},
                            .test_case = "WindowsAndLinuxCall.DISABLED_LinuxSide",
                            .environment = std::move(linux_environment)});
  ASSERT_GT(linux_side.pid, 0);
  const auto linux_log = [&] { return "\n--- the Linux side:\n" + read_file(linux_side.log); };
  // However the run ends, the Linux side is stopped and reaped.
  struct StopSide {
    Child& child;
    ~StopSide() {
      if (child.status || child.pid <= 0) return;
      kill(-child.pid, SIGTERM);
      for (int i = 0; i < 100 && waitpid(child.pid, nullptr, WNOHANG) != child.pid; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
      }
      kill(-child.pid, SIGKILL);
      (void)waitpid(child.pid, nullptr, 0);
    }
  } stop_side{linux_side};
  ASSERT_TRUE(wait_for_marker(meeting / "linux-opened", seconds(60))) << "the Linux window did not open" << linux_log();

  // The Windows program, with data folders of its own and all its log.
  setenv("VESKA_LOG", "debug", 1);
  WineProcess client({required_env("VESKA_WINE_CLIENT_HELPER"), "run", windows_path(meeting / "windows-profile"),
                      windows_path(required_env("VESKA_WINE_CLIENT")), "--server", kit_windows.server->base_url() + "/"},
                     meeting / "windows.log", WineProcess::Group::Own);
  unsetenv("VESKA_LOG");
  const auto windows_log = [&] { return "\n--- the Windows side:\n" + client.log() + linux_log(); };
  std::optional<::Window> found;
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(90), [&] {
    found = client_window(display);
    return found.has_value() || !client.running();
  }) && found) << "no window of the Windows program" << windows_log();
  const WindowsWindow windows(display, *found);
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] {
    return kit_windows.server->hits("GET", "/api/v1/instance") > 0 || !client.running();
  })) << windows_log();

  // Signed in through the form (filled again while the kit has seen no
  // attempt: keys typed before the form is there are lost).
  const auto listed = [&] { return kit_windows.server->hits("GET", "/api/v1/dm/conversations") > 0; };
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(120), [&] {
    if (listed() || !client.running()) return true;
    if (kit_windows.server->hits("POST", "/api/v1/auth/password") == 0) {
      windows.focus();
      windows.click(WindowsPoints::k_user_x, WindowsPoints::k_user_y);
      windows.clear_field();
      windows.type("boris");
      windows.click(WindowsPoints::k_password_x, WindowsPoints::k_password_y);
      windows.clear_field();
      windows.type("kit-pass");
      windows.press(XK_Return);
    }
    return eventually(linux_side, meeting, seconds(5), listed);
  }) && listed()) << windows_log();
  ASSERT_TRUE(wait_for_marker(meeting / "linux-ready", seconds(60))) << linux_log();

  // A new account starts with hardware video decoding off, though the
  // "Звук и видео" page shows its switch on: switched off and on again
  // there, the received share tries the hardware decoder first.
  for (const auto& [x, y] : {WindowsPoints::k_account_menu, WindowsPoints::k_settings, WindowsPoints::k_sound_and_video,
                             WindowsPoints::k_hardware_switch, WindowsPoints::k_hardware_switch}) {
    windows.click(x, y);
    std::this_thread::sleep_for(milliseconds(1500));
  }
  windows.save("k12n-wine-linux-call-hardware-switch.png");
  windows.click(WindowsPoints::k_settings_close.first, WindowsPoints::k_settings_close.second);
  std::this_thread::sleep_for(milliseconds(1500));

  // The chat opened and the call placed by clicks.
  const std::string history = "/api/v1/dm/conversations/";
  const auto pages = [&] {
    std::size_t count = 0;
    for (const auto& request : kit_windows.server->requests()) {
      count += request.method == "GET" && request.target.starts_with(history) &&
               request.target.find("/messages") != std::string::npos;
    }
    return count;
  };
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] {
    windows.click(WindowsPoints::k_first_chat_x, WindowsPoints::k_first_chat_y);
    return eventually(linux_side, meeting, seconds(3), [&] { return pages() > 0; });
  })) << windows_log();
  std::this_thread::sleep_for(seconds(2));
  windows.save("k12n-wine-linux-call-chat.png");
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] {
    windows.click(WindowsPoints::k_call_x, WindowsPoints::k_call_y);
    return eventually(linux_side, meeting, seconds(5), [&] { return calls.has_call(); });
  })) << "the Windows program placed no call" << windows_log();
  write_file(meeting / "windows-calling", "");
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] { return fs::exists(meeting / "linux-talking"); }))
      << windows_log();
  EXPECT_TRUE(calls.accepted());

  // The Linux side's microphone in the Windows program's speakers.
  veska::testing::ToneCheck check;
  const bool tone_heard = eventually(linux_side, meeting, seconds(40), [&] {
    const std::vector<float> last = heard.last_second();
    if (last.size() < 48000) return false;
    check = veska::testing::check_tone(last, k_linux_tone);
    return check.passed;
  });
  EXPECT_TRUE(tone_heard) << check.describe() << windows_log();
  std::printf("Windows hears %s\n", check.describe().c_str());
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] { return fs::exists(meeting / "linux-heard"); }))
      << windows_log();
  windows.save("k12n-wine-linux-call-talking.png");

  // The Linux side's share on the Windows program's stage.
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(90), [&] { return fs::exists(meeting / "linux-sharing"); }))
      << windows_log();
  std::optional<PatternSeen> seen;
  const bool shown = eventually(linux_side, meeting, seconds(40), [&] {
    const auto picture = windows.picture();
    if (!picture) return false;
    seen = find_pattern(*picture);
    return seen && seen->psnr >= 30;
  });
  windows.save("k12n-wine-linux-call-stage.png");
  ASSERT_TRUE(shown) << (seen ? "PSNR " + std::to_string(seen->psnr) + " at " + std::to_string(seen->left) + "," +
                                    std::to_string(seen->top) + " scale " + std::to_string(seen->scale)
                              : std::string("no pattern on the stage"))
                     << windows_log();
  std::printf("Windows shows the pattern at (%d, %d), scale %.2f, %.1f dB PSNR\n", seen->left, seen->top, seen->scale,
              seen->psnr);
  desktop::testing::save_x11_screenshot(display, DefaultRootWindow(display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k12n-wine-linux-call-both.png");
  // Wine lists no hardware H.264 transform: the first key frame already
  // goes to OpenH264, which the program says.
  {
    const std::string log = client.log();
    const std::size_t at = log.find("the shared screen is decoded by OpenH264: ");
    ASSERT_NE(at, std::string::npos) << windows_log();
    std::printf("Windows: %s\n", log.substr(at, log.find('\n', at) - at).c_str());
    EXPECT_EQ(log.find("the shared screen is decoded by OpenH264: Аппаратный H.264-декодер не найден"), at);
  }
  write_file(meeting / "windows-seen", "");
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] { return fs::exists(meeting / "linux-unshared"); }))
      << windows_log();

  // The Windows side's own share: no Graphics Capture under Wine, so it ends
  // with its text while the call goes on.
  // The dialog opens on its first tab; each click is made again while the
  // tab it should select is not drawn selected.
  const auto tab_selected = [&](int x) {
    const auto rgb = desktop::testing::x11_pixel_rgb(display, windows.xid(), x, WindowsPoints::k_tabs_y);
    return rgb && *rgb == WindowsPoints::k_selected_tab;
  };
  const auto click_until = [&](int x, int y, const std::function<bool()>& done) {
    return eventually(linux_side, meeting, seconds(45), [&] {
      windows.click(x, y);
      return eventually(linux_side, meeting, seconds(8), done);
    });
  };
  ASSERT_TRUE(click_until(WindowsPoints::k_share_x, WindowsPoints::k_share_y,
                          [&] { return tab_selected(WindowsPoints::k_windows_tab_x); }))
      << "the share dialog did not open" << windows_log();
  windows.save("k12n-wine-linux-call-share-dialog.png");
  ASSERT_TRUE(click_until(WindowsPoints::k_screen_tab_x, WindowsPoints::k_tabs_y,
                          [&] { return tab_selected(WindowsPoints::k_screen_tab_edge_x); }))
      << "the screens tab was not chosen" << windows_log();
  windows.save("k12n-wine-linux-call-screens.png");
  windows.click(WindowsPoints::k_first_card_x, WindowsPoints::k_first_card_y);
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(30), [&] {
    return client.log().find(k_share_failure) != std::string::npos;
  })) << windows_log();
  std::this_thread::sleep_for(seconds(1));
  windows.save("k12n-wine-linux-call-own-share.png");
  EXPECT_TRUE(calls.has_call()) << "the failed share ended the call";
  ASSERT_TRUE(client.running()) << windows_log();
  write_file(meeting / "windows-share-failed", "");

  // Hung up on the Windows side: the call ends on both.
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] {
    windows.click(WindowsPoints::k_hang_up_x, WindowsPoints::k_hang_up_y);
    return eventually(linux_side, meeting, seconds(5), [&] { return !calls.has_call(); });
  })) << windows_log();
  ASSERT_TRUE(eventually(linux_side, meeting, seconds(60), [&] { return fs::exists(meeting / "linux-closed"); }))
      << windows_log();
  for (int i = 0; i < 300 && !linux_side.status; ++i) {
    int status = 0;
    if (waitpid(linux_side.pid, &status, WNOHANG) == linux_side.pid) linux_side.status = status;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(linux_side.passed()) << linux_log();
  EXPECT_LT(steady_clock::now() - started_at, k_run_limit);

  // The relay password was in no output and no request.
  const std::string outputs = client.log() + read_file(linux_side.log);
  EXPECT_EQ(outputs.find(password), std::string::npos) << "an output shows the relay password";
  for (const KitServer* kit : {&kit_linux, &kit_windows}) {
    for (const auto& request : kit->server->requests()) {
      EXPECT_EQ(request.body.find(password), std::string::npos) << request.target << " carries the relay password";
      EXPECT_EQ(request.target.find(password), std::string::npos);
    }
  }
  XCloseDisplay(display);
  kit_linux.server->stop();
  kit_windows.server->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
