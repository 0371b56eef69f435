// The attachments of a message row: their numbering and builders, the media
// preview's size rule and time pill, the file card's texts, the captioned
// picture card, the voice item's footer, and the animated emoji body.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_preview/message_list/attachment_views.hpp"
#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::attachments_test {
namespace {

using namespace std::chrono;
using namespace message_list;
using testing::row;

// Checks how the attachments of a message are numbered, sized, labelled and drawn. The rule tests
// feed tables of values to plain functions. The row tests build a RowScreen, which opens the
// direct chat, replaces its content through a fill step and runs the window until idle; they then
// look up elements by id in the window's text dump and click or hover at coordinates read from it.
// Messages and their attachments live apart, in the chat's messages and in loaded_messages, and
// are joined by the message id, so a fill step has to use the same ids in both.
constexpr std::size_t k_direct = 1;
const year_month_day k_day = 2025y / March / 6;

AttachmentItem server_item(std::string name, std::string media_type, bool media = false,
                           std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels = std::nullopt,
                           std::uint64_t size = 1536) {
  client_core::dm::Attachment record;
  // The id comes from the length of the name, so this line must run before the name is moved away.
  // "a.jpg" gives person 705, and so does "b.jpg": names of equal length share an id, and the
  // tests tell such items apart by position.
  record.id = testing::person(static_cast<unsigned>(700 + name.size()));
  record.name = std::move(name);
  record.media_type = std::move(media_type);
  record.size = static_cast<std::int64_t>(size);
  // Without pixels the record keeps its width and height unset, which is the unknown-size case of
  // the preview rule.
  if (pixels) {
    record.width = pixels->first;
    record.height = pixels->second;
  }
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  // The flag is set on the finished item and decides how a picture is placed: with it a preview,
  // without it a file card, whatever the media type says.
  item.inline_media = media;
  return item;
}

std::shared_ptr<const quirn::ImageSource> picture(std::uint32_t width, std::uint32_t height) {
  quirn::DecodedImage image;
  image.width = width;
  image.height = height;
  // One grey, half-transparent frame at four bytes per pixel. Widening the width first makes the
  // multiplication run in std::size_t rather than in 32 bits.
  image.frames.push_back({std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), milliseconds(0)});
  return std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
}

/// The element of `dump` whose line contains `needle`, with its children, as
/// indented in the window.
std::string element_dump(const std::string& dump, std::string_view needle) {
  // Callers end an id with a blank, as in "div#attached-photo-1-0 ", so that a longer id with the
  // same beginning does not match.
  return testing::element_dump(dump, needle, testing::SubtreeIndent::keep);
}

/// The size ("WxH") of the first element of `dump` whose line starts with `head`.
std::string size_of(const std::string& dump, const std::string& head) {
  const std::size_t at = dump.find(head + " ");
  // A missing element gives a word instead of a failure, so the same helper can assert that
  // something is not drawn.
  if (at == std::string::npos) return "absent";
  float x = 0, y = 0, w = 0, h = 0;
  // Behind the id and a blank the dump has the position and size as "x,y WxH". All four numbers
  // must be read for the size to count.
  if (std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h) != 4) return "unparsed";
  char text[64];
  // %g keeps six significant digits and drops trailing zeros, so a height of 253.33333 reads
  // "253.333" and 360 reads "360". Expected sizes have to be written that way.
  std::snprintf(text, sizeof text, "%gx%g", static_cast<double>(w), static_cast<double>(h));
  return text;
}

/// A local-example root view in a 1280×800 window with the direct chat open,
/// its messages and loaded messages replaced by `fill`.
struct RowScreen {
  template <class Fill>
  explicit RowScreen(Fill fill) : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed clock and time zone keep the dumps the same on whatever day and machine they are
    // made, which the stored golden texts need.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    // The window is created here rather than in the initializer list because the ui has to be set
    // up on the app first. Its builder stores the view in the member, and update() and read()
    // depend on that.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    update([&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, k_direct, cx);
      fill(self);
      // The fill step has replaced the messages, so the list is told its new length, again one
      // more than the messages. Otherwise it would go on with the count of the old ones.
      self.chats[k_direct].message_list.reset(self.chats[k_direct].messages.size() + 1);
    });
  }
  template <class Step>
  void update(Step step) {
    // Marks the view as changed and then lets the window settle, so a dump taken right after
    // update() shows the result of the step.
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }
  std::string dump() const { return window->dump(); }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Declared last and therefore destroyed first, while the app and the view it draws still exist.
  std::optional<quirn::TestWindow> window;
};

// Creates the entry on first use, so a fill step can assign to a field directly. Messages without
// an attachment need no call.
LoadedMessage& loaded(ChatPreview& view, std::uint64_t id) { return view.message_tools->loaded_messages[{k_direct, id}]; }

// --- Rules ---

TEST(AttachmentRules, PositionsVoiceAndRowFlags) {
  const AttachmentItem photo = server_item("a.jpg", "image/jpeg", true);
  const AttachmentItem doc = server_item("b.pdf", "application/pdf");
  const std::vector<AttachmentItem> listed{doc, photo};
  auto numbers = [](const std::vector<PositionedAttachment>& all) {
    std::vector<std::size_t> positions;
    for (const PositionedAttachment& a : all) positions.push_back(a.position);
    return positions;
  };
  // The separate first attachment takes position 0 and the listed ones follow from 1. Without it
  // the listed ones start at 0, so the position is not simply the index in the list. These numbers
  // end up in the element ids, as in "attached-photo-2-1".
  EXPECT_EQ(numbers(attachment_positions(photo, listed)), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(numbers(attachment_positions(std::nullopt, listed)), (std::vector<std::size_t>{0, 1}));
  // A positioned attachment points at the caller's item instead of holding a copy, so the list has
  // to outlive the positions.
  EXPECT_EQ(attachment_positions(std::nullopt, listed)[1].item, &listed[1]);

  struct VoiceCase {
    const char* name;
    std::string media_type;
    AttachmentRole role;
    bool voice;
  };
  // Either sign is enough: the role, whatever the media type, or the exact voice media type
  // without the role. The last case shows that the type is compared whole and not by its
  // beginning.
  const VoiceCase voices[] = {
      {"hint 2 with another type", "audio/ogg", AttachmentRole::VoiceMessage, true},
      {"voice media type without hint", "audio/vnd.veska.voice", AttachmentRole::Plain, true},
      {"plain audio file", "audio/ogg", AttachmentRole::Plain, false},
      {"voice type with a suffix", "audio/vnd.veska.voice2", AttachmentRole::Plain, false},
  };
  for (const VoiceCase& c : voices) {
    AttachmentItem item = server_item("rec.ogg", c.media_type);
    item.role = c.role;
    EXPECT_EQ(is_voice_attachment(item), c.voice) << c.name;
  }

  struct FlagCase {
    const char* name;
    std::vector<AttachmentItem> items;
    std::string text;
    bool text_empty;
    bool single_captioned;
  };
  AttachmentItem gif = server_item("g.mp4", "video/mp4", true);
  // Text counts as empty after trimming, and also when it is just "Вложение". The captioned form
  // needs exactly one attachment, shown as a picture and not a video, together with a real text;
  // each of the false cases breaks one of these conditions.
  const FlagCase flags[] = {
      {"one picture with a caption", {photo}, "Смотри", false, true},
      {"one picture, text \"Вложение\"", {photo}, " Вложение ", true, false},
      {"one picture, blank text", {photo}, " \n", true, false},
      {"two pictures with a text", {photo, photo}, "Смотри", false, false},
      {"a picture sent as a file", {doc}, "Смотри", false, false},
      {"a video with a caption", {gif}, "Смотри", false, false},
  };
  for (const FlagCase& c : flags) {
    const std::vector<PositionedAttachment> positioned = attachment_positions(std::nullopt, c.items);
    const AttachmentFlags got = attachment_flags(positioned, c.text);
    EXPECT_EQ(got.text_empty, c.text_empty) << c.name;
    EXPECT_EQ(got.single_captioned, c.single_captioned) << c.name;
  }
  // Only the last attachment of a message without text carries the time.
  EXPECT_TRUE(media_only(1, 2, true));
  // Position 0 of two is not the last, so the time waits for position 1. In the next check the
  // message has text, and the time goes with the text instead.
  EXPECT_FALSE(media_only(0, 2, true));
  EXPECT_FALSE(media_only(1, 2, false));
}

// A known size is scaled down, but not up, to fit 380 by 360, and afterwards each side is raised
// to at least 120 by 90. The second step may change the proportions. The frame is as wide as the
// picture, except that a captioned one is at least 200 wide.
TEST(AttachmentRules, PreviewSizeRule) {
  struct Case {
    std::optional<PixelSize> pixels;
    bool compact;
    bool captioned;
    PreviewBox box;
  };
  // 1920x1080 shrinks by 380/1920 to 380x213.75, and 800x1200 by 360/1200 to 240x360. 50x40 is not
  // enlarged but raised to 120x90. 10x500 shrinks to 7.2x360 and is then widened to 120. In
  // compact form the height limit is 174, so 1080x1920 becomes 97.875x174 and is widened to 120. A
  // width of 0 counts as an unknown size and gives the default box.
  const Case cases[] = {
      {PixelSize{1920, 1080}, false, false, {380, 213.75F, 380}},
      {PixelSize{800, 1200}, false, false, {240, 360, 240}},
      {PixelSize{50, 40}, false, false, {120, 90, 120}},
      {PixelSize{1080, 1920}, true, false, {120, 174, 120}},
      {PixelSize{4000, 3000}, false, false, {380, 285, 380}},
      {PixelSize{100, 100}, false, false, {120, 100, 120}},
      {PixelSize{10, 500}, false, false, {120, 360, 120}},
      {std::nullopt, false, false, {280, 210, 280}},
      {PixelSize{0, 300}, false, false, {280, 210, 280}},
      {std::nullopt, true, false, {184, 174, 184}},
      {PixelSize{100, 100}, false, true, {120, 100, 200}},
      {PixelSize{1200, 800}, false, true, {380, 253.33333F, 380}},
  };
  for (const Case& c : cases) {
    const PreviewBox got = media_preview_box(c.pixels, c.compact, c.captioned);
    const std::string name = c.pixels ? std::to_string(c.pixels->first) + "x" + std::to_string(c.pixels->second)
                                      : std::string("unknown");
    // This comparison allows for float rounding of a few last digits, so 253.33333F can stand for
    // 380 * 800 / 1200.
    EXPECT_FLOAT_EQ(got.width, c.box.width) << name;
    EXPECT_FLOAT_EQ(got.height, c.box.height) << name;
    EXPECT_FLOAT_EQ(got.frame_width, c.box.frame_width) << name;
  }
}

TEST(AttachmentRules, FileCardTexts) {
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  };
  // Below 1024 the bytes are shown whole, above that with one decimal. The unit is chosen before
  // rounding: 1048575 bytes are still under a megabyte, and 1023.999 then rounds to "1024.0 КБ".
  const SizeCase sizes[] = {{0, "0 Б"},           {1023, "1023 Б"},         {1024, "1.0 КБ"},
                            {1536, "1.5 КБ"},     {1048575, "1024.0 КБ"},   {1048576, "1.0 МБ"},
                            {5 * 1048576 + 524288, "5.5 МБ"}};
  for (const SizeCase& c : sizes) EXPECT_EQ(file_size_text(c.bytes), c.text) << c.bytes;

  struct BadgeCase {
    const char* name;
    const char* badge;
    bool audio;
    bool visual;
  };
  // The badge is the part after the last dot, in capitals and cut to four characters, so
  // "data.sqlite3" gives "SQLI"; a name without a dot gives "FILE". The items share a neutral
  // media type, so here audio and pictures are recognized by the extension, in either case.
  const BadgeCase badges[] = {
      {"report.final.PDF", "PDF", false, false}, {"README", "FILE", false, false},
      {"song.MP3", "MP3", true, false},          {"voice.ogg", "OGG", true, false},
      {"archive.tar.gz", "GZ", false, false},    {"data.sqlite3", "SQLI", false, false},
      {"photo.jpg", "JPG", false, true},         {"scan.WEBP", "WEBP", false, true},
  };
  for (const BadgeCase& c : badges) {
    const AttachmentItem item = server_item(c.name, "application/octet-stream");
    EXPECT_EQ(item.extension_badge(), c.badge) << c.name;
    EXPECT_EQ(file_row_is_audio(item), c.audio) << c.name;
    EXPECT_EQ(item.is_visual_media(), c.visual) << c.name;
  }
  // With no extension to go by, a picture media type is enough, and so is the media flag in the
  // next check.
  EXPECT_TRUE(server_item("x", "image/png").is_visual_media());
  EXPECT_TRUE(server_item("x", "application/octet-stream", true).is_visual_media());

  // The name is cut in the middle to the limit; a GIF is named "GIF".
  const AttachmentItem long_name = server_item("Отчёт_за_первый_квартал_2025_года_итог.pdf", "application/pdf");
  // The limit counts characters and includes the ellipsis: 14 before it, 1 for it and 13 behind it
  // make 28. Keeping the end leaves the extension readable.
  EXPECT_EQ(long_name.display_name(28), "Отчёт_за_первы…года_итог.pdf");
  EXPECT_EQ(long_name.display_name(100), long_name.name);
  EXPECT_EQ(server_item("clip.mp4", "video/mp4", true).display_name(28), "GIF");
  // The video type alone does not make a GIF. Sent as a file, without the media flag, the same
  // record keeps its name.
  EXPECT_EQ(server_item("clip.mp4", "video/mp4").display_name(28), "clip.mp4");

  // When the first argument is true it decides alone, and the second makes no difference. The
  // second one matters in the last two checks, where it chooses between showing the downloaded
  // file and downloading it.
  EXPECT_EQ(file_action_label(true, false), "Сохранить как…");
  EXPECT_EQ(file_action_label(true, true), "Сохранить как…");
  EXPECT_EQ(file_action_label(false, true), "Показать скачанный файл");
  EXPECT_EQ(file_action_label(false, false), "Скачать файл");
}

TEST(AttachmentRules, CaptionFit) {
  struct Case {
    const char* name;
    std::string caption;
    float frame_width;
    bool edited;
    bool mark;
    bool fits;
  };
  // The limits are tried from both sides: 17 and 18 characters under a 200 frame with the plain
  // footer, 30 and 31 under a 340 frame with the wider one. "Привет, как ты" has 14 characters but
  // 25 bytes in UTF-8, so counting bytes would wrongly refuse it. A line break rules out one line
  // however short the text is.
  const Case cases[] = {
      {"\"Ok\" under a 380-wide photo", "Ok", 380, false, false, true},
      {"60 characters", std::string(60, 'a'), 380, false, false, false},
      {"a line break", "Ok\nOk", 380, false, false, false},
      {"17 characters under a 200 frame: limit 178", std::string(17, 'a'), 200, false, false, true},
      {"18 characters under a 200 frame", std::string(18, 'a'), 200, false, false, false},
      {"Cyrillic counts characters, not bytes", "Привет, как ты", 200, false, false, true},
      {"edited with mark: 98", std::string(30, 'a'), 340, true, true, true},
      {"edited with mark, one more", std::string(31, 'a'), 340, true, true, false},
  };
  for (const Case& c : cases) {
    // The footer shares the line with the caption, so its estimated width is taken from the room
    // the text has: 48 for the plain time, 98 for an edited message with its mark.
    EXPECT_EQ(caption_fits_one_line(c.caption, c.frame_width, footer_width_estimate(c.edited, c.mark)), c.fits)
        << c.name;
  }
  EXPECT_FLOAT_EQ(footer_width_estimate(true, true), 98);
  EXPECT_FLOAT_EQ(footer_width_estimate(false, false), 48);
}

TEST(AttachmentRules, AnimatedEmojiCellsAndConditions) {
  // The pair is the cell size and the gap between cells. More emoji get smaller cells, so the row
  // grows slowly: 96 for one, 68 + 6 + 68 = 142 for two, and 3 * 54 + 2 * 5 = 172 for three. Zero
  // and four emoji have no such layout.
  EXPECT_EQ(animated_emoji_cells(1), (EmojiCells{96, 0}));
  EXPECT_EQ(animated_emoji_cells(2), (EmojiCells{68, 6}));
  EXPECT_EQ(animated_emoji_cells(3), (EmojiCells{54, 5}));
  EXPECT_EQ(animated_emoji_cells(0), std::nullopt);
  EXPECT_EQ(animated_emoji_cells(4), std::nullopt);
  // The character drawn in a cell is smaller than the cell: 54 * 0.78 = 42.12.
  EXPECT_FLOAT_EQ(animated_emoji_text_size(54), 42.12F);
  struct Case {
    const char* name;
    AnimatedBodyFacts facts;
    bool allowed;
  };
  // The default facts are the ones that allow the animated body. Each further case turns a single
  // one around, and that alone is enough to refuse it.
  const Case cases[] = {
      {"plain", {}, true},
      {"header", {.header = true}, false},
      {"formatted", {.formatted = true}, false},
      {"animations off", {.animations_allowed = false}, false},
      {"highlighted", {.highlighted = true}, false},
      {"no index for the session", {.index_known = false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(animated_body_allowed(c.facts), c.allowed) << c.name;
}

// --- The row ---

/// A photo alone and an album of three under a reply (`part` 1), or a
/// captioned photo, a file and a voice message without text (`part` 2).
void fill_media(ChatPreview& view, int part) {
  // The example's own messages are replaced. Part 1 uses the ids 1 and 2 and part 2 the ids 3 to
  // 5, so the dumps of both parts can be joined without two elements sharing an id.
  auto& messages = view.chats[k_direct].messages;
  if (part == 1) {
    messages = {row(1, "Мария", 4, k_day, false, "11:00", ""),
                row(2, "Алексей Петров", 9, k_day, true, "11:02", "")};
    AttachmentItem photo = server_item("sea.jpg", "image/jpeg", true, PixelSize{1920, 1080});
    // The image data is 4x3 while the record says 1920x1080. The preview is expected at
    // 380x213.75, so the layout must follow the record and not the loaded image, which would give
    // 380x285.
    photo.picture = picture(4, 3);
    loaded(view, 1).first_attachment = photo;
    loaded(view, 2).reply_target = ReplyTarget{std::nullopt, 1, "Мария", "Фото"};
    loaded(view, 2).first_attachment = photo;
    // These follow the first attachment as positions 1 and 2. The last one has no pixel size and
    // so gets the default box of 280x210.
    loaded(view, 2).more_attachments = {server_item("b.jpg", "image/jpeg", true, PixelSize{1200, 800}),
                                        server_item("c.jpg", "image/jpeg", true)};
    return;
  }
  messages = {row(3, "Мария", 4, k_day, false, "11:03", "Ok"),
              row(4, "Мария", 4, k_day, false, "11:04", ""),
              row(5, "Алексей Петров", 9, k_day, true, "11:05", "")};
  AttachmentItem captioned = server_item("dog.png", "image/png", true, PixelSize{1200, 800});
  captioned.picture = picture(3, 2);
  loaded(view, 3).first_attachment = captioned;
  // There is no first attachment here, so the file has position 0 and its element is
  // "attached-file-4-0".
  loaded(view, 4).more_attachments = {server_item("report.final.PDF", "application/pdf", false, std::nullopt, 1536)};
  loaded(view, 5).more_attachments = {server_item("voice.ogg", "audio/vnd.veska.voice")};
}

TEST(MessageAttachments, ElementAndAccessibilityDumps) {
  // Two screens, because the content of both parts together would not fit into one window.
  RowScreen first([](ChatPreview& view) { fill_media(view, 1); });
  RowScreen second([](ChatPreview& view) { fill_media(view, 2); });
  const std::string dump = first.dump() + second.dump();
  quirn::GoldenLog elements;
  elements.add("photo with its time pill", element_dump(dump, "div#message-actions-1 "));
  elements.add("album of three under a reply header in the media box", element_dump(dump, "div#message-actions-2 "));
  elements.add("captioned photo", element_dump(dump, "div#message-actions-3 "));
  elements.add("file row, not downloaded", element_dump(dump, "div#message-actions-4 "));
  elements.add("voice item with footer", element_dump(dump, "div#message-actions-5 "));
  quirn::TestWindow::expect_golden("message_attachments", elements.text());
  quirn::GoldenLog spoken;
  const std::string tree = first.window->dump_accessibility() + second.window->dump_accessibility();
  for (const char* id : {"message-actions-1", "message-actions-2", "message-actions-3", "message-actions-4"}) {
    // The accessibility tree names elements by their automation id. Including the closing quote
    // keeps one id from matching a longer one.
    spoken.add(id, element_dump(tree, std::string("automation-id=\"") + id + "\""));
  }
  quirn::TestWindow::expect_golden("message_attachments_a11y", spoken.text());

  // The sizes of the rule; the captioned photo's frame, and no text bubble
  // for the messages without text or with the caption card.
  EXPECT_EQ(size_of(dump, "div#attached-photo-1-0"), "380x213.75");
  // 1200x800 scaled by 380/1200. The single captioned photo below has the same picture size, and
  // its card is 30 higher, 283.333, for the line with the caption.
  EXPECT_EQ(size_of(dump, "div#attached-photo-2-1"), "380x253.333");
  EXPECT_EQ(size_of(dump, "div#attached-photo-2-2"), "280x210");
  EXPECT_EQ(size_of(dump, "div#photo-caption-3"), "380x283.333");
  EXPECT_EQ(size_of(dump, "div#message-1"), "absent");
  EXPECT_EQ(size_of(dump, "div#message-3"), "absent");
  // Only the media-only attachment carries the time pill.
  EXPECT_NE(element_dump(dump, "div#attached-photo-1-0 ").find("\"11:00\""), std::string::npos);
  // The first picture of the album must not repeat the time; the third, being the last attachment,
  // carries it.
  EXPECT_EQ(element_dump(dump, "div#attached-photo-2-0 ").find("\"11:02\""), std::string::npos);
  EXPECT_NE(element_dump(dump, "div#attached-photo-2-2 ").find("\"11:02\""), std::string::npos);
  EXPECT_NE(element_dump(dump, "div#attached-file-4-0 ").find("\"1.5 КБ\""), std::string::npos);
  // A voice message has neither text nor a picture to hold the time, so it appears in the player's
  // own footer.
  EXPECT_NE(element_dump(dump, "div#voice-player-5-0 ").find("\"11:05\""), std::string::npos);
}

TEST(MessageAttachments, PlacementByTextAndMediaFlag) {
  RowScreen screen([](ChatPreview& view) {
    auto& messages = view.chats[k_direct].messages;
    messages = {row(1, "Мария", 4, k_day, false, "11:00", "Вложение"),
                row(2, "Мария", 4, k_day, false, "11:01", "Два снимка"),
                row(3, "Мария", 4, k_day, false, "11:02", "Снимок файлом")};
    // The three messages differ in text, number of pictures and media flag. None of the pictures
    // has a pixel size or image data, so the previews fall back to the default box and a
    // placeholder.
    loaded(view, 1).first_attachment = server_item("a.jpg", "image/jpeg", true);
    loaded(view, 2).more_attachments = {server_item("a.jpg", "image/jpeg", true),
                                        server_item("b.jpg", "image/jpeg", true)};
    loaded(view, 3).more_attachments = {server_item("c.jpg", "image/jpeg", false)};
  });
  const std::string dump = screen.dump();
  // "Вложение" counts as no text: no bubble, no caption card, the time on the picture.
  EXPECT_EQ(size_of(dump, "div#message-1"), "absent");
  EXPECT_EQ(size_of(dump, "div#photo-caption-1"), "absent");
  EXPECT_NE(element_dump(dump, "div#attached-photo-1-0 ").find("\"11:00\""), std::string::npos);
  // Two pictures and a text: the bubble below them, no pill on either.
  EXPECT_EQ(size_of(dump, "div#photo-caption-2"), "absent");
  // The second message has a real text but two pictures, so it gets no caption card and its bubble
  // must be present.
  EXPECT_NE(size_of(dump, "div#message-2"), "absent");
  EXPECT_EQ(element_dump(dump, "div#attached-photo-2-1 ").find("\"11:01\""), std::string::npos);
  // A picture without the media flag is a file card offering "Сохранить как…".
  EXPECT_EQ(size_of(dump, "div#attached-photo-3-0"), "absent");
  EXPECT_NE(screen.window->dump_accessibility().find("Сохранить как… c.jpg"), std::string::npos);
  // An unknown-size picture without its data shows the placeholder with its name.
  EXPECT_NE(element_dump(dump, "div#attached-photo-2-0 ").find("\"a.jpg\""), std::string::npos);
}

// A caption with a link is laid out by the formatted-text builders, its
// link clickable. Only the group's last card has the tail.
TEST(MessageAttachments, CaptionCardTextAndTail) {
  RowScreen screen([](ChatPreview& view) {
    // Two messages of one sender a minute apart form a group, which is what makes the first card
    // lose its tail.
    view.chats[k_direct].messages = {row(1, "Мария", 4, k_day, false, "11:00", "Смотри https://example.com/a"),
                                     row(2, "Мария", 4, k_day, false, "11:01", "Просто подпись")};
    loaded(view, 1).first_attachment = server_item("a.jpg", "image/jpeg", true, PixelSize{100, 100});
    loaded(view, 2).first_attachment = server_item("b.jpg", "image/jpeg", true, PixelSize{100, 100});
  });
  const std::string dump = screen.dump();
  const std::string linked = element_dump(dump, "div#photo-caption-1 ");
  const std::string plain = element_dump(dump, "div#photo-caption-2 ");
  // The link of the caption opens (the address wraps to the second line).
  std::vector<std::string> opened;
  // Replaces the opener, so the click records the address instead of starting a browser.
  ui::install_url_opener(*screen.app, [&](std::string_view url) { opened.emplace_back(url); });
  float x = 0, y = 0;
  // Finds the quoted caption in the dump and reads the position printed behind it. The length is
  // taken from a std::string because the Cyrillic letters have two bytes each, and the offset into
  // the dump is in bytes.
  ASSERT_EQ(std::sscanf(linked.c_str() + linked.find("text \"Смотри") + std::string("text \"Смотри https://example.com/a\" ").size(),
                        "%f,%f", &x, &y), 2) << linked;
  // 27 below the top of the text is its second line, where the wrapped address stands; a click on
  // the first line would land on "Смотри".
  screen.window->click({x + 30, y + 27});
  screen.window->run_until_idle();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a"})) << linked;
  EXPECT_TRUE(size_of(dump, "div#photo-caption-2").starts_with("200x")) << plain;
  // By the size rule a 100x100 picture gets a box of 120x100 in a frame of 200. In the caption
  // card it is drawn across the whole frame, so the width here is 200.
  EXPECT_EQ(size_of(dump, "div#attached-photo-2-0"), "200x100");
  EXPECT_EQ(linked.find("bubble-tail"), std::string::npos) << linked;
  EXPECT_NE(plain.find("svg \"icons/bubble-tail-left.svg\""), std::string::npos) << plain;
}

// A GIF (a "video/mp4" record) is labelled "Открыть GIF"; its badge and its
// time pill stay hidden until the pointer is over the preview.
TEST(MessageAttachments, GifBadgeAndPillShowOnHover) {
  RowScreen screen([](ChatPreview& view) {
    view.chats[k_direct].messages = {row(1, "Мария", 4, k_day, false, "11:00", "")};
    loaded(view, 1).first_attachment = server_item("clip.mp4", "video/mp4", true, PixelSize{480, 270});
  });
  // A hidden element is dumped with opacity 0, or not painted at all.
  auto shows = [](const std::string& dump, const char* text) {
    // The blank or line break behind "opacity=0" keeps a value such as 0.5 from counting as
    // hidden. One hidden element anywhere in the dump makes the whole answer false, so the preview
    // is cut out of the window's dump first.
    const bool hidden = dump.find("opacity=0\n") != std::string::npos || dump.find("opacity=0 ") != std::string::npos;
    return dump.find(text) != std::string::npos && !hidden;
  };
  const std::string before = element_dump(screen.dump(), "div#attached-photo-1-0 ");
  EXPECT_NE(screen.window->dump_accessibility().find("name=\"Открыть GIF\""), std::string::npos);
  EXPECT_FALSE(shows(before, "\"GIF\"")) << before;
  EXPECT_FALSE(shows(before, "\"11:00\"")) << before;
  const std::string head = "div#attached-photo-1-0";
  const std::string dump = screen.dump();
  float x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(dump.c_str() + dump.find(head + " ") + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h), 4);
  // The pointer goes to the middle of the preview, and the window must run once more before the
  // dump can show the hover state.
  screen.window->mouse_move({x + w / 2, y + h / 2});
  screen.window->run_until_idle();
  const std::string hovered = element_dump(screen.dump(), "div#attached-photo-1-0 ");
  EXPECT_TRUE(shows(hovered, "\"GIF\"")) << hovered;
  EXPECT_TRUE(shows(hovered, "\"11:00\"")) << hovered;
}

TEST(MessageAttachments, RightPressOpensTheMenuRequestNotTheAttachment) {
  for (const auto& [head, id] : {std::pair<std::string, std::uint64_t>{"div#attached-photo-1-0", 1},
                                 std::pair<std::string, std::uint64_t>{"div#attached-file-4-0", 4}}) {
    // The photo alone (the album would push it out of the window), or the second part.
    RowScreen screen([photo = id == 1](ChatPreview& view) {
      fill_media(view, photo ? 1 : 2);
      // Takes the album off the list again; the entry for it in loaded_messages stays behind
      // without being drawn.
      if (photo) view.chats[k_direct].messages.pop_back();
    });
    // Clears the popup first, so one found after the press can only have been opened by it.
    screen.update([](ChatPreview& view, ViewContext&) { view.message_tools->chat_popup.reset(); });
    const std::string dump = screen.dump();
    const std::size_t at = dump.find(head + " ");
    ASSERT_NE(at, std::string::npos) << head;
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h), 4);
    const quirn::Point centre{x + w / 2, y + h / 2};
    screen.window->mouse_down(centre, quirn::MouseButton::Right);
    screen.window->mouse_up(centre, quirn::MouseButton::Right);
    screen.window->run_until_idle();
    const auto& popup = screen.read().message_tools->chat_popup;
    ASSERT_TRUE(popup.has_value()) << head;
    EXPECT_EQ(popup->kind, ChatPopupKind::MessageMenu);
    // The popup has to name the message, not the attachment that was pressed, and it is anchored
    // at the pointer.
    EXPECT_EQ(popup->key_a, id);
    EXPECT_FLOAT_EQ(popup->anchor.x, centre.x);
  }
}

TEST(MessageAttachments, AFileCardAsksForItsDownloadStateAfterTheFrame) {
  RowScreen screen([](ChatPreview& view) { fill_media(view, 2); });
  // The key under which the state is stored is derived from the attachment itself, so it must be
  // taken from the loaded message that the card draws.
  const auto key = media::downloads::download_item_of(
      screen.read().message_tools->loaded_messages.at({k_direct, 4}).more_attachments.front());
  // Drawing the file card put its item among the checked ones, and the check ends.
  EXPECT_TRUE(screen.read().message_tools->download_states.contains(key));
  // The check finishes in real time, so the window is run repeatedly until the task is gone.
  // Setting the state by hand before that could be overwritten by the check's result.
  testing::wait_real(
      [&] {
        screen.window->run_until_idle();
        return !screen.read().message_tools->downloads->downloads_task.has_value();
      },
      "the download check");
  EXPECT_NE(element_dump(screen.dump(), "div#attached-file-4-0 ").find("icons/download.svg"), std::string::npos);
  // A state known as saved shows on the card.
  screen.update([&](ChatPreview& view, ViewContext&) {
    // Written straight into the view, with no file on disk; the card shows what this map says.
    view.message_tools->download_states[key] = media::downloads::k_saved;
  });
  EXPECT_NE(element_dump(screen.dump(), "div#attached-file-4-0 ").find("icons/check.svg"), std::string::npos);
}

TEST(MessageAttachments, FileRowDownloadedAndNot) {
  const AttachmentItem file = server_item("report.final.PDF", "application/pdf", false, std::nullopt, 1536);
  // The size is 5.5 * 1048576 bytes, so the card has to switch to megabytes, and the audio type
  // adds the second kind of file row.
  const AttachmentItem song = server_item("song.mp3", "audio/mpeg", false, std::nullopt, 5 * 1048576 + 524288);
  quirn::GoldenLog log;
  for (const bool downloaded : {false, true}) {
    quirn::TestWindow window({400, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      // Built inside the window's builder because it is moved into the row; a later build needs a
      // new one.
      auto time = quirn::div().flex().flex_row().gap(6).child(quirn::text("·")).child(quirn::text("14:05"));
      return quirn::div()
          .flex()
          .flex_col()
          .gap(4)
          .child(attachment_views::file_row(1, 7, 0, file, downloaded, std::nullopt, {}))
          .child(attachment_views::file_row(1, 7, 1, song, downloaded, quirn::AnyElement(std::move(time)), {}));
    });
    log.add(downloaded ? "downloaded" : "not downloaded", window.dump());
    log.add(downloaded ? "downloaded, spoken" : "not downloaded, spoken", window.dump_accessibility());
  }
  quirn::TestWindow::expect_golden("message_attachment_file_rows", log.text());
}

// A video's first frame: asked for by the element the preview draws, at
// most three at a time; nothing without a session unless asked for; a cached
// frame is shown.
TEST(MessageAttachments, VideoPreviewFrameRequests) {
  RowScreen screen([](ChatPreview&) {});
  // The same id as n = 1 in the loop below, so its frame is requested there and served from the
  // cache at the end.
  const protocol::Uuid first = testing::person(801);
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // Offline and not asked to request: no frame, no element.
    const message_list::VideoPreviewFrame idle = message_list::video_preview_frame(view, k_direct, first, false, cx);
    EXPECT_FALSE(idle.frame.has_value());
    EXPECT_FALSE(idle.request.has_value());
    // Three different ids use up the places for pending requests. The argument true asks for a
    // frame although this view has no session.
    for (unsigned n = 1; n <= 3; ++n) {
      EXPECT_TRUE(
          message_list::video_preview_frame(view, k_direct, testing::person(800 + n), true, cx).request.has_value())
          << n;
    }
  });
  // The elements' requests ran after the frame; a fourth finds three pending.
  EXPECT_EQ(screen.read().message_list->video_frame_requests.size(), 3u);
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // The limit holds even when a request is asked for: with three pending, a fourth id gets no
    // element and has to wait.
    EXPECT_FALSE(message_list::video_preview_frame(view, k_direct, testing::person(804), true, cx).request.has_value());
    // Put into the cache under chat and id. A cached frame is returned at once and without a
    // request, although three are still pending.
    view.video_frames.emplace(std::make_pair(k_direct, first), *picture(2, 2));
    const message_list::VideoPreviewFrame cached = message_list::video_preview_frame(view, k_direct, first, false, cx);
    EXPECT_TRUE(cached.frame.has_value());
    EXPECT_FALSE(cached.request.has_value());
  });
}

// --- Animated emoji ---

TEST(AnimatedEmoji, CellsIdsAndMissingAnimations) {
  // 🎉 has an animation in the cache, 👍 one the cache lacks, 😀 none.
  ChatPreview::AnimatedEmojiIndex index;
  index.origin = "https://chat.example/";
  const std::string party = protocol::emoji_key_candidates("🎉").front();
  const std::string thumbs = protocol::emoji_key_candidates("👍").front();
  // An emoji takes part when the index lists its key. The cache is looked up by origin and key
  // together, so 👍, listed but not cached, counts as missing, while 😀, not listed, is drawn as
  // text and not reported.
  index.items[party] = client_core::AnimatedEmojiItem{std::string(64, 'a'), 10};
  index.items[thumbs] = client_core::AnimatedEmojiItem{std::string(64, 'b'), 10};
  std::map<std::pair<std::string, std::string>, quirn::ImageSource> cache;
  cache.emplace(std::make_pair(index.origin, party), *picture(2, 2));

  struct Case {
    std::vector<std::string_view> emoji;
    std::uint64_t replay;
    const char* cell;
    const char* gap_probe;
    const char* animation;
    std::size_t missing;
  };
  // The expected offset of the second cell is cell plus gap: 68 + 6 = 74 and 54 + 5 = 59. The last
  // two parts of the animation's id are the cell, counted from 0, and the replay number, so the
  // same row with replay 1 differs in the id alone.
  const Case cases[] = {
      {{"😀"}, 0, "96x96", nullptr, nullptr, 0},
      {{"🎉", "😀"}, 0, "68x68", "74,", "div#anim-emoji-1-9-0-0 ", 0},
      {{"😀", "🎉", "👍"}, 0, "54x54", "59,", "div#anim-emoji-1-9-1-0 ", 1},
      {{"😀", "🎉", "👍"}, 1, "54x54", "59,", "div#anim-emoji-1-9-1-1 ", 1},
  };
  quirn::GoldenLog log;
  for (const Case& c : cases) {
    attachment_views::AnimatedEmojiBodyInput input;
    input.chat = 1;
    input.message = 9;
    input.emoji = c.emoji;
    input.index = &index;
    input.cache = &cache;
    input.replay = c.replay;
    auto body = attachment_views::animated_emoji_body(input, {});
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->missing.size(), c.missing);
    quirn::TestWindow window({400, 200}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
      // The body is built again for the window, because its element is moved out here. The one
      // above is kept to count the missing animations.
      return std::move(attachment_views::animated_emoji_body(input, {})->element);
    });
    const std::string row = element_dump(window.dump(), "div#animated-emoji-row-9 ");
    EXPECT_NE(row.find(c.cell), std::string::npos) << row;
    // The second cell starts one cell and one gap after the first.
    if (c.gap_probe) {
      // The blank in front keeps "74," from matching the end of a longer number such as "174,".
      EXPECT_NE(row.find(std::string(" ") + c.gap_probe), std::string::npos) << row;
    }
    if (c.animation) {
      EXPECT_NE(row.find(c.animation), std::string::npos) << row;
    }
    log.add(std::to_string(c.emoji.size()) + " emoji, replay " + std::to_string(c.replay), row);
  }
  quirn::TestWindow::expect_golden("message_animated_emoji", log.text());
  // Four emoji are more than the cell rule allows, so there is no animated body even though index
  // and cache are present.
  EXPECT_FALSE(attachment_views::animated_emoji_body({1, 9, {"😀", "😀", "😀", "😀"}, &index, &cache, 0}, {}).has_value());
}

// What the requests of missing animations load is the emoji loads' test
// (emoji/animated_emoji_loads_test.cpp), against the kit's service.
TEST(AnimatedEmoji, ReplayCounter) {
  RowScreen screen([](ChatPreview&) {});
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The counter is kept per chat and message and starts from nothing, so two calls give 2. As it
    // is part of the element's id, each replay draws the animation under a new id.
    message_list::replay_animated_emoji(view, k_direct, 3, cx);
    message_list::replay_animated_emoji(view, k_direct, 3, cx);
  });
  EXPECT_EQ(screen.read().message_list->animated_emoji_replays.at({k_direct, 3}), 2u);
  // The id is made of chat, message, cell and replay, in that order.
  EXPECT_EQ(animated_emoji_id(k_direct, 3, 1, 2), "anim-emoji-1-3-1-2");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::attachments_test
