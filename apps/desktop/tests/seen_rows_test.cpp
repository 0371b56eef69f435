// The seen-rows tracker laid out for real: rows count as seen by how much of
// them the content mask shows, and the collected rows reach the reading
// logic after the frame only while the window is in front.

#include "veska/desktop/chat_preview/seen_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// Rows 30, 10, 30, 30 and 30 px high, ids 1 to 5, in a clipped box.
struct Rows {
  explicit Rows(float box_height)
      : window({200, 200}, 1, [this, box_height](quirn::ElementContext&) -> quirn::AnyElement {
          seen = std::make_shared<std::set<std::uint64_t>>();
          auto column = quirn::div().flex().flex_col();
          const float heights[] = {30, 10, 30, 30, 30};
          for (std::uint64_t id = 1; id <= 5; ++id) {
            column.child(quirn::div().relative_pos().flex_none().w(100).h(heights[id - 1]).child(seen_row_marker(id, seen)));
          }
          auto box = quirn::div().h(box_height).w(100).overflow_hidden().child(std::move(column));
          return seen_rows_tracker(std::move(box), seen, [this](std::set<std::uint64_t> rows, quirn::App&) {
            delivered.push_back(std::move(rows));
          });
        }) {}
  SeenRows seen;
  std::vector<std::set<std::uint64_t>> delivered;
  quirn::TestWindow window;
};

TEST(SeenRows, EnoughOfARowIsVisibleAndTheWindowIsInFront) {
  struct Case {
    float box_height;
    std::set<std::uint64_t> rows;
  };
  // The fourth row starts at 70 px: 18 px of it show in an 88 px box, 17 in 87.
  for (const Case& c : {Case{88, {1, 2, 3, 4}}, Case{87, {1, 2, 3}}, Case{35, {1}}, Case{40, {1, 2}}}) {
    SCOPED_TRACE(c.box_height);
    Rows rows(c.box_height);
    rows.window.platform_window().simulate_active(true);
    rows.delivered.clear();
    rows.window.draw();
    rows.window.run_until_idle();
    ASSERT_FALSE(rows.delivered.empty());
    EXPECT_EQ(rows.delivered.back(), c.rows);
  }
}

TEST(SeenRows, RowsSeenBehindOtherWindowsAreDropped) {
  Rows rows(88);
  auto& platform = rows.window.platform_window();
  rows.delivered.clear();
  // Inactive, or minimised while active: nothing is handed on, nothing kept.
  platform.simulate_active(false);
  rows.window.draw();
  rows.window.run_until_idle();
  platform.simulate_active(true);
  platform.simulate_minimized(true);
  rows.window.draw();
  rows.window.run_until_idle();
  EXPECT_TRUE(rows.delivered.empty());
  EXPECT_TRUE(rows.seen->empty());
  platform.simulate_minimized(false);
  platform.simulate_active(true);
  rows.window.draw();
  rows.window.run_until_idle();
  ASSERT_EQ(rows.delivered.size(), 1u);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
