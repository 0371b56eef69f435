// The chat screen's measures and one-line texts, as tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/view_rules.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The conversation gets what the window leaves after the list and 24 px, and not less than 0: 1280
// − 408 − 24 = 848, while 520 − 500 − 24 is negative and gives 0.
TEST(ChatScreenWidths, ListAndConversation) {
  struct Case {
    std::optional<float> user;
    float window;
    float list;
    float conversation;
  };
  // The list grows at 1024, 1440 and 1920. A saved width counts from 352 to 560, both included;
  // 351, 561 and NaN are ignored rather than clamped, so the window's own step applies.
  const Case cases[] = {
      {std::nullopt, 1000, 384, 592},  {std::nullopt, 1023.9F, 384, 615.9F}, {std::nullopt, 1024, 408, 592},
      {std::nullopt, 1280, 408, 848},  {std::nullopt, 1440, 440, 976},       {std::nullopt, 1919, 440, 1455},
      {std::nullopt, 1920, 472, 1424}, {std::nullopt, 3000, 472, 2504},      {std::nullopt, k_nan, 408, 0},
      {std::nullopt, k_inf, 408, 0},   {351.0F, 1000, 384, 592},             {561.0F, 1000, 384, 592},
      {352.0F, 1000, 352, 624},        {560.0F, 1000, 560, 416},             {k_nan, 1280, 408, 848},
      {std::nullopt, 300, 384, 0},     {500.0F, 520, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window << " " << c.user.value_or(-1));
    // The measured list width goes on into the next call, so a wrong step in the list shows up in
    // the conversation as well.
    const float list = list_width_for(c.user, c.window);
    EXPECT_EQ(list, c.list);
    const float conversation = conversation_width_for(c.window, list);
    if (std::isinf(c.window)) continue;  // infinite room; only the list width matters
    EXPECT_FLOAT_EQ(conversation, c.conversation);
  }
}

TEST(ChatScreenWidths, MessageColumnCaps) {
  struct Case {
    float conversation;
    std::optional<float> side_panel;
    float window;
    float column;
  };
  // The caps change at 768, 1024, 1280, 1536 and 1920; below 768 there is none. An open side panel
  // takes its own width and 8 px more: 700 − 320 − 8 = 372, and 300 leaves 0.
  const Case cases[] = {
      {2000, std::nullopt, 1920, 1040}, {2000, std::nullopt, 1919.9F, 960}, {2000, std::nullopt, 1536, 960},
      {2000, std::nullopt, 1280, 880},  {2000, std::nullopt, 1024, 820},    {2000, std::nullopt, 768, 760},
      {2000, std::nullopt, 767.9F, 2000}, {700, 320.0F, 1280, 372},         {300, 320.0F, 1280, 0},
      {500, std::nullopt, 1920, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.conversation << " " << c.window);
    EXPECT_FLOAT_EQ(message_column_for(c.conversation, c.side_panel, c.window), c.column);
  }
}

TEST(ChatScreenWidths, RemeasureSlideAndSidePanel) {
  // A difference of exactly half a pixel is tolerated; the new measure must be further off, in
  // either direction.
  EXPECT_FALSE(needs_remeasure(600, 600.5F));
  EXPECT_TRUE(needs_remeasure(600, 600.51F));
  EXPECT_TRUE(needs_remeasure(600, 599.49F));

  struct Slide {
    std::chrono::nanoseconds elapsed;
    bool animations;
    std::optional<float> offset;
  };
  // The slide lasts 400 ms and slows down towards its end: halfway, 80 × 0.5³ = 10 px remain. At
  // 400 ms there is no offset at all, which differs from an offset of zero.
  for (const auto& c : {Slide{200ms, true, 10.0F}, Slide{0ms, true, 80.0F}, Slide{400ms, true, std::nullopt},
                        Slide{500ms, true, std::nullopt}, Slide{200ms, false, std::nullopt}}) {
    SCOPED_TRACE(c.elapsed.count());
    const auto offset = slide_offset(80, c.elapsed, c.animations);
    // Both optionals must agree before they are dereferenced below.
    ASSERT_EQ(offset.has_value(), c.offset.has_value());
    if (offset) {
      EXPECT_NEAR(*offset, *c.offset, 1e-4);
    }
  }

  struct Panel {
    float width;
    bool gif;
    std::optional<float> panel;
  };
  // A panel needs 648 px of room. With GIFs it grows from 300 to 390 px, without them it is 320 px
  // at 1200, and a NaN width gives no panel.
  for (const auto& c : {Panel{647, true, std::nullopt}, Panel{648, true, 300.0F}, Panel{1200, true, 390.0F},
                        Panel{1200, false, 320.0F}, Panel{k_nan, true, std::nullopt}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(side_panel_for(c.width, c.gif), c.panel);
  }
}

TEST(ChatListTexts, DraftPreviewCollapsesAndCuts) {
  const std::string hundred_twenty(120, 'x');
  // Each of these letters takes two bytes in UTF-8, so the text is 242 bytes long. The expected
  // cut at byte 240 keeps 120 letters, which shows that the limit counts characters.
  const std::string cyrillic_121 = [] {
    std::string s;
    for (int i = 0; i < 121; ++i) s += "ж";
    return s;
  }();
  struct Case {
    std::string text;
    std::optional<std::string> preview;
  };
  const Case cases[] = {
      {"  a \n\n b  ", "a b"},
      {"\t\r\n ", std::nullopt},
      {"", std::nullopt},
      {hundred_twenty, hundred_twenty},
      {hundred_twenty + "y", hundred_twenty + "…"},
      {cyrillic_121, cyrillic_121.substr(0, 240) + "…"},
      {"a\u00A0\u00A0b", "a\u00A0\u00A0b"},  // other white space is copied as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collapse_draft(c.text), c.preview);
  }
  // Here a line break, a tab and a carriage return each become one space.
  EXPECT_EQ(one_line("a\nb\tc\rd"), "a b c d");
}

TEST(ChatListTexts, PlaceholderAndAccessibleDescription) {
  EXPECT_EQ(preview_placeholder(true, true, false), "Изображение и файл");
  EXPECT_EQ(preview_placeholder(true, false, false), "Изображение");
  EXPECT_EQ(preview_placeholder(false, true, true), "Файл");
  EXPECT_EQ(preview_placeholder(false, false, true), "Пока нет сохранённых сообщений");
  EXPECT_EQ(preview_placeholder(false, false, false), "");

  struct Case {
    std::string preview;
    bool image, file, voice, muted, draft;
    std::optional<std::string> description;
  };
  // The parts are joined with a middle dot. A voice message leaves the attachments out, a draft
  // leaves out the preview and attachments but not the muted note, and no parts at all give no
  // description.
  const Case cases[] = {
      {"Привет", false, false, false, false, false, "Привет"},
      {"Привет", true, true, false, false, false, "Привет · Вложены изображение и файл"},
      {"Изображение", true, false, false, false, false, "Изображение · Вложено изображение"},
      {"Файл", false, true, false, true, false, "Файл · Вложен файл · Уведомления отключены"},
      {"Голосовое сообщение", true, false, true, false, false, "Голосовое сообщение"},
      {"", false, false, false, true, false, "Уведомления отключены"},
      {"", false, false, false, false, false, std::nullopt},
      {"Привет", false, false, false, true, true, "Уведомления отключены"},
      {"Привет", false, false, false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preview);
    EXPECT_EQ(row_description(c.preview, c.image, c.file, c.voice, c.muted, c.draft), c.description);
  }
}

TEST(ChatScreenThresholds, TypingThrottleAndSeenRows) {
  struct Typing {
    std::chrono::nanoseconds since;
    bool passed;
  };
  // The limit itself, 2.4 s, passes. A negative time, as after a clock step back, does not.
  for (const auto& c : {Typing{1s, false}, Typing{2399ms, false}, Typing{2s + 400'000'000ns, true},
                        Typing{3s, true}, Typing{-5s, false}}) {
    SCOPED_TRACE(c.since.count());
    EXPECT_EQ(typing_throttle_passed(c.since), c.passed);
  }
  struct Seen {
    float visible, height;
    bool seen;
  };
  // A row counts as seen with 18 px visible, or with its full height when it is shorter, so 10 of
  // 10 is enough. A row without height is not seen.
  for (const auto& c : {Seen{18, 40, true}, Seen{17.9F, 40, false}, Seen{10, 10, true}, Seen{9, 10, false},
                        Seen{0, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << c.visible << "/" << c.height);
    EXPECT_EQ(row_seen(c.visible, c.height), c.seen);
  }
  // The badge shows exact numbers up to 99.
  for (const auto& [count, shown] : {std::pair<std::uint64_t, const char*>{1, "1"}, {99, "99"}, {100, "99+"},
                                     {1000, "99+"}}) {
    EXPECT_EQ(reading_badge_text(count), shown);
  }
}

TEST(ChatSearchSubmit, MessageLinksAndUserNames) {
  constexpr std::string_view origin = "https://veska.invalid/";
  constexpr std::string_view path = "/m/room/11111111-2222-4333-8444-555555555555/66666666-7777-4888-8999-aaaaaaaaaaaa";
  struct Case {
    std::string text;
    bool link;
    std::optional<std::string> user;
  };
  // A link may be a bare path or carry our own origin. A name may have one leading @, needs 5 to
  // 32 Latin letters, digits or underscores after it, and comes out in lower case; "@abcd" has
  // four.
  const Case cases[] = {
      {std::string(path), true, std::nullopt},
      {"  https://veska.invalid" + std::string(path) + " ", true, std::nullopt},
      {"https://other.invalid" + std::string(path), false, std::nullopt},
      {"@Maria_2024", false, "maria_2024"},
      {"abcde", false, "abcde"},
      {"abcd", false, std::nullopt},
      {std::string(32, 'a'), false, std::string(32, 'a')},
      {std::string(33, 'a'), false, std::nullopt},
      {"@@abcde", false, std::nullopt},
      {"мария", false, std::nullopt},
      {"ab cde", false, std::nullopt},
      {"@Ab_cd", false, "ab_cd"},
      {"@abcd", false, std::nullopt},
      {"@", false, std::nullopt},
      {"ab-cde", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SearchSubmit target = search_submit_target(c.text, origin);
    EXPECT_EQ(target.link.has_value(), c.link);
    EXPECT_EQ(target.user_name, c.user);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
