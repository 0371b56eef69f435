/*
 * Sets up what the profile page tests share: Page owns a test platform, an app and a headless
 * window showing a ChatPreview, and lets a test change the view, draw it and click elements by id.
 * Building a Page runs the caller's shaping function before the settings open, so the chosen page
 * opens over the shaped data. A change made in an update shows in the dump only after the next
 * draw.
 */
#pragma once

// The local example's 1280×800 headless window with the settings open on
// one of the own profile's pages, nothing animated, and a profile to show.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::profile_pages {

using veska::desktop::testing::find_centre;

inline NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  // A fixed moment and time zone make today's date the same on every run, which tests that compare
  // dates with today depend on.
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

// The id has to be a well-formed UUID, as the parse result is dereferenced without a check.
inline client_core::account::FeaturedServer server(std::string id, std::string name, std::string description = {}) {
  return client_core::account::FeaturedServer{*protocol::Uuid::parse(id), std::move(name), std::move(description),
                                              std::nullopt};
}

/// The local example with the settings open on the own profile page.
struct Page {
  // Declared before `app`, which is created from it: members are initialized in this order.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  // Optional because the window opens in the constructor's body, after the UI is initialized.
  std::optional<quirn::TestWindow> window;

  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  /// `shape` edits the view before settings page `page` opens (its profile, its account).
  template <class F>
  explicit Page(F&& shape, std::uint8_t page = settings::k_own_profile_page) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // Creating the view in the callback also fills `view`, which the update below relies on.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      shape(v);
      settings::open_settings(v, window->window(), cx);
      settings::select_settings_page(v, page, window->window(), cx);
    });
    draw();
  }
  const ChatPreview& read() const { return app->read(view); }
  std::string draw() {
    // Pending work is finished first, so the frame and its dump show the settled state.
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  bool click(const std::string& id) {
    // Draws first, so the click lands where the element is now. An id that isn't found gives
    // false, and no click is sent.
    const auto at = find_centre(draw(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    draw();
    return true;
  }
  [[nodiscard]] std::string clipboard_text() {
    const auto content = platform->read_from_clipboard();
    // An empty clipboard and a first entry that isn't text both read as an empty string.
    if (!content || content->entries.empty()) return {};
    const auto* text = std::get_if<quirn::ClipboardText>(&content->entries.front());
    return text != nullptr ? text->text : std::string();
  }
};


/// A profile with both names, an about text, a birthday and two featured servers.
inline void shape_profile(ChatPreview& v) {
  // Fills the existing record if there is one, so fields not set here keep their values.
  PreviewProfile& profile = v.profiles->preview_profile ? *v.profiles->preview_profile : v.profiles->preview_profile.emplace();
  profile.username = "alexey";
  profile.first_name = "Алексей";
  profile.last_name = "Петров";
  profile.bio = "Пишу музыку";
  profile.birthday = "09.05.1991";
  profile.featured_servers = {server("11111111-1111-4111-8111-111111111111", "Гитаристы", "Аккорды и табы"),
                              server("22222222-2222-4222-8222-222222222222", "Без описания")};
}

}  // namespace veska::desktop::chat_preview::profile_pages
