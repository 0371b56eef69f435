#include "veska/quirn/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace veska::quirn {
namespace {
namespace layout_test {

// A tree description for one case: a style, children, or a text whose words
// are measured with 10 px per character and 20 px lines.
struct N {
  Style style;
  std::vector<N> children;
  std::string text;
  bool measured = false;
  // Measured as a text element is: by its fit-content width.
  bool content_sized = false;
  // Changes what the words measure to, for a leaf that answers otherwise.
  std::function<Size(Size measured, AvailableSize available)> answer = nullptr;
};

N node(Style s, std::vector<N> children = {}) { return {std::move(s), std::move(children), {}, false}; }
N text(std::string t, Style s = {}) { return {std::move(s), {}, std::move(t), true}; }
N content_text(std::string t, Style s = {}) { return {std::move(s), {}, std::move(t), true, true}; }

// Words of `t`, wrapped greedily at `width`: the same rule the fake text
// measurer of the test window uses.
Size measure_words(const std::string& t, KnownSize known, AvailableSize avail) {
  std::vector<float> words;
  float w = 0;
  for (char c : t) {
    if (c == ' ') {
      words.push_back(w);
      w = 0;
    } else {
      w += 10;
    }
  }
  words.push_back(w);
  float limit = known.width ? *known.width
                            : avail.width.kind == AvailableSpace::Kind::MinContent ? 0
                            : avail.width.is_definite()                             ? avail.width.value
                                                                                    : 1e9f;
  float line = 0, widest = 0;
  int lines = 1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    float add = (line > 0 ? 10 : 0) + words[i];
    if (line > 0 && line + add > limit) {
      ++lines;
      widest = std::max(widest, line);
      line = words[i];
    } else {
      line += add;
    }
  }
  widest = std::max(widest, line);
  return {known.width.value_or(widest), static_cast<float>(lines) * 20};
}

class Builder {
 public:
  LayoutId build(LayoutEngine& e, const N& n) {
    if (n.measured) {
      std::string t = n.text;
      // A leaf that answers otherwise than its words has no key.
      const std::uint64_t key = keyed && !n.answer ? std::hash<std::string>{}(t) | 1 : 0;
      return e.request_measured_layout(
          n.style,
          [t, answer = n.answer](KnownSize k, AvailableSize a) {
            const Size measured = measure_words(t, k, a);
            return answer ? answer(measured, a) : measured;
          },
          n.content_sized ? MeasuredWidth::Content : MeasuredWidth::FollowsSpace, key);
    }
    std::vector<LayoutId> kids;
    for (const N& c : n.children) kids.push_back(build(e, c));
    ids.push_back(e.request_layout(n.style, kids));
    return ids.back();
  }
  std::vector<LayoutId> ids;
  // Leaves are measured with their text as their content key.
  bool keyed = false;
};

// "x,y wxh" of every node, depth first, children indented.
struct Dumper {
  const LayoutEngine& e;
  LayoutId next = 0;
  // Nodes were requested children first, so ids are assigned in post-order.
  LayoutId walk(const N& n, int depth, std::vector<std::string>& lines) {
    std::size_t slot = lines.size();
    lines.emplace_back();
    for (const N& c : n.children) walk(c, depth + 1, lines);
    LayoutId id = next++;
    Bounds b = e.layout_bounds(id);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g %gx%g", b.origin.x, b.origin.y, b.size.width, b.size.height);
    // The indent apart: a fixed buffer cut the lines of deep trees short.
    lines[slot] = std::string(static_cast<std::size_t>(depth) * 2, ' ') + buf;
    return id;
  }
};

std::string dump_of(const LayoutEngine& e, const N& root) {
  Dumper d{e};
  std::vector<std::string> lines;
  d.walk(root, 0, lines);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string layout(const N& root, float w, float h) {
  std::deque<N> keep{root};  // styles must outlive the computation
  LayoutEngine e;
  Builder b;
  LayoutId r = b.build(e, keep.front());
  e.compute_layout(r, {AvailableSpace::definite(w), AvailableSpace::definite(h)});
  return dump_of(e, keep.front());
}

Style S(auto... fns) {
  Style s;
  (fns(s), ...);
  return s;
}
auto W(Length l) { return [l](Style& s) { s.width = l; }; }
auto H(Length l) { return [l](Style& s) { s.height = l; }; }
auto Grow(float g) { return [g](Style& s) { s.flex_grow = g; }; }
auto Shrink(float f) { return [f](Style& s) { s.flex_shrink = f; }; }
auto Col() { return [](Style& s) { s.flex_direction = FlexDirection::Column; }; }
auto Dir(FlexDirection d) { return [d](Style& s) { s.flex_direction = d; }; }
auto Wrap() { return [](Style& s) { s.flex_wrap = FlexWrap::Wrap; }; }
auto Gap(float g) { return [g](Style& s) { s.column_gap = s.row_gap = px(g); }; }
auto Pad(float p) { return [p](Style& s) { s.padding = Edges<Length>::all(px(p)); }; }
auto PadShare(float f) { return [f](Style& s) { s.padding = Edges<Length>::all(relative(f)); }; }
auto MaxH(Length l) { return [l](Style& s) { s.max_height = l; }; }
auto MinW(Length l) { return [l](Style& s) { s.min_width = l; }; }
auto MinH(Length l) { return [l](Style& s) { s.min_height = l; }; }
auto MaxW(Length l) { return [l](Style& s) { s.max_width = l; }; }
auto Justify(JustifyContent j) { return [j](Style& s) { s.justify_content = j; }; }
auto Items(AlignItems a) { return [a](Style& s) { s.align_items = a; }; }
auto Abs(Length t, Length r, Length b, Length l) {
  return [=](Style& s) {
    s.position = Position::Absolute;
    s.inset = {t, r, b, l};
  };
}
auto MarginLeft(Length l) { return [l](Style& s) { s.margin.left = l; }; }
auto MarginY(Length l) { return [l](Style& s) { s.margin.top = s.margin.bottom = l; }; }
auto Border(float w) { return [w](Style& s) { s.border_widths = Edges<float>::all(w); }; }
auto Basis(Length l) { return [l](Style& s) { s.flex_basis = l; }; }

struct Case {
  const char* name;
  N root;
  std::string expected;
};

TEST(LayoutTest, FlexCases) {
  const Case cases[] = {
      {"row grows by factor",
       node(S(W(px(300)), H(px(50))), {node(S(W(px(50)), Grow(1))), node(S(W(px(50)), Grow(3)))}),
       "0,0 300x50\n  0,0 100x50\n  100,0 200x50\n"},
      {"column with gap and padding stretches children",
       node(S(W(px(100)), H(px(100)), Col(), Gap(10), Pad(5)), {node(S(H(px(20)))), node(S(H(px(30))))}),
       "0,0 100x100\n  5,5 90x20\n  5,35 90x30\n"},
      {"shrink respects a minimum",
       node(S(W(px(100)), H(px(10))), {node(S(W(px(100)), MinW(px(80)))), node(S(W(px(100))))}),
       "0,0 100x10\n  0,0 80x10\n  80,0 20x10\n"},
      {"grow respects a maximum, the rest goes to the others",
       node(S(W(px(300)), H(px(10))), {node(S(Grow(1), MaxW(px(50)))), node(S(Grow(1)))}),
       "0,0 300x10\n  0,0 50x10\n  50,0 250x10\n"},
      {"wrap breaks lines at the container width",
       node(S(W(px(100)), Wrap(), Items(AlignItems::Start)),
            {node(S(W(px(60)), H(px(10)))), node(S(W(px(60)), H(px(20)))), node(S(W(px(30)), H(px(5))))}),
       "0,0 100x30\n  0,0 60x10\n  0,10 60x20\n  60,10 30x5\n"},
      {"percentages of a definite container",
       node(S(W(px(200)), H(px(100))), {node(S(W(relative(0.25f)), H(relative(0.5f))))}),
       "0,0 200x100\n  0,0 50x50\n"},
      {"auto margin pushes to the end",
       node(S(W(px(200)), H(px(10))), {node(S(W(px(20)))), node(S(W(px(30)), MarginLeft(auto_length())))}),
       "0,0 200x10\n  0,0 20x10\n  170,0 30x10\n"},
      {"vertical auto margins centre in the cross axis",
       node(S(W(px(50)), H(px(100))), {node(S(W(px(10)), H(px(20)), MarginY(auto_length())))}),
       "0,0 50x100\n  0,40 10x20\n"},
      {"absolute insets against the padding box",
       node(S(W(px(200)), H(px(100)), Border(2), Pad(10)),
            {node(S(Abs(px(5), px(10), px(5), auto_length()), W(px(30)))),
             node(S(Abs(px(0), px(0), auto_length(), px(0)), H(px(7))))}),
       "0,0 200x100\n  158,7 30x86\n  2,2 196x7\n"},
      {"justify between and centre alignment",
       node(S(W(px(100)), H(px(40)), Justify(JustifyContent::SpaceBetween), Items(AlignItems::Center)),
            {node(S(W(px(10)), H(px(10)))), node(S(W(px(10)), H(px(20)))), node(S(W(px(10)), H(px(30))))}),
       "0,0 100x40\n  0,15 10x10\n  45,10 10x20\n  90,5 10x30\n"},
      {"row reverse packs at the end",
       node(S(W(px(100)), H(px(10)), Dir(FlexDirection::RowReverse)), {node(S(W(px(10)))), node(S(W(px(20))))}),
       "0,0 100x10\n  90,0 10x10\n  70,0 20x10\n"},
      {"measured text wraps inside a shrinking item",
       node(S(W(px(100)), Items(AlignItems::Start)), {node(S(W(px(20)), H(px(20)))), text("aaa bbb ccc")}),
       "0,0 100x40\n  0,0 20x20\n  20,0 70x40\n"},
      {"min-content minimum stops shrinking at the longest word",
       node(S(W(px(50)), Items(AlignItems::Start)), {node(S(W(px(20)), H(px(20)), Shrink(0))), text("aaaaa bb")}),
       "0,0 50x40\n  0,0 20x20\n  20,0 50x40\n"},
      {"min width 0 lets text shrink below its words, so it can be truncated",
       node(S(W(px(50)), Items(AlignItems::Start)),
            {node(S(W(px(20)), H(px(20)), Shrink(0))), text("aaaaa bb", S(MinW(px(0))))}),
       "0,0 50x40\n  0,0 20x20\n  20,0 30x40\n"},
      {"flex basis zero shares space evenly regardless of content",
       node(S(W(px(100)), H(px(20))), {text("aaaa", S(Grow(1), Basis(px(0)))), text("a", S(Grow(1), Basis(px(0))))}),
       "0,0 100x20\n  0,0 50x20\n  50,0 50x20\n"},
      {"column items keep their content height when the column is too short",
       node(S(W(px(100)), H(px(30)), Col()), {text("aaaa"), text("bbbb")}),
       "0,0 100x30\n  0,0 100x20\n  0,20 100x20\n"},
      {"column items with min height 0 shrink to share the shortfall",
       node(S(W(px(100)), H(px(30)), Col()), {text("aaaa", S(MinH(px(0)))), text("bbbb", S(MinH(px(0))))}),
       "0,0 100x30\n  0,0 100x15\n  0,15 100x15\n"},
      {"percent children of items measured in several passes",
       node(S(W(px(200)), H(px(50)), Items(AlignItems::Start)),
            {node(S(Grow(1)), {node(S(W(relative(0.5f)), H(px(10))))}), node(S(W(px(100)), H(px(10))))}),
       "0,0 200x50\n  0,0 100x10\n    0,0 50x10\n  100,0 100x10\n"},
      {"relative insets move an item without moving its siblings",
       node(S(W(px(100)), H(px(10))), {node(S(W(px(10)), [](Style& s) { s.inset.left = px(5); s.inset.top = px(-2); })),
                                        node(S(W(px(10)), [](Style& s) { s.inset.right = px(3); }))}),
       "0,0 100x10\n  5,-2 10x10\n  7,0 10x10\n"},
      {"a text that follows the offer is as wide as its widest line",
       node(S(W(px(100)), Col(), Items(AlignItems::Start)), {text("aaaa bbbb ccc")}),
       "0,0 100x40\n  0,0 90x40\n"},
      {"a content-sized text offered less than its content takes the offer",
       node(S(W(px(100)), Col(), Items(AlignItems::Start)), {content_text("aaaa bbbb ccc")}),
       "0,0 100x40\n  0,0 100x40\n"},
      {"a content-sized text offered less than its longest word takes that word",
       node(S(W(px(30)), Col(), Items(AlignItems::Start)), {content_text("aaaa bb")}),
       "0,0 30x40\n  0,0 40x40\n"},
      {"a content-sized text offered more than its content keeps its own width",
       node(S(W(px(100)), Col(), Items(AlignItems::Start)), {content_text("aaa bb")}),
       "0,0 100x20\n  0,0 60x20\n"},
      {"negative margins overlap boxes and narrow their container",
       node(S(W(px(200)), H(px(50)), Items(AlignItems::Start)),
            {node(S(), {node(S(W(px(15)), H(px(15)))), node(S(W(px(15)), H(px(15)), MarginLeft(px(-3)))),
                        node(S(W(px(15)), H(px(15)), MarginLeft(px(-3))))})}),
       "0,0 200x50\n  0,0 39x15\n    0,0 15x15\n    12,0 15x15\n    24,0 15x15\n"},
      {"negative margins keep their overlap inside a wrapping row",
       node(S(W(px(60)), Wrap(), Items(AlignItems::Center)),
            {node(S(W(px(30)), H(px(10)))),
             node(S(Items(AlignItems::Center)),
                  {node(S(W(px(15)), H(px(15)))), node(S(W(px(15)), H(px(15)), MarginLeft(px(-3)))),
                   node(S(W(px(15)), H(px(15)), MarginLeft(px(-3))))})}),
       "0,0 60x25\n  0,0 30x10\n  0,10 39x15\n    0,10 15x15\n    12,10 15x15\n    24,10 15x15\n"},
      {"a wrapping column of automatic height keeps one line, whatever height it is offered",
       node(S(W(px(100)), Items(AlignItems::Start)),
            {node(S(Col(), Wrap()), {node(S(W(px(10)), H(px(400)))), node(S(W(px(10)), H(px(400)))),
                                     node(S(W(px(10)), H(px(400))))})}),
       "0,0 100x1200\n  0,0 10x1200\n    0,0 10x400\n    0,400 10x400\n    0,800 10x400\n"},
      {"a wrapping column stretched across a row of fixed height wraps at it",
       node(S(W(px(100)), H(px(50))),
            {node(S(Col(), Wrap()), {node(S(W(px(10)), H(px(20)))), node(S(W(px(10)), H(px(20)))),
                                     node(S(W(px(10)), H(px(20))))})}),
       "0,0 100x50\n  0,0 20x50\n    0,0 10x20\n    0,20 10x20\n    10,0 10x20\n"},
      {"a wrapping column of automatic height wraps at its maximum height, as tall as its longest line",
       node(S(W(px(100)), Items(AlignItems::Start)),
            {node(S(Col(), Wrap(), MaxH(px(50))), {node(S(W(px(10)), H(px(20)))), node(S(W(px(10)), H(px(20)))),
                                                   node(S(W(px(10)), H(px(20))))})}),
       "0,0 100x40\n  0,0 20x40\n    0,0 10x20\n    0,20 10x20\n    10,0 10x20\n"},
      {"percentage padding resolves against a containing block of fixed width",
       node(S(W(px(200)), H(px(50))), {node(S(Grow(1)), {node(S(PadShare(0.1f)), {node(S(W(px(10)), H(px(10))))})})}),
       "0,0 200x50\n  0,0 200x50\n    0,0 50x50\n      20,20 10x10\n"},
      {"percentage padding counts as zero where the containing block's width follows its content",
       node(S(W(px(200)), Col(), Items(AlignItems::Start)),
            {node(S(), {node(S(PadShare(0.1f)), {node(S(W(px(50)), H(px(10))))})})}),
       "0,0 200x10\n  0,0 50x10\n    0,0 50x10\n      0,0 50x10\n"},
      {"auto height follows content of a column",
       node(S(W(px(100)), Col()), {text("aaaa bbbb ccc"), node(S(H(px(5))))}),
       "0,0 100x45\n  0,0 100x40\n  0,40 100x5\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout(c.root, 1000, 1000), c.expected) << c.name;
  }
}

// Nested single-child boxes, each at most 90% of its parent's width, around
// a field (whose width follows every offer): every level's size depends on
// the levels below and above it. Each further level once doubled the work,
// then every level's width question walked the whole chain below once per
// ancestor; now each node is laid out a few times, however deep the chain.
TEST(LayoutTest, PercentageMaximumChainNoLongerDoublesPerLevel) {
  auto visits = [](int depth) {
    N n = text("aaa bbb");
    for (int i = 0; i < depth; ++i) n = node(S(MaxW(relative(0.9f))), {std::move(n)});
    std::deque<N> keep{node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)})};
    LayoutEngine e;
    Builder b;
    LayoutId r = b.build(e, keep.front());
    e.compute_layout(r, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
    // The outer boxes hold the field on one line (70 px); from 63 px on it
    // wraps to its longest word, and the boxes inside follow it down.
    EXPECT_EQ(e.layout_bounds(0).size, (Size{30, 40})) << depth;
    EXPECT_EQ(e.layout_bounds(static_cast<LayoutId>(depth)).size, (Size{70, 40})) << depth;
    return e.nodes_visited();
  };
  for (const std::size_t depth : {8u, 16u, 24u, 32u, 64u}) {
    const std::size_t nodes = depth + 2;
    EXPECT_LE(visits(static_cast<int>(depth)), 6 * nodes) << depth;
  }
}

// The same chain around a text element as the element layer measures it
// (by its fit-content width): each node is laid out a few times, however
// deep the chain.
TEST(LayoutTest, PercentageMaximumChainVisitsGrowLinearly) {
  auto visits = [](int depth) {
    const Style text_style;
    const Style box = S(MaxW(relative(0.9f)));
    const Style root = S(W(px(400)), Items(AlignItems::Start));
    LayoutEngine e;
    LayoutId id = e.request_measured_layout(
        text_style, [](KnownSize k, AvailableSize a) { return measure_words("aaa bbb", k, a); }, MeasuredWidth::Content);
    for (int i = 0; i < depth; ++i) id = e.request_layout(box, std::span<const LayoutId>(&id, 1));
    id = e.request_layout(root, std::span<const LayoutId>(&id, 1));
    e.compute_layout(id, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
    // Each box is at most 90% of the one around it, which is only as wide
    // as its content: the text wraps inside.
    EXPECT_EQ(e.layout_bounds(0).size.height, 40) << depth;
    return e.nodes_visited();
  };
  std::size_t previous = 0;
  for (const int depth : {8, 16, 24, 32, 40, 64}) {
    const std::size_t v = visits(depth);
    EXPECT_LE(v, 8u * static_cast<std::size_t>(depth + 2)) << depth;
    // Eight more levels cost about as much wherever they are added.
    if (previous != 0 && depth <= 40) {
      EXPECT_LE(v - previous, 8u * 8u) << depth;
    }
    previous = v;
  }
}

// Shapes whose passes once multiplied: each level's layout asked its
// subtree again for every size the level above tried. A node is laid out a
// small fixed number of times per pass that reaches it, however deep the
// tree: the visits stay within a fixed multiple of the node count.
TEST(LayoutTest, VisitsStayLinearInTheNodeCount) {
  auto text_leaf = [](MeasuredWidth kind, const char* words) {
    N n = kind == MeasuredWidth::Content ? content_text(words) : text(words);
    return n;
  };
  // Columns aligning their items to the start, each holding a text and the
  // next column.
  auto nested_columns = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      n = node(S(Col(), Items(AlignItems::Start)), {text_leaf(kind, "aaa bbb ccc"), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // The same columns, each at most 90% of the one around it.
  auto narrowing_columns = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      n = node(S(Col(), Items(AlignItems::Start), MaxW(relative(0.9f))),
               {text_leaf(kind, "aaa bbb ccc"), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // Boxes around a text where every second one is a column that wraps and
  // has padding of 5% of its containing block's width on every side. Each
  // column's width question once laid out its item's height as well, and
  // the offered height reached every column below: the work grew by half
  // with every level.
  auto padded_wrapping_columns = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      Style s;
      if (i % 2 == 1) {
        s = S(Col(), Wrap());
        s.padding = Edges<Length>::all(relative(0.05f));
      }
      n = node(s, {std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // Padded columns that wrap, each holding a text and a plain row, which
  // holds a text and the next column. A column's two items share one line
  // while its offered height allows, so its layout is the same for every
  // taller offer; but each column was laid out again for every height an
  // ancestor offered it, and the work doubled every four levels.
  auto wrapping_columns_in_rows = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      Style s;
      if (i % 2 == 1) s = S(Col(), Wrap(), Pad(5));
      n = node(s, {text_leaf(kind, "aaa bbb ccc"), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // Padded columns that wrap, every second box down a chain, each box
  // holding a text before the next one; the padding is 5% of the
  // containing block's width on every side, so every width a pass tries
  // moves every height below it. Once, each node was asked more questions
  // than its cache kept, and asked again laid out its whole subtree again,
  // and the heights a column gave its items were never matched with
  // another pass's: depth 24 took 265,649 visits. Later, an answer found
  // over neighbouring ranges of heights was still looked for range by
  // range, and an item's minimum was laid out apart from its equal plain
  // answer: depth 32 took 41,844, and still 14,948 once that was mended:
  // the padding followed every width a pass tried for the box around it,
  // and each column wrapped at whatever height it was offered or given, so
  // the distinct answers grew faster than the nodes. Now the padding of a
  // box in a box sized by its content counts as zero, and a column wraps
  // only at a fixed height.
  auto padded_wrapping_columns_with_texts = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      Style s;
      if (i % 2 == 1) {
        s = S(Col(), Wrap());
        s.padding = Edges<Length>::all(relative(0.05f));
      }
      n = node(s, {text_leaf(kind, "aaa bbb ccc"), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // Rows that wrap alternating with padded columns that wrap, each holding
  // a text before the next box (depth 24: once 4,026 visits; depth 32 once
  // 1,638, later 1,572). Each column's answer changed at the cut-off
  // heights of the columns below it, and each column above offered heights
  // of its own; a wrapping row's items were measured at the row's whole
  // height although each line is only as tall as its own items.
  auto wrapping_rows_and_columns = [&](int depth, MeasuredWidth kind) {
    N n = text_leaf(kind, "aaa bbb");
    for (int i = 0; i < depth; ++i) {
      n = node(i % 2 == 1 ? S(Col(), Wrap(), Pad(5)) : S(Wrap()), {text_leaf(kind, "aaa bbb ccc"), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  struct Shape {
    const char* name;
    std::function<N(int, MeasuredWidth)> build;
    MeasuredWidth leaf;
    int depth;
    // Visits allowed per node.
    std::size_t per_node = 8;
    // For a shape whose visits still grow faster than its nodes, the
    // visits allowed at this depth instead.
    std::size_t budget = 0;
  };
  const Shape shapes[] = {
      {"nested columns around texts", nested_columns, MeasuredWidth::Content, 64},
      {"nested columns around texts", nested_columns, MeasuredWidth::Content, 128},
      {"nested columns around fields", nested_columns, MeasuredWidth::FollowsSpace, 64},
      {"nested columns around fields", nested_columns, MeasuredWidth::FollowsSpace, 128},
      {"narrowing columns around texts", narrowing_columns, MeasuredWidth::Content, 64},
      {"narrowing columns around texts", narrowing_columns, MeasuredWidth::Content, 128},
      {"padded wrapping columns around texts", padded_wrapping_columns, MeasuredWidth::Content, 16},
      {"padded wrapping columns around texts", padded_wrapping_columns, MeasuredWidth::Content, 32},
      {"padded wrapping columns around fields", padded_wrapping_columns, MeasuredWidth::FollowsSpace, 16},
      {"padded wrapping columns around fields", padded_wrapping_columns, MeasuredWidth::FollowsSpace, 32},
      {"wrapping columns in rows around texts", wrapping_columns_in_rows, MeasuredWidth::Content, 16},
      {"wrapping columns in rows around texts", wrapping_columns_in_rows, MeasuredWidth::Content, 32},
      {"wrapping columns in rows around texts", wrapping_columns_in_rows, MeasuredWidth::Content, 64},
      {"padded wrapping columns holding texts", padded_wrapping_columns_with_texts, MeasuredWidth::Content, 16},
      {"padded wrapping columns holding texts", padded_wrapping_columns_with_texts, MeasuredWidth::Content, 32},
      {"padded wrapping columns holding texts", padded_wrapping_columns_with_texts, MeasuredWidth::Content, 64},
      // Fields take every width offered, and each row's shrinking gives
      // the column in it a width of its own, which its width questions
      // offer to every level below: still more than linear. A layout that
      // is exact measures the fields at the rows' widths (see the next
      // test): at depth 128, 2,611 of those measurements each change the
      // layout when that one answer differs, more than 8 visits a node
      // allow; of the 9,474 visits, 4,739 measure a field at a width it had
      // not been offered yet.
      {"padded wrapping columns holding fields", padded_wrapping_columns_with_texts, MeasuredWidth::FollowsSpace, 16, 0,
       400},
      {"padded wrapping columns holding fields", padded_wrapping_columns_with_texts, MeasuredWidth::FollowsSpace, 128,
       0, 12000},
      {"wrapping rows and columns around texts", wrapping_rows_and_columns, MeasuredWidth::Content, 16},
      {"wrapping rows and columns around texts", wrapping_rows_and_columns, MeasuredWidth::Content, 32},
      {"wrapping rows and columns around texts", wrapping_rows_and_columns, MeasuredWidth::Content, 128},
      {"wrapping rows and columns around fields", wrapping_rows_and_columns, MeasuredWidth::FollowsSpace, 32},
      {"wrapping rows and columns around fields", wrapping_rows_and_columns, MeasuredWidth::FollowsSpace, 128},
  };
  for (const Shape& shape : shapes) {
    std::deque<N> keep{shape.build(shape.depth, shape.leaf)};
    LayoutEngine e;
    Builder b;
    const LayoutId root = b.build(e, keep.front());
    e.compute_layout(root, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
    const std::size_t allowed = shape.budget != 0 ? shape.budget : shape.per_node * e.node_count();
    EXPECT_LE(e.nodes_visited(), allowed) << shape.name << ", depth " << shape.depth;
  }
}

// A field's width follows its offer in any way, so its answer at one width
// says nothing of its answer at another. Each row of the table's fields
// shape lays out the column in it at a width of its own, and the column's
// width question reads every field below at that width: a layout that is
// exact measures each field at the width of every row above it, which is
// why that shape's visits grow with the square of its depth.
TEST(LayoutTest, EveryRowReadsTheFieldsBelowItAtItsOwnWidth) {
  // The fields shape, 8 boxes deep; the deepest field answers 150 px wide,
  // not 110, when offered exactly `odd`.
  auto chain = [](float odd) {
    N n = text("aaa bbb");
    for (int i = 0; i < 8; ++i) {
      Style s;
      if (i % 2 == 1) {
        s = S(Col(), Wrap());
        s.padding = Edges<Length>::all(relative(0.05f));
      }
      N field = text("aaa bbb ccc");
      if (i == 0) {
        field.answer = [odd](Size measured, AvailableSize offer) {
          if (offer.width.is_definite() && offer.width.value == odd) measured.width = 150;
          return measured;
        };
      }
      n = node(s, {std::move(field), std::move(n)});
    }
    return node(S(W(px(400)), Items(AlignItems::Start)), {std::move(n)});
  };
  // The rows' widths, from the layout where the field answers alike at all.
  std::deque<N> keep{chain(-1)};
  LayoutEngine e;
  Builder b;
  e.compute_layout(b.build(e, keep.front()), {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
  // Boxes are built children first: the rows are every second one.
  std::vector<float> row_widths;
  for (std::size_t i = 0; i < 8; i += 2) row_widths.push_back(e.layout_bounds(b.ids[i]).size.width);
  ASSERT_EQ(row_widths, (std::vector<float>{180, 290, 400, 510}));
  const std::string plain = layout(chain(-1), 1000, 1000);
  EXPECT_EQ(layout(chain(1234), 1000, 1000), plain) << "a width never offered";
  for (const float width : row_widths) EXPECT_NE(layout(chain(width), 1000, 1000), plain) << width;
}

// A text sized by its content is measured once with its width open; given
// that width or more afterwards (stretched in the column around it), it is
// not measured again, and given less it is. Each case is the next frame of
// one engine, so nothing measured in a frame before answers for it.
TEST(LayoutTest, ContentSizedLeafGivenItsWidestWidthIsNotMeasuredAgain) {
  struct MeasureCase {
    const char* name;
    Style row;
    const char* words;
    Size expected;
    int measured_at_a_given_width;
  };
  const MeasureCase cases[] = {
      {"given more than its widest", S(W(px(200)), Items(AlignItems::Start)), "aaa bbb", {70, 20}, 0},
      {"given its widest", S(W(px(70)), Items(AlignItems::Start)), "aaa bbb", {70, 20}, 0},
      {"given less: it wraps", S(W(px(50)), Items(AlignItems::Start)), "aaa bbb", {50, 40}, 1},
      {"another text in the next frame", S(W(px(200)), Items(AlignItems::Start)), "aaa bbb ccc", {110, 20}, 0},
  };
  LayoutEngine e;
  const Style text_style;
  const Style column = S(Col());
  for (const MeasureCase& c : cases) {
    e.clear();
    int given = 0;
    const std::string words = c.words;
    LayoutId leaf = e.request_measured_layout(
        text_style,
        [&given, words](KnownSize k, AvailableSize a) {
          given += k.width ? 1 : 0;
          return measure_words(words, k, a);
        },
        MeasuredWidth::Content);
    const LayoutId box = e.request_layout(column, std::span<const LayoutId>(&leaf, 1));
    const LayoutId root = e.request_layout(c.row, std::span<const LayoutId>(&box, 1));
    e.compute_layout(root, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
    EXPECT_EQ(e.layout_bounds(leaf).size, c.expected) << c.name;
    EXPECT_EQ(given, c.measured_at_a_given_width) << c.name;
  }
}

// A box is asked for its size as an item of its parent, then laid out at
// the size it answered, and its layout takes the items that question
// collected where nothing they read has changed since. Each case lays out
// a box (the parent's only item) at a width or height other than the one
// its size question had, in a way its items read.
TEST(LayoutTest, ABoxLaidOutAtAnotherSizeThanItsQuestionReadsItsItemsAgain) {
  const Case cases[] = {
      {"a width given after the question had none: a percentage of it",
       node(S(W(px(200)), Col(), Items(AlignItems::Start)),
            {node(S(), {node(S(W(relative(0.5f)), H(px(10)))), node(S(W(px(40)), H(px(10))))})}),
       "0,0 200x10\n  0,0 40x10\n    0,0 13.3333x10\n    13.3333,0 26.6667x10\n"},
      {"a height given after the question had none: a percentage of it",
       node(S(W(px(200)), H(px(100)), Col()), {node(S(Grow(1)), {node(S(W(px(10)), H(relative(0.5f))))})}),
       "0,0 200x100\n  0,0 200x100\n    0,0 10x50\n"},
      {"a height given after the question had none: a wrapping column stretched across it wraps",
       node(S(W(px(200)), H(px(100)), Col()),
            {node(S(Grow(1), MinH(px(0))), {node(S(Col(), Wrap()), {node(S(W(px(10)), H(px(40)))),
                                                                    node(S(W(px(10)), H(px(40)))),
                                                                    node(S(W(px(10)), H(px(40))))})})}),
       "0,0 200x100\n  0,0 200x100\n    0,0 20x100\n      0,0 10x40\n      0,40 10x40\n      10,0 10x40\n"},
      {"a taller column than its question found: its items grow into it",
       node(S(W(px(200)), H(px(100)), Col()), {node(S(Col(), Grow(1)), {text("aaa", S(Grow(1))), node(S(H(px(10))))})}),
       "0,0 200x100\n  0,0 200x100\n    0,0 200x90\n    0,90 200x10\n"},
      {"a taller row than its question found: its absolutely placed child is placed against it",
       node(S(W(px(200)), H(px(100)), Col()),
            {node(S(Grow(1)), {node(S(W(px(10)), H(px(10)))),
                               node(S(Abs(px(5), px(5), px(5), auto_length()), W(px(20))))})}),
       "0,0 200x100\n  0,0 200x100\n    0,0 10x10\n    175,5 20x90\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout(c.root, 1000, 1000), c.expected) << c.name;
  }
}

// A box with a maximum width narrower than the space offered to it: its
// text is as tall as it wraps at the width that maximum and the padding
// leave, not at the width offered, whichever side of either the text's
// own width falls on.
TEST(LayoutTest, ATextIsMeasuredAtTheWidthItsBoxMaximumLeaves) {
  // Words of 40 px and a last one to make up `width` (10 px per character).
  const auto words_of_width = [](int width) {
    std::string t;
    for (; width > 50; width -= 50) t += "aaaa ";
    return t + std::string(static_cast<std::size_t>(width / 10), 'a');
  };
  struct BandCase {
    int text_width;
    int rows;
  };
  // The box offers its text 444 px (464 less its padding) and lays it out
  // at 400 (its 420 maximum less the padding).
  const BandCase cases[] = {{390, 1}, {400, 1}, {410, 2}, {440, 2}, {450, 2}, {460, 2}, {800, 2}, {810, 3}};
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.text_width);
    const float height = static_cast<float>(c.rows * 20);
    for (bool content_sized : {true, false}) {
      const std::string t = words_of_width(c.text_width);
      // A text element takes the box's width once it wraps; a leaf that
      // follows its space answers with its widest row.
      const float width =
          content_sized ? static_cast<float>(std::min(c.text_width, 400))
                        : measure_words(t, {}, {AvailableSpace::definite(400), AvailableSpace::max_content()}).width;
      const N box = node(S(Col(), MaxW(px(420)), Pad(10)), {content_sized ? content_text(t) : text(t)});
      // The dump of the box and its text, the box at `depth`.
      const auto box_dump = [&](int depth) {
        const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        char lines[128];
        std::snprintf(lines, sizeof lines, "%s0,0 %gx%g\n%s  10,10 %gx%g\n", indent.c_str(), width + 20, height + 20,
                      indent.c_str(), width, height);
        return std::string(lines);
      };
      char root_line[32];
      std::snprintf(root_line, sizeof root_line, "0,0 464x%g\n", height + 20);
      const std::string root = root_line;
      // The box as a column's item, as a row's, and inside a box of no width of its own.
      const N in_column = node(S(W(px(464)), Col(), Items(AlignItems::Start)), {box});
      const N in_row = node(S(W(px(464)), Items(AlignItems::Start)), {box});
      const N wrapped = node(S(W(px(464)), Col(), Items(AlignItems::Start)), {node(S(Col()), {box})});
      const std::string which = content_sized ? "content sized" : "follows its space";
      EXPECT_EQ(layout(in_column, 1000, 1000), root + box_dump(1)) << which << " in a column";
      EXPECT_EQ(layout(in_row, 1000, 1000), root + box_dump(1)) << which << " in a row";
      char wrapper[48];
      std::snprintf(wrapper, sizeof wrapper, "  0,0 %gx%g\n", width + 20, height + 20);
      EXPECT_EQ(layout(wrapped, 1000, 1000), root + wrapper + box_dump(2)) << which << " in a box";
    }
  }
}

TEST(LayoutTest, SubtreeLaidOutAsItsOwnRoot) {
  Style root_style = S(W(px(100)), H(px(100)), Pad(10));
  Style child_style = S(Grow(1));
  Style leaf_style = S(W(px(10)), H(px(10)), MarginLeft(px(5)));
  LayoutEngine e;
  LayoutId leaf = e.request_layout(leaf_style, {});
  LayoutId child = e.request_layout(child_style, std::vector<LayoutId>{leaf});
  LayoutId root = e.request_layout(root_style, std::vector<LayoutId>{child});
  e.compute_layout(root, {AvailableSpace::definite(500), AvailableSpace::definite(500)});
  EXPECT_EQ(e.layout_bounds(leaf), (Bounds{{15, 10}, {10, 10}}));
  EXPECT_EQ(e.layout_bounds(child), (Bounds{{10, 10}, {80, 80}}));
  e.compute_layout(child, {AvailableSpace::definite(40), AvailableSpace::definite(40)});
  EXPECT_EQ(e.layout_bounds(leaf), (Bounds{{5, 0}, {10, 10}}));
}

// Percentages follow the containing block of each layout, also when the
// same nodes are laid out again in other space.
TEST(LayoutTest, PercentagesFollowTheSpaceOfEachLayout) {
  Style root_style = S(W(relative(1)), H(relative(1)));
  Style child_style = S(W(relative(0.5f)));
  child_style.padding.left = relative(0.1f);
  Style leaf_style = S(W(px(10)), H(px(10)));
  LayoutEngine e;
  LayoutId leaf = e.request_layout(leaf_style, {});
  LayoutId child = e.request_layout(child_style, std::vector<LayoutId>{leaf});
  LayoutId root = e.request_layout(root_style, std::vector<LayoutId>{child});
  for (float width : {400.0f, 200.0f, 400.0f}) {
    e.compute_layout(root, {AvailableSpace::definite(width), AvailableSpace::definite(100)});
    EXPECT_EQ(e.layout_bounds(child), (Bounds{{0, 0}, {width / 2, 100}})) << width;
    EXPECT_EQ(e.layout_bounds(leaf), (Bounds{{width / 10, 0}, {10, 10}})) << width;
  }
}

TEST(LayoutTest, HiddenChildrenTakeNoSpace) {
  Style root_style = S(W(px(100)), H(px(10)));
  Style hidden = S(W(px(50)));
  hidden.display = Display::None;
  Style shown = S(W(px(20)));
  LayoutEngine e;
  LayoutId a = e.request_layout(hidden, {});
  LayoutId b = e.request_layout(shown, {});
  LayoutId r = e.request_layout(root_style, std::vector<LayoutId>{a, b});
  e.compute_layout(r, {AvailableSpace::definite(100), AvailableSpace::definite(10)});
  EXPECT_EQ(e.layout_bounds(a).size, (Size{0, 0}));
  EXPECT_EQ(e.layout_bounds(b), (Bounds{{0, 0}, {20, 10}}));
}

auto Grid(std::uint16_t columns) {
  return [columns](Style& s) {
    s.display = Display::Grid;
    s.grid_columns = columns;
  };
}
auto GapX(float g) { return [g](Style& s) { s.column_gap = px(g); }; }
auto GapY(float g) { return [g](Style& s) { s.row_gap = px(g); }; }
auto Hidden() { return [](Style& s) { s.display = Display::None; }; }

std::vector<N> alternating_texts(int count) {
  std::vector<N> items;
  for (int i = 0; i < count; ++i) items.push_back(i % 2 == 0 ? text("aaa bbb ccc") : node(S()));
  return items;
}

TEST(LayoutTest, GridCases) {
  const Case cases[] = {
      {"five columns of eleven items, each row as tall as its tallest item",
       node(S(Grid(5), W(px(540)), Gap(10)),
            {node(S(H(px(20)))), node(S(H(px(40)))), node(S(H(px(20)))), node(S(H(px(20)))), node(S(H(px(20)))),
             node(S(H(px(20)))), node(S()), node(S(H(px(35)))), node(S(H(px(20)))), node(S(H(px(20)))),
             node(S(H(px(30))))}),
       "0,0 540x125\n"
       "  0,0 100x20\n  110,0 100x40\n  220,0 100x20\n  330,0 100x20\n  440,0 100x20\n"
       "  0,50 100x20\n  110,50 100x35\n  220,50 100x35\n  330,50 100x20\n  440,50 100x20\n"
       "  0,95 100x30\n"},
      {"two columns wrap their texts at the column width, and a cell without a height stretches to its row",
       node(S(Grid(2), W(px(220)), Pad(10), GapX(20), GapY(5)), alternating_texts(11)),
       "0,0 220x285\n"
       "  10,10 90x40\n  120,10 90x40\n  10,55 90x40\n  120,55 90x40\n  10,100 90x40\n  120,100 90x40\n"
       "  10,145 90x40\n  120,145 90x40\n  10,190 90x40\n  120,190 90x40\n  10,235 90x40\n"},
      {"without a width every column is as wide as the widest item",
       node(S(Grid(2), GapX(10)), {text("aaa bbb ccc"), text("aa")}), "0,0 230x20\n  0,0 110x20\n  120,0 110x20\n"},
      {"in too little space the columns share it and the texts wrap there",
       node(S(W(px(130)), Items(AlignItems::Start)), {node(S(Grid(2), GapX(10)), {text("aaa bbb ccc"), text("aa")})}),
       "0,0 130x60\n  0,0 130x60\n    0,0 60x60\n    70,0 60x60\n"},
      {"hidden and absolutely placed children take no cell",
       node(S(Grid(3), W(px(90))),
            {node(S(H(px(10)))), node(S(Hidden(), H(px(10)))), node(S(H(px(10)))),
             node(S(Abs(px(0), auto_length(), auto_length(), px(0)), W(px(5)), H(px(5)))), node(S(H(px(10)))),
             node(S(H(px(10))))}),
       "0,0 90x20\n  0,0 30x10\n  0,0 0x0\n  30,0 30x10\n  0,0 5x5\n  60,0 30x10\n  0,10 30x10\n"},
      {"items centred in their rows",
       node(S(Grid(2), W(px(40)), Items(AlignItems::Center)), {node(S(H(px(10)))), node(S(H(px(30)))), node(S())}),
       "0,0 40x30\n  0,10 20x10\n  20,0 20x30\n  0,30 20x0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout(c.root, 1000, 1000), c.expected) << c.name;
  }
}

// Lays out `frames` in turn in one engine, as a window does (cleared before
// each), and returns the last frame's dump and how many nodes it laid out.
struct ReuseFrame {
  N root;
  float width = 400;
  float height = 300;
};

std::pair<std::string, std::size_t> lay_out_frames(const std::vector<ReuseFrame>& frames) {
  std::deque<N> keep(frames.size());  // every frame's styles outlive its layout
  LayoutEngine e;
  std::string dump;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    keep[i] = frames[i].root;
    e.clear();
    Builder b;
    b.keyed = true;
    const LayoutId root = b.build(e, keep[i]);
    e.compute_layout(root, {AvailableSpace::definite(frames[i].width), AvailableSpace::definite(frames[i].height)});
    dump = dump_of(e, keep[i]);
  }
  return {dump, e.nodes_visited()};
}

// A chat-like column: rows of a picture and a bubble of two texts, one row
// taking the space left.
N chat_column(std::vector<std::string> bodies, Style bubble = S(Col(), Pad(4), MaxW(relative(0.7f))),
              bool content_sized_bodies = false) {
  std::vector<N> rows;
  for (const std::string& body : bodies) {
    rows.push_back(node(S(Gap(8), Items(AlignItems::Start)),
                        {node(S(W(px(32)), H(px(32)), Shrink(0))),
                         node(bubble, {content_text("Аня"), content_sized_bodies ? content_text(body) : text(body)})}));
  }
  rows.push_back(node(S(Grow(1))));
  return node(S(W(relative(1)), H(relative(1)), Col(), Gap(6)), std::move(rows));
}

TEST(LayoutReuseTest, AFrameLaysOutAnewWhateverChangedAndOnlyAnUnchangedOneIsTakenAsItWas) {
  const std::vector<std::string> bodies = {"aaa bbb ccc ddd", "ee ff", "gggg hhhh iiii jjjj kkkk"};
  std::vector<std::string> other_text = bodies;
  other_text[1] = "ee ff gg hh ii jj kk ll mm";
  std::vector<std::string> added = bodies;
  added.push_back("nn oo");
  std::vector<std::string> removed = bodies;
  removed.erase(removed.begin());
  Style colour_only = S(Col(), Pad(4), MaxW(relative(0.7f)));
  colour_only.border_color = rgb(0xff0000);
  colour_only.opacity = 0.5f;
  struct Change {
    const char* name;
    ReuseFrame next;
    bool laid_out;
  };
  const Change changes[] = {
      {"nothing", {chat_column(bodies)}, false},
      {"colours only", {chat_column(bodies, colour_only)}, false},
      {"a style the layout reads", {chat_column(bodies, S(Col(), Pad(6), MaxW(relative(0.7f))))}, true},
      {"a child added", {chat_column(added)}, true},
      {"a child removed", {chat_column(removed)}, true},
      {"a text", {chat_column(other_text)}, true},
      {"a text measured by its fit-content width", {chat_column(bodies, S(Col(), Pad(4), MaxW(relative(0.7f))), true)},
       true},
      {"the width offered", {chat_column(bodies), 250, 300}, true},
      {"the height offered", {chat_column(bodies), 400, 500}, true},
      {"the window resized", {chat_column(bodies), 300, 200}, true},
  };
  for (const Change& c : changes) {
    const auto [dump, visited] = lay_out_frames({{chat_column(bodies)}, c.next});
    EXPECT_EQ(dump, layout(c.next.root, c.next.width, c.next.height)) << c.name;
    EXPECT_EQ(visited > 0, c.laid_out) << c.name;
  }
}

// The engine compares what the layout reads of each style with the frame
// before's: a field left out would let a changed frame take a stale layout.
TEST(LayoutReuseTest, EveryStyleFieldTheLayoutReadsLaysTheFrameOutAnew) {
  const std::vector<std::string> bodies = {"aaa bbb ccc ddd", "ee ff"};
  struct Field {
    const char* name;
    std::function<void(Style&)> change;
  };
  const Field fields[] = {
      {"display", [](Style& s) { s.display = Display::Grid; }},
      {"position", [](Style& s) { s.position = Position::Absolute; }},
      {"flex_direction", [](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }},
      {"flex_wrap", [](Style& s) { s.flex_wrap = FlexWrap::Wrap; }},
      {"flex_grow", [](Style& s) { s.flex_grow = 1; }},
      {"flex_shrink", [](Style& s) { s.flex_shrink = 0; }},
      {"flex_basis", [](Style& s) { s.flex_basis = px(50); }},
      {"flex_basis kind alone", [](Style& s) { s.flex_basis = px(0); }},
      {"align_items", [](Style& s) { s.align_items = AlignItems::Center; }},
      {"align_self", [](Style& s) { s.align_self = AlignSelf::End; }},
      {"align_content", [](Style& s) { s.align_content = AlignContent::Center; }},
      {"justify_content", [](Style& s) { s.justify_content = JustifyContent::End; }},
      {"grid_columns", [](Style& s) { s.grid_columns = 2; }},
      {"column_gap", [](Style& s) { s.column_gap = px(3); }},
      {"row_gap", [](Style& s) { s.row_gap = px(3); }},
      {"row_gap kind alone", [](Style& s) { s.row_gap = relative(0); }},
      {"padding.top", [](Style& s) { s.padding.top = px(9); }},
      {"padding.right", [](Style& s) { s.padding.right = px(9); }},
      {"padding.bottom", [](Style& s) { s.padding.bottom = px(9); }},
      {"padding.left", [](Style& s) { s.padding.left = px(9); }},
      {"margin.top", [](Style& s) { s.margin.top = px(9); }},
      {"margin.right", [](Style& s) { s.margin.right = px(9); }},
      {"margin.bottom", [](Style& s) { s.margin.bottom = px(9); }},
      {"margin.left", [](Style& s) { s.margin.left = Length::automatic(); }},
      {"inset.top", [](Style& s) { s.inset.top = px(9); }},
      {"inset.right", [](Style& s) { s.inset.right = px(9); }},
      {"inset.bottom", [](Style& s) { s.inset.bottom = px(9); }},
      {"inset.left", [](Style& s) { s.inset.left = px(9); }},
      {"width", [](Style& s) { s.width = px(120); }},
      {"height", [](Style& s) { s.height = px(50); }},
      {"min_width", [](Style& s) { s.min_width = px(150); }},
      {"min_height", [](Style& s) { s.min_height = px(70); }},
      {"max_width", [](Style& s) { s.max_width = px(60); }},
      {"max_height", [](Style& s) { s.max_height = px(10); }},
      {"overflow_x", [](Style& s) { s.overflow_x = Overflow::Hidden; }},
      {"overflow_y", [](Style& s) { s.overflow_y = Overflow::Scroll; }},
      {"border top", [](Style& s) { s.border_widths.top = 2; }},
      {"border right", [](Style& s) { s.border_widths.right = 2; }},
      {"border bottom", [](Style& s) { s.border_widths.bottom = 2; }},
      {"border left", [](Style& s) { s.border_widths.left = 2; }},
  };
  const Style bubble = S(Col(), Pad(4), MaxW(relative(0.7f)));
  for (const Field& f : fields) {
    Style changed = bubble;
    f.change(changed);
    const auto [dump, visited] = lay_out_frames({{chat_column(bodies, bubble)}, {chat_column(bodies, changed)}});
    EXPECT_GT(visited, 0u) << f.name;
    EXPECT_EQ(dump, layout(chat_column(bodies, changed), 400, 300)) << f.name;
  }
}

// Only the frame just before counts: one that comes back after a frame of
// other nodes (fewer, more, or other ones) is laid out anew.
TEST(LayoutReuseTest, AFrameBackAfterAnotherIsLaidOutAnew) {
  const std::vector<std::string> bodies = {"aaa bbb ccc ddd", "ee ff", "gggg hhhh iiii jjjj kkkk"};
  const std::vector<std::string> fewer = {"ee ff"};
  std::vector<std::string> more = bodies;
  more.push_back("nn oo");
  const std::vector<std::string> other = {"aaa", "ee ff gg hh ii jj kk ll mm", "gggg"};
  for (const auto& between : {fewer, more, other}) {
    const auto [dump, visited] =
        lay_out_frames({{chat_column(bodies)}, {chat_column(between)}, {chat_column(bodies)}});
    EXPECT_GT(visited, 0u) << between.size();
    EXPECT_EQ(dump, layout(chat_column(bodies), 400, 300)) << between.size();
  }
}

TEST(LayoutReuseTest, ARowThatChangedIsLaidOutAloneAndTheOthersAreTaken) {
  const std::vector<std::string> bodies(40, "aaa bbb ccc ddd");
  std::vector<std::string> changed = bodies;
  changed[17] = "aaa bbb ccc ddd eee fff ggg hhh iii";
  const auto [whole, whole_visited] = lay_out_frames({{chat_column(bodies)}});
  const auto [dump, visited] = lay_out_frames({{chat_column(bodies)}, {chat_column(changed)}});
  EXPECT_EQ(dump, layout(chat_column(changed), 400, 300));
  EXPECT_GT(visited, 0u);
  EXPECT_LT(visited * 4, whole_visited);
}

TEST(LayoutReuseTest, LeavesWithoutAContentKeyAreMeasuredEveryFrame) {
  std::deque<N> keep{node(S(W(px(200)), Col()), {text("aaa bbb"), node(S(H(px(10))))})};
  LayoutEngine e;
  int measured = 0;
  int first_frame = 0;
  for (int frame = 0; frame < 2; ++frame) {
    first_frame = measured;
    e.clear();
    const LayoutId leaf = e.request_measured_layout(keep[0].children[0].style, [&](KnownSize, AvailableSize) {
      ++measured;
      return Size{70, 20};
    });
    const LayoutId box = e.request_layout(keep[0].children[1].style, {});
    const LayoutId root = e.request_layout(keep[0].style, std::vector<LayoutId>{leaf, box});
    e.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
    EXPECT_EQ(e.layout_bounds(box), (Bounds{{0, 20}, {200, 10}}));
  }
  EXPECT_GT(first_frame, 0);
  EXPECT_EQ(measured, 2 * first_frame);
}

// Whether every bound in a dump of `layout` is a finite number.
bool all_finite(const std::string& dump) {
  return dump.find("nan") == std::string::npos && dump.find("inf") == std::string::npos;
}

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_infinity = std::numeric_limits<float>::infinity();

// Trees a layout fuzzer found ending the program or laying out at
// positions that are not numbers: a number that is not finite lays out as
// the property without it (not a number) or at the largest length the
// engine takes (infinite).
TEST(LayoutTest, NonFiniteStylesFromAFuzzerLayOut) {
  auto wrapping_reverse = [](auto... more) { return S(Dir(FlexDirection::ColumnReverse), Wrap(), more...); };
  const N infinite_basis =
      node(wrapping_reverse(W(px(100)), H(px(50))),
           {node(wrapping_reverse(Basis(px(k_infinity))), {text("ab"), text("cd")}), text("ab cd")});
  const N height_not_a_number =
      node(S(W(px(100)), H(px(100))),
           {node(wrapping_reverse(), {node(S(Basis(px(k_infinity)))), text("ab")}),
            node(S(Abs(px(5), auto_length(), auto_length(), px(k_nan)), H(px(k_nan)), Col()), {text("ab cd")})});
  const Case cases[] = {
      {"infinite basis in a wrapping column-reverse box", infinite_basis,
       "0,0 100x50\n  0,0 35x50\n    0,30 35x20\n    0,10 35x20\n  35,30 65x20\n"},
      // Placed at its top inset alone, as tall as its text.
      {"height not a number in an absolutely placed box beside one", height_not_a_number,
       "0,0 100x100\n  0,0 20x100\n    0,0 0x100\n    0,80 20x20\n  0,5 50x20\n    0,5 50x20\n"},
  };
  for (const Case& c : cases) {
    const std::string dump = layout(c.root, 1000, 1000);
    EXPECT_EQ(dump, c.expected) << c.name;
    EXPECT_TRUE(all_finite(dump)) << c.name << "\n" << dump;
  }
}

// Each number the layout reads, set to each value that is not finite in a
// box of each kind of container (wrapping column-reverse, row, absolutely
// placed), beside a text and a measured leaf that answers the same value:
// the layout completes with finite bounds.
TEST(LayoutTest, NoNonFiniteNumberEndsTheLayout) {
  using Set = std::function<void(Style&, float)>;
  const std::pair<const char*, Set> fields[] = {
      {"grow", [](Style& s, float v) { s.flex_grow = v; }},
      {"shrink", [](Style& s, float v) { s.flex_shrink = v; }},
      {"basis", [](Style& s, float v) { s.flex_basis = px(v); }},
      {"basis share", [](Style& s, float v) { s.flex_basis = relative(v); }},
      {"gap", [](Style& s, float v) { s.column_gap = s.row_gap = px(v); }},
      {"padding", [](Style& s, float v) { s.padding = Edges<Length>::all(px(v)); }},
      {"margin", [](Style& s, float v) { s.margin = Edges<Length>::all(px(v)); }},
      {"inset", [](Style& s, float v) { s.inset = Edges<Length>::all(px(v)); }},
      {"width", [](Style& s, float v) { s.width = px(v); }},
      {"height share", [](Style& s, float v) { s.height = relative(v); }},
      {"minimum", [](Style& s, float v) { s.min_width = s.min_height = px(v); }},
      {"maximum", [](Style& s, float v) { s.max_width = s.max_height = px(v); }},
      {"border", [](Style& s, float v) { s.border_widths = Edges<float>::all(v); }},
  };
  const std::pair<const char*, Style> containers[] = {
      {"wrapping column-reverse", S(Dir(FlexDirection::ColumnReverse), Wrap(), H(px(60)))},
      {"row", S(W(px(80)))},
      {"absolute", S(Abs(px(1), px(2), auto_length(), auto_length()), Col())},
  };
  for (const auto& [field, set] : fields) {
    for (const auto& [container, style] : containers) {
      for (const float value : {k_nan, k_infinity, -k_infinity}) {
        Style bad = style;
        set(bad, value);
        Style item;
        set(item, value);
        N odd = text("abc de");
        odd.answer = [value](Size, AvailableSize) { return Size{value, value}; };
        const N root = node(S(W(px(200)), H(px(100)), Wrap()),
                            {node(bad, {node(item), text("ab cd"), odd}), node(S(H(px(10)), W(px(10))))});
        const std::string dump = layout(root, value, 100);
        EXPECT_TRUE(all_finite(dump)) << field << " " << value << " in " << container << "\n" << dump;
      }
    }
  }
}

}  // namespace layout_test
}  // namespace
}  // namespace veska::quirn
