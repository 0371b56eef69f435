// Numbered attachments, the animation lookup and the recent reactions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/lookups.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

// Checks lookups that find one attachment by its number, by its message or by being an animation,
// and the choice of recent reactions. The attachment lookups return pointers into the records they
// are given, so several checks compare addresses and the records must outlive the results. Server
// items have a media type while local items have only a client id and a name, a difference the
// animation lookup depends on.
AttachmentItem server_item(std::string name, std::string media_type) {
  client_core::dm::Attachment record;
  record.name = std::move(name);
  record.media_type = std::move(media_type);
  return AttachmentItem::from_attachment(std::move(record));
}

AttachmentItem local_item(std::string name) {
  AttachmentItem item;
  // Every local item gets the same client id, so the tests tell them apart by name or address.
  item.client_id = protocol::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  item.name = std::move(name);
  return item;
}

// An inline attachment takes number 0 and moves the list up by one: "c" is number 2 with it and
// number 1 without. A number past the end gives null.
TEST(NumberedAttachment, InlineFirstThenTheList) {
  MessageAttachments with_inline{server_item("a.png", "image/png"), {local_item("b"), local_item("c")}};
  MessageAttachments without_inline{std::nullopt, {local_item("b"), local_item("c")}};
  struct Case {
    const MessageAttachments* message;
    std::size_t number;
    // Null means that no attachment has this number.
    const char* name;
  };
  const Case cases[] = {
      {&with_inline, 0, "a.png"}, {&with_inline, 1, "b"},       {&with_inline, 2, "c"},
      {&with_inline, 3, nullptr}, {&without_inline, 0, "b"},    {&without_inline, 1, "c"},
      {&without_inline, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " " << (c.message == &with_inline));
    const AttachmentItem* item = numbered_attachment(*c.message, c.number);
    if (c.name == nullptr) {
      EXPECT_EQ(item, nullptr);
    } else {
      // Stops here on null, because the next line reads through the pointer.
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->name, c.name);
    }
  }
}

TEST(AttachmentOf, TheOpenLibraryComesFirst) {
  const MessageAttachments loaded{std::nullopt, {local_item("loaded")}};
  const AttachmentItem library_record = server_item("library", "image/png");
  const AttachmentItem other_record = server_item("other", "image/png");
  // The library holds pointers to the two records above, so these must stay alive as long as it is
  // used. The two entries in front of the match must be passed over: one has no item to return,
  // the other belongs to message 41 instead of 40.
  const std::vector<LibraryItem> library = {
      {nullptr, 0, 3, 40},                 // no attachment item
      {&other_record, 0, 3, 41},           // another message
      {&library_record, 0, 3, 40},
  };
  const PostCheck allowed = [](std::size_t, std::int64_t) { return true; };
  // Refusing every message makes the library useless without emptying it, which tells a failed
  // check apart from a closed library.
  const PostCheck refused = [](std::size_t, std::int64_t) { return false; };

  EXPECT_EQ(attachment_of(library, allowed, &loaded, 3, 40, 0), &library_record);
  // A closed library (or one whose scope is gone) leaves the loaded record.
  EXPECT_EQ(attachment_of({}, allowed, &loaded, 3, 40, 0), &loaded.attachments[0]);
  // Items of messages the user may no longer see are skipped.
  EXPECT_EQ(attachment_of(library, refused, &loaded, 3, 40, 0), &loaded.attachments[0]);
  // The library has only number 0 for this message and there is no loaded record to fall back on,
  // so number 1 gives null.
  EXPECT_EQ(attachment_of(library, allowed, nullptr, 3, 40, 1), nullptr);
  EXPECT_EQ(attachment_of({}, allowed, nullptr, 3, 40, 0), nullptr);
}

TEST(FirstVideoAttachment, NumbersAndTheAnimationTest) {
  AttachmentItem gif_flagged = local_item("chosen.gif");
  // This role makes a file count even though it is local and has no media type. It stands before a
  // server clip in its case, so number 0 also shows that the first match wins.
  gif_flagged.role = AttachmentRole::SendAsGif;
  struct Case {
    std::string name;
    MessageAttachments message;
    std::optional<std::size_t> number;
  };
  const Case cases[] = {
      {"inline picture, second list entry a server clip",
       {server_item("a.png", "image/png"), {server_item("b.png", "image/png"), server_item("c.mp4", "video/mp4")}},
       2},
      {"first list entry chosen as a GIF", {std::nullopt, {gif_flagged, server_item("c.mp4", "video/mp4")}}, 0},
      {"inline clip", {server_item("a.mp4", "video/mp4"), {}}, 0},
      // A local file has no media type: even a local MP4 clip does not count.
      {"local clip", {std::nullopt, {local_item("clip.mp4")}}, std::nullopt},
      {"media type with parameters", {std::nullopt, {server_item("c.mp4", "video/mp4; codecs=avc1")}}, std::nullopt},
      {"another video format", {std::nullopt, {server_item("c.webm", "video/webm")}}, std::nullopt},
      {"upper case", {std::nullopt, {server_item("c.mp4", "VIDEO/MP4")}}, std::nullopt},
      {"no attachments", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = first_video_attachment(c.message);
    // Must hold before the number is read below, since an empty optional has no value to compare.
    ASSERT_EQ(found.has_value(), c.number.has_value());
    if (found) {
      EXPECT_EQ(found->first, *c.number);
      // Both lookups must lead to the same object, so a caller can pass the number on and reach
      // this attachment again.
      EXPECT_EQ(found->second, numbered_attachment(c.message, *c.number));
    }
  }
}

TEST(RecentReactions, PreferencesThenTheViewsList) {
  Preferences preferences;
  preferences.recent_reactions = {"👍", "🔥", "😂"};
  const std::vector<std::string> own = {"🎉"};

  preferences.last_reaction = "🔥";
  // The last reaction is already in the list, so it is neither repeated nor moved. The view's own
  // 🎉 stays out as long as there are preferences.
  EXPECT_EQ(recent_reactions(&preferences, &own), (std::vector<std::string>{"👍", "🔥", "😂"}));
  preferences.last_reaction = "❤️";
  // A last reaction missing from the list is added at its end.
  EXPECT_EQ(recent_reactions(&preferences, &own), (std::vector<std::string>{"👍", "🔥", "😂", "❤️"}));
  preferences.last_reaction.reset();
  EXPECT_EQ(recent_reactions(&preferences, nullptr), preferences.recent_reactions);
  // Without preferences the view's list is used as it is.
  EXPECT_EQ(recent_reactions(nullptr, &own), own);
  EXPECT_TRUE(recent_reactions(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
