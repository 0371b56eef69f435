/*
 * Turns text into positioned glyphs and glyph images: fontconfig finds font files, FreeType loads
 * and draws glyphs, HarfBuzz shapes, and ICU gives bidi order and line breaks. A description is
 * resolved to a font id, layout_line cuts a line into items by direction and font and shapes them,
 * and a glyph key is rendered to bounds and pixels. Methods of a built system lock the mutex in
 * State, whose own methods expect it held. Font ids and face numbers index vectors that only grow,
 * so they stay valid. Add fonts before selecting them, since a resolved description is remembered.
 */
#include "veska/linux_backend/text_system.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/linux_backend/builtin_fonts.hpp"

namespace veska::linux_backend {

namespace {

/// The largest font file mapped: far above any real font collection, it
/// bounds what a hostile file in a font folder can make us address.
constexpr std::size_t k_max_font_file = std::size_t{512} << 20;

}  // namespace

// Spans over these bytes end here, so whatever borrows them, FreeType and HarfBuzz faces included,
// must be gone first or hold the shared pointer.
FontFileMapping::~FontFileMapping() { ::munmap(const_cast<std::uint8_t*>(m_bytes.data()), m_bytes.size()); }

// Gives null when the file cannot be opened or mapped, is not a regular file, is empty or is over
// the limit. Empty files are turned away because mmap refuses a length of zero.
std::shared_ptr<const FontFileMapping> map_font_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                     static_cast<std::uint64_t>(st.st_size) <= k_max_font_file;
  // A mapping outlives the descriptor it was made from, so the descriptor is closed at once and a
  // loaded font keeps no file open. Using MAP_FAILED for a refused size as well leaves one failure
  // test below.
  void* address = sized ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                        : MAP_FAILED;
  ::close(fd);
  if (address == MAP_FAILED) return nullptr;
  return std::shared_ptr<const FontFileMapping>(new FontFileMapping(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(address), static_cast<std::size_t>(st.st_size))));
}

using quirn::AtlasImage;
using quirn::Error;
using quirn::FontData;
using quirn::FontDescription;
using quirn::FontId;
using quirn::FontMetrics;
using quirn::FontRun;
using quirn::GlyphKey;
using quirn::LineLayout;
using quirn::RasterBounds;
using quirn::ShapedGlyph;
using quirn::ShapedRun;

namespace {

constexpr hb_tag_t k_wght = HB_TAG('w', 'g', 'h', 't');
// Italic is drawn as a slanted upright face (about 12 degrees), because the
// built-in family has no italic.
constexpr double k_oblique_shear = 0.2;

// Compares byte by byte, so names of different byte length are never equal. The cast to unsigned
// char is needed because tolower is undefined for a negative char, which the bytes of a non-ASCII
// name can be.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// For these names match_pattern takes whatever fontconfig offers. The comparison is
// case-sensitive, so "Serif" is looked up as a family of that name.
bool is_generic_family(std::string_view family) {
  return family == "monospace" || family == "sans-serif" || family == "serif" || family == "emoji";
}

// Characters that belong to the cluster of the character before them.
bool extends_cluster(char32_t cp) {
  // The joiner, the skin tones and the tag characters are not marks in Unicode's general
  // categories, so the type test below would miss them and split an emoji sequence between fonts.
  if (cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return true;
  if ((cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x20E3) return true;
  auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Characters with nothing to draw. A font that lacks them is no reason to change fonts or to
// search for a fallback, so font_for_cluster leaves them with a font already in use.
bool is_space_like(char32_t cp) {
  return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x200B || cp == 0x2028 || cp == 0x2029 || cp < 0x20;
}

// Whether a character may take the line right to left: only then does the
// line go through the bidi algorithm.
bool may_be_rtl(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF) || cp == 0x200F || cp == 0x202B ||
         cp == 0x202E || cp == 0x2067;
}

Error freetype_error(const char* what, FT_Error e) {
  return Error(std::string(what) + " (FreeType error " + std::to_string(e) + ")");
}

// Rounds half away from zero into an i32.
std::int32_t round_i32(double v) {
  // The clamp comes before the cast because converting a double outside the range of an int32 is
  // undefined. For example 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
  v = std::round(v);
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

// One opened face, shared by the fonts made from it at different weights and styles. Both ft and
// hb read the bytes behind data, which for a font file belong to mapping, so those must last until
// ft and hb are destroyed. FreeType keeps the current weight and size inside ft, so code that
// loads a glyph has to set what it depends on first.
struct Face {
  std::string family;
  FontData data = FontData::borrowed({});
  // The file the data is borrowed from, for faces loaded from a font file.
  std::shared_ptr<const FontFileMapping> mapping;
  FT_Face ft = nullptr;
  hb_face_t* hb = nullptr;
  bool color = false;
  // Design units per em from the font's head table (FreeType reports 0 for
  // bitmap-only faces).
  unsigned upem = 1000;
  int wght_axis = -1;  // index of the weight axis, or -1
  float wght_min = 0, wght_max = 0;
  // The default position on each variation axis in 16.16 fixed point. apply_variation starts from
  // a copy and changes the weight alone.
  std::vector<FT_Fixed> default_coords;
};

// A face at one description; its index in State's fonts is the FontId. Adding a font can
// reallocate that vector, so a reference to a FontInfo must not be used after a call that may
// reach add_font.
struct FontInfo {
  std::size_t face = 0;
  FontDescription description;
  float weight = 400;
  bool oblique = false;
  hb_font_t* hb = nullptr;
  std::vector<hb_feature_t> features;
  // Ids of the family's faces at this description, this font's own first.
  std::vector<FontId> family_faces;
  std::vector<FontId> fallbacks;
  bool fallbacks_resolved = false;
  // Per glyph: 0 unknown, 1 outline, 2 colour bitmap.
  std::vector<std::uint8_t> colour_glyphs;
};

// The bytes are packed row by row without padding: one coverage byte per pixel for an outline,
// four BGRA bytes for a colour bitmap.
struct RenderedGlyph {
  GlyphKey key;
  RasterBounds bounds;
  std::vector<std::uint8_t> bytes;
};

/// A HarfBuzz face over a loaded font. A plain font file is read where its
/// bytes already are: a face made over FreeType copies every table it
/// touches, and the emoji font's bitmap table alone is 10 MB. A compressed
/// web font is only readable through FreeType, which unpacks it.
hb_face_t* harfbuzz_face(const FontData& data, FT_Face ft_face, int index) {
  std::span<const std::uint8_t> bytes = data.bytes();
  const bool web_font = bytes.size() >= 4 && (std::memcmp(bytes.data(), "wOF2", 4) == 0 ||
                                               std::memcmp(bytes.data(), "wOFF", 4) == 0);
  // HarfBuzz blob lengths are unsigned int, so a larger font goes through FreeType too. The face
  // made here holds its own reference to the FreeType face.
  if (web_font || bytes.size() > std::numeric_limits<unsigned>::max()) return hb_ft_face_create_referenced(ft_face);
  // The blob borrows the bytes and has no destroy callback, so the font data must outlive the
  // face. Destroying the blob below drops just the local reference; the face keeps its own.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  return face;
}

}  // namespace

// The libraries' handles, the loaded fonts and the caches, all guarded by mutex. The methods do
// not lock: std::mutex is not recursive, and they call one another.
struct LinuxTextSystem::State {
  std::mutex mutex;
  FT_Library ft = nullptr;
  FcConfig* fc = nullptr;  // owned
  std::vector<std::unique_ptr<Face>> faces;
  std::vector<FontInfo> fonts;
  std::unordered_map<FontDescription, FontId, quirn::FontDescriptionHash> ids;
  std::map<std::string, std::vector<std::size_t>> registered;  // family -> faces
  std::map<std::pair<std::string, int>, std::size_t> file_faces;  // (path, index) -> face
  // Answers of system_font_for, empty ones included, so that a character no system font covers
  // does not cost a fontconfig search every time it appears.
  std::map<std::tuple<char32_t, float, quirn::FontStyle>, std::optional<FontId>> system_fallback;
  std::optional<FontId> emoji_id;
  hb_buffer_t* buffer = nullptr;
  std::unique_ptr<icu::BreakIterator> line_breaks;
  UBiDi* bidi = nullptr;
  // The last glyph rendered. Asking for a glyph's bounds and then for its pixels with the same key
  // draws it once.
  std::optional<RenderedGlyph> last_render;

  // Goes from dependents to what they depend on: HarfBuzz fonts, then their faces, then the
  // FreeType faces, with the FreeType library last. The font bytes are members of Face and so are
  // still there while this body runs. Handles may be null when create gave up halfway, hence the
  // tests.
  ~State() {
    for (FontInfo& f : fonts) hb_font_destroy(f.hb);
    for (auto& face : faces) {
      hb_face_destroy(face->hb);
      FT_Done_Face(face->ft);
    }
    if (buffer) hb_buffer_destroy(buffer);
    if (bidi) ubidi_close(bidi);
    if (fc) FcConfigDestroy(fc);
    if (ft) FT_Done_FreeType(ft);
  }

  // Opens a face and returns its index in faces. A given family name replaces the one in the font,
  // which is how several files can be registered as one family. Nothing is added when FreeType
  // refuses the data.
  std::expected<std::size_t, Error> load_face(FontData data, std::optional<std::string> family, int index) {
    FT_Face ft_face = nullptr;
    // FreeType does not copy the bytes but reads them for as long as the face is open, so they are
    // kept in the Face right after this.
    FT_Error e = FT_New_Memory_Face(ft, data.bytes().data(), static_cast<FT_Long>(data.bytes().size()), index, &ft_face);
    if (e) return std::unexpected(freetype_error("Failed to load font", e));
    auto face = std::make_unique<Face>();
    face->family = family ? *family : std::string(ft_face->family_name ? ft_face->family_name : "");
    face->data = std::move(data);
    face->ft = ft_face;
    face->hb = harfbuzz_face(face->data, ft_face, index);
    // At least 1, because sizes are divided by it later.
    face->upem = std::max(1u, hb_face_get_upem(face->hb));
    // True for faces that have colour and no outlines. A scalable face with colour tables is drawn
    // as plain coverage through its outlines.
    face->color = FT_HAS_COLOR(ft_face) && !FT_IS_SCALABLE(ft_face);
    FT_MM_Var* mm = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(ft_face) && FT_Get_MM_Var(ft_face, &mm) == 0) {
      for (FT_UInt a = 0; a < mm->num_axis; ++a) {
        face->default_coords.push_back(mm->axis[a].def);
        // Axis limits are 16.16 fixed point: 26214400 / 65536 is weight 400. The defaults of the
        // other axes are kept as well, because FreeType is given a coordinate for the whole list
        // at once.
        if (mm->axis[a].tag == k_wght) {
          face->wght_axis = static_cast<int>(a);
          face->wght_min = static_cast<float>(mm->axis[a].minimum) / 65536.0f;
          face->wght_max = static_cast<float>(mm->axis[a].maximum) / 65536.0f;
        }
      }
      FT_Done_MM_Var(ft, mm);
    }
    faces.push_back(std::move(face));
    return faces.size() - 1;
  }

  // Returns the face already loaded for this path and index, if there is one, so that different
  // descriptions matched to one file share its mapping and its FreeType face. A failed load is not
  // remembered.
  std::expected<std::size_t, Error> load_file_face(const std::string& path, int index) {
    if (auto it = file_faces.find({path, index}); it != file_faces.end()) return it->second;
    std::shared_ptr<const FontFileMapping> mapped = map_font_file(path);
    if (!mapped) return std::unexpected(Error("Failed to read font file " + path));
    auto face = load_face(FontData::borrowed(mapped->bytes()), std::nullopt, index);
    if (!face) return face;
    // The local pointer keeps the mapping alive during load_face; from here on the face holds it.
    faces[*face]->mapping = std::move(mapped);
    file_faces[{path, index}] = *face;
    return face;
  }

  // Makes a new font id for a face at a description. It does not look for an existing one, so
  // callers check ids first. family_faces is left empty for the caller to fill, since which faces
  // belong together is not known here.
  FontId add_font(std::size_t face_ix, const FontDescription& d) {
    const Face& face = *faces[face_ix];
    FontInfo info;
    info.face = face_ix;
    info.description = d;
    // A variable face can go no further than its axis: with a range of 400 to 900, a request for
    // 950 becomes 900 and one for 300 becomes 400. A fixed face is drawn at the weight it has,
    // whatever is noted here.
    info.weight = face.wght_axis >= 0 ? std::clamp(d.weight, face.wght_min, face.wght_max) : d.weight;
    // Slanting is added just where the face is not italic already; otherwise it would lean twice.
    info.oblique = d.style != quirn::FontStyle::Normal && !(face.ft->style_flags & FT_STYLE_FLAG_ITALIC);
    info.hb = hb_font_create(face.hb);
    // With the scale set to the units per em, HarfBuzz answers in design units, so one font serves
    // all sizes and the caller multiplies by font size / upem.
    hb_font_set_scale(info.hb, static_cast<int>(face.upem), static_cast<int>(face.upem));
    if (face.wght_axis >= 0) {
      hb_variation_t v{k_wght, info.weight};
      hb_font_set_variations(info.hb, &v, 1);
    }
    for (const quirn::FontFeature& f : d.features) {
      if (f.tag.size() < 4) continue;
      hb_feature_t feature{HB_TAG(f.tag[0], f.tag[1], f.tag[2], f.tag[3]), f.value, HB_FEATURE_GLOBAL_START,
                           HB_FEATURE_GLOBAL_END};
      info.features.push_back(feature);
    }
    // One slot per glyph for a colour face. For other faces the table is empty, which makes
    // is_colour_glyph answer false without loading anything.
    info.colour_glyphs.assign(face.color ? static_cast<std::size_t>(face.ft->num_glyphs) : 0, 0);
    fonts.push_back(std::move(info));
    return static_cast<FontId>(fonts.size() - 1);
  }

  // Resolves a description, with registered families ahead of the system's. Just successes are
  // remembered, so a family that could not be found is looked up again next time.
  std::optional<FontId> select_font(const FontDescription& d) {
    if (auto it = ids.find(d); it != ids.end()) return it->second;
    std::string family = d.family == "Consolas" ? "monospace" : d.family;
    std::optional<FontId> id;
    if (auto reg = registered.find(family); reg != registered.end()) {
      // A registered family may be spread over several faces that cover different characters, so
      // each becomes a font and lists itself first, then the rest. With faces A, B and C, B's
      // order is B, A, C. The description itself maps to the first one registered.
      std::vector<FontId> members;
      for (std::size_t face : reg->second) members.push_back(add_font(face, d));
      for (FontId m : members) {
        std::vector<FontId>& order = fonts[m].family_faces;
        order.push_back(m);
        for (FontId other : members) {
          if (other != m) order.push_back(other);
        }
      }
      id = members.front();
    } else if (auto face = match_system_face(family, d)) {
      id = add_font(*face, d);
      fonts[*id].family_faces = {*id};
    }
    if (id) ids.emplace(d, *id);
    return id;
  }

  std::optional<std::size_t> match_system_face(const std::string& family, const FontDescription& d) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Fontconfig has its own weight scale, on which an OpenType 400 is 80 and 700 is 200.
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(d.weight));
    FcPatternAddInteger(pattern, FC_SLANT, d.style == quirn::FontStyle::Normal ? FC_SLANT_ROMAN : FC_SLANT_ITALIC);
    if (family == "monospace") FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    std::optional<std::size_t> out = match_pattern(pattern, family);
    FcPatternDestroy(pattern);
    return out;
  }

  // The face fontconfig picks for the pattern; with a family asked for, only
  // a face of that family (or any for a generic name) counts.
  std::optional<std::size_t> match_pattern(FcPattern* pattern, const std::string& family) {
    // Both substitutions have to come before FcFontMatch: the first applies the configuration's
    // rules, the second fills in what the pattern leaves open.
    FcConfigSubstitute(fc, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(fc, pattern, &result);
    if (!match) return std::nullopt;
    std::optional<std::size_t> out;
    FcChar8* file = nullptr;
    FcChar8* matched_family = nullptr;
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch) {
      std::string_view name = reinterpret_cast<const char*>(matched_family);
      // Fontconfig offers its nearest font even when the family is not installed, so the name is
      // checked here; otherwise a missing family would silently become some other one. The file
      // and name strings belong to match, so the face is loaded before match is destroyed.
      if (family.empty() || is_generic_family(family) || equals_ignoring_case(name, family)) {
        if (auto face = load_file_face(reinterpret_cast<const char*>(file), index)) out = *face;
      }
    }
    FcPatternDestroy(match);
    return out;
  }

  bool covers(FontId font, char32_t cp) const {
    return FT_Get_Char_Index(faces[fonts[font].face]->ft, static_cast<FT_ULong>(cp)) != 0;
  }

  // Tries again on later calls while the emoji family is not registered. The first call after that
  // may add a font, so callers must not hold a FontInfo reference across it.
  std::optional<FontId> emoji_font() {
    if (!emoji_id) {
      if (!registered.count(std::string(k_veska_emoji))) return std::nullopt;
      FontDescription d;
      d.family = std::string(k_veska_emoji);
      emoji_id = select_font(d);
    }
    return emoji_id;
  }

  const std::vector<FontId>& fallbacks_of(FontId font) {
    FontInfo& info = fonts[font];
    if (!info.fallbacks_resolved) {
      // Set before the work, so that a description without fallbacks is not examined again.
      info.fallbacks_resolved = true;
      if (info.description.fallbacks) {
        std::vector<FontId> out;
        for (const std::string& family : *info.description.fallbacks) {
          FontDescription d = info.description;
          d.family = family;
          // A fallback gets no fallbacks of its own; the list stays one level deep.
          d.fallbacks.reset();
          if (auto id = select_font(d)) out.push_back(*id);
        }
        // Indexed afresh because select_font may have moved the vector, which leaves the reference
        // taken at the top unusable.
        fonts[font].fallbacks = std::move(out);
      }
    }
    return fonts[font].fallbacks;
  }

  // Asks fontconfig for any font with the character. The character set in the pattern is a
  // preference and not a condition, so the face found is tested for the character before it
  // counts.
  std::optional<FontId> system_font_for(char32_t cp, const FontDescription& base) {
    auto key = std::make_tuple(cp, base.weight, base.style);
    if (auto it = system_fallback.find(key); it != system_fallback.end()) return it->second;
    std::optional<FontId> out;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(base.weight));
    if (auto face = match_pattern(pattern, "")) {
      if (FT_Get_Char_Index(faces[*face]->ft, static_cast<FT_ULong>(cp)) != 0) {
        FontDescription d;
        d.family = faces[*face]->family;
        d.weight = base.weight;
        d.style = base.style;
        auto existing = ids.find(d);
        // The same family name can already stand for another of its files, so an existing id is
        // reused just when it has the very face that was found. If not, a new font is added and
        // emplace leaves the older entry as it is; the new one is then reached through
        // system_fallback.
        if (existing != ids.end() && fonts[existing->second].face == *face) {
          out = existing->second;
        } else {
          out = add_font(*face, d);
          fonts[*out].family_faces = {*out};
          ids.emplace(d, *out);
        }
      }
    }
    FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    system_fallback.emplace(key, out);
    return out;
  }

  // The font for one cluster whose first character is `cp`: the current
  // item's font while it covers the character, then the run's family, the
  // emoji font, the description's fallbacks and the system's.
  FontId font_for_cluster(FontId run_font, std::optional<FontId> current, char32_t cp, bool wants_emoji) {
    // Fetched first because it may add a font; family_faces is read after that. For "a", an emoji
    // and "b", the "a" uses the run's family, the emoji its own font, and the "b" skips the test
    // of the current font and returns to the run's family.
    std::optional<FontId> emoji = emoji_font();
    if (wants_emoji && emoji && covers(*emoji, cp)) return *emoji;
    // Text after an emoji goes back to the run's fonts: the emoji font's
    // spaces and digits are emoji-wide.
    if (current && current != emoji && (covers(*current, cp) || is_space_like(cp))) return *current;
    for (FontId f : fonts[run_font].family_faces) {
      if (covers(f, cp)) return f;
    }
    if (is_space_like(cp)) return run_font;
    if (emoji && covers(*emoji, cp)) return *emoji;
    for (FontId f : fallbacks_of(run_font)) {
      if (covers(f, cp)) return f;
    }
    if (auto f = system_font_for(cp, fonts[run_font].description)) return *f;
    // No font has the character, so the run's font shows its missing-glyph shape.
    return run_font;
  }

  // Whether the glyph has a colour bitmap, found by loading it once and remembered. A glyph id
  // past the table, as with any font that is not a colour face, gives false.
  bool is_colour_glyph(FontId font, std::uint32_t glyph) {
    FontInfo& info = fonts[font];
    if (glyph >= info.colour_glyphs.size()) return false;
    std::uint8_t& known = info.colour_glyphs[glyph];
    if (known == 0) {
      FT_Face f = faces[info.face]->ft;
      // A bitmap-only face has fixed sizes and needs one selected before a glyph can be loaded;
      // the first is used here and in render.
      FT_Select_Size(f, 0);
      bool colour = FT_Load_Glyph(f, glyph, FT_LOAD_COLOR) == 0 && f->glyph->format == FT_GLYPH_FORMAT_BITMAP &&
                    f->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
      known = colour ? 2 : 1;
    }
    return known == 2;
  }

  // Fonts of different weights share one FreeType face, so this must run before each outline load,
  // or the glyph would come out in the weight of the font used last. Coordinates are 16.16: weight
  // 550 becomes 36044800. Faces without a weight axis are left alone.
  void apply_variation(const FontInfo& info) {
    const Face& face = *faces[info.face];
    if (face.wght_axis < 0) return;
    std::vector<FT_Fixed> coords = face.default_coords;
    coords[static_cast<std::size_t>(face.wght_axis)] = static_cast<FT_Fixed>(std::lround(info.weight * 65536.0));
    FT_Set_Var_Design_Coordinates(face.ft, static_cast<FT_UInt>(coords.size()), coords.data());
  }

  std::expected<RenderedGlyph, Error> render(const GlyphKey& key);
  FontMetrics metrics(FontId font);
  std::expected<const FT_Glyph_Metrics*, Error> unscaled_metrics(FontId font, std::uint32_t glyph);
  void shape_segment(std::string_view text, std::size_t offset, float font_size, std::span<const FontRun> runs,
                     LineLayout& out, float& pen);
};

LinuxTextSystem::LinuxTextSystem(std::unique_ptr<State> state) : m_state(std::move(state)) {}
LinuxTextSystem::~LinuxTextSystem() = default;

// An early return is enough on failure, because State's destructor frees whatever was already
// created. With font files given, fontconfig starts from an empty configuration and sees those
// files alone; one that cannot be added fails the whole call. Without them the system's
// configuration and fonts are loaded.
std::expected<std::shared_ptr<LinuxTextSystem>, Error> LinuxTextSystem::create(LinuxTextSystemOptions options) {
  auto state = std::make_unique<State>();
  if (FT_Error e = FT_Init_FreeType(&state->ft)) return std::unexpected(freetype_error("Failed to start FreeType", e));
  if (options.font_files) {
    state->fc = FcConfigCreate();
    for (const std::string& file : *options.font_files) {
      if (!FcConfigAppFontAddFile(state->fc, reinterpret_cast<const FcChar8*>(file.c_str()))) {
        return std::unexpected(Error("Failed to add font file " + file));
      }
    }
  } else {
    state->fc = FcInitLoadConfigAndFonts();
    if (!state->fc) return std::unexpected(Error("Failed to load the fontconfig configuration"));
  }
  state->buffer = hb_buffer_create();
  UErrorCode status = U_ZERO_ERROR;
  state->line_breaks.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::unexpected(Error(std::string("Failed to create the line breaker: ") + u_errorName(status)));
  state->bidi = ubidi_open();
  return std::shared_ptr<LinuxTextSystem>(new LinuxTextSystem(std::move(state)));
}

std::expected<void, Error> LinuxTextSystem::add_fonts(std::vector<FontData> fonts) {
  std::lock_guard lock(m_state->mutex);
  // Fonts added before a failing one stay registered. The family is read before the data is moved
  // away, and the face is registered under the name load_face settled on, which is the font's own
  // when none was given. The order of adding is the order in which the family's faces are listed.
  for (FontData& data : fonts) {
    std::optional<std::string> family = data.family();
    auto face = m_state->load_face(std::move(data), family, 0);
    if (!face) return std::unexpected(face.error());
    m_state->registered[m_state->faces[*face]->family].push_back(*face);
  }
  return {};
}

// The fontconfig names come first, then the registered ones. The list is neither sorted nor freed
// of duplicates, so a family known to both appears twice.
std::vector<std::string> LinuxTextSystem::all_font_names() {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  if (FcFontSet* set = FcFontList(m_state->fc, pattern, objects)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
        names.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  for (const auto& [family, faces] : m_state->registered) names.push_back(family);
  return names;
}

std::expected<FontId, Error> LinuxTextSystem::font_id(const FontDescription& description) {
  std::lock_guard lock(m_state->mutex);
  if (auto id = m_state->select_font(description)) return *id;
  return std::unexpected(Error("Failed to select font: " + description.debug_string()));
}

// Metrics in design units, read through the HarfBuzz font so that the chosen weight counts. Where
// the font lacks a value, a share of the em or the ascent stands in: at 1000 units per em that is
// ascent 800, descent -200, cap height 560 and x-height 400. An unknown font id makes at throw.
FontMetrics LinuxTextSystem::State::metrics(FontId font) {
  const FontInfo& info = fonts.at(font);
  const Face& face = *faces[info.face];
  auto position = [&](hb_ot_metrics_tag_t tag, float otherwise) {
    hb_position_t v = 0;
    return hb_ot_metrics_get_position(info.hb, tag, &v) ? static_cast<float>(v) : otherwise;
  };
  FontMetrics m;
  m.units_per_em = face.upem;
  float em = static_cast<float>(face.upem);
  m.ascent = position(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, em * 0.8f);
  m.descent = position(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -em * 0.2f);
  m.line_gap = position(HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, 0);
  m.underline_position = position(HB_OT_METRICS_TAG_UNDERLINE_OFFSET, -em * 0.1f);
  m.underline_thickness = position(HB_OT_METRICS_TAG_UNDERLINE_SIZE, em * 0.05f);
  m.cap_height = position(HB_OT_METRICS_TAG_CAP_HEIGHT, m.ascent * 0.7f);
  m.x_height = position(HB_OT_METRICS_TAG_X_HEIGHT, m.ascent * 0.5f);
  FT_Face f = face.ft;
  if (f->bbox.xMax > f->bbox.xMin && f->bbox.yMax > f->bbox.yMin) {
    m.bounding_box = {{static_cast<float>(f->bbox.xMin), static_cast<float>(f->bbox.yMin)},
                      {static_cast<float>(f->bbox.xMax - f->bbox.xMin), static_cast<float>(f->bbox.yMax - f->bbox.yMin)}};
  } else {
    float height = m.ascent - m.descent;
    m.bounding_box = {{0, m.descent}, {std::max(height, em), height}};
  }
  return m;
}

FontMetrics LinuxTextSystem::font_metrics(FontId font) {
  std::lock_guard lock(m_state->mutex);
  return m_state->metrics(font);
}

// Loads a glyph in design units, at the font's weight.
std::expected<const FT_Glyph_Metrics*, Error> LinuxTextSystem::State::unscaled_metrics(FontId font, std::uint32_t glyph) {
  const FontInfo& info = fonts.at(font);
  FT_Face f = faces[info.face]->ft;
  apply_variation(info);
  if (FT_Error e = FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) {
    return std::unexpected(freetype_error("Failed to load glyph", e));
  }
  return &f->glyph->metrics;
}

std::expected<quirn::Bounds, Error> LinuxTextSystem::typographic_bounds(FontId font, std::uint32_t glyph) {
  std::lock_guard lock(m_state->mutex);
  auto gm = m_state->unscaled_metrics(font, glyph);
  if (!gm) return std::unexpected(gm.error());
  // The y axis points up from the baseline, and horiBearingY is the glyph's top edge, so the
  // origin is its bottom edge: a top of 700 and a height of 720 give y = -20.
  return quirn::Bounds{{static_cast<float>((*gm)->horiBearingX), static_cast<float>((*gm)->horiBearingY - (*gm)->height)},
                       {static_cast<float>((*gm)->width), static_cast<float>((*gm)->height)}};
}

std::expected<quirn::Size, Error> LinuxTextSystem::advance(FontId font, std::uint32_t glyph) {
  std::lock_guard lock(m_state->mutex);
  auto gm = m_state->unscaled_metrics(font, glyph);
  if (!gm) return std::unexpected(gm.error());
  return quirn::Size{static_cast<float>((*gm)->horiAdvance), 0};
}

std::optional<std::uint32_t> LinuxTextSystem::glyph_for_char(FontId font, char32_t ch) {
  std::lock_guard lock(m_state->mutex);
  FT_Face f = m_state->faces[m_state->fonts.at(font).face]->ft;
  return static_cast<std::uint32_t>(FT_Get_Char_Index(f, static_cast<FT_ULong>(ch)));
}

// --- Rasterising ---------------------------------------------------------------------

namespace {

// Scales a premultiplied BGRA bitmap to a new size by averaging the source
// area under each target pixel, then turns it into straight alpha.
std::vector<std::uint8_t> resample_bgra(const std::uint8_t* src, int sw, int sh, int pitch, int dw, int dh) {
  std::vector<float> acc(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4, 0.0f);
  // Source pixels per target pixel. Shrinking 6 columns to 4 gives 1.5, so target column 1 covers
  // 1.5 to 3.0: half of source column 1 and all of column 2. Both target sizes must be above zero,
  // which render ensures.
  double fx = static_cast<double>(sw) / dw;
  double fy = static_cast<double>(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    double y0 = y * fy, y1 = (y + 1) * fy;
    for (int x = 0; x < dw; ++x) {
      double x0 = x * fx, x1 = (x + 1) * fx;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(y0); sy < std::min(sh, static_cast<int>(std::ceil(y1))); ++sy) {
        double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (int sx = static_cast<int>(x0); sx < std::min(sw, static_cast<int>(std::ceil(x1))); ++sx) {
          // The weight is the overlap of source and target pixel. Dividing by the summed area also
          // makes enlarging work, where a target pixel may lie within a single source pixel.
          double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
          const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(sy) * pitch + sx * 4;
          for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
          area += w;
        }
      }
      float* out = &acc[(static_cast<std::size_t>(y) * dw + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] = area > 0 ? static_cast<float>(sum[c] / area) : 0.0f;
    }
  }
  std::vector<std::uint8_t> bytes(acc.size());
  for (std::size_t i = 0; i < acc.size(); i += 4) {
    float a = acc[i + 3];
    bytes[i + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 255.0f)));
    for (int c = 0; c < 3; ++c) {
      // Averaging is done while the colour is still premultiplied, so that transparent pixels do
      // not tint the edges; the alpha is divided out here. A blue of 64 at alpha 128 becomes
      // 127.5, stored as 128. Zero alpha gives black and avoids the division.
      float v = a > 0 ? acc[i + c] * 255.0f / a : 0.0f;
      bytes[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    }
  }
  return bytes;
}

}  // namespace

std::expected<RenderedGlyph, Error> LinuxTextSystem::State::render(const GlyphKey& key) {
  // Hands out a copy, so a caller may move the bytes out of its result without emptying the cache.
  if (last_render && last_render->key == key) return *last_render;
  const FontInfo& info = fonts.at(key.font_id);
  const Face& face = *faces[info.face];
  FT_Face f = face.ft;
  const double em = static_cast<double>(key.font_size) * key.scale_factor;
  RenderedGlyph out;
  out.key = key;

  if (face.color && key.is_emoji) {
    FT_Select_Size(f, 0);
    if (FT_Error e = FT_Load_Glyph(f, key.glyph_id, FT_LOAD_COLOR)) {
      return std::unexpected(freetype_error("Failed to load glyph", e));
    }
    const FT_Bitmap& bm = f->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) {
      out.bounds = {};
      return out;
    }
    double ppem = static_cast<double>(f->size->metrics.y_ppem);
    // The bitmap exists at one fixed size and is scaled to the wanted em. With 128 pixels per em
    // and a wanted 32, k is 0.25, so a 136 by 128 bitmap becomes 34 by 32, and a top of 100
    // becomes y = -25. Sides are kept to at least 1 pixel so that a tiny size still gives an
    // image.
    double k = em / (ppem > 0 ? ppem : 1);
    out.bounds = {round_i32(f->glyph->bitmap_left * k), round_i32(-f->glyph->bitmap_top * k),
                  std::max(1, round_i32(bm.width * k)), std::max(1, round_i32(bm.rows * k))};
    out.bytes = resample_bgra(bm.buffer, static_cast<int>(bm.width), static_cast<int>(bm.rows), bm.pitch,
                              out.bounds.width, out.bounds.height);
    last_render = out;
    return out;
  }

  apply_variation(info);
  // Sizes are 26.6 fixed point, and at 72 dpi a point is a pixel: font size 13 at scale 1.5 is
  // 19.5, passed as 1248.
  if (FT_Error e = FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72)) {
    return std::unexpected(freetype_error("Failed to size font", e));
  }
  // In 16.16 fixed point: 0x10000 is 1, and the second entry adds 0.2 of the height to x, which
  // leans the outline right and leaves the baseline in place.
  FT_Matrix matrix{0x10000, info.oblique ? static_cast<FT_Fixed>(k_oblique_shear * 0x10000) : 0, 0, 0x10000};
  // The x variant moves the outline by quarter pixels (16 in 26.6).
  FT_Vector delta{static_cast<FT_Pos>(key.subpixel_x) * 16, 0};
  FT_Set_Transform(f, &matrix, &delta);
  // Light hinting adjusts shapes vertically, so the quarter-pixel shift in x survives it. Embedded
  // bitmaps are refused because they would ignore weight, slant and shift.
  FT_Error e = FT_Load_Glyph(f, key.glyph_id, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
  if (!e) e = FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL);
  // The transform stays on the face, which other fonts share, so it is cleared before the error is
  // looked at.
  FT_Set_Transform(f, nullptr, nullptr);
  if (e) return std::unexpected(freetype_error("Failed to render glyph", e));
  const FT_Bitmap& bm = f->glyph->bitmap;
  out.bounds = {f->glyph->bitmap_left, -f->glyph->bitmap_top, static_cast<std::int32_t>(bm.width),
                static_cast<std::int32_t>(bm.rows)};
  out.bytes.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  // FreeType's rows may be padded, with pitch as the distance between them, while the result is
  // packed, so the rows are copied one at a time.
  for (unsigned row = 0; row < bm.rows; ++row) {
    std::memcpy(out.bytes.data() + static_cast<std::size_t>(row) * bm.width,
                bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch, bm.width);
  }
  last_render = out;
  return out;
}

std::expected<RasterBounds, Error> LinuxTextSystem::glyph_raster_bounds(const GlyphKey& key) {
  std::lock_guard lock(m_state->mutex);
  auto r = m_state->render(key);
  if (!r) return std::unexpected(r.error());
  return r->bounds;
}

std::expected<AtlasImage, Error> LinuxTextSystem::rasterize_glyph(const GlyphKey& key, RasterBounds bounds) {
  if (bounds.width <= 0 || bounds.height <= 0) return std::unexpected(Error(std::string(quirn::k_glyph_bounds_empty)));
  std::lock_guard lock(m_state->mutex);
  auto r = m_state->render(key);
  if (!r) return std::unexpected(r.error());
  // The image is labelled with the caller's bounds, so they must be the ones glyph_raster_bounds
  // gives for this key; otherwise width and height would not fit the number of bytes.
  if (r->bounds != bounds) return std::unexpected(Error("glyph bounds do not match the glyph"));
  return AtlasImage{bounds.width, bounds.height, std::move(r->bytes)};
}

// --- Line layout -----------------------------------------------------------------------

void LinuxTextSystem::State::shape_segment(std::string_view text, std::size_t offset, float font_size,
                                           std::span<const FontRun> runs, LineLayout& out, float& pen) {
  // Logical items: (start, end, font, right-to-left), later put in visual order.
  struct Item {
    std::size_t start, end;
    FontId font;
    bool rtl;
  };
  struct Piece {
    std::size_t start, end;
    bool rtl;
  };

  // Bidi runs in visual order, only for text that may hold right-to-left characters.
  std::vector<Piece> pieces;
  bool bidi_needed = false;
  for (std::size_t i = 0; i < text.size();) {
    // The lowest character may_be_rtl accepts, U+0590, starts with byte 0xD6 in UTF-8. Bytes below
    // 0xD0 are ASCII, continuation bytes or leads of characters up to U+03FF, so they are skipped
    // without decoding, which keeps plain Latin lines cheap.
    if (static_cast<unsigned char>(text[i]) < 0xD0) {
      ++i;
      continue;
    }
    if (may_be_rtl(base::next_code_point(text, i))) {
      bidi_needed = true;
      break;
    }
  }
  if (bidi_needed) {
    std::vector<UChar> utf16;
    std::vector<std::size_t> byte_of;  // UTF-16 index -> byte offset
    for (std::size_t i = 0; i < text.size();) {
      std::size_t start = i;
      char32_t cp = base::next_code_point(text, i);
      if (cp > 0xFFFF) {
        // ICU's bidi code works on UTF-16, where a character above U+FFFF takes two units: U+1F600
        // becomes D83D DE00. Both units map to the character's first byte, so indices keep
        // matching offsets.
        utf16.push_back(static_cast<UChar>(0xD800 + ((cp - 0x10000) >> 10)));
        utf16.push_back(static_cast<UChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        byte_of.push_back(start);
        byte_of.push_back(start);
      } else {
        utf16.push_back(static_cast<UChar>(cp));
        byte_of.push_back(start);
      }
    }
    // A run may end at the end of the text, so start + length needs an entry one past the last
    // unit.
    byte_of.push_back(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // The base direction comes from the first strongly directional character, and is left to right
    // if there is none.
    ubidi_setPara(bidi, utf16.data(), static_cast<int32_t>(utf16.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
    for (int32_t r = 0; U_SUCCESS(status) && r < count; ++r) {
      int32_t start = 0, length = 0;
      UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &length);
      pieces.push_back({byte_of[static_cast<std::size_t>(start)], byte_of[static_cast<std::size_t>(start + length)],
                        dir == UBIDI_RTL});
    }
  }
  // Text without right-to-left characters, or a bidi failure that yields no runs, is handled as
  // one left-to-right piece.
  if (pieces.empty()) pieces.push_back({0, text.size(), false});

  // Each piece cut by the font runs, then into items by font coverage.
  std::vector<Item> items;
  for (const Piece& piece : pieces) {
    std::vector<Item> piece_items;
    std::size_t run_start = 0;
    for (const FontRun& run : runs) {
      std::size_t run_end = run_start + run.len;
      // Pieces come in visual order but runs are in logical order, so each piece walks all the
      // runs and takes the overlap: a piece over bytes 4 to 10 and a run over 0 to 6 give 4 to 6.
      std::size_t s = std::max(run_start, piece.start), e = std::min(run_end, piece.end);
      run_start = run_end;
      if (s >= e) continue;
      std::optional<FontId> current;
      for (std::size_t i = s; i < e;) {
        std::size_t cluster_start = i;
        char32_t cp = base::next_code_point(text, i);
        bool wants_emoji = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI_PRESENTATION) ||
                           is_regional_indicator(cp);
        bool after_joiner = false;
        bool second_flag_half = false;
        // Takes in the rest of the cluster, so that one font draws all of it. Regional indicators
        // join in pairs: four in a row make two flags, not one cluster. A "1" followed by U+FE0F
        // and U+20E3 is one cluster of 7 bytes that asks for the emoji font.
        while (i < e) {
          std::size_t next = i;
          char32_t c = base::next_code_point(text, next);
          bool joins = after_joiner || extends_cluster(c) ||
                       (is_regional_indicator(cp) && is_regional_indicator(c) && !second_flag_half);
          if (!joins) break;
          if (is_regional_indicator(c)) second_flag_half = true;
          if (c == 0xFE0F || c == 0x20E3) wants_emoji = true;
          after_joiner = c == 0x200D;
          i = next;
        }
        FontId font = font_for_cluster(run.font_id, current, cp, wants_emoji);
        // Neighbouring clusters in one font are shaped together, even across a run boundary, so
        // that ligatures and kerning between them are kept.
        if (!piece_items.empty() && piece_items.back().font == font && piece_items.back().end == cluster_start) {
          piece_items.back().end = i;
        } else {
          piece_items.push_back({cluster_start, i, font, piece.rtl});
        }
        current = font;
      }
    }
    // In a right-to-left piece the later text stands further left, so the items are turned round
    // to let the pen go on from left to right. HarfBuzz already returns the glyphs inside an item
    // in visual order.
    if (piece.rtl) std::reverse(piece_items.begin(), piece_items.end());
    items.insert(items.end(), piece_items.begin(), piece_items.end());
  }

  for (const Item& item : items) {
    const FontInfo& info = fonts[item.font];
    hb_buffer_clear_contents(buffer);
    // The whole segment is passed with the item as a window into it, so that HarfBuzz sees the
    // neighbouring characters, which joined scripts such as Arabic need. Cluster values then count
    // bytes from the segment's start.
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(item.start),
                       static_cast<int>(item.end - item.start));
    hb_buffer_set_direction(buffer, item.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in script and language and keeps the direction set just above.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(info.hb, buffer, info.features.data(), static_cast<unsigned>(info.features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    const float scale = font_size / static_cast<float>(faces[info.face]->upem);
    ShapedRun* run;
    // Items that follow each other in one font share a ShapedRun, also across segments, because
    // out and pen carry over from one call to the next.
    if (!out.runs.empty() && out.runs.back().font_id == item.font) {
      run = &out.runs.back();
    } else {
      run = &out.runs.emplace_back(ShapedRun{item.font, {}});
    }
    run->glyphs.reserve(run->glyphs.size() + count);
    for (unsigned g = 0; g < count; ++g) {
      ShapedGlyph glyph;
      glyph.id = glyphs[g].codepoint;
      // From design units to the font size: at size 16 and 1000 units per em, an advance of 600
      // moves the pen by 9.6. HarfBuzz counts y upwards, so the sign is turned.
      glyph.position = {pen + static_cast<float>(positions[g].x_offset) * scale,
                        -static_cast<float>(positions[g].y_offset) * scale};
      // The cluster is relative to the segment; adding the offset makes it a byte index into the
      // line. In right-to-left items these indices fall as the pen advances.
      glyph.index = offset + glyphs[g].cluster;
      glyph.is_emoji = faces[info.face]->color && is_colour_glyph(item.font, glyph.id);
      run->glyphs.push_back(glyph);
      pen += static_cast<float>(positions[g].x_advance) * scale;
    }
  }
}

LineLayout LinuxTextSystem::layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) {
  std::lock_guard lock(m_state->mutex);
  LineLayout out;
  out.font_size = font_size;
  if (runs.empty()) return out;
  out.len = text.size();
  // The line's height comes from the fonts asked for, not from fallbacks,
  // so a row does not move when an emoji appears in it.
  for (const FontRun& run : runs) {
    VESKA_VERIFY_MSG(run.font_id < m_state->fonts.size(), "a line was laid out in a font id the text system never gave");
    FontMetrics m = m_state->metrics(run.font_id);
    float em = font_size / static_cast<float>(m.units_per_em);
    out.ascent = std::max(out.ascent, m.ascent * em);
    // The font's descent is negative below the baseline, while the line keeps it as a positive
    // distance. At size 20 and 1000 units per em, 800 and -200 give an ascent of 16 and a descent
    // of 4.
    out.descent = std::max(out.descent, -m.descent * em);
  }
  // Segments end after each line or paragraph separator (U+2028, U+2029).
  float pen = 0;
  std::size_t start = 0;
  // The position in the font runs, carried across segments. With runs of 4 and 6 bytes and a first
  // segment of 6, that segment gets 4 and 2 bytes, and the second run's other 4 go to the next
  // segment.
  std::size_t run_ix = 0, run_used = 0;
  std::vector<FontRun> segment_runs;
  while (start < text.size()) {
    std::size_t end = text.size();
    for (std::size_t i = start; i + 2 < text.size(); ++i) {
      if (text[i] == '\xE2' && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        end = i + 3;
        break;
      }
    }
    segment_runs.clear();
    std::size_t need = end - start;
    while (need > 0 && run_ix < runs.size()) {
      std::size_t take = std::min(need, runs[run_ix].len - run_used);
      if (take > 0) segment_runs.push_back({take, runs[run_ix].font_id});
      need -= take;
      run_used += take;
      // A run of length zero is passed over here too, without which the loop would not move on.
      if (run_used == runs[run_ix].len) {
        ++run_ix;
        run_used = 0;
      }
    }
    // The runs are used up before the text is; nothing says which font the rest should have, so
    // shaping stops.
    if (segment_runs.empty()) break;
    m_state->shape_segment(text.substr(start, end - start), start, font_size, segment_runs, out, pen);
    start = end;
  }
  out.width = pen;
  return out;
}

std::vector<std::size_t> LinuxTextSystem::line_break_opportunities(std::string_view text) {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  // Reading the UTF-8 through a UText makes the iterator's positions byte offsets, with no
  // conversion of the text.
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  // The iterator is shared and goes on referring to this text after the call, so each use has to
  // set its own text first.
  m_state->line_breaks->setText(&ut, status);
  if (U_SUCCESS(status)) {
    for (int32_t at = m_state->line_breaks->next(); at != icu::BreakIterator::DONE; at = m_state->line_breaks->next()) {
      // The start and the end of the text are not breaks inside it: "ab cd" gives 3 alone, though
      // the iterator also reports 5.
      if (at > 0 && static_cast<std::size_t>(at) < text.size()) out.push_back(static_cast<std::size_t>(at));
    }
  }
  utext_close(&ut);
  return out;
}

// --- Ready-made systems ------------------------------------------------------------------

std::string emoji_font_path() { return VESKA_EMOJI_FONT; }

std::shared_ptr<const FontFileMapping> emoji_font_file() {
  // Mapped once and kept for the process's life, like the embedded faces:
  // every text system borrows the same pages. Never unmapped, so a text
  // system destroyed at exit never outlives the bytes its faces point at.
  static std::mutex mutex;
  static auto* mapping = new std::shared_ptr<const FontFileMapping>();
  std::lock_guard lock(mutex);
  // A failed mapping leaves the pointer null, so the next call tries again.
  if (!*mapping) *mapping = map_font_file(emoji_font_path());
  return *mapping;
}

// The subsets get one family name, so select_font treats them as a single family, in the order
// they are listed. The data is borrowed, not copied.
std::expected<std::vector<FontData>, Error> builtin_fonts() {
  std::vector<FontData> fonts;
  for (const EmbeddedFont& f : golos_text_subsets()) {
    fonts.push_back(FontData::borrowed(f.bytes()).named(std::string(k_golos_text)));
  }
  std::shared_ptr<const FontFileMapping> emoji = emoji_font_file();
  if (!emoji) return std::unexpected(Error("Failed to read the emoji font " + emoji_font_path()));
  fonts.push_back(FontData::borrowed(emoji->bytes()).named(std::string(k_veska_emoji)));
  return fonts;
}

namespace {

// Either everything is in place or an error is returned: a system whose emoji font cannot be read
// is not handed out.
std::expected<std::shared_ptr<LinuxTextSystem>, Error> with_builtin_fonts(LinuxTextSystemOptions options) {
  auto system = LinuxTextSystem::create(std::move(options));
  if (!system) return std::unexpected(system.error());
  auto fonts = builtin_fonts();
  if (!fonts) return std::unexpected(fonts.error());
  if (auto added = (*system)->add_fonts(std::move(*fonts)); !added) return std::unexpected(added.error());
  return *system;
}

}  // namespace

// Depends on the listed files and the built-in fonts, not on the fonts or configuration installed
// on the machine, so layouts can be compared between machines. The two DejaVu files must exist at
// these paths, or creation fails.
std::expected<std::shared_ptr<LinuxTextSystem>, Error> deterministic_text_system(std::vector<std::string> extra_files) {
  std::vector<std::string> files = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"};
  files.insert(files.end(), extra_files.begin(), extra_files.end());
  return with_builtin_fonts({std::move(files)});
}

std::expected<std::shared_ptr<LinuxTextSystem>, Error> system_text_system() { return with_builtin_fonts({}); }

}  // namespace veska::linux_backend
