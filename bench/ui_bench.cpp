// Typing into the composer's text input with the Linux text system and the
// built-in fonts (private fontconfig, as the tests use):
//   BM_TypeInLongMessage: a focused Message input holding about 15,000 bytes
//     in 100 paragraphs (Cyrillic and Latin, one quote, one code block, bold
//     and link spans) at 480 px; one keystroke in the middle, then the editor
//     layout built again for the new text (shaping reuses the paragraphs the
//     last frame shaped);
//   BM_TypeInLongParagraph: the same with one paragraph of 10,000 characters.
// Each keystroke is undone outside the timing, so the text stays the same.
// The keystroke's element work (prepaint, paint into the scene) is not
// measured here yet: the input has no element.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/text.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"

namespace veska::ui {
namespace {

constexpr float k_width = 480;

struct Fixture {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::unique_ptr<quirn::WindowTextSystem> text_system;
  quirn::Entity<TextInput> input;
  InputWindow window{true, true, {}};

  Fixture(const std::string& text, std::vector<protocol::TextFormat> spans) {
    auto system = linux_backend::deterministic_text_system();
    if (!system) std::abort();
    text_system = std::make_unique<quirn::WindowTextSystem>(*system);
    input = app->insert_entity(TextInput::new_message_input("composer", "Введите сообщение").with_text(text));
    app->update([&](quirn::App& a) {
      a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) {
        if (!spans.empty() && !t.set_spans(std::move(spans), window, cx)) std::abort();
        t.select_utf16_range(t.draft().utf16_range(0, t.text().size() / 2).end,
                             t.draft().utf16_range(0, t.text().size() / 2).end, window, cx);
        (void)t.layout(k_width, *text_system);
      });
    });
    text_system->finish_frame();
  }

  void keystroke(benchmark::State& state) {
    for (auto _ : state) {
      app->update([&](quirn::App& a) {
        a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) {
          t.replace_selection("ж", window, cx);
          benchmark::DoNotOptimize(t.layout(k_width, *text_system));
        });
      });
      text_system->finish_frame();
      state.PauseTiming();
      app->update([&](quirn::App& a) {
        a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) { (void)t.perform(text_input::Undo{}, window, cx); });
      });
      state.ResumeTiming();
    }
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
