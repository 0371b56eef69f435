/*
 * Finds the naming table through an sfnt font's table directory, either to read a family name from
 * it or to build a copy of the font whose family names are replaced. Both public functions start
 * from find_name_table, which checks the header, the directory and the table's own bounds; each
 * then checks every string it reaches. The rewrite builds records and string storage side by side,
 * appends the finished table to a copy of the font and repoints the directory entry at it.
 */
#include "directwrite/font_names.hpp"

#include <string>

namespace veska::windows_backend {

namespace {

// Reads `width` bytes big-endian, the byte order of sfnt files: 01 02 gives 0x0102. It checks no
// bounds, so callers must first prove that at + width lies within the span.
std::uint32_t read(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Fills the field from its last byte backwards, taking the low byte each time, so the result is
// big-endian. Bits above `width` bytes are dropped, and the bytes must already exist.
void write(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

void append(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
  bytes.resize(bytes.size() + static_cast<std::size_t>(width));
  write(bytes, bytes.size() - static_cast<std::size_t>(width), value, width);
}

// Offsets count from the start of the font, not of the table. When find_name_table returns one,
// the six-byte header and all `count` twelve-byte records lie inside the table, and `strings` is
// at most its end.
struct NameTable {
  std::size_t entry = 0;  // its table directory entry
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t count = 0;
  std::size_t strings = 0;  // absolute offset of the string storage
};

std::optional<NameTable> find_name_table(std::span<const std::uint8_t> font) {
  if (font.size() < 12) return std::nullopt;
  const std::uint32_t version = read(font, 0, 4);
  // A collection starts with another tag, so it is turned away here.
  if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */) {
    return std::nullopt;
  }
  const std::size_t tables = read(font, 4, 2);
  if (12 + tables * 16 > font.size()) return std::nullopt;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + i * 16;
    if (read(font, entry, 4) != 0x6E616D65 /* name */) continue;
    NameTable table;
    table.entry = entry;
    table.offset = read(font, entry + 8, 4);
    table.length = read(font, entry + 12, 4);
    // The length is compared with what remains after the offset, so the check itself cannot
    // overflow. The minimum of 6 covers the header fields read just below.
    if (table.offset > font.size() || table.length > font.size() - table.offset || table.length < 6) {
      return std::nullopt;
    }
    table.count = read(font, table.offset + 2, 2);
    table.strings = table.offset + read(font, table.offset + 4, 2);
    if (6 + table.count * 12 > table.length || table.strings > table.offset + table.length) return std::nullopt;
    return table;
  }
  return std::nullopt;
}

// Sums the bytes as big-endian 32-bit words, wrapping on overflow. A short last word counts as if
// padded with zeros, so the sum equals that of the padded table in the file.
std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0);
    sum += word;
  }
  return sum;
}

}  // namespace

// One failing record abandons the whole rewrite, so no partly renamed font is returned. Names
// other than 1 and 16 keep their bytes, and the record order stays the same.
std::optional<std::vector<std::uint8_t>> with_family_name(std::span<const std::uint8_t> font,
                                                          std::u16string_view family) {
  const std::optional<NameTable> table = find_name_table(font);
  if (!table) return std::nullopt;
  std::vector<std::uint8_t> records;
  std::vector<std::uint8_t> strings;
  const std::size_t end = table->offset + table->length;
  for (std::size_t i = 0; i < table->count; ++i) {
    const std::size_t at = table->offset + 6 + i * 12;
    const std::uint32_t platform = read(font, at, 2);
    const std::uint32_t name_id = read(font, at + 6, 2);
    const std::size_t length = read(font, at + 8, 2);
    const std::size_t start = table->strings + read(font, at + 10, 2);
    // The string must end inside the naming table, not merely inside the font; the copy below
    // relies on this.
    if (start > end || length > end - start) return std::nullopt;
    std::vector<std::uint8_t> text(font.begin() + static_cast<std::ptrdiff_t>(start),
                                   font.begin() + static_cast<std::ptrdiff_t>(start + length));
    if (name_id == 1 || name_id == 16) {
      text.clear();
      for (const char16_t c : family) {
        // Platform 1 gets one byte per UTF-16 unit, with '?' for anything beyond ASCII, so a
        // surrogate pair becomes two. Other platforms get big-endian UTF-16: U+00E9 becomes 00 E9.
        if (platform == 1) {
          text.push_back(static_cast<std::uint8_t>(c < 0x80 ? c : '?'));  // Macintosh Roman
        } else {
          text.push_back(static_cast<std::uint8_t>(c >> 8));
          text.push_back(static_cast<std::uint8_t>(c & 0xFF));
        }
      }
    }
    // Lengths and string offsets are 16-bit fields in a record; larger storage could not be
    // addressed.
    if (strings.size() + text.size() > 0xFFFF) return std::nullopt;
    // The first eight bytes of a record (platform, encoding, language, name id) carry over; only
    // the length and the offset are new. The offset is the storage size before this text is added.
    records.insert(records.end(), font.begin() + static_cast<std::ptrdiff_t>(at),
                   font.begin() + static_cast<std::ptrdiff_t>(at + 8));
    append(records, static_cast<std::uint32_t>(text.size()), 2);
    append(records, static_cast<std::uint32_t>(strings.size()), 2);
    strings.insert(strings.end(), text.begin(), text.end());
  }
  std::vector<std::uint8_t> name;
  append(name, 0, 2);
  append(name, static_cast<std::uint32_t>(table->count), 2);
  append(name, static_cast<std::uint32_t>(6 + records.size()), 2);
  name.insert(name.end(), records.begin(), records.end());
  name.insert(name.end(), strings.begin(), strings.end());

  // The new table goes at the end, on a four-byte boundary; the old one
  // stays as unreferenced bytes.
  std::vector<std::uint8_t> out(font.begin(), font.end());
  // Rounds up to a multiple of four: a font of 1001 bytes puts the new table at 1004.
  out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  const std::size_t offset = out.size();
  if (offset + name.size() > 0xFFFFFFFFU) return std::nullopt;
  out.insert(out.end(), name.begin(), name.end());
  out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  // Only checksum, offset and length change, so the tag and the entry's place in the directory
  // stay. The length recorded is the unpadded one.
  write(out, table->entry + 4, checksum(name), 4);
  write(out, table->entry + 8, static_cast<std::uint32_t>(offset), 4);
  write(out, table->entry + 12, static_cast<std::uint32_t>(name.size()), 4);
  return out;
}

std::optional<std::u16string> family_name(std::span<const std::uint8_t> font) {
  const std::optional<NameTable> table = find_name_table(font);
  if (!table) return std::nullopt;
  const std::size_t end = table->offset + table->length;
  for (std::size_t i = 0; i < table->count; ++i) {
    const std::size_t at = table->offset + 6 + i * 12;
    // Only a platform 3 record with name id 1 counts, whose text is UTF-16; other records are
    // passed over.
    if (read(font, at, 2) != 3 || read(font, at + 6, 2) != 1) continue;
    const std::size_t length = read(font, at + 8, 2);
    const std::size_t start = table->strings + read(font, at + 10, 2);
    if (start > end || length > end - start) return std::nullopt;
    std::u16string name;
    // Takes whole two-byte units; an odd last byte is ignored.
    for (std::size_t k = 0; k + 1 < length; k += 2) {
      name.push_back(static_cast<char16_t>(read(font, start + k, 2)));
    }
    return name;
  }
  return std::nullopt;
}

}  // namespace veska::windows_backend
