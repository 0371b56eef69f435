// The attachment intake: the rules of one message's files, the picker
// modes, the preparation jobs on files made at test time, and the entry
// points (file dialog, dropped and pasted files, a pasted picture) against
// the kit's fake chat service: their preconditions, the newest request of a
// chat winning, and the edit's replacement files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calls/call_support.hpp"
#include "composer_error_support.hpp"
#include "account_files_support.hpp"
#include "direct_client_support.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/file_drop.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace attachment_intake_test {

namespace fs = std::filesystem;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

// --- Files made at test time ---

std::vector<std::uint8_t> png_bytes(std::uint32_t width = 8, std::uint32_t height = 6) {
  // Each byte is 0x80, so the picture is one flat, half-transparent grey; the tests need a picture
  // that decodes, not a particular image. Width is widened to size_t before the multiplication, so
  // the size is not worked out in 32 bits.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x80);
  return *imaging::encode_png(pixels, width, height);
}

/// A folder of files and the temporary folder the preparation writes into.
struct Files {
  desktop::testing::TemporaryFolder folder;
  // Members are initialised in declaration order, and this path is built from folder, so folder
  // has to stay above it.
  fs::path temporary = folder.path() / "tmp";
  // The folder is made up front because the preparation functions are handed this path as their
  // place to write.
  Files() { fs::create_directories(temporary); }
  std::string text(const std::string& name) {
    // The content is plain text whatever the name says: "b.exe", "d.bmp" and "a.pdf" made here
    // hold the same kind of bytes. The stream is a temporary that ends with this statement, so the
    // file is flushed and closed before its path is returned.
    std::ofstream(folder.path() / name, std::ios::binary) << "текст " << name;
    return (folder.path() / name).string();
  }
  // Writes real PNG bytes under the given name, so a file from here also passes a check that
  // decodes it, unlike one from text().
  std::string picture(const std::string& name) {
    const auto bytes = png_bytes();
    std::ofstream(folder.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (folder.path() / name).string();
  }
  std::vector<std::string> texts(std::size_t count) {
    std::vector<std::string> paths;
    // The names depend on the index alone: a count of 3 gives файл0.txt, файл1.txt and файл2.txt.
    // A second call on the same Files rewrites those files and returns the same paths.
    for (std::size_t i = 0; i < count; ++i) paths.push_back(text("файл" + std::to_string(i) + ".txt"));
    return paths;
  }
};

// No file stands behind this item. It carries a name and the preview mark, which is enough for
// rules that work on the list alone; inline_media is left for the caller to set.
AttachmentItem picture_item(std::string name) {
  AttachmentItem item;
  item.name = std::move(name);
  item.picture_preview = true;
  return item;
}

AttachmentItem document_item(std::string name) {
  AttachmentItem item;
  item.name = std::move(name);
  return item;
}

// Gathers the flags into one vector so that a single comparison checks both the number of files
// and the flag of each.
std::vector<bool> inline_flags(const std::vector<AttachmentItem>& files) {
  std::vector<bool> flags;
  for (const AttachmentItem& file : files) flags.push_back(file.inline_media);
  return flags;
}

// --- The rules of one message's files ---

TEST(AttachmentRules, TenFilesAtMostAndAlbumOrDocuments) {
  struct Case {
    const char* name;
    std::vector<AttachmentItem> present;
    // The message's mode before the files are added. The loop also derives the inline flags of the
    // files already present from it.
    bool as_document_before;
    std::vector<AttachmentItem> added;
    bool as_document_asked;
    // The size of the whole list afterwards, not the number of files taken: 9 present and 3 added
    // give 10, so one was taken and two were dropped.
    std::size_t count;
    bool as_document;
    std::optional<std::string_view> notice;
  };
  const auto pictures = [](std::size_t n) { return std::vector<AttachmentItem>(n, picture_item("p.jpg")); };
  std::vector<AttachmentItem> three_and_pdf = pictures(3);
  const Case cases[] = {
      {"9 + 3 keeps the first one", pictures(9), false, pictures(3), false, 10, false,
       "Добавлены первые 10 файлов (лимит одного сообщения)."},
      {"10 + 1 takes nothing", pictures(10), false, pictures(1), false, 10, false,
       "Можно прикрепить не более 10 файлов за одно сообщение."},
      {"a PDF makes three pictures documents", pictures(3), false, {document_item("a.pdf")}, false, 4, true,
       std::nullopt},
      {"later pictures stay documents", pictures(4), true, pictures(1), false, 5, true, std::nullopt},
      {"a video is no album picture", {}, false, {[] {
                                                      AttachmentItem v = picture_item("v.mp4");
                                                      // picture_preview stays true from picture_item, so
                                                      // this row shows that a preview alone does not make
                                                      // an album: the single video still turns the message
                                                      // into documents.
                                                      v.video = true;
                                                      return v;
                                                    }()},
       false, 1, true, std::nullopt},
      {"pictures asked as documents", {}, false, pictures(2), true, 2, true, std::nullopt},
      {"pictures make an album", {}, false, pictures(2), false, 2, false, std::nullopt},
      {"nothing at all is documents", {}, false, {}, false, 0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AttachmentItem> files = c.present;
    // Starts each row from a consistent state, where a file is inline exactly when the message is
    // not sent as documents. The last check of the loop expects the same rule to hold after the
    // call.
    for (AttachmentItem& file : files) file.inline_media = !c.as_document_before;
    bool as_document = c.as_document_before;
    // The list and the mode are changed in place, and the return value is only the text to show. A
    // full list and a partly filled one get different texts: 10 + 1 takes nothing, while 9 + 3
    // takes one file.
    const auto notice = add_attachment_files(files, as_document, c.added, c.as_document_asked);
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(files.size(), c.count);
    EXPECT_EQ(as_document, c.as_document);
    // The mode covers old and new files alike. With three pictures and a PDF the pictures start
    // inline, and afterwards all four flags must be false.
    EXPECT_EQ(inline_flags(files), std::vector<bool>(c.count, !c.as_document));
  }
}

TEST(AttachmentRules, PickerModesGiveTitleAndFilters) {
  struct Case {
    PickerMode mode;
    const char* title;
    std::vector<std::string> filters;
  };
  // The general and the file picker share this list and differ in their title; the media picker
  // has a shorter list of its own.
  const std::vector<std::string> full = {"Поддерживаемые файлы", "Изображения", "Видео", "Документы и архивы", "Аудио"};
  const Case cases[] = {
      {PickerMode::General, "Прикрепить файл или фото", full},
      {PickerMode::PhotoOrVideo, "Фото или видео", {"Фото и видео", "Изображения", "Видео"}},
      {PickerMode::File, "Файл", full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const quirn::PathPromptOptions options = attachment_picker_options(c.mode);
    EXPECT_EQ(options.title, c.title);
    EXPECT_TRUE(options.multiple);
    std::vector<std::string> names;
    // Filter names are compared in order, so moving a filter fails the test just as removing one
    // does. The first position matters because the pattern checks below read the front filter.
    for (const auto& filter : options.filters) names.push_back(filter.name);
    EXPECT_EQ(names, c.filters);
  }
  const auto media = attachment_picker_options(PickerMode::PhotoOrVideo).filters.front().patterns;
  // The counts and the two end patterns pin the extension lists. A format added to or removed from
  // either front filter needs its number changed here, 11 for media or 58 for the general picker.
  EXPECT_EQ(media.size(), 11U);
  EXPECT_EQ(media.front(), "*.jpg");
  EXPECT_EQ(media.back(), "*.m4v");
  EXPECT_EQ(attachment_picker_options(PickerMode::General).filters.front().patterns.size(), 58U);
}

// --- Preparation jobs ---

std::vector<std::string> names_of(const PreparedSet& set) {
  std::vector<std::string> names;
  // A failed set gives an empty list instead of being dereferenced.
  if (set) {
    for (const AttachmentItem& item : set->files) names.push_back(item.name);
  }
  return names;
}

// Covers the path of files chosen for a new message, where a refused file is skipped as long as
// another one is accepted. The set becomes an error when files were given and none was accepted.
TEST(AttachmentPreparationJobs, PickedFilesAreCutAtTenAndSkipRefusals) {
  Files files;
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // When set, text files are refused too. The "all refused" row passes twelve[0], a file that
    // the first row accepts with this flag off.
    bool media_only;
    std::size_t items;
    // A notice comes with a usable set, while a failure takes the place of the set, so no row
    // expects both. An empty list of paths is a success with no files and no text.
    std::optional<std::string> notice;
    std::optional<std::string> failure;
  };
  const std::vector<std::string> twelve = files.texts(12);
  const Case cases[] = {
      {"12 picked give 10 without a notice", twelve, false, 10, std::nullopt, std::nullopt},
      {"one of three refused",
       {files.text("a.txt"), files.text("b.exe"), files.picture("c.png")},
       false,
       2,
       "Часть файлов пропущена: формат не поддерживается.",
       std::nullopt},
      {"all refused: the first refusal", {files.text("a.exe"), twelve[0]}, true, 0, std::nullopt,
       "Формат файла не поддерживается."},
      {"a cancelled dialog's nothing", {}, false, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedSet set = prepare_picked_files(c.paths, c.media_only, files.temporary);
    // A failing row has no set to read, so its error text is compared and the remaining checks are
    // skipped.
    if (c.failure) {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), *c.failure);
      continue;
    }
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->files.size(), c.items);
    // Twelve picked files are cut to ten silently here. The replacement path tested below does
    // report its cut, so the two must not be assumed to behave alike.
    EXPECT_EQ(set->notice, c.notice);
  }
}

TEST(AttachmentPreparationJobs, ReplacementFilesFollowThePhotoRules) {
  Files files;
  const std::string bad_png = (files.folder.path() / "broken.png").string();
  // The name promises a PNG but the content is text, so this file passes a check of the extension
  // and fails at decoding. It gets a different message from a file of the wrong kind.
  std::ofstream(bad_png) << "not a picture";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // The limit differs by caller: 10 for a message with several files and 1 for a single photo.
    // With 1, two good pictures keep a.png and the notice says that the first was used.
    std::size_t maximum;
    bool photo;
    // Holds full paths in the first row and bare names in the others. The loop reduces both to the
    // file name before comparing, so either form works.
    std::vector<std::string> kept;
    std::optional<std::string> notice;
    std::optional<std::string> failure;
  };
  // With a maximum of 10 the first row must keep файл0.txt to файл9.txt in this order and drop the
  // last two.
  const std::vector<std::string> twelve = files.texts(12);
  const Case cases[] = {
      {"12 for a file message", twelve, 10, false,
       std::vector<std::string>(twelve.begin(), twelve.begin() + 10), "Выбраны первые 10 файлов (лимит одного сообщения).",
       std::nullopt},
      {"two pictures for one photo", {files.picture("a.png"), files.picture("b.png")}, 1, true, {"a.png"},
       "Для замены выбрано первое изображение.", std::nullopt},
      {"PNG in capitals", {files.picture("C.PNG")}, 1, true, {"C.PNG"}, std::nullopt, std::nullopt},
      {"BMP refused", {files.text("d.bmp")}, 1, true, {}, std::nullopt,
       "Для замены фото выберите изображение (JPG, PNG, GIF, WebP)."},
      {"picture and text", {files.picture("e.png"), files.text("f.txt")}, 10, true, {"e.png"},
       "Часть файлов пропущена: для фото подходят только изображения.", std::nullopt},
      {"text alone", {files.text("g.txt")}, 10, true, {}, std::nullopt,
       "Для замены фото выберите изображение (JPG, PNG, GIF, WebP)."},
      {"a png that does not decode", {bad_png}, 1, true, {}, std::nullopt,
       "Формат изображения не поддерживается или файл повреждён."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedSet set = prepare_replacement_files(c.paths, c.maximum, c.photo, files.temporary);
    // "text alone" and "BMP refused" land here: when no file suits a photo the result is an error,
    // not an empty set. With one good picture beside the text, the set succeeds and carries a
    // notice.
    if (c.failure) {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), *c.failure);
      continue;
    }
    ASSERT_TRUE(set.has_value()) << set.error();
    std::vector<std::string> kept;
    for (const std::string& path : c.kept) kept.push_back(fs::path(path).filename().string());
    EXPECT_EQ(names_of(set), kept);
    EXPECT_EQ(set->notice, c.notice);
    // Replacements for a photo stay inline and those for a file message are documents, so an edit
    // keeps the kind of message it started with.
    for (const AttachmentItem& item : set->files) EXPECT_EQ(item.inline_media, c.photo);
  }
}

TEST(AttachmentPreparationJobs, APreparedPictureHasItsPreviewMark) {
  Files files;
  const PreparedSet set = prepare_picked_files({files.picture("a.png"), files.text("b.txt")}, false, files.temporary);
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->files.size(), 2U);
  EXPECT_TRUE(set->files[0].picture_preview);
  EXPECT_FALSE(set->files[1].picture_preview);
  // This path starts from clipboard bytes instead of a path on disk, yet has to give the same
  // inline mark as a replacement picked from a file.
  const PreparedSet pasted = prepare_replacement_image(quirn::clipboard_image(quirn::ImageFormat::Png, png_bytes()),
                                                      true, files.temporary);
  ASSERT_TRUE(pasted.has_value());
  EXPECT_TRUE(pasted->files.front().inline_media);
  // An image without data is an error with its own text, so the caller has something to show and
  // never gets a set with no files in it.
  const PreparedSet empty = prepare_pasted_image(quirn::ClipboardImage{}, files.temporary);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Буфер обмена не содержит изображение.");
}

// --- Entry points against the fake service ---

/// One direct chat (chat 0, open) on a server with the batch details, shown
/// in a 1280×800 headless window.
struct IntakeFixture {
  explicit IntakeFixture(bool batch_details = true) {
    // The service gets the conversation first, because selecting the chat below makes the client
    // load its newest page.
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // The capability is recorded under the account key of the running session. Leaving it out
      // gives the fixture of a server without batch details, where the entry points are expected
      // to do nothing.
      if (batch_details) view.message_tools->capability_sets.batch_details.insert(view.online->session->account_key());
      reading::select_chat(view, 0, cx);
    });
    // The list built below takes its row count from the messages present at that moment, so both
    // loads have to be over before it is made.
    client.wait_for(
        [](const ChatPreview& v) {
          return v.chats[0].direct && !v.chats[0].direct->latest_loading && !v.chats[0].direct->older_loading;
        },
        "the chat's newest page");
    // The history rows of a shown chat come from the view, as for a listed conversation.
    client.update([](ChatPreview& view, ViewContext& cx) {
      // The callback is stored in the view's own list. A strong handle here would let the view
      // keep itself alive.
      auto weak = cx.weak_entity();
      ChatEntry& entry = view.chats[0];
      // The list has one row more than the chat has messages, so an empty chat still gets one row.
      // The count is taken once, here.
      entry.message_list = quirn::ListState(
          entry.messages.size() + 1, quirn::ListAlignment::Bottom, 300,
          [weak](std::size_t item, quirn::ElementContext& ecx) -> quirn::AnyElement {
            auto strong = weak.upgrade();
            // A row asked for after the view is gone, or without an app at hand, is drawn as
            // nothing.
            if (!strong || ecx.app() == nullptr) return quirn::AnyElement();
            return ecx.app()->update_entity(*strong, [&](ChatPreview& self, ViewContext& vcx) {
              return render_history_row(self, 0, item, ecx, vcx);
            });
          });
    });
    // The widgets are initialised before the window opens, since the window draws the view that
    // uses them.
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(client.fx.app, {"", 1280, 800},
                                           [&](quirn::Window&, quirn::App&) { return *client.fx.view; }));
  }

  // The order of these members matters. The client is built from the service, and destruction runs
  // backwards: the window closes before the client goes, and the client goes before the service it
  // refers to.
  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}}};
  // Optional because it is opened at the end of the constructor, and because a test can close it
  // early with reset().
  std::optional<quirn::TestWindow> window;
  Files files;

  ConversationTools& tools(ChatPreview& view) { return view.message_tools->conversation(0); }
  [[nodiscard]] protocol::Uuid request() const {
    const auto& states = client.read().message_tools->composer_states;
    // Looked up with find since the view is read-only here. A chat without composer state reports
    // a nil request, the same answer as one whose request has finished.
    const auto found = states.find(0);
    return found == states.end() ? protocol::Uuid{} : found->second.attachment_request;
  }
  [[nodiscard]] std::optional<std::string> error() const { return composer_error(client.read(), 0); }
  std::deque<quirn::TestPlatform::PathPrompt>& prompts() { return client.fx.platform->path_prompts(); }
  void wait_request_done() {
    // A nil request means finished, but it also means never started. Call this after an entry
    // point has set the request, or it returns at once and proves nothing.
    client.wait_for([&](const ChatPreview&) { return request().is_nil(); }, "the intake's hand-over");
  }
  /// Puts an own message at position 5, loaded with `attachments`, and edits it.
  void edit_own_message(const std::vector<AttachmentItem>& attachments) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      view.chats[0].messages.push_back(ChatMessage{
          .id = 5, .text = "подпись", .outgoing = true, .server_id = client_core::message_actions::random_uuid()});
      // Without attachments no loaded entry is stored, and the edit that follows behaves as the
      // edit of a text message.
      if (!attachments.empty()) {
        LoadedMessage loaded;
        // The first file has a field of its own and the rest go into a list: three attachments
        // give one first_attachment and two in more_attachments. The caller's check for an empty
        // vector is what makes front() valid.
        loaded.first_attachment = attachments.front();
        loaded.more_attachments.assign(attachments.begin() + 1, attachments.end());
        // Loaded messages are keyed by chat index and message id, here chat 0 and id 5, which must
        // match the message pushed above.
        view.message_tools->loaded_messages.insert_or_assign(std::pair<std::size_t, std::uint64_t>{0, 5},
                                                             std::move(loaded));
      }
      // The edit begins last, when the message and its files are both in place.
      message_tools::composer::begin_message_edit(view, 0, 5, cx);
    });
  }
  bool paste(PasteSource source) {
    bool taken = false;
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // The result is carried out of the closure through a local. True means that the intake
      // claimed the clipboard, even if it then refused the content with an error.
      taken = message_tools::attachments::paste_into_composer(view, source, window->window(), cx);
    });
    return taken;
  }
};

// Builds an attachment as a sent message holds it, from a service record and not from a local
// file, for use as the content being edited.
AttachmentItem server_file(const std::string& name, bool inline_media) {
  client_core::dm::Attachment record;
  record.id = client_core::message_actions::random_uuid();
  record.name = name;
  record.size = 10;
  record.media_type = inline_media ? "image/png" : "application/pdf";
  // Has the length of a SHA-256 in hex, but is not the hash of any content.
  record.sha256 = std::string(64, 'a');
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  // Set explicitly after the conversion, so the flag is the one the test asked for and does not
  // depend on what from_attachment chooses.
  item.inline_media = inline_media;
  return item;
}

TEST(AttachmentIntake, TheDialogsAnswerReachesTheChatOnlyWhileItsRequestIsCurrent) {
  IntakeFixture f;
  // The composer's picker: its request is stored and the dialog asks for its mode.
  f.client.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::attachments::pick_attachment_files(view, 0, 2, 0, cx); });
  ASSERT_EQ(f.prompts().size(), 1U);
  // The third argument of the call selects the mode, and 2 must bring up the title of the file
  // picker.
  EXPECT_EQ(f.prompts().front().options.title, "Файл");
  EXPECT_FALSE(f.request().is_nil());
  // A drop while the dialog is open wins: its request replaces the dialog's.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {f.files.text("a.txt")}, false, cx);
  });
  // Kept so that the later picks can be shown to have requests of their own.
  const protocol::Uuid dropped = f.request();
  f.prompts().front().answer.send(std::unexpected(quirn::Error("no portal")));
  f.prompts().pop_front();
  // Lets the dialog's answer be handled before the check. Without this the missing error could
  // just mean that nothing had run yet.
  f.client.fx.platform->run_until_idle();
  EXPECT_EQ(f.error(), std::nullopt);  // the dialog's failure is stale
  f.wait_request_done();
  EXPECT_EQ(f.error(), std::nullopt);
  // The dropped file opened the chat's attachment dialog; closed again, the
  // failures below go under the composer.
  ASSERT_TRUE(f.client.read().message_tools->attach_modal.has_value());
  EXPECT_EQ(f.client.read().message_tools->attach_modal->files.size(), 1U);
  f.client.update([](ChatPreview& view, ViewContext&) { view.message_tools->attach_modal.reset(); });

  // A current dialog's failure is the composer error; a cancel only returns.
  struct Case {
    const char* name;
    // An answer has three shapes: an error when the dialog could not open, an empty optional when
    // the user cancelled, and a list of paths.
    quirn::PathsAnswer answer;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"failed", std::unexpected(quirn::Error("no portal")), "Не удалось открыть окно выбора файла."},
      {"cancelled", quirn::PathsAnswer(std::nullopt), std::nullopt},
      {"all refused", quirn::PathsAnswer(std::vector<std::string>{f.files.text("b.exe")}), "Формат файла не поддерживается."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.client.update([](ChatPreview& view, ViewContext& cx) {
      // The rows share one fixture, so the error of the "failed" row would otherwise still be
      // there when the "cancelled" row expects none.
      view.message_tools->conversation(0).error.reset();
      message_tools::attachments::pick_attachment_files(view, 0, 0, 0, cx);
    });
    ASSERT_EQ(f.prompts().size(), 1U);
    EXPECT_NE(f.request(), dropped);
    f.prompts().front().answer.send(c.answer);
    f.prompts().pop_front();
    f.wait_request_done();
    EXPECT_EQ(f.error(), c.error);
    if (!c.error) continue;
    // Shown once: in the composer's notice bar, not also as the field's line.
    f.window->run_until_idle();
    f.window->draw();
    const std::string dump = f.window->dump();
    // The quotes on both sides limit the match to a text that is exactly the message, so a longer
    // text containing it is not counted.
    const std::string shown = "\"" + *c.error + "\"";
    std::size_t times = 0;
    // Each search starts one character after the last hit, so the loop visits every occurrence and
    // ends at npos.
    for (std::size_t at = dump.find(shown); at != std::string::npos; at = dump.find(shown, at + 1)) ++times;
    EXPECT_EQ(times, 1U) << dump;
  }
}

TEST(AttachmentIntake, EntryPointsDoNothingUnlessTheChatTakesFiles) {
  struct Case {
    const char* name;
    bool batch_details;
    // Runs in the same update as the drop and just before it, so the drop meets exactly the state
    // that the row describes.
    std::function<void(ChatPreview&, ViewContext&)> arrange;
  };
  const Case cases[] = {
      {"the server lacks the batch details", false, [](ChatPreview&, ViewContext&) {}},
      {"no selected chat", true, [](ChatPreview& v, ViewContext&) { v.selected_chat.reset(); }},
      {"a chat the user may not write in", true, [](ChatPreview& v, ViewContext&) { v.chats[0].may_write = false; }},
      {"a scheduled edit of the chat", true,
       [](ChatPreview& v, ViewContext& cx) { testing::show_scheduled_queue(v, 0, cx, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, because arrange leaves the chat changed.
    IntakeFixture f(c.batch_details);
    // Puts usable files on the clipboard, so that a paste which takes nothing is explained by the
    // state of the chat and not by an empty clipboard.
    f.client.fx.platform->write_to_clipboard(
        quirn::ClipboardContent{{quirn::ClipboardPaths{{f.files.text("a.txt")}}}});
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      c.arrange(view, cx);
      // The call names chat 0 itself. The row without a selected chat therefore shows that a valid
      // index is not enough.
      message_tools::attachments::attach_file_paths(view, 0, {f.files.text("b.txt")}, false, cx);
    });
    EXPECT_TRUE(f.request().is_nil());
    EXPECT_FALSE(f.paste(PasteSource::KeyPress));
    EXPECT_TRUE(f.request().is_nil());
  }
}

TEST(AttachmentIntake, APasteTakesPicturesAndFilesAndLeavesText) {
  struct Case {
    const char* name;
    std::vector<AttachmentItem> edited;  // none: no edit
    // Needed beside the list: an empty list with this flag means the edit of a text message, and
    // without it no edit at all.
    bool edit;
    // A function and not a value, because the files on the clipboard belong to the row's fixture,
    // which does not exist yet when the table is built.
    std::function<quirn::ClipboardContent(Files&)> clipboard;
    // Taken and accepted are different things. A picture pasted into a text edit is taken, so it
    // is not handled as text, and still ends in an error.
    bool taken;
    std::optional<std::string> error;
    // A new message and an edit keep separate requests. In these rows at most one of the two is
    // set, and neither is set when the content is refused or left alone.
    bool attach_request;
    bool replacement_request;
  };
  const auto image = [](Files&) {
    return quirn::ClipboardContent{{quirn::clipboard_image(quirn::ImageFormat::Png, png_bytes())}};
  };
  const auto paths = [](Files& files) {
    return quirn::ClipboardContent{{quirn::ClipboardPaths{{files.text("a.txt"), files.text("b.txt")}}}};
  };
  const auto plain = [](Files&) { return quirn::ClipboardContent{{quirn::ClipboardText{"привет", std::nullopt}}}; };
  const Case cases[] = {
      {"text is not taken", {}, false, plain, false, std::nullopt, false, false},
      {"a picture", {}, false, image, true, std::nullopt, true, false},
      {"files", {}, false, paths, true, std::nullopt, true, false},
      {"a picture for a text edit", {}, true, image, true,
       "К текстовому сообщению нельзя прикрепить фото при редактировании.", false, false},
      {"files for a text edit", {}, true, paths, true,
       "К текстовому сообщению нельзя прикрепить файл при редактировании.", false, false},
      {"files replace a file message's", {server_file("a.pdf", false)}, true, paths, true, std::nullopt, false, true},
      {"a picture replaces a photo", {server_file("a.png", true)}, true, image, true, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeFixture f;
    if (c.edit) f.edit_own_message(c.edited);
    f.client.fx.platform->write_to_clipboard(c.clipboard(f.files));
    EXPECT_EQ(f.paste(PasteSource::KeyPress), c.taken);
    EXPECT_EQ(f.error(), c.error);
    // Checked straight after the paste, without waiting: the request is set during the call
    // itself, and the preparation delivers its result later.
    EXPECT_EQ(!f.request().is_nil(), c.attach_request);
    f.client.update([&](ChatPreview& view, ViewContext&) {
      const auto& edit = f.tools(view).edit_state;
      EXPECT_EQ(edit && !edit->replacement_request.is_nil(), c.replacement_request);
    });
    if (c.replacement_request) {
      f.client.wait_for(
          [](const ChatPreview& v) {
            // Reading through at() and the edit state is valid because the row has begun an edit
            // that stays open until its replacement arrives.
            const auto& edit = v.message_tools->composer_states.at(0).edit_state;
            return edit->replacement_request.is_nil();
          },
          "the replacement");
      const auto& edit = *f.client.read().message_tools->composer_states.at(0).edit_state;
      ASSERT_TRUE(edit.replacement_attachments.has_value());
      EXPECT_FALSE(edit.replacement_attachments->empty());
    }
  }
}

TEST(AttachmentIntake, APastedPngOpensTheSendPhotoDialog) {
  // A picture on the clipboard, pasted with the composer focused, goes
  // through the intake into the chat's attachment dialog.
  IntakeFixture f;
  f.client.fx.platform->write_to_clipboard(
      quirn::ClipboardContent{{quirn::clipboard_image(quirn::ImageFormat::Png, png_bytes(40, 30))}});
  ASSERT_TRUE(f.paste(PasteSource::KeyPress));
  f.client.wait_for([](const ChatPreview& v) { return v.message_tools->attach_modal.has_value(); }, "the dialog");
  // By the time the dialog exists the request has been cleared, so opening the dialog marks the
  // end of the hand-over.
  EXPECT_TRUE(f.request().is_nil());
  EXPECT_EQ(f.error(), std::nullopt);
  const AttachModal& modal = *f.client.read().message_tools->attach_modal;
  EXPECT_EQ(modal.chat, 0U);
  ASSERT_EQ(modal.files.size(), 1U);
  EXPECT_TRUE(modal.files.front().picture_preview);
  // One pasted picture follows the album rule and is offered as a photo, which is also why the
  // title checked below speaks of a photo.
  EXPECT_FALSE(modal.as_document);
  // Draws a frame with the dialog in it before the accessibility tree is dumped.
  f.window->draw();
  EXPECT_NE(f.window->dump_accessibility().find("dialog #"), std::string::npos);
  EXPECT_NE(f.window->dump_accessibility().find("name=\"Отправить фото\""), std::string::npos)
      << f.window->dump_accessibility();
}

TEST(AttachmentIntake, AnInputsPasteCountsOnlyFromTheChatsOwnInput) {
  IntakeFixture f;
  f.client.fx.platform->write_to_clipboard(
      quirn::ClipboardContent{{quirn::clipboard_image(quirn::ImageFormat::Png, png_bytes())}});
  const auto focus = [&](std::function<quirn::Entity<ui::TextInput>(ChatPreview&)> input) {
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      // The focus is only asked for here and takes effect with the draw after the update. A paste
      // tried before that draw would still see the previous focus.
      view.pending_focus = input(view);
      cx.notify();
    });
    f.window->draw();
  };
  // The chat list's search input focused: neither the key nor an input's paste.
  focus([](ChatPreview& view) { return *view.chat_search_input; });
  EXPECT_FALSE(f.paste(PasteSource::KeyPress));
  // An input's own paste action is not enough, since the search field has one too; what counts is
  // whether the focused input belongs to the chat.
  EXPECT_FALSE(f.paste(PasteSource::InputAction));
  EXPECT_TRUE(f.request().is_nil());
  // The composer focused: taken.
  focus([](ChatPreview& view) { return view.chats[0].composer; });
  EXPECT_TRUE(f.paste(PasteSource::InputAction));
  EXPECT_FALSE(f.request().is_nil());
}

TEST(AttachmentIntake, FilesDroppedOnATextEditAreRefusedAndOnAFileEditReplaceItsFiles) {
  IntakeFixture f;
  f.edit_own_message({});
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {f.files.text("a.txt")}, false, cx);
  });
  // No waiting is needed: the refusal is decided from the kind of edit, before a preparation
  // starts, which is also why the request stays nil.
  EXPECT_EQ(f.error(), "К текстовому сообщению нельзя прикрепить файл при редактировании.");
  EXPECT_TRUE(f.request().is_nil());

  IntakeFixture g;
  g.edit_own_message({server_file("a.pdf", false)});
  g.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, g.files.texts(12), true, cx);
  });
  g.client.wait_for(
      [](const ChatPreview& v) { return v.message_tools->composer_states.at(0).edit_state->replacement_request.is_nil(); },
      "the replacement");
  const auto& edit = *g.client.read().message_tools->composer_states.at(0).edit_state;
  ASSERT_TRUE(edit.replacement_attachments.has_value());
  // Twelve files meet the limit of one message, so ten are kept and the notice below reports the
  // cut. It appears where the composer's errors do, although the replacement succeeded.
  EXPECT_EQ(edit.replacement_attachments->size(), 10U);
  EXPECT_FALSE(edit.replacement_attachments->front().inline_media);
  EXPECT_EQ(g.error(), "Выбраны первые 10 файлов (лимит одного сообщения).");
}

TEST(AttachmentIntake, FilesJoinTheChatsOpenDialogUnderItsRules) {
  IntakeFixture f;
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    AttachModal dialog;
    dialog.chat = 0;
    dialog.caption_input = cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("attach-modal-caption", "", ""); });
    // Three inline pictures, the state of an album, so that the PDF has something to turn into
    // documents.
    dialog.files = std::vector<AttachmentItem>(3, picture_item("p.png"));
    for (AttachmentItem& file : dialog.files) file.inline_media = true;
    view.message_tools->attach_modal = std::move(dialog);
  });
  // A PDF dropped on the dialog's chat: it joins, and the album becomes documents.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {f.files.text("a.pdf")}, false, cx);
  });
  // The drop is prepared in the background, so the dialog has its fourth file only once the
  // request is nil again.
  f.wait_request_done();
  const AttachModal& dialog = *f.client.read().message_tools->attach_modal;
  ASSERT_EQ(dialog.files.size(), 4U);
  EXPECT_TRUE(dialog.as_document);
  EXPECT_EQ(inline_flags(dialog.files), std::vector<bool>(4, false));
  // Eight more: the first six join with the rule's notice.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, f.files.texts(8), false, cx);
  });
  f.wait_request_done();
  // Four files leave six free places, so of the eight new ones файл0.txt to файл5.txt join and the
  // last two are dropped.
  EXPECT_EQ(f.client.read().message_tools->attach_modal->files.size(), 10U);
  EXPECT_EQ(f.client.read().message_tools->attach_modal->notice, "Добавлены первые 10 файлов (лимит одного сообщения).");
  // A failure shows in the dialog, not under the composer.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {f.files.text("x.exe")}, false, cx);
  });
  f.wait_request_done();
  // The new text replaces the limit notice left by the step before.
  EXPECT_EQ(f.client.read().message_tools->attach_modal->notice, "Формат файла не поддерживается.");
  EXPECT_EQ(f.error(), std::nullopt);

  // The order menu swaps the dialog's files; a position outside the list changes nothing.
  f.client.update([&](ChatPreview& view, ViewContext&) {
    auto& files = view.message_tools->attach_modal->files;
    // The names are copied because files refers to the live list, whose elements the swap
    // exchanges in place.
    const std::string first = files[0].name;
    const std::string second = files[1].name;
    EXPECT_TRUE(swap_dialog_attachments(view, 0, 1));
    EXPECT_EQ(files[0].name, second);
    EXPECT_EQ(files[1].name, first);
    // The dialog holds ten files, so 9 is the last valid position and 10 is one past the end. One
    // bad position is enough to refuse the swap.
    EXPECT_FALSE(swap_dialog_attachments(view, 9, 10));
  });
}

// --- The file-drop overlay ---

std::vector<std::string> option_ids(const std::vector<FileDropOption>& options) {
  std::vector<std::string> ids;
  for (const FileDropOption& option : options) ids.emplace_back(option.id);
  return ids;
}

TEST(FileDropOverlay, TargetsFollowTheDraggedFilesAndTheEdit) {
  struct Case {
    const char* name;
    std::vector<std::string> dragged;  // none: before the first move
    // Decides whether a move is reported at all. Before the first one the names are not known, so
    // both cards are offered, just as for pictures alone.
    bool moved;
    std::vector<AttachmentItem> edited;
    bool edit;
    // The cards in order. A single file that is not a picture removes the photo card, and during
    // an edit the message decides: a dragged text file over a photo edit still gets the photo
    // replacement card.
    std::vector<std::string> ids;
    std::string_view first_hint;
  };
  const Case cases[] = {
      {"a picture and a text file", {"a.png", "b.txt"}, true, {}, false, {"drop-as-file"},
       "Перетащите сюда, чтобы прикрепить документ"},
      {"upper-case JPG and webp", {"A.JPG", "b.webp"}, true, {}, false, {"drop-as-photo", "drop-as-file"},
       "Отобразится прямо в чате"},
      {"before the first move", {}, false, {}, false, {"drop-as-photo", "drop-as-file"}, "Отобразится прямо в чате"},
      {"a file message edited", {"a.png"}, true, {server_file("a.pdf", false)}, true, {"drop-replace-file"},
       "Новые файлы заменят текущие (как документ)"},
      {"a photo edited", {"a.txt"}, true, {server_file("a.png", true)}, true, {"drop-replace-photo"},
       "Новое изображение заменит текущее фото"},
      {"a text message edited", {"a.png"}, true, {}, true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeFixture f;
    if (c.edit) f.edit_own_message(c.edited);
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      if (c.moved) file_drag_move(view, c.dragged, cx);
      // Holds for the text edit as well, where the list of cards is empty: the overlay is shown
      // even though it has no target to offer.
      EXPECT_TRUE(file_drop_overlay_shown(view, 0, true));
      const std::vector<FileDropOption> options = file_drop_options(view, 0);
      EXPECT_EQ(option_ids(options), c.ids);
      // The text edit gives no cards, so there is no front element to read there.
      if (!options.empty()) {
        EXPECT_EQ(options.front().hint, c.first_hint);
      }
    });
  }
}

TEST(FileDropOverlay, ShownOnlyForAWritableChatWithoutAnInAppDrag) {
  struct Case {
    const char* name;
    bool batch_details;
    // Whether the window reports a file drag, passed straight to the function. Most rows leave it
    // true, so that the arranged state alone has to hide the overlay.
    bool file_drag;
    std::function<void(ChatPreview&)> arrange;
    bool shown;
  };
  const Case cases[] = {
      {"a file drag", true, true, [](ChatPreview&) {}, true},
      {"no drag", true, false, [](ChatPreview&) {}, false},
      {"no batch details", false, true, [](ChatPreview&) {}, false},
      {"not writable", true, true, [](ChatPreview& v) { v.chats[0].may_write = false; }, false},
      {"a call shown", true, true, [](ChatPreview& v) { testing::show_call(v, 0); }, false},
      {"a pinned item dragged", true, true,
       [](ChatPreview& v) {
         // The in-app drag is described by a value and a flag in it, and both are set here. The
         // room drag below is built the same way.
         v.item_drag.emplace();
         v.item_drag->active = true;
       }, false},
      {"a room dragged", true, true, [](ChatPreview& v) {
         v.room_drag.emplace();
         v.room_drag->started = true;
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeFixture f(c.batch_details);
    f.client.update([&](ChatPreview& view, ViewContext&) {
      c.arrange(view);
      EXPECT_EQ(file_drop_overlay_shown(view, 0, c.file_drag), c.shown);
    });
  }
}

TEST(FileDropOverlay, ACardDropResetsTheDragAndAttachesAsTheCardSays) {
  IntakeFixture f;
  // A text edit serves as the probe: it refuses files at once with an error, so the test can tell
  // that the files arrived without waiting for a preparation.
  f.edit_own_message({});
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    // Starts from 1 here and from 0 before the second drop, so that the 2 seen after each call
    // must have been written by that call.
    view.file_drag_pictures = 1;
    // An empty drop closes the overlay and attaches nothing.
    message_tools::attachments::drop_files_as(view, 0, {}, true, cx);
    EXPECT_EQ(view.file_drag_pictures, 2);
    view.file_drag_pictures = 0;
    message_tools::attachments::drop_files_as(view, 0, {f.files.text("a.txt")}, false, cx);
    EXPECT_EQ(view.file_drag_pictures, 2);
  });
  // The files reached the chat's attach path: a text edit refuses them.
  EXPECT_EQ(f.error(), "К текстовому сообщению нельзя прикрепить файл при редактировании.");
}

TEST(FileDropOverlay, DroppedFilesOnTheWindowReachTheCard) {
  IntakeFixture f;
  f.edit_own_message({server_file("a.pdf", false)});
  // A first frame gives the window a layout before the drag is sent to it by position.
  f.window->draw();
  const std::string path = f.files.text("a.txt");
  f.window->drag_files_enter({640, 400}, {path});
  f.window->drag_files_move({640, 420});
  // Drawn again after the move so that the overlay and its cards exist, both for the tree read
  // next and as the target of the drop.
  f.window->draw();
  const std::string tree = f.window->dump_accessibility();
  EXPECT_NE(tree.find("Заменить файл"), std::string::npos) << tree;
  // The card for a new message must be absent, because the edit of a file message offers a
  // replacement and nothing else.
  EXPECT_EQ(tree.find("Отправить как фото"), std::string::npos) << tree;
  // Dropped at the position of the last move, where the card was under the pointer.
  f.window->drop_files({640, 420});
  f.client.wait_for(
      [](const ChatPreview& v) {
        const auto& edit = v.message_tools->composer_states.at(0).edit_state;
        // A nil request alone would also be true before the drop had been handled, so the wait
        // asks for the files as well.
        return edit->replacement_attachments.has_value() && edit->replacement_request.is_nil();
      },
      "the dropped replacement");
  EXPECT_EQ(f.client.read().file_drag_pictures, 2);
  EXPECT_EQ(f.client.read().message_tools->composer_states.at(0).edit_state->replacement_attachments->size(), 1U);
}

TEST(RoomQueries, NotificationLevelOnlyForAShownRoom) {
  IntakeFixture f;
  f.client.update([](ChatPreview& view, ViewContext&) {
    CommunityEntry community;
    community.server_key = client_core::session::AccountKey{};
    RoomEntry room;
    room.notification_level = 1;
    community.rooms.push_back(room);
    view.communities.push_back(std::move(community));
    // The link is a pair of positions, the community's place in the view and the room's place in
    // that community, so it can point outside a list.
    view.chats[0].room = RoomLink{view.communities.size() - 1, 0};
  });
  struct Case {
    const char* name;
    std::function<void(ChatPreview&)> arrange;
    // 255 is the answer when there is no shown room to ask about; the room itself has level 1.
    std::uint8_t level;
  };
  const Case cases[] = {
      {"a room", [](ChatPreview&) {}, 1},
      {"a hidden community", [](ChatPreview& v) { v.communities.back().hidden = true; }, 255},
      {"a deleted room", [](ChatPreview& v) { v.communities.back().rooms[0].deleted = true; }, 255},
      {"a room outside the list", [](ChatPreview& v) { v.chats[0].room->room = 4; }, 255},
      {"no room chat", [](ChatPreview& v) { v.chats[0].room.reset(); }, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.client.update([&](ChatPreview& view, ViewContext&) {
      CommunityEntry& community = view.communities.back();
      // The rows share one fixture, so each starts by undoing what the one before did: the hidden
      // and deleted flags, and the link that a row may have redirected or removed.
      community.hidden = false;
      community.rooms[0].deleted = false;
      view.chats[0].room = RoomLink{view.communities.size() - 1, 0};
      c.arrange(view);
      EXPECT_EQ(message_tools::attachments::room_notification_level(view, 0), c.level);
    });
  }
  f.client.update([](ChatPreview& view, ViewContext&) {
    // Chat 99 does not exist, so the function has to check the chat's index before looking for a
    // room link.
    EXPECT_EQ(message_tools::attachments::room_notification_level(view, 99), 255);
  });
}

TEST(AttachmentQueries, MessageAttachmentFlags) {
  IntakeFixture f;
  const auto voice = [] {
    AttachmentItem item = server_file("voice.ogg", false);
    item.role = AttachmentRole::VoiceMessage;
    return item;
  };
  const auto video = [] {
    AttachmentItem item = server_file("clip.mp4", true);
    // server_file marks the clip as inline, so this flag is what keeps it from counting as a
    // picture: its row has 0x100 set and not 0x1.
    item.video = true;
    return item;
  };
  struct Case {
    const char* name;
    std::vector<AttachmentItem> attachments;
    // In these rows 0x01000000 is set for each loaded message, even one without attachments. 0x1
    // appears with pictures, 0x100 with a PDF, a video or a recording, and 0x10000 with the
    // recording alone. They mark presence, not number: two pictures and a PDF give 0x01000101.
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"one voice recording", {voice()}, 0x01010100},
      {"two pictures and a PDF", {server_file("a.png", true), server_file("b.png", true), server_file("c.pdf", false)},
       0x01000101},
      {"a video only", {video()}, 0x01000100},
      {"pictures only", {server_file("a.png", true), server_file("b.png", true)}, 0x01000001},
      {"no attachments", {}, 0x01000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.client.update([&](ChatPreview& view, ViewContext&) {
      LoadedMessage loaded;
      if (!c.attachments.empty()) {
        loaded.first_attachment = c.attachments.front();
        loaded.more_attachments.assign(c.attachments.begin() + 1, c.attachments.end());
      }
      // Each row overwrites message 7, so nothing from the previous row remains.
      view.message_tools->loaded_messages.insert_or_assign(std::pair<std::size_t, std::uint64_t>{0, 7}, loaded);
      EXPECT_EQ(message_attachment_flags(view, 0, 7, 0xABCD), c.flags);
    });
  }
  // Message 8 was never loaded, so the caller's fallback comes back unchanged. In the rows above
  // the same 0xABCD leaves no trace in the result.
  f.client.update([](ChatPreview& view, ViewContext&) { EXPECT_EQ(message_attachment_flags(view, 0, 8, 0xABCD), 0xABCDU); });
}

// --- Racing requests ---

TEST(AttachmentIntakeStress, PicksDropsAndPastesOfOneChatRaceAndOnlyTheNewestApplies) {
  // Declared before the fixture and so destroyed after it, which keeps it in place during the
  // teardown too.
  const veska::testing::BusyCores busy;
  IntakeFixture f;
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    AttachModal dialog;
    dialog.chat = 0;
    dialog.caption_input = cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("attach-modal-caption", "", ""); });
    // The dialog is open from the start, so results join its list. A stale one that got through
    // would show up there as an additional file.
    view.message_tools->attach_modal = std::move(dialog);
  });
  // A fixed seed gives the same sequence of orders on each run with the same standard library, so
  // a failing round can be repeated.
  std::minstd_rand random(11);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // The round is part of the name, so a late file from an earlier round cannot pass for the one
    // expected now.
    const std::string dropped = f.files.text("drop" + std::to_string(round) + ".txt");
    const std::string picked = f.files.text("pick" + std::to_string(round) + ".txt");
    f.client.fx.platform->write_to_clipboard(
        quirn::ClipboardContent{{quirn::clipboard_image(quirn::ImageFormat::Png, png_bytes())}});
    // The three entry points in a random order; the last one started wins.
    std::vector<int> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), random);
    std::string expected;
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      // Clears the file and the mode left by the previous round, because the check below counts
      // the whole list.
      view.message_tools->attach_modal->files.clear();
      view.message_tools->attach_modal->as_document = false;
      // All three start within one update, back to back. Each step overwrites expected, so it ends
      // up naming the last one: the order 2, 0, 1 in round 5 leaves "pick5.txt".
      for (const int step : order) {
        if (step == 0) {
          message_tools::attachments::attach_file_paths(view, 0, {dropped}, false, cx);
          expected = fs::path(dropped).filename().string();
        } else if (step == 1) {
          message_tools::attachments::pick_attachment_files(view, 0, 0, 1, cx);
          expected = fs::path(picked).filename().string();
        } else {
          EXPECT_TRUE(
              message_tools::attachments::paste_into_composer(view, PasteSource::KeyPress, f.window->window(), cx));
          // A pasted picture has no file name known in advance, so only the start of its name is
          // compared.
          expected = "image-";
        }
      }
    });
    // The picker opens its dialog wherever it stands in the order, so each round has exactly one
    // prompt to answer, even if its request has already been replaced.
    ASSERT_EQ(f.prompts().size(), 1U);
    f.prompts().front().answer.send(std::vector<std::string>{picked});
    f.prompts().pop_front();
    f.wait_request_done();
    // The older requests' results may still be on their way: let them land.
    for (int spin = 0; spin < 20; ++spin) f.client.fx.platform->run_until_idle();
    const auto& files = f.client.read().message_tools->attach_modal->files;
    // Exactly one file shows both halves of the rule: the newest request delivered its result, and
    // the two older ones added nothing.
    ASSERT_EQ(files.size(), 1U);
    EXPECT_TRUE(files.front().name.starts_with(expected)) << files.front().name;
  }

  // The window closed while a preparation runs: the task ends quietly.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, f.files.texts(10), false, cx);
  });
  // Closes the window while the ten files may still be in preparation; the view and the service
  // live on in the fixture.
  f.window.reset();
  // Gives the unfinished task time to come back. Nothing is checked afterwards: the test passes if
  // the late result causes no crash.
  for (int spin = 0; spin < 50; ++spin) f.client.fx.platform->run_until_idle();
}

}  // namespace attachment_intake_test
}  // namespace
}  // namespace veska::desktop::chat_preview
