// The input-diagnostics action through a headless window: where the focus is,
// the focused node's role and the text runs go into input-accessibility.json,
// the composer's text and the interface's labels never do, and every capture
// replaces the file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::diagnostics::input_diagnostics_test {
namespace {

using chat_preview::ChatPreview;
using chat_preview::ViewContext;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct InputScreen {
  InputScreen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    chat_preview::NewViewArgs args;
    args.preview_account = chat_preview::PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    window->run_until_idle();
  }
  ~InputScreen() {
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
  }
  void focus(const quirn::Entity<ui::TextInput>& input) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      self.request_focus(input);
      cx.notify();
    });
    window->run_until_idle();
  }
  std::string capture() {
    EXPECT_TRUE(window->cx().dispatch_action(chat_preview::CaptureInputDiagnostics{}));
    window->run_until_idle();
    return read_file(report);
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
  std::filesystem::path report = input_diagnostics_path(diagnostics_base().value());
};

TEST(InputDiagnostics, WritesFocusFactsAndNoTexts) {
  InputScreen screen;
  std::filesystem::remove(screen.report);
  screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext& cx) {
    chat_preview::reading::select_chat(self, 1, cx);
  });
  const quirn::Entity<ui::TextInput> composer = screen.app->read(screen.view).chats[1].composer;
  screen.focus(composer);
  screen.window->type_text("секрет");
  ASSERT_EQ(screen.app->read(composer).text(), "секрет");

  // Without a screen reader the window builds no tree: no role, no runs.
  EXPECT_EQ(screen.capture(),
            "{\n  \"search_has_logical_focus\": false,\n  \"editor_has_logical_focus\": true,\n"
            "  \"reported_focus_role\": null,\n  \"text_run_count\": 0,\n  \"display_scale_factor\": 1.0,\n"
            "  \"scope\": \"TOVRA producer snapshot; contains no text, labels or node identifiers\"\n}");

  // With one, the focused composer's role and the runs are counted, and the
  // file is replaced; the text typed and the labels shown stay out of it.
  (void)screen.window->dump_accessibility();
  screen.focus(*screen.app->read(screen.view).chat_search_input);
  screen.window->draw();
  const std::string text = screen.capture();
  EXPECT_NE(text.find("\"search_has_logical_focus\": true,\n  \"editor_has_logical_focus\": false"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\"reported_focus_role\": null"), std::string::npos) << text;
  for (const char* secret : {"секрет", "Поиск", "Алексей"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace veska::desktop::diagnostics::input_diagnostics_test
