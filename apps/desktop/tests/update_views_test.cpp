/*
 * Renders the progress window and the update control in a test window and checks the text dump of
 * the layout. Each case gives a state with the strings that must and must not appear. The control
 * is also clicked, to see whether its callback runs.
 */
#include "veska/desktop/update_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::startup_update {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The laid-out line of the element with `id`.
std::string line_of(const std::string& dump, const std::string& id) {
  // The space after the id keeps a longer id with the same beginning from matching.
  const auto at = dump.find("#" + id + " ");
  // An unknown id gives an empty line, so the width check that follows fails instead of reading
  // another element.
  if (at == std::string::npos) return {};
  return dump.substr(at, dump.find('\n', at) - at);
}

TEST(ProgressWindow, ShowsItsThreePhases) {
  const UpdateTexts& texts = update_texts();
  struct Case {
    const char* name;
    ProgressState state;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    const char* fill_width;
  };
  // The fill runs from 0 to 316 wide. While installing it is full whatever the percentage says: 37
  // still gives 316, and "37%" must not appear.
  const Case cases[] = {
      {"starting: the heading only", {}, {"Запускаем Veska"}, {"update-stage", "update-download-progress", "Версия"},
       nullptr},
      {"downloading at 0 %", {"0.4.16", false, 0}, {"Обновляем Veska", "Версия 0.4.16", "Скачивание…", "\"0%\""},
       {"Установка…"}, " 0x4"},
      {"downloading at 100 %", {"0.4.16", false, 100}, {"Скачивание…", "\"100%\""}, {}, " 316x4"},
      {"installing at 37 %: a full bar, no percentage", {"0.4.16", true, 37}, {"Установка…"}, {"37%", "Скачивание…"},
       " 316x4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quirn::TestWindow w({k_progress_width, k_progress_height}, 1,
                        [&](quirn::ElementContext&) { return render_progress(c.state, texts); });
    const std::string dump = w.dump();
    for (const auto& want : c.present) EXPECT_THAT(dump, HasSubstr(want));
    for (const auto& unwanted : c.absent) EXPECT_THAT(dump, Not(HasSubstr(unwanted)));
    // Null marks the starting phase, which has no bar to measure.
    if (c.fill_width != nullptr) {
      EXPECT_THAT(line_of(dump, "update-download-fill"), HasSubstr(c.fill_width)) << dump;
    }
  }
}

// The percentage and stage text are visible, but the bar itself needs a name of its own in the
// accessibility tree.
TEST(ProgressWindow, TheBarIsAProgressIndicator) {
  const UpdateTexts& texts = update_texts();
  quirn::TestWindow w({k_progress_width, k_progress_height}, 1,
                      [&](quirn::ElementContext&) { return render_progress({"0.4.16", false, 42}, texts); });
  EXPECT_THAT(w.dump_accessibility(), HasSubstr("name=\"Скачивание обновления\""));
}

TEST(UpdateControl, ShowsTheOfferAndInstallsOnAClick) {
  struct Case {
    const char* name;
    UpdateControlView view;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    int clicks_installing;
  };
  // The view holds the version, an optional message and the installing flag. An empty view draws
  // nothing; the flag both dims the control and turns the click off; a failure message leaves the
  // offer clickable for another try.
  const Case cases[] = {
      {"no offer: nothing", {}, {}, {"desktop-update", "Обновить"}, 0},
      {"an offer", {"0.4.16", std::nullopt, false}, {"desktop-update", "Обновить до 0.4.16"}, {"opacity"}, 1},
      {"installing: dimmed, no click",
       {"0.4.16", std::nullopt, true},
       {"Устанавливаем…", "opacity=0.65"},
       {"Обновить до"},
       0},
      {"after a failure: the offer with the message",
       {"0.4.16", std::string("Прервалась загрузка обновления. Повторите попытку."), false},
       {"Обновить до 0.4.16", "Прервалась загрузка обновления."},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at zero for each case, and the callback captures it by reference, so it is declared
    // before the window.
    int installs = 0;
    quirn::TestWindow w({400, 40}, 1, [&](quirn::ElementContext&) {
      return quirn::AnyElement(quirn::div().size_full().child(
          render_update_control(c.view, [&installs](quirn::ElementContext&) { ++installs; })));
    });
    const std::string dump = w.dump();
    for (const auto& want : c.present) EXPECT_THAT(dump, HasSubstr(want));
    for (const auto& unwanted : c.absent) EXPECT_THAT(dump, Not(HasSubstr(unwanted)));
    // The same point is clicked in every case. The offers prove that it hits the control, which
    // gives the zero count while installing its meaning.
    w.click({20, 12});
    EXPECT_EQ(installs, c.clicks_installing);
  }
}

}  // namespace
}  // namespace veska::desktop::startup_update
