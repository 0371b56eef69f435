// Page 8 and its background presets: the SVG text each preset is drawn
// from, our rasteriser against librsvg on those texts, the swatch grid at
// both widths with its keys, the choices and the picture behind a chat, in
// the local example's headless window.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/appearance.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/svg.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace appearance_test {

using veska::desktop::testing::find_centre;

// Pins the generated text byte for byte, for one preset with a flat base and one with a gradient.
// A changed attribute order or number format fails here even where the picture would look the
// same.
TEST(BackgroundPresets, DocumentsAreTheTablesTexts) {
  const auto presets = BackgroundPreset::all();
  // Preset 0 has neither text nor picture at either size, so code that goes through the presets
  // must check before it dereferences.
  EXPECT_FALSE(presets[0].svg_text(k_background_size).has_value()) << "the plain default has no picture";
  EXPECT_FALSE(presets[0].render_svg(k_swatch_size).has_value());
  // The base colour comes first, then the 40 by 40 tile in full white, dimmed once by the opacity
  // of the rectangle it fills. The last piece has its own raw string delimiter because url(#p)
  // followed by a quote would end a plain one.
  EXPECT_EQ(*presets[2].svg_text(k_background_size),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="960" height="640">)"
            R"(<rect width="100%" height="100%" fill="#0b0d12"/>)"
            R"(<defs><pattern id="p" width="40" height="40" patternUnits="userSpaceOnUse"><g fill="white">)"
            R"(<path d="M20 0L40 20 20 40 0 20Z"/></g></pattern></defs>)"
            R"svg(<rect width="100%" height="100%" fill="url(#p)" opacity="0.06"/></svg>)svg");
  // At 180° the half length is (120 + sin π · 160) / 2, about 60, around the centre (80, 60),
  // which gives a line from (80, 0) to (80, 120). In doubles sin π is about 1.2e-16 and not zero,
  // hence the tiny offsets in x1, y1 and x2.
  EXPECT_EQ(*presets[6].svg_text(k_swatch_size),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120">)"
            R"(<defs><linearGradient id="g" gradientUnits="userSpaceOnUse" x1="79.99999999999999" y1="-0.000000000000007105427357601002" x2="80.00000000000001" y2="120">)"
            R"(<stop offset="0%" stop-color="#0a192f"/><stop offset="35%" stop-color="#112d4e"/>)"
            R"(<stop offset="50%" stop-color="#0f3460"/><stop offset="65%" stop-color="#112d4e"/>)"
            R"(<stop offset="100%" stop-color="#0a192f"/></linearGradient></defs>)"
            R"svg(<rect width="100%" height="100%" fill="url(#g)"/>)svg"
            R"(<defs><pattern id="p" width="48" height="10" patternUnits="userSpaceOnUse"><g fill="white">)"
            R"(<path d="M0 5Q12 0 24 5T48 5" fill="none" stroke="white" stroke-width=".6"/></g></pattern></defs>)"
            R"svg(<rect width="100%" height="100%" fill="url(#p)" opacity="0.15"/></svg>)svg")
      << "180° runs from the top edge to the bottom edge as far as sin π lets it; the shortest forms of the numbers";

  // Neon at background size: h = (cos 45° · 640 + sin 45° · 960) / 2 ≈ 565.69.
  const auto line = background_gradient_line(135, k_background_size);
  // The centre is (480, 320), and 565.69 along 45° moves 400 on both axes: 480 - 400 = 80 and 320
  // - 400 = -80 for the start, 880 and 720 for the end. Outside the canvas is right here, as the
  // line has to reach the corners' colours.
  EXPECT_NEAR(line[0], 80, 1e-9);
  EXPECT_NEAR(line[1], -80, 1e-9);
  EXPECT_NEAR(line[2], 880, 1e-9);
  EXPECT_NEAR(line[3], 720, 1e-9);
  const std::string neon = *presets[1].svg_text(k_background_size);
  // The expected y1 is written from the computed value and not as a literal -80, since rounding
  // may leave it a hair off. This ties the document to the same line and the same number writer.
  EXPECT_NE(neon.find(R"(" y1=")" + svg_number(line[1]) + R"(")"), std::string::npos) << neon;

  // Numbers are written with the fewest digits that read back as the same double, and without an
  // exponent: 1e-17 is spelled out in full, and 0.1 + 0.2 keeps its last digit 4.
  struct Number {
    double value;
    std::string_view text;
  };
  for (const Number& n : {Number{960, "960"}, Number{0.06, "0.06"}, Number{-80.5, "-80.5"}, Number{1e-17, "0.00000000000000001"},
                          Number{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(svg_number(n.value), n.text);
  }
}

// Reads the bytes unchanged, which the binary mode ensures. A file that can't be opened gives an
// empty vector and no error of its own.
std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// librsvg is the oracle: every preset's text at both sizes, drawn by it and
// by our rasteriser, differs by at most 2/255 a channel on average.
TEST(BackgroundPresets, OurPicturesMatchLibrsvg) {
  // The process id keeps runs at the same time out of each other's files. A failed ASSERT below
  // returns before the directory is removed, so the SVG of the failing preset stays there to look
  // at.
  const auto directory = std::filesystem::temp_directory_path() / ("veska-presets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto presets = BackgroundPreset::all();
  // Starts at 1 because preset 0 has no text, and the text is dereferenced without a check below.
  for (std::size_t i = 1; i < presets.size(); ++i) {
    for (const quirn::Size size : {k_background_size, k_swatch_size}) {
      SCOPED_TRACE(std::string(presets[i].name) + " at " + std::to_string(static_cast<int>(size.width)));
      const std::string text = *presets[i].svg_text(size);
      const auto source = directory / (std::to_string(i) + ".svg");
      const auto png = directory / (std::to_string(i) + ".png");
      // The stream is a temporary, destroyed at the end of this statement. The file is therefore
      // flushed and closed before the converter opens it.
      std::ofstream(source, std::ios::binary) << text;
      const std::string command = "rsvg-convert '" + source.string() + "' -o '" + png.string() + "'";
      // Needs rsvg-convert on the search path. Without it the test fails here and doesn't pass
      // unnoticed.
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const auto reference = imaging::decode_image(read_all(png));
      ASSERT_TRUE(reference.has_value()) << reference.error().message;
      const auto width = static_cast<std::uint32_t>(size.width);
      const auto height = static_cast<std::uint32_t>(size.height);
      // Equal dimensions come first: the loop below compares by byte offset, which means the same
      // pixel in both buffers just when the rows have the same length.
      ASSERT_EQ(reference->width, width);
      ASSERT_EQ(reference->height, height);
      // Our side draws from the same string that was written to the file, so a difference comes
      // from the drawing and not from the text.
      const auto ours = imaging::SvgDocument::parse(text)->render_bgra(width, height);
      ASSERT_TRUE(ours.has_value()) << ours.error().message;
      const std::vector<std::uint8_t>& theirs = reference->frames[0].bgra;
      ASSERT_EQ(ours->size(), theirs.size());
      double error = 0;
      // Four bytes a pixel: the inner loop sums the differences of blue, green and red, and alpha
      // is checked apart, since averaging it in would make the colours look closer than they are.
      for (std::size_t p = 0; p < theirs.size(); p += 4) {
        for (std::size_t c = 0; c < 3; ++c) error += std::abs(int{(*ours)[p + c]} - int{theirs[p + c]});
        EXPECT_EQ((*ours)[p + 3], 255) << "the base layer covers the canvas";
        // One report is enough; without the break a transparent picture would add a failure for
        // thousands of pixels.
        if ((*ours)[p + 3] != 255) break;
      }
      // The divisor counts colour channels. A 160 by 120 swatch has 76800 bytes, so 19200 pixels
      // and 57600 channels, and its summed difference may reach 115200.
      EXPECT_LE(error / static_cast<double>(theirs.size() / 4 * 3), 2.0);
    }
  }
  std::filesystem::remove_all(directory);
}

// The eight swatches are numbered row by row, so up and down step by the row length while left and
// right step by one. Moves past an end stop at 0 or 7 and don't wrap: down from 5 in rows of four
// would be 9 and gives 7, up from 2 would be -2 and gives 0.
TEST(BackgroundPresets, SwatchKeys) {
  struct Case {
    std::string_view key;
    std::size_t from, per_row;
    // Unset means that the key is not the grid's and goes on to whoever else listens; it differs
    // from staying put, as right at 7 does.
    std::optional<std::size_t> to;
  };
  const Case cases[] = {
      {"down", 5, 4, 7}, {"up", 2, 4, 0},  {"up", 6, 4, 2},    {"right", 7, 4, 7},     {"left", 0, 2, 0},
      {"down", 1, 4, 5}, {"down", 1, 2, 3}, {"down", 6, 2, 7}, {"up", 1, 2, 0},        {"home", 5, 4, 0},
      {"end", 2, 2, 7},  {"enter", 2, 4, std::nullopt},     {"a", 2, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(background_swatch_for_key(c.key, {}, c.from, c.per_row), c.to) << c.key << " from " << c.from;
  }
  for (const quirn::Modifiers held : {quirn::Modifiers{.shift = true}, quirn::Modifiers{.control = true},
                                      quirn::Modifiers{.alt = true}, quirn::Modifiers{.platform = true},
                                      quirn::Modifiers{.function = true}}) {
    // Without a modifier this same call gives 5, as the table above shows, so the empty answer is
    // due to the held key alone. The modifiers are tried one at a time.
    EXPECT_FALSE(background_swatch_for_key("down", held, 1, 4).has_value());
  }
}

// The fixed account and clock keep the golden dumps the same whenever and wherever they are taken.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The local example with the settings open on page 8, nothing animated.
struct Page {
  // The order of these members matters: the app is created from the platform, and the window,
  // declared last, is destroyed first while both are still there.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  // Filled in by the callback that opens the window; `update` and `page` can be used from then on.
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  explicit Page(float width = 1280) {
    // Comes before the window is opened, because opening it builds the view.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", width, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    // Animations go off before the settings open, so that no dump catches a transition halfway.
    // The page is selected after the window it belongs to has been opened.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_appearance_page, window->window(), cx);
    });
    settle();
  }
  // Looks the state up anew at each call. Don't keep the reference over an update that emplaces
  // the appearance state again, as the last test does.
  const AppearancePage& page() const { return *app->read(view).settings->appearance; }
  // Pending work runs first, so that the drawing and the dump show its results.
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  // Swatch ids run on over the kinds, eight to a kind: kind 1, index 3 is background-11. The space
  // at the end of the search text keeps background-1 from matching background-11. False means that
  // the swatch isn't in the dump, which callers have to check.
  bool click_swatch(std::size_t kind, std::size_t index) {
    const auto at = find_centre(settle(), "div#background-" + std::to_string(kind * 8 + index) + " ");
    if (!at) return false;
    window->click(*at);
    settle();
    return true;
  }
};

TEST(AppearancePage, PageGoldens) {
  quirn::GoldenLog log;
  {
    Page page;
    log.add("1280 px: two rows of four a kind", page.settle());
    log.add("1280 px, accessibility", page.window->dump_accessibility());
    ASSERT_TRUE(page.click_swatch(k_chat_background, 3));
    log.add("1280 px, Космос chosen for chats", page.window->dump());
  }
  {
    // Just below the width of 465 at which the grid changes; the next test pins that boundary.
    Page page(464.9F);
    log.add("464.9 px: four rows of two a kind", page.settle());
    log.add("464.9 px, accessibility", page.window->dump_accessibility());
  }
  quirn::TestWindow::expect_golden("appearance_pages", log.text());
}

TEST(AppearancePage, TheGridFollowsTheWindowsWidthAndItsKeysMoveByARow) {
  struct Case {
    float width;
    std::size_t sections;
    std::size_t down_from_one;
  };
  // 465 itself still has the wide layout. Down from swatch 1 adds a row: 1 + 4 = 5 in the wide
  // grid, 1 + 2 = 3 in the narrow one.
  for (const Case c : {Case{1280, 4, 5}, Case{465, 4, 5}, Case{464.9F, 8, 3}}) {
    SCOPED_TRACE(c.width);
    Page page(c.width);
    const std::string dump = page.settle();
    for (std::size_t s = 0; s < 8; ++s) {
      // Compares two truth values, so a section that should be absent but is drawn fails just as a
      // missing one does.
      EXPECT_EQ(dump.find("div#preference-section-" + std::to_string(s) + " ") != std::string::npos, s < c.sections)
          << "section " << s;
    }
    // The click also brings the keyboard to the grid, which the keystrokes below rely on.
    ASSERT_TRUE(page.click_swatch(k_chat_background, 1));
    EXPECT_EQ(page.page().selected[0], 1U);
    page.window->keystroke("down");
    page.settle();
    EXPECT_EQ(page.page().selected[0], c.down_from_one);
    EXPECT_EQ(page.page().selected[1], 0U) << "the voice rooms' choice stays";
    // A plain down would still move from here, 5 to 7 or 3 to 5, so an unchanged choice shows that
    // the modifier was noticed.
    page.window->keystroke("shift-down");
    page.settle();
    EXPECT_EQ(page.page().selected[0], c.down_from_one) << "a held modifier passes the key on";
    page.window->keystroke("end");
    page.settle();
    EXPECT_EQ(page.page().selected[0], 7U);
  }
}

TEST(AppearancePage, AChoiceIsDrawnOnceAndLiesBehindTheChat) {
  Page page;
  EXPECT_FALSE(page.page().background_images[0].has_value());
  ASSERT_TRUE(page.click_swatch(k_chat_background, 4));
  ASSERT_TRUE(page.page().background_images[0].has_value());
  // The id stands for one drawn picture; a redraw would show as a new id even if the pixels were
  // equal.
  const std::uint64_t drawn = page.page().background_images[0]->id();
  ASSERT_TRUE(page.click_swatch(k_chat_background, 4));
  EXPECT_EQ(page.page().background_images[0]->id(), drawn) << "choosing the chosen preset again draws nothing new";
  EXPECT_FALSE(page.page().background_images[1].has_value()) << "the voice rooms keep the plain default";

  // The pane is visible once the settings are closed and a chat is selected; notify asks for the
  // redraw after the direct assignment.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    close_settings(v, page.window->window(), cx);
    v.selected_chat = 0;
    cx.notify();
  });
  const std::string dump = page.settle();
  const std::size_t pane = dump.find("div#chat-pane ");
  ASSERT_NE(pane, std::string::npos) << dump;
  // The pane's first child is the picture, drawn over the whole pane.
  const std::string pane_line = dump.substr(pane, dump.find('\n', pane) - pane);
  // A search back from position 0 is a test for the beginning of the line. The pane ends at 424 +
  // 848 = 1272 and 8 + 784 = 792, which leaves 8 pixels in the 1280 by 800 window.
  ASSERT_EQ(pane_line.rfind("div#chat-pane 424,8 848x784 ", 0), 0U) << pane_line;
  // Steps over the line break and the indentation to the first word of the following line, where a
  // first child is listed.
  const std::size_t next = dump.find_first_not_of(' ', pane + pane_line.size() + 1);
  EXPECT_EQ(dump.substr(next, 21), "img 424,8 848x784 dra") << dump.substr(pane, 400);

  page.update([&](ChatPreview& v, ViewContext& cx) {
    open_settings(v, page.window->window(), cx);
    select_settings_page(v, k_appearance_page, page.window->window(), cx);
  });
  ASSERT_TRUE(page.click_swatch(k_chat_background, 0));
  EXPECT_FALSE(page.page().background_images[0].has_value()) << "the plain default takes the picture away";
}

TEST(AppearancePage, TheSwatchesAreDrawnWhenThePageIsFirstShown) {
  Page page;
  // Gathers the ids of the images that are set, in swatch order, so comparing two results checks
  // both which ones exist and that they are the same pictures.
  auto drawn = [&] {
    std::vector<std::uint64_t> ids;
    for (const auto& image : page.page().swatch_images) {
      if (image) ids.push_back(image->id());
    }
    return ids;
  };
  // The state as sign-in builds it, with no page shown.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    // The constructor has already shown the page once, so its state is replaced by a fresh one
    // while the settings are closed; otherwise the swatches would be there from the start.
    close_settings(v, page.window->window(), cx);
    v.settings->appearance.emplace(AppearancePage::create(cx.app()));
  });
  page.settle();
  EXPECT_TRUE(drawn().empty()) << "nothing drawn before the page is shown";

  page.update([&](ChatPreview& v, ViewContext& cx) {
    open_settings(v, page.window->window(), cx);
    select_settings_page(v, k_appearance_page, page.window->window(), cx);
  });
  const std::string shown = page.settle();
  const std::vector<std::uint64_t> first = drawn();
  EXPECT_EQ(first.size(), k_background_preset_count - 1) << "every preset but the plain default";

  // Going to another page and back is what would draw the swatches a second time if the images
  // were not kept in the state.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_general_page, page.window->window(), cx);
  });
  page.settle();
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_appearance_page, page.window->window(), cx);
  });
  EXPECT_EQ(page.settle(), shown) << "the page comes back as it was";
  EXPECT_EQ(drawn(), first) << "a later visit draws nothing new";
}

}  // namespace appearance_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
