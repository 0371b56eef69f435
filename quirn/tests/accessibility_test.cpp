#include "veska/quirn/accessibility.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

TEST(SipHash13, MatchesTheReferenceWithZeroKeys) {
  // Values of CPython's bytes hash with PYTHONHASHSEED=0, which is SipHash-1-3 with both keys 0.
  std::vector<std::uint8_t> b15(15), b64(64);
  for (std::size_t i = 0; i < b64.size(); ++i) b64[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < b15.size(); ++i) b15[i] = static_cast<std::uint8_t>(i);
  const std::string_view a = "a", run = "editor-run";
  EXPECT_EQ(siphash13(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size())), 0x407448d2b89b1813ULL);
  EXPECT_EQ(siphash13(std::span(reinterpret_cast<const std::uint8_t*>(run.data()), run.size())), 0x63abd7f63133a5f6ULL);
  EXPECT_EQ(siphash13(b15), 0xf30eb725bb91c9eaULL);
  EXPECT_EQ(siphash13(b64), 0x75e05fd5bbc870c6ULL);
  // Written in pieces, the same bytes hash the same.
  SipHasher13 h;
  h.write(std::span(b64).first(13));
  h.write(std::span(b64).subspan(13));
  EXPECT_EQ(h.finish(), 0x75e05fd5bbc870c6ULL);
  // A derived id hashes the parent, the tag, 0xFF and the index.
  SipHasher13 d;
  d.write_u64_le(42);
  d.write("editor-run");
  d.write_u8(0xFF);
  d.write_u64_le(1);
  EXPECT_EQ(derived_node_id(42, "editor-run", 1), d.finish());
  EXPECT_NE(derived_node_id(42, "editor-run", 0), derived_node_id(42, "editor-run", 1));
}

/// A window with a labelled button and a text input whose provider adds two
/// runs on one line, with the selection in the second.
AccessibilityTree sample_tree(std::string second_run = "мир") {
  AccessibilityTreeBuilder b;
  b.push(1, AccessibilityRole::Window).name = "Veska";
  {
    auto& button = b.push(2, AccessibilityRole::Button);
    button.name = "Отправить";
    button.actions = {AccessibilityAction::Click, AccessibilityAction::Focus};
    button.states.disabled = true;
    b.pop();
  }
  {
    auto& input = b.push(3, AccessibilityRole::TextInput);
    input.placeholder = "Сообщение";
    input.automation_id = "composer";
    input.clips_children = true;
    const std::uint64_t r0 = derived_node_id(3, "editor-run", 0);
    const std::uint64_t r1 = derived_node_id(3, "editor-run", 1);
    auto& first = b.add_child(r0, AccessibilityRole::TextRun);
    first.value = "Привет, ";
    first.character_lengths = {2, 2, 2, 2, 2, 2, 1, 1};
    first.word_starts = {0, 6};
    first.bounds = AccessibleRect{0, 0, 64, 20};
    first.next_on_line = r1;
    auto& second = b.add_child(r1, AccessibilityRole::TextRun);
    second.value = second_run;
    second.character_lengths = {2, 2, 2};
    second.word_starts = {0};
    second.bounds = AccessibleRect{64, 0, 88, 20};
    second.previous_on_line = r0;
    b.current().text_selection = TextSelection{{r1, 1}, {r1, 3}};
    b.pop();
  }
  b.set_focus(3);
  b.pop();
  return b.finish();
}

TEST(AccessibilityTree, DumpsRolesStatesActionsAndTextRuns) {
  const std::uint64_t r0 = derived_node_id(3, "editor-run", 0);
  const std::uint64_t r1 = derived_node_id(3, "editor-run", 1);
  const std::string expected =
      "window #1 name=\"Veska\"\n"
      "  button #2 name=\"Отправить\" [disabled] actions=click,focus\n"
      "  text-input #3 placeholder=\"Сообщение\" automation-id=\"composer\" [focused,clips] selection=#" +
      std::to_string(r1) + ":1-#" + std::to_string(r1) + ":3\n" + "    text-run #" + std::to_string(r0) +
      " value=\"Привет, \" bounds=0,0,64,20 chars=2,2,2,2,2,2,1,1 words=0,6 next=#" + std::to_string(r1) + "\n" +
      "    text-run #" + std::to_string(r1) + " value=\"мир\" bounds=64,0,88,20 chars=2,2,2 words=0 prev=#" +
      std::to_string(r0) + "\n";
  EXPECT_EQ(sample_tree().dump(), expected);
}

TEST(AccessibilityAdapter, DropsEarlyUpdatesGivesTheFirstRequestTheWholeTreeAndAppliesChanges) {
  AccessibilityAdapter adapter;
  EXPECT_FALSE(adapter.client_request());  // nothing installed: the platform's default answer
  int activations = 0;
  std::optional<AccessibilityTree> current;  // the framework's tree, none before the first frame
  adapter.install({[&]() -> std::optional<AccessibilityTree> {
                     ++activations;
                     return current;
                   },
                   nullptr},
                  false);
  EXPECT_EQ(adapter.state(), AccessibilityAdapter::State::Inactive);
  EXPECT_FALSE(adapter.is_active());
  adapter.update(diff_trees(nullptr, sample_tree()));  // no client yet: dropped
  EXPECT_EQ(adapter.applied_updates(), 0u);

  // The first request before any frame gets a placeholder, which the next
  // whole tree replaces.
  EXPECT_TRUE(adapter.client_request());
  EXPECT_EQ(adapter.state(), AccessibilityAdapter::State::Placeholder);
  EXPECT_EQ(adapter.client_tree().dump(), "window #0\n");
  EXPECT_TRUE(adapter.is_active());
  const AccessibilityTree first = sample_tree();
  adapter.update(diff_trees(nullptr, first));
  EXPECT_EQ(adapter.state(), AccessibilityAdapter::State::Active);
  EXPECT_EQ(adapter.client_tree().dump(), first.dump());

  // A later frame sends only the node that changed.
  const AccessibilityTree second = sample_tree("мир!");
  AccessibilityUpdate update = diff_trees(&first, second);
  EXPECT_FALSE(update.tree_root);
  ASSERT_EQ(update.nodes.size(), 1u);
  EXPECT_EQ(update.nodes[0].value, "мир!");
  adapter.update(update);
  EXPECT_EQ(adapter.client_tree().dump(), second.dump());
  EXPECT_TRUE(adapter.client_request());
  EXPECT_EQ(activations, 1);

  // Installing again goes back to inactive; a request now gets the whole tree.
  current = second;
  adapter.install({[&] { return current; }, nullptr}, true);
  EXPECT_TRUE(adapter.client_request());
  EXPECT_EQ(adapter.state(), AccessibilityAdapter::State::Active);
  EXPECT_EQ(adapter.client_tree().dump(), second.dump());
  EXPECT_TRUE(adapter.window_focused());

  AccessibilityAdapter placeholder;
  placeholder.install({[] { return std::optional<AccessibilityTree>(); }, nullptr}, false);
  ASSERT_TRUE(placeholder.client_request());
  EXPECT_DEATH(placeholder.update(AccessibilityUpdate{}), "without the whole tree");
}

}  // namespace
}  // namespace veska::quirn
