// The attachment dialog: its sizes and texts, how a preparation result opens
// or extends it (stale results dropped), its controls, sending (which files
// go inline, the caption into the composer, the wait notice), Escape, and
// goldens of its layouts in the local example's headless window.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_queries.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace attach_dialog_test {

using veska::desktop::testing::find_centre;

// A fixed instant and zone keep the times in the window the same on each run, which the golden
// dumps need.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

// The view gets a preview account and a stopped clock; all other arguments keep their defaults.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// A prepared picture (with a preview) named `name`.
AttachmentItem picture(std::string name, std::uint64_t size = 245'760) {
  // No image data stands behind the item: the tests need only its flags, name and sizes.
  // `inline_media` isn't set here, because the dialog works it out from all its files together.
  AttachmentItem item;
  item.name = std::move(name);
  item.size = size;
  item.picture_preview = true;
  item.pixel_size = std::pair<std::uint32_t, std::uint32_t>{4000, 3000};
  return item;
}

/// A prepared file without a preview.
AttachmentItem document(std::string name, std::uint64_t size = 1'536) {
  // With neither the picture nor the video flag set, one such file is enough to make the whole
  // dialog send documents.
  AttachmentItem item;
  item.name = std::move(name);
  item.size = size;
  return item;
}

AttachmentItem video(std::string name) {
  // It has no server record and so no media type, whatever its name ends in; the GIF switch
  // depends on that difference.
  AttachmentItem item = document(std::move(name), 5'242'880);
  item.video = true;
  return item;
}

/// A file the service stores, of media type `media_type`.
AttachmentItem server_file(std::string name, std::string media_type) {
  client_core::dm::Attachment record;
  // Copied, since `name` is still needed for the item below, where it is moved away.
  record.name = name;
  record.media_type = std::move(media_type);
  AttachmentItem item = document(std::move(name), 2'048);
  item.server = std::make_shared<const client_core::dm::Attachment>(std::move(record));
  // Set for any media type passed in, so what tells the callers' video cases apart is the record's
  // type.
  item.video = true;
  return item;
}

// Builds ids that differ in their last byte. The 0x40 marks a version 4 UUID and also keeps every
// id from being nil, which stands for "no request" in the chat's state.
protocol::Uuid request_id(std::uint8_t n) {
  protocol::Uuid::Bytes bytes{};
  bytes[6] = 0x40;
  bytes[15] = n;
  return protocol::Uuid(bytes);
}

/// The local example in a 1280×800 headless window, chat 1 selected.
struct Screen {
  // The platform and the app exist before the body runs. ui_init must come before the window,
  // because opening it builds the view with its text fields, and `view` is set inside that
  // callback, so it can be used only after open returns.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    // With animations off, a dump taken once the window is idle shows the final layout and not
    // some frame on the way. Chat 1 is the one that `open` gives its files to.
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      reading::select_chat(v, 1, cx);
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    // Returns what the callback returns and doesn't run the window afterwards; use `act` when the
    // next check needs the redrawn window or the moved focus.
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Null when the tools or the dialog don't exist. The pointer leads into the view's own optional,
  // so fetch it again after any step that may close or replace the dialog.
  const AttachModal* modal() const {
    const auto& tools = read().message_tools;
    return tools && tools->attach_modal ? &*tools->attach_modal : nullptr;
  }
  /// Starts request `n` for `chat` and answers it with `result`.
  void answer(std::size_t chat, std::uint8_t n, AttachPreparationResult result, AttachDialogOptions options = {}) {
    // The id is stored and answered within one update, so the result counts as the chat's current
    // request. This stands in for the file preparation, which the tests don't run.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->conversation(chat).attachment_request = request_id(n);
      message_tools::attachments::open_attach_modal(v, chat, request_id(n), options, std::move(result), cx);
    });
    window->run_until_idle();
  }
  // Gives the files to chat 1 without the add flag, so a dialog already open is replaced and not
  // extended.
  void open(std::vector<AttachmentItem> files, AttachDialogOptions options = {}) {
    answer(1, 1, AttachPreparation{std::move(files), std::nullopt}, options);
  }
  std::string text_of(const quirn::Entity<ui::TextInput>& input) const { return app->read(input).text(); }
  // Replaces the whole text. The input is an entity of its own, hence the second update inside the
  // view's.
  void set_text(const quirn::Entity<ui::TextInput>& input, std::string_view text) {
    update([&](ChatPreview&, ViewContext& cx) {
      cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
    window->run_until_idle();
  }
  // Goes through an update because the focus handle has to be asked for with the app's context.
  quirn::FocusHandle focus_of(const quirn::Entity<ui::TextInput>& input) {
    return update([&](ChatPreview&, ViewContext& cx) {
      return cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        return field.focus_handle(icx.app());
      });
    });
  }
  // Runs a control's function the way its click handler would, then lets the window settle, so
  // that focus and dump are up to date for the checks.
  template <class F>
  void act(F&& control) {
    update([&](ChatPreview& v, ViewContext& cx) { control(v, cx); });
    window->run_until_idle();
  }
  // Calls the overlay function itself, without a key event, and tells whether there was something
  // to close.
  bool escape() {
    const bool closed =
        update([](ChatPreview& v, ViewContext& cx) { return message_tools::menus::dismiss_topmost_overlay(v, cx); });
    window->run_until_idle();
    return closed;
  }
  // The space after the id ends the match: "attach-modal-emoji " doesn't find
  // "attach-modal-emoji-panel". An id that isn't drawn fails the test and gives a default point,
  // so the run goes on.
  quirn::Point centre(std::string_view id) const {
    const auto found = find_centre(window->dump(), "div#" + std::string(id) + " ");
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(quirn::Point{});
  }

  // Members are destroyed from the last to the first: the window goes before the view, the view
  // before the app and the app before the platform. The constructor also needs the platform first,
  // as it creates the app from it.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Optional because it can be opened only after ui_init, in the constructor's body.
  std::optional<quirn::TestWindow> window;
};

// --- Sizes and texts ---

TEST(AttachDialogSizes, PreviewLimitAndInsetFollowTheWindowHeight) {
  // The limit stays between 160 and 320: heights 150 and 300 both give 160, 500 gives 210 and 1200
  // stops at 320. The inset is 44 at 300 and 500, but at 150 it is 37.5, a quarter of the height,
  // so a very low window keeps room for the card.
  struct Case {
    float height, limit, inset;
  };
  for (const Case c : {Case{500, 210, 44}, Case{300, 160, 44}, Case{1200, 320, 96}, Case{150, 160, 37.5F}}) {
    SCOPED_TRACE(c.height);
    EXPECT_FLOAT_EQ(attach_preview_limit(c.height), c.limit);
    EXPECT_FLOAT_EQ(attach_card_inset(c.height), c.inset);
  }
}

TEST(AttachDialogSizes, MediaPreviewSize) {
  using Pixels = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // 4000×3000 at a limit of 276 becomes 276 · 4/3 = 368 wide. 4000×1000 is held by the width of
  // 384 and so is 96 high. Small or narrow pictures are raised to at least 120×90 even if that
  // breaks their proportions: 50×1000 would be 13.8 wide. An unknown size, or one with a zero
  // side, takes 280×210 with the height cut to the limit.
  struct Case {
    Pixels pixels;
    float max;
    float width, height;
  };
  const Case cases[] = {
      {Pixels{{4000, 3000}}, 276, 368, 276}, {Pixels{{4000, 1000}}, 276, 384, 96},
      {Pixels{{100, 50}}, 276, 120, 90},     {Pixels{{50, 1000}}, 276, 120, 276},
      {std::nullopt, 276, 280, 210},         {Pixels{{0, 300}}, 160, 280, 160},
      {Pixels{{4000, 3000}}, 160, 213.33333F, 160},
  };
  for (const Case& c : cases) {
    const auto [width, height] = media_preview_size(c.pixels, c.max);
    EXPECT_FLOAT_EQ(width, c.width) << c.max;
    EXPECT_FLOAT_EQ(height, c.height) << c.max;
  }
}

TEST(AttachDialogSizes, FileSizeText) {
  // The unit is chosen before rounding: 1048575 bytes is below 1024 · 1024, so it stays in КБ and
  // 1023.999 prints as 1024.0.
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case c : {Case{0, "0 Б"}, Case{1023, "1023 Б"}, Case{1024, "1.0 КБ"}, Case{1536, "1.5 КБ"},
                       Case{1048575, "1024.0 КБ"}, Case{1048576, "1.0 МБ"}, Case{5242880, "5.0 МБ"}}) {
    EXPECT_EQ(message_list::file_size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(AttachDialogSizes, WithExtension) {
  // The name is what follows the last slash of either kind, with trailing slashes ignored, and
  // only its last extension is replaced: "archive.tar.gz" gives "archive.tar.png". A dot at the
  // start doesn't begin an extension, so ".profile" gets one added. The rows "..", "C:" and the
  // empty path have nothing to replace and just get the dot and extension appended.
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {R"(C:\photos\cat.heic)", "jpg", "cat.jpg"},  {"archive.tar.gz", "png", "archive.tar.png"},
      {".profile", "png", ".profile.png"},          {"README", "jpg", "README.jpg"},
      {"/home/u/pics/a.b.c.webp", "png", "a.b.c.png"}, {"dir/photo.jpeg/", "jpg", "photo.jpg"},
      {R"(\\server\share\scan.bmp)", "png", "scan.png"}, {"..", "png", "...png"},
      {"C:", "jpg", "C:.jpg"},                     {"", "jpg", ".jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(media::downloads::name_with_extension(c.path, c.extension), c.expected) << c.path;
}

TEST(AttachDialogSizes, TitleFollowsLayoutCountAndGif) {
  // The title needs only the files and the flag, so a bare AttachModal without a window or a
  // caption field is enough.
  const auto modal_of = [](std::vector<AttachmentItem> files, bool as_document) {
    AttachModal modal;
    modal.files = std::move(files);
    modal.as_document = as_document;
    return modal;
  };
  // Its name ends in .png, so the GIF title can come only from the role. "ANIM.GIF" is the
  // opposite case: no role, but an extension matched regardless of letter case.
  AttachmentItem marked = picture("clip.png");
  marked.role = AttachmentRole::SendAsGif;
  struct Case {
    AttachModal modal;
    const char* title;
  };
  // The number appears from two files on. In the last row the flag is false and the PDF alone
  // turns "фото" into "файлы".
  const Case cases[] = {
      {modal_of({picture("a.jpg")}, false), "Отправить фото"},
      {modal_of({picture("ANIM.GIF")}, false), "Отправить GIF"},
      {modal_of({marked}, false), "Отправить GIF"},
      {modal_of({picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}, false), "Отправить фото (3)"},
      {modal_of({picture("a.jpg")}, true), "Отправить файл"},
      {modal_of({picture("a.jpg"), document("b.pdf")}, false), "Отправить файлы (2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(attach_modal_title(c.modal), c.title);
}

// --- Opening ---

TEST(OpenAttachModal, OnlyTheChatsCurrentRequestApplies) {
  Screen screen;
  // No request of the chat: the result is dropped, also an error.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The chat never asked for files, so its stored id can't match 7.
    message_tools::attachments::open_attach_modal(v, 1, request_id(7), {},
                                                  AttachPreparation{{picture("a.jpg")}, std::nullopt}, cx);
    message_tools::attachments::open_attach_modal(v, 1, request_id(7), {}, std::unexpected(std::string("Ошибка")), cx);
  });
  EXPECT_EQ(screen.modal(), nullptr);
  // Dropping a result must not even create the chat's state, as a careless lookup would.
  EXPECT_FALSE(screen.read().message_tools->composer_states.contains(1));
  // A newer request overwrote the older one: the older answer is stale.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.message_tools->conversation(1).attachment_request = request_id(2);
    message_tools::attachments::open_attach_modal(v, 1, request_id(1), {},
                                                  AttachPreparation{{picture("a.jpg")}, std::nullopt}, cx);
  });
  EXPECT_EQ(screen.modal(), nullptr);
  // The stale answer left the stored id at 2, so the right answer still gets through.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::attachments::open_attach_modal(v, 1, request_id(2), {},
                                                  AttachPreparation{{picture("b.jpg")}, std::nullopt}, cx);
  });
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_EQ(screen.modal()->files.front().name, "b.jpg");
  // With the id back to nil, a second answer with the same id would be dropped.
  EXPECT_TRUE(screen.read().message_tools->composer_states.at(1).attachment_request.is_nil()) << "the answer clears the id";
}

TEST(OpenAttachModal, NewDialogTakesTheComposerTextAndFocus) {
  Screen screen;
  // Must be set before the dialog opens, since the caption takes the composer's text at that
  // moment.
  screen.set_text(screen.read().chats[1].composer, "подпись из поля");
  screen.answer(1, 1, AttachPreparation{{picture("a.jpg"), picture("b.jpg")}, std::string("Часть файлов пропущена: формат не поддерживается.")});
  const AttachModal* modal = screen.modal();
  // Fatal, because the checks below go through the pointer.
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(modal->chat, 1U);
  EXPECT_FALSE(modal->as_document);
  EXPECT_FALSE(modal->emoji_panel_open);
  // The preparation's second member arrives as the dialog's notice: some files were skipped while
  // the others still open it.
  EXPECT_EQ(modal->notice, "Часть файлов пропущена: формат не поддерживается.");
  const ui::TextInput& caption = screen.app->read(modal->caption_input);
  EXPECT_EQ(caption.id(), "attach-modal-caption");
  EXPECT_EQ(caption.label(), "Введите сообщение");
  EXPECT_EQ(caption.placeholder(), "Добавить подпись…");
  EXPECT_EQ(caption.mode(), ui::TextInputMode::Message);
  EXPECT_EQ(caption.text(), "подпись из поля");
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(modal->caption_input)));
}

TEST(OpenAttachModal, ErrorsCancelsAndAddedFilesForOpenAndOtherChats) {
  Screen screen;
  // An error without a dialog goes under the composer.
  screen.answer(1, 1, std::unexpected(std::string("Не удалось открыть окно выбора файла.")));
  EXPECT_EQ(screen.modal(), nullptr);
  EXPECT_EQ(screen.read().message_tools->composer_states.at(1).error, "Не удалось открыть окно выбора файла.");

  screen.open({picture("a.jpg")});
  // The handle is kept to tell later whether the dialog still has the same caption field or a new
  // one.
  const quirn::Entity<ui::TextInput> caption = screen.modal()->caption_input;
  // With the dialog open: the error is its notice, the composer's stays as it was.
  screen.update([](ChatPreview& v, ViewContext&) { v.message_tools->conversation(1).error.reset(); });
  screen.answer(1, 2, std::unexpected(std::string("Файл слишком большой.")));
  EXPECT_EQ(screen.modal()->notice, "Файл слишком большой.");
  EXPECT_FALSE(screen.read().message_tools->composer_states.at(1).error.has_value());
  // A cancelled dialog keeps the dialog and the caption focused.
  screen.answer(1, 3, AttachPreparation{});
  // A preparation with no files and no notice stands for a cancelled choice.
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_EQ(screen.modal()->files.size(), 1U);
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(caption)));
  // Added files join; the preparation's notice replaces the error.
  screen.answer(1, 4, AttachPreparation{{picture("b.jpg")}, std::nullopt}, AttachDialogOptions{0, 0, 1});
  EXPECT_EQ(screen.modal()->files.size(), 2U);
  // The same field means that a caption already typed survives adding files.
  EXPECT_EQ(screen.modal()->caption_input, caption);
  EXPECT_FALSE(screen.modal()->notice.has_value());
  // Files without the add flag open a new dialog in place of the old one.
  screen.answer(1, 5, AttachPreparation{{document("c.pdf")}, std::nullopt});
  EXPECT_EQ(screen.modal()->files.size(), 1U);
  // A new field shows that the dialog was built again and not just given other files.
  EXPECT_NE(screen.modal()->caption_input, caption);
  // Another chat's files replace the dialog of chat 1, also with the add flag.
  screen.answer(2, 6, AttachPreparation{{picture("d.jpg")}, std::nullopt}, AttachDialogOptions{0, 0, 1});
  // The add flag counts only within one chat; files of chat 2 must not join the dialog of chat 1.
  EXPECT_EQ(screen.modal()->chat, 2U);
  EXPECT_EQ(screen.modal()->files.front().name, "d.jpg");
}

// --- The controls ---

TEST(AttachDialogControls, RemovingRecomputesAlbumAndTheLastClosesTheDialog) {
  Screen screen;
  // The video sits in the middle, so taking it out leaves pictures only and shows whether the rest
  // keep their order.
  screen.open({picture("a.jpg"), video("b.mov"), picture("c.jpg")});
  screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_as_document(v, cx); });
  EXPECT_TRUE(screen.modal()->as_document) << "a video keeps the dialog in documents";
  // Removing the video does not clear the flag: the pictures stay documents.
  screen.act([](ChatPreview& v, ViewContext& cx) { remove_dialog_attachment(v, 1, cx); });
  // Position 1 was the video, so c.jpg moves up into its place.
  ASSERT_EQ(screen.modal()->files.size(), 2U);
  EXPECT_EQ(screen.modal()->files[1].name, "c.jpg");
  for (const AttachmentItem& item : screen.modal()->files) EXPECT_FALSE(item.inline_media);
  // Two clicks on "Отправить как файл" with pictures only: an album again.
  screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_as_document(v, cx); });
  // The first click was the one made while the video was there. With only pictures left, this one
  // can clear the flag again.
  EXPECT_FALSE(screen.modal()->as_document);
  for (const AttachmentItem& item : screen.modal()->files) EXPECT_TRUE(item.inline_media);
  // A position past the end removes nothing.
  screen.act([](ChatPreview& v, ViewContext& cx) { remove_dialog_attachment(v, 5, cx); });
  EXPECT_EQ(screen.modal()->files.size(), 2U);
  // The swap reports whether it moved something, and the view is redrawn only then.
  screen.act([](ChatPreview& v, ViewContext& cx) { if (swap_dialog_attachments(v, 0, 1)) cx.notify(); });
  EXPECT_EQ(screen.modal()->files[0].name, "c.jpg");
  // Position 2 is just past the two files: the swap is refused and the order stays.
  screen.act([](ChatPreview& v, ViewContext& cx) { if (swap_dialog_attachments(v, 1, 2)) cx.notify(); });
  EXPECT_EQ(screen.modal()->files[0].name, "c.jpg");

  // Escape would carry this caption into the composer. Removing the last file closes the dialog
  // another way, and the empty composer below shows the difference.
  screen.set_text(screen.modal()->caption_input, "не переносится");
  screen.act([](ChatPreview& v, ViewContext& cx) { remove_dialog_attachment(v, 0, cx); });
  // The files move up after each removal, so the second one is at position 0 as well.
  screen.act([](ChatPreview& v, ViewContext& cx) { remove_dialog_attachment(v, 0, cx); });
  EXPECT_EQ(screen.modal(), nullptr);
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "") << "removing the last file moves no caption";
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(screen.read().chats[1].composer)));
}

TEST(AttachDialogControls, AsDocumentIsStuckWithADocument) {
  Screen screen;
  screen.open({picture("a.jpg"), document("b.pdf")});
  // Set on opening, without a click, because of the PDF.
  EXPECT_TRUE(screen.modal()->as_document);
  // Two clicks, since a switch that merely flipped would be back to true after the second and
  // could pass with one look at the end.
  for (int click = 0; click < 2; ++click) {
    screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_as_document(v, cx); });
    EXPECT_TRUE(screen.modal()->as_document);
    for (const AttachmentItem& item : screen.modal()->files) EXPECT_FALSE(item.inline_media);
  }
}

TEST(AttachDialogControls, GifSwitchFollowsTheEffectiveState) {
  struct Case {
    const char* name;
    AttachmentItem item;
    // The effective state after each click in turn, starting from a file that isn't marked.
    std::vector<bool> after_clicks;
  };
  const Case cases[] = {
      {"a local .mov flips", video("clip.mov"), {true, false, true}},
      // A local MP4 has no media type: it flips like any other video.
      {"a local .mp4 flips", video("clip.mp4"), {true, false}},
      {"a server video/mp4 stays on", server_file("clip.mp4", "video/mp4"), {true, true}},
      {"a server video/webm flips", server_file("clip.webm", "video/webm"), {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case, so no GIF mark or dialog carries over.
    Screen screen;
    screen.open({c.item});
    for (const bool expected : c.after_clicks) {
      screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_video_as_gif(v, cx); });
      // Asks for the state that sending would use, not for the role alone: a stored video/mp4 goes
      // as a GIF by its type, so clicks can't switch it off.
      EXPECT_EQ(attach_sends_as_gif(screen.modal()->files.front()), expected);
    }
  }
}

TEST(AttachDialogControls, EmojiPanelEmptiesTheSearchAndEscapeClosesItFirst) {
  Screen screen;
  screen.open({picture("a.jpg")});
  // This field belongs to the message tools and outlives the dialog, so an earlier search could
  // still be in it when the panel opens.
  const quirn::Entity<ui::TextInput> search = screen.read().message_tools->emoji_search_input;
  screen.set_text(search, "кот");
  screen.set_text(screen.modal()->caption_input, "подпись");
  screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_emoji_picker(v, cx); });
  EXPECT_TRUE(screen.modal()->emoji_panel_open);
  EXPECT_EQ(screen.text_of(search), "");
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(search)));
  EXPECT_NE(screen.window->dump().find("div#attach-modal-emoji-panel "), std::string::npos);

  // Escape: first the panel (the caption focused), then the dialog, whose
  // caption goes into the empty composer.
  EXPECT_TRUE(screen.escape());
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_FALSE(screen.modal()->emoji_panel_open);
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(screen.modal()->caption_input)));
  EXPECT_TRUE(screen.escape());
  EXPECT_EQ(screen.modal(), nullptr);
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "подпись");
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(screen.read().chats[1].composer)));
  // Matches the prefix shared by the dialog's element ids, so any leftover part is found.
  EXPECT_EQ(screen.window->dump().find("attach-modal"), std::string::npos);

  // A composer holding text keeps it.
  screen.open({picture("a.jpg")});
  // The new dialog has taken "подпись" from the composer, so both fields get new, different texts
  // to show which one remains.
  screen.set_text(screen.modal()->caption_input, "другая");
  screen.set_text(screen.read().chats[1].composer, "своё");
  EXPECT_TRUE(screen.escape());
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "своё");
}

TEST(AttachDialogControls, TheEmojiPanelSearchesAndItsCellTypesIntoTheCaption) {
  Screen screen;
  screen.open({picture("a.jpg")});
  // The trailing space stays in the expected result, which shows that the emoji is inserted at the
  // end and doesn't replace the text.
  screen.set_text(screen.modal()->caption_input, "привет ");
  screen.window->click(screen.centre("attach-modal-emoji"));
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.modal()->emoji_panel_open);
  // Cut down to the panel, so that an emoji drawn elsewhere in the window can't satisfy the
  // checks.
  const std::string panel = testing::dump_subtree(screen.window->dump(), "div#attach-modal-emoji-panel ");
  EXPECT_NE(panel.find("text \"Люди\""), std::string::npos) << panel;
  EXPECT_NE(panel.find("div#emoji-row-"), std::string::npos) << panel;
  // The focused search field is the panel's own: typing narrows its grid.
  screen.window->type_text("привет");
  screen.window->run_until_idle();
  const std::string found = testing::dump_subtree(screen.window->dump(), "div#attach-modal-emoji-panel ");
  // A cell's id starts with its emoji. Fatal, because the click below needs this cell.
  ASSERT_NE(found.find("div#👋-0 "), std::string::npos) << found;
  EXPECT_EQ(found.find("div#🍇-0 "), std::string::npos) << "only the matches";
  screen.window->click(screen.centre("👋-0"));
  screen.window->run_until_idle();
  EXPECT_EQ(screen.text_of(screen.modal()->caption_input), "привет 👋");
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "");
}

TEST(AttachDialogControls, PickedEmojiGoesIntoTheCaptionOfTheChatsDialog) {
  Screen screen;
  screen.open({picture("a.jpg")});
  screen.set_text(screen.modal()->caption_input, "море ");
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // A pick meant for the composer goes to the caption here, because chat 1's dialog is open over
    // that composer.
    message_tools::server::toggle_reaction(v, 1, EmojiUse::Composer, 0, "🌊", cx);
  });
  EXPECT_EQ(screen.text_of(screen.modal()->caption_input), "море 🌊");
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "");
  // Another chat's composer takes its own emoji.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // The open dialog belongs to chat 1, so the pick for chat 2 must pass it by.
    message_tools::server::toggle_reaction(v, 2, EmojiUse::Composer, 0, "🙂", cx);
  });
  EXPECT_EQ(screen.text_of(screen.read().chats[2].composer), "🙂");
}

TEST(AttachDialogControls, ClicksReachTheControlsAndTheBackdropCloses) {
  Screen screen;
  screen.open({picture("a.jpg"), picture("b.jpg"), picture("c.jpg")});
  // Taken before the click changes the tree, to show the grid if the count below is wrong.
  const std::string before = testing::dump_subtree(screen.window->dump(), "div#attach-modal-photo-grid ");
  // The click goes through layout and hit testing, unlike the tests that call the control's
  // function. Photo 1 is b.jpg, so c.jpg must follow a.jpg afterwards.
  screen.window->click(screen.centre("attach-modal-remove-photo-1"));
  screen.window->run_until_idle();
  ASSERT_NE(screen.modal(), nullptr);
  ASSERT_EQ(screen.modal()->files.size(), 2U) << before;
  EXPECT_EQ(screen.modal()->files[1].name, "c.jpg");
  screen.window->click(screen.centre("attach-modal-as-document"));
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.modal()->as_document);
  // A press on the card stays there; one on the backdrop closes the dialog.
  screen.window->mouse_down(screen.centre("attach-modal-card"));
  screen.window->run_until_idle();
  ASSERT_NE(screen.modal(), nullptr);
  // A point near the window's corner, outside the card, so the press lands on the backdrop.
  screen.window->mouse_down({10, 10});
  screen.window->run_until_idle();
  EXPECT_EQ(screen.modal(), nullptr);
}

// --- The caption's editing menu ---

TEST(AttachDialogCaption, ARightPressOpensTheEditingMenuOnTheCaption) {
  Screen screen;
  screen.open({picture("a.jpg")});
  // Both fields hold text, so a command that reached the wrong one would show in its selection.
  screen.set_text(screen.modal()->caption_input, "вечер");
  screen.set_text(screen.read().chats[1].composer, "своё");
  const quirn::Entity<ui::TextInput> caption = screen.modal()->caption_input;
  const quirn::Point at = screen.centre("attach-modal-caption");
  // Press and release together make the right click; the menu's anchor is then compared with this
  // same point.
  screen.window->mouse_down(at, quirn::MouseButton::Right);
  screen.window->mouse_up(at, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  const auto& menu = screen.read().composer_menu;
  ASSERT_TRUE(menu.has_value());
  // One menu serves the composer and the caption, and `input` tells which field its commands
  // change.
  EXPECT_EQ(menu->input, caption);
  EXPECT_EQ(menu->anchor, at) << "the menu opens at the pointer";
  EXPECT_FALSE(menu->formatting) << "the styles are the composer's";
  ASSERT_NE(screen.modal(), nullptr) << "the press stays on the caption";
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("div#composer-editor-menu "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("div#formatting "), std::string::npos) << dump;
  // Its rows edit the caption, not the composer.
  screen.window->mouse_down(screen.centre("select-all"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().composer_menu.has_value());
  const ui::TextInput& field = screen.app->read(caption);
  // Selection offsets count bytes, like size(): "вечер" is five letters and ten bytes.
  EXPECT_EQ(field.draft().selection_start(), 0U);
  EXPECT_EQ(field.draft().selection_end(), field.text().size());
  EXPECT_TRUE(screen.window->is_focused(screen.focus_of(caption)));
  const ui::TextInput& composer = screen.app->read(screen.read().chats[1].composer);
  // Start equal to end is an empty selection, so the composer wasn't touched.
  EXPECT_EQ(composer.draft().selection_start(), composer.draft().selection_end());
}

TEST(AttachDialogCaption, ShiftF10AndTheMenuKeyOpenTheEditingMenuUnderTheFocusedCaption) {
  // Plain F10 is the counter-example: it must not open the menu.
  struct Case {
    const char* keys;
    bool opens;
  };
  // "menu" is the menu key as the platforms name it.
  const Case cases[] = {{"shift-f10", true}, {"menu", true}, {"f10", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Screen screen;
    screen.open({picture("a.jpg")});
    const quirn::Entity<ui::TextInput> caption = screen.modal()->caption_input;
    ASSERT_TRUE(screen.window->is_focused(screen.focus_of(caption)));
    screen.window->keystroke(c.keys);
    screen.window->run_until_idle();
    const auto& menu = screen.read().composer_menu;
    // Fatal, so the loop goes on only when the menu's presence is as expected; the case that opens
    // nothing then ends at the `continue`.
    ASSERT_EQ(menu.has_value(), c.opens);
    ASSERT_NE(screen.modal(), nullptr);
    if (!menu) continue;
    EXPECT_EQ(menu->input, caption);
    // Without a pointer the menu opens under the caption's left end.
    const auto bounds = screen.app->read(caption).painted_bounds();
    ASSERT_TRUE(bounds.has_value());
    // The field's lower left corner, as y grows downwards.
    EXPECT_EQ(menu->anchor, (quirn::Point{bounds->origin.x, bounds->origin.y + bounds->size.height}));
    EXPECT_TRUE(screen.window->is_focused(menu->focus)) << "the menu takes the keys";
    // Escape closes the menu first, the caption focused again; the dialog stays.
    screen.window->keystroke("escape");
    screen.window->run_until_idle();
    EXPECT_FALSE(screen.read().composer_menu.has_value());
    ASSERT_NE(screen.modal(), nullptr);
    EXPECT_TRUE(screen.window->is_focused(screen.focus_of(caption)));
  }
}

// --- Sending ---

TEST(SendWithAttachments, InlineFollowsAlbumAndGifRules) {
  // A local .mov without a media type, so its role is the only reason to send it as a GIF.
  AttachmentItem marked = video("clip.mov");
  marked.role = AttachmentRole::SendAsGif;
  // `inline_flags` holds one entry per file in the dialog's order, read from the composer's
  // pending attachments after the send.
  struct Case {
    const char* name;
    std::vector<AttachmentItem> files;
    bool as_document_click;
    std::vector<bool> inline_flags;
  };
  const Case cases[] = {
      {"three pictures: an album", {picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}, false, {true, true, true}},
      {"three pictures as documents", {picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}, true, {false, false, false}},
      {"a server MP4 as a document still goes inline", {server_file("g.mp4", "video/mp4"), document("a.pdf")}, true,
       {true, false}},
      {"a video marked as GIF goes inline", {marked}, false, {true}},
      {"a picture and a PDF: documents", {picture("a.jpg"), document("a.pdf")}, false, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.open(c.files);
    // For the MP4 with the PDF this click changes nothing, since the PDF already holds the dialog
    // in documents. The MP4 still goes inline because it counts as a GIF.
    if (c.as_document_click) screen.act([](ChatPreview& v, ViewContext& cx) { toggle_dialog_as_document(v, cx); });
    // The two texts differ, and the composer's is set after opening, so the end result shows which
    // of them won.
    screen.set_text(screen.modal()->caption_input, "подпись");
    screen.set_text(screen.read().chats[1].composer, "набрано в поле");
    // A send in flight holds the composer's submit: what it would send stays
    // in the chat's composer to be read.
    screen.update([](ChatPreview& v, ViewContext&) { v.message_tools->pending_sends.insert(1); });
    screen.act([](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
    EXPECT_EQ(screen.modal(), nullptr);
    // The pending files stay here because the composer's submit is held; in a send that goes
    // through, the message would already have been made.
    const ConversationTools& tools = screen.read().message_tools->composer_states.at(1);
    std::vector<bool> flags;
    for (const AttachmentItem& item : tools.pending_attachments) flags.push_back(item.inline_media);
    EXPECT_EQ(flags, c.inline_flags);
    EXPECT_EQ(tools.pending_attachments.front().name, c.files.front().name) << "the dialog's order";
    EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "подпись") << "the caption replaced the composer's text";
  }
}

TEST(SendWithAttachments, TheCaptionGoesOutAsTheMessage) {
  Screen screen;
  screen.open({picture("a.jpg")});
  screen.set_text(screen.modal()->caption_input, "подпись");
  // No send is in flight, so the composer's submit runs at once and the local chat gets the
  // message.
  screen.act([](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
  EXPECT_EQ(screen.modal(), nullptr);
  EXPECT_EQ(screen.read().chats[1].messages.back().text, "подпись");
}

TEST(SendWithAttachments, WaitsForThePreviousSendAndOnlyForTheSelectedChat) {
  Screen screen;
  screen.open({picture("a.jpg")});
  // Marks an attachment send of chat 1 as running, which must hold the next one back.
  screen.update([](ChatPreview& v, ViewContext&) { v.message_tools->attachment_sends.insert(1); });
  screen.act([](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_EQ(screen.modal()->notice, "Дождитесь завершения отправки предыдущего вложения.");
  // The refused send leaves the files in the dialog, so the user can try again.
  EXPECT_EQ(screen.modal()->files.size(), 1U);
  // The chat's scheduling request in flight waits as well.
  screen.update([](ChatPreview& v, ViewContext&) {
    // The first reason and its notice are cleared, so the same text appearing again can come only
    // from the scheduling request.
    v.message_tools->attachment_sends.clear();
    v.message_tools->scheduling_chats.insert(1);
    v.message_tools->attach_modal->notice.reset();
  });
  screen.act([](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_EQ(screen.modal()->notice, "Дождитесь завершения отправки предыдущего вложения.");
  screen.update([](ChatPreview& v, ViewContext&) { v.message_tools->scheduling_chats.clear(); });
  // Another chat selected: nothing is sent and the dialog is not drawn.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.message_tools->attachment_sends.clear();
    reading::select_chat(v, 2, cx);
  });
  screen.window->run_until_idle();
  screen.act([](ChatPreview& v, ViewContext& cx) { message_tools::attachments::send_with_attachments(v, 2, cx); });
  // The dialog is still in the state and is merely not drawn, as it belongs to chat 1 while chat 2
  // is selected.
  ASSERT_NE(screen.modal(), nullptr);
  EXPECT_EQ(screen.window->dump().find("attach-modal-card"), std::string::npos);
}

TEST(SendWithAttachments, EnterInTheCaptionSends) {
  Screen screen;
  screen.open({picture("a.jpg")});
  // No click is needed first: opening the dialog has put the focus in the caption, and the test
  // relies on it.
  screen.window->type_text("с подписью");
  screen.window->keystroke("enter");
  screen.window->run_until_idle();
  EXPECT_EQ(screen.modal(), nullptr);
  EXPECT_EQ(screen.read().chats[1].messages.back().text, "с подписью");
}

// --- The composer's attach menu ---

TEST(AttachHoverMenu, OpensWhileTheButtonOrTheMenuIsHovered) {
  Screen screen;
  // Takes a fresh dump for each call, so the answer fits the window as it is now. The space at the
  // end of the ids keeps longer ids from matching.
  const auto shows = [&](std::string_view id) { return screen.window->dump().find(id) != std::string::npos; };
  EXPECT_FALSE(shows("div#attach-hover-menu "));
  // The first flag tells the menu from the button, the second entering from leaving; this is the
  // pointer entering the button.
  screen.act([](ChatPreview& v, ViewContext& cx) { attach_menu_hover(v, 1, false, true, cx); });
  EXPECT_TRUE(shows("div#attach-hover-media "));
  EXPECT_TRUE(shows("div#attach-hover-file "));
  const std::string a11y = screen.window->dump_accessibility();
  EXPECT_NE(a11y.find("\"Фото или видео\""), std::string::npos);
  EXPECT_NE(a11y.find("\"Файл\""), std::string::npos);
  // From the button onto the menu: it stays; off both: it closes.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // Both events go into one update, leaving first. The window settles only after the menu counts
    // as hovered, so the short gap doesn't close it.
    attach_menu_hover(v, 1, false, false, cx);
    attach_menu_hover(v, 1, true, true, cx);
  });
  EXPECT_TRUE(shows("div#attach-hover-menu "));
  screen.act([](ChatPreview& v, ViewContext& cx) { attach_menu_hover(v, 1, true, false, cx); });
  EXPECT_FALSE(shows("div#attach-hover-menu "));
  // A hover of another chat's button opens nothing here.
  screen.act([](ChatPreview& v, ViewContext& cx) { attach_menu_hover(v, 2, false, true, cx); });
  // The hover was stored for chat 2, while the composer drawn is that of chat 1.
  EXPECT_FALSE(shows("div#attach-hover-menu "));
}

// --- Captions and shared-file navigation ---

TEST(SharedFileNavigation, DisabledWithoutALibraryNeighbour) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Without the media library's neighbours both buttons are disabled.
    for (const int offset : {-1, 1}) {
      const ui::IconButton button =
          shared_file_nav_button(v, cx, "shared-file-next", ui::IconName::ChevronRight, "Следующий файл", offset);
      EXPECT_TRUE(button.disabled);
      // Besides being disabled the button has no handler at all, so nothing could run by another
      // way.
      EXPECT_FALSE(button.on_click);
    }
  });
}

// --- Goldens ---

TEST(AttachDialogGolden, Layouts) {
  // Ten files make a list long enough to meet the dialog's height limit.
  std::vector<AttachmentItem> ten;
  // The sizes run from 1024 to 10240 bytes, so each row has its own name and size text, and a
  // swapped or repeated row changes the golden.
  for (int i = 0; i < 10; ++i) ten.push_back(document("файл-" + std::to_string(i) + ".pdf", 1'024U * (i + 1)));
  struct Case {
    const char* golden;
    std::vector<AttachmentItem> files;
  };
  // Picture cases differ in number and in the GIF name, and the long PDF name shows how a row
  // treats text wider than its space.
  const Case cases[] = {
      {"attach_dialog_one_jpeg", {picture("закат.jpg")}},
      {"attach_dialog_gif", {picture("ANIMATION.GIF")}},
      {"attach_dialog_three_photos", {picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}},
      {"attach_dialog_photo_and_pdf", {picture("a.jpg"), document("отчёт-за-декабрь-2026-года-финальный.pdf", 5'242'880)}},
      {"attach_dialog_ten_files", ten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Screen screen;
    screen.open(c.files);
    const std::string dump = screen.window->dump();
    // Only the dialog's part of the dump is compared, so changes elsewhere in the window don't
    // touch these goldens.
    quirn::TestWindow::expect_golden(c.golden, testing::dump_subtree(dump, "div#attach-modal-backdrop "));
    // The accessibility tree has its own golden, named with "_a11y": names and roles can change
    // while the drawn layout stays the same.
    quirn::TestWindow::expect_golden(std::string(c.golden) + "_a11y",
                                     testing::dump_subtree(screen.window->dump_accessibility(), "dialog #"));
  }
}

}  // namespace attach_dialog_test
}  // namespace veska::desktop::chat_preview
