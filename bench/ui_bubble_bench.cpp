// One frame of a conversation's message column with the Linux text system
// and the built-in fonts (private fontconfig, as the tests use):
//   BM_BubbleColumn: 50 MessageBubbles (mixed Cyrillic and Latin texts of
//     about 200 bytes, links, a mention, a code block, a spoiler and five
//     enlarged emoji) built, laid out at 480 px, prepainted and painted into
//     the scene, with the window's line cache warm from the previous frame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/message.hpp"

namespace veska::ui {
namespace {

struct Message {
  std::string text;
  bool own = false;
  std::vector<protocol::TextFormat> formats;
  std::vector<protocol::ByteRange> hidden;
};

std::vector<Message> conversation() {
  using Kind = protocol::FormatStyle::Kind;
  std::vector<Message> messages;
  const std::string emoji[] = {"\U0001F600", "\U0001F44D\U0001F44D", "\u2764\uFE0F", "\U0001F600 \U0001F44D",
                               "\U0001F44D"};
  for (int i = 0; i < 50; ++i) {
    Message m;
    m.own = i % 3 == 0;
    if (i % 10 == 9) {
      m.text = emoji[i / 10];
    } else {
      m.text = i % 2 == 0 ? "Привет! Сообщение номер " : "Hello there, message number ";
      m.text += std::to_string(i);
      if (i % 7 == 1) m.text += " см. https://veska.example/page/" + std::to_string(i);
      if (i == 4) m.text += " @Anna, посмотри";
      while (m.text.size() < 200) m.text += i % 2 == 0 ? " и ещё пара слов" : " and a few words more";
    }
    if (i == 12) {
      const std::size_t start = m.text.size() + 1;
      m.text += "\nint main() { return 0; }";
      m.formats.push_back({start, m.text.size(), {Kind::CodeBlock, {}}});
    }
    if (i == 20) {
      m.formats.push_back({0, 13, {Kind::Spoiler, {}}});
      m.hidden.push_back({0, 13});
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

void BM_BubbleColumn(benchmark::State& state) {
  install_emoji_set_source([] { return std::vector<std::string>{"\U0001F600", "\U0001F44D", "\u2764\uFE0F"}; });
  auto system = linux_backend::deterministic_text_system();
  if (!system) std::abort();
  const std::vector<Message> messages = conversation();
  quirn::TestWindow window({480, 6000}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    auto column = quirn::div().w_full().flex().flex_col().gap(4).px_(8);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Message& m = messages[i];
      MessageBubble bubble("message-" + std::to_string(i), m.text, m.own);
      bubble.formats = m.formats;
      bubble.hidden.ranges = m.hidden;
      bubble.time = "12:34";
      bubble.author = "Анна";
      bubble.viewer_name = "Anna";
      if (m.own) bubble.status = ReadStatus::Read;
      auto row = quirn::div().w_full().flex();
      if (m.own) row.justify_end();
      column.child(std::move(row).child(std::move(bubble)));
    }
    return quirn::AnyElement(std::move(column));
  }, *system);
  window.cx().set_recording(false);
  window.draw();
  for (auto _ : state) {
    window.draw();
    benchmark::DoNotOptimize(window.scene().quads().size());
  }
}
BENCHMARK(BM_BubbleColumn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veska::ui
