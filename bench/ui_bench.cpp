// Typing into the composer's text input with the Linux text system and the
// built-in fonts (private fontconfig, as the tests use):
//   BM_TypeInLongMessage: a focused Message input holding about 15,000 bytes
//     in 100 paragraphs (Cyrillic and Latin, one quote, one code block, bold
//     and link spans) at 480 px in a headless window; one keystroke in the
//     middle (`replace_selection`), then the window's frame: the input's
//     render, layout (the editor layout built again for the new text, shaping
//     reusing the paragraphs the last frame shaped), prepaint and paint into
//     the scene;
//   BM_TypeInLongParagraph: the same with one paragraph of 10,000 characters.
// Each keystroke is undone outside the timing, so the text stays the same.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/text.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::ui {
namespace {

constexpr float k_width = 480;

/// A window showing only the composer's input; its text area is 480 px wide
/// (the message box keeps 8 px on the right for the scrollbar).
struct Composer {
  quirn::Entity<TextInput> input;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Composer>&) {
    return quirn::div().w(k_width + 8).child(quirn::view(input));
  }
};

struct Fixture {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<TextInput> input;
  std::optional<quirn::TestWindow> window;

  Fixture(const std::string& text, std::vector<protocol::TextFormat> spans) {
    auto system = linux_backend::deterministic_text_system();
    if (!system || !ui_init(*app, BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    input = app->insert_entity(TextInput::new_message_input("composer", "Введите сообщение").with_text(text));
    app->update([&](quirn::App& a) {
      a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) {
        if (!spans.empty() && !t.set_spans(std::move(spans), InputWindow{}, cx)) std::abort();
        t.select_utf16_range(t.draft().utf16_range(0, t.text().size() / 2).end,
                             t.draft().utf16_range(0, t.text().size() / 2).end, InputWindow{}, cx);
      });
    });
    window.emplace(quirn::TestWindow::open(app, {"", k_width + 8, 200}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<Composer>([&](quirn::Context<Composer>&) { return Composer{input}; });
    }));
    const quirn::FocusHandle focus = text_input_focus_handle(*app, input);
    window->cx().focus(focus);
    // A real window keeps no dump of its frames; only tests read them.
    window->cx().set_recording(false);
    window->draw();
  }

  void keystroke(benchmark::State& state) {
    for (auto _ : state) {
      app->update([&](quirn::App& a) {
        a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) {
          t.replace_selection("ж", input_window(window->cx(), t, input.id()), cx);
        });
      });
      window->run_until_idle();
      state.PauseTiming();
      app->update([&](quirn::App& a) {
        a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) {
          (void)t.perform(text_input::Undo{}, input_window(window->cx(), t, input.id()), cx);
        });
      });
      window->run_until_idle();
      state.ResumeTiming();
    }
    state.counters["frames"] = static_cast<double>(window->frame_count());
  }
};

std::string paragraph(int i) {
  std::string p = i % 2 == 0 ? "Привет, это абзац номер " : "Hello, this is paragraph number ";
  p += std::to_string(i);
  while (p.size() < 140) p += i % 2 == 0 ? " и ещё немного слов" : " and a few more words";
  return p;
}

void BM_TypeInLongMessage(benchmark::State& state) {
  std::string text;
  std::vector<protocol::TextFormat> spans;
  using Kind = protocol::FormatStyle::Kind;
  for (int i = 0; i < 100; ++i) {
    const std::size_t start = text.size();
    text += paragraph(i);
    if (i == 10) spans.push_back({start, text.size(), {Kind::Quote, {}}});
    if (i == 30) spans.push_back({start, text.size(), {Kind::CodeBlock, {}}});
    if (i == 50) spans.push_back({start, start + 10, {Kind::Bold, {}}});
    if (i == 70) {
      text += " https://veska.example/";
      spans.push_back({text.size() - 22, text.size(), {Kind::Link, "https://veska.example/"}});
    }
    if (i < 99) text += "\n";
  }
  Fixture fixture(text, std::move(spans));
  state.counters["bytes"] = static_cast<double>(fixture.app->read(fixture.input).text().size());
  fixture.keystroke(state);
}
BENCHMARK(BM_TypeInLongMessage)->Unit(benchmark::kMicrosecond);

void BM_TypeInLongParagraph(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 909; ++i) text += "слово word ";  // 9,999 characters
  text += "x";
  Fixture fixture(text, {});
  fixture.keystroke(state);
}
BENCHMARK(BM_TypeInLongParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veska::ui
