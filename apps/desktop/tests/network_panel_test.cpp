// The network status panel, the indicator and its hover card drawn in a
// headless window: golden dumps of the panel's states, the indicator's texts,
// and the indicator opening and the backdrop closing the panel.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/network_status/elements.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {

using network_status::ConnectionSample;
using network_status::ConnectionSamples;

/// A view that draws only the panel over its window.
struct PanelHost {
  // Owned by the view. render passes its address into the panel inputs, so the panel reads these
  // samples in place.
  ConnectionSamples samples;
  bool online = false;
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<PanelHost>&) {
    network_status::LevelInputs inputs{online, false, std::nullopt};
    // The level comes from the samples on each draw, so a case sets only samples and the online
    // flag and never states a level itself.
    const std::uint8_t level = network_status::network_status_level(samples.samples, inputs);
    network_status::PanelInputs panel{&samples, level, online, ecx.viewport_size().height};
    return quirn::div().size_full().child(network_status::network_panel(panel, {}, ecx));
  }
};

// Draws one panel state in its own app and window, and returns the dump taken after the opening
// animation. The checks here are EXPECT because ASSERT needs a function that returns void.
std::string panel_dump(ConnectionSamples samples, bool online) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  auto window = quirn::TestWindow::open(app, {"", 640, 800}, [&](quirn::Window&, quirn::App& a) {
    // Moves the samples into the view, so this callback can build a filled view only once.
    return a.new_entity<PanelHost>([&](quirn::Context<PanelHost>&) { return PanelHost{std::move(samples), online}; });
  });
  window.run_until_idle();
  // The panel rises into place over 150 ms from 8 px below at opacity 0.2.
  const std::string opening = window.dump();
  // The clock has not moved yet, so this dump must show the first frame. Without this check, a
  // panel that appeared with no animation would also pass the next one.
  EXPECT_NE(opening.find("opacity=0.2"), std::string::npos);
  // Exactly the length of the animation: the golden then holds the settled panel and not a frame
  // in between.
  platform->advance_clock(std::chrono::milliseconds(150));
  const std::string open = window.dump();
  EXPECT_EQ(open.find("opacity=0.2"), std::string::npos);
  return open;
}

TEST(NetworkPanelView, Goldens) {
  struct Case {
    const char* golden;
    std::vector<ConnectionSample> samples;
    bool online;
    std::optional<std::string> error;
    bool probing;
  };
  // The finished list has 20 samples: three {0, 0} at the front, then 17 of {1, 40}. The name
  // covers the whole list, although most of its entries are measured ones.
  std::vector<ConnectionSample> failures(17, ConnectionSample{1, 40});
  failures.insert(failures.begin(), 3, ConnectionSample{0, 0});
  const Case cases[] = {
      {"network_panel_local", {}, false, std::nullopt, false},
      {"network_panel_first_probe", {}, true, std::nullopt, true},
      {"network_panel_one_sample", {{1, 40}}, true, std::nullopt, false},
      {"network_panel_jitter", {{1, 100}, {1, 146}}, true, std::nullopt, false},
      {"network_panel_failures", failures, true, std::string("Сервер недоступен"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // Built afresh for each case, because panel_dump takes the samples over by move.
    ConnectionSamples samples;
    samples.samples = c.samples;
    samples.last_error = c.error;
    samples.probe_running = c.probing;
    // The label is set only for an online case that has samples, so the first-probe golden is
    // drawn without one, as is the local golden.
    if (c.online && !c.samples.empty()) samples.server_label = "chat.example.org";
    samples.panel_open = true;
    quirn::TestWindow::expect_golden(c.golden, panel_dump(std::move(samples), c.online));
  }
}

// Levels 0 to 3 give no text, even with a sample. At level 4 the newest sample decides: {1, 183}
// gives its milliseconds, {0, 0} the words for a bad network. Level 5 gives the same text with or
// without a sample.
TEST(NetworkIndicator, Texts) {
  struct Case {
    std::uint8_t level;
    std::optional<ConnectionSample> newest;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt},         {1, std::nullopt, std::nullopt},
      {2, ConnectionSample{1, 20}, std::nullopt}, {3, ConnectionSample{1, 120}, std::nullopt},
      {4, ConnectionSample{1, 183}, "183 мс"}, {4, ConnectionSample{0, 0}, "Плохая сеть"},
      {5, ConnectionSample{0, 0}, "Нет сети"}, {5, std::nullopt, "Нет сети"},
  };
  // The level is a std::uint8_t, which a stream would print as a character, hence the cast to int.
  for (const auto& c : cases) EXPECT_EQ(network_status::indicator_text(c.level, c.newest), c.text) << int(c.level);
}

/// The local example's chat screen with its own title bar.
struct Screen {
  // The app is created from the platform, so platform must stay declared before app: members are
  // initialised in declaration order.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // ASSERT cannot be used in a constructor, so a failed init is recorded and the setup goes on.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // The entity is kept in view as well as returned to the window, so that ring() can read the
      // state behind what is drawn.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.custom_titlebar = true;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", false};
        // A fixed clock and zone keep the view from depending on the time and time zone of the
        // machine that runs the test.
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    window->run_until_idle();
  }
  // Reads through the app on each call, so it shows the state after the latest event.
  [[nodiscard]] const ConnectionSamples& ring() const { return app->read(view).connection_samples; }
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Optional because the window can be opened only after the UI is initialised in the constructor
  // body. Declared last, it is destroyed first, before the view handle and the app.
  std::optional<quirn::TestWindow> window;
};

TEST(NetworkIndicator, HoverShowsTheCardAndAClickOpensThePanel) {
  Screen screen;
  auto& w = *screen.window;
  const std::string before = w.dump();
  // The rest of the test points at the indicator, so it stops here if the indicator is not drawn.
  ASSERT_NE(before.find("titlebar-network-indicator"), std::string::npos);
  EXPECT_EQ(before.find("network-hover-popover"), std::string::npos);

  // This point must lie on the indicator in the title bar. A layout change that moves the
  // indicator breaks both the hover and the click below.
  w.mouse_move({18, 16});
  w.run_until_idle();
  EXPECT_TRUE(screen.ring().indicator_hovered);
  const std::string hovered = w.dump();
  EXPECT_NE(hovered.find("network-hover-popover"), std::string::npos);
  EXPECT_NE(hovered.find("\"Локальный режим\""), std::string::npos);
  EXPECT_EQ(hovered.find("\"Пинг\""), std::string::npos) << "no figures in the local example";
  EXPECT_NE(hovered.find("\"Нажмите для подробностей\""), std::string::npos);

  // The pointer has not left the indicator, yet opening the panel must clear the hover flag, or
  // the card would be drawn together with the panel.
  w.click({18, 16});
  w.run_until_idle();
  EXPECT_TRUE(screen.ring().panel_open);
  EXPECT_FALSE(screen.ring().indicator_hovered);
  const std::string open = w.dump();
  EXPECT_NE(open.find("network-status-modal"), std::string::npos);
  EXPECT_EQ(open.find("network-hover-popover"), std::string::npos);
  EXPECT_EQ(open.find("network-probe-now"), std::string::npos) << "no probe in the local example";

  // Four pixels from the left and bottom edges of the 1280 by 800 window, well clear of the panel.
  w.click({4, 796});  // the backdrop
  w.run_until_idle();
  EXPECT_FALSE(screen.ring().panel_open);
  EXPECT_EQ(w.dump().find("network-status-modal"), std::string::npos);
}

TEST(ConnectionStatusLabel, KeepsItsIdWhenEmpty) {
  struct Host {
    std::string text;
    quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Host>&) {
      return quirn::div().child(connection_status_label(text));
    }
  };
  // Each text gets a new app and window, so the second pass cannot find an element left from the
  // first.
  for (const std::string text : {"Загрузка истории…", ""}) {
    auto platform = std::make_shared<quirn::TestPlatform>();
    auto app = quirn::App::create(platform);
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    auto window = quirn::TestWindow::open(app, {"", 300, 100}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<Host>([&](quirn::Context<Host>&) { return Host{text}; });
    });
    window.run_until_idle();
    const std::string dump = window.dump();
    EXPECT_NE(dump.find("div#connection-status"), std::string::npos) << dump;
    // With no text there is nothing quoted to look for. The id above and the colour below are
    // still required in both passes.
    if (!text.empty()) {
      EXPECT_NE(dump.find("\"" + text + "\" "), std::string::npos) << dump;
    }
    EXPECT_NE(dump.find("#B8BAC0"), std::string::npos) << dump;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
