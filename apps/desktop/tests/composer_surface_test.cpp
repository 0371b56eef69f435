// The composer surface: the block's shape, the recording timer, the mention
// suggestions, the link card's lines and next link, the reply bar's quote,
// the bar controls, goldens of the bars and the conversation footer in the
// local example's window, and a failed opening of the history online.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "voice_messages/voice_chat_support.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace composer_surface_test {

using namespace std::chrono_literals;

// A fixed instant for the local clock, so that time and date labels, and the goldens that hold
// them, come out the same whenever the tests run.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

// Arguments for the local example: a preview account and a clock pinned to k_now in a named zone,
// so the machine's own time and zone play no part.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// The local example in a 1280×800 headless window.
struct Screen {
  // The initialisers run in the order the members are declared, so platform has to stay declared
  // above app, which is created from it. The window is opened in the body, once the fonts are in
  // place. EXPECT is used because gtest's ASSERT macros return and cannot stand in a constructor.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // The build callback keeps the new entity in the view member as well as returning it. update
      // and read go through that handle, so neither can be used before the window is open.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    // Runs fn on the view and hands back its result, but does not run the event loop. A caller
    // that changes state and then looks at the dump has to call run_until_idle first; open and
    // set_text do so themselves.
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Finds a chat by its exact title and gives the first match. A missing title records a failure
  // without stopping the test, which then goes on with chat 0, so later failures may only follow
  // from this one.
  std::size_t chat_titled(std::string_view title) const {
    const auto& chats = read().chats;
    for (std::size_t i = 0; i < chats.size(); ++i) {
      if (chats[i].title == title) return i;
    }
    ADD_FAILURE() << "no chat " << title;
    return 0;
  }
  void open(std::size_t chat) {
    update([&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, chat, cx); });
    window->run_until_idle();
  }
  // Goes through the view to the input of that chat's composer and sets its text in a nested
  // entity update. Running until idle afterwards lets the view react, so the link card and the
  // mention rows can be looked for right after the call.
  void set_text(std::size_t chat, std::string text) {
    update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(
          message_tools::composer::chat_composer_input(view, chat),
          [&](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text(text, ui::InputWindow{}, icx); });
    });
    window->run_until_idle();
  }
  /// The dump's lines from the one holding `start` through its subtree.
  std::string subtree(std::string_view start) const { return testing::dump_subtree(window->dump(), start); }
  // Same cut as subtree, but from the accessibility dump, where nodes are looked up by their
  // name="…" text instead of an element id.
  std::string accessibility_subtree(std::string_view start) {
    return testing::dump_subtree(window->dump_accessibility(), start);
  }
  // A plain substring search over the whole dump, so it finds visible text as well as ids, and an
  // id that is the beginning of a longer one matches both. Pick a string that is specific enough
  // when asserting absence.
  bool shows(std::string_view id) const { return window->dump().find(id) != std::string::npos; }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Declared last and so destroyed first, while the app, the platform and the view handle still
  // exist.
  std::optional<quirn::TestWindow> window;
};

// An attachment with just a name and an id. The id must parse as a UUID, since value() is taken
// unchecked. Tests pass fixed ids because upload marks are keyed by client_id.
AttachmentItem local_file(std::string name, std::string_view id) {
  AttachmentItem item;
  item.client_id = protocol::Uuid::parse(id).value();
  item.name = std::move(name);
  return item;
}

// Each call gives the same client_id, so a test can call it again to look up the mark of a draft
// it added earlier.
AttachmentItem voice_draft() {
  AttachmentItem item = local_file("voice.ogg", "00000000-0000-4000-8000-0000000000aa");
  item.role = AttachmentRole::VoiceMessage;
  return item;
}

// Candidates share a default id, so tests tell them apart by name, username and position in the
// list.
chat_rules::MentionCandidate candidate(std::string name, std::string user, bool all = false) {
  return chat_rules::MentionCandidate{protocol::Uuid{}, std::move(name), std::move(user), all};
}

// --- Rules ---

TEST(ComposerShapeRule, BareRecordingOrFull) {
  struct Case {
    const char* name;
    bool tools, modal, online;
    std::optional<std::size_t> selected;
    bool batch;
    // The chat being recorded, if there is one. The shape is asked for chat 1 below, so 1 means a
    // recording here and 2 a recording elsewhere.
    std::optional<std::size_t> recording;
    ComposerShape expected;
  };
  // The rows also fix precedence: a pending modal state beats a recording in the same chat, and
  // the selection and batch details count online but not in the local example, where both are
  // missing and the shape is still Full.
  const Case cases[] = {
      {"no message tools", false, false, false, 1, false, std::nullopt, ComposerShape::Bare},
      {"a modal state pending", true, true, false, 1, false, std::nullopt, ComposerShape::Bare},
      {"online without batch details", true, false, true, 1, false, std::nullopt, ComposerShape::Bare},
      {"online with nothing selected", true, false, true, std::nullopt, true, std::nullopt, ComposerShape::Bare},
      {"local example ignores the capability", true, false, false, std::nullopt, false, std::nullopt, ComposerShape::Full},
      {"online with batch details", true, false, true, 1, true, std::nullopt, ComposerShape::Full},
      {"recording here", true, false, true, 1, true, 1, ComposerShape::Recording},
      {"recording elsewhere", true, false, true, 1, true, 2, ComposerShape::Full},
      {"recording here but a modal pending", true, true, true, 1, true, 1, ComposerShape::Bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composer_shape({c.tools, c.modal, c.online, c.selected, c.batch, c.recording}, 1), c.expected);
  }
}

// The time is cut to whole seconds, not rounded: 59999 ms stays 00:59. 83 s is 1 × 60 + 23, so
// 01:23. Minutes are not carried into hours, so 100 minutes reads 100:00, and a negative time
// reads as zero.
TEST(RecordingTimer, WholeSecondsAsMinutesAndSeconds) {
  struct Case {
    quirn::Duration elapsed;
    const char* expected;
  };
  const Case cases[] = {
      {7600ms, "00:07"}, {83s, "01:23"}, {100min, "100:00"}, {-3s, "00:00"}, {59999ms, "00:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(recording_timer_text(c.elapsed), c.expected);
}

TEST(MentionSuggestions, FirstSixMatchesOfAQueryAtACaret) {
  // The expected values below are indices into this list: 0 is the all-members entry, 1 to 8 are
  // the eight entries named Анна, and 9 is Борис. Adding or moving a member shifts them.
  std::vector<chat_rules::MentionCandidate> members{candidate("Все участники канала", "все", true)};
  for (int i = 0; i < 8; ++i) members.push_back(candidate("Анна " + std::to_string(i), "anna" + std::to_string(i)));
  members.push_back(candidate("Борис", "boris"));
  const std::string text = "привет @ann";
  struct Case {
    const char* name;
    std::string text;
    // The two ends of the selection as byte offsets; equal ends are a caret. A Cyrillic letter
    // takes two bytes in UTF-8, so the caret after "@все" is at 1 + 3 × 2 = 7, while after
    // "@every" it is at 6.
    std::size_t start, end;
    bool disabled;
    std::vector<std::size_t> expected;
  };
  // Eight members match "ann" through their usernames, and the result stops at six, in list order.
  // "@every" finds entry 0 although neither its name nor its username contains that word, so the
  // match there is a rule of its own.
  const Case cases[] = {
      {"more than six: the first six", text, text.size(), text.size(), false, {1, 2, 3, 4, 5, 6}},
      {"the all-members entry first", "@все", 7, 7, false, {0}},
      {"everyone in English", "@every", 6, 6, false, {0}},
      {"a selection hides the list", text, 0, text.size(), false, {}},
      {"a disabled input", text, text.size(), text.size(), true, {}},
      {"a 33-character query", "@" + std::string(33, 'a'), 34, 34, false, {}},
      {"no match", "@zzz", 4, 4, false, {}},
      {"an upper-case Latin query", "@ANN", 4, 4, false, {1, 2, 3, 4, 5, 6}},
      {"an upper-case Cyrillic query", "@БОР", 7, 7, false, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mention_suggestions(c.text, c.start, c.end, c.disabled, members), c.expected);
  }
}

TEST(ComposerLinks, NextLinkWrapsAndTextsOfTheBars) {
  const std::vector<std::string> links = composer_links("см. https://a.example/x и https://b.example/y");
  ASSERT_EQ(links.size(), 2U);
  // No chosen link means that the first one is on show, so the next is the second. From the last
  // link the choice wraps to the first, and with a single link there is nothing to move to.
  EXPECT_EQ(next_composer_link(links, std::nullopt), links[1]);
  EXPECT_EQ(next_composer_link(links, links[1]), links[0]);
  EXPECT_EQ(next_composer_link(links, links[0]), links[1]);
  EXPECT_EQ(next_composer_link({links[0]}, std::nullopt), std::nullopt);

  // An attachment without an upload phase reads as queued. The sending panel test relies on this
  // when it clears the marks and looks for the same words.
  EXPECT_EQ(upload_phase_text(std::nullopt), "В очереди");
  EXPECT_EQ(upload_phase_text(0), "Загружается…");
  EXPECT_EQ(upload_phase_text(1), "Не загрузилось");
  EXPECT_EQ(upload_phase_text(2), "Загружено");
  const AttachmentItem a = local_file("отчёт-за-декабрь.pdf", "00000000-0000-4000-8000-000000000001");
  // 40 + 4 = 44 characters, long enough to be shortened, while the 20 characters of the other name
  // are shown whole.
  const AttachmentItem b = local_file(std::string(40, 'x') + ".png", "00000000-0000-4000-8000-000000000002");
  // The line names the first attachment and counts the others, so the order of the list decides
  // which name is seen.
  EXPECT_EQ(attachment_names_line({a, b}), "отчёт-за-декабрь.pdf и ещё 1");
  // A long name is cut in its middle by the record's display rule, keeping the extension.
  EXPECT_EQ(attachment_names_line({b, a}), "xxxxxxxxxxxxxxxxxx…xxxxxxxxxxxxx.png и ещё 1");
  EXPECT_EQ(a.extension_badge(), "PDF");
  // A name without an extension gets a general badge instead of an empty one.
  EXPECT_EQ(local_file("README", "00000000-0000-4000-8000-000000000003").extension_badge(), "FILE");
  // The summary takes pointers, so the items must outlive the call. One item is named by the same
  // shortening rule as above; for two the names give way to a count.
  EXPECT_EQ(sending_summary_text({&a}), "Отправка: отчёт-за-декабрь.pdf");
  EXPECT_EQ(sending_summary_text({&b}), "Отправка: xxxxxxxxxxxxxxxxxx…xxxxxxxxxxxxx.png");
  EXPECT_EQ(sending_summary_text({&a, &b}), "Отправка вложений (2)…");
}

// --- The bar controls ---

TEST(ComposerControls, RemovePendingFilesKeepsTheVoiceDraft) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& tools = view.message_tools->conversation(1);
    const AttachmentItem file = local_file("a.txt", "00000000-0000-4000-8000-000000000001");
    // The voice draft sits between the files, so the removal has to pick by role; dropping a run
    // from either end would not pass.
    tools.pending_attachments = {file, voice_draft(), local_file("b.txt", "00000000-0000-4000-8000-000000000002")};
    // Marks are keyed by the client id and a flag. One file and the voice draft get a mark, the
    // other file none, so the removal is also tried on an item that has no state to clear.
    tools.upload_marks[{*file.client_id, false}] = UploadMark{UploadMark::Status::Failed, {}};
    tools.upload_marks[{*voice_draft().client_id, false}] = UploadMark{UploadMark::Status::Running, {}};
    tools.upload_delivery_mode = 0;
    message_tools::composer::remove_pending_files(view, 1, cx);
    // ASSERT guards the index on the next line. Inside the lambda it leaves the lambda only; the
    // test function itself would carry on.
    ASSERT_EQ(tools.pending_attachments.size(), 1U);
    EXPECT_EQ(tools.pending_attachments[0].role, AttachmentRole::VoiceMessage);
    // Only the remaining item's state stays; the send parameters stay with it.
    ASSERT_EQ(tools.upload_marks.size(), 1U);
    EXPECT_EQ(tools.upload_marks.begin()->first.first, *voice_draft().client_id);
    EXPECT_EQ(tools.upload_delivery_mode, std::optional<std::uint8_t>(0));

    // Now the list holds no voice draft. The draft's mark from the first half is still in the map
    // without an item behind it, so the same call has to clear that mark too, and with nothing
    // left to send it also resets the delivery mode.
    tools.pending_attachments = {local_file("c.txt", "00000000-0000-4000-8000-000000000003")};
    message_tools::composer::remove_pending_files(view, 1, cx);
    EXPECT_TRUE(tools.pending_attachments.empty());
    EXPECT_TRUE(tools.upload_marks.empty());
    EXPECT_EQ(tools.upload_delivery_mode, std::nullopt);
  });
}

TEST(ComposerControls, CancelAndDismissActOnlyOnTheirComposer) {
  Screen screen;
  screen.open(1);
  // The text has to be in place before the dismissal, which takes the link to dismiss from the
  // composer.
  screen.set_text(1, "смотри https://a.example/x");
  screen.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& tools = view.message_tools->conversation(1);
    // The edit composer's dismissal without an edit changes nothing.
    message_tools::composer::dismiss_composer_link_preview(view, 1, message_tools::composer::LinkComposer::Edit, cx);
    EXPECT_EQ(tools.dismissed_link, std::nullopt);
    message_tools::composer::dismiss_composer_link_preview(view, 1, message_tools::composer::LinkComposer::Chat, cx);
    // The dismissal is kept as the link itself and not as a flag. That is why the card stays away
    // for this link and returns once the text holds another.
    EXPECT_EQ(tools.dismissed_link, std::optional<std::string>("https://a.example/x"));

    tools.reply_target = ReplyTarget{std::nullopt, 1, "Анна", "текст"};
    tools.quote = QuoteFragment{0, "текст"};
    message_tools::composer::cancel_message_reply(view, 1, cx);
    // The quote belongs to the reply, so cancelling clears both; a quote left behind would
    // otherwise outlive the message it was taken from.
    EXPECT_EQ(tools.reply_target, std::nullopt);
    EXPECT_EQ(tools.quote, std::nullopt);
  });
  screen.window->run_until_idle();
  // The link is still in the text, so the card is missing because of the dismissal and not for
  // want of a link.
  EXPECT_FALSE(screen.shows("composer-link-preview"));
  // Another link in place of the dismissed one brings a card back.
  screen.set_text(1, "смотри https://b.example/y");
  EXPECT_TRUE(screen.shows("composer-link-preview"));
}

TEST(ComposerLinkCard, ReadsTheLinkAsTheMessageListDoesUntilItsPreviewLoads) {
  Screen screen;
  screen.open(1);
  const std::string long_path = "https://www.example.org/" + std::string(60, 'p');
  struct Case {
    std::string text;
    const char* first;
    std::string second;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=abc", "Открыть видео", "youtube.com/watch?v=abc"},
      {"https://github.com/veska/desktop", "Открыть репозиторий", "github.com/veska/desktop"},
      {"гляди https://a.example/x", "Открыть ссылку", "a.example/x"},
      // The display form keeps 47 characters and an ellipsis.
      {long_path, "Открыть ссылку", "example.org/" + std::string(35, 'p') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases share one composer, so each text replaces the last and the card has to follow the
    // new link.
    screen.set_text(1, c.text);
    const std::string card = screen.subtree("div#composer-link-preview");
    // The quotes are part of the searched string, so the whole text of the node must match. A
    // title that merely begins with the expected words would not pass.
    EXPECT_NE(card.find(std::string("text \"") + c.first + "\""), std::string::npos) << card;
    EXPECT_NE(card.find("text \"" + c.second + "\""), std::string::npos) << card;
    EXPECT_EQ(card.find("composer-link-thumbnail"), std::string::npos);
  }

  // A loaded preview gives its title, its description and its picture; a
  // failed one leaves the link's own lines.
  const std::string link = "https://a.example/x";
  // The preview states are written straight into the map, so the test needs no network. The keys
  // must equal the links as they stand in the composer's text.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    LinkPreviewState loaded;
    loaded.loading = false;
    loaded.preview.emplace();
    loaded.preview->title = std::make_shared<const std::string>("Заголовок страницы");
    loaded.preview->description = std::make_shared<const std::string>("Описание страницы");
    loaded.preview->site_name = std::make_shared<const std::string>("Пример");
    quirn::DecodedImage image;
    image.width = 4;
    image.height = 4;
    // One frame of 4 × 4 pixels at 4 bytes each, which makes the 64 bytes; the buffer has to agree
    // with the width and height set above.
    image.frames.push_back({std::vector<std::uint8_t>(64, 0x80), 0ms});
    loaded.image = std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_frames(std::move(image)));
    // Assigned, not inserted: an earlier case has already shown this link and may have left an
    // entry, which an insert would keep.
    view.message_tools->link_previews[link] = std::move(loaded);
    LinkPreviewState failed;
    // A failed preview is a state that is no longer loading and has no preview in it. The card
    // then falls back to the lines it reads from the link.
    failed.loading = false;
    view.message_tools->link_previews["https://b.example/y"] = std::move(failed);
    cx.notify();
  });
  screen.set_text(1, "гляди " + link);
  std::string card = screen.subtree("div#composer-link-preview");
  EXPECT_NE(card.find("text \"Заголовок страницы\""), std::string::npos) << card;
  EXPECT_NE(card.find("text \"Описание страницы\""), std::string::npos) << card;
  EXPECT_NE(card.find("div#composer-link-thumbnail"), std::string::npos) << card;
  screen.set_text(1, "гляди https://b.example/y");
  card = screen.subtree("div#composer-link-preview");
  EXPECT_NE(card.find("text \"Открыть ссылку\""), std::string::npos) << card;
  EXPECT_NE(card.find("text \"b.example/y\""), std::string::npos) << card;
  EXPECT_EQ(card.find("composer-link-thumbnail"), std::string::npos);
}

TEST(ComposerReplyBar, QuotesTheMessageAsTheMessageListSummarisesIt) {
  Screen screen;
  screen.open(1);
  struct Case {
    const char* what;
    std::string text;
    bool voice;
    // Names of the message's attachments. The name "voice" is a marker: the loop below gives that
    // item the voice message role.
    std::vector<std::string> files;
    const char* expected;
  };
  // The voice flag and a voice attachment lead to the same words. A single file is quoted by its
  // name, two files leave the message's own text, and a line break becomes a space so that the
  // quote fits on one line.
  const Case cases[] = {
      {"a voice message", "", true, {}, "Голосовое сообщение"},
      {"a voice message by its attachment", "Вложение", false, {"voice"}, "Голосовое сообщение"},
      {"one file", "Вложение", false, {"отчёт.pdf"}, "отчёт.pdf"},
      {"two files", "Вложение", false, {"a.pdf", "b.pdf"}, "Вложение"},
      {"text on two lines", "строка\nдругая", false, {}, "строка другая"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      const std::uint64_t id = 900;
      ChatEntry& entry = view.chats[1];
      // The same message id serves each case, so the message of the case before is taken out
      // first; otherwise the id would stand for two messages.
      std::erase_if(entry.messages, [&](const ChatMessage& m) { return m.id == id; });
      ChatMessage message;
      message.id = id;
      message.text = c.text;
      message.author = "Анна";
      message.has_voice = c.voice;
      // The date and time label are borrowed from the chat's first message, so the chat must not
      // be empty here.
      message.local_date = entry.messages.front().local_date;
      message.time_label = entry.messages.front().time_label;
      entry.messages.push_back(message);
      LoadedMessage loaded;
      for (const std::string& name : c.files) {
        AttachmentItem item = local_file(name, "00000000-0000-4000-8000-000000000009");
        if (name == "voice") item.role = AttachmentRole::VoiceMessage;
        // The first file and the rest are kept in different fields, so a message with two files
        // fills both.
        if (!loaded.first_attachment) {
          loaded.first_attachment = item;
        } else {
          loaded.more_attachments.push_back(item);
        }
      }
      // Keyed by chat and message id, and put in place before start_reply, so that the files are
      // there when the reply is quoted. The assignment also overwrites what the previous case
      // stored, including for a case without files.
      view.message_tools->loaded_messages[{1, id}] = loaded;
      message_tools::composer::start_reply(view, 1, id, cx);
    });
    screen.window->run_until_idle();
    ASSERT_TRUE(screen.read().message_tools->composer_states.at(1).reply_target.has_value());
    // Checked twice, in the stored reply target and in the drawn bar, so a right excerpt that is
    // drawn wrongly still fails.
    EXPECT_EQ(screen.read().message_tools->composer_states.at(1).reply_target->excerpt, c.expected);
    EXPECT_NE(screen.subtree("div#reply-bar").find(std::string("text \"") + c.expected + "\""), std::string::npos)
        << screen.subtree("div#reply-bar");
  }
}

// --- Goldens of the block ---

TEST(ComposerSurfaceGoldens, ReplyBarAndLinkCard) {
  Screen screen;
  screen.open(1);
  // No notify is needed here, because set_text below changes the view and runs it until idle
  // before the dump is taken.
  screen.update([](ChatPreview& view, ViewContext&) {
    ConversationTools& tools = view.message_tools->conversation(1);
    tools.reply_target = ReplyTarget{std::nullopt, 1, "Анна", "Встречаемся\nв семь"};
  });
  screen.set_text(1, "https://a.example/x и https://b.example/y");
  // The trailing space keeps the search from stopping at a longer id such as composer-card.
  const std::string reply = screen.subtree("div#composer ");
  // Without this check a missing composer would reach the golden comparison as an empty string.
  ASSERT_FALSE(reply.empty());
  quirn::TestWindow::expect_golden("composer_reply_and_link", reply);
  // The card asked the link previews for its link after the frame.
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().message_tools->link_previews.contains("https://a.example/x"));
  // A fragment reply reads as one.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The quote is added to the reply that is already there: the heading changes to a fragment
    // reply and the quoted words take the place of the excerpt.
    view.message_tools->conversation(1).quote = QuoteFragment{0, "в семь"};
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_NE(screen.subtree("div#reply-bar").find("Ответ на фрагмент · Анна"), std::string::npos);
  EXPECT_NE(screen.subtree("div#reply-bar").find("\"в семь\""), std::string::npos);
  // The local example keeps no reading state: no next-link button.
  EXPECT_FALSE(screen.shows("choose-composer-link"));
  // The next link goes 1 → 2 → 1.
  for (const char* shown : {"b.example/y", "a.example/x"}) {
    // The function is called directly because there is no button to click here. The card starts on
    // the first link, so the first call shows b.example/y and the second wraps back to
    // a.example/x.
    screen.update(
        [](ChatPreview& view, ViewContext& cx) { message_tools::composer::choose_next_composer_link(view, 1, cx); });
    screen.window->run_until_idle();
    EXPECT_NE(screen.subtree("div#composer-link-preview").find(std::string("text \"") + shown), std::string::npos)
        << screen.subtree("div#composer-link-preview");
  }
  // A pending attachment hides the card.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.message_tools->conversation(1).pending_attachments = {
        local_file("a.txt", "00000000-0000-4000-8000-000000000001")};
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.shows("composer-link-preview"));
}

TEST(ComposerSurface, AProcessedVoiceMessageHoldsTheSend) {
  Screen screen;
  screen.open(1);
  screen.set_text(1, "готово");
  // A baseline: with text in the composer the button is not dimmed, so the half opacity found
  // later comes from the voice processing alone.
  EXPECT_EQ(screen.subtree("div#send ").find("opacity=0.5"), std::string::npos);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.message_tools->conversation(1).voice_processing = true;
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.shows("Обработка голосового…"));
  EXPECT_NE(screen.subtree("div#send ").find("opacity=0.5"), std::string::npos);
}

TEST(ComposerSurfaceGoldens, SendingPanelAndNotices) {
  Screen screen;
  screen.open(1);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& tools = view.message_tools->conversation(1);
    const AttachmentItem a = local_file("план.pdf", "00000000-0000-4000-8000-000000000001");
    const AttachmentItem b = local_file("фото.png", "00000000-0000-4000-8000-000000000002");
    // Three items, of which one gets a failed mark below. One failure is enough for the retry
    // button, as the accessible names further down show.
    tools.pending_attachments = {voice_draft(), a, b};
    tools.upload_marks[{*a.client_id, false}] = UploadMark{UploadMark::Status::Failed, {}};
    tools.error = "Не удалось отправить вложения";
    tools.hint = "Файл сохранён";
    tools.hint_value = HintValue{"/home/a/Загрузки/план.pdf", 0};
    cx.notify();
  });
  screen.window->run_until_idle();
  quirn::TestWindow::expect_golden("composer_sending_panel", screen.subtree("div#composer "));
  // The buttons are looked up by accessible name, so the test also fails if one is drawn but has
  // no name for a screen reader.
  const std::string spoken = screen.window->dump_accessibility();
  for (const char* name : {"Отменить вложения", "Повторить отправку", "Скрыть уведомление", "Открыть папку"}) {
    EXPECT_NE(spoken.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  }
  // "Открыть папку" opens (creating it when missing) the folder the file was saved in.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "veska-saved-folder";
  // Removed first, since a run that broke off could have left it behind, and then the test would
  // not show that the button creates the folder.
  std::filesystem::remove_all(folder);
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // The path here is the folder itself, and the platform must be asked to open exactly that
    // string.
    view.message_tools->conversation(1).hint_value = HintValue{folder.string(), 0};
    cx.notify();
  });
  screen.window->run_until_idle();
  ASSERT_TRUE(veska::desktop::testing::click_element(*screen.window, "open-saved-download-folder"));
  screen.window->run_until_idle();
  ASSERT_EQ(screen.platform->opened_paths().size(), 1U);
  EXPECT_EQ(screen.platform->opened_paths()[0], folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::remove_all(folder);
  // Without a failed phase the error shows but not the retry; a hint without
  // a path has no folder button.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& tools = view.message_tools->conversation(1);
    // The attachments and the error text stay; just the marks go. The retry button therefore
    // depends on a failed mark, not on the error being shown, and the items read as queued again.
    tools.upload_marks.clear();
    tools.hint_value.reset();
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.shows("composer-attachment-error"));
  EXPECT_FALSE(screen.shows("attachment-retry"));
  EXPECT_FALSE(screen.shows("open-saved-download-folder"));
  EXPECT_NE(screen.subtree("div#attachment-progress").find("В очереди"), std::string::npos);
}

TEST(ComposerSurfaceGoldens, EditBars) {
  Screen screen;
  screen.open(1);
  struct Case {
    const char* golden;
    // What is being edited, as the golden names show: 0 for files, 1 for a photo, 2 for text.
    std::uint8_t kind;
    std::size_t replacements;
  };
  for (const Case c : {Case{"composer_edit_photo_replaced", 1, 2}, Case{"composer_edit_empty_files", 0, 0},
                       Case{"composer_edit_text", 2, 0}}) {
    SCOPED_TRACE(c.golden);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      ConversationTools& tools = view.message_tools->conversation(1);
      MessageEditState edit;
      edit.position = view.chats[1].messages.front().id;
      edit.attachment_kind = c.kind;
      edit.original_text = c.kind == 2 ? "Исходный текст" : "";
      edit.input = view.chats[1].composer;
      // Zero leaves the replacements unset, which is not the same as an empty list. Any other
      // count puts in the two files below.
      if (c.replacements > 0) {
        edit.replacement_attachments = std::vector<AttachmentItem>{
            local_file("новое.jpg", "00000000-0000-4000-8000-000000000001"),
            local_file("второе.jpg", "00000000-0000-4000-8000-000000000002")};
      }
      // Has to come before the move on the next line, which hands edit over to the tools.
      tools.edit_target = edit.position;
      tools.edit_state = std::move(edit);
      // Set in each round and expected to stay hidden while the edit lasts. Cancelling the edit
      // must not clear it, which the last check relies on when the reply bar returns.
      tools.reply_target = ReplyTarget{std::nullopt, 1, "Анна", "скрыт за правкой"};
      cx.notify();
    });
    screen.window->run_until_idle();
    EXPECT_FALSE(screen.shows("reply-bar"));
    quirn::TestWindow::expect_golden(c.golden, screen.subtree("div#composer "));
  }
  // Cancelling leaves edit mode.
  screen.update([](ChatPreview& view, ViewContext& cx) { message_tools::composer::cancel_message_edit(view, 1, cx); });
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.shows("edit-bar"));
  EXPECT_TRUE(screen.shows("reply-bar"));
}

TEST(ComposerSurfaceGoldens, RecordingBarLockedAndNot) {
  Screen screen;
  screen.open(1);
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      // Taken from the app's own executor, whose clock the test platform controls. The start 7.6 s
      // earlier then always reads 00:07, which keeps the goldens stable.
      const quirn::Instant now = cx.app().foreground_executor().now();
      view.composer_recording = ComposerRecording{1, now - 7600ms, locked, {0.0F, 0.5F, 1.0F, 2.0F}};
      cx.notify();
    });
    screen.window->run_until_idle();
    quirn::TestWindow::expect_golden(locked ? "composer_recording_locked" : "composer_recording",
                                     screen.subtree("div#composer "));
    // The name of the bar's accessible node changes with the lock, so the subtree is looked up by
    // a different name in each round.
    quirn::TestWindow::expect_golden(locked ? "composer_recording_locked_a11y" : "composer_recording_a11y",
                                     screen.accessibility_subtree(locked ? "name=\"Запись закреплена\""
                                                                         : "name=\"Идёт запись\""));
    // A recording takes the place of the whole card, unlike the bare shape, which keeps it.
    EXPECT_FALSE(screen.shows("composer-card"));
  }
  // A recording of another chat leaves this chat's composer.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The recording goes on and only its chat changes. It is still set from the last round of the
    // loop, so it can be dereferenced.
    view.composer_recording->chat = 2;
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.shows("composer-card"));
  EXPECT_FALSE(screen.shows("voice-recording"));
}

TEST(ComposerSurfaceGoldens, MentionRowsInARoom) {
  Screen screen;
  const std::size_t room = screen.chat_titled("общий");
  screen.open(room);
  screen.update([&](ChatPreview& view, ViewContext&) {
    // The members share the username "user", which cannot match the Cyrillic query, so the rows
    // come from the names.
    std::vector<chat_rules::MentionCandidate> members{candidate("Все участники канала", "все", true)};
    for (const char* name : {"Анна", "Андрей", "Антон", "Анастасия", "Анфиса", "Ангелина", "Борис"}) {
      members.push_back(candidate(name, "user"));
    }
    // Keyed by chat index and filled by hand, so no member list has to be loaded. It must be there
    // before the text is set, as that is what draws the rows.
    view.community_view->mention_candidate_lists[room] = members;
  });
  screen.set_text(room, "@ан");
  quirn::TestWindow::expect_golden("composer_mention_rows", screen.subtree("div#mention-suggestions"));
  // A direct conversation has no candidates.
  screen.open(1);
  screen.set_text(1, "@ан");
  EXPECT_FALSE(screen.shows("mention-suggestions"));
}

// --- Online: the bare composer and the scheduled-messages group ---

/// Signs in against the loopback service announcing `features` and opens
/// the signed-in list's first chat.
struct OnlineScreen : testing::ChainFixture {
  // Stays empty until open_online_chat fills it, after the routes are set. As a member of the
  // derived struct it is destroyed before the fixture it was opened from.
  std::optional<quirn::TestWindow> window;
};

void open_online_chat(OnlineScreen& fx, const std::vector<std::string>& features) {
  // The routes are set before the window opens and the session begins, so that the first requests
  // already find their answers. The announced features decide which composer shape the chat gets.
  fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
  fx.server->route("GET", "/api/v1/dm/people", {.chunks = {"[]"}});
  fx.server->route("GET", "/api/v1/communities/discover", {.chunks = {"[]"}});
  fx.server->route("GET", "/api/v1/social/dm-changes", {.stall = true});
  fx.window.emplace(fx.open_online_window());
  // The main window's hooks, as the desktop shell attaches them.
  fx.update([&](ChatPreview& v, ViewContext& cx) { reading::track_window_attention(v, fx.window->window(), cx); });
  // The sign-in is stored under a key made from the installations folder and the connection, and
  // before begin, so that the start finds it and signs in without a form.
  fx.save_sign_in(std::string(k_session_target_prefix) +
                  session_key(fx.folders.installations(), fx.connection()).value());
  fx.begin();
  // Waits on a count of handled results, and the selection below waits for one more. If the
  // session start gains or loses a request, these thresholds have to move with it, or the wait
  // ends too early or never.
  fx.run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 8; });
  // The signed-in list's own chat ("Избранное") is chat 0.
  fx.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
  fx.run_until([](const OnlineState& s) { return s.results_handled >= 9; });
}

TEST(ComposerSurfaceOnline, WithoutBatchDetailsTheComposerIsBare) {
  OnlineScreen fx;
  open_online_chat(fx, {});
  fx.update([](ChatPreview& view, ViewContext& cx) {
    // A reply target is set on purpose: the bare composer must leave it undrawn although the state
    // is there, while the card itself remains.
    view.message_tools->conversation(0).reply_target = ReplyTarget{std::nullopt, 1, "Анна", "текст"};
    cx.notify();
  });
  fx.window->run_until_idle();
  const std::string dump = fx.window->dump();
  EXPECT_NE(dump.find("div#composer-card"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("reply-bar"), std::string::npos);
}

TEST(ComposerSurfaceOnline, ScheduledCountsAndScheduledSending) {
  OnlineScreen fx;
  open_online_chat(fx, {"messages.batch_details", "messages.delivery_modes"});
  struct Case {
    // 65535 is the largest value the type holds, so this row also shows that the badge prints the
    // number in full, with no cap or short form.
    std::uint16_t count;
    // Null means that no scheduled button may be drawn at all, as for a count of zero.
    const char* badge;
  };
  for (const Case c : {Case{0, nullptr}, Case{65535, "65535"}}) {
    SCOPED_TRACE(c.count);
    // The session start's own answers may still reset the chat's count
    // (to what the server says): the count is set until it shows.
    std::string dump;
    // Each try sets the count again, draws and reads the dump. The dump is declared outside, so
    // the checks after the wait look at the frame that met the condition. For a count of zero the
    // first try is enough.
    testing::wait_real(
        [&] {
          fx.update([&](ChatPreview& view, ViewContext& cx) {
            view.message_tools->scheduled_counts[0] = c.count;
            cx.notify();
          });
          fx.window->run_until_idle();
          dump = fx.window->dump();
          return c.badge == nullptr || dump.find(std::string("text \"") + c.badge + "\"") != std::string::npos;
        },
        "the scheduled count drawn");
    if (c.badge == nullptr) {
      EXPECT_EQ(dump.find("scheduled-button-tip"), std::string::npos);
    } else {
      EXPECT_NE(dump.find(std::string("text \"") + c.badge + "\""), std::string::npos) << dump;
      EXPECT_NE(fx.window->dump_accessibility().find(std::string("В очереди: ") + c.badge), std::string::npos);
    }
  }
  // Pending files with delivery choice 0 turn the send into scheduling.
  fx.update([](ChatPreview& view, ViewContext& cx) {
    ConversationTools& tools = view.message_tools->conversation(0);
    tools.pending_attachments = {local_file("a.txt", "00000000-0000-4000-8000-000000000001")};
    tools.upload_delivery_mode = 0;
    cx.notify();
  });
  fx.window->run_until_idle();
  // The change is looked for in the accessible name of the send control.
  EXPECT_NE(fx.window->dump_accessibility().find("Запланировать отправку"), std::string::npos);
}

// --- The conversation footer ---

TEST(ConversationFooter, ReadOnlyNoticeAndEmptyTexts) {
  Screen screen;
  screen.open(screen.chat_titled("объявления"));
  // In a read-only room the notice stands in place of the composer, so the card must be gone and
  // not just disabled.
  EXPECT_FALSE(screen.shows("composer-card"));
  quirn::TestWindow::expect_golden("footer_room_read_only", screen.subtree("div#room-read-only"));
  EXPECT_NE(screen.window->dump_accessibility().find("В этом канале можно только читать"), std::string::npos);

  screen.open(screen.chat_titled("планы-на-выходные-и-совместные-встречи"));
  const std::string empty = screen.subtree("div#empty-chat");
  EXPECT_NE(empty.find("Здесь ещё нет сообщений"), std::string::npos);
  EXPECT_NE(empty.find("Напишите первое сообщение в этом канале."), std::string::npos);
}

TEST(ConversationFooter, OpeningSaysSoOnlyAfter150ms) {
  Screen screen;
  const std::size_t room = screen.chat_titled("планы-на-выходные-и-совместные-встречи");
  screen.open(room);
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    ReadingEntry& entry = view.reading[room];
    entry.phase = 2;
    // Stamped from the same clock that advance_clock moves, so the delay is measured in test time
    // and the test never really waits.
    entry.opened_at = cx.app().foreground_executor().now();
    cx.notify();
  });
  screen.window->run_until_idle();
  // The opening element is there from the first frame; it is only its text that waits.
  EXPECT_TRUE(screen.shows("history-opening"));
  EXPECT_FALSE(screen.shows("Загрузка истории…"));
  screen.platform->advance_clock(100ms);
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.shows("Загрузка истории…"));
  // 100 + 50 = 150 ms, so the text must appear exactly at the limit. Nothing calls notify after
  // the clock moves, so the view has to arrange that redraw itself.
  screen.platform->advance_clock(50ms);
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.shows("Загрузка истории…"));
}

TEST(ConversationFooter, AFailedOpeningSaysSoAndItsButtonOpensTheHistoryAgain) {
  // Signed in at an address nothing answers, on a server with reading state:
  // opening the empty chat asks for its reading state and then its newest
  // page, and both fail.
  testing::OnlineFixture f;
  EXPECT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
  // Declared after the fixture and so destroyed before it, while the app still exists.
  std::optional<quirn::TestWindow> window;
  window.emplace(quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
    f.view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.online = true;
      args.online_setup = f.setup();
      args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
      ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
      testing::add_voice_chat(preview, cx);
      // Puts the account straight into the set of those with reading state, so no capabilities
      // answer is needed, which this address could not give.
      preview.message_tools->capability_sets.reading_state.insert(preview.online->session->account_key());
      // The chat is emptied because the failure notice stands where messages would be; the list is
      // reset along with the messages it draws.
      preview.chats[0].messages.clear();
      preview.chats[0].message_list.reset(1);
      return preview;
    });
    return *f.view;
  }));
  f.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
  const auto abandoned = [](const ChatPreview& v) {
    // Looked up with find, since the entry does not exist until the chat has been opened and the
    // wait may ask before that.
    const auto found = v.reading.find(0);
    return found != v.reading.end() && found->second.phase == chat_rules::k_reading_abandoned;
  };
  f.wait_view(abandoned, "the failed opening", &*window);
  std::string dump = window->dump();
  const std::string opening = testing::dump_subtree(dump, "div#history-opening");
  EXPECT_NE(opening.find("text \"Не удалось загрузить историю\""), std::string::npos) << dump;
  EXPECT_NE(opening.find("retry-open-history"), std::string::npos) << dump;
  EXPECT_NE(window->dump_accessibility().find("name=\"Не удалось загрузить историю\""), std::string::npos);
  // The status row under the list does not repeat it, nor does the empty chat's text show.
  EXPECT_EQ(dump.find("div#history-status "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Здесь ещё нет сообщений"), std::string::npos) << dump;

  // Its button opens the history again: a new reading fetch goes out, and
  // fails the same way.
  const std::uint64_t first_opening = f.read().reading.at(0).generation;
  ASSERT_TRUE(desktop::testing::click_element(*window, "retry-open-history")) << dump;
  f.wait_view([&](const ChatPreview& v) { return abandoned(v) && v.reading.at(0).generation > first_opening; },
              "the second failed opening", &*window);
  EXPECT_NE(window->dump().find("text \"Не удалось загрузить историю\""), std::string::npos);
}

}  // namespace composer_surface_test
}  // namespace veska::desktop::chat_preview
