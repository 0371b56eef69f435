/*
 * Tests what a screen reader gets for a message: message_accessible_node builds the label and
 * picks its language, and spoken_message_text puts a fixed phrase in place of hidden byte ranges.
 */
#include "veska/ui/message_label.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veska::ui {
namespace {

TEST(MessageLabel, NamesTheSenderAndTimeAndMarksRussian) {
  struct Case {
    const char* name;
    bool own;
    std::optional<std::string_view> author, time;
    std::string_view text;
    std::string value;
    std::optional<std::string> language;
  };
  // Own messages are introduced as "Вы" even when an author is given, and without a time the whole
  // introduction goes, author included. The language follows the message, not the label: "hello"
  // from "Анна" gets none. Latin letters beside Russian keep ru-RU, Chinese ones do not.
  const Case cases[] = {
      {"own with time", true, "Анна", "12:34", "Привет", "Вы в 12:34: Привет", "ru-RU"},
      {"peer with author", false, "Анна", "09:05", "hello", "Анна в 09:05: hello", std::nullopt},
      {"peer without author", false, std::nullopt, "09:05", "Привет, Bob", "Собеседник в 09:05: Привет, Bob", "ru-RU"},
      {"no time", false, "Анна", std::nullopt, "Привет 123!", "Привет 123!", "ru-RU"},
      {"Russian with Chinese", true, std::nullopt, std::nullopt, "Привет 你好", "Привет 你好", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto node = message_accessible_node({"message-7", c.own, c.author, c.time, c.text, {}});
    EXPECT_EQ(node.role, quirn::AccessibilityRole::Label);
    EXPECT_EQ(node.automation_id, "message-7");
    EXPECT_EQ(node.value, c.value);
    EXPECT_EQ(node.language, c.language);
  }
}

TEST(MessageLabel, HiddenRangesAreSpokenAsHiddenTextAndNeverLeak) {
  const std::string text = "ab секрет cd тайна";  // "секрет" at 3..15, "тайна" at 19..29
  struct Case {
    const char* name;
    std::vector<protocol::ByteRange> hidden;
    std::string want;
  };
  // Ranges may come in any order and are joined where they overlap: {3, 9} and {5, 15} act as 3 to
  // 15 and give one phrase. A range with a bad bound is skipped whole, not trimmed, so {19, 40}
  // changes nothing in this 29-byte text.
  const Case cases[] = {
      {"two ranges in order", {{3, 15}, {19, 29}}, "ab Скрытый текст cd Скрытый текст"},
      {"two ranges out of order", {{19, 29}, {3, 15}}, "ab Скрытый текст cd Скрытый текст"},
      {"overlapping ranges are one", {{3, 9}, {5, 15}}, "ab Скрытый текст cd тайна"},
      {"a range inside a character is skipped", {{4, 15}}, text},
      {"a range past the end is skipped", {{19, 40}}, text},
      {"an empty range is skipped", {{3, 3}}, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spoken_message_text(text, c.hidden), c.want);
  }
}

}  // namespace
}  // namespace veska::ui
