/*
 * Tests how the desktop program starts, places, shows and closes its main window, and how it reads
 * the settings saved for it. The placement and JSON tests call pure functions on tables of input.
 * The rest launch the program on a headless platform through one fixture, whose seams stand in for
 * the widgets, fonts, saved bounds and credentials. A test sets the fixture's displays, saved text
 * and seams first, launches, lets the platform run idle, then reads the window, the root view and
 * the shell global. Startup reports, environment variables and the audio host belong to the whole
 * process, so tests that touch them clear or restore them.
 */
#include "veska/desktop/desktop_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/session_vault.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/platform/audio/chimes.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatPreview;

// Without a separate work area the whole screen counts as usable, as on a display with no taskbar.
quirn::PlatformDisplay display(std::uint64_t id, quirn::Bounds bounds, std::optional<quirn::Bounds> visible = {}) {
  quirn::PlatformDisplay out;
  out.id = id;
  out.bounds = bounds;
  out.visible_bounds = visible.value_or(bounds);
  return out;
}

// Writes the object form of the bounds file by hand, so the placement tests do not depend on
// to_json. std::to_string gives six decimals: 100 becomes 100.000000, which must read back as 100.
std::string saved(float x, float y, float width, float height, bool maximized) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"maximized\":" + (maximized ? "true" : "false") + "}";
}

// Origin first, then size. Secondary displays in these tests start at x = 1920, directly to the
// right of this one.
constexpr quirn::Bounds k_full_hd{{0, 0}, {1920, 1080}};

// One row of the placement table: the displays and saved text that go in, then what must come out.
// Members with defaults may be left off the end of a row, so a plain success row stops after its
// bounds.
struct PlacementCase {
  const char* name;
  std::vector<quirn::PlatformDisplay> displays;
  // When true the first display becomes the primary, so the list must not be empty.
  bool has_primary;
  std::optional<std::string> saved_text;
  bool test_mode;
  // Expected: bounds, maximized, display, saved state accepted, or a failure.
  quirn::Bounds bounds;
  // Comes from the saved state; the rows with no accepted state expect false.
  bool maximized = false;
  // Set when the accepted bounds lie on a display, or when test mode picked one. A default
  // placement and a centred one both name no display.
  std::optional<std::uint64_t> display_id{};
  // Tells whether the saved state was taken, even if its bounds were then moved. The row saved at
  // x = 1820 is accepted and yet centred.
  bool accepted = false;
  // When set, the placement must fail with this reason and the row's bounds are not compared.
  std::optional<PlacementFailure> failure{};
};

// Unsaved windows open 24 px inside the work area at no more than 1240x680, and no less than
// 800x560.
TEST(MainWindowPlacement, FollowsDisplaysSavedStatesAndTheTestMode) {
  // The work area is 40 px shorter than the screen, which shows which of the two the placement
  // uses: a 900x600 window is centred at y = (1040 - 600) / 2 = 220, while the full height would
  // give 240.
  const auto full_hd = display(1, k_full_hd, quirn::Bounds{{0, 0}, {1920, 1040}});
  // Worked rows: on 1280x720 the width is 1280 - 2 * 24 = 1232 and the height 720 - 112 = 608; on
  // 800x600 the same sums give 752x488, so the 800x560 minimum applies. Bounds at x = 1820 leave
  // only 100 px on the work area, so the window moves to (1920 - 900) / 2 = 510. The two equal
  // secondaries both cover 1,310,720 px, 1280x1024 against 1024x1280, and the earlier one in the
  // list is taken.
  const std::vector<PlacementCase> cases = {
      {"one 1920x1080 display, no file", {full_hd}, true, std::nullopt, false, {{24, 24}, {1240, 680}}},
      {"1280x720", {display(1, {{0, 0}, {1280, 720}})}, true, std::nullopt, false, {{24, 24}, {1232, 608}}},
      {"800x600: the minimum wins", {display(1, {{0, 0}, {800, 600}})}, true, std::nullopt, false,
       {{24, 24}, {800, 560}}},
      {"no primary display", {}, false, std::nullopt, false, {{24, 24}, {1240, 656}}},
      {"display not at the origin", {display(1, {{100, 50}, {1920, 1080}})}, true, std::nullopt, false,
       {{124, 74}, {1240, 680}}},
      {"x = -16000 is refused", {full_hd}, true, saved(-16000, 10, 900, 600, false), false, {{24, 24}, {1240, 680}}},
      {"width 799 is refused", {full_hd}, true, saved(10, 10, 799, 600, false), false, {{24, 24}, {1240, 680}}},
      {"unparsable file", {full_hd}, true, std::string("{\"x\":1"), false, {{24, 24}, {1240, 680}}},
      {"saved on the display", {full_hd}, true, saved(100, 80, 1000, 700, false), false, {{100, 80}, {1000, 700}},
       false, 1, true},
      {"8192 x 4320 accepted, centred and shrunk on no display",
       {full_hd}, true, saved(5000, 3000, 8192, 4320, false), false, {{0, 0}, {1920, 1040}}, false, std::nullopt,
       true},
      {"100 px on the work area: centred on the primary", {full_hd}, true, saved(1820, 100, 900, 600, false), false,
       {{510, 220}, {900, 600}}, false, std::nullopt, true},
      {"the second display wins by overlap",
       {full_hd, display(2, {{1920, 0}, {1280, 1024}})}, true, saved(2000, 100, 900, 600, true), false,
       {{2000, 100}, {900, 600}}, true, 2, true},
      {"maximized kept when centred", {full_hd}, true, saved(-9000, 100, 900, 600, true), false,
       {{510, 220}, {900, 600}}, true, std::nullopt, true},
      {"test mode: the earlier of two equal secondaries",
       {full_hd, display(7, {{1920, 0}, {1280, 1024}}), display(8, {{3200, 0}, {1024, 1280}})}, true, std::nullopt,
       true, {{1944, 24}, {1232, 680}}, false, 7},
      {"test mode: saved bounds are not read",
       {full_hd, display(7, {{1920, 0}, {1280, 1024}})}, true, saved(100, 80, 1000, 700, true), true,
       {{1944, 24}, {1232, 680}}, false, 7},
      {"test mode with one display", {full_hd}, true, std::nullopt, true, {}, false, std::nullopt, false,
       PlacementFailure::NoSecondaryDisplay},
      {"test mode without a primary", {}, false, std::nullopt, true, {}, false, std::nullopt, false,
       PlacementFailure::NoSecondaryDisplay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlacementInput input;
    input.displays = c.displays;
    if (c.has_primary) input.primary = c.displays.front();
    // In test mode the input carries no saved text, so the bounds expected there come from the
    // displays alone.
    input.saved_text = c.test_mode ? std::nullopt : c.saved_text;
    input.test_mode = c.test_mode;
    auto placement = place_main_window(input);
    if (c.failure) {
      // ASSERT rather than EXPECT, because reading the error of a placement that succeeded would
      // be undefined.
      ASSERT_FALSE(placement.has_value());
      EXPECT_EQ(placement.error(), *c.failure);
      // A failed placement holds no value, so the comparisons below must not run for it.
      continue;
    }
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->bounds.origin.x, c.bounds.origin.x);
    EXPECT_EQ(placement->bounds.origin.y, c.bounds.origin.y);
    EXPECT_EQ(placement->bounds.size, c.bounds.size);
    EXPECT_EQ(placement->maximized, c.maximized);
    EXPECT_EQ(placement->display, c.display_id);
    EXPECT_EQ(placement->accepted.has_value(), c.accepted);
    // The window of the secondary-display test must not overwrite the place the user's own window
    // was left at.
    EXPECT_EQ(placement->save_bounds_on_close, !c.test_mode);
  }
}

// The second display's 1024x768 bounds would hold the 800x560 minimum, but its 700x500 work area
// does not, so the work area decides. This failure has its own text, apart from the one for a
// missing secondary.
TEST(MainWindowPlacement, TestWindowTooLargeForTheSecondary) {
  PlacementInput input;
  input.displays = {display(1, k_full_hd), display(2, {{1920, 0}, {1024, 768}}, quirn::Bounds{{1920, 0}, {700, 500}})};
  input.primary = input.displays.front();
  input.test_mode = true;
  auto placement = place_main_window(input);
  ASSERT_FALSE(placement.has_value());
  EXPECT_EQ(placement_failure_text(placement.error()),
            "Рабочая область дополнительного монитора слишком мала для тестового окна.");
}

// Both accepted forms must give the same value; each refused row differs from an accepted one in
// one respect or is not an object or array at all.
TEST(SavedWindowState, ReadsBothFormsAndRefusesTheRest) {
  // 10.5 has an exact float value, so the comparison below can be exact, and the negative y shows
  // that a place above the primary display is legal.
  const SavedWindowState expected{{10.5f, -20, 1240, 680}, true};
  struct Case {
    const char* text;
    bool ok;
  };
  // The object form takes its keys in any order, skips unknown ones such as display with its
  // nested list, and reads 1.24e3 as 1240. The array form is positional and needs exactly five
  // elements. A repeated key, a missing key, a number written as a string, a null and text after
  // the closing brace are all refused.
  const Case cases[] = {
      {R"({"x":10.5,"y":-20,"width":1240,"height":680,"maximized":true})", true},
      {R"( {"maximized":true,"height":680.0,"width":1.24e3,"y":-20,"x":10.5,"display":{"name":[1,2]}} )", true},
      {R"([10.5,-20,1240,680,true])", true},
      {R"([10.5,-20,1240,680])", false},
      {R"([10.5,-20,1240,680,true,1])", false},
      {R"({"x":10.5,"x":1,"y":-20,"width":1240,"height":680,"maximized":true})", false},
      {R"({"y":-20,"width":1240,"height":680,"maximized":true})", false},
      {R"({"x":"10","y":-20,"width":1240,"height":680,"maximized":true})", false},
      {R"({"x":null,"y":-20,"width":1240,"height":680,"maximized":true})", false},
      {R"({"x":10.5,"y":-20,"width":1240,"height":680,"maximized":true} x)", false},
      {R"(5)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto state = SavedWindowState::from_json(c.text);
    // Stops here on a mismatch, since the value may be read only if parsing succeeded.
    ASSERT_EQ(state.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*state, expected);
    }
  }
  // A short array is reported by the number of elements wanted, not by the name of the first one
  // missing.
  EXPECT_THAT(SavedWindowState::from_json("[1,2,3,4]").error(),
              ::testing::HasSubstr("expected struct SavedWindowState with 5 elements"));
  // What the bounds file is written as reads back unchanged.
  EXPECT_EQ(SavedWindowState::from_json(expected.to_json()), expected);
}

// The written text is compared whole, so key order, two-space indentation and the .0 on whole
// numbers are part of the file's format.
TEST(SavedWindowState, IntegersReadAsFractionsAndANonFiniteValueIsWrittenAsNullThatReadsBackAsAnError) {
  const auto read = SavedWindowState::from_json(R"({"x":1240,"y":0,"width":800,"height":600,"maximized":false})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_json(),
            "{\n  \"x\": 1240.0,\n  \"y\": 0.0,\n  \"width\": 800.0,\n  \"height\": 600.0,\n  \"maximized\": false\n}");
  // JSON has no notation for NaN. The width is written as null, and the reader refuses null for a
  // number, so a broken state comes back as an error and never as a window of some odd size.
  const SavedWindowState broken{{0, 0, std::numeric_limits<float>::quiet_NaN(), 600}, false};
  const std::string text = broken.to_json();
  EXPECT_NE(text.find("\"width\": null,"), std::string::npos) << text;
  EXPECT_FALSE(SavedWindowState::from_json(text).has_value());
}

// --- The launch step and the main window on the headless platform ---

/// A secondary window's view (a voice overlay or media viewer, say).
struct Overlay {
  // Draws an empty element, as the tests need only a second window that can be closed.
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Overlay>&) { return quirn::AnyElement(quirn::div()); }
};

// Runs the real launch step on the headless platform. The seams capture this fixture's address, so
// it must stay where it was built for as long as the program runs.
struct ShellFixture : chat_preview::testing::OnlineFixture {
  // What the program handed to the save seam, in order. Bounds recorded while the window moves go
  // to the file instead and do not appear here.
  std::vector<SavedWindowState> saves;
  // The contents of the bounds file as the launch sees them; nullopt stands for no file. Set it
  // before launch, which is when the placement is worked out.
  std::optional<std::string> saved_text;
  // A test that needs another behaviour replaces a member before calling launch.
  ShellSeams seams;

  ShellFixture() {
    // One display with no taskbar. Tests that need a secondary call set_displays again before they
    // launch.
    platform->set_displays({display(1, k_full_hd)});
    // Reports success without loading anything, so the launch goes on to its font check, which the
    // next seam answers.
    seams.init_widgets = [](quirn::App&) -> std::expected<void, quirn::Error> { return {}; };
    seams.font_registered = [](quirn::App&) { return true; };
    seams.read_saved_bounds = [this] { return saved_text; };
    seams.save_window_bounds = [this](const SavedWindowState& state) { saves.push_back(state); };
    // Called when the program goes online, not when the fixture is built, and gives each call a
    // credential store of its own in memory, so the machine's store is not used.
    seams.online_setup = [this] {
      auto options = setup();
      options.credentials = std::make_shared<client_core::FakeCredentialStore>();
      return options;
    };
  }
  // Launches as the process would and returns once the platform has run idle. In most tests the
  // main window is open by then; one that waits on another runtime has to wait further itself.
  void launch(std::vector<std::string> arguments, std::optional<StartupState> state = std::nullopt) {
    LaunchCaptures captures;
    for (const auto& argument : arguments) captures.arguments.push_back(launcher::native_text(argument));
    captures.state = std::move(state);
    // The launch step needs the app's context, which is lent only for the length of the update.
    app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), seams); });
    platform->run_until_idle();
  }
  // Null when no window is open and also when there are several, so a test can use it both to get
  // the main window and to check that it has gone.
  quirn::TestPlatformWindow* only_window() {
    auto ids = app->window_ids();
    return ids.size() == 1 ? platform->window(ids.front()) : nullptr;
  }
  /// Leaves the account form for the chat screen (and its title bar); with
  /// `focus_root` the root holds the focus, as when nothing else does.
  void show_chat_screen(bool focus_root = false) {
    auto strong = app->global<MainWindowShell>().root.upgrade();
    VESKA_VERIFY(strong.has_value());
    // Only marks the view for drawing. The caller must still draw or run the platform before
    // looking at the chat screen.
    app->update_entity(*strong, [focus_root](ChatPreview& view, chat_preview::ViewContext& cx) {
      view.account_form = {};
      view.refocus_view = focus_root;
      cx.notify();
    });
  }
  // For looking only; changes go through update_entity, which also supplies the view's context.
  // The shell holds the root weakly, so this stops the program if the window has already closed.
  [[nodiscard]] const ChatPreview& root() {
    auto strong = app->global<MainWindowShell>().root.upgrade();
    VESKA_VERIFY(strong.has_value());
    return app->read(*strong);
  }
};

// The title carries the account's name once the chats are shown, where the sign-in form has a
// title of its own.
TEST(MainWindow, TheHistoryLoadModeIsTitledByTheAccountWhoseChatsItShows) {
  ShellFixture f;
  f.launch({"--history-fixture"});
  auto* window = f.only_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(f.root().diagnostics.fixture.has_value());
  EXPECT_FALSE(f.root().account_form) << "the mode opens on the chats, not on a sign-in form";
  f.platform->run_until_idle();
  EXPECT_EQ(window->title(), "Veska — Вы");
}

// With nothing saved, the window takes the default place: 24 px in from the corner at 1240x680, as
// in the first row of the placement table.
TEST(MainWindow, PreviewAccountOpensTheLocalExample) {
  ShellFixture f;
  f.launch({"--preview-account"});
  auto* window = f.only_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Veska — вход");
  const quirn::WindowOptions& options = window->options();
  EXPECT_EQ(options.origin->x, 24);
  EXPECT_EQ(options.origin->y, 24);
  EXPECT_EQ(options.width, 1240);
  EXPECT_EQ(options.height, 680);
  EXPECT_EQ(options.min_size, (quirn::Size{800, 560}));
  EXPECT_TRUE(options.show);
  EXPECT_TRUE(options.focus);
  // Exactly one activation: the window is brought forward when it opens and not a second time by
  // the first frame.
  EXPECT_EQ(window->activations(), 1);
  EXPECT_FALSE(f.root().online.has_value());
  // The window starts on the local example's account form.
  EXPECT_TRUE(static_cast<bool>(f.root().account_form));
  // The platform ran idle in launch, so a first frame has been drawn, and the frame milestones
  // checked below depend on it.
  EXPECT_GE(window->draw_count(), 1u);
  const MainWindowShell& shell = f.app->global<MainWindowShell>();
  EXPECT_EQ(shell.window, window->id());
  // The launch, the opening and the first frame of the first screen (the
  // account form) are measured.
  for (std::size_t i = 0; i < k_milestone_count; ++i) {
    EXPECT_TRUE(shell.diagnostics.milestones[i].has_value()) << milestone_key(static_cast<Milestone>(i));
  }
  EXPECT_TRUE(shell.diagnostics.complete());
}

TEST(MainWindow, EveryStartUpPhaseCountsFromTheStartInstantAndTheFirstScreensFrameCompletesTheReport) {
  chat_preview::testing::LocalAppData folder;
  ShellFixture f;
  // The process started 1.5 s before the interface's first step.
  const quirn::Instant start = f.app->foreground_executor().now();
  // The headless clock moves only when told to, so every phase recorded from here on reads 1500 ms
  // after start.
  f.clock->advance(std::chrono::milliseconds(1500));
  // Built by hand because the fixture's launch has no way to pass a start instant from before the
  // clock moved.
  LaunchCaptures captures;
  for (const char* argument : {"--preview-account", "--measure-startup"}) {
    captures.arguments.push_back(launcher::native_text(argument));
  }
  captures.diagnostics = StartupDiagnostics::record(start, 1, captures.arguments);
  f.app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), f.seams); });
  f.platform->run_until_idle();

  // Nothing moved the clock during the launch: every phase, the first
  // render of the account form included, is the same 1500 ms.
  const StartupDiagnostics& diagnostics = f.app->global<MainWindowShell>().diagnostics;
  for (std::size_t i = 0; i < k_milestone_count; ++i) {
    EXPECT_EQ(diagnostics.milestones[i], std::optional<double>(1500.0)) << milestone_key(static_cast<Milestone>(i));
  }
  // The file name depends on the process id, so all tests in this program share one report path
  // within a given folder.
  const std::optional<std::string> report = startup_report_file(static_cast<std::uint64_t>(::getpid()));
  ASSERT_TRUE(report);
  // Guards against a report landing in the real settings folder of whoever runs the tests.
  EXPECT_TRUE(report->starts_with(folder.root().string()));
  // The idle run drained the background write.
  ASSERT_TRUE(std::filesystem::exists(*report));
  std::ifstream file(*report);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"complete\": true"), std::string::npos) << text;
}

// The account form completes the report too, but here the chat screen is drawn after it, and the
// viewport it records must be there as well.
TEST(MainWindow, TheFrameAfterTheChatScreensFirstRenderEndsTheMeasurement) {
  ShellFixture f;
  f.launch({"--preview-account"});
  // Leaving the form for the chats: the next frames render the chat screen.
  f.show_chat_screen();
  f.platform->run_until_idle();
  const StartupDiagnostics& diagnostics = f.app->global<MainWindowShell>().diagnostics;
  EXPECT_TRUE(diagnostics.milestone(Milestone::FirstRender).has_value());
  EXPECT_TRUE(diagnostics.milestone(Milestone::PostRenderCallback).has_value());
  EXPECT_TRUE(diagnostics.first_viewport.has_value());
}

// The milestones are recorded with or without the flag; the flag decides only whether they are
// written to disk.
TEST(MainWindow, OnlyTheExactMeasureFlagWritesTheReportAfterTheFirstFrame) {
  chat_preview::testing::LocalAppData folder;
  // The same path serves every row, as the process id does not change.
  const std::filesystem::path report = startup_report_file(static_cast<std::uint64_t>(::getpid())).value();
  struct Case {
    const char* argument;
    bool written;
  };
  // One row adds a value to the flag and one drops its last letter, which rules out matching by
  // prefix in either direction.
  for (const Case& c : {Case{"--measure-startup", true}, Case{"--measure-startup=1", false},
                        Case{"--measure-startu", false}, Case{"--verbose", false}}) {
    SCOPED_TRACE(c.argument);
    // A report left by the row before would make the later rows seem to write one.
    std::filesystem::remove(report);
    ShellFixture f;
    f.launch({"--preview-account", c.argument});
    f.show_chat_screen();
    f.platform->run_until_idle();
    // Looks the milestone up afresh on each call, so it can be compared before and after the
    // second frame callback.
    const auto post_render = [&] {
      return f.app->global<MainWindowShell>().diagnostics.milestone(Milestone::PostRenderCallback);
    };
    ASSERT_TRUE(post_render().has_value());
    EXPECT_EQ(std::filesystem::exists(report), c.written);
    // A later frame callback keeps the first record.
    const std::optional<double> first = post_render();
    // Moves the clock so that a milestone recorded again would differ by 250 ms and show up in the
    // comparison.
    f.clock->advance(std::chrono::milliseconds(250));
    f.app->update([](quirn::App& cx) { on_first_frame(cx); });
    f.platform->run_until_idle();
    EXPECT_EQ(post_render(), first);
  }
  std::filesystem::remove(report);
}

// With no arguments the root view goes online and begins to resume a session at once, where the
// preview account leaves online unset.
TEST(MainWindow, WithoutPreviewTheOnlineViewResumes) {
  chat_preview::testing::LocalAppData folder;
  ShellFixture f;
  f.launch({});
  ASSERT_NE(f.only_window(), nullptr);
  ASSERT_TRUE(f.root().online.has_value());
  // The resume has started: the sign-in form waits for it.
  EXPECT_TRUE(f.root().online->sign_in_in_flight);
}

// The root view's chime hook reaches the speakers: its 0..1 level as the
// chime's percent, played on the process's audio host.
TEST(MainWindow, TheRootViewsChimesPlayOnTheChosenSpeakers) {
  // Put in place before the launch so that the program finds this host as the process's audio
  // host, and destroyed after the fixture.
  platform::testing::ScopedFakeAudioHost host;
  platform::testing::FakeAudioHost::Device speakers;
  speakers.name = "Динамики";
  speakers.direction = platform::voice::DeviceDirection::Output;
  speakers.config = {48000, 2, platform::audio::SampleFormat::Float32};
  host->set_devices({speakers});
  host->set_default(platform::voice::DeviceDirection::Output, "Динамики");
  ShellFixture f;
  f.launch({"--preview-account"});
  ASSERT_TRUE(f.root().play_chime);
  // The hook takes the chime as a plain number, hence the cast, and the volume as a fraction: 0.5
  // stands for 50 percent.
  f.root().play_chime(static_cast<std::uint8_t>(platform::audio::ChimeKind::MicrophoneUnmuted), 0.5F);
  // The chime is played by a worker on real time, which the headless clock does not drive. One
  // limit of 20 seconds covers both waits below, so a chime that never plays fails the test
  // instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!host->has_started_stream(platform::voice::DeviceDirection::Output)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the chime never opened the speakers";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Room for one second of sound: 48000 frames of two samples each.
  std::vector<float> heard(2 * 48000);
  ASSERT_TRUE(host->run_output_stream(std::as_writable_bytes(std::span<float>(heard)), {}));
  float peak = 0;
  for (const float v : heard) peak = std::max(peak, std::abs(v));
  // At half volume the loudest sample must be half of the chime's own peak. This catches a level
  // that is ignored as well as one scaled twice.
  EXPECT_NEAR(peak, platform::audio::chime_peak_level(platform::audio::ChimeKind::MicrophoneUnmuted) / 2, 1e-6);
  // Played out, the worker closes its stream and waits for the next chime.
  while (!host->live_device_streams(platform::voice::DeviceDirection::Output).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the chime's stream was never closed";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A hidden start opens the window without showing it; test mode shows it but leaves the focus
// where it was.
TEST(MainWindow, HiddenStartAndTestModeOpenWithoutActivation) {
  {
    ShellFixture f;
    StartupState state;
    state.autostart = true;
    // The maximized state must survive a hidden start, although nothing is on screen yet.
    f.saved_text = saved(100, 80, 1000, 700, true);
    f.launch({"--preview-account"}, std::move(state));
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->options().show);
    EXPECT_FALSE(window->options().focus);
    EXPECT_TRUE(window->options().maximized);
    EXPECT_EQ(window->activations(), 0);
    // A later copy's show request (and the call overlay's restore button)
    // brings a hidden window to the front, and restores a minimised one.
    f.app->update([](quirn::App& cx) { bring_main_window_to_front(cx); });
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->is_hidden());
    // The count goes from 0 to 1 here and to 2 after the minimised window is restored, so each
    // request activates the window once.
    EXPECT_EQ(window->activations(), 1);
    window->simulate_minimized(true);
    f.platform->run_until_idle();
    ASSERT_TRUE(window->is_hidden());
    f.app->update([](quirn::App& cx) { bring_main_window_to_front(cx); });
    f.platform->run_until_idle();
    EXPECT_FALSE(window->is_hidden());
    EXPECT_EQ(window->activations(), 2);
  }
  {
    ShellFixture f;
    f.platform->set_displays({display(1, k_full_hd), display(2, {{1920, 0}, {1280, 1024}})});
    f.launch({"--preview-account", "--test-secondary-display"});
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->options().show);
    EXPECT_FALSE(window->options().focus);
    EXPECT_EQ(window->activations(), 0);
    // The secondary display starts at x = 1920, and the usual 24 px margin makes 1944.
    EXPECT_EQ(window->options().origin->x, 1944);
    EXPECT_EQ(window->options().display, std::optional<std::uint64_t>(2)) << "on the secondary display";
  }
}

/// The four variables the settings folders come from, put back afterwards.
class FolderEnvironment {
 public:
  // A variable that was not set stays nullopt, which the destructor tells apart from one set to
  // some text.
  FolderEnvironment() {
    for (std::size_t i = 0; i < k_names.size(); ++i) {
      if (const char* value = std::getenv(k_names[i])) m_saved[i] = value;
    }
  }
  // Runs even when an ASSERT leaves the test early, so later tests in the process see the
  // variables as they were.
  ~FolderEnvironment() {
    for (std::size_t i = 0; i < k_names.size(); ++i) set(k_names[i], m_saved[i]);
  }
  // A second copy would write the old values back at a time of its own.
  FolderEnvironment(const FolderEnvironment&) = delete;
  FolderEnvironment& operator=(const FolderEnvironment&) = delete;

  // nullopt removes the variable. setenv copies the text, so the string need not outlive the call.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static constexpr std::array<const char*, 4> k_names = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"};
  // Matches k_names by index.
  std::array<std::optional<std::string>, 4> m_saved;
};

// Covers which variable gives the settings folder, what counts as no saved choice, and what counts
// as a choice that cannot be read.
TEST(GraphicsStartup, TheLocalSettingsFolderAndTheSavedAdapterChoice) {
  chat_preview::testing::LocalAppData temp;
  const std::filesystem::path root = temp.root();
  const std::string local = (root / "local").string();
  const std::string xdg = (root / "xdg").string();
  const std::string roaming = (root / "roaming").string();
  std::filesystem::create_directories(root / "local" / "Veska");
  {
    std::ofstream(root / "local" / "Veska" / "graphics-adapter") << "Intel(R) UHD Graphics 620";
  }
  std::filesystem::create_directories(root / "xdg" / "Veska" / "graphics-adapter");  // a folder: unreadable
#if defined(_WIN32)
  constexpr std::string_view k_unavailable = "Папка локальных настроек Windows недоступна.";
#else
  constexpr std::string_view k_unavailable = "Папка локальных настроек недоступна.";
#endif
  constexpr std::string_view k_unreadable = "Не удалось прочитать сохранённый выбор видеокарты.";
  struct Case {
    const char* name;
    std::optional<std::string> local_app_data, app_data, xdg_data_home, home;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> adapter;
    std::optional<std::string_view> notice;
  };
  // LOCALAPPDATA comes before the others, and HOME gives .local/share/Veska beneath it. APPDATA
  // alone yields no folder and a notice. In the HOME row the folder was never created: a missing
  // file means that no choice was saved and gives no notice. The XDG row still reports its folder
  // although the choice inside it is unreadable.
  const Case cases[] = {
      {"LOCALAPPDATA with a saved choice", local, roaming, xdg, std::nullopt, root / "local" / "Veska",
       "Intel(R) UHD Graphics 620", std::nullopt},
      {"empty LOCALAPPDATA: the XDG folder, not APPDATA", "", roaming, xdg, std::nullopt, root / "xdg" / "Veska",
       std::nullopt, k_unreadable},
      {"no choice saved", std::nullopt, std::nullopt, std::nullopt, roaming, root / "roaming" / ".local" / "share" / "Veska",
       std::nullopt, std::nullopt},
      {"only APPDATA: no folder", std::nullopt, roaming, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       k_unavailable},
  };
  // Declared after temp, so it is destroyed first and the variables get back the values they had
  // while temp was in place.
  FolderEnvironment environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four are set or removed for each row, so neither the row before nor the machine's own
    // settings can supply a folder.
    FolderEnvironment::set("LOCALAPPDATA", c.local_app_data);
    FolderEnvironment::set("APPDATA", c.app_data);
    FolderEnvironment::set("XDG_DATA_HOME", c.xdg_data_home);
    FolderEnvironment::set("HOME", c.home);
    const GraphicsStartup startup = read_graphics_startup();
    EXPECT_EQ(startup.settings_folder, c.folder);
    EXPECT_EQ(startup.preferred_adapter, c.adapter);
    EXPECT_EQ(startup.notice, c.notice);
  }
  // A choice read through a link, or over 64 KiB, is unreadable.
  std::filesystem::create_directories(root / "linked" / "Veska");
  // The link points at the file the first row read without trouble, so the link alone is what
  // makes it unreadable.
  std::filesystem::create_symlink(root / "local" / "Veska" / "graphics-adapter",
                                  root / "linked" / "Veska" / "graphics-adapter");
  std::filesystem::create_directories(root / "long" / "Veska");
  // 65537 bytes is one more than 64 * 1024, the smallest size that is refused.
  std::ofstream(root / "long" / "Veska" / "graphics-adapter") << std::string(65537, 'a');
  for (const char* folder : {"linked", "long"}) {
    SCOPED_TRACE(folder);
    // The last row left only APPDATA set, which gives no folder, so the result rests on this
    // variable.
    FolderEnvironment::set("LOCALAPPDATA", (root / folder).string());
    const GraphicsStartup startup = read_graphics_startup();
    EXPECT_EQ(startup.preferred_adapter, std::nullopt);
    EXPECT_EQ(startup.notice, k_unreadable);
  }
  // A folder where the bounds file belongs reads as no saved bounds.
  FolderEnvironment::set("LOCALAPPDATA", local);
  std::filesystem::create_directories(root / "local" / "Veska" / "window-bounds-v1.json");
  // Uses the program's own seam rather than the fixture's, so the real path and the real file
  // reading are tested.
  EXPECT_FALSE(default_seams().read_saved_bounds().has_value());
}

// The tip appears only after the pointer has rested for the full delay, and both the drawing and
// the accessibility tree carry its text.
TEST(CopyImageTip, ARestingPointerShowsItsText) {
  quirn::TestWindow w({300, 200}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::div().size_full().child(
        quirn::div().id("copy-image").w(40).h(40).tooltip(&chat_preview::copy_image_tip));
  });
  // Lands inside the 40x40 element in the window's corner.
  w.mouse_move({12, 10});
  EXPECT_EQ(w.dump().find("Копировать изображение"), std::string::npos);
  // Moves the headless clock by exactly the delay, with no real waiting.
  w.platform().advance_clock(quirn::k_tooltip_delay);
  EXPECT_THAT(w.dump(), ::testing::HasSubstr("text \"Копировать изображение (Ctrl+C)\""));
  EXPECT_THAT(w.dump_accessibility(), ::testing::HasSubstr("\"Копировать изображение (Ctrl+C)\""));
}

// The update control exists only when the launch is handed a startup state. With none, the global
// is absent and the title bar's trailing slot stays empty.
TEST(MainWindow, AnInstalledCopysTitleBarCarriesTheUpdateControl) {
  {
    ShellFixture f;
    StartupState state;
    state.pending_release = updates::UpdateRelease{"0.4.16", "", {}, 1};
    state.message = "Не удалось проверить подпись обновления. Повторите попытку.";
    f.launch({"--preview-account"}, std::move(state));
    ASSERT_TRUE(f.app->has_global<startup_update::UpdateControlGlobal>());
    // The control sits in the chat screen's title bar, so the account form has to go before it can
    // be drawn.
    f.show_chat_screen();
    quirn::TestWindow w(f.app, quirn::AnyWindowHandle(f.app->global<MainWindowShell>().window));
    const std::string dump = w.dump();
    EXPECT_NE(dump.find("Обновить до 0.4.16"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Не удалось проверить подпись обновления."), std::string::npos);
  }
  {
    ShellFixture f;
    f.launch({"--preview-account"});
    EXPECT_FALSE(f.app->has_global<startup_update::UpdateControlGlobal>());
    f.app->update([](quirn::App& cx) {
      EXPECT_FALSE(startup_update::with_update_control(std::nullopt, false, 0, cx).trailing.has_value());
    });
  }
}

// Takes the result by value, so it is kept in the coroutine's frame until the worker runs it.
runtime::Async<updates::CheckResult> answer_with(updates::CheckResult result) { co_return result; }

// The check answers with a network error and the main window must open all the same: a failed
// check does not keep the user out.
TEST(MainWindow, ALauncherStartChecksForAnUpdateBeforeTheMainWindowOpens) {
  ShellFixture f;
  auto worker = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"veska-test-update", 1, 1, nullptr});
  int checks = 0;
  // Replaces the real request and counts the calls, so the test can tell that exactly one check
  // was started.
  f.seams.start_update_check = [&](const StartupState&) {
    ++checks;
    return worker->spawn(answer_with(std::unexpected(updates::UpdateError::Network)));
  };
  StartupState state;
  state.show_startup_update = true;
  state.update_runtime = worker;
  f.launch({"--preview-account"}, std::move(state));
  // The answer comes from the worker's own runtime, so the platform can fall idle before it
  // arrives. The shell global marks the point at which the main window has opened.
  f.platform->run_until([&] { return f.app->has_global<MainWindowShell>(); });
  EXPECT_EQ(checks, 1);
  ASSERT_NE(f.only_window(), nullptr);
  EXPECT_EQ(f.only_window()->title(), "Veska — вход");
  // The installed copy's main window carries the update control.
  EXPECT_TRUE(f.app->has_global<startup_update::UpdateControlGlobal>());
}

// The key writes a report without the measuring flag, and the text holds the time at which it was
// captured.
TEST(MainWindow, CtrlShiftF11WritesTheStartUpReport) {
  chat_preview::testing::LocalAppData folder;
  ShellFixture f;
  f.launch({"--preview-account"});
  // The root view must hold the focus, or the key press would have no focused element to start
  // from.
  f.show_chat_screen(true);
  quirn::TestWindow w(f.app, quirn::AnyWindowHandle(f.app->global<MainWindowShell>().window));
  w.run_until_idle();
  const std::filesystem::path report = startup_report_file(static_cast<std::uint64_t>(::getpid())).value();
  // Makes sure that the file found below was written by the key press.
  std::filesystem::remove(report);
  w.keystroke("ctrl-shift-f11");
  f.platform->run_until_idle();
  ASSERT_TRUE(std::filesystem::exists(report));
  std::ifstream file(report);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"capture_elapsed_ms\""), std::string::npos) << text;
  std::filesystem::remove(report);
}

// A missing secondary display ends the program with a message before any window opens. It does not
// fall back to the primary, where the test window would cover the user's work.
TEST(MainWindow, TestModeWithoutASecondaryQuitsWithItsText) {
  ShellFixture f;
  ::testing::internal::CaptureStderr();
  f.launch({"--test-secondary-display"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Для испытания требуется дополнительный монитор.\n");
  EXPECT_TRUE(f.app->window_ids().empty());
  EXPECT_TRUE(f.platform->quit_requested());
}

// The save runs whenever a window closes, but it writes only a placement that was accepted from
// the file or recorded later. A default place that the user never changed is not saved.
TEST(MainWindow, ClosingSavesTheAcceptedPlacementAndQuits) {
  struct Case {
    const char* name;
    std::optional<std::string> saved_text;
    std::vector<std::string> arguments;
    std::size_t saves;
  };
  const Case cases[] = {
      {"a recorded placement is saved", saved(100, 80, 1000, 700, false), {"--preview-account"}, 1},
      {"nothing recorded, nothing saved", std::nullopt, {"--preview-account"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    f.saved_text = c.saved_text;
    f.launch(c.arguments);
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    // A secondary window closing saves and the application runs on.
    auto secondary = f.app->open_window(quirn::WindowOptions{}, [](quirn::Window&, quirn::App& cx) {
      return cx.new_entity<Overlay>([](auto&) { return Overlay{}; });
    });
    ASSERT_TRUE(secondary.has_value());
    // Closing this window must not quit the program, as the main window is still open.
    EXPECT_TRUE(f.platform->window(secondary->id())->simulate_close());
    f.platform->run_until_idle();
    EXPECT_EQ(f.saves.size(), c.saves);
    EXPECT_FALSE(f.platform->quit_requested());
    EXPECT_TRUE(window->simulate_close());
    f.platform->run_until_idle();
    // One save for each of the two windows closed: 2 * 1 with a recorded placement, 2 * 0 without.
    EXPECT_EQ(f.saves.size(), 2 * c.saves);
    EXPECT_TRUE(f.platform->quit_requested());
  }
}

// Quitting from the menu goes through the window's normal closing, so the placement is saved
// exactly once.
TEST(DockMenu, TheLaunchOffersTheIconsTwoChoicesAndChoosingQuitClosesTheWindowAsItsCloseBoxDoes) {
  ShellFixture f;
  f.saved_text = saved(100, 80, 1000, 700, false);
  f.launch({"--preview-account"});
  ASSERT_NE(f.only_window(), nullptr);
  std::vector<std::string> names;
  for (const quirn::MenuItem& item : f.platform->dock_menu()) names.push_back(item.name);
  EXPECT_THAT(names, ::testing::ElementsAre("Открыть Veska", "Выйти из Veska"));

  // "Открыть Veska" (the jump list's task 0) leaves the program running.
  f.platform->perform_dock_menu_action(0);
  f.platform->run_until_idle();
  EXPECT_FALSE(f.platform->quit_requested());
  ASSERT_NE(f.only_window(), nullptr);

  // Menu choices are addressed by their position, so 1 is the second name in the list checked
  // above.
  f.platform->perform_dock_menu_action(1);
  f.platform->run_until_idle();
  EXPECT_EQ(f.only_window(), nullptr);
  EXPECT_EQ(f.saves.size(), 1U);
  EXPECT_TRUE(f.platform->quit_requested());
}

// The index given on the command line is the same as the menu position. The task is carried out
// after the launch, so the program ends with no window left.
TEST(DockMenu, AFirstStartFromTheQuitTaskEndsOnceItsWindowHasOpened) {
  ShellFixture f;
  f.launch({"--preview-account", "--dock-action", "1"});
  EXPECT_TRUE(f.platform->quit_requested());
  EXPECT_EQ(f.only_window(), nullptr);
}

// Quitting waits for work that must not be cut short, but only for a limited time.
TEST(MainWindow, ClosingTheLastWindowWaitsForASettlingInFlightThenQuits) {
  for (const bool settled_in_time : {true, false}) {
    SCOPED_TRACE(settled_in_time ? "settled in time" : "past the limit");
    ShellFixture f;
    f.launch({"--preview-account"});
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    // A sign-out's settling (its credential removal) is still running.
    auto settling = std::make_unique<chat_preview::session_vault::SettlingMark>();
    // The window goes at once; only the end of the program is put off while the mark exists.
    EXPECT_TRUE(window->simulate_close());
    f.platform->run_until_idle();
    EXPECT_FALSE(f.platform->quit_requested());
    f.platform->advance_clock(std::chrono::milliseconds(1000));
    EXPECT_FALSE(f.platform->quit_requested());
    if (settled_in_time) {
      settling.reset();
      // Once the mark is gone, 20 ms is enough, so the wait ends soon after the work does and does
      // not run to its limit.
      f.platform->advance_clock(std::chrono::milliseconds(20));
    } else {
      // Six seconds after the close the mark is still held, yet the program quits. The limit
      // therefore lies between the one second checked above and six.
      f.platform->advance_clock(std::chrono::seconds(5));
    }
    EXPECT_TRUE(f.platform->quit_requested());
  }
}

using desktop::testing::centre_of;

TEST(MainWindow, TheTitleBarsCloseButtonClosesTheWindowAndQuits) {
  // On the account form and on the chat screen alike, also while a dialog's
  // backdrop covers the window. A headless window cannot ask itself to
  // close, so it is removed at the end of the click's update (the X11
  // window's own request is the window tests' case).
  struct Case {
    const char* name;
    bool chat_screen;
    /// Clicked first, in order; the last one's dialog is open when ✕ is pressed.
    std::vector<std::string> opened;
    // Null when no dialog is expected. Otherwise the trailing space in the text keeps a longer id
    // with the same beginning from matching.
    const char* backdrop;
  };
  const Case cases[] = {
      {"account form", false, {}, nullptr},
      {"chat screen", true, {}, nullptr},
      {"under the account menu", true, {"settings"}, "#settings-backdrop "},
      {"under «Новый сервер»", true, {"settings", "menu-new-guild"}, "#dismiss-guild-overlay "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    // With an accepted placement the closing has something to save, and the single save checked
    // below shows that the usual closing path was taken.
    f.saved_text = saved(100, 80, 1000, 700, false);
    f.launch({"--preview-account"});
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    if (c.chat_screen) f.show_chat_screen();
    quirn::TestWindow w(f.app, quirn::AnyWindowHandle(window->id()));
    w.draw();
    for (const std::string& id : c.opened) {
      // Each click can open what the next one needs: menu-new-guild is clicked after settings. The
      // frame drawn at the end of each round brings the window up to date before the next id is
      // looked up.
      w.click(centre_of(w, id));
      f.platform->advance_clock(std::chrono::milliseconds(400));
      w.draw();
    }
    if (c.backdrop != nullptr) {
      // Without this check a dialog that failed to open would leave the test pressing an uncovered
      // button and passing.
      ASSERT_NE(w.dump().find(c.backdrop), std::string::npos) << w.dump();
    }
    w.click(centre_of(w, "window-close"));
    f.platform->run_until_idle();
    EXPECT_TRUE(f.app->window_ids().empty());
    EXPECT_EQ(f.saves.size(), 1u) << "closed as any main window closes";
    EXPECT_TRUE(f.platform->quit_requested());
  }
}

// The launch fills in the root view's window handle and visibility, and the window's later changes
// reach the view through its hooks.
TEST(MainWindowHooks, HandleVisibilityActivationAndTheReadyMark) {
  ShellFixture f;
  f.launch({"--preview-account"});
  auto* window = f.only_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(f.root().main_window_handle, window->native_handle());
  EXPECT_TRUE(f.root().main_window_visible);
  EXPECT_TRUE(f.root().startup_record.application_ready_ms.has_value());
  EXPECT_TRUE(f.app->global<MainWindowShell>().diagnostics.milestone(Milestone::ViewReady).has_value());

  int overlay_syncs = 0;
  int refreshes = 0;
  auto strong = f.app->global<MainWindowShell>().root.upgrade();
  ASSERT_TRUE(strong.has_value());
  f.app->update_entity(*strong, [&](ChatPreview& view, chat_preview::ViewContext&) {
    // Counting hooks take the place of the real ones, so each call made by a window change can be
    // seen.
    view.hooks.sync_voice_overlay = [&](ChatPreview&, chat_preview::ViewContext&) { ++overlay_syncs; };
    view.hooks.refresh_notification_page = [&](ChatPreview&, quirn::Window&, chat_preview::ViewContext&) {
      ++refreshes;
    };
  });
  window->simulate_minimized(true);
  f.platform->run_until_idle();
  EXPECT_FALSE(f.root().main_window_visible);
  window->simulate_minimized(false);
  f.platform->run_until_idle();
  EXPECT_TRUE(f.root().main_window_visible);
  // One call for the hiding and one for the return.
  EXPECT_EQ(overlay_syncs, 2);

  // Only the notifications page refreshes when the window comes forward.
  struct Case {
    bool settings_open;
    std::uint8_t page;
    int refreshes;
  };
  // Page 7 counts only while the settings are open: the first row has the right page with the
  // settings closed, the second has them open on another page.
  for (const Case c : {Case{false, 7, 0}, Case{true, 1, 0}, Case{true, 7, 1}}) {
    refreshes = 0;
    f.app->update_entity(*strong, [&](ChatPreview& view, chat_preview::ViewContext& cx) {
      // Closes what the row before opened, so that each row starts from closed settings.
      chat_preview::settings::drop_settings(view, cx);
      if (c.settings_open) (void)chat_preview::testing::show_settings(view, cx, c.page);
    });
    // The window is made inactive first so that the next call is a real change to active.
    window->simulate_active(false);
    window->simulate_active(true);
    f.platform->run_until_idle();
    EXPECT_EQ(refreshes, c.refreshes) << c.settings_open << " " << int(c.page);
  }
}

// Starts with no saved state, so what reaches the file comes from the window changes made here.
TEST(MainWindowHooks, AcceptedBoundsFollowIntoTheFileAndTheClosingSave) {
  chat_preview::testing::LocalAppData folder;
  const auto file = folder.root() / "Veska" / "window-bounds-v1.json";
  auto read_file = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    ShellFixture f;
    f.launch({"--preview-account"});
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    // Moving a minimised window records nothing.
    window->simulate_minimized(true);
    // A minimised window's position is not one the user chose, so it must not replace the recorded
    // place.
    window->simulate_move({200, 150});
    f.platform->run_until_idle();
    EXPECT_FALSE(std::filesystem::exists(file));
    window->simulate_minimized(false);
    window->simulate_move({210, 160});
    f.platform->run_until_idle();
    // The move is written to the file as it happens, before any closing, together with the
    // unchanged size of 1240x680.
    EXPECT_EQ(read_file(), (SavedWindowState{{210, 160, 1240, 680}, false}.to_json()));
    window->simulate_window_kind(quirn::WindowBoundsKind::Maximized);
    f.platform->run_until_idle();
    // Maximizing changes only the flag. The recorded bounds stay those of the normal window, so it
    // can return to them.
    EXPECT_EQ(read_file(), (SavedWindowState{{210, 160, 1240, 680}, true}.to_json()));
    // The closing save writes what the hook recorded last.
    EXPECT_TRUE(window->simulate_close());
    f.platform->run_until_idle();
    ASSERT_EQ(f.saves.size(), 1u);
    EXPECT_EQ(f.saves.front(), (SavedWindowState{{210, 160, 1240, 680}, true}));
  }
  // The next block checks that no file appears, which means something only if none is there to
  // begin with.
  std::filesystem::remove(file);
  {
    // The secondary-display test never records the window's bounds.
    ShellFixture f;
    f.platform->set_displays({display(1, k_full_hd), display(2, {{1920, 0}, {1280, 1024}})});
    f.launch({"--preview-account", "--test-secondary-display"});
    auto* window = f.only_window();
    ASSERT_NE(window, nullptr);
    window->simulate_move({2000, 100});
    f.platform->run_until_idle();
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

using LaunchDeathTest = ::testing::Test;

// Runs in the child process of a death test. With true, setting up the widgets fails; with false,
// the setup succeeds and the check that the font is registered fails, so the launch stops at a
// later step.
void launch_with(bool refuse_fonts) {
  ShellFixture f;
  if (refuse_fonts) {
    f.seams.init_widgets = [](quirn::App&) -> std::expected<void, quirn::Error> {
      return std::unexpected(quirn::Error("the text system refused the fonts"));
    };
  } else {
    f.seams.font_registered = [](quirn::App&) { return false; };
  }
  f.launch({"--preview-account"});
}

// GoogleTest runs suites whose names end in DeathTest before the others, while few threads exist.
TEST(LaunchDeathTest, RefusedFontsStopTheProgramNamingTheStep) {
  // This style runs the test program afresh for each death check instead of continuing in a bare
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(launch_with(true), "bundled Veska font");
  // The expected text is a regular expression, so the parentheses are escaped, and doubly so
  // inside a C++ string.
  EXPECT_DEATH(launch_with(false), "assertion failed: veska_ui::assets::font_is_registered\\(cx\\)");
}

}  // namespace
}  // namespace veska::desktop::shell
