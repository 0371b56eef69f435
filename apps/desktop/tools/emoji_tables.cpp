// Writes the client's five built-in emoji tables (catalogue, tones, names,
// aliases, synonyms) as byte arrays into one C++ source.
//
// Inputs: the committed table sources (the emoji of each category in picker
// order, the tone bases, aliases, synonyms and our own rows in
// overrides.tsv), Unicode's emoji-test.txt (full sequences and English
// names) and CLDR's annotations for English and Russian (names, keywords).
// The committed emoji lists are written without zero-width joiners; each one
// is matched against emoji-test.txt with its joiners removed, and a miss or
// an ambiguous match stops the build.
//
// usage: emoji_tables <data dir> <emoji-test.txt> <cldr common dir> <output.cpp>

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "emoji_tables: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) fail("broken UTF-8");
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string from_code_points(const std::vector<char32_t>& cps) {
  std::string out;
  for (const char32_t cp : cps) append_utf8(out, cp);
  return out;
}

constexpr std::string_view k_joiner = "\u200D";
constexpr std::string_view k_variation = "\uFE0F";

std::string without(std::string text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
  return text;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Russian words are searched with е in place of ё.
std::string plain_ye(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"ё", "е"}, {"Ё", "Е"}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// --- emoji-test.txt ---

struct UnicodeEmoji {
  std::string sequence;
  std::string name;
  bool fully_qualified = false;
};

struct EmojiTest {
  /// Sequence with joiners removed → its entries.
  std::unordered_map<std::string, std::vector<UnicodeEmoji>> by_bare;
  std::unordered_map<std::string, std::string> name_of;
};

EmojiTest read_emoji_test(const std::string& path) {
  EmojiTest test;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.starts_with('#')) continue;
    const std::size_t semicolon = line.find(';');
    const std::size_t hash = line.find('#');
    if (semicolon == std::string::npos || hash == std::string::npos) continue;
    std::vector<char32_t> cps;
    std::istringstream hex(line.substr(0, semicolon));
    std::string word;
    while (hex >> word) cps.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
    const std::string status = trim(line.substr(semicolon + 1, hash - semicolon - 1));
    // "# 😀 E1.0 grinning face": the name follows the version.
    std::istringstream comment(line.substr(hash + 1));
    std::string glyph, version;
    comment >> glyph >> version;
    std::string name;
    std::getline(comment, name);
    UnicodeEmoji entry{from_code_points(cps), lower_ascii(trim(name)), status == "fully-qualified"};
    test.name_of[entry.sequence] = entry.name;
    test.by_bare[without(entry.sequence, k_joiner)].push_back(std::move(entry));
  }
  if (test.by_bare.empty()) fail("no emoji in " + path);
  return test;
}

/// The emoji as sent, its joiners restored from emoji-test.txt.
std::string restore(const EmojiTest& test, const std::string& bare) {
  const auto found = test.by_bare.find(without(bare, k_joiner));
  if (found == test.by_bare.end()) fail("not in emoji-test.txt: " + bare);
  const UnicodeEmoji* match = nullptr;
  for (const UnicodeEmoji& entry : found->second) {
    if (entry.sequence == bare) return entry.sequence;
    if (!entry.fully_qualified) continue;
    if (match != nullptr) fail("more than one match in emoji-test.txt: " + bare);
    match = &entry;
  }
  if (match == nullptr) fail("no fully qualified match in emoji-test.txt: " + bare);
  return match->sequence;
}

// --- CLDR annotations ---

struct Annotation {
  std::string name;
  std::vector<std::string> keywords;
};

struct AnnotationReader {
  std::map<std::string, Annotation>* out = nullptr;
  bool inside = false;
  bool tts = false;
  std::string cp;
  std::string text;
};

void XMLCALL start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<AnnotationReader*>(data);
  if (std::string_view(name) != "annotation") return;
  reader.inside = true;
  reader.tts = false;
  reader.cp.clear();
  reader.text.clear();
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view key = attributes[i];
    if (key == "cp") reader.cp = attributes[i + 1];
    if (key == "type" && std::string_view(attributes[i + 1]) == "tts") reader.tts = true;
  }
}

void XMLCALL end_element(void* data, const XML_Char* name) {
  auto& reader = *static_cast<AnnotationReader*>(data);
  if (std::string_view(name) != "annotation" || !reader.inside) return;
  reader.inside = false;
  Annotation& entry = (*reader.out)[reader.cp];
  if (reader.tts) {
    entry.name = trim(reader.text);
    return;
  }
  for (const std::string& part : split(reader.text, '|')) {
    std::string keyword = trim(part);
    if (!keyword.empty()) entry.keywords.push_back(std::move(keyword));
  }
}

void XMLCALL character_data(void* data, const XML_Char* text, int length) {
  auto& reader = *static_cast<AnnotationReader*>(data);
  if (reader.inside) reader.text.append(text, static_cast<std::size_t>(length));
}

// CLDR's files carry a DOCTYPE with an external DTD that is never read.
int XMLCALL skip_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_OK;
}

void read_annotations(const std::string& path, std::map<std::string, Annotation>& out) {
  const std::string xml = read_file(path);
  XML_Parser parser = XML_ParserCreate("UTF-8");
  AnnotationReader reader;
  reader.out = &out;
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, start_element, end_element);
  XML_SetCharacterDataHandler(parser, character_data);
  XML_SetExternalEntityRefHandler(parser, skip_external_entity);
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_ERROR) {
    const std::string error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    fail(path + ": " + error);
  }
  XML_ParserFree(parser);
}

const Annotation* annotation_of(const std::map<std::string, Annotation>& annotations, const std::string& emoji) {
  for (const std::string& key : {emoji, without(emoji, k_variation)}) {
    const auto found = annotations.find(key);
    if (found != annotations.end() && !found->second.name.empty()) return &found->second;
  }
  return nullptr;
}

// --- Tones ---

constexpr char32_t k_tone_base = 0x1F3FA;
constexpr char32_t k_zwj = 0x200D;

std::string with_tone(const std::string& sequence, int tone) {
  std::vector<char32_t> cps = code_points(sequence);
  std::vector<char32_t> out{cps.front(), k_tone_base + static_cast<char32_t>(tone)};
  std::size_t rest = 1;
  if (rest < cps.size() && cps[rest] == 0xFE0F) ++rest;
  out.insert(out.end(), cps.begin() + static_cast<std::ptrdiff_t>(rest), cps.end());
  return from_code_points(out);
}

std::string with_tones(const std::string& sequence, int first, int last) {
  std::vector<char32_t> cps = code_points(sequence);
  cps.insert(cps.begin() + 1, k_tone_base + static_cast<char32_t>(first));
  cps.push_back(k_tone_base + static_cast<char32_t>(last));
  return from_code_points(cps);
}

std::string sequence_of(std::initializer_list<char32_t> cps) { return from_code_points(std::vector<char32_t>(cps)); }

void add_single_tones(std::vector<std::string>& out, const std::string& sequence) {
  for (int tone = 1; tone <= 5; ++tone) out.push_back(with_tone(sequence, tone));
}

enum class Pairs { Unequal, All };

void add_tone_pairs(std::vector<std::string>& out, const std::string& sequence, Pairs pairs) {
  for (int first = 1; first <= 5; ++first) {
    for (int last = 1; last <= 5; ++last) {
      if (pairs == Pairs::Unequal && first == last) continue;
      out.push_back(with_tones(sequence, first, last));
    }
  }
}

/// The toned variants of one base, in their fixed order.
std::vector<std::string> tone_variants(const EmojiTest& test, const std::string& base) {
  std::vector<std::string> out;
  const auto is = [&](const char* bare) { return base == restore(test, bare); };
  // The two-person forms of single-glyph group emoji.
  const std::vector<std::pair<const char*, std::string>> groups = {
      {"👯♂️", sequence_of({0x1F468, k_zwj, 0x1F430, k_zwj, 0x1F468})},
      {"👯♀️", sequence_of({0x1F469, k_zwj, 0x1F430, k_zwj, 0x1F469})},
      {"🤼♂️", sequence_of({0x1F468, k_zwj, 0x1FAEF, k_zwj, 0x1F468})},
      {"🤼♀️", sequence_of({0x1F469, k_zwj, 0x1FAEF, k_zwj, 0x1F469})},
      {"👭", sequence_of({0x1F469, k_zwj, 0x1F91D, k_zwj, 0x1F469})},
      {"👬", sequence_of({0x1F468, k_zwj, 0x1F91D, k_zwj, 0x1F468})},
  };
  if (is("🤝")) {
    add_single_tones(out, base);
    add_tone_pairs(out, sequence_of({0x1FAF1, k_zwj, 0x1FAF2}), Pairs::Unequal);
    return out;
  }
  for (const auto& [group, pair] : groups) {
    if (!is(group)) continue;
    add_single_tones(out, base);
    add_tone_pairs(out, pair, Pairs::Unequal);
    return out;
  }
  if (is("🧑🤝🧑")) {
    add_tone_pairs(out, base, Pairs::All);
    return out;
  }
  if (is("👨") || is("👩")) {
    const char32_t person = is("👨") ? 0x1F468 : 0x1F469;
    const char32_t sign = is("👨") ? 0x2642 : 0x2640;
    std::vector<std::string> sequences = {sequence_of({person}),
                                          sequence_of({0x1F9D4, k_zwj, sign, 0xFE0F}),
                                          sequence_of({person, k_zwj, 0x1F9B0}),
                                          sequence_of({person, k_zwj, 0x1F9B1}),
                                          sequence_of({person, k_zwj, 0x1F9B3}),
                                          sequence_of({person, k_zwj, 0x1F9B2}),
                                          sequence_of({0x1F471, k_zwj, sign, 0xFE0F})};
    // Her own forms come after the bearded woman's.
    if (person == 0x1F469) std::swap(sequences[0], sequences[1]);
    for (const std::string& sequence : sequences) add_single_tones(out, sequence);
    return out;
  }
  if (is("💏") || is("💑")) {
    const bool kiss = is("💏");
    const auto couple = [&](char32_t left, char32_t right) {
      return kiss ? sequence_of({left, k_zwj, 0x2764, 0xFE0F, k_zwj, 0x1F48B, k_zwj, right})
                  : sequence_of({left, k_zwj, 0x2764, 0xFE0F, k_zwj, right});
    };
    add_single_tones(out, base);
    add_tone_pairs(out, couple(0x1F9D1, 0x1F9D1), Pairs::Unequal);
    add_tone_pairs(out, couple(0x1F469, 0x1F468), Pairs::All);
    add_tone_pairs(out, couple(0x1F468, 0x1F468), Pairs::All);
    add_tone_pairs(out, couple(0x1F469, 0x1F469), Pairs::All);
    return out;
  }
  add_single_tones(out, base);
  return out;
}

// --- The tables ---

constexpr std::string_view k_categories[] = {"people", "nature", "foods", "activity",
                                             "places", "objects", "symbols", "flags"};

struct Overrides {
  std::map<std::string, std::string> rows;
  std::map<std::string, std::string> names;
  std::map<std::string, std::vector<std::string>> keywords;
  std::map<std::string, std::pair<std::string, std::string>> russian;
};

Overrides read_overrides(const EmojiTest& test, const std::string& path) {
  Overrides out;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.starts_with('#')) continue;
    std::vector<std::string> fields = split(line, '\t');
    const std::string& kind = fields[0];
    if (kind == "row" && fields.size() == 5) {
      fields[2] = restore(test, fields[2]);
      out.rows[fields[2]] = fields[1] + '\t' + fields[2] + '\t' + fields[3] + '\t' + fields[4];
    } else if (kind == "names" && fields.size() == 6) {
      fields[1] = restore(test, fields[1]);
      out.names[fields[1]] = fields[1] + '\t' + fields[2] + '\t' + fields[3] + '\t' + fields[4] + '\t' + fields[5];
    } else if (kind == "keywords" && fields.size() == 3) {
      out.keywords[restore(test, fields[1])].push_back(fields[2]);
    } else if (kind == "ru" && fields.size() == 4) {
      out.russian[restore(test, fields[1])] = {fields[2], fields[3]};
    } else {
      fail("bad line in overrides.tsv: " + line);
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

/// A catalogue keyword: one word, spaces written as underscores.
std::string keyword_word(const std::string& keyword) {
  std::string out = lower_ascii(keyword);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

std::vector<std::string> unique(std::vector<std::string> parts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string& part : parts) {
    if (!part.empty() && seen.insert(part).second) out.push_back(std::move(part));
  }
  return out;
}

void write_array(std::ostream& out, const char* name, const std::string& bytes) {
  out << "constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "0};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: emoji_tables <data dir> <emoji-test.txt> <cldr common dir> <output.cpp>");
  const std::string data = argv[1];
  const EmojiTest test = read_emoji_test(argv[2]);
  const std::string cldr = argv[3];
  std::map<std::string, Annotation> english, russian;
  read_annotations(cldr + "/annotations/en.xml", english);
  read_annotations(cldr + "/annotationsDerived/en.xml", english);
  read_annotations(cldr + "/annotations/ru.xml", russian);
  read_annotations(cldr + "/annotationsDerived/ru.xml", russian);
  const Overrides overrides = read_overrides(test, data + "/overrides.tsv");

  // The catalogue and names tables, row by row in picker order.
  std::string catalogue, names;
  std::vector<std::string> catalogue_emoji;
  std::unordered_map<std::string, std::string> category_of;
  std::size_t category_index = 0;
  for (const std::string& line : lines_of(read_file(data + "/catalogue.txt"))) {
    const std::vector<std::string> fields = split(line, '\t');
    if (fields.size() != 2 || category_index >= std::size(k_categories) || fields[0] != k_categories[category_index]) {
      fail("catalogue.txt: categories out of order at " + fields[0]);
    }
    ++category_index;
    for (const std::string& bare : split(fields[1], ' ')) {
      const std::string emoji = restore(test, bare);
      if (!category_of.emplace(emoji, fields[0]).second) fail("emoji listed twice: " + emoji);
      catalogue_emoji.push_back(emoji);
      const Annotation* en = annotation_of(english, emoji);
      const Annotation* ru = annotation_of(russian, emoji);
      const std::string& unicode_name = test.name_of.at(emoji);

      if (const auto row = overrides.rows.find(emoji); row != overrides.rows.end()) {
        catalogue += row->second + '\n';
      } else {
        std::vector<std::string> words;
        if (en != nullptr) {
          for (const std::string& keyword : en->keywords) words.push_back(keyword_word(keyword));
        }
        if (words.empty()) words.push_back(keyword_word(unicode_name));
        if (const auto extra = overrides.keywords.find(emoji); extra != overrides.keywords.end()) {
          words.insert(words.end(), extra->second.begin(), extra->second.end());
        }
        catalogue += fields[0] + '\t' + emoji + '\t' + unicode_name + '\t' + join(unique(std::move(words)), " ") + '\n';
      }

      if (const auto row = overrides.names.find(emoji); row != overrides.names.end()) {
        names += row->second + '\n';
        continue;
      }
      const std::string en_name = en != nullptr ? en->name : unicode_name;
      std::vector<std::string> en_keywords = en != nullptr ? en->keywords : std::vector<std::string>{};
      if (en_keywords.empty()) en_keywords.push_back(en_name);
      std::string ru_name;
      std::vector<std::string> ru_keywords;
      if (ru != nullptr) {
        ru_name = plain_ye(ru->name);
        for (const std::string& keyword : ru->keywords) ru_keywords.push_back(plain_ye(keyword));
      } else if (const auto own = overrides.russian.find(emoji); own != overrides.russian.end()) {
        ru_name = own->second.first;
        ru_keywords = split(own->second.second, '|');
      } else {
        fail("no Russian name for " + emoji);
      }
      if (ru_keywords.empty()) ru_keywords.push_back(ru_name);
      names += emoji + '\t' + en_name + '\t' + ru_name + '\t' + join(unique(std::move(en_keywords)), "|") + '\t' +
               join(unique(std::move(ru_keywords)), "|") + '\n';
    }
  }
  if (catalogue_emoji.size() != 1870) fail("catalogue has " + std::to_string(catalogue_emoji.size()) + " rows");

  // The tone table, checked: every base a people emoji of the catalogue,
  // every variant distinct, none itself a catalogue emoji, and every variant
  // in emoji-test.txt but those of the four group emoji whose toned forms
  // are newer than the installed Unicode data.
  std::unordered_set<std::string> full_sequences;
  for (const auto& [bare, entries] : test.by_bare) {
    for (const UnicodeEmoji& entry : entries) full_sequences.insert(entry.sequence);
  }
  const std::set<std::string> newer_groups = {restore(test, "👯♂️"), restore(test, "👯♀️"), restore(test, "🤼♂️"),
                                              restore(test, "🤼♀️")};
  std::string tones;
  std::unordered_set<std::string> variants_seen;
  std::size_t base_count = 0;
  for (const std::string& bare : split(trim(lines_of(read_file(data + "/tone_bases.txt")).at(0)), ' ')) {
    const std::string base = restore(test, bare);
    const auto category = category_of.find(base);
    if (category == category_of.end() || category->second != "people") fail("tone base not a people emoji: " + base);
    ++base_count;
    tones += base;
    for (const std::string& variant : tone_variants(test, base)) {
      if (category_of.contains(variant)) fail("tone variant is a catalogue emoji: " + variant);
      if (!variants_seen.insert(variant).second) fail("tone variant twice: " + variant);
      if (!full_sequences.contains(variant) && !newer_groups.contains(base)) {
        fail("tone variant not in emoji-test.txt: " + variant);
      }
      tones += '\t' + variant;
    }
    tones += '\n';
  }
  if (base_count != 250 || variants_seen.size() != 1660) fail("tone table is not 250 lines of 1,660 variants");

  std::string aliases;
  for (const std::string& line : lines_of(read_file(data + "/aliases.tsv"))) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) fail("aliases.tsv: line without TAB");
    const std::string emoji = restore(test, line.substr(0, tab));
    if (!category_of.contains(emoji)) fail("alias of an emoji not in the catalogue: " + emoji);
    aliases += emoji + line.substr(tab) + '\n';
  }
  std::string synonyms;
  for (const std::string& line : lines_of(read_file(data + "/synonyms.txt"))) synonyms += line + '\n';

  std::ostringstream out;
  out << "// Generated by apps/desktop/tools/emoji_tables.cpp; do not edit.\n"
         "#include \"chat_preview/emoji/table_text.hpp\"\n\n"
         "namespace veska::desktop::chat_preview::emoji {\nnamespace {\n";
  write_array(out, "k_catalogue", catalogue);
  write_array(out, "k_tones", tones);
  write_array(out, "k_names", names);
  write_array(out, "k_aliases", aliases);
  write_array(out, "k_synonyms", synonyms);
  out << "std::string_view view(const unsigned char* bytes, std::size_t size) {\n"
         "  return {reinterpret_cast<const char*>(bytes), size - 1};\n}\n}  // namespace\n\n"
         "std::string_view catalogue_table_text() { return view(k_catalogue, sizeof k_catalogue); }\n"
         "std::string_view tone_table_text() { return view(k_tones, sizeof k_tones); }\n"
         "std::string_view names_table_text() { return view(k_names, sizeof k_names); }\n"
         "std::string_view alias_table_text() { return view(k_aliases, sizeof k_aliases); }\n"
         "std::string_view synonym_table_text() { return view(k_synonyms, sizeof k_synonyms); }\n\n"
         "}  // namespace veska::desktop::chat_preview::emoji\n";
  // Written through a temporary sibling so a failed run leaves no half file.
  const std::string target = argv[4];
  const std::string temporary = target + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) fail("cannot write " + target);
  return 0;
}
