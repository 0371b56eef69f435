#include "veska/ui/message_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/message.hpp"

namespace veska::ui {
namespace {

// The fixed-advance test text system at 13 px: every character is 6.5 px
// wide; rows are 20 px high.
constexpr float k_cell = 6.5f;

quirn::Div text_box() { return quirn::div().flex().flex_col().text_size(13).line_height_px(20); }

std::vector<quirn::TextRun> one_run(std::string_view text) {
  quirn::TextRun run;
  run.len = text.size();
  run.color = quirn::rgb(0xFFFFFF);
  return {run};
}

TEST(MessageSelection, SourceOffsetsThroughTabsAndBlankedCells) {
  struct Case {
    std::string text;
    std::vector<protocol::ByteRange> hidden;
    float cells;  // the press, in character cells from the left
    std::size_t want;
  };
  const Case cases[] = {
      {"ab\tcd", {}, 3.6f, 3},           // right half of the expanded tab: after it
      {"ab\tcd", {}, 2.4f, 2},           // left half: before it
      {"секрет ok", {{0, 12}}, 1.7f, 4},  // inside a blanked cell: the nearer source boundary
      {"секрет ok", {{0, 12}}, 7.9f, 14},  // after the hidden word: source, not display, offsets
  };
  for (const auto& c : cases) {
    std::vector<SelectionEvent> events;
    HiddenRanges hidden{c.hidden, nullptr, false};
    quirn::TestWindow w({480, 100}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageSelection selection;
      selection.on_event = [&](const SelectionEvent& e, quirn::App&) { events.push_back(e); };
      MessageTextContext context;
      context.hidden = &hidden;
      context.selection = &selection;
      auto text = formatted_text_element("t", c.text, 0, one_run(c.text), {}, context);
      return quirn::AnyElement(text_box().w(300).child(selectable_text(selection, std::move(text))));
    });
    w.mouse_down({c.cells * k_cell, 10});
    ASSERT_EQ(events.size(), 1U) << c.text << " " << c.cells;
    EXPECT_EQ(events[0], (SelectionEvent{SelectionEventKind::Press, c.want})) << c.text << " " << c.cells;
  }
}

TEST(MessageSelection, NearestEntryDecidesByHeightAlone) {
  // A quote block then a plain block: two registered texts, one under the other.
  const std::string text = "quote\nplain text";
  MessageSelection selection;
  quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    selection.registry = std::make_shared<SelectionRegistry>();
    MessageTextContext context;
    context.selection = &selection;
    const std::vector<BlockRange> blocks = {{0, 6, BlockKind::Quote}, {6, text.size(), BlockKind::Plain}};
    return quirn::AnyElement(
        text_box().mt(quirn::px(50)).child(message_blocks_element("m", text, blocks, one_run(text), {}, context, 20)));
  });
  ASSERT_EQ(selection.registry->entries.size(), 2U);
  const quirn::Bounds first = *selection.registry->entries[0].bounds();
  const quirn::Bounds second = *selection.registry->entries[1].bounds();
  struct Case {
    const char* what;
    quirn::Point at;
    bool strict;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"above the first", {first.origin.x + 2 * k_cell, 0}, false, 2},
      {"below the last", {second.origin.x + 3 * k_cell, 199}, false, 9},
      {"right of a line", {470, second.origin.y + 5}, false, text.size()},
      {"strict, between the texts", {first.origin.x, first.origin.y + first.size.height + 1}, true, std::nullopt},
      {"strict, on the second", {second.origin.x + k_cell, second.origin.y + 5}, true, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_test(*selection.registry, c.at, c.strict), c.want) << c.what;
  EXPECT_EQ(hit_test(SelectionRegistry{}, {0, 0}, false), std::nullopt);
}

TEST(MessageSelection, GesturesBecomeEvents) {
  const std::string text = "see https://a.example/x";
  struct State {
    std::optional<std::size_t> anchor;
    std::optional<std::size_t> position_request;
    bool has_selection = false;
  } state;
  std::vector<SelectionEvent> events;
  std::vector<std::string> links;
  quirn::TestWindow w({480, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    MessageBubble b("msg", text, false);
    MessageSelection selection;
    selection.drag_anchor = state.anchor;
    selection.position_request = state.position_request;
    selection.has_selection = state.has_selection;
    selection.on_event = [&](const SelectionEvent& e, quirn::App&) { events.push_back(e); };
    b.selection = std::move(selection);
    b.on_link = [&](std::string_view l, quirn::ElementContext&) { links.emplace_back(l); };
    return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
  });
  // The bubble's text starts at (10, 4).
  const auto at = [](std::size_t offset) { return quirn::Point{10 + static_cast<float>(offset) * k_cell + 1, 14}; };

  // A plain click on the link: Press, and the link opens.
  w.click(at(6));
  EXPECT_EQ(events, (std::vector<SelectionEvent>{{SelectionEventKind::Press, 6}}));
  EXPECT_EQ(links.size(), 1U);

  // A drag from offset 6 to 10 inside the link: Drag, Move, then a Release that the link never sees.
  events.clear();
  state.anchor = 6;
  w.draw();
  w.mouse_down(at(6));
  w.mouse_move(at(9), quirn::MouseButton::Left);
  w.mouse_move(at(9));
  w.mouse_up(at(10));
  EXPECT_EQ(events, (std::vector<SelectionEvent>{{SelectionEventKind::Press, 6},
                                                 {SelectionEventKind::Drag, 9},
                                                 {SelectionEventKind::Move, 9},
                                                 {SelectionEventKind::Release, 10}}));
  EXPECT_EQ(links.size(), 1U);

  // With a selection: a press away from the text clears it, one on the text does not.
  events.clear();
  state.anchor.reset();
  state.has_selection = true;
  w.draw();
  w.click({400, 150});
  w.click(at(2));
  EXPECT_EQ(events, (std::vector<SelectionEvent>{{SelectionEventKind::Clear}, {SelectionEventKind::Press, 2}}));

  // A position request is answered after the frame with the offset's y.
  events.clear();
  state.has_selection = false;
  state.position_request = 3;
  w.draw();
  w.run_until_idle();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (SelectionEvent{SelectionEventKind::Position, 0, 4}));
}

TEST(MessageSelection, TheTimeRoomIsNeverSelected) {
  for (const bool hidden : {false, true}) {
    const std::string text = "hello";
    std::vector<SelectionEvent> events;
    quirn::TestWindow w({480, 100}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      MessageBubble b("msg", text, false);
      b.time = "12:34";
      if (hidden) b.hidden.ranges = {{0, 2}};
      MessageSelection selection;
      selection.on_event = [&](const SelectionEvent& e, quirn::App&) { events.push_back(e); };
      b.selection = std::move(selection);
      return quirn::AnyElement(quirn::div().flex().items_start().child(std::move(b)));
    });
    // Three cells into the invisible room after the text.
    w.mouse_down({10 + 8 * k_cell, 14});
    EXPECT_EQ(events, (std::vector<SelectionEvent>{{SelectionEventKind::Press, text.size()}})) << hidden;
  }
}

}  // namespace
}  // namespace veska::ui
