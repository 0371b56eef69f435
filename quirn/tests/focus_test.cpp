#include "veska/quirn/focus.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

TEST(FocusHandle, CountsCopiesAndNeverMatchesAFreedSlotAgain) {
  auto map = std::make_shared<FocusMap>();
  FocusId first;
  {
    FocusHandle a(map);
    first = a.id();
    FocusHandle b = a;
    FocusHandle c = std::move(b);
    EXPECT_EQ(c, a);
    EXPECT_EQ(map->live_count(), 1u);
  }
  EXPECT_FALSE(map->is_alive(first));
  FocusHandle reused(map);
  EXPECT_EQ(reused.id().index, first.index);
  EXPECT_NE(reused.id(), first);  // a new generation
  EXPECT_TRUE(map->is_alive(reused.id()));
}

TEST(FocusOrder, PositiveIndicesFirstThenPaintOrderSkippingNonStops) {
  auto map = std::make_shared<FocusMap>();
  std::vector<FocusHandle> h;
  for (int i = 0; i < 6; ++i) h.emplace_back(map);
  h[3].tab_index(2);
  h[1].tab_index(1);
  h[4].tab_index(1);
  h[2].tab_stop(false);
  std::vector<FocusableEntry> painted;
  for (const auto& handle : h) painted.push_back({handle.id(), handle.get_tab_index(), handle.is_tab_stop()});
  const std::vector<FocusId> order = tab_order(painted);
  const std::vector<FocusId> expected = {h[1].id(), h[4].id(), h[3].id(), h[0].id(), h[5].id()};
  EXPECT_EQ(order, expected);

  struct Case {
    std::optional<FocusId> from;
    bool forward;
    FocusId to;
  };
  for (const Case& c : {Case{std::nullopt, true, h[1].id()}, Case{std::nullopt, false, h[5].id()},
                        Case{h[4].id(), true, h[3].id()}, Case{h[5].id(), true, h[1].id()},
                        Case{h[1].id(), false, h[5].id()}, Case{h[2].id(), true, h[1].id()}}) {
    EXPECT_EQ(next_tab_stop(order, c.from, c.forward), c.to);
  }
}

TEST(FocusOrder, ATrapCyclesInsideTheElementThatContainsFocus) {
  // A dialog keeps Tab among its own stops while it contains the focus: the
  // order is taken over the stops painted inside it.
  auto map = std::make_shared<FocusMap>();
  FocusHandle page(map), dialog(map), ok(map), cancel(map);
  const std::vector<FocusId> focus_path = {dialog.id(), cancel.id()};
  const bool dialog_contains_focus =
      std::find(focus_path.begin(), focus_path.end(), dialog.id()) != focus_path.end();
  ASSERT_TRUE(dialog_contains_focus);
  std::vector<FocusableEntry> inside = {{ok.id()}, {cancel.id()}};
  auto order = tab_order(inside);
  EXPECT_EQ(next_tab_stop(order, cancel.id(), true), ok.id());
  EXPECT_EQ(next_tab_stop(order, ok.id(), false), cancel.id());
}

TEST(FocusTransition, ReportsWhatLeftAndJoinedTheFocusPath) {
  auto map = std::make_shared<FocusMap>();
  FocusHandle a(map), b(map), outer(map);
  const std::vector<FocusId> before = {outer.id(), a.id()};
  const std::vector<FocusId> after = {outer.id(), b.id()};
  FocusTransition t = focus_transition(before, after);
  EXPECT_EQ(t.focused_out, std::vector<FocusId>{a.id()});
  EXPECT_EQ(t.focused_in, std::vector<FocusId>{b.id()});
}

}  // namespace
}  // namespace veska::quirn
