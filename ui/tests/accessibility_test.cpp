#include "veska/ui/accessibility.hpp"

#include <gtest/gtest.h>

namespace veska::ui {
namespace {

TEST(AccessibleState, FlagsBecomeNodeStatesAndTheDeclaredNodeStays) {
  quirn::AccessibilityNode declared;
  declared.role = quirn::AccessibilityRole::Button;
  declared.name = "Отправить";
  declared.description = "Сообщение";
  declared.states.focused = true;

  struct Case {
    AccessibleState state;
    bool disabled, busy, invalid;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {{}, false, false, false, "Сообщение"},
      {{true, false, false, std::nullopt}, true, false, false, "Сообщение"},
      {{false, true, false, ""}, false, true, false, "Сообщение"},
      {{false, false, true, "Неверный код"}, false, false, true, "Сообщение Неверный код"},
  };
  for (const Case& c : cases) {
    quirn::AccessibilityNode node = declared;
    node.states.invalid = true;  // a state from before is replaced, not kept
    apply_accessible_state(node, c.state);
    EXPECT_EQ(node.states.disabled, c.disabled);
    EXPECT_EQ(node.states.busy, c.busy);
    EXPECT_EQ(node.states.invalid, c.invalid);
    EXPECT_EQ(node.description, c.description);
    EXPECT_TRUE(node.states.focused);
    EXPECT_EQ(node.role, declared.role);
    EXPECT_EQ(node.name, declared.name);
  }
}

}  // namespace
}  // namespace veska::ui
