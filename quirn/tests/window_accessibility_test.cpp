// The accessibility tree a window builds from what its elements declare, as a
// screen reader sees it through the platform window's adapter.

#include <gtest/gtest.h>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

AccessibilityNode node(AccessibilityRole role, const std::function<void(AccessibilityNode&)>& fill) {
  AccessibilityNode n;
  n.role = role;
  fill(n);
  return n;
}

/// A message screen: a list of two messages, a composer whose editor adds two
/// text runs on one line, a send button, and a menu drawn on top.
struct Screen {
  std::optional<FocusHandle> composer;
  std::string draft = "Привет, мир";
  int sent = 0;
  bool menu = true;

  AnyElement render(ElementContext&) {
    if (!composer) return div();  // the window's first frame comes before the handle
    auto runs = [this](AccessibilityTreeBuilder& b, Bounds bounds, ElementContext& cx) {
      const std::uint64_t parent = b.current().id;
      const std::uint64_t r0 = derived_node_id(parent, "editor-run", 0);
      const std::uint64_t r1 = derived_node_id(parent, "editor-run", 1);
      const float s = cx.scale_factor();
      AccessibilityNode& first = b.add_child(r0, AccessibilityRole::TextRun);
      first.value = draft.substr(0, draft.find(' ') + 1);
      first.bounds = AccessibleRect{bounds.left() * s, bounds.top() * s, (bounds.left() + 64) * s, bounds.bottom() * s};
      first.next_on_line = r1;
      AccessibilityNode& second = b.add_child(r1, AccessibilityRole::TextRun);
      second.value = draft.substr(draft.find(' ') + 1);
      second.previous_on_line = r0;
      b.current().text_selection = TextSelection{{r1, 0}, {r1, 3}};
    };
    Div root = std::move(div().id("chat").size_full().flex().flex_col());
    root.child(div()
                   .id("messages")
                   .flex()
                   .flex_col()
                   .h(100)
                   .overflow_y_scroll()
                   .accessibility(AccessibilityRole::List, "Сообщения")
                   .child(div().id(ElementId("message", 1)).h(40).accessibility(
                       node(AccessibilityRole::ListItem, [](auto& n) { n.value = "Анна: Привет"; })))
                   .child(div().id(ElementId("message", 2)).h(40).accessibility(
                       node(AccessibilityRole::ListItem, [](auto& n) { n.value = "Вы: Как дела?"; }))));
    Div composer_box = std::move(div()
                                     .id("composer")
                                     .track_focus(*composer)
                                     .h(30)
                                     .accessibility(node(AccessibilityRole::TextInput,
                                                         [](auto& n) {
                                                           n.placeholder = "Сообщение";
                                                           n.automation_id = "composer";
                                                         }))
                                     .accessibility_provider(runs));
    root.child(std::move(composer_box));
    root.child(div()
                   .id("send")
                   .w(80)
                   .h(30)
                   .on_click([this](const ClickEvent&, ElementContext&) { ++sent; })
                   .accessibility(AccessibilityRole::Button, "Отправить"))
        // A plain box between declared ones adds no node of its own.
        .child(div().child(div().id("busy").h(4).accessibility(node(AccessibilityRole::ProgressIndicator, [](auto& n) {
          n.states.busy = true;
          n.range = NumericRange{0, 100, 40, std::nullopt};
        }))));
    if (menu) {
      root.child(deferred(div().id("menu").w(60).h(20).accessibility(AccessibilityRole::Menu)));
    }
    return root;
  }
};

class WindowAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TestWindow>(Size{200, 250}, 2.0f, [this](ElementContext& cx) { return screen.render(cx); });
    screen.composer = window->app().focus_handle();
    window->draw();
  }
  TestPlatformWindow& platform() { return window->platform_window(); }

  Screen screen;
  std::unique_ptr<TestWindow> window;
};

TEST_F(WindowAccessibility, ElementsDeclareNodesAndTheDumpShowsTheTreeAClientSees) {
  window->cx().focus(*screen.composer);
  window->draw();
  TestWindow::expect_golden("accessibility_chat", window->dump_accessibility());
}

TEST_F(WindowAccessibility, NothingIsBuiltUntilAClientAsksThenTheFirstRequestGetsTheWholeTree) {
  // Frames without a client build no tree and send nothing.
  for (int i = 0; i < 3; ++i) window->draw();
  EXPECT_FALSE(window->window().accessibility_tree());
  EXPECT_EQ(platform().accessibility().state(), AccessibilityAdapter::State::Inactive);

  // The first request is answered with a whole tree at once, no placeholder.
  ASSERT_TRUE(platform().simulate_accessibility_client());
  EXPECT_EQ(platform().accessibility().state(), AccessibilityAdapter::State::Active);
  EXPECT_EQ(platform().accessibility().client_tree().nodes.size(), 10u);
  EXPECT_EQ(platform().accessibility().applied_updates(), 0u);

  // A change is sent as the node that changed; a node that went is gone.
  screen.draft = "Привет, Анна";
  screen.menu = false;
  window->draw();
  const AccessibilityTree& seen = platform().accessibility().client_tree();
  EXPECT_EQ(platform().accessibility().applied_updates(), 1u);
  EXPECT_EQ(seen.nodes.size(), 9u);
  EXPECT_EQ(seen.dump(), window->window().accessibility_tree()->dump());
  TestWindow::expect_golden("accessibility_chat_changed", window->dump_accessibility());
}

TEST_F(WindowAccessibility, ClientActionsReachTheElementsOnTheInterfaceThread) {
  (void)window->dump_accessibility();
  const AccessibilityTree& tree = *window->window().accessibility_tree();
  auto node_of = [&](AccessibilityRole role) {
    for (const auto& [id, node] : tree.nodes) {
      if (node.role == role) return id;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t composer = node_of(AccessibilityRole::TextInput);
  const std::uint64_t send = node_of(AccessibilityRole::Button);

  struct Case {
    AccessibilityAction action;
    std::uint64_t target;
    int sent;
    bool composer_focused;
  };
  const Case cases[] = {
      {AccessibilityAction::Click, send, 1, false},
      {AccessibilityAction::Focus, composer, 1, true},
      // Nothing handles these: the request is dropped.
      {AccessibilityAction::Focus, send, 1, true},
      {AccessibilityAction::Click, 12345, 1, true},
  };
  for (const Case& c : cases) {
    const int before = screen.sent;
    platform().accessibility().request_action({c.action, c.target, {}, {}});
    EXPECT_EQ(screen.sent, before);  // carried over: nothing runs on the client's thread
    window->run_until_idle();
    EXPECT_EQ(screen.sent, c.sent);
    EXPECT_EQ(window->is_focused(*screen.composer), c.composer_focused);
  }
  // The client's view follows: the composer is its focus now.
  EXPECT_EQ(platform().accessibility().client_tree().focus, composer);
  EXPECT_TRUE(window->cx().keyboard_focus_last());
}

}  // namespace
}  // namespace veska::quirn
