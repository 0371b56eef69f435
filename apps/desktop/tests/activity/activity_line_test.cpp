// The activity line's three forms side by side: the sentence for a game
// and for a program, the pill with and without an abbreviation (a long name
// cut inside its 80 px) and the icon-only pill, each with its tooltip text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dump_support.hpp"
#include "veska/desktop/chat_preview/communities/activity_line.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::activity::activity_line_test {
namespace {

using chat_preview::chat_rules::ShownActivity;

constexpr std::int64_t k_now_ms = 1'797'498'300'000;

struct Line {
  ShownActivity activity;
  std::uint8_t variant = 0;
};

struct Lines {
  std::vector<Line> lines;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Lines>&) {
    quirn::Div column = quirn::div().id("lines").flex().flex_col().items_start().gap(6).p(8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      column.child(activity_status_line(lines[i].activity, quirn::ElementId("activity", static_cast<std::int64_t>(i)),
                                        lines[i].variant, k_now_ms));
    }
    return quirn::AnyElement(std::move(column));
  }
};

TEST(ActivityStatusLine, SentencePillAndIconPill) {
  const std::vector<Line> lines = {
      {{.name = "CS2", .game = true, .started_at_ms = k_now_ms - 3'900'000}, k_activity_sentence},
      {{.name = "Figma", .game = false}, k_activity_sentence},
      {{.name = "Counter-Strike 2", .game = true, .abbreviation = "CS2"}, k_activity_pill},
      {{.name = "Очень длинное название программы", .game = false}, k_activity_pill},
      {{.name = "Шахматы", .game = true, .started_at_ms = k_now_ms - 120'000}, k_activity_icon_pill},
      {{.name = "Шахматы", .game = true, .started_at_ms = k_now_ms + 60'000}, 7},
  };
  EXPECT_EQ(activity_line_text(lines[0].activity, 0), "Играет в CS2");
  EXPECT_EQ(activity_line_text(lines[1].activity, 0), "Работает в Figma");
  EXPECT_EQ(activity_line_text(lines[2].activity, 1), "CS2");
  EXPECT_EQ(activity_line_text(lines[4].activity, 2), "");

  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::TestWindow window = quirn::TestWindow::open(app, {"", 320, 240}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<Lines>([&](quirn::Context<Lines>&) { return Lines{lines}; });
  });
  window.run_until_idle();
  window.draw();
  const std::string dump = window.dump();
  // The pills stay within 80 px; the sentence has no such limit.
  quirn::GoldenLog log;
  log.add("lines", chat_preview::testing::dump_subtree(dump, "div#lines "));
  log.add("accessibility", window.dump_accessibility());
  quirn::TestWindow::expect_golden("activity_status_line", log.text());
}

}  // namespace
}  // namespace veska::desktop::activity::activity_line_test
