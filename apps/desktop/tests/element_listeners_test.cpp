#include "veska/desktop/chat_preview/element_listeners.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::desktop::chat_preview {
namespace {

TEST(ElementListeners, PictureDetection) {
  struct Case {
    std::vector<std::string> paths;
    bool pictures;
  };
  const Case cases[] = {
      {{"/home/u/PHOTO.JPG", "/tmp/b.webp"}, true},
      {{"/home/u/PHOTO.JPG", "/tmp/b.webp", "/tmp/c.pdf"}, false},
      {{"/tmp/a.jpeg", "/tmp/b.Png", "/tmp/c.gif"}, true},
      {{"/tmp/png"}, false},
      {{"/tmp/.png"}, false},
      {{"/tmp/pictures.png/notes"}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(all_pictures(c.paths), c.pictures) << c.paths.size();
}

TEST(ElementListeners, MentionCompletionSuffixes) {
  struct Case {
    const char* what;
    std::string_view text;
    std::size_t caret;
    std::size_t selection_end;
    std::optional<MentionEdit> edit;
  };
  const Case cases[] = {
      {"query ends the text: one space", "привет @ал", 18, 18, MentionEdit{13, 18, "@alexey "}},
      {"a space follows: taken in, one space", "@ал как дела", 5, 5, MentionEdit{0, 6, "@alexey "}},
      {"a comma follows: no space", "@ал, привет", 5, 5, MentionEdit{0, 5, "@alexey"}},
      {"text selected: nothing", "@ал", 1, 5, std::nullopt},
      {"no mention before the caret", "привет", 12, 12, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mention_completion(c.text, c.caret, c.selection_end, "alexey"), c.edit) << c.what;
  }
}

TEST(ElementListeners, CalendarDayText) {
  EXPECT_EQ(calendar_day_text(2026, 3, 5), "05.03.2026");
  EXPECT_EQ(calendar_day_text(2026, 12, 31), "31.12.2026");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
