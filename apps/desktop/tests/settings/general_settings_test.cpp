// Pages 4 and 11 in the local example's 1280×800 headless window, with the
// storage settings, the media cache and the downloads folder in a private
// data folder: what the pages show for stored values, the choices as the
// preferences store them, and the storage section's actions on real files.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/media_cache.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace general_settings_test {
namespace fs = std::filesystem;
using media::downloads::DownloadsSandbox;
using media::downloads::record_download;
using media::downloads::sparse_file;
using media::downloads::write_file;
using veska::desktop::testing::find_centre;

/// Sets environment variables for one test and puts them back.
class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  ~EnvironmentScope() {
    // Backwards, so that a name set twice ends with its first value: the later record restores the
    // middle value, then the earlier one restores the original.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      // A variable that was not set is removed again; an empty value would not be the same thing
      // to code that asks whether it exists.
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }
  // A copy would put the same values back a second time, possibly over what another scope has set
  // since.
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
    // name is kept as a pointer, so it must outlive the scope; the tests pass literals.
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// A made-up account and a fixed clock in a named zone, so that the view needs no sign-in and its
// times do not depend on the machine.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The local example with the settings open on `page`, nothing animated.
struct Page {
  // The members are destroyed from the last to the first: the window goes before the view's
  // handle, the app and the platform it runs on.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  // Runs `fn` on the view with its context and passes the result on unchanged, a reference
  // included.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  explicit Page(std::uint8_t page = k_general_page) {
    // The interface library and its fonts are set up before the window opens, since the first
    // layout needs them.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // The view is created while the window opens, and its handle is kept so that update() and
      // general() can reach it afterwards.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, page, window->window(), cx);
    });
    // Entering a page queues work such as reading usage; it runs here, so a test starts from a
    // page at rest.
    settle();
  }
  // Looks the state up anew on each call, so a caller sees the current one after a switch of
  // pages. It requires that the general settings have been created, which opening page 4 or 11
  // does.
  const GeneralSettings& general() const {
    const GeneralSettings* held = app->read(view).settings->general.get();
    EXPECT_NE(held, nullptr);
    return *held;
  }
  /// Runs the queued and background work (the jobs report through the main queue), then draws.
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  /// Runs until `done` holds (a test fails after 5 s), then draws.
  void wait_for(const std::function<bool(const GeneralSettings&)>& done, std::string_view what) {
    // Queued work often meets the condition already, and the timed wait is then skipped. A
    // condition that holds from an earlier action ends the wait at once, so a test clears an old
    // status before it waits for a new one.
    window->run_until_idle();
    if (!done(general())) platform->run_until([&] { return done(general()); }, std::chrono::seconds(5));
    EXPECT_TRUE(done(general())) << what;
    window->draw();
  }
  /// Scrolls the storage section (the page's fourth) into view.
  void show_storage() {
    // The list is laid out first, because scrolling to an item needs its place. Item 3 is the
    // fourth section, counted from zero. The handle is a copy, yet it moves the page's own list;
    // the refresh and second draw then make the new position visible to the searches.
    window->draw();
    quirn::ScrollHandle scroll = general().sections.scroll;
    scroll.scroll_to_item(3);
    window->window().refresh();
    window->run_until_idle();
    window->draw();
  }
  bool click_option(std::string_view label, std::size_t index) {
    show_storage();
    const std::string dump = window->dump();
    // The lists all name their options `option-N`, so the dump is cut at the list with this label
    // and the first match after it is taken. The index must exist in that list, or the search
    // would run on into the next one.
    const std::size_t list = dump.find("div#preference-choices." + std::string(label) + " ");
    if (list == std::string::npos) return false;
    const auto at = find_centre(dump.substr(list), "div#option-" + std::to_string(index) + " ");
    if (!at) return false;
    window->click(*at);
    window->run_until_idle();
    return true;
  }
  /// Clicks `div#id`, in the storage section unless `storage` is false.
  bool click(const std::string& id, bool storage = true) {
    // A click lands on what is in view. The autostart row lies outside the storage section, so its
    // tests pass false to keep the page where it is.
    if (storage) show_storage();
    window->draw();
    const auto at = find_centre(window->dump(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    window->run_until_idle();
    return true;
  }
};

TEST(GeneralSettings, StoredLimitsSelectTheirOptionsAndOtherValuesFallBackOnlyOnScreen) {
  const std::optional<std::uint64_t> none;
  struct Case {
    std::optional<std::uint64_t> stored;
    std::size_t media;
    std::size_t downloads;
  };
  // No value means no limit: the last cache option, 6, but the first downloads option, 0. The
  // first size, 250 MiB, is offered for the cache and not for downloads. 3 GiB is in neither list:
  // the cache shows 3, its 2 GiB default, and downloads show 0.
  const Case cases[] = {
      {none, 6, 0},           {262'144'000ULL, 0, 0},       {524'288'000ULL, 1, 1},
      {2'147'483'648ULL, 3, 3}, {3'221'225'472ULL, 3, 0},   {10'737'418'240ULL, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_cache_limit_index(c.stored), c.media) << c.stored.value_or(0);
    EXPECT_EQ(downloads_limit_index(c.stored), c.downloads) << c.stored.value_or(0);
  }
  // The last two digits decide first: 11 to 14 take "файлов", which is why 111 does too. Otherwise
  // the last digit counts: 1 gives "файл", as in 21, and 2 to 4 give "файла", as in 22 and 1002.
  const std::pair<std::uint64_t, std::string_view> words[] = {
      {0, "0 файлов"}, {1, "1 файл"},     {2, "2 файла"},       {5, "5 файлов"},     {11, "11 файлов"},
      {14, "14 файлов"}, {21, "21 файл"}, {22, "22 файла"},   {111, "111 файлов"}, {1002, "1002 файла"},
  };
  for (const auto& [count, text] : words) EXPECT_EQ(file_count_text(count), text);
  // 1280 bytes are 1.25 KiB, halfway between 1.2 and 1.3.
  EXPECT_EQ(media::downloads::format_byte_size(1280), "1.2 КБ") << "an exact half goes to the even digit";

  DownloadsSandbox box;
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the page reads it.
  std::ofstream(box.data() / "storage-settings-v1.json")
      << R"({"media_cache_quota_bytes":3221225472,"downloads_quota_bytes":3221225472})";
  Page page;
  EXPECT_EQ(page.general().media_cache_limit.selected, 3U);
  EXPECT_EQ(page.general().downloads_limit.selected, 0U);
  // Showing a fallback must not write it: a user who only opens the page would otherwise lose a
  // limit set elsewhere.
  EXPECT_EQ(media::downloads::StorageConfig::load().downloads_quota_bytes, 3'221'225'472ULL) << "the file keeps it";
  std::ofstream(box.data() / "storage-settings-v1.json") << R"({"downloads_quota_bytes":null})";
  // The file is read when the page is entered, so the test goes to the index and back to have the
  // new contents taken up.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_general_page, page.window->window(), cx);
  });
  EXPECT_EQ(page.general().media_cache_limit.selected, 3U) << "no key: the default 2 GiB";
  // A null is a stored choice of no limit, while a missing key means that nothing was chosen; the
  // two must not be read alike.
  std::ofstream(box.data() / "storage-settings-v1.json") << R"({"media_cache_quota_bytes":null})";
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_general_page, page.window->window(), cx);
  });
  EXPECT_EQ(page.general().media_cache_limit.selected, 6U) << "null: no limit";
}

TEST(GeneralSettings, StoredChoicesAreReadBackAndWrittenWithASecondPositionOfZero) {
  DownloadsSandbox box;
  Page page;
  page.update([&](ChatPreview& v, ViewContext&) {
    GeneralSettings& general = *v.settings->general;
    EXPECT_FALSE(general.online);
    GeneralValues stored;
    // The numbers lie beyond the lists' ends, as a newer or damaged store might hold them.
    // Language 5 comes out as 1, date format 7 as 2 and time format 3 as 1, so no list is left
    // with a selection it cannot draw.
    stored.selected = {5, 9, 7, 3};
    stored.voice_overlay = false;
    general.apply_values(stored);
    // Taking in stored values is what marks the settings as belonging to an account; before it
    // they were local.
    EXPECT_TRUE(general.online);
    EXPECT_EQ(general.choices[k_language_choice].selected, 1U);
    EXPECT_EQ(general.choices[k_date_format_choice].selected, 2U);
    EXPECT_EQ(general.choices[k_time_format_choice].selected, 1U);
    const GeneralValues values = general.preference_values();
    // What goes back is the selection after correction, not the numbers read. The second position
    // is written as 0 although 9 was stored there.
    EXPECT_EQ(values.selected, (std::array<std::uint64_t, 4>{1, 0, 2, 1}));
    EXPECT_FALSE(values.voice_overlay);
    // These two switches were not set above and come out as on and off.
    EXPECT_TRUE(values.hide_rail_items_in_chat_list);
    EXPECT_FALSE(values.spelling);
  });
}

TEST(GeneralSettings, TheLanguagePageOffersEnglishOnlyWithoutAnAccount) {
  DownloadsSandbox box;
  Page page(k_language_page);
  struct Case {
    bool online;
    std::size_t selected;
    std::string_view title;
    bool english_note;
  };
  // Without an account the second choice really switches the page to English. With one, the same
  // choice stays selected but the titles remain Russian, and a note says why.
  const Case cases[] = {
      {false, 0, "Язык интерфейса", false},
      {false, 1, "Interface language", false},
      {true, 1, "Язык интерфейса", true},
  };
  for (const Case& c : cases) {
    page.update([&](ChatPreview& v, ViewContext& cx) {
      // The state is set by hand, so the view has to be notified or the next draw could show the
      // old frame.
      v.settings->general->online = c.online;
      v.settings->general->choices[k_language_choice].selected = c.selected;
      cx.notify();
    });
    const std::string dump = page.settle();
    EXPECT_NE(dump.find(std::string(c.title)), std::string::npos) << c.title;
    // Compares presence with the expectation, so a note that appears in the wrong case fails as
    // well as one that is absent.
    EXPECT_EQ(dump.find("Интерфейс пока доступен только на русском") != std::string::npos, c.english_note) << c.title;
    EXPECT_EQ(dump.find("Скрывать из основного списка"), std::string::npos) << "the language page shows its choice only";
  }
}

TEST(GeneralSettings, PageGoldens) {
  DownloadsSandbox box;
  // A fixed home without a `user-dirs.dirs`, so the default folder reads the same on every machine.
  EnvironmentScope env;
  // The scope is declared before the page and so outlives it: the page does not see the real home
  // at any point.
  env.set("HOME", "/home/veska-test");
  env.set("XDG_CONFIG_HOME", "/nonexistent-veska-config");
  // An empty object leaves every storage setting at its default.
  std::ofstream(box.data() / "storage-settings-v1.json") << "{}";
  Page page;
  quirn::GoldenLog log;
  log.add("the general page", page.settle());
  log.add("the general page, accessibility", page.window->dump_accessibility());
  page.update([&](ChatPreview& v, ViewContext& cx) {
    GeneralSettings& general = *v.settings->general;
    // The custom folder, the armed button, the status and the warning are set together, to record
    // in one picture what would otherwise take several actions. The folder need not exist, since
    // it is only shown.
    general.config.downloads_dir = fs::path("/srv/veska/загрузки");
    general.clear_armed = true;
    general.status = "Кэш очищен (2 файла)";
    general.notice = "Очистка этой папки отключена для защиты файлов.";
    cx.notify();
  });
  // Drawn without running the queue first, so no pending work comes between the state set by hand
  // and the record.
  page.window->draw();
  log.add("a custom folder, the clearing armed, a status and a warning", page.window->dump());
  log.add("a custom folder, the clearing armed, a status and a warning, accessibility",
          page.window->dump_accessibility());
  page.update([&](ChatPreview& v, ViewContext& cx) { select_settings_page(v, k_language_page, page.window->window(), cx); });
  log.add("the language page", page.settle());
  log.add("the language page, accessibility", page.window->dump_accessibility());
  // The log is compared as a whole at the end, so the order in which the steps were added is part
  // of the golden.
  quirn::TestWindow::expect_golden("general_settings_pages", log.text());
}

TEST(GeneralSettings, ClearingTheCacheDeletesOnlyItsFilesAndSaysHowMany) {
  DownloadsSandbox box;
  const fs::path cache = box.data() / "media-cache";
  // A folder whose name begins like a cache file's: the prefix alone must not be enough to delete
  // something.
  fs::create_directories(cache / "thumb-folder");
  write_file(cache / "thumb-a", "aa");
  write_file(cache / "full-b", "bbb");
  write_file(cache / "other", "c");
  Page page;
  ASSERT_TRUE(page.click("clear-media-cache-btn"));
  // Files are deleted in the background, and the status appears with the result.
  page.wait_for([](const GeneralSettings& g) { return g.status.has_value(); }, "the cache clearing");
  EXPECT_EQ(page.general().status, "Кэш очищен (2 файла)");
  EXPECT_TRUE(fs::exists(cache / "other"));
  EXPECT_TRUE(fs::exists(cache / "thumb-folder"));
  EXPECT_FALSE(fs::exists(cache / "thumb-a"));
  // The file `other` is still in the folder, but usage covers the cache's own files, so both
  // figures are zero.
  EXPECT_EQ(page.general().cache_usage, (std::array<std::uint64_t, 2>{0, 0}));

  // The first clearing's status would satisfy the next wait at once, before the second clearing
  // has reported.
  page.update([](ChatPreview& v, ViewContext&) { v.settings->general->status.reset(); });
  ASSERT_TRUE(page.click("clear-media-cache-btn"));
  page.wait_for([](const GeneralSettings& g) { return g.status.has_value(); }, "the second clearing");
  // An empty cache gets a text of its own instead of a count of zero files.
  EXPECT_EQ(page.general().status, "Кэш медиа уже пуст");
}

TEST(GeneralSettings, ClearingDownloadsArmsForFiveSecondsOfTheLatestArmingThenClears) {
  DownloadsSandbox box;
  sparse_file(box.downloads() / "recorded.bin", 1000, 1'700'000'000);
  // The index entry is what makes a file one that may be deleted. The second file lies in the same
  // folder without an entry and has to survive.
  record_download(box.index(), box.downloads() / "recorded.bin");
  write_file(box.downloads() / "not-ours.txt", "kept");
  Page page;
  const auto armed = [&] { return page.general().clear_armed; };
  ASSERT_TRUE(page.click("clear-downloads-dir-btn"));
  EXPECT_TRUE(armed());
  EXPECT_TRUE(fs::exists(box.downloads() / "recorded.bin")) << "the first click deletes nothing";
  EXPECT_NE(page.settle().find("Подтвердить очистку"), std::string::npos);
  // 4.9 s is just inside the five seconds; the 200 ms that follow bring it to 5.1 s, just outside.
  page.platform->advance_clock(std::chrono::milliseconds(4900));
  EXPECT_TRUE(armed());
  page.platform->advance_clock(std::chrono::milliseconds(200));
  EXPECT_FALSE(armed()) << "5 s without a second click";
  EXPECT_NE(page.settle().find("Очистить загрузки Veska"), std::string::npos);

  // Arm, disarm by choosing a limit, arm again: the first timer must not end the second arming.
  ASSERT_TRUE(page.click("clear-downloads-dir-btn"));
  // Counted from the first arming: the limit disarms at 3 s and the second arming follows at once.
  // After another 2.5 s it is 5.5 s, past the first timer's end at 5 s but before the second's at
  // 8 s.
  page.platform->advance_clock(std::chrono::seconds(3));
  // The limit chosen is 10 GiB and the one recorded file has 1000 bytes, so the choice disarms
  // without deleting anything.
  ASSERT_TRUE(page.click_option("Лимит папки загрузок", 5));
  EXPECT_FALSE(armed()) << "a downloads limit disarms";
  ASSERT_TRUE(page.click("clear-downloads-dir-btn"));
  page.platform->advance_clock(std::chrono::milliseconds(2500));
  EXPECT_TRUE(armed()) << "the first arming's timer ran out, the second's not";
  // The second click while armed is the one that deletes.
  ASSERT_TRUE(page.click("clear-downloads-dir-btn"));
  page.wait_for([](const GeneralSettings& g) { return g.status.has_value(); }, "the downloads clearing");
  EXPECT_EQ(page.general().status, "Удалены локальные загрузки Veska (1 файл)");
  EXPECT_FALSE(fs::exists(box.downloads() / "recorded.bin"));
  EXPECT_TRUE(fs::exists(box.downloads() / "not-ours.txt"));
}

TEST(GeneralSettings, ALimitDeletesTheOldestRecordedDownloadsAndArrowsApplyEveryOptionPassed) {
  DownloadsSandbox box;
  constexpr std::uint64_t k_mib = 1024 * 1024;
  // Four files of 200 MiB, one second apart, so part-0 is the oldest. They are sparse: the sizes
  // count in full but take next to no disk space.
  for (int i = 0; i < 4; ++i) {
    const fs::path file = box.downloads() / ("part-" + std::to_string(i));
    sparse_file(file, 200 * k_mib, 1'700'000'000 + i);
    record_download(box.index(), file);
  }
  Page page;
  // The scan has to see all four files first, so that the usage shown is known when the limit is
  // chosen.
  page.wait_for([&](const GeneralSettings& g) { return g.downloads_usage[0] == 4; }, "the usage scan");
  // Selecting no limit deletes nothing; the click also puts the keyboard on this list, which the
  // keystrokes below rely on.
  ASSERT_TRUE(page.click_option("Лимит папки загрузок", 0));
  ASSERT_EQ(page.general().downloads_limit.selected, 0U);
  // Shift held: the list leaves the key alone.
  page.window->keystroke("shift-right");
  EXPECT_EQ(page.general().downloads_limit.selected, 0U);
  page.window->keystroke("right");
  // An arrow both moves and applies: no confirming key is needed before the trimming starts.
  EXPECT_EQ(page.general().downloads_limit.selected, 1U);
  page.wait_for([](const GeneralSettings& g) { return g.status.has_value(); }, "the limit's trimming");
  // 800 MiB are held against a limit of 500 MiB. Without part-0 there are still 600, without
  // part-1 there are 400, so it stops after two files.
  EXPECT_EQ(page.general().status, "Лимит применён: удалены старые локальные файлы (2 файла)");
  EXPECT_FALSE(fs::exists(box.downloads() / "part-0"));
  EXPECT_FALSE(fs::exists(box.downloads() / "part-1"));
  EXPECT_TRUE(fs::exists(box.downloads() / "part-2"));
  EXPECT_EQ(media::downloads::StorageConfig::load().downloads_quota_bytes, 524'288'000ULL);
}

TEST(GeneralSettings, TheCacheLimitsArrowsWrapAtBothEndsAndTrimOnTheWay) {
  DownloadsSandbox box;
  constexpr std::uint64_t k_mib = 1024 * 1024;
  const fs::path cache = box.data() / "media-cache";
  fs::create_directories(cache);
  // Together 300 MiB: within the 2 GiB default, over the smallest limit of 250 MiB. The thumbnail
  // is older by 100 seconds.
  sparse_file(cache / "thumb-old", 200 * k_mib, 1'700'000'000);
  sparse_file(cache / "full-new", 100 * k_mib, 1'700'000'100);
  Page page;
  // Begins at the last option, no limit, so both files are still there when the arrow wraps round.
  ASSERT_TRUE(page.click_option("Лимит кэша медиа", 6));
  page.wait_for([](const GeneralSettings& g) { return g.cache_usage[0] == 2; }, "the cache count");
  EXPECT_EQ(media::downloads::StorageConfig::load().media_cache_quota_bytes, std::nullopt);

  // The last option's "right" is the first one's: 250 МБ, which the 300 MiB held are over.
  page.window->keystroke("right");
  EXPECT_EQ(page.general().media_cache_limit.selected, 0U);
  // One deletion is enough: without the older 200 MiB file, 100 MiB remain, which is below 250.
  page.wait_for([](const GeneralSettings& g) { return g.cache_usage[0] == 1; }, "the cache's trimming");
  EXPECT_FALSE(fs::exists(cache / "thumb-old")) << "the oldest goes first";
  EXPECT_TRUE(fs::exists(cache / "full-new"));
  EXPECT_EQ(media::downloads::StorageConfig::load().media_cache_quota_bytes, 262'144'000ULL);

  // And the first one's "left" is the last: no limit again, nothing more deleted.
  page.window->keystroke("left");
  EXPECT_EQ(page.general().media_cache_limit.selected, 6U);
  // Nothing is to be deleted, so there is no change of usage to wait for; running the queue gives
  // a wrong deletion the chance to show.
  page.window->run_until_idle();
  EXPECT_EQ(media::downloads::StorageConfig::load().media_cache_quota_bytes, std::nullopt);
  EXPECT_TRUE(fs::exists(cache / "full-new"));
}

// The storage settings are written off the interface thread, one write at
// a time: changes in a row leave the file with the newest. A write that
// fails says so under the section, and what stood in the file's place is
// left as it was.
TEST(GeneralSettings, StorageWritesEndWithTheNewestAndAFailedOneSaysSo) {
  DownloadsSandbox box;
  Page page;
  ASSERT_TRUE(page.click_option("Лимит кэша медиа", 0));
  // The keys follow one another without waiting, so later choices arrive while an earlier write
  // may still be under way: 0, then 1, 2 and 3.
  for (int step = 0; step < 3; ++step) page.window->keystroke("right");
  // The flag falls when no write is left, so the file read below is the last one's and not a state
  // in between.
  page.wait_for([](const GeneralSettings& g) { return !g.storage_saving; }, "the writes");
  EXPECT_EQ(page.general().media_cache_limit.selected, 3U);
  EXPECT_EQ(media::downloads::StorageConfig::load().media_cache_quota_bytes, k_media_cache_limits[3]);
  EXPECT_EQ(page.general().notice, std::nullopt);

  // The file's place is taken by a folder: neither the rename nor a direct write can replace it.
  const fs::path file = box.data() / "storage-settings-v1.json";
  fs::remove(file);
  // The inner folder keeps the place from being empty, and finding it afterwards shows that the
  // failed write cleared nothing away.
  fs::create_directories(file / "kept");
  // This switch carries its label as its id.
  ASSERT_TRUE(page.click("Спрашивать путь при сохранении"));
  page.wait_for([](const GeneralSettings& g) { return g.notice.has_value(); }, "the failed write");
  EXPECT_EQ(page.general().notice, k_storage_save_failed);
  EXPECT_TRUE(page.general().config.ask_download_path) << "the page keeps the choice";
  // The warning is drawn in the storage section, so it is brought into view before the dump is
  // searched.
  page.show_storage();
  EXPECT_NE(page.window->dump().find(std::string(k_storage_save_failed)), std::string::npos);
  EXPECT_TRUE(fs::is_directory(file / "kept"));
}

TEST(GeneralSettings, TheAutostartSwitchWritesTheEntryAndEachVisitReadsWhatTheSystemHolds) {
  DownloadsSandbox box;
  EnvironmentScope env;
  const fs::path config = box.root() / "config";
  // The autostart entry goes under this variable's folder, so the test writes into its sandbox and
  // not into the user's own configuration.
  env.set("XDG_CONFIG_HOME", config.string());
  const fs::path entry = config / "autostart" / "veska-desktop.desktop";
  const fs::path launcher = box.root() / "data" / "Programs" / "Veska" / "Veska";
  fs::create_directories(launcher.parent_path());
  // The launcher exists before the page is built, because the page looks for its path on opening
  // and the entry has to name a program.
  write_file(launcher, "#!/bin/sh\n");
  Page page;
  EXPECT_EQ(page.general().launcher_path, launcher);
  EXPECT_FALSE(page.general().autostart_enabled);
  ASSERT_TRUE(page.click("Запускать при входе в систему", false));
  EXPECT_TRUE(page.general().autostart_enabled);
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(page.general().autostart_error, std::nullopt);

  // The switch shows what was read on entering the page, so a change made outside is seen after
  // leaving and coming back.
  const auto revisit = [&] {
    page.update([&](ChatPreview& v, ViewContext& cx) {
      select_settings_page(v, k_index_page, page.window->window(), cx);
      select_settings_page(v, k_general_page, page.window->window(), cx);
    });
    page.settle();
  };
  fs::remove(entry);
  revisit();
  EXPECT_FALSE(page.general().autostart_enabled) << "removed outside the program";

  // The folder cannot be made: the error shows under the row and the switch stays off.
  fs::remove_all(config);
  // A plain file now stands where the folder was, so no `autostart` folder can be made beneath it.
  write_file(config, "not a folder");
  // The revisit left the switch off, so this click tries to turn it on; after the failure it must
  // not claim an entry that does not exist.
  ASSERT_TRUE(page.click("Запускать при входе в систему", false));
  EXPECT_FALSE(page.general().autostart_enabled);
  EXPECT_EQ(page.general().autostart_error, "Не удалось сохранить настройку автозапуска Veska");
  EXPECT_NE(page.settle().find("Не удалось сохранить настройку автозапуска Veska"), std::string::npos);
  revisit();
  EXPECT_EQ(page.general().autostart_error, std::nullopt) << "a new visit clears it";
}

TEST(GeneralSettings, TheFolderPromptOpensInTheDownloadsFolderAndOnlyAnAllowedChoiceIsStored) {
  DownloadsSandbox box;
  EnvironmentScope env;
  const fs::path home = box.root() / "home";
  fs::create_directories(home);
  env.set("HOME", home.string());
  // No user folder configuration is found there, so the default is built from the home set above:
  // Downloads/Veska Desktop.
  env.set("XDG_CONFIG_HOME", (box.root() / "no-config").string());
  std::ofstream(box.data() / "storage-settings-v1.json") << "{}";
  Page page;
  const fs::path chosen = box.root() / "chosen";
  fs::create_directories(chosen);
  struct Case {
    quirn::PathsAnswer answer;
    std::optional<std::string_view> notice;
    std::optional<fs::path> stored;
  };
  // The order counts. The first case leaves a warning, and the cancelled prompt after it must
  // clear that without adding one. The home folder itself is refused and not stored. The allowed
  // folder comes last, so its status and stored path are still there for the checks after the
  // loop.
  const Case cases[] = {
      {std::unexpected(quirn::Error("no portal")), "Не удалось открыть окно выбора папки.", std::nullopt},
      {std::optional<std::vector<std::string>>(), std::nullopt, std::nullopt},
      {std::vector<std::string>{home.string()},
       "Выберите отдельную папку для загрузок Veska, например Downloads\\Veska Desktop.", std::nullopt},
      {std::vector<std::string>{chosen.string()}, std::nullopt, chosen},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(page.click("pick-downloads-dir-btn"));
    auto& prompts = page.platform->path_prompts();
    ASSERT_EQ(prompts.size(), 1U);
    EXPECT_TRUE(prompts.front().options.directories);
    EXPECT_EQ(prompts.front().options.title, "Выберите папку загрузок");
    // Still the default in the last round too, since none of the answers before it stored a
    // folder.
    EXPECT_EQ(prompts.front().options.directory, (home / "Downloads" / "Veska Desktop").string());
    EXPECT_TRUE(fs::is_directory(home / "Downloads" / "Veska Desktop")) << "made before the prompt opens in it";
    prompts.front().answer.send(c.answer);
    // Taken off after the answer, so that the next round again expects exactly one prompt.
    prompts.pop_front();
    // A stored choice reports through the status, so that case waits for it. For the others the
    // condition holds at once, after the queue has run.
    page.wait_for([&](const GeneralSettings& g) { return !c.stored || g.status.has_value(); }, "the folder's result");
    EXPECT_EQ(page.general().notice, c.notice);
    // Read back from the file, not from the page, so a refused folder that was saved all the same
    // would be noticed.
    EXPECT_EQ(media::downloads::StorageConfig::load().downloads_dir, c.stored);
  }
  EXPECT_EQ(page.general().status, "Папка загрузок обновлена");
  EXPECT_NE(page.settle().find("reset-downloads-dir-btn"), std::string::npos) << "a chosen folder can be reset";
  ASSERT_TRUE(page.click("reset-downloads-dir-btn"));
  EXPECT_EQ(page.general().status, "Восстановлена папка по умолчанию");
  // Resetting removes the stored folder instead of writing the default's path, so the default can
  // still follow the environment.
  EXPECT_EQ(media::downloads::StorageConfig::load().downloads_dir, std::nullopt);
  ASSERT_TRUE(page.click("open-downloads-dir-btn"));
  // Opening uses the folder in force after the reset, the default and no longer the chosen one.
  EXPECT_EQ(page.platform->opened_paths().back(), (home / "Downloads" / "Veska Desktop").string());
}

}  // namespace general_settings_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
