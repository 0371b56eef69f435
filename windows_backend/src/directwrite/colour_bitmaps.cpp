/*
 * Reads colour glyph bitmaps, composed-glyph ligatures and advance widths straight from the raw
 * big-endian bytes of a font's tables. A bitmap search picks a strike in CBLC, has `locate` turn
 * the glyph into a byte range of CBDT, then takes the metrics and the PNG from there. A ligature
 * search walks GSUB from features to lookups to subtables and matches the start of a glyph run.
 * Nothing is kept between calls, and a read past the end of a table yields an empty value that the
 * callers pass on.
 */
#include "directwrite/colour_bitmaps.hpp"

#include <algorithm>
#include <cstddef>

namespace veska::windows_backend {

namespace {

/// Big-endian reads that answer none past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  // The room left is found by subtraction once `at` is checked, since `at + width` could wrap for
  // a huge offset. With 10 bytes, a width of 4 can be read at 6 but not at 7. Keep `width` to 4 at
  // most: further bytes would shift the first ones out of the 32 bits.
  std::optional<std::uint32_t> u(std::size_t at, int width) const {
    if (at > m_bytes.size() || static_cast<std::size_t>(width) > m_bytes.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | m_bytes[at + static_cast<std::size_t>(i)];
    return value;
  }
  // The cast through `std::int8_t` restores the sign: byte 0xFE is read as 254 and becomes -2.
  std::optional<std::int32_t> i8(std::size_t at) const {
    auto v = u(at, 1);
    if (!v) return std::nullopt;
    return static_cast<std::int8_t>(*v);
  }
  std::span<const std::uint8_t> bytes() const { return m_bytes; }

 private:
  // A view, not a copy: the table's bytes must outlive the reader.
  std::span<const std::uint8_t> m_bytes;
};

// In pixels of the strike. `bearing_x` runs from the glyph's origin to the bitmap's left edge,
// `bearing_y` from the baseline up to its top edge; both can be negative.
struct Metrics {
  std::int32_t height = 0;
  std::int32_t width = 0;
  std::int32_t bearing_x = 0;
  std::int32_t bearing_y = 0;
};

std::optional<Metrics> big_metrics(const Reader& r, std::size_t at) {
  auto h = r.u(at, 1);
  auto w = r.u(at + 1, 1);
  auto bx = r.i8(at + 2);
  auto by = r.i8(at + 3);
  // The read at `at + 7` only proves that the whole 8-byte record is there; its last four bytes
  // are not used.
  if (!h || !w || !bx || !by || !r.u(at + 7, 1)) return std::nullopt;
  return Metrics{static_cast<std::int32_t>(*h), static_cast<std::int32_t>(*w), *bx, *by};
}

/// Where the glyph's data lies in CBDT, its image format, and the metrics
/// the index gives for formats without their own.
struct Location {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t image_format = 0;
  std::optional<Metrics> metrics;
};

// `array` is where the strike's subtable list starts, in entries of 8 bytes. The first entry whose
// range holds the glyph decides the result: if its subtable has no data for the glyph, later
// entries are not tried. The cap of 65536 bounds the loop when a damaged font claims a huge count.
std::optional<Location> locate(const Reader& cblc, std::size_t array, std::uint32_t subtables, std::uint16_t glyph) {
  for (std::uint32_t i = 0; i < subtables && i < 65536; ++i) {
    const std::size_t entry = array + static_cast<std::size_t>(i) * 8;
    auto first = cblc.u(entry, 2);
    auto last = cblc.u(entry + 2, 2);
    auto extra = cblc.u(entry + 4, 4);
    if (!first || !last || !extra) return std::nullopt;
    if (glyph < *first || glyph > *last) continue;
    // This offset counts from the start of the subtable list, not of CBLC.
    const std::size_t header = array + *extra;
    auto index_format = cblc.u(header, 2);
    auto image_format = cblc.u(header + 2, 2);
    auto data = cblc.u(header + 4, 4);
    if (!index_format || !image_format || !data) return std::nullopt;
    const std::size_t n = glyph - *first;
    Location out;
    out.image_format = *image_format;
    switch (*index_format) {
      // An array of offsets, 4 bytes wide in format 1 and 2 in format 3, where the next offset
      // ends the glyph's data. For glyph 12 in a format 3 range from 10, `n` is 2: the reads are
      // at header + 12 and header + 14, and values 100 and 340 give 240 bytes at data + 100. Equal
      // offsets mean no bitmap; the caller turns the zero length away.
      case 1:
      case 3: {
        const int width = *index_format == 1 ? 4 : 2;
        auto here = cblc.u(header + 8 + n * static_cast<std::size_t>(width), width);
        auto next = cblc.u(header + 8 + (n + 1) * static_cast<std::size_t>(width), width);
        if (!here || !next || *next < *here) return std::nullopt;
        out.offset = *data + *here;
        out.length = *next - *here;
        return out;
      }
      // The glyphs share one size and one set of metrics, so the place is a product: with size
      // 200, `n` = 3 starts 600 bytes into the data.
      case 2: {
        auto size = cblc.u(header + 8, 4);
        out.metrics = big_metrics(cblc, header + 12);
        if (!size || !out.metrics) return std::nullopt;
        out.offset = *data + *size * n;
        out.length = *size;
        return out;
      }
      case 4:
      case 5: {
        // Sparse: the glyph must be listed.
        if (*index_format == 4) {
          // Pairs of glyph id and offset, 4 bytes each. The next pair's offset ends this glyph's
          // data, so the last listed glyph needs a closing pair after it.
          auto count = cblc.u(header + 8, 4);
          if (!count) return std::nullopt;
          for (std::uint32_t k = 0; k < *count && k < 65536; ++k) {
            auto id = cblc.u(header + 12 + k * 4, 2);
            auto here = cblc.u(header + 14 + k * 4, 2);
            auto next = cblc.u(header + 18 + k * 4, 2);
            if (!id || !here || !next) return std::nullopt;
            if (*id != glyph) continue;
            if (*next < *here) return std::nullopt;
            out.offset = *data + *here;
            out.length = *next - *here;
            return out;
          }
          return std::nullopt;
        }
        // One size for all as in format 2, but placed by the position `k` in the id list instead
        // of `n`: with ids 5, 9 and 20, glyph 9 starts at `size * 1`.
        auto size = cblc.u(header + 8, 4);
        out.metrics = big_metrics(cblc, header + 12);
        auto count = cblc.u(header + 20, 4);
        if (!size || !out.metrics || !count) return std::nullopt;
        for (std::uint32_t k = 0; k < *count && k < 65536; ++k) {
          auto id = cblc.u(header + 24 + k * 2, 2);
          if (!id) return std::nullopt;
          if (*id != glyph) continue;
          out.offset = *data + *size * k;
          out.length = *size;
          return out;
        }
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ColourBitmap> find_colour_bitmap(std::span<const std::uint8_t> cblc_bytes,
                                               std::span<const std::uint8_t> cbdt_bytes, std::uint16_t glyph,
                                               std::uint32_t pixels_per_em, bool with_pixels) {
  const Reader cblc(cblc_bytes);
  const Reader cbdt(cbdt_bytes);
  auto sizes = cblc.u(4, 4);
  if (!sizes) return std::nullopt;
  // The strike nearest above the size, else the largest that has the glyph.
  std::optional<std::size_t> chosen;
  std::uint32_t chosen_ppem = 0;
  for (std::uint32_t i = 0; i < *sizes && i < 256; ++i) {
    const std::size_t record = 8 + static_cast<std::size_t>(i) * 48;
    auto start = cblc.u(record + 40, 2);
    auto end = cblc.u(record + 42, 2);
    auto ppem = cblc.u(record + 45, 1);
    if (!start || !end || !ppem) return std::nullopt;
    // The range gives only the outer limits of the strike; `locate` finds out whether a glyph
    // inside it has a bitmap.
    if (glyph < *start || glyph > *end) continue;
    // Below the wanted size, a larger strike replaces the choice; once the size is reached, only a
    // smaller strike that still reaches it does. Strikes 20, 109 and 40 for a wanted 32 choose 20,
    // then 109, then 40. For a wanted 128 the result is 109 in whatever order they come.
    const bool better = !chosen || (chosen_ppem < pixels_per_em ? *ppem > chosen_ppem
                                                                : (*ppem >= pixels_per_em && *ppem < chosen_ppem));
    if (better) {
      chosen = record;
      chosen_ppem = *ppem;
    }
  }
  if (!chosen) return std::nullopt;
  auto array = cblc.u(*chosen, 4);
  auto subtables = cblc.u(*chosen + 8, 4);
  if (!array || !subtables) return std::nullopt;
  auto location = locate(cblc, *array, *subtables, glyph);
  if (!location || location->length == 0) return std::nullopt;

  Metrics metrics;
  std::size_t png_at = 0;
  std::optional<std::uint32_t> png_length;
  switch (location->image_format) {
    // Small metrics take 5 bytes, then come 4 bytes of PNG length, so the PNG starts at 9.
    case 17: {
      auto h = cbdt.u(location->offset, 1);
      auto w = cbdt.u(location->offset + 1, 1);
      auto bx = cbdt.i8(location->offset + 2);
      auto by = cbdt.i8(location->offset + 3);
      if (!h || !w || !bx || !by) return std::nullopt;
      metrics = {static_cast<std::int32_t>(*h), static_cast<std::int32_t>(*w), *bx, *by};
      png_at = location->offset + 9;
      png_length = cbdt.u(location->offset + 5, 4);
      break;
    }
    // Big metrics take 8 bytes, which moves the length to 8 and the PNG to 12.
    case 18: {
      auto big = big_metrics(cbdt, location->offset);
      if (!big) return std::nullopt;
      metrics = *big;
      png_at = location->offset + 12;
      png_length = cbdt.u(location->offset + 8, 4);
      break;
    }
    // The data holds only length and PNG. The metrics come from index formats 2 and 5, so a glyph
    // found through another index format ends here without a result.
    case 19:
      if (!location->metrics) return std::nullopt;
      metrics = *location->metrics;
      png_at = location->offset + 4;
      png_length = cbdt.u(location->offset, 4);
      break;
    default:
      return std::nullopt;
  }
  // `png_at` is compared first so that the subtraction after it cannot wrap. The length comes from
  // the font and must fit both CBDT and the range the index gave.
  if (!png_length || *png_length == 0 || png_at > cbdt_bytes.size() || *png_length > cbdt_bytes.size() - png_at ||
      *png_length > location->length) {
    return std::nullopt;
  }
  ColourBitmap out;
  out.pixels_per_em = chosen_ppem;
  // The origin is given from the bitmap's top left corner, hence the changed sign: bearings of 2
  // and 95 put it at -2, 95, two pixels left of the bitmap and 95 rows below its top.
  out.origin_x = -metrics.bearing_x;
  out.origin_y = metrics.bearing_y;
  out.width = metrics.width;
  out.height = metrics.height;
  // Without pixels the same checks have run, so an answer still means that the PNG's range lies
  // within CBDT.
  if (with_pixels) out.png.assign(cbdt_bytes.begin() + static_cast<std::ptrdiff_t>(png_at),
                                  cbdt_bytes.begin() + static_cast<std::ptrdiff_t>(png_at + *png_length));
  if (out.pixels_per_em == 0) return std::nullopt;
  return out;
}

namespace {

/// A big-endian reader over a font table that answers nothing past its end.
struct TableReader {
  std::span<const std::uint8_t> bytes;
  [[nodiscard]] std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
  }
};

/// The glyph's index in a coverage table; none when it is not covered.
std::optional<std::size_t> coverage_index(const TableReader& table, std::size_t at, std::uint16_t glyph) {
  const auto format = table.u16(at);
  const auto count = table.u16(at + 2);
  if (!format || !count) return std::nullopt;
  for (std::size_t i = 0; i < *count; ++i) {
    // Format 1 lists single glyphs, and the index is the position in the list.
    if (*format == 1) {
      const auto covered = table.u16(at + 4 + 2 * i);
      if (!covered) return std::nullopt;
      if (*covered == glyph) return i;
    } else if (*format == 2) {
      const auto start = table.u16(at + 4 + 6 * i);
      const auto end = table.u16(at + 6 + 6 * i);
      const auto first_index = table.u16(at + 8 + 6 * i);
      if (!start || !end || !first_index) return std::nullopt;
      // Format 2 lists ranges that carry the index of their first glyph: for a range 50 to 59 with
      // first index 7, glyph 53 gives 7 + 3 = 10.
      if (glyph >= *start && glyph <= *end) return std::size_t{*first_index} + (glyph - *start);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

/// The first ligature of one ligature substitution subtable that begins `glyphs`.
std::optional<GlyphLigature> subtable_ligature(const TableReader& table, std::size_t at,
                                               std::span<const std::uint16_t> glyphs) {
  const auto format = table.u16(at);
  const auto coverage = table.u16(at + 2);
  const auto set_count = table.u16(at + 4);
  if (!format || *format != 1 || !coverage || !set_count) return std::nullopt;
  // `glyphs` must not be empty here; `composition_ligature` turns away runs shorter than two. The
  // coverage index of the first glyph also selects its ligature set.
  const auto index = coverage_index(table, at + *coverage, glyphs.front());
  if (!index || *index >= *set_count) return std::nullopt;
  const auto set_offset = table.u16(at + 6 + 2 * *index);
  if (!set_offset) return std::nullopt;
  const std::size_t set = at + *set_offset;
  const auto ligatures = table.u16(set);
  if (!ligatures) return std::nullopt;
  for (std::size_t l = 0; l < *ligatures; ++l) {
    const auto offset = table.u16(set + 2 + 2 * l);
    if (!offset) return std::nullopt;
    const std::size_t ligature = set + *offset;
    const auto glyph = table.u16(ligature);
    const auto components = table.u16(ligature + 2);
    if (!glyph || !components) return std::nullopt;
    // The count includes the first glyph, which coverage has already matched. A ligature longer
    // than the run cannot match and is passed over.
    if (*components < 2 || *components > glyphs.size()) continue;
    bool matches = true;
    for (std::size_t k = 1; k < *components && matches; ++k) {
      // The stored list starts at the second glyph, hence `k - 1`. For the run 10, 11, 12, a
      // ligature with count 2 and the single component 11 matches and leaves 12 over.
      const auto component = table.u16(ligature + 4 + 2 * (k - 1));
      if (!component) return std::nullopt;
      matches = *component == glyphs[k];
    }
    if (matches) return GlyphLigature{*glyph, *components};
  }
  return std::nullopt;
}

}  // namespace

std::optional<GlyphLigature> composition_ligature(std::span<const std::uint8_t> gsub,
                                                  std::span<const std::uint16_t> glyphs) {
  if (glyphs.size() < 2) return std::nullopt;
  const TableReader table{gsub};
  const auto features = table.u16(6);
  const auto lookups = table.u16(8);
  if (!features || !lookups) return std::nullopt;
  const auto feature_count = table.u16(*features);
  const auto lookup_count = table.u16(*lookups);
  if (!feature_count || !lookup_count) return std::nullopt;
  constexpr std::uint8_t k_ccmp[4] = {'c', 'c', 'm', 'p'};
  // Features are found by tag alone; the script list is not read, so `ccmp` features of different
  // scripts are tried in table order.
  for (std::size_t f = 0; f < *feature_count; ++f) {
    const std::size_t record = std::size_t{*features} + 2 + 6 * f;
    // The tag is compared through iterators, which do not check bounds as `u16` does, so the whole
    // 6-byte record must be inside the table first.
    if (record + 6 > gsub.size()) return std::nullopt;
    if (!std::equal(k_ccmp, k_ccmp + 4, gsub.begin() + static_cast<std::ptrdiff_t>(record))) continue;
    const auto feature_offset = table.u16(record + 4);
    if (!feature_offset) return std::nullopt;
    const std::size_t feature = std::size_t{*features} + *feature_offset;
    const auto indexes = table.u16(feature + 2);
    if (!indexes) return std::nullopt;
    for (std::size_t i = 0; i < *indexes; ++i) {
      const auto lookup_index = table.u16(feature + 4 + 2 * i);
      if (!lookup_index || *lookup_index >= *lookup_count) return std::nullopt;
      const auto lookup_offset = table.u16(std::size_t{*lookups} + 2 + 2 * *lookup_index);
      if (!lookup_offset) return std::nullopt;
      const std::size_t lookup = std::size_t{*lookups} + *lookup_offset;
      const auto type = table.u16(lookup);
      const auto subtables = table.u16(lookup + 4);
      if (!type || !subtables) return std::nullopt;
      // Type 4 is ligature substitution; a lookup of another type is passed over without ending
      // the search.
      if (*type != 4) continue;
      for (std::size_t s = 0; s < *subtables; ++s) {
        const auto subtable = table.u16(lookup + 6 + 2 * s);
        if (!subtable) return std::nullopt;
        // An empty answer, even from a damaged subtable, moves on to the next one.
        if (auto found = subtable_ligature(table, lookup + *subtable, glyphs)) return found;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> table_advance(std::span<const std::uint8_t> hhea, std::span<const std::uint8_t> hmtx,
                                           std::uint16_t glyph) {
  if (hhea.size() < 36) return std::nullopt;
  const auto metrics = static_cast<std::size_t>(hhea[34] << 8 | hhea[35]);
  // Zero must leave here, or `metrics - 1` below would wrap.
  if (metrics == 0) return std::nullopt;
  // Records are 4 bytes with the advance first, and glyphs past the last record share its advance:
  // with 3 records, glyph 10 reads record 2 at byte 8.
  const std::size_t at = std::min<std::size_t>(glyph, metrics - 1) * 4;
  if (at + 2 > hmtx.size()) return std::nullopt;
  return static_cast<std::uint16_t>(hmtx[at] << 8 | hmtx[at + 1]);
}

}  // namespace veska::windows_backend
