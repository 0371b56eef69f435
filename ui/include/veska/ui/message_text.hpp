#pragma once

/// What the message widgets and the editor read from a text and its
/// formatting spans: clickable links, line-aligned blocks of quotes and code,
/// @mentions, one to three emoji shown enlarged, and the runs that colour
/// links and mentions. Pure functions of their inputs, save the emoji set,
/// which is built once.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/text_format.hpp"
#include "veska/quirn/text.hpp"
#include "veska/ui/formatted_text.hpp"

namespace veska::ui {

/// One clickable link: bytes [start, end) and what activating it hands on.
struct MessageLink {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string url;
  friend bool operator==(const MessageLink&, const MessageLink&) = default;
};

/// One @mention: `start` is the byte of the "@", `name` what follows it up to `end`.
struct MessageMention {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view name;
  friend bool operator==(const MessageMention&, const MessageMention&) = default;
};

/// The links found in the words, then the formatted links (each replacing
/// the found links it overlaps), ordered by start.
[[nodiscard]] std::vector<MessageLink> message_link_ranges(std::string_view text,
                                                           std::span<const protocol::TextFormat> formats);
/// The text's lines grouped into ranges of one kind; empty when no span is a
/// quote or code block. While `editing`, an empty line right after a quote
/// that ends with its line feed still belongs to the quote.
[[nodiscard]] std::vector<BlockRange> block_ranges(std::string_view text,
                                                   std::span<const protocol::TextFormat> formats, bool editing);
[[nodiscard]] std::vector<MessageMention> message_mentions(std::string_view text);
/// Whether the text mentions `name` (white space and leading "@" ignored,
/// case ignored).
[[nodiscard]] bool text_mentions(std::string_view text, std::string_view name);

/// The emoji set, built once by the first call of `is_emoji` or
/// `jumbo_emoji_count` from the source installed here (until one is, the
/// set is empty and nothing is an emoji). Install it before first use.
/// Test seam: tests and benchmarks give a few emoji through it; the program
/// installs the lookup below.
void install_emoji_set_source(std::function<std::vector<std::string>()> source);
/// Installs a lookup that `is_emoji` asks instead of the built set: the
/// program's own emoji tables answer it without a copy. Install it before
/// first use.
void install_emoji_set_lookup(std::function<bool(std::string_view)> lookup);
[[nodiscard]] bool is_emoji(std::string_view text);
/// The one to three emoji that make up the whole text, or none.
[[nodiscard]] std::optional<std::vector<std::string_view>> jumbo_emoji_count(std::string_view text);

/// The runs of a message text: the base run with links and mentions coloured
/// for the viewer's own bubbles or a peer's.
[[nodiscard]] std::vector<quirn::TextRun> link_mention_runs(std::string_view text, const quirn::TextRun& base, bool own,
                                                            std::optional<std::string_view> viewer_name,
                                                            std::span<const MessageLink> links,
                                                            std::span<const MessageMention> mentions);

}  // namespace veska::ui
