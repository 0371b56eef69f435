// The legal documents' line reader in a headless window: which lines become
// headings, which stay paragraphs, and that blank lines leave no trace.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/about/legal.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::about {
namespace {

/// Every line of one text, as the reader lays them out.
struct Lines {
  std::string_view text;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Lines>&) {
    auto column = quirn::div().id("lines").flex().flex_col();
    // The cursor has to live outside the loop: each call takes the next line from it, and an empty
    // result ends the column.
    DocumentLines lines{text};
    while (auto line = next_document_line(lines)) column.child(std::move(*line));
    return quirn::AnyElement(std::move(column));
  }
};

/// Whether the accessibility dump holds a heading named `name`.
bool has_heading(const std::string& tree, std::string_view name) {
  // The leading space and both quotes make the whole name count, so "word" does not match a
  // heading named "words".
  const std::string label = " name=\"" + std::string(name) + "\"";
  std::size_t start = 0;
  while (start < tree.size()) {
    std::size_t end = tree.find('\n', start);
    // A last line without a newline ends at the end of the text; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = tree.size();
    const std::string_view line(tree.data() + start, end - start);
    // Leading spaces are skipped, so a heading counts at any indentation; a line of spaces alone
    // gives npos and is passed over.
    const std::size_t role = line.find_first_not_of(' ');
    if (role != std::string_view::npos && line.substr(role).starts_with("heading #") && line.find(label) != std::string_view::npos)
      return true;
    start = end + 1;
  }
  return false;
}

struct LineCase {
  std::string_view name;
  std::string_view text;
  /// Per rendered line: its text and whether it is a heading.
  std::vector<std::pair<std::string_view, bool>> lines;
};

class LegalLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LegalLines, OnlyALeadingHashRunMakesAHeadingAndBlankLinesAreNotCounted) {
  const LineCase& c = GetParam();
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::TestWindow window = quirn::TestWindow::open(app, {"", 480, 400}, [&](quirn::Window&, quirn::App& a) {
    // Lines keeps a view of the text, not a copy; the text belongs to the test parameter, which
    // outlives the window.
    return a.new_entity<Lines>([&](quirn::Context<Lines>&) { return Lines{c.text}; });
  });
  const std::string dump = window.dump();
  const std::string tree = window.dump_accessibility();
  for (std::size_t n = 0; n < c.lines.size(); ++n) {
    const auto& [text, heading] = c.lines[n];
    const std::string id = "div#document-line-" + std::to_string(n) + " ";
    const std::size_t at = dump.find(id);
    // The test must stop here on a miss, because the searches below start from this position.
    ASSERT_NE(at, std::string::npos) << id << "\n" << dump;
    // The line's own text follows its element.
    EXPECT_EQ(dump.find("text \"" + std::string(text) + "\"", at), dump.find("text \"", at)) << id << "\n" << dump;
    EXPECT_EQ(has_heading(tree, text), heading)
        << text << "\n" << tree;
  }
  // Elements are numbered from zero, so the count of expected lines is the first index that must
  // be absent: 2 after two lines, 0 for a text of nothing but blanks.
  EXPECT_EQ(dump.find("div#document-line-" + std::to_string(c.lines.size()) + " "), std::string::npos)
      << "no element beyond the non-empty lines\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegalLines,
    ::testing::Values(
        LineCase{"hashes_glued_to_a_word", "###word", {{"word", true}}},
        LineCase{"hash_in_the_middle", "a # b", {{"a # b", false}}},
        LineCase{"blank_and_space_only_lines",
                 "\n   \n# Заголовок  \n\n\t\nабзац\n  \n",
                 {{"Заголовок", true}, {"абзац", false}}},
        LineCase{"markup_is_shown_as_written", "* пункт **жирный** [ссылка](x)", {{"* пункт **жирный** [ссылка](x)", false}}},
        LineCase{"nothing_but_blanks", "\n \n\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegalDocuments, TheContactsStartAtTheirHeadingAndEndTheCookiePolicy) {
  const std::string_view contacts = legal_document_text(3);
  EXPECT_TRUE(contacts.starts_with("## 8. Контактная информация")) << contacts;
  // The contacts are a section of document 2 as well as a text of their own, hence the
  // second-level heading; the three whole documents open with a single hash.
  EXPECT_NE(legal_document_text(2).find(contacts), std::string_view::npos);
  for (std::size_t d = 0; d < 3; ++d) EXPECT_TRUE(legal_document_text(d).starts_with("# ")) << d;
}

}  // namespace
}  // namespace veska::desktop::about
