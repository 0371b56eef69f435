// The Linux text system next to Pango (PangoFT2) in the same run, both on a
// private fontconfig holding the four "Golos Text" WOFF2 subsets and the
// colour emoji font:
//   BM_ShapeWrapChatPage / BM_PangoChatPage: 500 message texts of about 200
//     bytes (Cyrillic, Latin, emoji) shaped and wrapped at 480 px, warm (fonts
//     loaded, every text seen before, every line laid out again each pass);
//   BM_ShapeColdLine / BM_PangoColdLine: one line of words never shaped before.

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangoft2.h>
#include <pango/pangofc-fontmap.h>

#include <random>
#include <string>
#include <vector>

#include "veska/linux_backend/builtin_fonts.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/text.hpp"

namespace {

using namespace veska;

constexpr float k_font_size = 16;
constexpr float k_width = 480;

const char* const k_words[] = {
    "привет", "как", "дела", "сегодня", "встреча", "в", "офисе", "отчёт", "готов", "посмотри", "файлы",
    "спасибо", "завтра", "утром", "созвон", "hello", "team", "release", "build", "review", "merge",
    "ok", "👍", "😀", "🎉", "🔥", "❤️", "Veska", "desktop", "чат", "комната", "голосовой", "канал", "ссылка",
    "https://veska.example/r/42", "—", "да,", "нет.", "ну", "конечно!", "2026", "v1.2.3", "🇷🇺", "👨‍👩‍👧",
};

std::string message(std::mt19937& rng) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(k_words) - 1);
  while (text.size() < 200) {
    if (!text.empty()) text += ' ';
    text += k_words[pick(rng)];
  }
  return text;
}

const std::vector<std::string>& chat_page() {
  static const std::vector<std::string> page = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) out.push_back(message(rng));
    return out;
  }();
  return page;
}

// A word of random Cyrillic and Latin letters: never shaped before.
std::string fresh_line(std::mt19937& rng) {
  static const char* const letters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п",
                                        "р", "с", "т", "у", "ф", "a", "b", "c", "d", "e", "f", "g", "h", "k", "m"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 1);
  std::string line;
  for (int w = 0; w < 8; ++w) {
    if (w) line += ' ';
    for (int c = 0; c < 7; ++c) line += letters[pick(rng)];
  }
  return line;
}

std::vector<std::string> font_files() {
  std::vector<std::string> files;
  for (const char* subset : {"latin", "latin-ext", "cyrillic", "cyrillic-ext"}) {
    files.push_back(std::string(VESKA_GOLOS_DIR) + "/golos-text-" + subset + ".woff2");
  }
  files.push_back(linux_backend::emoji_font_path());
  return files;
}

struct Ours {
  std::shared_ptr<linux_backend::LinuxTextSystem> system;
  quirn::FontId font = 0;

  Ours() {
    auto s = linux_backend::deterministic_text_system();
    if (!s) std::abort();
    system = *s;
    font = *system->font_id(quirn::FontDescription{});
  }

  // Shaped, broken at the line-break opportunities and wrapped, as the text layer does.
  std::size_t lay_out(const std::string& text) {
    quirn::FontRun run{text.size(), font};
    quirn::ShapedLine line;
    line.layout = std::make_shared<const quirn::LineLayout>(system->layout_line(text, k_font_size, std::span(&run, 1)));
    line.text = text;
    std::size_t rows = 1;
    if (line.width() > k_width) {
      auto breaks = system->line_break_opportunities(text);
      rows += quirn::wrap_line(line, breaks, k_width).size();
    }
    return rows;
  }
};

struct Pango {
  FcConfig* config = FcConfigCreate();
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;

  Pango() {
    for (const std::string& file : font_files()) {
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), 72, 72);
    context = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_from_string("Golos Text");
    pango_font_description_set_absolute_size(font, k_font_size * PANGO_SCALE);
    pango_context_set_font_description(context, font);
    pango_font_description_free(font);
    layout = pango_layout_new(context);
    pango_layout_set_width(layout, static_cast<int>(k_width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  ~Pango() {
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    FcConfigDestroy(config);
  }

  std::size_t lay_out(const std::string& text) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, static_cast<int>(k_width * PANGO_SCALE));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return static_cast<std::size_t>(height);
  }
};

template <class System>
void chat_page(benchmark::State& state) {
  System system;
  for (const std::string& text : chat_page()) system.lay_out(text);  // warm: fonts loaded, texts seen
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : chat_page()) {
      benchmark::DoNotOptimize(system.lay_out(text));
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chat_page().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

template <class System>
void cold_line(benchmark::State& state) {
  System system;
  std::mt19937 rng(11);
  system.lay_out(fresh_line(rng));
  std::vector<std::string> lines;
  for (auto _ : state) {
    state.PauseTiming();
    std::string line = fresh_line(rng);
    state.ResumeTiming();
    benchmark::DoNotOptimize(system.lay_out(line));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ShapeWrapChatPage(benchmark::State& state) { chat_page<Ours>(state); }
void BM_PangoChatPage(benchmark::State& state) { chat_page<Pango>(state); }
void BM_ShapeColdLine(benchmark::State& state) { cold_line<Ours>(state); }
void BM_PangoColdLine(benchmark::State& state) { cold_line<Pango>(state); }

BENCHMARK(BM_ShapeWrapChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PangoChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeColdLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PangoColdLine)->Unit(benchmark::kMicrosecond);

}  // namespace
