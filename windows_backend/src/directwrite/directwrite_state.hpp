#pragma once

// The DirectWrite text system's state, shared by its sources: the fonts and
// their maps (fonts and metrics), line layout with the text renderer, and
// glyph rasterisation. One reader-writer lock guards it; code running inside
// a layout's Draw uses the state the layout already holds.

#include <windows.h>

#include <dwrite_3.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/text_system.hpp"
#include "veska/windows_backend/directwrite_text_system.hpp"
#include "directwrite/colour_bitmaps.hpp"

namespace veska::windows_backend {

template <typename T>
using DwPtr = Microsoft::WRL::ComPtr<T>;

inline constexpr log::Logger k_direct_write_log{"windows_backend::direct_write"};
inline constexpr std::wstring_view k_emoji_family = L"Veska Emoji";

/// A DirectWrite failure: its HRESULT and, where there is one, its words.
struct DirectWriteError {
  HRESULT code = E_FAIL;
  std::string message;
};

[[nodiscard]] quirn::Error to_error(const DirectWriteError& error);
[[nodiscard]] DirectWriteError failure(HRESULT code, std::string message = {});

struct DirectWriteGpuState;

struct FontInfo {
  DwPtr<IDWriteFontFace3> face;
  DwPtr<IDWriteTypography> typography;
  DwPtr<IDWriteFontCollection1> collection;
  std::wstring family;
  DwPtr<IDWriteFontFallback> fallback;
};

/// The fixed DirectWrite objects, made once with the text system.
struct DirectWriteComponents {
  std::wstring ui_font_family;
  DwPtr<IDWriteFactory5> factory;
  DwPtr<IDWriteInMemoryFontFileLoader> loader;
  DwPtr<IDWriteFontSetBuilder1> builder;
  DwPtr<IDWriteTextRenderer> text_renderer;
  std::wstring locale;
  bool cleartype = true;

  DirectWriteComponents() = default;
  DirectWriteComponents(const DirectWriteComponents&) = delete;
  DirectWriteComponents& operator=(const DirectWriteComponents&) = delete;
  /// Unregisters the in-memory loader before anything is released.
  ~DirectWriteComponents();
};

/// The weights a variable face's weight axis gets instances of besides its
/// default: every hundred from 100 to 900 inside the axis's range. None for
/// a range that is not finite or not ordered.
[[nodiscard]] std::vector<int> weight_instances(float minimum, float maximum, float default_weight);

struct DirectWriteTextSystem::State {
  std::shared_mutex lock;
  /// Why the variable faces' weight instances could not be added (the
  /// system's answer), once it refused: every weight then draws the face's
  /// default instance.
  std::optional<HRESULT> weight_instances_refused;
  /// How many weight instances the font set got.
  std::size_t weight_instances_added = 0;
  std::vector<FontInfo> fonts;
  std::wstring layout_buffer;
  DwPtr<IDWriteFontCollection1> system_collection;
  DwPtr<IDWriteFontCollection1> custom_collection;
  std::unordered_map<quirn::FontDescription, quirn::FontId, quirn::FontDescriptionHash> font_ids;
  std::unordered_map<IUnknown*, quirn::FontId> face_ids;
  /// The family each registration named, as the file's own family name: a
  /// face registered as "Veska Emoji" is found by that name whatever its
  /// name table says.
  std::unordered_map<std::wstring, std::wstring> family_aliases;
  /// How many added files declared each family. A family's further files
  /// (the subsets of one face) are registered under names of their own,
  /// which the custom fallback maps their characters to and the family list
  /// leaves out.
  std::unordered_map<std::wstring, int> family_files;
  std::vector<std::wstring> subset_families;
  DwPtr<IDWriteFontFallback> custom_fallback;
  /// Each line's format by its first font and size (font id in the high
  /// half, the size's bits in the low), with the fallback set: made once,
  /// not per line. Forgotten when the fallback changes or it grows past 256.
  std::unordered_map<std::uint64_t, DwPtr<IDWriteTextFormat1>> text_formats;
  /// The glyph-run analysis the last glyph's bounds came from: its pixels,
  /// asked for next, come from the same one (a new analysis costs as much as
  /// the pixels themselves). Readers share `lock`, so the slot has its own.
  struct LastAnalysis {
    quirn::GlyphKey key;
    bool cleartype = false;
    DwPtr<IDWriteGlyphRunAnalysis> analysis;
  };
  std::mutex last_analysis_lock;
  std::optional<LastAnalysis> last_analysis;
  /// The colour layers' GPU resources; none while headless.
  std::shared_ptr<DirectWriteGpuState> gpu;
  DirectWriteComponents components;

  /// The family name a description's family is looked up as: the UI font
  /// for ".SystemUIFont", the file's name for a registered alias.
  std::wstring lookup_family(const std::wstring& family) const;
  /// Whether a font is the emoji family of the added fonts.
  bool is_emoji_family(const FontInfo& font) const;
  const FontInfo& font(quirn::FontId id) const;
};

// Steps shared by the sources; the caller holds the lock as each says.

/// Finds or selects a font; the caller holds the lock exclusively.
[[nodiscard]] std::optional<quirn::FontId> select_font(DirectWriteTextSystem::State& state,
                                                       const quirn::FontDescription& description);
/// A localised string in the locale, else "en-US".
[[nodiscard]] std::expected<std::string, DirectWriteError> localized_name(IDWriteLocalizedStrings& strings,
                                                                          const std::wstring& locale);
/// The COM identity of an object.
[[nodiscard]] IUnknown* com_identity(IUnknown* object);

/// The text renderer handed to every layout's Draw.
[[nodiscard]] std::expected<DwPtr<IDWriteTextRenderer>, DirectWriteError> make_text_renderer();

/// One glyph run as the callback received it: its glyphs placed from its
/// own left edge, left to right.
struct DrawnRun {
  std::size_t text_position = 0;  // UTF-16 offset of the run's first unit
  std::uint8_t bidi_level = 0;
  float width = 0;
  quirn::ShapedRun run;
};

/// What a layout's Draw fills, read by the renderer's glyph-run callback.
/// The cursors follow each run's text position, forward or back: runs may
/// arrive in display order, where a right-to-left run's text lies before
/// that of the run drawn before it.
struct RendererContext {
  DirectWriteTextSystem::State* state = nullptr;
  std::string_view text;
  std::size_t byte_cursor = 0;
  std::size_t utf16_cursor = 0;
  std::vector<DrawnRun> drawn;
};

/// The glyph-run callback's work: the run's glyphs appended to the context.
/// A run of odd bidi level goes right to left: its first glyph at its right
/// edge, advance offsets pointing left.
[[nodiscard]] std::expected<void, DirectWriteError> draw_glyph_run(RendererContext& context,
                                                                   const DWRITE_GLYPH_RUN& run,
                                                                   const DWRITE_GLYPH_RUN_DESCRIPTION* description);

struct ColourBitmap;
/// The glyph's PNG picture from the face's CBLC and CBDT tables.
[[nodiscard]] std::optional<ColourBitmap> face_colour_bitmap(IDWriteFontFace3& face, std::uint16_t glyph,
                                                             std::uint32_t pixels_per_em, bool with_pixels);

/// The glyph's advance at `em` pixels from the face's own hmtx table; 0 when
/// the face has no usable table.
[[nodiscard]] float face_table_advance(IDWriteFontFace3& face, std::uint16_t glyph, float em);
/// The face's own composition ligature beginning `glyphs` (its GSUB table).
[[nodiscard]] std::optional<GlyphLigature> face_composition_ligature(IDWriteFontFace3& face,
                                                                     std::span<const std::uint16_t> glyphs);

/// The emoji flag of a glyph of a colour font: a PNG image, else colour layers.
[[nodiscard]] bool is_colour_glyph(IDWriteFactory5& factory, IDWriteFontFace3& face, std::uint16_t glyph);

}  // namespace veska::windows_backend
