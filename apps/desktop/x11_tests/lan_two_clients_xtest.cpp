// A LAN room between two client processes, end to end: with_lan_namespace.sh
// gives this program a network namespace whose only link is one end of a
// veth pair and holds a second namespace at its other end. The parent starts
// this program twice, the host in its own namespace and the joiner inside
// the other one, each under its own private PulseAudio daemon, with both
// windows side by side on one Xvfb screen. The signed-in host opens the
// lobby from the account menu's "Локальная комната", picks its veth address,
// creates a room and copies the invitation; the joiner, from the sign-in
// screen's "Локальная комната", pastes it from the clipboard (the host
// process owns that selection) and joins. Both show "Участников: 2"; the
// joiner's 440 Hz microphone is heard on the host's sink, and the joiner
// hears the host's 660 Hz but never its own voice; the joiner's microphone
// off silences the host's sink, its sound off its own. "Выйти из комнаты" on the
// host shows "Комната закрыта." on the joiner. The invitation reaches
// neither process's output. The sides meet through marker files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sink_tone.hpp"
#include "veska/desktop/chat_preview/lan/lobby.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "two_client_sides.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview::x11_testing {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
namespace tone = platform::calls::test;

constexpr seconds k_side_limit{200};

struct LanSide : TwoClientSide {
  /// Keeps the window's loop running (the host's serves the clipboard) until the other side wrote `what`.
  [[nodiscard]] bool met(std::string_view other, std::string_view what, seconds limit = seconds(90)) {
    return TwoClientSide::met(other, what, limit);
  }
  [[nodiscard]] bool shows(std::string_view needle) const {
    for (const auto& line : chat.window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  [[nodiscard]] const lan::Lobby* lobby() const {
    const auto& root = chat.root();
    return root.lan_lobby ? &chat.app->read(*root.lan_lobby) : nullptr;
  }
  [[nodiscard]] std::size_t participants() const { return lobby() ? lobby()->participants : 0; }

  /// Signed in: the lobby from the account menu of the settings, by the rail's
  /// settings button, the actions menu and its "Локальная комната".
  void open_lobby_from_the_account_menu() {
    chat.app->update_entity(*chat.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    ASSERT_TRUE(until("the signed-in chat list", seconds(30), [&] {
      return chat.root().online->session != nullptr && chat.line_of("settings").has_value();
    })) << chat.dump();
    chat.click("settings");
    ASSERT_TRUE(until("the settings' account menu", seconds(15), [&] { return chat.line_of("settings-actions").has_value(); }));
    ASSERT_TRUE(chat.revealed("the settings window's opening"));
    chat.click("settings-actions");
    ASSERT_TRUE(until("the actions menu", seconds(15), [&] { return chat.line_of("lan-room-from-account").has_value(); }))
        << chat.dump();
    ASSERT_TRUE(chat.revealed("the actions menu"));
    chat.click("lan-room-from-account");
    ASSERT_TRUE(until("the lobby", seconds(30), [&] { return lobby() && chat.line_of("lan-join"); })) << chat.dump();
  }
  /// The lobby from the sign-in screen's footer.
  void open_lobby() {
    ASSERT_TRUE(until("the sign-in footer", seconds(30), [&] { return chat.line_of("login-lan-room").has_value(); }));
    chat.click("login-lan-room");
    ASSERT_TRUE(until("the lobby", seconds(30), [&] { return lobby() && chat.line_of("lan-join"); })) << chat.dump();
  }
};

/// The sink's newest second, looked at four times a second while the window runs.
struct Ears {
  explicit Ears(tone::SinkRecording& recording) : sink(recording) {}
  tone::SinkRecording& sink;
  steady_clock::time_point next = steady_clock::now();
  std::vector<float> last;
  bool look() {
    if (steady_clock::now() < next) return false;
    next = steady_clock::now() + milliseconds(250);
    last = sink.last_second();
    return last.size() == 48000;
  }
};

void run_host(LanSide& side, tone::SinkRecording& heard) {
  ASSERT_NO_FATAL_FAILURE(side.open_lobby_from_the_account_menu());
  // This namespace offers its veth addresses, IPv4 first.
  ASSERT_TRUE(side.until("the interfaces", seconds(30), [&] {
    return side.lobby()->interfaces.size() == 2 && side.chat.line_of("lan-interface0");
  })) << side.lobby()->interfaces.size();
  side.chat.click("lan-interface0");
  ASSERT_TRUE(side.until("the chosen interface", seconds(15), [&] {
    return side.lobby()->selected_interface == veska::media::rtc::Address::v4(10, 77, 0, 1, 0);
  }));
  ASSERT_TRUE(side.chat.drawn("the enabled create button"));
  side.chat.click("lan-host");
  ASSERT_TRUE(side.until("the hosted room", seconds(30), [&] {
    return side.participants() == 1 && side.lobby()->invitation && side.chat.line_of("lan-copy");
  }));
  ASSERT_TRUE(side.chat.drawn("the room face"));
  side.chat.click("lan-copy");
  ASSERT_TRUE(side.until("the copy's confirmation", seconds(15), [&] { return side.shows("\"Приглашение скопировано\""); }));
  side.mark("copied");
  ASSERT_TRUE(side.met("join", "joined"));
  ASSERT_TRUE(side.until("two in the room", seconds(30), [&] {
    return side.participants() == 2 && side.shows("\"Участников: 2\"");
  })) << side.participants();

  Ears ears(heard);
  veska::testing::ToneCheck check;
  const bool tone_heard = desktop::testing::run_loop_until(*side.chat.platform, "the joiner's 440 Hz", seconds(30), [&] {
    if (!ears.look()) return false;
    check = veska::testing::check_tone(ears.last, 440);
    return check.passed;
  });
  ASSERT_TRUE(tone_heard) << check.describe();
  std::printf("the host hears %s\n", check.describe().c_str());
  side.mark("heard");
  ASSERT_TRUE(side.met("join", "checked"));
  desktop::testing::save_x11_screenshot(side.chat.display, DefaultRootWindow(side.chat.display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "n1x-lan-two-clients.png");
  // The joiner's microphone off: a whole second played after it is quiet here.
  ASSERT_TRUE(side.met("join", "muted"));
  const std::size_t at_mute = heard.total();
  const bool silent = desktop::testing::run_loop_until(*side.chat.platform, "the silence after the mute", seconds(20), [&] {
    return ears.look() && heard.total() - at_mute >= 48000 && veska::testing::is_silent(ears.last);
  });
  ASSERT_TRUE(silent) << "rms " << veska::testing::rms(ears.last);
  side.mark("silent");
  ASSERT_TRUE(side.met("join", "deafened"));
  side.chat.click("lan-back");
  ASSERT_TRUE(side.until("the chat screen again", seconds(30), [&] {
    return !side.chat.root().lan_lobby && side.chat.line_of("settings");
  }));
  side.mark("left");
  ASSERT_TRUE(side.met("join", "closed"));
}

void run_joiner(LanSide& side, tone::SinkRecording& own) {
  ASSERT_NO_FATAL_FAILURE(side.open_lobby());
  ASSERT_TRUE(side.met("host", "copied"));
  // The keyboard's focus back to this window, as a click on it gives under a
  // window manager; then the link field, focused by a click, and Ctrl+V.
  XSetInputFocus(side.chat.display, side.chat.xid, RevertToParent, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("the active window", seconds(15), [&] { return side.chat.window->is_active(); }));
  side.chat.click("lan-link");
  ASSERT_TRUE(side.chat.revealed("the focused link field"));
  const KeyCode control = XKeysymToKeycode(side.chat.display, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(side.chat.display, XK_v);
  XTestFakeKeyEvent(side.chat.display, control, True, CurrentTime);
  XTestFakeKeyEvent(side.chat.display, v, True, CurrentTime);
  XTestFakeKeyEvent(side.chat.display, v, False, CurrentTime);
  XTestFakeKeyEvent(side.chat.display, control, False, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("the pasted invitation", seconds(15), [&] {
    return side.chat.app->read(side.lobby()->link_input).text().starts_with("veska-lan://10.77.0.1:");
  }));
  ASSERT_TRUE(side.chat.drawn("the enabled join button"));
  side.chat.click("lan-join");
  ASSERT_TRUE(side.until("two in the room", seconds(60), [&] {
    return side.participants() == 2 && side.shows("\"Участников: 2\"");
  })) << side.participants() << (side.lobby()->status ? " " + *side.lobby()->status : "");
  side.mark("joined");

  // The host's 660 Hz comes back, never the joiner's own 440 Hz.
  Ears ears(own);
  veska::testing::ToneCheck host_voice;
  const bool heard = desktop::testing::run_loop_until(*side.chat.platform, "the host's 660 Hz", seconds(30), [&] {
    if (!ears.look()) return false;
    host_voice = veska::testing::check_tone(ears.last, 660);
    return host_voice.passed;
  });
  ASSERT_TRUE(heard) << host_voice.describe();
  std::printf("the joiner hears %s\n", host_voice.describe().c_str());
  ASSERT_TRUE(side.met("host", "heard"));
  for (int look = 0; look < 4; ++look) {
    ASSERT_TRUE(desktop::testing::run_loop_until(*side.chat.platform, "a fresh second", seconds(5), [&] { return ears.look(); }));
    const auto own_voice = veska::testing::check_tone(ears.last, 440);
    EXPECT_LT(own_voice.share, 0.05) << "the joiner hears itself: " << own_voice.describe();
  }
  side.mark("checked");
  side.chat.click("lan-mute");
  ASSERT_TRUE(side.until("the microphone off", seconds(15), [&] {
    return side.lobby()->muted && side.shows("\"Включить микрофон\"");
  }));
  side.mark("muted");
  ASSERT_TRUE(side.met("host", "silent"));
  // The sound off: the host's voice no longer plays here.
  side.chat.click("lan-deafen");
  ASSERT_TRUE(side.until("the sound off", seconds(15), [&] {
    return side.lobby()->deafened && side.shows("\"Включить звук\"");
  }));
  const std::size_t at_deafen = own.total();
  const bool quiet = desktop::testing::run_loop_until(*side.chat.platform, "the silence after deafening", seconds(20), [&] {
    return ears.look() && own.total() - at_deafen >= 48000 && veska::testing::is_silent(ears.last);
  });
  ASSERT_TRUE(quiet) << "rms " << veska::testing::rms(ears.last);
  side.mark("deafened");
  ASSERT_TRUE(side.met("host", "left"));
  ASSERT_TRUE(side.until("the closed room", seconds(30), [&] { return side.shows("\"Комната закрыта.\""); }))
      << side.chat.dump();
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "n1x-lan-room-closed.png");
  side.mark("closed");
}

// The side a spawned copy runs; alone it skips.
TEST(LanTwoClientsOnX11, DISABLED_OneSide) {
  const std::string role = env_or_empty("VESKA_LAN_SIDE");
  if (role != "host" && role != "join") GTEST_SKIP() << "run by LanTwoClientsOnX11.TalkAndLeave";
  LanSide side;
  read_side_environment(side, "VESKA_LAN");
  const TellFailure tell_failure{side};
  const bool host = role == "host";
  side.chat.window_origin = quirn::Point{host ? 0.0F : 1280.0F, 0.0F};
  // Each side's microphone: a tone without a break, the host's 660 Hz, the joiner's 440 Hz.
  auto audio = platform::voice::make_pulse_audio_host();
  tone::ToneMicrophone microphone(*audio, "veska_lan_mic", host ? 660 : 440);
  ASSERT_TRUE(microphone.playing()) << "the microphone did not start";
  ASSERT_EQ(std::system("pactl set-default-source veska_lan_mic"), 0);
  tone::SinkRecording sink(*audio, "veska_sink");
  ASSERT_TRUE(sink.recording()) << "the sink's monitor cannot be recorded";
  // Each window takes the focus as it opens: the joiner's first, then the host's.
  if (host) {
    ASSERT_TRUE(wait_for_marker(side.meeting / "join-opened", seconds(60)))
        << "the joiner's window did not open within 60 s";
  }
  // The host is signed in, the joiner is not.
  if (host) {
    side.chat.open();
  } else {
    side.chat.open_window();
  }
  if (::testing::Test::HasFatalFailure()) return;
  if (!host) side.mark("opened");
  if (host) {
    run_host(side, sink);
  } else {
    run_joiner(side, sink);
  }
}

Child spawn_lan_side(const std::string& role, const fs::path& meeting, const std::string& peer_namespace) {
  std::vector<std::string> wrappers;
  if (role == "join") wrappers = {"/usr/bin/nsenter", "-t", peer_namespace, "-n", "--"};
  wrappers.insert(wrappers.end(), {VESKA_PRIVATE_PULSE, "--without-shared-memory"});
  std::vector<std::string> environment = side_environment("VESKA_LAN", role, meeting);
  environment.emplace_back("VESKA_LOG=debug");
  return spawn_side({.role = role,
                     .meeting = meeting,
                     .wrappers = std::move(wrappers),
                     .test_case = "LanTwoClientsOnX11.DISABLED_OneSide",
                     .environment = std::move(environment)});
}

TEST(LanTwoClientsOnX11, TalkAndLeave) {
  const std::string peer_namespace = env_or_empty("VESKA_LAN_PEER_PID");
  if (peer_namespace.empty()) GTEST_SKIP() << "runs inside with_lan_namespace.sh";
  const Meeting folder("veska-lan-two");
  ASSERT_FALSE(folder.path.empty());
  const fs::path& meeting = folder.path;
  Child host = spawn_lan_side("host", meeting, peer_namespace);
  Child join = spawn_lan_side("join", meeting, peer_namespace);
  wait_for_sides({&host, &join}, meeting, k_side_limit);
  for (const Child* child : {&host, &join}) {
    const std::string output = read_file(child->log);
    EXPECT_TRUE(child->passed()) << child->log.filename() << " failed:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << child->log.filename() << " did not run";
    EXPECT_EQ(output.find("veska-lan://"), std::string::npos) << child->log.filename() << " shows the invitation";
    // What each side heard, in the parent's output.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" hears ") != std::string::npos) std::printf("%s\n", line.c_str());
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
