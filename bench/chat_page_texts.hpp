#pragma once

// The chat page both platforms' text systems are timed on: 500 message texts
// of about 200 bytes (Cyrillic, Latin, emoji, flags, a family), alone or
// with a bubble's time room after them, and one line laid out as the text
// layer does (shaped, broken at the line-break opportunities, wrapped at
// 480 px).

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/text.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::bench {

inline constexpr float k_page_font_size = 16;
inline constexpr float k_page_width = 480;

inline std::string chat_message(std::mt19937& rng) {
  static const char* const words[] = {
      "привет", "как", "дела", "сегодня", "встреча", "в", "офисе", "отчёт", "готов", "посмотри", "файлы",
      "спасибо", "завтра", "утром", "созвон", "hello", "team", "release", "build", "review", "merge",
      "ok", "👍", "😀", "🎉", "🔥", "❤️", "Veska", "desktop", "чат", "комната", "голосовой", "канал", "ссылка",
      "https://veska.example/r/42", "—", "да,", "нет.", "ну", "конечно!", "2026", "v1.2.3", "🇷🇺", "👨‍👩‍👧",
  };
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  while (text.size() < 200) {
    if (!text.empty()) text += ' ';
    text += words[pick(rng)];
  }
  return text;
}

inline const std::vector<std::string>& chat_page() {
  static const std::vector<std::string> page = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) out.push_back(chat_message(rng));
    return out;
  }();
  return page;
}

/// The rows one message takes at the page's width.
inline std::size_t lay_out_message(quirn::PlatformTextSystem& system, quirn::FontId font, const std::string& text,
                                   std::size_t room = 0) {
  // A message bubble keeps its time's room after the text: a space and
  // invisible no-break spaces, a run of their own in the same font.
  const quirn::FontRun runs[2] = {{text.size() - room, font}, {room, font}};
  quirn::ShapedLine line;
  line.layout = std::make_shared<const quirn::LineLayout>(
      system.layout_line(text, k_page_font_size, std::span(runs, room > 0 ? 2 : 1)));
  line.text = text;
  std::size_t rows = 1;
  if (line.width() > k_page_width) {
    auto breaks = system.line_break_opportunities(text);
    rows += quirn::wrap_line(line, breaks, k_page_width).size();
  }
  return rows;
}

/// The length of a bubble's time room: a space and eight no-break spaces.
inline constexpr std::size_t k_time_room_bytes = 1 + 8 * 2;
/// The page's texts as bubbles show them, each with its time's room after it.
inline const std::vector<std::string>& timed_chat_page() {
  static const std::vector<std::string> page = [] {
    std::vector<std::string> out;
    for (const std::string& text : chat_page()) {
      std::string shown = text + " ";
      for (int i = 0; i < 8; ++i) shown += "\u00A0";
      out.push_back(std::move(shown));
    }
    return out;
  }();
  return page;
}

/// Glyphs rasterised per pass of the cold glyph benchmarks.
inline constexpr std::int64_t k_cold_glyphs = 16384;

/// The n-th glyph of the cold glyph benchmarks: a Cyrillic letter at a size
/// (1/64 px steps up from 12 px) no earlier glyph had, so no cache of the
/// text system or below it answers it.
inline quirn::GlyphKey cold_glyph_key(quirn::PlatformTextSystem& system, quirn::FontId font, std::size_t n) {
  static constexpr char32_t letters[] = U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  constexpr std::size_t count = std::size(letters) - 1;
  quirn::GlyphKey key;
  key.font_id = static_cast<std::uint32_t>(font);
  key.glyph_id = system.glyph_for_char(font, letters[n % count]).value_or(0);
  key.font_size = 12.0F + static_cast<float>(n / count) / 64.0F;
  return key;
}

/// Rasterises cold glyphs as the atlas does (bounds, then pixels); `next`
/// runs on across repetitions so that no key comes twice.
inline void rasterize_cold_glyphs(benchmark::State& state, quirn::PlatformTextSystem& system, quirn::FontId font,
                                  std::size_t& next) {
  for (auto _ : state) {
    const quirn::GlyphKey key = cold_glyph_key(system, font, next++);
    auto bounds = system.glyph_raster_bounds(key);
    if (!bounds || bounds->width <= 0 || bounds->height <= 0) {
      state.SkipWithError("a cold glyph has no pixels");
      return;
    }
    benchmark::DoNotOptimize(system.rasterize_glyph(key, *bounds));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace veska::bench
