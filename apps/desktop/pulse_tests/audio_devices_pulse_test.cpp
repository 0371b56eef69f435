// Page 5 against a real sound server (the private daemon of the platform's
// with_private_pulse.sh) with a second null sink loaded beside the
// wrapper's: the speakers' list is read through the program's own device
// source and holds both sinks after the default entry, and the one chosen
// by a click is stored in the account's preferences.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/settings/audio_video_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

constexpr const char* k_second_sink = "Вторые динамики";

/// Loads a second null sink for the test's span and unloads that module after.
class SecondSink {
 public:
  SecondSink() {
    // The module's argument quotes the property list, which quotes the description.
    const std::string command = std::string("pactl load-module module-null-sink sink_name=veska_second_sink "
                                            "\"sink_properties='device.description=\\\"") +
                                k_second_sink + "\\\"'\"";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) module = std::string(line, std::strcspn(line, "\n"));
      if (::pclose(out) != 0) module.clear();
    }
  }
  ~SecondSink() {
    if (!module.empty()) (void)std::system(("pactl unload-module " + module).c_str());
  }
  SecondSink(const SecondSink&) = delete;
  SecondSink& operator=(const SecondSink&) = delete;
  /// The loaded module's index, empty when it did not load.
  std::string module;
};

TEST(AudioDevicesPulse, BothSinksAreListedAndTheChosenOneIsStored) {
  SecondSink sink;
  ASSERT_FALSE(sink.module.empty()) << "pactl could not load the second sink";
  testing::OnlineFixture f;
  auto preferences = runtime::Watch<Preferences>::channel({}).first;
  ASSERT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
  auto window = quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& app) {
    f.view = app.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.online = true;
      args.online_setup = f.setup();
      args.online_setup.http_options.system_roots = false;
      return ChatPreview::new_view(std::move(args), cx);
    });
    return *f.view;
  });
  f.update([&](ChatPreview& view, ViewContext& cx) {
    view.online->session = testing::test_session();
    ChatEntry chat;
    chat.composer = message_tools::composer::new_composer_input(view, 0, true, true, cx);
    chat.title = "Избранное";
    chat.favourites = true;
    view.chats.push_back(std::move(chat));
    view.shared_preferences.emplace(preferences);
    // The program's own source: the system's devices from the sound server.
    view.media_device_source = shell::system_media_devices;
    view.animations_enabled = false;
    open_settings(view, window.window(), cx);
    select_settings_page(view, k_audio_video_page, window.window(), cx);
  });
  const auto settle = [&] {
    window.run_until_idle();
    window.draw();
    return window.dump();
  };
  const auto click = [&](const std::string& id) {
    const auto at = desktop::testing::find_centre(settle(), "div#" + id + " ");
    if (!at) return false;
    window.click(*at);
    settle();
    return true;
  };
  ASSERT_TRUE(click("media-device-1")) << settle();
  const std::vector<std::string> options = f.read().settings->window->audio_video->options;
  ASSERT_EQ(options.size(), 3U) << "the default entry and the two sinks";
  EXPECT_EQ(options[0], "Динамики по умолчанию");
  const auto second = std::find(options.begin(), options.end(), k_second_sink);
  ASSERT_NE(second, options.end());

  ASSERT_TRUE(click("media-device-option-" + std::to_string(second - options.begin()))) << settle();
  EXPECT_EQ(preferences.get().audio_output_device, k_second_sink);
  EXPECT_EQ(f.read().selected_output_device, k_second_sink);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::settings
