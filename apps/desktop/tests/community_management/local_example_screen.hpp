#pragma once

// The local example in a headless 1280 × 800 window, its user Алексей
// Петров, shared by the community pages' window tests. Each test adds the
// steps of its own page on top.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dump_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::community_testing {

/// The fixed moment the window's clock shows, in Moscow.
inline const LocalClock::TimePoint k_local_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

inline std::shared_ptr<const LocalClock> fixed_local_clock() { return LocalClock::fixed(k_local_now, "Europe/Moscow"); }

struct LocalExampleScreen {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  /// With no clock the view keeps the system's.
  explicit LocalExampleScreen(std::shared_ptr<const LocalClock> clock = fixed_local_clock()) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        if (clock) args.local_clock = std::move(clock);
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
    window->run_until_idle();
  }

  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  /// The index of the community named `name`.
  [[nodiscard]] std::size_t community(std::string_view name) const {
    for (std::size_t i = 0; i < read().communities.size(); ++i) {
      if (read().communities[i].name == name) return i;
    }
    ADD_FAILURE() << "no community " << name;
    return 0;
  }
  /// Runs `edit` on the view, redraws and lets the window settle.
  void change(const std::function<void(ChatPreview&, ViewContext&)>& edit) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      edit(v, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  [[nodiscard]] std::string dialog() const {
    return testing::dump_subtree(window->dump(), "div#community-dialog ", testing::SubtreeIndent::keep);
  }
  /// Whether the window draws `text` as a whole text.
  [[nodiscard]] bool says(std::string_view text) const {
    return window->dump().find("\"" + std::string(text) + "\"") != std::string::npos;
  }
  /// The dialog's element dump and the window's accessibility tree against
  /// the golden file `name`.
  void expect_golden(const std::string& name) {
    quirn::GoldenLog log;
    log.add("dialog", dialog());
    log.add("a11y", window->dump_accessibility());
    quirn::TestWindow::expect_golden(name, log.text());
  }
};

}  // namespace veska::desktop::chat_preview::community_testing
