// The message list's plain elements: date pill, unread divider, centred
// caption and the new-activity markers, as laid out and as read aloud.

#include <gtest/gtest.h>

#include <string>

#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_list/reactions.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::chat_preview::message_list {
namespace {

// Builds one column holding every element under test, then checks that single window twice: its
// layout dump against a golden, and its accessibility dump for the two marker labels.
TEST(MessageListDividersTest, PillDividerCaptionAndMarkers) {
  quirn::TestWindow w({400, 240}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    // The two pills differ in contrast as well as text, so one golden covers both the Normal and
    // the High variant.
    return quirn::div()
        .size_full()
        .flex()
        .flex_col()
        .child(date_divider_pill("05.03.2025", Contrast::Normal))
        .child(unread_divider(Contrast::Normal))
        .child(centred_caption("Анна закрепила сообщение"))
        .child(date_divider_pill("Сегодня", Contrast::High))
        .child(quirn::div()
                   .flex()
                   .flex_row()
                   .gap(4)
                   .child(new_activity_marker(3, ActivityKind::Reactions, 16))
                   .child(new_activity_marker(1, ActivityKind::Mentions, 16)));
  });
  quirn::TestWindow::expect_golden("message_list_dividers", w.dump());
  const std::string spoken = w.dump_accessibility();
  // The count passed to the marker must follow its kind's label, so 3 with Reactions gives "Новые
  // реакции: 3". Only this substring is required; other spoken text may change freely.
  EXPECT_NE(spoken.find("Новые реакции: 3"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("Новые упоминания: 1"), std::string::npos) << spoken;
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_list
