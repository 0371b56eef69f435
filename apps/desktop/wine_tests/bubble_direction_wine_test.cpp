// Message bubbles laid out by DirectWrite: a text read from the right keeps
// its time clear of it, as on Linux.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/message.hpp"
#include "veska/windows_backend/directwrite_text_system.hpp"

namespace veska::desktop {
namespace {

// The rectangle of the first text in a dump that starts with `start`.
quirn::Bounds text_bounds(const std::string& dump, const std::string& start) {
  const auto at = dump.find("text \"" + start);
  const auto end = at == std::string::npos ? at : dump.find("\" ", at + 6 + start.size());
  float x = 0, y = 0, w = 0, h = 0;
  if (end == std::string::npos || std::sscanf(dump.c_str() + end + 2, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
    ADD_FAILURE() << "no text " << start << " in\n" << dump;
    return {};
  }
  return {{x, y}, {w, h}};
}

// The rectangle of the element `#id` in a dump.
quirn::Bounds element_bounds(const std::string& dump, const std::string& id) {
  const auto at = dump.find("#" + id + " ");
  float x = 0, y = 0, w = 0, h = 0;
  if (at == std::string::npos || std::sscanf(dump.c_str() + at + id.size() + 2, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
    ADD_FAILURE() << "no element " << id << " in\n" << dump;
    return {};
  }
  return {{x, y}, {w, h}};
}

bool intersect(quirn::Bounds a, quirn::Bounds b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

TEST(BubbleDirectionOnWine, TheTimeOfATextReadFromTheRightStaysClearOfIt) {
  auto made = windows_backend::DirectWriteTextSystem::create();
  ASSERT_TRUE(made.has_value()) << made.error().message();
  std::shared_ptr<windows_backend::DirectWriteTextSystem> text_system = *made;
  auto added = text_system->add_fonts(windows_backend::builtin_fonts());
  ASSERT_TRUE(added.has_value()) << added.error().message();

  const std::string long_hebrew =
      "שלום עולם, מה שלומך היום? אני כותב הודעה ארוכה מאוד כדי שהשורה תישבר לשתיים, ועוד כמה מילים אחריה";
  struct Case {
    std::string text;
    bool wraps;
  };
  const Case cases[] = {
      {"שלום עולם, מה שלומך? 123 abc", false},
      {"مرحبا بالعالم، كيف حالك اليوم؟", false},
      {long_hebrew, true},
      {"مرحبا بالعالم، كيف حالك اليوم؟ أكتب رسالة طويلة جدا حتى ينكسر السطر إلى سطرين", true},
      {long_hebrew + " and some English words after it", true},
      // About 443 px wide: wider than the bubble's content, narrower than the column.
      {"שלום עולם, מה שלומך היום? אני כותב הודעה ארוכה מאוד כדי שהשורה תישבר לשתיים", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    quirn::TestWindow w({480, 240}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      ui::MessageBubble b("msg", c.text, true);
      b.time = "12:34";
      b.edited = true;
      b.status = ui::ReadStatus::Read;
      return quirn::AnyElement(quirn::div().flex().flex_col().items_start().p(8).child(std::move(b)));
    }, text_system);
    const std::string dump = w.dump();
    const quirn::Bounds text = text_bounds(dump, c.text.substr(0, 6));
    const quirn::Bounds time = text_bounds(dump, "12:34");
    const quirn::Bounds bubble = element_bounds(dump, "msg");
    EXPECT_FALSE(intersect(text, time)) << dump;
    // Every painted row lies inside the bubble, above the time's row.
    EXPECT_LE(text.origin.y + text.size.height, time.origin.y) << dump;
    EXPECT_LE(time.origin.y + time.size.height, bubble.origin.y + bubble.size.height) << dump;
    EXPECT_EQ(dump.find(" rows=") != std::string::npos, c.wraps) << dump;
    EXPECT_EQ(dump.find("\u00A0"), std::string::npos) << dump;
  }
}

}  // namespace
}  // namespace veska::desktop
