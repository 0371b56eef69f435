// Page 6: the switches in the local example and signed in (saved on every
// flip), the graphics section on a fake adapter list (labels, the choice
// group, clicks ignored while a choice is applied, a failed save, a plugged
// adapter), the choice file under its lock, and the start-up's check of a
// stored choice.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/platform/gpu_choice.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace performance_test {

namespace fs = std::filesystem;
using veska::desktop::testing::find_centre;

// Both strings are taken by value and moved into the aggregate. A nullopt identity makes an
// adapter that can be listed and labelled but has no string by which a stored choice could name
// it.
quirn::GpuAdapterInfo adapter(std::string name, std::optional<std::string> identity) {
  return {std::move(name), std::move(identity)};
}

/// A scratch folder removed with the value.
struct Folder {
  // The process id keeps parallel test processes apart, and the object's address keeps two folders
  // of one process apart, as when two pages are open in one test. A copy would carry the same path
  // and delete it with the first destructor, so a Folder has to stay where it was made.
  fs::path path = fs::temp_directory_path() /
                  ("veska-graphics-" + std::to_string(::getpid()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    // The error_code overload reports a failure here instead of throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // Reads the stored choice straight from disk, past the page and the platform functions. Nullopt
  // means the file could not be opened, while an empty file gives an empty string, so "no choice"
  // and "a blank choice" stay distinct.
  [[nodiscard]] std::optional<std::string> choice() const {
    std::ifstream in(path / "graphics-adapter", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

/// What the fake machine offers: its adapters (none: enumeration fails) and the renderer's selection.
struct FakeMachine {
  // Nullopt and an empty vector are different cases: the first is a listing that failed, the
  // second a listing that worked and found nothing.
  std::optional<std::vector<quirn::GpuAdapterInfo>> adapters;
  // A test clears this after changing `adapters`, and the next listing sets it again, so one
  // change leads to one new listing.
  bool current = true;
  // Shared with the page's state. A test plays the renderer by calling `begin_creation` and
  // `record_created` on it, and the page sees the result through the same object.
  std::shared_ptr<quirn::GpuAdapterSelection> selection = std::make_shared<quirn::GpuAdapterSelection>();
};

// The callbacks hold the machine by shared pointer, so it lives as long as the page's state does,
// and whatever a test changes in it later is what the page reads at its next refresh.
GraphicsAdapterState fake_state(const std::shared_ptr<FakeMachine>& machine, std::optional<fs::path> folder) {
  GraphicsAdapterState state;
  state.list_adapters = [machine] {
    machine->current = true;
    return machine->adapters;
  };
  state.adapters_current = [machine] { return machine->current; };
  state.selection = machine->selection;
  state.settings_folder = std::move(folder);
  return state;
}

NewViewArgs local_args(GraphicsAdapterState graphics) {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  // A fixed time and zone keep the times drawn in the goldens the same on every run.
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  args.graphics_adapter_state = std::move(graphics);
  return args;
}

/// The local example with the settings open on page 6, nothing animated.
struct Page {
  // Members are destroyed in reverse order: the window goes first, then the view, the app and the
  // platform. The folder outlives them all, so work that still runs while they close finds its
  // directory in place.
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  Folder folder;
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  // Passes on what `fn` returns, by reference or by value, through `decltype(auto)`.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  // Nullopt adapters open the page on a machine whose listing fails. With `with_folder` false the
  // directory still exists on disk, but the page is not told about it.
  explicit Page(std::optional<std::vector<quirn::GpuAdapterInfo>> adapters, bool with_folder = true) {
    machine->adapters = std::move(adapters);
    // `front()` needs at least one element, and a machine with nothing listed has no adapter a
    // renderer could have come up on. In that case the selection is left without a created
    // adapter.
    if (machine->adapters && !machine->adapters->empty()) {
      // The renderer came up on the first listed adapter.
      auto attempt = machine->selection->begin_creation();
      machine->selection->record_created(attempt, machine->adapters->front());
    }
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The view is created inside the window's opening callback and stored in the member from
    // there, so `update` and `read` can be used only after this statement.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        return ChatPreview::new_view(
            local_args(fake_state(machine, with_folder ? std::optional(folder.path) : std::nullopt)), cx);
      });
      return view;
    }));
    // Animations are switched off before the settings open, so no opening transition is under way
    // when the first dump is taken.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_performance_page, window->window(), cx);
    });
    settle();
  }
  const ChatPreview& read() const { return app->read(view); }
  // The order matters: pending work runs first and changes the state, then the draw puts that
  // state into the frame that the dump describes.
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  bool click(const std::string& id) {
    // The space after the id ends the match, so "gpu-option-1" cannot find "gpu-option-10". The
    // position comes from a fresh dump because earlier steps may have moved the element. True
    // means the element was drawn and clicked, not that the click had an effect.
    const auto at = find_centre(settle(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    return true;
  }
};

// The names are equal on purpose: only the identity tells the two apart, so labels need numbers
// and a choice has to be followed by identity.
const std::vector<quirn::GpuAdapterInfo> k_two_alike{adapter("Mesa Intel(R) UHD Graphics", "pci-0000_00_02_0"),
                                                     adapter("Mesa Intel(R) UHD Graphics", "pci-0000_01_00_0")};

TEST(PerformancePage, PageGoldens) {
  // One log collects both pages and is compared once at the end. Each page lives in its own block,
  // so the first is gone before the second opens.
  quirn::GoldenLog log;
  {
    Page page(std::vector{adapter("AMD Radeon RX 6600", "pci-0000_03_00_0")});
    log.add("one adapter, local example: no choice group, rows 1-3 without descriptions", page.settle());
    log.add("one adapter, accessibility", page.window->dump_accessibility());
  }
  {
    Page page(k_two_alike);
    log.add("two adapters of one name", page.settle());
    log.add("two adapters, accessibility", page.window->dump_accessibility());
  }
  quirn::TestWindow::expect_golden("performance_pages", log.text());
}

TEST(PerformancePage, SwitchesFlipInTheLocalExampleAndTwoFlipsRestore) {
  // An empty list, not nullopt: the listing succeeds and no renderer adapter is recorded, which
  // leaves the switches as the subject here.
  Page page(std::vector<quirn::GpuAdapterInfo>{});
  ASSERT_TRUE(page.read().settings->performance.has_value()) << "page 6 builds its state without an account";
  const auto before = page.read().settings->performance->switches;
  // Flip 0 expects the switch on and flip 1 expects it off again, which also requires it to start
  // off. The comparison after the loop covers the whole set of switches, so a flip that touched a
  // neighbour would show.
  for (int flip = 0; flip < 2; ++flip) {
    ASSERT_TRUE(page.click("Высокий контраст"));
    page.settle();
    EXPECT_EQ(page.read().settings->performance->switches[k_high_contrast_switch], flip == 0);
    EXPECT_FALSE(interface_high_contrast(page.read())) << "the local example never draws in high contrast";
  }
  EXPECT_EQ(page.read().settings->performance->switches, before);
  ASSERT_TRUE(page.click("Включить анимации"));
  page.settle();
  EXPECT_FALSE(page.read().settings->performance->switches[k_animations_switch]);
  // The page was opened with the view's own animation flag off. It is turned on here so that the
  // false answer below comes from the page's switch and not from that flag.
  page.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = true; });
  EXPECT_FALSE(page.read().animations_allowed(*page.app)) << "the page's switch stops them";
}

TEST(PerformancePage, SignedInEveryFlipIsSavedAndHonoured) {
  testing::OnlineFixture f;
  Preferences stored;
  // Position 3, the one checked after each flip, starts false, so the first flip has to store true
  // and the second false.
  stored.performance.toggles = {true, false, false, false, true, true};
  auto [sender, receiver] = runtime::Watch<Preferences>::channel(stored);
  // A separate subscriber sees what the page publishes, so the test checks the saved value and not
  // merely the page's copy of it.
  auto seen = sender.subscribe();
  std::optional<quirn::TestWindow> window;
  window.emplace(quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App&) {
    f.open(ChatPreview::create_online(f.setup()));
    return *f.view;
  }));
  f.update([&](ChatPreview& view, ViewContext& cx) {
    view.animations_enabled = false;
    view.online->session = testing::test_session();
    // Gives the view the sending side of the channel that `seen` listens to. Without it the flips
    // below would have nowhere to be observed.
    view.shared_preferences.emplace(sender);
    cx.notify();
  });
  window->run_until_idle();
  ASSERT_TRUE(f.read().settings->performance.has_value());
  EXPECT_TRUE(f.read().settings->performance->account_backed) << "the account's values";
  (void)seen.get_and_mark_seen();
  // The starting value was marked as seen just above, so `has_changed` in the first round can only
  // come from the flip.
  for (const bool expected : {true, false}) {
    f.update([&](ChatPreview& view, ViewContext& cx) {
      toggle_performance_switch(view, k_high_contrast_switch, window->window(), cx);
    });
    EXPECT_TRUE(seen.has_changed()) << "each flip is saved";
    // Reading also marks the value as seen, which resets `has_changed` for the next round.
    EXPECT_EQ(seen.get_and_mark_seen().performance.toggles[3], expected);
    EXPECT_EQ(interface_high_contrast(f.read()), expected);
  }
}

TEST(GraphicsSection, Labels) {
  // Numbers count the entries of one name, not places in the list. The last "A" is the fourth
  // entry but the third of its name, so it becomes "A · 3", and the entry without an identity
  // still takes number 2. "B" stands alone and gets no number.
  const std::vector<quirn::GpuAdapterInfo> list{adapter("A", "pci-1"), adapter("B", "pci-2"), adapter("A", std::nullopt),
                                                adapter("A", "pci-3"), adapter("C\x1b[31m", "pci-4")};
  struct Case {
    quirn::GpuAdapterInfo adapter;
    std::string label;
  };
  // For the last entry only the escape byte is dropped. The "[31m" after it is printable text and
  // stays in the label.
  const Case cases[] = {
      {list[0], "A · 1"},       {list[1], "B"},   {list[2], "A · 2"}, {list[3], "A · 3"},
      {adapter("A", "pci-9"), "A"},  // not in the list: its plain name
      {list[4], "C[31m"},           // a driver's control bytes are not shown
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_adapter_label(c.adapter, list), c.label) << c.label;
}

TEST(GraphicsSection, ChoosingSavesAppliesAndIgnoresWhatCannotChange) {
  Page page(k_two_alike);
  // Row 0 is the automatic choice and the adapters follow from row 1, so "pci-0000_01_00_0", the
  // second adapter, is row 2. Nothing has been chosen yet, so row 0 is already selected.
  ASSERT_TRUE(page.click("gpu-option-0"));
  page.settle();
  EXPECT_FALSE(page.read().graphics_adapter_state.applying) << "the selected row does nothing";

  // A second choice while the first is being saved is ignored.
  page.update([](ChatPreview& v, ViewContext& cx) {
    // Both calls run inside one update, before `settle` lets the pending save proceed, so the
    // second one meets `applying` still set. Had it been taken, the file would name
    // "pci-0000_00_02_0".
    choose_adapter(v, std::string("pci-0000_01_00_0"), cx);
    EXPECT_TRUE(v.graphics_adapter_state.applying);
    choose_adapter(v, std::string("pci-0000_00_02_0"), cx);
  });
  std::string dump = page.settle();
  EXPECT_EQ(page.folder.choice(), "pci-0000_01_00_0");
  EXPECT_EQ(page.machine->selection->status().preferred, "pci-0000_01_00_0");
  EXPECT_TRUE(page.machine->selection->recreate_requested()) << "another adapter than the one in use";
  EXPECT_NE(dump.find(std::string(k_adapter_applying)), std::string::npos) << "the switch is pending";
  // The match covers the row's place and size as well as its background, so a layout shift above
  // row 2 breaks it too.
  EXPECT_NE(dump.find("div#gpu-option-2 398,586 484x36 bg=#1E2A3AFF"), std::string::npos) << dump;
  // While the switch is pending a click changes nothing.
  ASSERT_TRUE(page.click("gpu-option-0"));
  page.settle();
  EXPECT_EQ(page.folder.choice(), "pci-0000_01_00_0");

  // The renderer came up on it; automatic removes the file.
  auto attempt = page.machine->selection->begin_creation();
  // Until the renderer reports a creation the switch stays pending. The test reports it here with
  // the adapter that was asked for.
  page.machine->selection->record_created(attempt, k_two_alike[1]);
  // The page learns of the new adapter at its next poll, and the test platform's time moves only
  // when told to, so one interval has to pass before the text can change.
  page.window->platform().advance_clock(k_adapter_poll_interval);
  EXPECT_NE(page.settle().find("Сейчас используется Mesa Intel(R) UHD Graphics · 2"), std::string::npos);
  ASSERT_TRUE(page.click("gpu-option-0"));
  page.settle();
  // The automatic choice is the absence of the file. An empty file would read back as an empty
  // string and fail here.
  EXPECT_FALSE(page.folder.choice().has_value());
  EXPECT_FALSE(page.machine->selection->status().preferred.has_value());
}

TEST(GraphicsSection, AFailedSaveKeepsTheRenderersChoice) {
  Page page(k_two_alike);
  // The folder's place taken by a file: neither the lock nor the choice can be written.
  page.update([&](ChatPreview& v, ViewContext&) { v.graphics_adapter_state.settings_folder = page.folder.path / "file"; });
  // The temporary stream closes at the end of the statement, so the file is in the way before the
  // click starts a save.
  std::ofstream(page.folder.path / "file") << "x";
  // Row 1 is the adapter already in use, but it came up under the automatic choice. Naming it is
  // still a change that has to be saved.
  ASSERT_TRUE(page.click("gpu-option-1"));
  const std::string dump = page.settle();
  EXPECT_NE(dump.find(std::string(k_adapter_save_failed)), std::string::npos);
  // The selection hears of a choice only after it is on disk. A failed save therefore leaves the
  // renderer's preference as it was, here unset.
  EXPECT_FALSE(page.machine->selection->status().preferred.has_value());
  // The flag has to drop on failure as well, or the section would go on ignoring clicks.
  EXPECT_FALSE(page.read().graphics_adapter_state.applying);
}

// The choice's name is taken by a folder holding an older choice, so the
// rename is refused: the page says the save failed and the folder stays.
TEST(GraphicsSection, ARefusedRenameSaysTheSaveFailed) {
  Page page(k_two_alike);
  // A file cannot be renamed over a directory. The entry inside it shows that the save did not
  // clear the directory to make room.
  fs::create_directories(page.folder.path / "graphics-adapter");
  std::ofstream(page.folder.path / "graphics-adapter" / "older") << "pci-0000_00_02_0";
  ASSERT_TRUE(page.click("gpu-option-2"));
  const std::string dump = page.settle();
  EXPECT_NE(dump.find(std::string(k_adapter_save_failed)), std::string::npos) << dump;
  EXPECT_FALSE(page.machine->selection->status().preferred.has_value());
  EXPECT_TRUE(fs::is_directory(page.folder.path / "graphics-adapter"));
  EXPECT_TRUE(fs::exists(page.folder.path / "graphics-adapter" / "older"));
  // The new choice is written beside its final name and then renamed, so a refused rename has to
  // remove that temporary file as well.
  EXPECT_FALSE(fs::exists(page.folder.path / "graphics-adapter.tmp")) << "nothing left aside";
}

TEST(GraphicsSection, TheSectionFollowsTheMachineWhileShown) {
  Page page(std::nullopt);
  EXPECT_NE(page.settle().find(std::string(k_adapters_unlisted)), std::string::npos);
  // An adapter plugged in: the next refresh lists both and offers the choice.
  page.machine->adapters = k_two_alike;
  // The page asks `adapters_current` whether its list still holds, and this flag is the answer.
  // With the new list alone the fake would still claim that nothing had changed.
  page.machine->current = false;
  page.window->platform().advance_clock(k_adapter_poll_interval);
  std::string dump = page.settle();
  EXPECT_NE(dump.find("div#gpu-choices "), std::string::npos) << dump;
  EXPECT_EQ(dump.find(std::string(k_adapters_unlisted)), std::string::npos);

  // The start-up's fall-back could not remove the stored choice.
  page.read().graphics_adapter_state.choice_save_failed->store(true);
  page.window->platform().advance_clock(k_adapter_poll_interval);
  EXPECT_NE(page.settle().find(std::string(k_automatic_not_saved)), std::string::npos);
  EXPECT_FALSE(page.read().graphics_adapter_state.choice_save_failed->load()) << "read once";

  // Without a settings folder there is nothing to choose.
  Page no_folder(k_two_alike, false);
  // Two adapters are listed here, which offered the choice above, so the missing folder is what
  // removes the group.
  EXPECT_EQ(no_folder.settle().find("div#gpu-choices "), std::string::npos);

  // Another page drops the section and its refresh.
  page.update([&](ChatPreview& v, ViewContext& cx) { select_settings_page(v, k_index_page, page.window->window(), cx); });
  page.settle();
  EXPECT_FALSE(page.read().settings->graphics.has_value());
}

TEST(GraphicsChoiceFile, RacedWritersLeaveOneWholeChoice) {
  Folder folder;
  const veska::testing::BusyCores busy;
  // Different letters and lengths make a mixture visible: the shorter text written over the longer
  // one without truncation would leave 150 "b" followed by 50 "a", equal to neither.
  const std::string first(200, 'a');
  const std::string second(150, 'b');
  for (int round = 0; round < 20; ++round) {
    // `save_gpu_choice` returns an error that is false on success, so both racing writers must
    // succeed, whichever of them ends up stored. The joins come before the read, so the file is
    // read at rest.
    std::thread a([&] { EXPECT_FALSE(platform::save_gpu_choice(folder.path, first)); });
    std::thread b([&] { EXPECT_FALSE(platform::save_gpu_choice(folder.path, second)); });
    a.join();
    b.join();
    const auto stored = folder.choice();
    // A missing file compares unequal to both strings and fails as well. The message gives the
    // length of what was found.
    ASSERT_TRUE(stored == first || stored == second) << stored.value_or("(none)").size();
  }
  EXPECT_FALSE(platform::save_gpu_choice(folder.path, std::nullopt));
  EXPECT_FALSE(folder.choice().has_value());
  EXPECT_FALSE(platform::save_gpu_choice(folder.path, std::nullopt)) << "removing what is not there succeeds";
}

TEST(GraphicsChoiceFile, TheStartTrustsOnlyAListedIdentity) {
  const std::vector<quirn::GpuAdapterInfo> list{adapter("A", "pci-0000_00_02_0"), adapter("llvmpipe", std::nullopt)};
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> accepted;
  };
  // The comparison is exact: a listed identity followed by a newline is refused, so the file has
  // to hold the bare identity.
  const Case cases[] = {
      {"pci-0000_00_02_0", "pci-0000_00_02_0"},
      {"pci-0000_00_02_0\n", std::nullopt},
      {"pci-0000_09_00_0", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::accepted_adapter_choice(c.stored, list), c.accepted);
}

// The renderer came up on another adapter than the stored one: the start's
// fall-back forgets the stored choice only when it still names the failed
// adapter, and raises the page's flag only when it could not.
TEST(GraphicsChoiceFile, TheRenderersFallBackForgetsOnlyTheFailedChoice) {
  const std::vector<quirn::GpuAdapterInfo> list{adapter("A", "pci-0000_00_02_0"), adapter("B", "pci-0000_01_00_0")};
  // How the choice file looks when the renderer reports its adapter. The failed adapter is
  // "pci-0000_00_02_0" in each case.
  enum class Stored : std::uint8_t { TheFailedOne, ANewerOne, Nothing, Unreadable, LockedElsewhere };
  struct Case {
    const char* what;
    Stored stored;
    // Whether the start-up is told of the folder. The directory itself exists either way, so the
    // case without it can show that the stored choice was not touched.
    bool folder;
    // What the choice file holds afterwards, with nullopt for no file.
    std::optional<std::string> left;
    bool failed;
  };
  const Case cases[] = {
      {"the failed adapter is stored", Stored::TheFailedOne, true, std::nullopt, false},
      {"a newer choice replaced it", Stored::ANewerOne, true, "pci-0000_01_00_0", false},
      {"nothing is stored any more", Stored::Nothing, true, std::nullopt, false},
      {"the stored choice cannot be read", Stored::Unreadable, true, std::nullopt, true},
      {"no settings folder", Stored::TheFailedOne, false, "pci-0000_00_02_0", false},
      // Another copy holds the lock: nothing waits for it, the choice stays.
      {"the lock held by another process", Stored::LockedElsewhere, true, "pci-0000_00_02_0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    if (c.stored == Stored::TheFailedOne) {
      ASSERT_FALSE(platform::save_gpu_choice(folder.path, "pci-0000_00_02_0"));
    }
    if (c.stored == Stored::ANewerOne) {
      ASSERT_FALSE(platform::save_gpu_choice(folder.path, "pci-0000_01_00_0"));
    }
    // A directory under the file's name is something that exists but cannot be read as a choice,
    // unlike the case where nothing is stored.
    if (c.stored == Stored::Unreadable) fs::create_directories(folder.path / "graphics-adapter");
    // Declared outside the block so that the lock is held until the end of the round, past the
    // fall-back. Inside the block it would be released before `record_created` runs.
    std::optional<client_core::files::OpenFile> held;
    if (c.stored == Stored::LockedElsewhere) {
      // The choice is saved before the lock is taken, because saving needs that same lock.
      ASSERT_FALSE(platform::save_gpu_choice(folder.path, "pci-0000_00_02_0"));
      auto lock = platform::lock_gpu_choice(folder.path);
      ASSERT_TRUE(lock.has_value());
      held.emplace(std::move(*lock));
    }
    shell::GraphicsStartup startup;
    if (c.folder) startup.settings_folder = folder.path;
    startup.preferred_adapter = "pci-0000_00_02_0";
    const auto selection = shell::make_adapter_selection(startup, list);
    ASSERT_EQ(selection->status().preferred, "pci-0000_00_02_0");
    // The preferred adapter is list[0] but the creation is reported on list[1], and this mismatch
    // starts the fall-back. It runs within this call, so the checks below need no waiting.
    selection->record_created(selection->begin_creation(), list[1]);
    EXPECT_FALSE(selection->status().preferred.has_value()) << "the renderer runs on automatic choice";
    // In the unreadable case a directory stands in the file's place, so there is no content to
    // compare and the flag alone is checked.
    if (c.stored != Stored::Unreadable) {
      EXPECT_EQ(folder.choice(), c.left);
    }
    EXPECT_EQ(startup.fallback_failed->load(), c.failed);
  }
}

}  // namespace performance_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
