// The settings pages the window draws itself, in the local example's
// 1280×800 headless window: the index's entries and its shut privacy
// entry, the about page's version and documents, the account menu's rows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "veska/desktop/about/legal.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace pages_test {

using veska::desktop::testing::find_centre;

NewViewArgs local_args() {
  NewViewArgs args;
  // The account and the clock are fixed, so names and times in the goldens do not change between
  // runs.
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The local example with the settings open on `page`, nothing animated.
struct Settings {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  // `decltype(auto)` passes the callback's result on exactly as `update_entity` returns it,
  // references included.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  explicit Settings(std::uint8_t page, bool profile = true) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      // The profile is removed before the settings open, so their first drawing is already without
      // it.
      if (!profile) v.profiles->preview_profile.reset();
      open_settings(v, window->window(), cx);
      // For the account menu nothing is selected, and the page that `open_settings` shows stays.
      if (page != k_account_menu_page) select_settings_page(v, page, window->window(), cx);
    });
    // Drawn once here, so a test may read `window->dump()` straight after construction.
    draw();
  }
  const SettingsWindow& record() const {
    // Looked up anew on each call. The result refers into the view's state, so tests call
    // `record()` again after a click or an update instead of keeping it.
    const auto& shown = app->read(view).settings->window;
    EXPECT_TRUE(shown.has_value());
    return *shown;
  }
  std::string draw() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  /// Clicks the middle of `div#id`; false when it is not drawn.
  bool click(const std::string& id) {
    const auto at = find_centre(draw(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    // Drawing again lets the click take effect, so `record()` and the dump are current when this
    // returns.
    draw();
    return true;
  }
};

/// One page's content alone in a 508 px column, as the card's page area
/// holds it: the index (its focus handles made here), or the about page
/// with `legal_document` open.
struct PageHost {
  static constexpr std::string_view k_type_name = "pages_test::PageHost";
  quirn::Entity<ChatPreview> view;
  std::uint8_t page = k_index_page;
  std::uint8_t legal_document = k_no_legal_document;
  // One handle for each index entry, filled by the test that builds the host. They live here
  // rather than in `render`, so an entry keeps the same handle from one drawing to the next.
  std::vector<quirn::FocusHandle> entry_focus{};
  quirn::ScrollHandle scroll{};
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<PageHost>& cx) {
    quirn::Div area = quirn::div().id("page-area").w(508).h(700).flex().flex_col().text_size(14).text_color(quirn::rgb(0xFFFFFF));
    // The page functions work on the chat preview and its context, so the host enters that entity
    // from within its own rendering.
    cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      if (page == k_index_page) {
        area.child(render_settings_index(chat, entry_focus, scroll, vcx));
      } else {
        // The about page gets only a weak handle to the view, while the index above reads the chat
        // itself.
        area.child(render_about_page(legal_document, scroll, vcx.weak_entity()));
      }
    });
    return quirn::AnyElement(std::move(area));
  }
};

TEST(SettingsPages, IndexAboutAndADocumentGoldens) {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  std::optional<quirn::Entity<ChatPreview>> view;
  std::optional<quirn::Entity<PageHost>> host;
  quirn::TestWindow window = quirn::TestWindow::open(app, {"", 520, 720}, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
    // The assignment keeps the host for `show` and at the same time yields the entity returned as
    // the window's root. The view has to exist first, since the host stores a handle to it.
    return *(host = a.new_entity<PageHost>([&](quirn::Context<PageHost>&) {
      PageHost made{*view};
      for (std::size_t i = 0; i < k_index_entry_count; ++i) made.entry_focus.push_back(a.focus_handle());
      return made;
    }));
  });
  const auto show = [&](std::uint8_t page, std::uint8_t document, bool profile) {
    app->update_entity(*view, [&](ChatPreview& v, ViewContext&) {
      // This works in one direction only: passing `true` later does not bring the profile back.
      // The step without a profile therefore has to stay the last one.
      if (!profile) v.profiles->preview_profile.reset();
    });
    app->update_entity(*host, [&](PageHost& h, quirn::Context<PageHost>& cx) {
      h.page = page;
      h.legal_document = document;
      // The fields are plain members, so the host has to announce the change to be rendered again.
      cx.notify();
    });
    window.run_until_idle();
    window.draw();
  };
  quirn::GoldenLog log;
  show(k_index_page, k_no_legal_document, true);
  log.add("the index", window.dump());
  log.add("the index, accessibility", window.dump_accessibility());
  show(k_about_page, k_no_legal_document, true);
  log.add("the about page", window.dump());
  log.add("the about page, accessibility", window.dump_accessibility());
  // Document 3 is the contacts text, opened here by its number without a click on its row.
  show(k_about_page, 3, true);
  log.add("the contacts document", window.dump());
  log.add("the contacts document, accessibility", window.dump_accessibility());
  show(k_index_page, k_no_legal_document, false);
  log.add("the index without the own profile, accessibility", window.dump_accessibility());
  quirn::TestWindow::expect_golden("settings_pages", log.text());
}

TEST(SettingsIndex, EachEntrySwitchesToItsPage) {
  for (const IndexEntry& entry : settings_index_entries()) {
    SCOPED_TRACE(static_cast<int>(entry.page));
    // A new window for each entry, so each click starts from the index and not from the page
    // opened before.
    Settings s(k_index_page);
    ASSERT_TRUE(s.click("settings-section-" + std::to_string(entry.page))) << s.window->dump();
    EXPECT_EQ(s.record().page, entry.page);
    // The page number is part of the scroll area's id, and the space after it keeps page 1 from
    // matching a page 10.
    EXPECT_NE(s.window->dump().find("div#settings-scroll-" + std::to_string(entry.page) + " "), std::string::npos)
        << "the page area of the entry's page";
    if (entry.page == k_devices_page) {
      // Without a signed-in identity the sessions page is the example's one card.
      const std::string area = s.window->dump();
#if defined(_WIN32)
      // The quotes are part of the search, so the whole text has to match and not just a piece of
      // a longer one.
      EXPECT_NE(area.find("\"Veska для Windows\""), std::string::npos) << area;
#else
      EXPECT_NE(area.find("\"Veska для Linux\""), std::string::npos) << area;
#endif
      EXPECT_NE(area.find("\"Текущий сеанс · пример\""), std::string::npos) << area;
    }
  }
}

TEST(SettingsIndex, WithoutTheOwnProfileThePrivacyEntryIsShutAndTabPassesIt) {
  Settings s(k_index_page, false);
  const std::string spoken = s.window->dump_accessibility();
  const std::size_t privacy = spoken.find("name=\"Конфиденциальность и безопасность\"");
  ASSERT_NE(privacy, std::string::npos) << spoken;
  // Only the rest of the entry's own line is searched, so the same words on another entry cannot
  // satisfy the check. If no newline follows, the length is very large and `substr` stops at the
  // end of the string.
  EXPECT_NE(spoken.substr(privacy, spoken.find('\n', privacy) - privacy).find("Раздел ещё не подключён"),
            std::string::npos)
      << spoken;
  // True means only that the entry is drawn and was clicked. That it is shut shows in the page
  // staying the index.
  EXPECT_TRUE(s.click("settings-section-9"));
  EXPECT_EQ(s.record().page, k_index_page) << "a click on the shut entry does nothing";
  // From "Оформление" (entry 4) Tab goes straight to "Активные сессии" (entry 6).
  s.window->cx().focus_by_keyboard(s.record().index_focus[4]);
  s.draw();
  s.window->keystroke("tab");
  s.draw();
  // One Tab leads from handle 4 to handle 6; handle 5, the shut privacy entry, is passed over.
  EXPECT_TRUE(s.window->is_focused(s.record().index_focus[6]));
}

TEST(AboutPage, ShowsTheVersionAndEveryDocumentOpensFromItsRowAndBackClosesIt) {
  Settings s(k_about_page);
  const std::string page = s.window->dump();
  // The expected text is built from the built-in version constant, so a new version needs no
  // change here.
  EXPECT_NE(page.find("\"Veska " + std::string(updates::k_builtin_version_text) + "\""), std::string::npos) << page;
  // All documents go through one window, so each round also depends on the one before having
  // returned to the about page.
  for (std::uint8_t document = 0; document < about::k_legal_document_count; ++document) {
    SCOPED_TRACE(static_cast<int>(document));
    ASSERT_TRUE(s.click("legal-link-" + std::to_string(document)));
    EXPECT_EQ(s.record().legal_document, document);
    const std::string reader = s.window->dump();
    EXPECT_NE(reader.find("div#legal-reader-" + std::to_string(document) + " "), std::string::npos) << reader;
    // The document takes the place of the about page instead of lying over it.
    EXPECT_EQ(reader.find("div#about-page "), std::string::npos) << "the reader alone";
    EXPECT_NE(reader.find("\"" + std::string(about::legal_document_title(document)) + "\""), std::string::npos)
        << "the document's title heads the card";
    // Going back is called directly and closes one level only: the document goes, the about page
    // stays, and the index is not reached.
    s.update([&](ChatPreview& v, ViewContext& cx) { settings_go_back(v, s.window->window(), cx); });
    EXPECT_EQ(s.record().legal_document, k_no_legal_document);
    EXPECT_EQ(s.record().page, k_about_page);
    // Drawn anew before searching, because `update` alone leaves the last drawing as it was.
    EXPECT_NE(s.draw().find("div#about-page "), std::string::npos);
  }
}

}  // namespace pages_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
