// One line of text shaped by a DirectWrite text layout. The layout is drawn
// into our text renderer, whose glyph-run callback turns each shaped run
// into the framework's glyphs; the runs are then put in display order by
// their bidi levels and placed left to right. Faces that DirectWrite picked
// by fallback get font ids of their own on the way.

#include <windows.h>

#include <dwrite_3.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <ranges>
#include <span>
#include <vector>

#include "directwrite/colour_bitmaps.hpp"
#include "directwrite/directwrite_state.hpp"
#include "directwrite/emoji_atlas.hpp"
#include "veska/quirn/fatal.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

namespace {

constexpr char32_t k_line_separator = 0x2028;
constexpr char32_t k_paragraph_separator = 0x2029;
constexpr wchar_t k_keycap = 0x20E3;
constexpr wchar_t k_variation_selector_16 = 0xFE0F;

/// The length in bytes of the UTF-8 character starting with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

/// UTF-16 units of the UTF-8 bytes [0, end); an end inside a character or
/// beyond the text is a programming error.
UINT32 utf16_offset(std::string_view text, std::size_t end) {
  if (end > text.size()) quirn::fatal("a font run ends beyond the text");
  std::size_t at = 0;
  UINT32 units = 0;
  while (at < end) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[at]));
    units += n == 4 ? 2 : 1;
    at += n;
  }
  if (at != end) quirn::fatal("a font run ends inside a character");
  return units;
}

/// Characters that only select or join (variation selectors, joiners,
/// tags): a face without them gives their cluster its missing-glyph box.
bool is_default_ignorable(std::span<const WCHAR> units) {
  if (units.empty()) return false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const WCHAR u = units[i];
    if ((u >= 0xFE00 && u <= 0xFE0F) || (u >= 0x200B && u <= 0x200F) || (u >= 0x2060 && u <= 0x2064)) continue;
    // U+E0000..U+E0FFF: tags and the supplementary variation selectors.
    if (u >= 0xDB40 && u <= 0xDB43 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

/// Joins the emoji of `run` that the text joins with U+200D into the face's
/// ligature for the sequence, as a shaper that keeps the joiner would
/// (Wine's drops it, and the sequence would show its pieces side by side);
/// what follows a joined sequence moves back by the room it gave up.
void join_emoji_sequences(IDWriteFontFace3& face, std::string_view text, float em, std::span<quirn::ShapedRun> runs,
                          float& x) {
  quirn::ShapedRun& run = runs.front();
  constexpr std::string_view k_joiner = "\xE2\x80\x8D";
  if (text.find(k_joiner) == std::string_view::npos) return;
  UINT16 joiner = 0;
  const UINT32 joiner_point = 0x200D;
  if (FAILED(face.GetGlyphIndices(&joiner_point, 1, &joiner)) || joiner == 0) return;
  std::vector<quirn::ShapedGlyph>& glyphs = run.glyphs;
  const auto joined_to_next = [&](std::size_t i) {
    if (i + 1 >= glyphs.size() || glyphs[i + 1].index <= glyphs[i].index || glyphs[i + 1].index > text.size()) {
      return false;
    }
    return text.substr(glyphs[i].index, glyphs[i + 1].index - glyphs[i].index).find(k_joiner) != std::string_view::npos;
  };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    std::vector<std::uint16_t> ids{static_cast<std::uint16_t>(glyphs[i].id)};
    for (std::size_t j = i; joined_to_next(j) && ids.size() < 64; ++j) {
      ids.push_back(joiner);
      ids.push_back(static_cast<std::uint16_t>(glyphs[j + 1].id));
    }
    if (ids.size() < 3) continue;
    const std::optional<GlyphLigature> ligature = face_composition_ligature(face, ids);
    if (!ligature || ligature->length % 2 == 0) continue;
    const std::size_t taken = (ligature->length + 1) / 2;
    float after = x;
    if (i + taken < glyphs.size()) {
      after = glyphs[i + taken].position.x;
    } else if (runs.size() > 1 && !runs[1].glyphs.empty()) {
      after = runs[1].glyphs.front().position.x;
    }
    const float shift = glyphs[i].position.x + face_table_advance(face, ligature->glyph, em) - after;
    glyphs[i].id = ligature->glyph;
    glyphs[i].is_emoji = emoji_cell(builtin_emoji_cells(), ligature->glyph).has_value();
    glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(i + 1), glyphs.begin() + static_cast<std::ptrdiff_t>(i + taken));
    for (std::size_t k = i + 1; k < glyphs.size(); ++k) glyphs[k].position.x += shift;
    for (quirn::ShapedRun& later : runs.subspan(1)) {
      for (quirn::ShapedGlyph& glyph : later.glyphs) glyph.position.x += shift;
    }
    x += shift;
  }
}

/// Moves the cursors to the UTF-16 offset `target`, forward or back, one
/// character at a time; they stop at the text's ends.
void seek_cursors(RendererContext& context, std::size_t target) {
  const std::string_view text = context.text;
  while (context.utf16_cursor < target && context.byte_cursor < text.size()) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[context.byte_cursor]));
    context.utf16_cursor += n == 4 ? 2 : 1;
    context.byte_cursor = std::min(text.size(), context.byte_cursor + n);
  }
  while (context.utf16_cursor > target && context.byte_cursor > 0) {
    std::size_t lead = context.byte_cursor - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    context.utf16_cursor -= context.byte_cursor - lead == 4 ? 2 : 1;
    context.byte_cursor = lead;
  }
}

/// The runs in display order, left to right: taken in text order, then
/// every stretch of runs at a bidi level or above reversed, from the
/// highest level down to the lowest odd one (the Unicode bidi algorithm's
/// reordering). Wine's layout puts a run of level 2 after the level-1 run
/// it belongs to, so the order is not read off DirectWrite's origins.
void order_for_display(std::vector<DrawnRun>& runs) {
  if (runs.empty()) return;
  std::ranges::stable_sort(runs, {}, &DrawnRun::text_position);
  const auto [lowest, highest] = std::ranges::minmax(runs | std::views::transform(&DrawnRun::bidi_level));
  const int lowest_odd = lowest | 1;
  for (int level = highest; level >= lowest_odd; --level) {
    for (auto at = runs.begin(); at != runs.end();) {
      if (at->bidi_level < level) {
        ++at;
        continue;
      }
      auto end = std::find_if(at, runs.end(), [&](const DrawnRun& run) { return run.bidi_level < level; });
      std::reverse(at, end);
      at = end;
    }
  }
}

/// A run's glyphs mirrored within its width: a right-to-left run's glyphs,
/// left to right, become its glyphs in text order placed from its start,
/// and back. Each glyph keeps the room up to the next one.
void mirror(DrawnRun& drawn) {
  std::vector<quirn::ShapedGlyph>& glyphs = drawn.run.glyphs;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const float right = i + 1 < glyphs.size() ? glyphs[i + 1].position.x : drawn.width;
    glyphs[i].position.x = drawn.width - right;
  }
  std::ranges::reverse(glyphs);
}

/// The joiner splits Wine's runs of the emoji face: the pieces of one
/// sequence (neighbours in the text, of one bidi level) are one run again,
/// and the emoji they join one picture, in text order whichever way the
/// run goes.
void join_emoji_runs(DirectWriteTextSystem::State& state, std::string_view text, float font_size,
                     std::vector<DrawnRun>& drawn) {
  std::ranges::stable_sort(drawn, {}, &DrawnRun::text_position);
  std::vector<DrawnRun> joined;
  joined.reserve(drawn.size());
  for (DrawnRun& run : drawn) {
    const bool emoji = state.is_emoji_family(state.font(run.run.font_id));
    if (!emoji || joined.empty() || joined.back().run.font_id != run.run.font_id ||
        joined.back().bidi_level != run.bidi_level) {
      joined.push_back(std::move(run));
      continue;
    }
    DrawnRun& into = joined.back();
    std::vector<quirn::ShapedGlyph>& glyphs = into.run.glyphs;
    if ((run.bidi_level & 1) != 0) {
      // A later piece of a right-to-left sequence stands left of the earlier.
      for (quirn::ShapedGlyph& glyph : glyphs) glyph.position.x += run.width;
      glyphs.insert(glyphs.begin(), run.run.glyphs.begin(), run.run.glyphs.end());
    } else {
      for (quirn::ShapedGlyph& glyph : run.run.glyphs) glyph.position.x += into.width;
      glyphs.insert(glyphs.end(), run.run.glyphs.begin(), run.run.glyphs.end());
    }
    into.width += run.width;
  }
  for (DrawnRun& run : joined) {
    const FontInfo& font = state.font(run.run.font_id);
    if (!state.is_emoji_family(font)) continue;
    const bool right_to_left = (run.bidi_level & 1) != 0;
    if (right_to_left) mirror(run);
    join_emoji_sequences(*font.face.Get(), text, font_size, std::span(&run.run, 1), run.width);
    if (right_to_left) mirror(run);
  }
  drawn = std::move(joined);
}

quirn::LineLayout empty_layout(float font_size) {
  quirn::LineLayout layout;
  layout.font_size = font_size;
  return layout;
}

std::expected<quirn::LineLayout, DirectWriteError> layout_segment(DirectWriteTextSystem::State& state,
                                                                  std::string_view text, float font_size,
                                                                  std::span<const quirn::FontRun> runs) {
  if (runs.empty()) return empty_layout(font_size);
  DirectWriteComponents& c = state.components;
  state.layout_buffer = to_wide(text);
  const std::wstring& wide = state.layout_buffer;
  if (wide.size() > std::numeric_limits<UINT32>::max()) quirn::fatal("a line longer than 2^32 - 1 UTF-16 units");

  const FontInfo& first = state.font(runs.front().font_id);
  const std::uint64_t format_key =
      static_cast<std::uint64_t>(runs.front().font_id) << 32 | std::bit_cast<std::uint32_t>(font_size);
  HRESULT hr = S_OK;
  DwPtr<IDWriteTextFormat1> format1;
  if (auto known = state.text_formats.find(format_key); known != state.text_formats.end()) {
    format1 = known->second;
  } else {
    DwPtr<IDWriteTextFormat> format;
    hr = c.factory->CreateTextFormat(first.family.c_str(), first.collection.Get(), first.face->GetWeight(),
                                     first.face->GetStyle(), DWRITE_FONT_STRETCH_NORMAL, font_size, c.locale.c_str(),
                                     format.GetAddressOf());
    if (SUCCEEDED(hr)) hr = format.As(&format1);
    if (SUCCEEDED(hr) && first.fallback) {
      hr = format1->SetFontFallback(first.fallback.Get());
    } else if (SUCCEEDED(hr) && state.custom_fallback) {
      hr = format1->SetFontFallback(state.custom_fallback.Get());
    }
    if (FAILED(hr)) return std::unexpected(failure(hr));
    if (state.text_formats.size() >= 256) state.text_formats.clear();
    state.text_formats.emplace(format_key, format1);
  }

  DwPtr<IDWriteTextLayout> layout;
  hr = c.factory->CreateTextLayout(wide.data(), static_cast<UINT32>(wide.size()), format1.Get(),
                                   std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                   layout.GetAddressOf());
  if (FAILED(hr)) return std::unexpected(failure(hr));

  std::size_t byte_at = 0;
  UINT32 unit_at = 0;
  const auto range_of = [&](const quirn::FontRun& run) {
    const UINT32 start = unit_at;
    byte_at += run.len;
    unit_at = utf16_offset(text, byte_at);
    return DWRITE_TEXT_RANGE{start, unit_at - start};
  };
  const DWRITE_TEXT_RANGE first_range = range_of(runs.front());
  if (FAILED(hr = layout->SetTypography(first.typography.Get(), first_range))) return std::unexpected(failure(hr));

  // A line reads from the side of its first strong character, as the
  // Linux text system lays it out.
  const bool reads_right_to_left =
      ubidi_getBaseDirection(reinterpret_cast<const UChar*>(wide.data()),
                             static_cast<std::int32_t>(std::min<std::size_t>(wide.size(), INT32_MAX))) == UBIDI_RTL;
  if (reads_right_to_left && FAILED(hr = layout->SetReadingDirection(DWRITE_READING_DIRECTION_RIGHT_TO_LEFT))) {
    return std::unexpected(failure(hr));
  }

  // The line's height is that of the first run's font. Reading it lays the
  // text out, and every property set afterwards lays it out again for the
  // drawing: when the further runs are all of the first run's font (a
  // message's time room) and no keycap changes the face, the height is the
  // same after them, and is read then, once.
  const bool keycaps = state.custom_fallback && text.find("\xE2\x83\xA3") != std::string_view::npos;
  const bool one_font = !keycaps && std::ranges::all_of(runs, [&](const quirn::FontRun& run) {
    return run.font_id == runs.front().font_id;
  });
  quirn::LineLayout out;
  out.font_size = font_size;
  const auto read_height = [&]() -> HRESULT {
    DWRITE_LINE_METRICS lines[4] = {};
    UINT32 line_count = 0;
    const HRESULT read = layout->GetLineMetrics(lines, 4, &line_count);
    if (FAILED(read)) return read;
    out.ascent = lines[0].baseline;
    out.descent = lines[0].height - lines[0].baseline;
    return S_OK;
  };
  if (!one_font && FAILED(hr = read_height())) return std::unexpected(failure(hr));

  for (std::size_t i = 1; i < runs.size(); ++i) {
    const FontInfo& font = state.font(runs[i].font_id);
    const DWRITE_TEXT_RANGE range = range_of(runs[i]);
    // Neighbouring runs of one font differ in size by one unit in the last
    // place, so DirectWrite keeps them apart.
    float size = font_size;
    if (i % 2 == 1 && std::isfinite(size)) size = std::nextafter(size, std::numeric_limits<float>::infinity());
    if (FAILED(hr = layout->SetFontCollection(font.collection.Get(), range)) ||
        FAILED(hr = layout->SetFontFamilyName(font.family.c_str(), range)) ||
        FAILED(hr = layout->SetFontSize(size, range)) ||
        FAILED(hr = layout->SetFontStyle(font.face->GetStyle(), range)) ||
        FAILED(hr = layout->SetFontWeight(font.face->GetWeight(), range)) ||
        FAILED(hr = layout->SetTypography(font.typography.Get(), range))) {
      return std::unexpected(failure(hr));
    }
  }

  // Keycaps ("1", U+FE0F, U+20E3) are drawn from the emoji face.
  if (keycaps) {
    const std::wstring emoji_family = state.lookup_family(std::wstring(k_emoji_family));
    for (std::size_t at = 0; at < wide.size(); ++at) {
      if (wide[at] != k_keycap) continue;
      std::size_t base = at;
      if (base > 0 && wide[base - 1] == k_variation_selector_16) --base;
      if (base == 0) continue;
      const wchar_t c0 = wide[base - 1];
      if (c0 != L'#' && c0 != L'*' && (c0 < L'0' || c0 > L'9')) continue;
      const DWRITE_TEXT_RANGE range{static_cast<UINT32>(base - 1), static_cast<UINT32>(at - base + 2)};
      if (FAILED(hr = layout->SetFontCollection(state.custom_collection.Get(), range)) ||
          FAILED(hr = layout->SetFontFamilyName(emoji_family.c_str(), range))) {
        return std::unexpected(failure(hr));
      }
    }
  }

  if (one_font && FAILED(hr = read_height())) return std::unexpected(failure(hr));

  RendererContext context;
  context.state = &state;
  context.text = text;
  if (FAILED(hr = layout->Draw(&context, c.text_renderer.Get(), 0, 0))) {
    DirectWriteError error = failure(hr);
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      BSTR words = nullptr;
      if (SUCCEEDED(info->GetDescription(&words)) && words != nullptr) {
        error.message = from_wide(std::wstring_view(words, SysStringLen(words))).value_or(std::string());
        SysFreeString(words);
      }
      info->Release();
    }
    return std::unexpected(std::move(error));
  }
  // Trailing white space draws no glyphs, yet its room counts: a message's
  // time sits in no-break spaces at the end of its last line (on the left
  // of a line read from the right).
  DWRITE_TEXT_METRICS metrics{};
  const bool measured = SUCCEEDED(layout->GetMetrics(&metrics));
  join_emoji_runs(state, text, font_size, context.drawn);
  order_for_display(context.drawn);
  float drawn_width = 0;
  for (const DrawnRun& drawn : context.drawn) drawn_width += drawn.width;
  float x = reads_right_to_left && measured ? std::max(0.0F, metrics.widthIncludingTrailingWhitespace - drawn_width) : 0;
  // Runs of the emoji face side by side are one; other runs stay as the
  // caller cut them.
  for (DrawnRun& drawn : context.drawn) {
    quirn::ShapedRun& run = drawn.run;
    for (quirn::ShapedGlyph& glyph : run.glyphs) glyph.position.x += x;
    x += drawn.width;
    if (!out.runs.empty() && out.runs.back().font_id == run.font_id &&
        state.is_emoji_family(state.font(run.font_id))) {
      auto& glyphs = out.runs.back().glyphs;
      glyphs.insert(glyphs.end(), run.glyphs.begin(), run.glyphs.end());
    } else {
      out.runs.push_back(std::move(run));
    }
  }
  out.width = x;
  if (measured) out.width = std::max(x, metrics.widthIncludingTrailingWhitespace);
  out.len = text.size();
  return out;
}

/// The runs cut to the text, each ending on a character's boundary. Styled
/// spans may reach past a text that was cut short or end inside a
/// character; the framework's other text systems lay such a line out over
/// the text it has, so this one must not stop the program over it either.
std::vector<quirn::FontRun> fitted_runs(std::string_view text, std::span<const quirn::FontRun> runs) {
  std::vector<quirn::FontRun> out;
  out.reserve(runs.size());
  std::size_t at = 0;
  for (const quirn::FontRun& run : runs) {
    // An empty text keeps its first run, which gives the line its height.
    if (at >= text.size() && !out.empty()) break;
    std::size_t end = at + std::min(run.len, text.size() - at);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back({end - at, run.font_id});
    at = end;
  }
  return out;
}

/// The byte offsets just after each line or paragraph separator.
std::vector<std::size_t> segment_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[at]));
    if (n == 3 && at + 3 <= text.size() && static_cast<unsigned char>(text[at]) == 0xE2 &&
        static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
      ends.push_back(at + 3);
    }
    at += n;
  }
  return ends;
}

}  // namespace

quirn::LineLayout DirectWriteTextSystem::layout_line(std::string_view text, float font_size,
                                                     std::span<const quirn::FontRun> given) {
  const std::vector<quirn::FontRun> fitted = fitted_runs(text, given);
  const std::span<const quirn::FontRun> runs(fitted);
  std::unique_lock lock(m_state->lock);
  static_assert(k_line_separator == 0x2028 && k_paragraph_separator == 0x2029);
  std::vector<std::size_t> ends = segment_ends(text);
  if (ends.empty()) {
    auto whole = layout_segment(*m_state, text, font_size, runs);
    if (whole) return std::move(*whole);
    k_direct_write_log.error("laying a line out: " + to_error(whole.error()).message());
    return empty_layout(font_size);
  }
  if (ends.back() != text.size()) ends.push_back(text.size());

  quirn::LineLayout line = empty_layout(font_size);
  std::size_t run_index = 0;
  std::size_t run_used = 0;  // bytes of runs[run_index] given to earlier segments
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    std::vector<quirn::FontRun> pieces;
    std::size_t need = end - start;
    while (need > 0 && run_index < runs.size()) {
      const std::size_t left = runs[run_index].len - run_used;
      const std::size_t take = std::min(left, need);
      if (take > 0) pieces.push_back({take, runs[run_index].font_id});
      need -= take;
      run_used += take;
      if (run_used == runs[run_index].len) {
        ++run_index;
        run_used = 0;
      }
    }
    auto segment = layout_segment(*m_state, text.substr(start, end - start), font_size, pieces);
    if (!segment) {
      k_direct_write_log.error("laying a line out: " + to_error(segment.error()).message());
      return empty_layout(font_size);
    }
    for (quirn::ShapedRun& run : segment->runs) {
      for (quirn::ShapedGlyph& glyph : run.glyphs) {
        glyph.index += start;
        glyph.position.x += line.width;
      }
      if (!line.runs.empty() && line.runs.back().font_id == run.font_id) {
        auto& glyphs = line.runs.back().glyphs;
        glyphs.insert(glyphs.end(), run.glyphs.begin(), run.glyphs.end());
      } else {
        line.runs.push_back(std::move(run));
      }
    }
    line.width += segment->width;
    line.ascent = std::max(line.ascent, segment->ascent);
    line.descent = std::max(line.descent, segment->descent);
    start = end;
  }
  line.len = text.size();
  return line;
}

// --- The glyph-run callback ------------------------------------------------------------

std::expected<void, DirectWriteError> draw_glyph_run(RendererContext& context, const DWRITE_GLYPH_RUN& run,
                                                     const DWRITE_GLYPH_RUN_DESCRIPTION* description) {
  if (run.glyphCount == 0 || run.fontFace == nullptr) return {};
  DirectWriteTextSystem::State& state = *context.state;
  DwPtr<IDWriteFontFace3> face;
  if (FAILED(run.fontFace->QueryInterface(__uuidof(IDWriteFontFace3), reinterpret_cast<void**>(face.GetAddressOf())))) {
    return std::unexpected(failure(DWRITE_E_UNSUPPORTEDOPERATION, "Failed to cast font face"));
  }
  IUnknown* identity = com_identity(face.Get());

  quirn::FontId font_id = 0;
  if (auto known = state.face_ids.find(identity); known != state.face_ids.end()) {
    font_id = known->second;
  } else {
    const auto no_font = [] { return std::unexpected(failure(DWRITE_E_NOFONT, "Failed to create font")); };
    DwPtr<IDWriteLocalizedStrings> names;
    HRESULT hr = face->GetFamilyNames(names.GetAddressOf());
    if (FAILED(hr)) {
      k_direct_write_log.error("reading a fallback face's names: " + describe_error(hr));
      return no_font();
    }
    auto family = localized_name(*names.Get(), state.components.locale);
    if (!family) {
      k_direct_write_log.error("reading a fallback face's name: " + to_error(family.error()).message());
      return no_font();
    }
    quirn::FontDescription wanted;
    wanted.family = *family;
    wanted.features.clear();
    wanted.weight = static_cast<float>(face->GetWeight());
    switch (face->GetStyle()) {
      case DWRITE_FONT_STYLE_NORMAL:
        wanted.style = quirn::FontStyle::Normal;
        break;
      case DWRITE_FONT_STYLE_ITALIC:
        wanted.style = quirn::FontStyle::Italic;
        break;
      case DWRITE_FONT_STYLE_OBLIQUE:
        wanted.style = quirn::FontStyle::Oblique;
        break;
      default:
        quirn::fatal("a font face style outside DirectWrite's three");
    }
    if (auto cached = state.font_ids.find(wanted); cached != state.font_ids.end()) {
      font_id = cached->second;
    } else if (auto selected = select_font(state, wanted)) {
      font_id = *selected;
    } else {
      return no_font();
    }
    state.face_ids[identity] = font_id;
  }

  const FontInfo& font = state.font(font_id);
  const bool emoji_family = state.is_emoji_family(font);
  DwPtr<IDWriteFontFace2> face2;
  const bool colour = SUCCEEDED(face.As(&face2)) && face2->IsColorFont();

  if (run.glyphIndices == nullptr) {
    return std::unexpected(failure(E_INVALIDARG, "DirectWrite returned a null glyph indices array"));
  }
  if (run.glyphAdvances == nullptr) {
    return std::unexpected(failure(E_INVALIDARG, "DirectWrite returned a null glyph advances array"));
  }
  if (run.glyphOffsets == nullptr) {
    return std::unexpected(failure(E_INVALIDARG, "DirectWrite returned a null glyph offsets array"));
  }
  const UINT32 length = description != nullptr ? description->stringLength : 0;
  if (length > 0 && description->clusterMap == nullptr) {
    return std::unexpected(failure(E_INVALIDARG, "DirectWrite returned a null cluster map"));
  }

  quirn::ShapedRun shaped;
  shaped.font_id = font_id;
  shaped.glyphs.reserve(run.glyphCount);
  // Each glyph's pen position from the run's start in its own direction,
  // and the room it takes here.
  std::vector<std::pair<float, float>> pens;
  pens.reserve(run.glyphCount);
  float pen = 0;
  UINT32 glyph_at = 0;
  for (UINT32 position = 0; position < length;) {
    const UINT16 cluster_start = description->clusterMap[position];
    UINT32 next = position + 1;
    while (next < length && description->clusterMap[next] == cluster_start) ++next;
    const UINT32 glyph_end = next < length ? description->clusterMap[next] : run.glyphCount;

    seek_cursors(context, static_cast<std::size_t>(description->textPosition) + position);
    if (glyph_end > run.glyphCount) quirn::fatal("a glyph cluster runs past its glyph run");
    // A selector or joiner the face lacks draws nothing and takes no room.
    if (description->string != nullptr && glyph_end == glyph_at + 1 && run.glyphIndices[glyph_at] == 0 &&
        is_default_ignorable(std::span<const WCHAR>(description->string + position, next - position))) {
      glyph_at = glyph_end;
      position = next;
      continue;
    }
    for (; glyph_at < glyph_end; ++glyph_at) {
      const UINT16 id = run.glyphIndices[glyph_at];
      // The built-in emoji face's emoji are the glyphs with a cell on its sheets.
      const bool is_emoji = emoji_family ? emoji_cell(builtin_emoji_cells(), id).has_value()
                                         : colour && is_colour_glyph(*state.components.factory.Get(), *face.Get(), id);
      quirn::ShapedGlyph glyph;
      glyph.id = id;
      glyph.position = {run.glyphOffsets[glyph_at].advanceOffset, -run.glyphOffsets[glyph_at].ascenderOffset};
      glyph.index = context.byte_cursor;
      glyph.is_emoji = is_emoji;
      shaped.glyphs.push_back(glyph);
      // Wine's layout gives the bitmap-only emoji face's glyphs no advance;
      // an emoji always takes its room, so the face's own metrics give it.
      float advance = run.glyphAdvances[glyph_at];
      if (advance == 0 && is_emoji) advance = face_table_advance(*face.Get(), id, run.fontEmSize);
      pens.emplace_back(pen, advance);
      pen += advance;
    }
    position = next;
  }
  // A right-to-left run's glyphs come in text order, each left of the one
  // before; its advance offsets point left.
  const bool right_to_left = (run.bidiLevel & 1) != 0;
  for (std::size_t g = 0; g < shaped.glyphs.size(); ++g) {
    quirn::ShapedGlyph& glyph = shaped.glyphs[g];
    const auto [before, advance] = pens[g];
    glyph.position.x = right_to_left ? pen - before - advance - glyph.position.x : before + glyph.position.x;
  }
  if (right_to_left) std::ranges::reverse(shaped.glyphs);
  const std::size_t text_position = description != nullptr ? description->textPosition : context.utf16_cursor;
  context.drawn.push_back({text_position, static_cast<std::uint8_t>(run.bidiLevel), pen, std::move(shaped)});
  return {};
}

bool is_colour_glyph(IDWriteFactory5& factory, IDWriteFontFace3& face, std::uint16_t glyph) {
  if (face_colour_bitmap(face, glyph, 0, false)) return true;
  DwPtr<IDWriteFontFace4> face4;
  if (SUCCEEDED(face.QueryInterface(__uuidof(IDWriteFontFace4), reinterpret_cast<void**>(face4.GetAddressOf())))) {
    DWRITE_GLYPH_IMAGE_FORMATS formats = DWRITE_GLYPH_IMAGE_FORMATS_NONE;
    if (SUCCEEDED(face4->GetGlyphImageFormats_(glyph, 0, 0xFFFFFFFF, &formats)) &&
        (formats & DWRITE_GLYPH_IMAGE_FORMATS_PNG) != 0) {
      return true;
    }
  }
  const FLOAT advance = 0;
  const DWRITE_GLYPH_OFFSET offset{};
  DWRITE_GLYPH_RUN one{};
  one.fontFace = &face;
  one.fontEmSize = 14;
  one.glyphCount = 1;
  one.glyphIndices = &glyph;
  one.glyphAdvances = &advance;
  one.glyphOffsets = &offset;
  DwPtr<IDWriteColorGlyphRunEnumerator1> layers;
  const auto wanted = static_cast<DWRITE_GLYPH_IMAGE_FORMATS>(0xBC);
  const HRESULT hr = factory.TranslateColorGlyphRun(D2D1_POINT_2F{0, 0}, &one, nullptr, wanted,
                                                    DWRITE_MEASURING_MODE_NATURAL, nullptr, 0,
                                                    layers.GetAddressOf());
  return SUCCEEDED(hr) && layers;
}

}  // namespace veska::windows_backend
