// Page 5: the device rows and their lists in the local example and signed
// in against a fake device source (the choice stored in the preferences),
// hostile lists and stale answers, the back step, the two switches with
// the process-wide values they write, and the noise suppressor's line while
// a voice session runs.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/settings/audio_video_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace audio_video_test {

using veska::desktop::testing::find_centre;

/// Signed in with the conversation with oneself listed: the chat screen, not its loading.
void sign_in_with_a_chat(ChatPreview& view, ViewContext& cx) {
  // Dereferences `online`, so the view must have been built with `args.online` set.
  view.online->session = testing::test_session();
  ChatEntry chat;
  // The composer input is made with the view's own context, so this has to run inside an update of
  // that view.
  chat.composer = message_tools::composer::new_composer_input(view, 0, true, true, cx);
  chat.title = "Избранное";
  chat.favourites = true;
  view.chats.push_back(std::move(chat));
}


// The positions carry meaning in the tests: 0 is the default entry, whose choice stores nothing, 1
// is an ordinary device, and 2 is a hands-free one that makes the page show its warning.
const std::vector<std::string> k_microphones{"Микрофон по умолчанию", "USB Audio Mic",
                                             "Headset (Hands-Free AG Audio)"};

/// Page 5 in a 1280×800 window: the local example, or signed in with the
/// account's preferences and `devices` as the system's microphones.
struct Page {
  // The fixture exists in both modes, but its app and view are used when signed in and the local
  // ones otherwise. Being declared before the window, it outlives the window that draws its view.
  testing::OnlineFixture f;
  std::shared_ptr<quirn::TestPlatform> local_platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> local_app;
  std::optional<quirn::Entity<ChatPreview>> local_view;
  // Kept so that a test can read what the page has published. The view gets a sender built from
  // this one, and both reach the same value.
  std::optional<runtime::Watch<Preferences>::Sender> preferences;
  std::optional<quirn::TestWindow> window;
  // Decides which app and view the helpers below take; the wrong pair would be an empty optional.
  bool online;

  // The two branches differ in how the view is built and what it is given; from the common update
  // on, the page is opened in the same way for both.
  explicit Page(bool signed_in, std::vector<std::string> devices = k_microphones) : online(signed_in) {
    if (signed_in) {
      preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
      EXPECT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
      window.emplace(quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& app) {
        // The whole view (with its search field), so that the chat screen and the settings over it are drawn.
        f.view = app.new_entity<ChatPreview>([&](ViewContext& cx) {
          NewViewArgs args;
          args.online = true;
          args.online_setup = f.setup();
          args.online_setup.http_options.system_roots = false;
          return ChatPreview::new_view(std::move(args), cx);
        });
        return *f.view;
      }));
      // The view exists after the window has been opened, and the device source has to be in place
      // before page 5 is selected below.
      update([&](ChatPreview& view, ViewContext& cx) {
        sign_in_with_a_chat(view, cx);
        view.shared_preferences.emplace(*preferences);
        // The list is captured by value, because the source is called long after the constructor's
        // parameter is gone. Kind 0 is the microphones; other kinds get the two speakers.
        view.media_device_source = [devices](std::uint8_t kind) {
          return kind == 0 ? devices : std::vector<std::string>{"Динамики по умолчанию", "HDMI"};
        };
      });
    } else {
      local_app = quirn::App::create(local_platform);
      EXPECT_TRUE(ui::ui_init(*local_app, ui::BuiltinFonts{}).has_value());
      window.emplace(quirn::TestWindow::open(local_app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
        local_view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
          NewViewArgs args;
          args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
          // A fixed clock and zone keep the golden dumps independent of the machine.
          args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
          return ChatPreview::new_view(std::move(args), cx);
        });
        return *local_view;
      }));
    }
    // Animations are switched off first, so that opening the settings leaves nothing half moved in
    // the dumps.
    update([&](ChatPreview& view, ViewContext& cx) {
      view.animations_enabled = false;
      open_settings(view, window->window(), cx);
      select_settings_page(view, k_audio_video_page, window->window(), cx);
    });
    settle();
  }
  // Picks by mode; `update` and `read` make the same choice for the view, and the two have to
  // agree, as an entity belongs to its app.
  quirn::App& app() { return online ? *f.app : *local_app; }
  template <class F>
  void update(F&& fn) {
    app().update_entity(online ? *f.view : *local_view, std::forward<F>(fn));
  }
  const ChatPreview& read() { return app().read(online ? *f.view : *local_view); }
  // Goes through two optionals unchecked: valid while the settings window is open and holds page
  // 5's state. A test that closes the window must not call it afterwards.
  const AudioVideoPageState& page() { return *read().settings->window->audio_video; }
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  // The position comes from a fresh dump, so earlier changes to the layout are taken into account.
  // The space after the id keeps option-1 from matching option-10. False means that nothing with
  // this id is drawn.
  bool click(const std::string& id) {
    const auto at = find_centre(settle(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    settle();
    return true;
  }
};

TEST(AudioVideoPage, PageGoldens) {
  quirn::GoldenLog log;
  {
    Page page(false);
    log.add("local example: three rows, the defaults", page.settle());
    EXPECT_TRUE(page.click("media-device-0"));
    log.add("local example, the microphone list open", page.settle());
    log.add("local example, list open, accessibility", page.window->dump_accessibility());
  }
  {
    Page page(true);
    // Sets the hands-free name directly, with no list opened and nothing stored, so the golden
    // shows the warning alone.
    page.update([](ChatPreview& view, ViewContext&) { view.selected_input_device = k_microphones[2]; });
    log.add("signed in: two rows, a hands-free microphone warns", page.settle());
    log.add("signed in, accessibility", page.window->dump_accessibility());
  }
  quirn::TestWindow::expect_golden("audio_video_pages", log.text());
}

TEST(AudioVideoPage, TheLocalExampleOffersASampleDeviceAndTheListsCloseAsTheyShould) {
  Page page(false);
  ASSERT_TRUE(page.click("media-device-0"));
  // The local example has its own short list, and it too begins with the default entry.
  EXPECT_EQ(page.page().options, (std::vector<std::string>{"По умолчанию", "Микрофон макета"}));
  // Another row while a list is open shows that kind's list only.
  ASSERT_TRUE(page.click("media-device-1"));
  // One value holds the open kind, so two lists can't be open at once; the dump is then checked
  // for leftovers of the first.
  EXPECT_EQ(page.page().open_kind, k_speakers_kind);
  std::string dump = page.settle();
  EXPECT_EQ(dump.find("div#media-device-options-0 "), std::string::npos);
  EXPECT_NE(dump.find("Наушники макета"), std::string::npos);
  // The open row again closes its list and gives the row the focus.
  ASSERT_TRUE(page.click("media-device-1"));
  EXPECT_EQ(page.page().open_kind, k_no_open_list);
  // Closing removes the options, so the focus has to go to the row, or a keyboard user would lose
  // their place.
  EXPECT_TRUE(page.window->window().element_context().contains_focused(page.page().row_focus[1]));

  ASSERT_TRUE(page.click("media-device-0"));
  ASSERT_TRUE(page.click("media-device-option-1"));
  EXPECT_EQ(page.page().open_kind, k_no_open_list);
  EXPECT_EQ(current_device_name(page.read(), k_microphone_kind), "Микрофон макета");
  // The row's spoken name joins its label and the chosen device, so a screen reader hears the
  // choice without opening the list.
  EXPECT_NE(page.window->dump_accessibility().find("Микрофон: Микрофон макета"), std::string::npos);

  // The back step with a list open closes only the list.
  ASSERT_TRUE(page.click("media-device-2"));
  page.update([&](ChatPreview& view, ViewContext& cx) { settings_go_back(view, page.window->window(), cx); });
  page.settle();
  // The window is still open on the same page, which shows that the list used up the back step.
  ASSERT_TRUE(page.read().settings->window.has_value());
  EXPECT_EQ(page.read().settings->window->page, k_audio_video_page);
  EXPECT_EQ(page.page().open_kind, k_no_open_list);
}

TEST(AudioVideoPage, SignedInAChosenMicrophoneIsStoredInThePreferences) {
  Page page(true);
  ASSERT_TRUE(page.click("media-device-0"));
  EXPECT_EQ(page.page().options, k_microphones) << "the source's list, the default entry first";
  ASSERT_TRUE(page.click("media-device-option-1"));
  // The choice is stored as the device's name and not as its position, which may change when
  // devices come and go.
  EXPECT_EQ(page.preferences->get().audio_input_device, "USB Audio Mic");
  EXPECT_EQ(page.read().selected_input_device, "USB Audio Mic");
  EXPECT_EQ(current_device_name(page.read(), k_microphone_kind), "USB Audio Mic");
  // The default entry is the system's default: nothing is stored.
  ASSERT_TRUE(page.click("media-device-0"));
  ASSERT_TRUE(page.click("media-device-option-0"));
  // An unset value differs from storing the default entry's label: the label is a text for display
  // and names no device.
  EXPECT_FALSE(page.preferences->get().audio_input_device.has_value());
  EXPECT_EQ(current_device_name(page.read(), k_microphone_kind), "Микрофон по умолчанию");
}

TEST(AudioVideoPage, HostileListsAndStaleAnswers) {
  // Makes 300 names, the default and 299 more. Two are then replaced: entry 5 by a very long name
  // and entry 7 by one that isn't valid UTF-8, since the byte C3 needs a continuation byte and 28
  // is a plain bracket.
  std::vector<std::string> many{"Микрофон по умолчанию"};
  for (int i = 0; i < 299; ++i) many.push_back("Mic " + std::to_string(i));
  many[5] = std::string(1024, 'x');
  many[7] = "Bad \xC3\x28 name";
  Page page(true, many);
  ASSERT_TRUE(page.click("media-device-0"));
  // An ASSERT, as the entries are read by index below. 300 names went in and no more than the
  // limit are kept.
  ASSERT_EQ(page.page().options.size(), k_media_device_list_limit);
  // The limit counts entries; the long name itself is not shortened in the state.
  EXPECT_EQ(page.page().options[5].size(), 1024U);
  const std::string dump = page.settle();
  // The stray C3 becomes the three bytes EF BF BD, and the bracket after it survives.
  EXPECT_NE(dump.find("Bad \xEF\xBF\xBD( name"), std::string::npos) << "shown with U+FFFD";
  // Chosen, the name is kept byte for byte.
  ASSERT_TRUE(page.click("media-device-option-7"));
  // Storing the repaired text instead would give a name that matches no device in the source's
  // list.
  EXPECT_EQ(page.preferences->get().audio_input_device, many[7]);

  // An answer to an older request, or for a kind no longer open, is dropped;
  // so is a click on an option that is no longer listed under its name.
  ASSERT_TRUE(page.click("media-device-0"));
  // The three calls each break one condition and meet the others where they can: an old generation
  // for the open kind, the current generation for a closed kind, and a listed position with
  // another name.
  page.update([&](ChatPreview& view, ViewContext& cx) {
    AudioVideoPageState& state = *view.settings->window->audio_video;
    apply_media_device_list(view, k_microphone_kind, state.list_generation - 1, {"stale"}, cx);
    apply_media_device_list(view, k_speakers_kind, state.list_generation, {"other kind"}, cx);
    choose_media_device(view, k_microphone_kind, 1, "not this one", page.window->window(), cx);
  });
  // Same length, same open list and same stored name: none of the three calls has left a trace.
  EXPECT_EQ(page.page().options.size(), k_media_device_list_limit);
  EXPECT_EQ(page.page().open_kind, k_microphone_kind);
  EXPECT_EQ(page.preferences->get().audio_input_device, many[7]);
}

/// Puts the process-wide values back as the program starts with them.
struct ProcessWideValues {
  // Resets at both ends: at the start because another test in this process may have changed the
  // values, and in the destructor because that also runs when an ASSERT returns early.
  ProcessWideValues() { reset(); }
  ~ProcessWideValues() { reset(); }
  static void reset() {
    platform::noise_suppression_mode.store(0);
    platform::hardware_video_enabled.store(true);
  }
};

TEST(AudioVideoPage, TheSwitchesWriteTheProcessWideValues) {
  // Declared before the page, so it is destroyed after it and has the last word on the values.
  const ProcessWideValues restore;
  Page page(true);
  // Creates page 6's state, which the comparison below reads although that page is never shown
  // here.
  page.update([](ChatPreview& view, ViewContext& cx) { (void)ensure_performance_page(view, cx); });
  // A mode set elsewhere counts as on: the click turns suppression off, the next one to automatic.
  platform::noise_suppression_mode.store(1);
  // Starting from mode 1 the first click must give off. If just the automatic mode counted as on,
  // that click would switch to automatic.
  for (const std::uint64_t expected : {k_noise_suppression_off, k_noise_suppression_on}) {
    ASSERT_TRUE(page.click("Шумоподавление микрофона"));
    EXPECT_EQ(platform::noise_suppression_mode.load(), expected);
    EXPECT_EQ(page.read().settings->performance->noise_suppression, expected) << "page 6 shows the same";
  }

  // Without the share options the hardware switch changes nothing.
  ASSERT_TRUE(page.click("Аппаратное ускорение (GPU)"));
  // The click has found its switch, as the ASSERT shows, and still the value stays: there are no
  // share options to change.
  EXPECT_TRUE(platform::hardware_video_enabled.load());
  // Default share options are enough; from here on the same click changes both the process-wide
  // flag and the account's preferences.
  page.update([](ChatPreview& view, ViewContext&) { view.share_settings.emplace(); });
  ASSERT_TRUE(page.click("Аппаратное ускорение (GPU)"));
  EXPECT_FALSE(platform::hardware_video_enabled.load());
  EXPECT_FALSE(page.preferences->get().share_options.hardware_acceleration) << "published for the account";
}

// Covers rounding, limits and values that aren't numbers. A load of 6.2 prints 6% and 0.5 rounds
// up to 1%. Not-a-number and negative times print as 0.00, times stop at 1000.00 ms and the load
// at 400%. Tier 7 gets the same name as tier 0.
TEST(AudioVideoPage, TheNoiseSuppressorLineShowsTheChainsFiguresHeldToSaneValues) {
  struct Case {
    std::uint8_t tier;
    float mean, p95, p99, load;
    const char* line;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {
           Case{1, 1.27F, 2.04F, 3.51F, 6.2F, "DPDFNet · DPDFNet2 HR · 1.27 мс (p95 2.04, p99 3.51) · CPU 6%"},
           Case{2, 0, 0, 0, 400, "DPDFNet · Bypass · 0.00 мс (p95 0.00, p99 0.00) · CPU 400%"},
           Case{7, 0.5F, 0.5F, 0.5F, 0.5F, "DPDFNet · DPDFNet8 HR · 0.50 мс (p95 0.50, p99 0.50) · CPU 1%"},
           Case{0, nan, -3, 1e30F, nan, "DPDFNet · DPDFNet8 HR · 0.00 мс (p95 0.00, p99 1000.00) · CPU 0%"},
           Case{0, 1, 1, 1, 1e30F, "DPDFNet · DPDFNet8 HR · 1.00 мс (p95 1.00, p99 1.00) · CPU 400%"},
       }) {
    EXPECT_EQ(noise_suppressor_line(c.tier, c.mean, c.p95, c.p99, c.load), c.line);
  }

  // Drawn under the switch only while a voice session runs with the call settings there.
  platform::NoiseSuppressionStatus& status = platform::noise_suppression_status();
  // The figures are written by hand, as no suppressor runs here. They belong to the whole process,
  // which is why they go back to zero at the end.
  status.active_tier = 1;
  status.mean_ms = 1.27F;
  status.p95_ms = 2.04F;
  status.p99_ms = 3.51F;
  status.load_percent = 6;
  Page page(true);
  page.update([](ChatPreview& view, ViewContext& cx) {
    // Call settings without a voice session: one of the two conditions alone, so the line must be
    // absent.
    view.share_settings = ShareOptions{};
    cx.notify();
  });
  EXPECT_EQ(page.settle().find("#noise-suppressor-line "), std::string::npos) << "no voice session";
  page.update([](ChatPreview& view, ViewContext& cx) {
    // Now both conditions hold and the line must appear.
    view.community_view->voice_session.emplace();
    cx.notify();
  });
  const std::string dump = page.settle();
  const std::size_t line = dump.find("#noise-suppressor-line ");
  ASSERT_NE(line, std::string::npos) << dump;
  // The search begins at the line's element, so the text can't be found in some earlier part of
  // the dump.
  EXPECT_NE(dump.find("DPDFNet · DPDFNet2 HR · 1.27 мс (p95 2.04, p99 3.51) · CPU 6%", line), std::string::npos)
      << dump.substr(line, 300);
  page.update([](ChatPreview& view, ViewContext& cx) {
    // The voice session is still there and just the call settings go, which checks the other
    // condition alone.
    view.share_settings.reset();
    cx.notify();
  });
  EXPECT_EQ(page.settle().find("#noise-suppressor-line "), std::string::npos) << "no call settings";
  status.active_tier = 0;
  status.mean_ms = status.p95_ms = status.p99_ms = status.load_percent = 0.0F;
}

// The page writes the two values on this thread while another reads them without pause, as code
// outside the page may do during a call.
TEST(AudioVideoPageStress, AReaderSeesOnlyWholeValuesWhileThePageFlipsThem) {
  const ProcessWideValues restore;
  Page page(true);
  // Without share options the hardware toggle would do nothing and half of the test would be idle.
  page.update([](ChatPreview& view, ViewContext&) { view.share_settings.emplace(); });
  const veska::testing::BusyCores busy;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> odd{0};
  // Captures `done` and `odd` by reference, so it must be joined before they go. Nothing between
  // here and the join may return early: destroying a thread that is still joinable ends the
  // program.
  std::thread reader([&] {
    while (!done.load()) {
      // Relaxed order is enough, since single values are checked and nothing is concluded about
      // the order of the two switches.
      const std::uint64_t mode = platform::noise_suppression_mode.load(std::memory_order_relaxed);
      if (mode != k_noise_suppression_on && mode != k_noise_suppression_off) odd.fetch_add(1);
      (void)platform::hardware_video_enabled.load(std::memory_order_relaxed);
    }
  });
  // 200 flips bring both switches back to where they began: the first turns suppression off, the
  // last turns it on again.
  for (int flip = 0; flip < 200; ++flip) {
    page.update([](ChatPreview& view, ViewContext& cx) {
      toggle_noise_suppression(view, cx);
      toggle_hardware_video_encoding(view, cx);
    });
  }
  done.store(true);
  // Joined before `odd` is read, so the count is final.
  reader.join();
  EXPECT_EQ(odd.load(), 0U);
  EXPECT_EQ(platform::noise_suppression_mode.load(), k_noise_suppression_on) << "an even number of flips";
  EXPECT_TRUE(platform::hardware_video_enabled.load());
}

}  // namespace audio_video_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
