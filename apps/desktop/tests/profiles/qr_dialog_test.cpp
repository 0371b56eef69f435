// The QR dialog over the local example in a headless window: which texts
// open it, the card it draws (its code's size, cells and reveal), copying
// the code to the clipboard, saving it through the save prompt, and a
// saved picture read back by a real QR reader (zbarimg).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dump_support.hpp"
#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/qr_image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::qr_dialog_test {
namespace {

namespace fs = std::filesystem;
using namespace profiles;
using media::downloads::DownloadsSandbox;

// CardDumps spells this title out again to find the dialog in the accessibility dump, so a change
// here has to be made there too, or that lookup misses.
constexpr std::string_view k_title = "QR-код профиля";
constexpr std::string_view k_caption = "Отсканируйте код, чтобы получить ник.";

/// A text of `bytes` UTF-8 bytes: Cyrillic letters, and "@" first when the
/// count is odd.
std::string cyrillic_text(std::size_t bytes) {
  // The letters below take two bytes each, so an odd count needs one single-byte character, or the
  // loop would overshoot by one. For 1 the text is "@" and the loop does not run; for 300 it is
  // 150 letters.
  std::string text = bytes % 2 == 1 ? "@" : "";
  static constexpr std::array<std::string_view, 6> k_letters{"ж", "ё", "Щ", "я", "Ю", "б"};
  for (std::size_t i = 0; text.size() < bytes; ++i) text += k_letters[i % k_letters.size()];
  return text;
}

/// The local example in a headless window of `width` × `height`, without
/// animations unless asked for.
struct Screen {
  // The window callback creates the view and stores it in `view`, so the update that sets the
  // animation flag has to come after the window is opened. The flag is set before the first run to
  // idle.
  explicit Screen(float width = 1280, float height = 800, bool animate = false)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // EXPECT, not ASSERT: a fatal assertion returns from its function, which gtest does not
    // support in a constructor.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", width, height}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view({}, cx); });
      return view;
    }));
    app->update_entity(view, [animate](ChatPreview& v, ViewContext&) { v.animations_enabled = animate; });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  [[nodiscard]] const std::optional<QrDialog>& dialog() const { return read().profiles->qr_dialog; }
  // Opens the dialog with the shared title and caption through `open_qr_dialog`, in this screen's
  // own window unless `in` names another one. A text that does not fit is no error here; callers
  // look at `dialog()` to see what happened.
  void open(std::string text, quirn::TestWindow* in = nullptr) {
    quirn::Window& target = (in != nullptr ? *in : *window).window();
    update([&](ChatPreview& v, ViewContext& cx) {
      open_qr_dialog(v, std::string(k_title), std::move(text), std::string(k_caption), target, cx);
    });
    window->run_until_idle();
  }
  // Clicks the centre of an element, taking its place from the text dump. A line
  // "div#save-qr-image 10,20 100x30" gives a click at 60,35. The space after the id keeps a longer
  // id with the same start from matching. A failed ASSERT leaves just this helper; the calling
  // test goes on.
  void click(std::string_view id) {
    const std::string dump = window->dump();
    const std::string line = "div#" + std::string(id) + " ";
    const std::size_t at = dump.find(line);
    ASSERT_NE(at, std::string::npos) << id;
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + at + line.size(), "%f,%f %fx%f", &x, &y, &w, &h), 4) << id;
    window->click({x + w / 2, y + h / 2});
    window->run_until_idle();
  }
  [[nodiscard]] std::string status_line() const {
    return testing::dump_subtree(window->dump(), "div#qr-status ");
  }
  /// The save prompt asked for, once the folder job ran.
  std::optional<quirn::TestPlatform::NewPathPrompt> take_prompt() {
    window->run_until_idle();
    EXPECT_EQ(platform->new_path_prompts().size(), 1U) << "one save prompt";
    // The EXPECT above does not stop the function, so this check keeps `front()` off an empty
    // queue.
    if (platform->new_path_prompts().empty()) return std::nullopt;
    auto prompt = std::move(platform->new_path_prompts().front());
    // Taken out of the queue, so that the next save in the same test again finds exactly one
    // prompt.
    platform->new_path_prompts().pop_front();
    return prompt;
  }

  // The order of these members matters: `app` is built from `platform`, and since members are
  // destroyed in reverse, the window goes before the view handle, the app and the platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

/// Whether the window painted `quad` in the code's dark colour.
bool dark_module(const quirn::QuadInstance& quad) {
  // The expected colour goes through the same conversion to GPU form as a painted background,
  // which is why the floats below can be compared exactly.
  const quirn::GpuBackground dark = quirn::GpuBackground::from(quirn::solid_background(qr_dark_color()));
  const quirn::GpuColor& a = quad.background.solid;
  return quad.background.tag == dark.tag && a.h == dark.solid.h && a.s == dark.solid.s && a.l == dark.solid.l &&
         a.a == dark.solid.a;
}

// Counts by colour over the whole window, not just inside the card. The comparisons with
// `dark_modules` hold as long as a dark module is one quad and nothing else is painted in that
// colour.
std::size_t dark_quads(const quirn::TestWindow& window) {
  std::size_t count = 0;
  for (const auto& quad : window.scene().quads()) count += dark_module(quad) ? 1 : 0;
  return count;
}

std::size_t dark_modules(const imaging::QrMatrix& code) {
  std::size_t count = 0;
  // Adds up the cell values themselves, which counts the dark cells because a dark one is stored
  // as 1 and a light one as 0.
  for (const std::uint8_t module : code.modules()) count += module;
  return count;
}

/// What zbarimg reads from the picture at `path`, byte for byte.
std::string scanned_text(const fs::path& path) {
  // `--raw` leaves out the symbol type before the data and `-Sbinary` asks for the bytes
  // unconverted, so callers can compare the whole output. The quotes keep a path with a space,
  // such as "Veska QR.png", in one argument.
  const std::string command = "zbarimg --raw -q -Sbinary '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Failures come back as a text in brackets, so the caller's EXPECT_EQ fails and shows the
  // reason.
  if (pipe == nullptr) return "(zbarimg did not start)";
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  // `pclose` waits for the program and returns a wait status, not an exit code. WEXITSTATUS has a
  // meaning only after a normal exit, hence the order of the two checks. The message prints the
  // raw status: on Linux, exit code 4 shows as 1024.
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(zbarimg found no code: " + std::to_string(status) + ")";
  return out;
}

TEST(QrDialog, OpensForTextsUpToVersionFortyAndNothingHappensForOneByteMore) {
  // Lower-case letters go as bytes: version 40 at level M holds 2,331 of them.
  Screen screen;
  // `modules` is the code's side in cells, 17 + 4 × version: 21 for version 1 and 177 for version
  // 40. It is not looked at when the dialog stays closed.
  struct Case {
    std::size_t bytes;
    bool opens;
    int modules;
  };
  for (const Case c : {Case{1, true, 21}, Case{2331, true, 177}, Case{2332, false, 0}}) {
    SCOPED_TRACE(c.bytes);
    // Clears the dialog by hand, because a text that does not fit leaves an open dialog alone:
    // without this, the 2,332-byte case would still find the one from 2,331 bytes.
    screen.update([](ChatPreview& v, ViewContext& cx) {
      v.profiles->qr_dialog.reset();
      cx.notify();
    });
    screen.window->run_until_idle();
    // Read before opening, since the card takes the focus; the dialog has to remember this earlier
    // element to give the focus back on closing.
    const auto focus_before = screen.window->cx().focused();
    screen.open(std::string(c.bytes, 'a'));
    ASSERT_EQ(screen.dialog().has_value(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(screen.window->dump().find("profile-qr"), std::string::npos) << "no card, no message";
      continue;
    }
    const QrDialog& dialog = *screen.dialog();
    EXPECT_EQ(dialog.code->size(), c.modules);
    EXPECT_EQ(dialog.title, k_title);
    EXPECT_EQ(dialog.caption, k_caption);
    EXPECT_EQ(dialog.text, std::string(c.bytes, 'a'));
    EXPECT_FALSE(dialog.status.has_value());
    EXPECT_EQ(dialog.window, window_identity(screen.window->window()));
    EXPECT_EQ(dialog.restore_element, focus_before);
    EXPECT_TRUE(screen.window->is_focused(dialog.focus->focus)) << "the card takes the focus";
  }
  // A text that does not fit leaves an open dialog as it was.
  screen.open("@irina");
  // One byte over the limit, while the "@irina" dialog is open.
  screen.open(std::string(2332, 'a'));
  ASSERT_TRUE(screen.dialog().has_value());
  EXPECT_EQ(screen.dialog()->text, "@irina");
  // A one-character nickname's picture is 290 px a side.
  const auto png = imaging::render_qr_png(*imaging::encode_qr("@"));
  ASSERT_TRUE(png.has_value());
  // A version 1 code has 21 cells and a quiet zone of 4 on both sides, 29 in all; at 10 px a cell
  // that makes 290.
  EXPECT_EQ(imaging::read_size(*png), (std::pair<std::uint32_t, std::uint32_t>{290, 290}));
}

TEST(QrDialog, TheCardsCodeSideCellsAndOffsetsFollowTheWindow) {
  // The code box is the viewport less the card's frame, 112 to 236 px; its
  // cells are whole pixels with room for the quiet zone, the grid centred.
  struct Case {
    float width, height;
    float side;
  };
  // The two windows reach both ends of the range: the large one gives the widest box, the small
  // one the narrowest.
  for (const Case c : {Case{1280, 800, 236}, Case{300, 300, 112}}) {
    SCOPED_TRACE(c.width);
    Screen screen(c.width, c.height);
    screen.open("@a");
    const std::string dump = screen.window->dump();
    ASSERT_NE(dump.find("div#profile-qr "), std::string::npos);
    const std::string box = testing::dump_subtree(dump, "canvas ");
    float x = 0, y = 0, w = 0, h = 0;
    // Reads the box as it was laid out, so the squares below are worked out from the real position
    // and not from an assumed one.
    ASSERT_EQ(std::sscanf(box.c_str(), "canvas %f,%f %fx%f", &x, &y, &w, &h), 4) << box;
    EXPECT_EQ(w, c.side);
    EXPECT_EQ(h, c.side);
    // Every dark module is painted, at full size, where the cells say.
    const auto& code = *screen.dialog()->code;
    // The last argument is the reveal's progress; 1 asks for the finished picture, which matches a
    // screen without animations.
    const auto squares = qr_code_squares(code, {{x, y}, {w, h}}, 1);
    const std::size_t dark = dark_modules(code);
    // Fatal, because `front()` below needs at least one square.
    ASSERT_EQ(squares.size(), dark);
    // 29 is the 21 cells plus 4 of quiet zone on both sides. A side of 236 gives 8.13, so cells of
    // 8 px; 112 gives 3.86, so cells of 3 px.
    const float cell = std::floor(c.side / 29);
    EXPECT_EQ(squares.front().size.width, cell);
    // The first square is the corner of a finder pattern, which is dark, so its left edge is the
    // grid's. For 236 the offset is (236 − 168) / 2 = 34; for 112 it is (112 − 63) / 2 = 24.5,
    // rounded down to 24.
    EXPECT_EQ(squares.front().origin.x, x + std::floor((c.side - 21 * cell) / 2));
    EXPECT_EQ(dark_quads(*screen.window), dark);
  }
}

TEST(QrDialog, TheRevealGrowsTheCodeFromItsCentreOver500Milliseconds) {
  Screen screen(1280, 800, true);
  screen.open("@a");
  const std::size_t dark = dark_modules(*screen.dialog()->code);
  // Drawn before the test clock is moved on, so the reveal is still under way.
  screen.window->draw();
  EXPECT_LT(dark_quads(*screen.window), dark) << "the corners wait";
  // 600 ms is past the 500 ms of the reveal. The run to idle and the new draw have to follow,
  // since the quads are counted in the last painted scene.
  screen.platform->advance_clock(std::chrono::milliseconds(600));
  screen.window->run_until_idle();
  screen.window->draw();
  EXPECT_EQ(dark_quads(*screen.window), dark) << "every module once the reveal is over";
}

TEST(QrDialog, TheCardBelongsToTheWindowItOpenedIn) {
  Screen screen;
  // The second window shows the same view entity, so both read the same `qr_dialog`. Just the
  // window identity stored in the dialog tells them apart.
  quirn::TestWindow other =
      quirn::TestWindow::open(screen.app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return screen.view; });
  other.run_until_idle();
  screen.open("@irina");
  other.draw();
  EXPECT_NE(screen.window->dump().find("div#profile-qr "), std::string::npos);
  EXPECT_EQ(other.dump().find("profile-qr"), std::string::npos) << "another window draws no card";
  // Escape there closes nothing; here it closes the card and gives the focus back.
  screen.update([&](ChatPreview& v, ViewContext& cx) { EXPECT_FALSE(close_dialog_in(v, other.window(), cx)); });
  EXPECT_TRUE(screen.dialog().has_value());
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.dialog().has_value());
  // The backdrop closes it too.
  screen.open("@irina");
  // A point near the window's corner, outside the centred card, so the click lands on the
  // backdrop.
  screen.window->click({4, 4});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.dialog().has_value());
}

TEST(QrDialog, CopyPutsThePngOnTheClipboardOrSaysItFailed) {
  Screen screen;
  screen.open("@irina");
  screen.click("copy-qr-image");
  EXPECT_EQ(screen.dialog()->status, k_qr_copied_text);
  EXPECT_NE(screen.status_line().find(std::string(k_qr_copied_text)), std::string::npos) << screen.status_line();
  const auto clipboard = screen.platform->read_from_clipboard();
  ASSERT_TRUE(clipboard.has_value());
  // The same picture is offered in two formats, PNG first and BMP second; the checks below rely on
  // that order.
  ASSERT_EQ(clipboard->entries.size(), 2U);
  const auto* png = std::get_if<quirn::ClipboardImage>(&clipboard->entries[0]);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->format, quirn::ImageFormat::Png);
  // Compared with a fresh rendering of the dialog's code, so rendering the same code twice has to
  // give the same bytes.
  EXPECT_EQ(png->bytes, *imaging::render_qr_png(*screen.dialog()->code));
  EXPECT_EQ(std::get<quirn::ClipboardImage>(clipboard->entries[1]).format, quirn::ImageFormat::Bmp);

  // A code that makes no picture: the copy fails and says so until the next try.
  screen.update([](ChatPreview& v, ViewContext&) {
    // Swaps in a matrix of size 0 while the dialog stays open with its "copied" status, so the
    // failed copy also has to replace an earlier success.
    v.profiles->qr_dialog->code = std::make_shared<const imaging::QrMatrix>(0, std::vector<std::uint8_t>{});
  });
  screen.click("copy-qr-image");
  EXPECT_EQ(screen.dialog()->status, k_qr_copy_failed_text);
  EXPECT_NE(screen.status_line().find(std::string(k_qr_copy_failed_text)), std::string::npos);
}

TEST(QrDialog, SaveAsksWhereWritesThePngAndRemembersTheFolder) {
  // Declared before the screen, so the sandbox outlives the application that writes into it.
  DownloadsSandbox box;
  Screen screen;
  screen.open("@irina");
  // Gives the dialog a status first; otherwise the cancelled step could not show that an earlier
  // status stays.
  screen.click("copy-qr-image");

  // One round of the save prompt: `folder` is what the prompt has to offer when it opens, `status`
  // what the dialog shows after the answer. `answer` is a function, so the value to send is built
  // when its step runs.
  struct Step {
    std::string name;
    std::function<quirn::NewPathAnswer()> answer;
    std::string folder;
    std::optional<std::string_view> status;
  };
  const fs::path chosen = box.root() / "коды" / "Veska QR.png";
  fs::create_directories(chosen.parent_path());
  // The steps share one dialog and build on each other. A cancelled or failed prompt leaves the
  // downloads folder on offer; the first successful save changes it to the chosen file's folder,
  // which the last two steps expect.
  const Step steps[] = {
      {"cancelled: the earlier status stays", [] { return quirn::NewPathAnswer(std::nullopt); },
       box.downloads().string(), k_qr_copied_text},
      {"the prompt could not open",
       [] { return quirn::NewPathAnswer(std::unexpected(quirn::Error(std::string("no dialogs")))); },
       box.downloads().string(), k_qr_save_prompt_failed_text},
      {"saved", [&] { return quirn::NewPathAnswer(chosen.string()); }, box.downloads().string(), k_qr_saved_text},
      {"saved again: the folder of the last save is offered",
       [&] { return quirn::NewPathAnswer(chosen.string()); }, chosen.parent_path().string(), k_qr_saved_text},
      {"a folder that does not exist", [&] { return quirn::NewPathAnswer((box.root() / "нет" / "a.png").string()); },
       chosen.parent_path().string(), k_qr_save_failed_text},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    screen.click("save-qr-image");
    auto prompt = screen.take_prompt();
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(prompt->directory, step.folder);
    EXPECT_EQ(prompt->suggested_name, std::optional<std::string>(std::string(k_qr_file_name)));
    // The answer is just handed over here; the run to idle lets the view take it and finish the
    // save before the status is read.
    prompt->answer.send(step.answer());
    screen.window->run_until_idle();
    EXPECT_EQ(screen.dialog()->status, step.status);
  }
  // Read after the failed last step, which also shows that the failure left the earlier file
  // whole.
  EXPECT_EQ(scanned_text(chosen), "@irina");
  EXPECT_EQ(DownloadsSandbox::temporary_files(chosen.parent_path()), 0U);
  // The mask keeps the nine permission bits and drops special ones such as set-user-ID. What
  // remains has to be 0644.
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(QrDialog, ClosedOrReplacedDuringTheSaveTheFileIsWrittenAndNoStatusAppears) {
  DownloadsSandbox box;
  Screen screen;
  // `meanwhile` runs between the prompt's opening and its answer, when the save is pending and its
  // dialog can still go away.
  struct Case {
    std::string name;
    std::function<void(Screen&)> meanwhile;
  };
  const Case cases[] = {
      {"closed", [](Screen& s) { s.window->keystroke("escape"); }},
      {"replaced by another code", [](Screen& s) { s.open("@boris"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.open("@irina");
    screen.click("save-qr-image");
    auto prompt = screen.take_prompt();
    ASSERT_TRUE(prompt.has_value());
    c.meanwhile(screen);
    screen.window->run_until_idle();
    const fs::path chosen = box.root() / (c.name + ".png");
    // The dialog that asked is gone by now, yet the file has to appear: the save cannot depend on
    // the view still holding that dialog's code.
    prompt->answer.send(quirn::NewPathAnswer(chosen.string()));
    screen.window->run_until_idle();
    EXPECT_TRUE(fs::exists(chosen));
    // True just for the replaced case; after Escape there is no dialog to look at.
    if (screen.dialog()) {
      EXPECT_EQ(screen.dialog()->text, "@boris");
      EXPECT_FALSE(screen.dialog()->status.has_value()) << "an earlier dialog's save never reaches a newer one";
    }
    EXPECT_EQ(screen.status_line().find(std::string(k_qr_saved_text)), std::string::npos);
  }
}

TEST(QrDialog, ASavedPictureReadsBackExactly) {
  DownloadsSandbox box;
  // One byte is "@" alone; 300 and 2,000 are 150 and 1,000 two-byte letters. No window is
  // involved: the text is encoded, written and scanned directly.
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{300}, std::size_t{2000}}) {
    SCOPED_TRACE(bytes);
    const std::string text = cyrillic_text(bytes);
    ASSERT_EQ(text.size(), bytes);
    const auto code = imaging::encode_qr(text);
    ASSERT_TRUE(code.has_value());
    const fs::path path = box.root() / ("code-" + std::to_string(bytes) + ".png");
    ASSERT_TRUE(write_qr_png(*code, path));
    EXPECT_EQ(scanned_text(path), text);
  }
}

TEST(QrDialog, CardDumps) {
  Screen screen;
  screen.open("@irina");
  // Copying first puts the status line into both golden dumps.
  screen.click("copy-qr-image");
  const std::string card = testing::renumbered_dump(testing::dump_subtree(screen.window->dump(), "div#profile-qr "));
  quirn::TestWindow::expect_golden("qr_card", card);
  const std::string accessibility = screen.window->dump_accessibility();
  quirn::TestWindow::expect_golden(
      "qr_card_a11y", testing::renumbered_dump(testing::dump_subtree(accessibility, "name=\"QR-код профиля\"")));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::qr_dialog_test
