// The window-state files: the folder, the atomic write, which bounds are
// remembered, and the main window's and the lightbox's rules.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/overlay_position.hpp"
#include "veska/desktop/path_compare_key.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop {
namespace {

// NaN compares false with every number, so a rule written only as "refuse if below the minimum"
// would let it through; the cases below put it in both a position and a size.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

/// The settings variables pointed at a fresh folder for the test's life.
class SettingsFolder {
 public:
  SettingsFolder() {
    m_root = veska::testing::make_temp_folder("veska-window-state-");
    // All four are cleared so that no value from the machine running the tests can choose the
    // folder. LOCALAPPDATA alone is then set, which puts the files under local/Veska in the fresh
    // root.
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"}) {
      // The value is copied into a string before unsetenv, because the pointer from getenv need
      // not stay valid after the variable is removed.
      if (const char* old = std::getenv(name)) m_saved.emplace_back(name, old);
      ::unsetenv(name);
    }
    ::setenv("LOCALAPPDATA", (m_root / "local").c_str(), 1);
  }
  ~SettingsFolder() {
    // Unset first, then restored: a variable that was absent at the start has no entry in m_saved,
    // so without this loop a value set by the test would leak into the next one.
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the whole test program.
    std::filesystem::remove_all(m_root, ignored);
  }
  // A copy would restore the environment and delete the folder while the first object still relies
  // on them.
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& root() const { return m_root; }

 private:
  std::filesystem::path m_root;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

// Binary mode keeps line ends as they are, so the text can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists one level, without descending. The names are sorted because directory_iterator promises no
// order, and a missing folder throws.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// At each step a single one of the variables is set, so the path that comes back can only have
// been built from that one.
TEST(LocalSettingsFolder, FromTheEnvironment) {
  SettingsFolder folder;
  EXPECT_EQ(window_bounds_path(), folder.root() / "local" / "Veska" / "window-bounds-v1.json");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("APPDATA", (folder.root() / "roaming").c_str(), 1);
  EXPECT_EQ(lightbox_window_path(), folder.root() / "roaming" / "Veska" / "lightbox-window-v1.json");
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", (folder.root() / "xdg").c_str(), 1);
  EXPECT_EQ(voice_overlay_path(), folder.root() / "xdg" / "Veska" / "voice-overlay-v1.json");
  ::unsetenv("XDG_DATA_HOME");
  // SettingsFolder cleared HOME as well, so none of the four is left here and there is no folder
  // to name.
  EXPECT_FALSE(local_settings_folder());
  save_window_bounds({{0, 0, 1000, 700}, false});  // nowhere to write: nothing happens
}

// The size limits include their ends: 800 to 8192 wide and 560 to 4320 high. The position has to
// lie strictly above -16000 on both axes, so -15999 is saved and -16000 is not. One bad number
// refuses the whole rectangle.
TEST(SaveWindowBounds, AcceptedRectangles) {
  struct Case {
    WindowRect rect;
    bool saved;
  };
  const Case cases[] = {
      {{0, 0, 799, 600}, false},        {{0, 0, 800, 559}, false},      {{0, 0, 800, 560}, true},
      {{0, 0, 8192, 4320}, true},       {{0, 0, 8193, 600}, false},     {{0, 0, 900, 4321}, false},
      {{-16000, 0, 900, 600}, false},   {{-15999, 0, 900, 600}, true},  {{0, -16000, 900, 600}, false},
      {{k_nan, 0, 900, 600}, false},    {{0, 0, k_inf, 600}, false},    {{0, 0, 900, k_nan}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
    // A fresh folder for each case, or the file of an accepted rectangle would still be there when
    // a refused one is checked.
    SettingsFolder folder;
    // The rule and the save are held to the same expectation, so a change to one without the other
    // fails here.
    EXPECT_EQ(main_window_bounds_accepted(c.rect), c.saved);
    save_window_bounds({c.rect, true});
    EXPECT_EQ(std::filesystem::exists(*window_bounds_path()), c.saved);
  }
}

TEST(SaveWindowBounds, FileTextAndNoTemporaryLeft) {
  SettingsFolder folder;
  save_window_bounds({{-15999, 12.5F, 800, 560}, true});
  // The exact text matters: two spaces of indent, a .0 on whole numbers, and no line end after the
  // closing brace.
  EXPECT_EQ(read_file(*window_bounds_path()),
            "{\n  \"x\": -15999.0,\n  \"y\": 12.5,\n  \"width\": 800.0,\n  \"height\": 560.0,\n"
            "  \"maximized\": true\n}");
  EXPECT_EQ(folder_names(*local_settings_folder()), std::vector<std::string>{"window-bounds-v1.json"});
}

TEST(WriteJsonAtomically, FailedRenameWritesDirectly) {
  SettingsFolder folder;
  const auto target = folder.root() / "deep" / "settings-v1.json";
  // The last argument takes the place of the rename and reports failure, so the text has to reach
  // the target by a direct write. The folder "deep" does not exist yet, so the call must create it
  // too.
  detail::write_json_atomically(target, "{}", [](const auto&, const auto&) { return false; });
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"settings-v1.json"});
  // A target that cannot be written at all (a folder) leaves no temporary file either.
  const auto blocked = folder.root() / "blocked.json";
  // A folder with something in it stands at the target's path, so neither a rename nor a direct
  // write can put a file there.
  std::filesystem::create_directories(blocked / "inside");
  write_json_atomically(blocked, "{}");
  EXPECT_FALSE(std::filesystem::exists(folder.root() / "blocked.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

// A usable restored rectangle replaces the saved one and sets the flag from the placement. When a
// maximized or full-screen window reports an unusable one, the saved rectangle is kept and only
// the flag changes: 10, 20, 1000 × 700 survives a report of 100 × 100. Before any record there is
// no rectangle to keep, so nothing is recorded.
TEST(MainWindowRecord, Rule) {
  const RememberedWindow none{};
  // The second value is the maximized flag: 0 for a windowed record, 1 for maximized and for full
  // screen alike.
  const RememberedWindow windowed{{10, 20, 1000, 700}, 0};
  const WindowRect usable{30, 40, 1200, 800};
  const WindowRect unusable{0, 0, 100, 100};
  struct Case {
    const char* name;
    RememberedWindow saved;
    WindowPlacement placement;
    WindowRect restored;
    // Empty means that the record stays as it was and no write is due, whether the report was
    // refused or was identical to the saved one.
    std::optional<RememberedWindow> next;
  };
  const Case cases[] = {
      {"windowed, accepted", none, WindowPlacement::Windowed, usable, RememberedWindow{usable, 0}},
      {"windowed, refused", windowed, WindowPlacement::Windowed, unusable, std::nullopt},
      {"maximized with a usable rectangle", windowed, WindowPlacement::Maximized, usable, RememberedWindow{usable, 1}},
      {"un-maximized", RememberedWindow{usable, 1}, WindowPlacement::Windowed, usable, RememberedWindow{usable, 0}},
      {"maximized, unusable, after a record", windowed, WindowPlacement::Maximized, unusable,
       RememberedWindow{windowed.rect, 1}},
      {"full screen, unusable, after a record", windowed, WindowPlacement::FullScreen, unusable,
       RememberedWindow{windowed.rect, 1}},
      {"maximized, unusable, before a record", none, WindowPlacement::Maximized, unusable, std::nullopt},
      {"identical report", windowed, WindowPlacement::Windowed, windowed.rect, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_main_window_record(c.saved, c.placement, c.restored), c.next);
  }
}

TEST(MainWindowRecord, ConcurrentSavesEndWithTheNewest) {
  SettingsFolder folder;
  MainWindowRecord record;
  std::vector<MainWindowRecord::Save> saves;
  for (int i = 0; i < 64; ++i) {
    // The x differs in every report, so each one changes the record and yields a save; it also
    // tells later which save reached the file.
    auto save = record.report(WindowPlacement::Windowed, WindowRect{static_cast<float>(i), 0, 900, 600});
    ASSERT_TRUE(save);
    saves.push_back(*save);
  }
  EXPECT_FALSE(record.report(WindowPlacement::Windowed, WindowRect{63, 0, 900, 600})) << "identical: one write";
  // The saves run in reverse and at once: the newest must be what stays.
  std::vector<std::thread> writers;
  // Starting with the newest gives the older saves every chance to write after it. write therefore
  // has to drop a save that a newer one has overtaken, or the file could end with an x below 63.
  for (auto it = saves.rbegin(); it != saves.rend(); ++it) {
    // The save is copied into the thread because the iterator moves on, while the record is shared
    // by reference and stays alive until the joins below.
    writers.emplace_back([&record, save = *it] { record.write(save); });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(read_file(*window_bounds_path()), (SavedWindowState{{63, 0, 900, 600}, false}.to_json()));
  EXPECT_EQ(folder_names(*local_settings_folder()), std::vector<std::string>{"window-bounds-v1.json"});
}

TEST(MainWindowRecord, BoundsHook) {
  struct Report {
    bool hidden;
    WindowPlacement placement;
    WindowRect restored;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    // Empty means that no file may exist after the reports have been handled.
    std::optional<SavedWindowState> file;
  };
  const WindowRect usable{30, 40, 1200, 800};
  const WindowRect unusable{0, 0, 100, 100};
  const Case cases[] = {
      {"moved while minimised", {{true, WindowPlacement::Windowed, usable}}, std::nullopt},
      {"maximised before a record, unusable", {{false, WindowPlacement::Maximized, unusable}}, std::nullopt},
      {"maximised after a record",
       {{false, WindowPlacement::Windowed, usable}, {false, WindowPlacement::Maximized, unusable}},
       SavedWindowState{usable, true}},
      {"un-maximised", {{false, WindowPlacement::Maximized, usable}, {false, WindowPlacement::Windowed, usable}},
       SavedWindowState{usable, false}},
      {"799 wide never", {{false, WindowPlacement::Windowed, {0, 0, 799, 600}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the platform and the record, so it is destroyed after them and the settings
    // variables hold for as long as they live.
    SettingsFolder folder;
    auto platform = std::make_shared<quirn::TestPlatform>();
    auto record = std::make_shared<MainWindowRecord>();
    for (const auto& report : c.reports) {
      record_main_window_bounds(record, report.hidden, report.placement, report.restored,
                                platform->background_executor());
    }
    // The write is handed to the background executor, so the file can be checked only after its
    // queued work has run.
    platform->run_until_idle();
    ASSERT_EQ(std::filesystem::exists(*window_bounds_path()), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(*window_bounds_path()), c.file->to_json());
    }
  }
  // Identical reports write once: the second finds the record unchanged.
  SettingsFolder folder;
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto record = std::make_shared<MainWindowRecord>();
  record_main_window_bounds(record, false, WindowPlacement::Windowed, usable, platform->background_executor());
  platform->run_until_idle();
  // With the file gone, a second write would bring it back, so its absence at the end shows that
  // the identical report wrote nothing.
  std::filesystem::remove(*window_bounds_path());
  record_main_window_bounds(record, false, WindowPlacement::Windowed, usable, platform->background_executor());
  platform->run_until_idle();
  EXPECT_FALSE(std::filesystem::exists(*window_bounds_path()));
}

TEST(MainWindowRecord, TheClosingSaveWritesTheFile) {
  SettingsFolder folder;
  const auto seams = shell::default_seams();
  ASSERT_TRUE(seams.save_window_bounds);
  // The closing save keeps to the main window's limits: 1000 × 700 is written, while the 700 × 700
  // below misses the minimum width of 800.
  seams.save_window_bounds(SavedWindowState{{10, 20, 1000, 700}, true});
  EXPECT_EQ(read_file(*window_bounds_path()), (SavedWindowState{{10, 20, 1000, 700}, true}.to_json()));
  seams.save_window_bounds(SavedWindowState{{10, 20, 700, 700}, false});  // refused: the file stays
  EXPECT_EQ(read_file(*window_bounds_path()), (SavedWindowState{{10, 20, 1000, 700}, true}.to_json()));
}

// The smallest accepted size here is 460 × 340. Unlike the main window, a maximized lightbox keeps
// its saved rectangle even when the reported one is usable: 600 × 400 stays under a report of 2000
// × 1000. The reported rectangle is taken only when nothing was saved before.
TEST(LightboxRecord, Rule) {
  const RememberedWindow none{};
  const RememberedWindow windowed{{10, 20, 600, 400}, 0};
  struct Case {
    const char* name;
    RememberedWindow saved;
    WindowPlacement placement;
    WindowRect restored;
    std::optional<RememberedWindow> next;
    bool write;
  };
  const Case cases[] = {
      {"459 × 400 refused", none, WindowPlacement::Windowed, {0, 0, 459, 400}, std::nullopt, false},
      {"460 × 340 written", none, WindowPlacement::Windowed, {0, 0, 460, 340}, RememberedWindow{{0, 0, 460, 340}, 0},
       true},
      {"maximized keeps the saved rectangle", windowed, WindowPlacement::Maximized, {0, 0, 2000, 1000},
       RememberedWindow{windowed.rect, 1}, true},
      {"maximized before anything, usable", none, WindowPlacement::Maximized, {0, 0, 900, 700},
       RememberedWindow{{0, 0, 900, 700}, 1}, true},
      {"maximized before anything, unusable", none, WindowPlacement::FullScreen, {0, 0, 10, 10}, std::nullopt,
       false},
      {"identical report", windowed, WindowPlacement::Windowed, windowed.rect, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto update = next_lightbox_record(c.saved, c.placement, c.restored);
    ASSERT_EQ(update.has_value(), c.next.has_value());
    // The assertion above makes both sides agree, so once an update exists c.next can be
    // dereferenced below.
    if (!update) continue;
    EXPECT_EQ(update->record, *c.next);
    EXPECT_EQ(update->write, c.write);
  }
}

TEST(LightboxRecord, TheBoundsStepWritesAcceptedRectanglesOnce) {
  SettingsFolder folder;
  // This variable carries the memory from call to call: the accepted rectangle is stored in it,
  // which is why the same report later returns false and why the maximized report can write 600 ×
  // 400.
  RememberedWindow saved;
  EXPECT_FALSE(save_lightbox_bounds(saved, WindowPlacement::Windowed, {0, 0, 459, 400}));
  EXPECT_FALSE(std::filesystem::exists(*lightbox_window_path()));
  EXPECT_TRUE(save_lightbox_bounds(saved, WindowPlacement::Windowed, {10, 20, 600, 400}));
  EXPECT_EQ(read_file(*lightbox_window_path()), (SavedWindowState{{10, 20, 600, 400}, false}.to_json()));
  // An identical report writes nothing.
  std::filesystem::remove(*lightbox_window_path());
  // The file was removed just before, so a needless write would show as a new file.
  EXPECT_FALSE(save_lightbox_bounds(saved, WindowPlacement::Windowed, {10, 20, 600, 400}));
  EXPECT_FALSE(std::filesystem::exists(*lightbox_window_path()));
  // Maximized: the saved rectangle with the flag, whatever the platform restores to.
  EXPECT_TRUE(save_lightbox_bounds(saved, WindowPlacement::Maximized, {0, 0, 2000, 1000}));
  EXPECT_EQ(read_file(*lightbox_window_path()), (SavedWindowState{{10, 20, 600, 400}, true}.to_json()));
}

// The count is held between 1 and 8, and the heights fit 83 + 37 × (count − 1): 2 gives 120, 8
// gives 342, and 30 still gives 342.
TEST(VoiceOverlay, Height) {
  EXPECT_FLOAT_EQ(voice_overlay_height(0), 83);
  EXPECT_FLOAT_EQ(voice_overlay_height(1), 83);
  EXPECT_FLOAT_EQ(voice_overlay_height(2), 120);
  EXPECT_FLOAT_EQ(voice_overlay_height(8), 342);
  EXPECT_FLOAT_EQ(voice_overlay_height(30), 342);
}

// Lower case with hyphens is the form the file is written in; the cases below read other spellings
// into the same UUID.
constexpr std::string_view k_display_text = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";

// Dereferences the parse result unchecked, which holds only while the constant above is a valid
// UUID.
protocol::Uuid display_id() { return *protocol::Uuid::parse(k_display_text); }

// The position may be an object with its keys in any order, or an array of x, y and an optional
// display. An unknown key such as maximized is skipped, but a repeated key, a trailing comma, a
// fourth element or a second value after the first makes the whole text give nothing. As with the
// window bounds, -15999.9 is read and -16000 is not.
TEST(OverlayPositionFile, WhatAFileGives) {
  const std::optional<SavedOverlayPos> none;
  const SavedOverlayPos absolute{10, 20, std::nullopt};
  const SavedOverlayPos on_display{10, 20, display_id()};
  // A display text far longer than any UUID spelling must be refused like other text that is no
  // UUID, and takes the position down with it.
  const std::string big_uuid(1024, 'a');
  const struct {
    std::string text;
    std::optional<SavedOverlayPos> read;
  } cases[] = {
      {R"({"x": 10, "y": 20})", absolute},
      {" \t\r\n{\"y\": 20.0, \"x\": 10}", absolute},
      {R"({"x": 10, "y": 20, "display": null})", absolute},
      {R"({"maximized": true, "x": 10, "y": 20, "display": "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"})", on_display},
      {R"({"x": 10, "y": 20, "display": "0a1b2c3d4e5f40718293a4b5c6d7e8f9"})", on_display},
      {R"({"x": 10, "y": 20, "display": "{0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9}"})", on_display},
      {R"({"x": 10, "y": 20, "display": "urn:uuid:0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"})", on_display},
      {R"([10, 20])", absolute},
      {R"([10, 20, "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"])", on_display},
      {R"([10, 20, null])", absolute},
      {R"({"x": -15999.9, "y": 0})", SavedOverlayPos{-15999.9F, 0, std::nullopt}},
      {R"({"x": -16000, "y": 20})", none},
      {R"({"x": -20000, "y": 20})", none},
      {R"({"x": "10", "y": 20})", none},
      {R"({"x": NaN, "y": 20})", none},
      {R"({"x": 1e400, "y": 20})", none},
      {R"({"x": 10})", none},
      {R"({"x": 10, "y": 20, "x": 11})", none},
      {R"({"x": 10, "y": 20, "display": "no uuid"})", none},
      {"{\"x\": 10, \"y\": 20, \"display\": \"" + big_uuid + "\"}", none},
      {R"({"x": 10, "y": 20,})", none},
      {R"({"x": 10, "y": 20} {"x": 1, "y": 2})", none},
      {R"([10])", none},
      {R"([10, 20, null, 4])", none},
      {R"(10)", none},
      {"", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SavedOverlayPos::from_json(c.text), c.read) << c.text;
  }
}

TEST(OverlayPositionFile, WrittenTextReadsBackAndTheStoreSavesTheLastPosition) {
  SettingsFolder folder;
  // Without a display the key is left out, not written as null, although the reader accepts both.
  EXPECT_EQ((SavedOverlayPos{10, 20, std::nullopt}.to_json()), "{\n  \"x\": 10.0,\n  \"y\": 20.0\n}");
  const SavedOverlayPos placed{0.25F, 18, display_id()};
  EXPECT_EQ(placed.to_json(), "{\n  \"x\": 0.25,\n  \"y\": 18.0,\n  \"display\": \"" + std::string(k_display_text) +
                                  "\"\n}");
  EXPECT_EQ(SavedOverlayPos::from_json(placed.to_json()), placed);
  // Neither number is exact in binary, so reading back an equal value requires to_json to write
  // enough digits to identify the float.
  const SavedOverlayPos odd{-123.456F, 1e-7F, std::nullopt};
  EXPECT_EQ(SavedOverlayPos::from_json(odd.to_json()), odd);

  // With no file, load still returns a store, just one without a position, so callers need not
  // test the pointer.
  EXPECT_FALSE(OverlayPositionStore::load()->snapshot());  // no file yet
  OverlayPositionStore store;
  // record changes the position in memory and returns whether it differs from the last one; the
  // file is written by save.
  EXPECT_TRUE(store.record(placed));
  EXPECT_FALSE(store.record(placed));  // unchanged: no save due
  store.save();
  const auto path = *voice_overlay_path();
  EXPECT_EQ(read_file(path), placed.to_json());
  EXPECT_EQ(folder_names(path.parent_path()), std::vector<std::string>{"voice-overlay-v1.json"});
  EXPECT_EQ(OverlayPositionStore::load()->snapshot(), placed);

  // A file far larger than ours is not read; a broken one is left for the next save.
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, ' ') << R"({"x": 1, "y": 2})";
  // Leading white space is allowed and the JSON after it is valid, so the size of over 1 MiB is
  // what keeps this file from being read.
  EXPECT_FALSE(OverlayPositionStore::load()->snapshot());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"x\": 1,";
  EXPECT_FALSE(OverlayPositionStore::load()->snapshot());
  EXPECT_EQ(read_file(path), "{\"x\": 1,");
}

TEST(OverlayPositionFile, MovesAgainstTheSaversLeaveAFileThatAlwaysParses) {
  SettingsFolder folder;
  veska::testing::BusyCores busy;
  auto store = std::make_shared<OverlayPositionStore>();
  const auto path = *voice_overlay_path();
  std::atomic<bool> done{false};
  std::vector<std::thread> savers;
  for (int i = 0; i < 2; ++i) {
    savers.emplace_back([&] {
      while (!done.load()) store->save();
    });
  }
  std::size_t broken = 0;
  for (int round = 0; round < 2000; ++round) {
    // Every round has a new x, so there is always something to save. The display comes and goes,
    // so long and short texts alternate, and a short one written over part of a long one would
    // leave text that does not parse.
    store->record({static_cast<float>(round), 7, round % 2 ? std::optional(display_id()) : std::nullopt});
    // The file may not exist before the first save finishes, hence the check. Once it does, a read
    // at any moment has to find one whole text, old or new.
    if (round % 20 == 0 && std::filesystem::exists(path) && !SavedOverlayPos::from_json(read_file(path))) ++broken;
  }
  done = true;
  for (auto& saver : savers) saver.join();
  // The savers may have stopped before seeing the last position, so one more save after the joins
  // makes the result certain: round 1999, which is odd and so has the display.
  store->save();
  EXPECT_EQ(broken, 0U);
  EXPECT_EQ(SavedOverlayPos::from_json(read_file(path)), (SavedOverlayPos{1999, 7, display_id()}));
}

// The full bounds and the work area are the same here, so a panel is expressed by where the work
// area starts.
quirn::PlatformDisplay overlay_display(std::uint64_t id, quirn::Bounds work, bool with_uuid) {
  quirn::PlatformDisplay display;
  display.id = id;
  display.bounds = work;
  display.visible_bounds = work;
  if (with_uuid) {
    display.uuid = display_id().bytes();
    // The last byte takes the id, so displays 1 and 2 get different UUIDs that share the other 15
    // bytes.
    display.uuid[15] = static_cast<std::uint8_t>(id);
  }
  return display;
}

// The default place is 18 px in from the primary work area's corner: 0 + 18 and 30 + 18 give 18,
// 48. A position with a UUID counts from that display's corner, so 100, 50 on the second becomes
// 2020, 50. The result is moved inside the work area: x 1920 + 1200 = 3120 is held to 3200 − 240 =
// 2960, and y 1000 to 1024 − 342 = 682.
TEST(OverlayBounds, Placement) {
  // The primary display has a 30 px panel on top; the second lies to its right.
  const quirn::PlatformDisplay primary = overlay_display(1, {{0, 30}, {1920, 1050}}, true);
  const quirn::PlatformDisplay second = overlay_display(2, {{1920, 0}, {1280, 1024}}, true);
  const std::vector<quirn::PlatformDisplay> both{primary, second};
  SavedOverlayPos on_second{100, 50, protocol::Uuid(second.uuid)};
  const struct {
    const char* name;
    std::optional<SavedOverlayPos> saved;
    std::vector<quirn::PlatformDisplay> displays;
    std::optional<quirn::PlatformDisplay> primary;
    float height;
    // Absolute x 1800 covers 1800 to 2040, 120 px on either display; the later one wins the tie
    // and x moves to its edge at 1920. At 3150 only 50 of the 240 px are on a display, so the
    // default corner is used. A work area of 200 × 300 shrinks the overlay to fit.
    quirn::Bounds bounds;
    // Empty when there is no display to name; the overlay then sits at 18, 18, as if the work area
    // began at 0, 0.
    std::optional<std::uint64_t> display;
  } cases[] = {
      {"first ever: the primary's corner", std::nullopt, both, primary, 83, {{18, 48}, {240, 83}}, 1},
      {"on the second display by its UUID", on_second, both, primary, 120, {{2020, 50}, {240, 120}}, 2},
      {"its display unplugged", on_second, {primary}, primary, 120, {{18, 48}, {240, 120}}, 1},
      {"absolute, across both equally: the later display", SavedOverlayPos{1800, 500, std::nullopt}, both, primary, 83,
       {{1920, 500}, {240, 83}}, 2},
      {"absolute, overlapping too little", SavedOverlayPos{3150, 500, std::nullopt}, both, primary, 83,
       {{18, 48}, {240, 83}}, 1},
      {"dropped partly outside: moved inside", SavedOverlayPos{1200, 1000, protocol::Uuid(second.uuid)}, both,
       primary, 342, {{2960, 682}, {240, 342}}, 2},
      {"narrow and low work area", std::nullopt, {overlay_display(3, {{0, 0}, {200, 300}}, false)},
       overlay_display(3, {{0, 0}, {200, 300}}, false), 342, {{0, 0}, {200, 300}}, 3},
      {"no displays at all", std::nullopt, {}, std::nullopt, 83, {{18, 18}, {240, 83}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const OverlayBounds got = overlay_bounds(c.saved, c.height, c.displays, c.primary);
    EXPECT_EQ(got.bounds, c.bounds) << c.name;
    EXPECT_EQ(got.display, c.display) << c.name;
  }
  // A drag's end: relative to a display with a UUID, absolute without.
  EXPECT_EQ(overlay_position_at({2020, 50}, second), on_second);
  EXPECT_EQ(overlay_position_at({40, 60}, overlay_display(3, {{0, 30}, {800, 600}}, false)),
            (SavedOverlayPos{40, 60, std::nullopt}));
}

// Trailing separators of both kinds are dropped, so a drive root becomes "d:" and a path of
// nothing but separators becomes empty. Inner separators are left alone. Only ASCII letters are
// lowered, so the two Cyrillic spellings keep different keys, and a byte that is not valid UTF-8
// turns into the replacement character U+FFFD.
TEST(PathCompareKey, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\Anna\\Downloads\\", "c:\\users\\anna\\downloads"},
      {"c:\\USERS\\anna\\downloads", "c:\\users\\anna\\downloads"},
      {"D:\\", "d:"},
      {"\\/\\//", ""},
      {"C:\\Загрузки", "c:\\Загрузки"},
      {"C:\\загрузки", "c:\\загрузки"},
      {"a/b\\c", "a/b\\c"},
      {"a\\b/c", "a\\b/c"},
      {std::string("x\xFFy/"), "x\xEF\xBF\xBDy"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(path_compare_key(path), key) << path;
}

}  // namespace
}  // namespace veska::desktop
