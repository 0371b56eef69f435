/*
 * Finds the parts of a message that are shown specially: links, mentions, code and quote lines,
 * and texts made of a few emoji. Positions are byte offsets into UTF-8 text, and ranges exclude
 * their end. link_mention_runs takes link and mention ranges such as message_link_ranges and
 * message_mentions return, and turns them into styled runs. The emoji checks share one
 * process-wide set, whose source has to be installed before the first check, because the set is
 * built only once.
 */
#include "veska/ui/message_text.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/color.hpp"
#include "text_offsets.hpp"

namespace veska::ui {

namespace {

using detail::is_name_char;
using detail::on_boundary;
using detail::overlaps;

// Lets a name be given with or without its sign: " @@anna " becomes "anna". A name made only of
// "@" becomes empty, which callers must handle.
std::string_view strip_name(std::string_view name) {
  name = protocol::trim_white_space(name);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  return name;
}

// Bytes outside A–Z are compared as they are, so names in other scripts match here only if they
// are identical.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An installed lookup answers is_emoji by itself; members, filled from source, serves when there
// is none.
struct EmojiSet {
  std::once_flag built;
  std::function<std::vector<std::string>()> source;
  std::function<bool(std::string_view)> lookup;
  std::unordered_set<std::string> members;
};

EmojiSet& emoji_set() {
  static EmojiSet set;
  return set;
}

const std::unordered_set<std::string>& emoji_members() {
  EmojiSet& set = emoji_set();
  // The source is read on the first call only. If none is installed by then, the set stays empty,
  // and a source installed later is not read.
  std::call_once(set.built, [&set] {
    if (!set.source) return;
    for (std::string& e : set.source()) set.members.insert(std::move(e));
  });
  return set.members;
}

}  // namespace

// Links found in the text come first, then explicit link formats replace whatever they overlap,
// including earlier formats. Where two formats overlap, the later one in the list wins.
std::vector<MessageLink> message_link_ranges(std::string_view text, std::span<const protocol::TextFormat> formats) {
  std::vector<MessageLink> links;
  for (const protocol::FoundLink& found : protocol::find_links(text)) {
    links.push_back({found.start, found.end, std::string(found.text)});
  }
  for (const protocol::TextFormat& span : formats) {
    if (span.style.kind != protocol::FormatStyle::Kind::Link) continue;
    // The checks come before the erase, so a broken span or an invalid URL cannot displace a link
    // found in the text.
    if (span.start >= span.end || span.end > text.size() || !on_boundary(text, span.start) ||
        !on_boundary(text, span.end) || !protocol::is_valid_link_url(span.style.link)) {
      continue;
    }
    std::erase_if(links, [&](const MessageLink& l) { return overlaps(l.start, l.end, span.start, span.end); });
    links.push_back({span.start, span.end, span.style.link});
  }
  std::ranges::stable_sort(links, {}, &MessageLink::start);
  return links;
}

// Gives each line one kind and joins neighbouring lines of the same kind. A line feed between two
// kinds belongs to neither range: "a\nb\nc" with a quote on bytes 2–3 gives Plain 0–1, Quote 2–3
// and Plain 4–5. Without any block format the result is empty, not one Plain range.
std::vector<BlockRange> block_ranges(std::string_view text, std::span<const protocol::TextFormat> formats,
                                     bool editing) {
  std::vector<const protocol::TextFormat*> blocks;
  for (const protocol::TextFormat& span : formats) {
    using Kind = protocol::FormatStyle::Kind;
    if (span.style.kind == Kind::CodeBlock || span.style.kind == Kind::Quote) blocks.push_back(&span);
  }
  std::vector<BlockRange> ranges;
  if (blocks.empty()) return ranges;
  std::size_t s = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', s);
    const std::size_t e = feed == std::string_view::npos ? text.size() : feed;
    bool code = false;
    bool quote = false;
    for (const protocol::TextFormat* span : blocks) {
      const bool is_quote = span->style.kind == protocol::FormatStyle::Kind::Quote;
      // An empty line has no bytes to overlap, so it counts as covered when the span contains its
      // position.
      bool taken = s < e ? span->start < e && s < span->end : span->start <= s && s < span->end;
      // While editing, an empty line right at the end of a quote still belongs to it. With "ab\n"
      // quoted over 0–3, the last line is 3–3 and would otherwise be Plain. Code blocks get no
      // such extension.
      if (!taken && s == e && editing && s > 0 && is_quote && span->end == s) taken = true;
      if (taken) (is_quote ? quote : code) = true;
    }
    // Code wins where a line is covered by both kinds.
    const BlockKind kind = code ? BlockKind::CodeBlock : (quote ? BlockKind::Quote : BlockKind::Plain);
    if (!ranges.empty() && ranges.back().kind == kind) {
      ranges.back().end = e;
    } else {
      ranges.push_back({s, e, kind});
    }
    // The test comes after the line is stored, so a text ending in a line feed still yields its
    // last, empty line.
    if (feed == std::string_view::npos) break;
    s = feed + 1;
  }
  return ranges;
}

// Each name is a view into the text, so the text must outlive the result. The range includes the
// "@" and the name does not: "hi @bob" gives 3–7 with "bob".
std::vector<MessageMention> message_mentions(std::string_view text) {
  constexpr std::size_t k_min = 2;
  constexpr std::size_t k_max = 32;
  std::vector<MessageMention> mentions;
  // Every mention starts at an "@": a bubble asks on every frame, and most
  // texts have none, so their characters are not decoded one by one.
  if (text.find('@') == std::string_view::npos) return mentions;
  std::optional<char32_t> previous;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, offset);
    // An "@" after a letter, digit, dot, underscore or another "@" starts nothing, which keeps
    // addresses such as "a@bob" from counting as mentions.
    const bool may_start =
        c.value == U'@' && (!previous || !(protocol::is_alphanumeric(*previous) || *previous == U'.' ||
                                            *previous == U'@' || *previous == U'_'));
    if (!may_start) {
      previous = c.value;
      offset += c.length;
      continue;
    }
    std::size_t end = offset + c.length;
    std::size_t count = 0;
    char32_t last = c.value;
    while (end < text.size()) {
      const protocol::DecodedChar n = protocol::decode_char_at(text, end);
      if (!is_name_char(n.value)) break;
      ++count;
      last = n.value;
      end += n.length;
    }
    // The limits count characters, not bytes. A name of 33 characters is refused as a whole
    // instead of being cut to 32.
    if (count >= k_min && count <= k_max) {
      mentions.push_back({offset, end, text.substr(offset + c.length, end - offset - c.length)});
      previous = last;
      offset = end;
    } else {
      // A refused "@" is the character before what follows it.
      previous = c.value;
      offset += c.length;
    }
  }
  return mentions;
}

bool text_mentions(std::string_view text, std::string_view name) {
  const std::string_view wanted = strip_name(name);
  if (wanted.empty()) return false;
  std::optional<std::string> wanted_lower;
  for (const MessageMention& m : message_mentions(text)) {
    // The cheap ASCII comparison goes first; full lower-casing is needed only when it fails, and
    // the wanted name is lower-cased at most once.
    if (equal_ascii_case(m.name, wanted)) return true;
    if (!wanted_lower) wanted_lower = protocol::to_lower_full(wanted);
    if (protocol::to_lower_full(m.name) == *wanted_lower) return true;
  }
  return false;
}

void install_emoji_set_source(std::function<std::vector<std::string>()> source) {
  emoji_set().source = std::move(source);
}

void install_emoji_set_lookup(std::function<bool(std::string_view)> lookup) { emoji_set().lookup = std::move(lookup); }

bool is_emoji(std::string_view text) {
  // When a lookup is installed its answer is final, and a false is not checked against the set.
  if (const auto& lookup = emoji_set().lookup) return lookup(text);
  return emoji_members().contains(std::string(text));
}

namespace {

/// Whether the text's first character after ASCII spaces is a Latin or
/// Cyrillic letter, which no emoji sequence starts with: the bubble of an
/// ordinary message asks on every frame, and finding its first cluster costs
/// a break iterator.
bool starts_with_letter(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  if (at == text.size()) return false;
  const auto lead = static_cast<unsigned char>(text[at]);
  if ((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z')) return true;
  // U+0400 to U+052F: two-byte sequences led by 0xD0 to 0xD4.
  return lead >= 0xD0 && lead <= 0xD4 && at + 1 < text.size() &&
         (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80;
}

}  // namespace

// Returns the one to three emoji clusters of a text that otherwise holds only white space, and
// nothing for any other text. The clusters are views into the text, which must outlive them.
std::optional<std::vector<std::string_view>> jumbo_emoji_count(std::string_view text) {
  // This also settles the empty text, for which all_of is true.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return std::nullopt;
  if (starts_with_letter(text)) return std::nullopt;
  (void)emoji_members();
  std::vector<std::string_view> found;
  // Cluster by cluster: an ordinary message is told apart at its first letter.
  for (std::size_t start = 0; start < text.size();) {
    // At least one character, so an ill-formed byte cannot hold the walk in place.
    const std::size_t end =
        std::max(protocol::next_grapheme_boundary(text, start), start + protocol::decode_char_at(text, start).length);
    const std::string_view cluster = text.substr(start, end - start);
    start = end;
    if (protocol::trim_white_space(cluster).empty()) continue;
    // A fourth visible cluster rejects the message instead of being left out; white space after
    // the third is still accepted.
    if (found.size() == 3) return std::nullopt;
    if (is_emoji(cluster)) {
      found.push_back(cluster);
      continue;
    }
    // A cluster missing from the set is tried again without its skin tone modifiers: U+1F44D
    // U+1F3FD is looked up as U+1F44D. The cluster stored afterwards keeps its modifier.
    std::string bare;
    bool had_modifier = false;
    for (std::size_t o = 0; o < cluster.size();) {
      const protocol::DecodedChar c = protocol::decode_char_at(cluster, o);
      if (c.value >= 0x1F3FB && c.value <= 0x1F3FF) {
        had_modifier = true;
      } else {
        bare.append(cluster.substr(o, c.length));
      }
      o += c.length;
    }
    if (!had_modifier || !is_emoji(bare)) return std::nullopt;
    found.push_back(cluster);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

// Cuts the text into runs whose lengths add up to its size, provided the marks lie inside the text
// and do not overlap. "hi @bob!" with a mention at 3–7 gives runs of 3, 4 and 1 bytes.
std::vector<quirn::TextRun> link_mention_runs(std::string_view text, const quirn::TextRun& base, bool own,
                                              std::optional<std::string_view> viewer_name,
                                              std::span<const MessageLink> links,
                                              std::span<const MessageMention> mentions) {
  quirn::TextRun whole = base;
  whole.len = text.size();
  if (links.empty() && mentions.empty()) return {whole};

  struct Mark {
    std::size_t start, end;
    // Null marks a link. The pointer refers into the caller's span, which is not changed while the
    // runs are built.
    const MessageMention* mention;
  };
  std::vector<Mark> marks;
  for (const MessageLink& l : links) marks.push_back({l.start, l.end, nullptr});
  for (const MessageMention& m : mentions) {
    // A link wins over a mention inside it, so the same bytes are not given two runs.
    const bool on_link =
        std::ranges::any_of(links, [&](const MessageLink& l) { return overlaps(l.start, l.end, m.start, m.end); });
    if (!on_link) marks.push_back({m.start, m.end, &m});
  }
  std::ranges::stable_sort(marks, {}, &Mark::start);

  std::optional<std::string> viewer;
  if (viewer_name) {
    const std::string_view stripped = strip_name(*viewer_name);
    // Lower-cased once here, to be compared with each mention below. An empty name leaves viewer
    // unset, so no mention is highlighted as the viewer's own.
    if (!stripped.empty()) viewer = protocol::to_lower_full(stripped);
  }
  const std::uint32_t accent = own ? 0xFFFFFF : 0x4A9FD8;
  std::vector<quirn::TextRun> runs;
  std::size_t p = 0;
  const auto plain = [&](std::size_t len) {
    quirn::TextRun run = base;
    run.len = len;
    runs.push_back(std::move(run));
  };
  for (const Mark& mark : marks) {
    if (p < mark.start) plain(mark.start - p);
    quirn::TextRun run = base;
    run.len = mark.end - mark.start;
    run.color = quirn::rgb(accent);
    // Decoration inherited from the base is cleared, so that a link shows only its underline and a
    // mention only its background.
    run.strikethrough.reset();
    if (mark.mention == nullptr) {
      run.underline = quirn::UnderlineStyle{1, quirn::rgb_alpha(accent, own ? 0.78F : 0.85F), false};
      run.background.reset();
    } else {
      const bool of_viewer = viewer && protocol::to_lower_full(mark.mention->name) == *viewer;
      // A mention of the viewer gets a stronger background than one of somebody else, for instance
      // 0.24 against 0.16 in an own message.
      const float alpha = of_viewer ? (own ? 0.24F : 0.22F) : (own ? 0.16F : 0.11F);
      run.font.weight = 500;
      run.underline.reset();
      run.background = quirn::rgb_alpha(accent, alpha);
    }
    runs.push_back(std::move(run));
    p = std::max(p, mark.end);
  }
  if (p < text.size()) plain(text.size() - p);
  return runs;
}

}  // namespace veska::ui
