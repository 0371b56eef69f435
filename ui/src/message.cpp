/*
 * Builds the elements of a message bubble and handles clicks, painting and animation of its hidden
 * parts. MessageBubble::render splits the text into blocks, links, mentions and styled runs, then
 * draws it plain, as one formatted text, or block by block. Offsets begin as bytes of the message;
 * where a tab or a hidden range is present they are mapped to display offsets, which particles and
 * clicks use. The spoiler painter and the click handler share the layout handle of their text.
 * Painting an animated spoiler books one delayed refresh of its window, and that repaint books the
 * next.
 */
#include "veska/ui/message.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "veska/protocol/unicode.hpp"
#include "veska/protocol/url.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/message_label.hpp"
#include "text_offsets.hpp"

namespace veska::ui {

namespace {

// Takes 0xRRGGBB; the casts keep the low byte of each shift. For 0x2A6299, hex >> 8 is 0x2A62 and
// the green part becomes 0x62.
quirn::Hsla colour(std::uint32_t hex, float alpha = 1) {
  return to_hsla(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                 static_cast<std::uint8_t>(hex), alpha);
}

const quirn::Hsla k_white = colour(0xFFFFFF);
constexpr std::uint32_t k_own_bubble = 0x2A6299;
constexpr std::uint32_t k_peer_bubble = 0x182533;
constexpr std::uint32_t k_peer_time = 0x8B8D94;
constexpr std::uint32_t k_pill_text = 0xB8BAC0;
constexpr std::uint32_t k_pill_background = 0x111318;
constexpr std::uint32_t k_quote_accent = 0x4A9FD8;
constexpr float k_max_bubble_width = 420;

// Ids nest by dots: block 0 of "m1" is "m1.block-0" and its copy button "m1.block-0.copy". They
// stay distinct as long as the ids of the messages are.
std::string child_id(std::string_view parent, std::string_view name) {
  std::string id(parent);
  id.append(".").append(name);
  return id;
}

using detail::overlaps;

/// One hidden range as it falls into a text: relative to the text, and the
/// owner's whole range.
struct Segment {
  // Clipped to the text and counted from its start. formatted_text_element later rewrites it to
  // display offsets.
  protocol::ByteRange relative;
  // Not clipped, in bytes of the message. It is what on_reveal receives, so a click in one block
  // reveals a spoiler that runs across several.
  protocol::ByteRange full;
};

/// The display offset of a source offset: the last map pair not after it.
std::size_t display_offset(const DisplayText& display, std::size_t source) {
  // The map must be ordered by source offset. With the pairs (0,0), (4,4), (10,6), source 7 finds
  // (10,6) as the first one after it and returns 4 from the pair before.
  const auto it = std::upper_bound(display.offsets.begin(), display.offsets.end(), source,
                                   [](std::size_t s, const auto& pair) { return s < pair.first; });
  return it == display.offsets.begin() ? 0 : std::prev(it)->second;
}

// --- Spoiler particles ---------------------------------------------------------

std::uint32_t elapsed_spoiler_millis(quirn::App& app) {
  // Counted from the animation origin: particles only need a clock that
  // moves, and this keeps the seeds small.
  const quirn::Instant reference = animation_clock_origin(app);
  const quirn::Instant now = app.foreground_executor().now();
  // A negative difference would turn into a huge unsigned number below.
  if (now < reference) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - reference).count();
  // Keeps the low 32 bits, so the count starts again from 0 after about 49 days. It only feeds the
  // particle seed, where a jump does no more than change the pattern.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

// g++12: coroutine parameters by value in a free function, not a lambda.
quirn::Task<void> spoiler_animation_tick(quirn::AsyncApp app, quirn::WindowId window) {
  co_await app.foreground().timer(k_spoiler_step);
  // The application may have ended during the wait, and nothing of it may be used after that.
  if (!app.is_app_alive()) co_return;
  app.update([window](quirn::App& a) {
    // The window leaves the list before its refresh. Otherwise the repaint would find it still
    // scheduled in schedule_spoiler_step, book no further tick, and the animation would stop after
    // one step.
    if (a.has_global<SpoilerAnimation>()) {
      a.update_global<SpoilerAnimation>(
          [window](SpoilerAnimation& s, quirn::App&) { std::erase(s.scheduled, window); });
    }
    // Looked up again by id, because the window may have closed during the wait.
    if (quirn::Window* w = a.window(window)) w->refresh();
  });
}

// Keeps at most one pending tick per window, however many spoilers it paints: an entry in the
// scheduled list stands for a tick under way. There is no loop to cancel, since a frame that
// paints no active particles does not call this and the chain ends.
void schedule_spoiler_step(quirn::App& app, quirn::WindowId window) {
  if (!app.has_global<SpoilerAnimation>()) app.set_global(SpoilerAnimation{});
  const auto& scheduled = app.global<SpoilerAnimation>().scheduled;
  if (std::ranges::find(scheduled, window) != scheduled.end()) return;
  app.update_global<SpoilerAnimation>([window](SpoilerAnimation& s, quirn::App&) { s.scheduled.push_back(window); });
  // Detached because nobody holds the task; it carries the window's id by value and strikes the
  // entry off itself.
  app.foreground_executor().spawn(spoiler_animation_tick(app.to_async(), window)).detach();
}

/// The x of a line offset: that of the first glyph whose cluster starts at
/// or after it, or the line's width.
float glyph_x(const quirn::LineLayout& layout, std::size_t offset) {
  // Looks through all the glyphs instead of stopping at the first match, as in right-to-left text
  // their order on the line differs from the byte order. With clusters at 0, 2 and 5, offset 3
  // gives the x of the glyph at 5, and offset 6 gives the width of the line.
  std::optional<std::size_t> best_index;
  float x = layout.width;
  for (const quirn::ShapedRun& run : layout.runs) {
    for (const quirn::ShapedGlyph& g : run.glyphs) {
      if (g.index >= offset && (!best_index || g.index < *best_index)) {
        best_index = g.index;
        x = g.position.x;
      }
    }
  }
  return x;
}

struct ParticleState {
  std::vector<protocol::ByteRange> segments;  // display offsets
  std::shared_ptr<const quirn::TextLayout> layout;
  bool animate = false;
};

void paint_spoiler_particles(const ParticleState& state, quirn::ElementContext& cx) {
  const std::optional<quirn::Point> origin = state.layout->origin();
  if (!origin) return;
  // With the seed at 0 the particles stand still: their places then depend only on the line, the
  // column and the size of the covered piece. An inactive window is painted this way and books no
  // step.
  std::uint32_t seed = 0;
  const bool active = state.animate && cx.app() != nullptr && cx.window() != nullptr && cx.window()->is_active();
  if (active) {
    const std::uint32_t t = elapsed_spoiler_millis(*cx.app());
    // Rounds the time down to a whole step, so repaints within one step draw the same pattern and
    // do not flicker. Were the step 50 ms, times 120 and 149 would both count as 100.
    seed = (t - t % static_cast<std::uint32_t>(k_spoiler_step.count())) * 0xD08E8C43U;
  }
  const quirn::Bounds mask = cx.content_mask();
  const float line_height = state.layout->line_height();
  // Together with the 2 added to the top below, this leaves a margin of 2 above and below the
  // particles: a line height of 20 gives a band of 16. Very small lines still get a band of 1.
  const float band = std::max(line_height - 4, 1.0f);
  bool painted = false;
  std::size_t line_start = 0;
  // Counts wrapped rows across all the lines, which sets the vertical place of a row; the inner
  // row index starts again at 0 on each line.
  std::size_t rows_before = 0;
  for (const quirn::WrappedLine& line : state.layout->lines()) {
    const std::size_t line_end = line_start + line.len();
    for (std::size_t row = 0; row < line.row_count(); ++row, ++rows_before) {
      const std::size_t row_start = line.row_start_index(row);
      const std::size_t row_end = row + 1 < line.row_count() ? line.row_start_index(row + 1) : line.len();
      const float top = origin->y + line_height * static_cast<float>(rows_before);
      for (const protocol::ByteRange& s : state.segments) {
        if (s.end <= line_start || s.start >= line_end) continue;
        // Cuts the spoiler to this row, in offsets from the line's start. The inner min keeps the
        // subtraction from wrapping when the spoiler began on an earlier line. For a line at 10
        // whose second row starts at 8, a spoiler 14 to 25 covers 4 to 8 on the first row and 8 to
        // 15 on the second.
        const std::size_t cut_start = std::max(s.start - std::min(s.start, line_start), row_start);
        const std::size_t cut_end = std::min(s.end - line_start, row_end);
        if (cut_start >= cut_end) continue;
        // Glyph positions run along the unwrapped line, so the row's own start is taken off to get
        // a place within the row.
        const float row_x = line.row_start_x(row);
        const float a = glyph_x(line.layout(), cut_start) - row_x;
        const float b = glyph_x(line.layout(), cut_end) - row_x;
        // In right-to-left text the end of the piece can lie left of its start, hence the smaller
        // x and the absolute width.
        const float left = origin->x + std::min(a, b);
        const float width = std::abs(b - a);
        const float band_top = top + 2;
        // Skips pieces outside the visible area. They also leave painted unset, so a spoiler
        // scrolled out of view stops asking for new frames.
        if (!(left + width > mask.origin.x && left < mask.origin.x + mask.size.width &&
              band_top < mask.origin.y + mask.size.height && band_top + band > mask.origin.y)) {
          continue;
        }
        const std::size_t count = spoiler_particle_count(band, width);
        std::uint32_t generator =
            seed + (std::rotl(static_cast<std::uint32_t>(line_start), 5) ^ static_cast<std::uint32_t>(cut_start));
        for (std::size_t i = 0; i < count; ++i) {
          // One step of a linear congruential generator, with the usual unsigned wrap. Separate
          // bits of the same number then give the opacity, x and y, so the drawing repeats exactly
          // for an equal seed.
          generator = generator * 1664525U + 1013904223U;
          // The low three bits give eight levels from 0.24 to 0.765.
          const float alpha = std::min(1.0f, static_cast<float>(generator & 7U) * 0.075f + 0.24f);
          // The factor runs from 0 to just under 1 over the width less the particle's own 1.1, so
          // a particle does not stick out of a piece wider than that. The y below works alike.
          const float x = static_cast<float>((generator >> 8) & 1023U) / 1024 * std::max(width - 1.1f, 0.0f) + left;
          const float y = static_cast<float>((generator >> 18) & 1023U) / 1024 * std::max(band - 1.1f, 0.0f) + band_top;
          quirn::PaintQuad quad;
          quad.bounds = {{x, y}, {1.1f, 1.1f}};
          quad.background = quirn::solid_background(quirn::Hsla{0, 0, 1, alpha});
          cx.paint_quad(quad);
        }
        painted = true;
      }
    }
    // Steps over the line break, which belongs to neither line's length but does count in the
    // display offsets.
    line_start = line_end + 1;
  }
  // Booked from painting itself: the next step comes only if this frame put animated particles on
  // screen.
  if (active && painted) schedule_spoiler_step(*cx.app(), cx.window()->id());
}

// --- Spoiler click -------------------------------------------------------------

struct SpoilerClick {
  std::vector<MessageLink> links;  // display offsets
  std::vector<Segment> segments;   // relative ranges in display offsets
  std::shared_ptr<const quirn::TextLayout> layout;
  LinkHandler on_link;
  RevealHandler on_reveal;
};

// Without a handler the event is left to travel on; with one it ends here, so that the elements
// around the text do not treat the same click as theirs.
void reveal(const SpoilerClick& s, const protocol::ByteRange& full, quirn::ElementContext& cx) {
  if (!s.on_reveal) return;
  s.on_reveal(full.start, full.end, cx);
  cx.stop_propagation();
}

// Serves both pointer and keyboard or reader activation. Without a position the first hidden part
// is revealed; with one, links are tried before segments. A position on ordinary text matches
// neither, and the event goes on to the elements around it.
void on_spoiler_click(const SpoilerClick& s, std::optional<quirn::Point> at, quirn::ElementContext& cx) {
  if (!at) {
    if (!s.segments.empty()) reveal(s, s.segments.front().full, cx);
    return;
  }
  const std::optional<std::size_t> index = s.layout->index_for_position(*at);
  if (!index) return;
  for (const MessageLink& link : s.links) {
    if (*index >= link.start && *index < link.end) {
      open_message_link(link.url, s.on_link, cx);
      cx.stop_propagation();
      return;
    }
  }
  for (const Segment& segment : s.segments) {
    if (*index >= segment.relative.start && *index < segment.relative.end) {
      reveal(s, segment.full, cx);
      return;
    }
  }
}

// --- Blocks --------------------------------------------------------------------

quirn::AnyElement code_header(std::string block_id, std::optional<std::string> copy_text, bool locked) {
  IconButton copy;
  copy.id = child_id(block_id, "copy");
  copy.icon = IconName::Copy;
  copy.size = quirn::Size{26, 24};
  copy.label = "Копировать код";
  // The button stays in place while a spoiler covers part of the block, and its copy text is then
  // empty, so the handler below would write nothing to the clipboard.
  copy.disabled = locked;
  copy.unavailable_text = "Сначала откройте спойлер в блоке";
  copy.on_click = [copy_text = std::move(copy_text)](const quirn::ClickEvent&, quirn::ElementContext& cx) {
    if (copy_text && cx.app() != nullptr) {
      cx.app()->platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{*copy_text, std::nullopt}}});
    }
    // Runs even when nothing was copied: a click on the button must not also count as a click on
    // the message around it.
    cx.stop_propagation();
  };
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_row()
                               .items_center()
                               .justify_between()
                               .pl(9)
                               .pr(3)
                               .mb(quirn::px(4))
                               .h(25)
                               .rounded_corners({7, 7, 0, 0})
                               .bg(colour(k_pill_background))
                               .text_size(12)
                               .text_color(colour(k_pill_text))
                               .child(quirn::text("Код"))
                               .child(std::move(copy)));
}

}  // namespace

// One particle for 13 square units, with a floor of 2 and a ceiling of 500. A band of 16 and a
// width of 65 give 1040 / 13 = 80. The floor keeps very narrow pieces from looking empty, the
// ceiling bounds the quads painted for a piece.
std::size_t spoiler_particle_count(float band, float width) {
  return static_cast<std::size_t>(std::clamp(band * width / 13, 2.0f, 500.0f));
}

// Later calls return the first reading, whichever application they pass.
quirn::Instant animation_clock_origin(quirn::App& app) {
  // A function-local static: the first caller takes the reading, any other
  // thread arriving meanwhile waits for it.
  static const quirn::Instant origin = app.foreground_executor().now();
  return origin;
}

// open_message_link falls back on this global when a message has no link handler of its own.
void install_url_opener(quirn::App& app, std::function<void(std::string_view url)> open) {
  app.set_global(UrlOpener{std::move(open)});
}

void open_message_link(std::string_view link, const LinkHandler& on_link, quirn::ElementContext& cx) {
  // A handler gets the link as it stands, without parsing. It has to, because render also passes
  // the text of mentions this way, and that is not a web address.
  if (on_link) {
    on_link(link, cx);
    return;
  }
  // Without a handler, only what parses as a web link is opened, and the opener gets the parsed
  // form, not the text of the message. If parsing fails or no opener is installed, the click does
  // nothing.
  const std::optional<protocol::Url> url = protocol::parse_web_link(link);
  if (!url || cx.app() == nullptr || !cx.app()->has_global<UrlOpener>()) return;
  const UrlOpener& opener = cx.app()->global<UrlOpener>();
  if (opener.open) opener.open(url->href());
}

quirn::AnyElement clickable_link_text(quirn::ElementId id, quirn::Text text, std::vector<MessageLink> links,
                                      LinkHandler on_link) {
  if (links.empty()) return quirn::AnyElement(std::move(text));
  std::vector<quirn::TextRange> ranges;
  ranges.reserve(links.size());
  // The click reports an index into these ranges, and the handler uses it on links, so both lists
  // must keep the same order and length.
  for (const MessageLink& l : links) ranges.push_back({l.start, l.end});
  return quirn::AnyElement(quirn::interactive_text(std::move(id), std::move(text))
                               .on_click(std::move(ranges), [links = std::move(links), on_link = std::move(on_link)](
                                                                std::size_t ix, quirn::ElementContext& cx) {
                                 open_message_link(links[ix].url, on_link, cx);
                               }));
}

// Draws one stretch of a message that begins at byte base. Runs and links count from the start of
// this stretch, while the hidden ranges in the context count from the start of the message. Runs
// should cover the text without gaps, since their places come from adding up lengths.
quirn::AnyElement formatted_text_element(quirn::ElementId id, std::string_view text, std::size_t base,
                                         std::vector<quirn::TextRun> runs, std::span<const MessageLink> links,
                                         const MessageTextContext& context) {
  const std::size_t end = base + text.size();
  std::vector<Segment> segments;
  if (context.hidden != nullptr) {
    for (const protocol::ByteRange& r : context.hidden->ranges) {
      // Clips to this stretch. With base 10 and 20 bytes of text, a hidden range 5 to 15 becomes 0
      // to 5, and 5 to 15 is kept as the full range. Ranges that miss the stretch come out empty
      // and are dropped.
      const std::size_t s = std::max(r.start, base);
      const std::size_t e = std::min(r.end, end);
      if (s < e) segments.push_back({{s - base, e - base}, r});
    }
  }
  // With nothing hidden and no tab the text is shown byte for byte, so runs, links and selection
  // need no mapping.
  if (segments.empty() && text.find('\t') == std::string_view::npos) {
    quirn::Text styled = quirn::text(std::string(text), std::move(runs));
    if (context.selection != nullptr) context.selection->register_text(styled.layout_handle(), base, end);
    return clickable_link_text(std::move(id), std::move(styled), std::vector<MessageLink>(links.begin(), links.end()),
                               context.on_link);
  }

  std::vector<protocol::ByteRange> relative;
  relative.reserve(segments.size());
  for (const Segment& s : segments) relative.push_back(s.relative);
  DisplayText display = build_display_text(text, false, relative);
  const auto hidden_overlap = [&](std::size_t s, std::size_t e) {
    return std::ranges::any_of(segments, [&](const Segment& g) { return overlaps(s, e, g.relative.start, g.relative.end); });
  };

  std::size_t position = 0;
  // Run lengths still count source bytes here, so the position is advanced by the old length
  // before it is replaced. Neighbouring runs share a mapped boundary and stay without gaps: if 4
  // maps to 4 and 10 to 6, a run over 4 to 10 gets length 2.
  for (quirn::TextRun& run : runs) {
    const std::size_t s = position;
    const std::size_t e = position + run.len;
    position = e;
    // Lines and backgrounds would show through the particles. A run that overlaps a hidden range
    // only in part loses them over its whole length.
    if (hidden_overlap(s, e)) {
      run.underline.reset();
      run.strikethrough.reset();
      run.background.reset();
    }
    run.len = display_offset(display, e) - display_offset(display, s);
  }
  std::vector<MessageLink> shown_links;
  for (const MessageLink& l : links) {
    // A link that touches a hidden range cannot be clicked until that range is revealed and the
    // text is built again.
    if (hidden_overlap(l.start, l.end)) continue;
    shown_links.push_back({display_offset(display, l.start), display_offset(display, l.end), l.url});
  }
  std::optional<DisplayText> selection_copy;
  // Copied before the text is moved out of display in the next statement; the selection needs both
  // the shown text and its offset map.
  if (context.selection != nullptr) selection_copy = display;
  quirn::Text styled = quirn::text(std::move(display.text), std::move(runs));
  if (context.selection != nullptr) {
    context.selection->register_text(styled.layout_handle(), base, end, std::move(selection_copy));
  }
  if (segments.empty()) return clickable_link_text(std::move(id), std::move(styled), std::move(shown_links), context.on_link);

  // The handle is taken before the text moves into its parent. Painter and click handler hold the
  // same layout, so a click is matched against the glyphs the particles cover.
  auto layout = styled.layout_handle();
  ParticleState particles;
  particles.layout = layout;
  particles.animate = context.hidden->animate;
  // Shared by the pointer, reader and keyboard handlers below.
  auto click = std::make_shared<SpoilerClick>();
  click->layout = layout;
  click->on_link = context.on_link;
  click->on_reveal = context.hidden->on_reveal;
  // The segments may turn to display offsets only now: hidden_overlap reads them by reference and
  // compares them with source offsets, and its last use is above.
  for (Segment& s : segments) {
    s.relative = {display_offset(display, s.relative.start), display_offset(display, s.relative.end)};
    particles.segments.push_back(s.relative);
  }
  click->segments = std::move(segments);
  click->links = std::move(shown_links);
  return quirn::AnyElement(
      quirn::div()
          .id(child_id(id.to_string(), "spoilers"))
          .accessibility(quirn::AccessibilityRole::Button, std::string(k_spoiler_label))
          .relative_pos()
          .cursor_pointer()
          .focusable()
          .on_click([click](const quirn::ClickEvent& e, quirn::ElementContext& cx) {
            on_spoiler_click(*click, e.up.position, cx);
          })
          // A reader's activation has no pointer position: the first hidden part is revealed.
          .on_accessibility_action(quirn::AccessibilityAction::Click,
                                   [click](const quirn::AccessibilityActionRequest&, quirn::ElementContext& cx) {
                                     on_spoiler_click(*click, std::nullopt, cx);
                                   })
          .on_key_down([click](const quirn::KeyDownEvent& e, quirn::KeyEventControl& control) {
            const std::string& key = e.key_press.key;
            // Repeats are ignored because revealing takes the first part still hidden: a key held
            // down could otherwise open one spoiler after another.
            if ((key != "enter" && key != "space") || e.is_repeat || control.element_context() == nullptr) return;
            control.stop_propagation();
            on_spoiler_click(*click, std::nullopt, *control.element_context());
          })
          .child(std::move(styled))
          .child(quirn::canvas([particles = std::move(particles)](quirn::Bounds, quirn::ElementContext& cx) {
                   paint_spoiler_particles(particles, cx);
                 })
                     .absolute()
                     .inset_0()));
}

// Stacks the blocks in a column, each with its own box and its own text element. Runs and links
// are cut to the block and counted from its start, while the block's start travels along as the
// base so that hidden ranges and selection keep working in offsets of the message.
quirn::AnyElement message_blocks_element(const quirn::ElementId& id, std::string_view text,
                                         std::span<const BlockRange> blocks, std::span<const quirn::TextRun> runs,
                                         std::span<const MessageLink> links, const MessageTextContext& context,
                                         float line_height) {
  auto column = quirn::div().flex().flex_col().min_w(0.0f);
  const std::string parent = id.to_string();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockRange& block = blocks[i];
    std::string block_id = child_id(parent, "block-" + std::to_string(i));
    std::vector<MessageLink> block_links;
    for (const MessageLink& l : links) {
      // A link that crosses a block's edge appears in both blocks, cut to each but with its whole
      // url. For a block 10 to 30, a link 8 to 20 becomes 0 to 10.
      if (!overlaps(l.start, l.end, block.start, block.end)) continue;
      block_links.push_back(
          {std::max(l.start, block.start) - block.start, std::min(l.end, block.end) - block.start, l.url});
    }
    // One hidden byte is enough to lock copying for the whole block.
    const bool locked = context.hidden != nullptr && std::ranges::any_of(context.hidden->ranges, [&](const auto& r) {
                          return overlaps(r.start, r.end, block.start, block.end);
                        });
    // Boxes are flex rows unless told otherwise; blocks stack their parts.
    auto container = quirn::div().flex().flex_col().relative_pos().min_w(0.0f).min_h(line_height);
    switch (block.kind) {
      case BlockKind::Quote:
        container.mt(quirn::px(3))
            .mb(quirn::px(3))
            .pt(3)
            .pr(26)
            .pb(3)
            .pl(9)
            .rounded(6)
            .overflow_hidden()
            .bg(colour(k_quote_accent, 0.17f))
            .child(quirn::div().absolute().top(0).bottom(0).left(0).w(2).bg(colour(k_quote_accent)))
            .child(quirn::svg().path("icons/quote.svg").absolute().top(4).right(6).size(14).text_color(
                colour(k_quote_accent)));
        break;
      case BlockKind::CodeBlock: {
        std::optional<std::string> copy_text;
        // Taken from the message and not from the display text, so the clipboard gets the source
        // bytes.
        if (!locked) copy_text = std::string(text.substr(block.start, block.end - block.start));
        container.mt(quirn::px(3)).mb(quirn::px(3)).pb(5).rounded(7).bg(colour(0x0B0D12)).child(
            code_header(block_id, std::move(copy_text), locked));
        break;
      }
      case BlockKind::Plain:
        break;
    }
    auto body = quirn::div().min_w(0.0f);
    if (block.kind == BlockKind::CodeBlock) body.px_(9);
    body.child(formatted_text_element(block_id, text.substr(block.start, block.end - block.start), block.start,
                                      runs_in_range(runs, block), block_links, context));
    container.child(std::move(body));
    column.child(std::move(container));
  }
  return quirn::AnyElement(std::move(column));
}

// --- MessageBubble ----------------------------------------------------------------

std::optional<std::vector<std::string_view>> MessageBubble::enlarged_emoji() const {
  // Anything that needs a bubble, and the caller's own veto, rule the large form out. A footer
  // does not: render places it under the emoji.
  if (notice || header || !formats.empty() || no_jumbo) return std::nullopt;
  return jumbo_emoji_count(text);
}

float MessageBubble::enlarged_emoji_size(float text_size, std::size_t count) {
  // The sizes are meant for 13-unit text and scale with it: two emoji at text size 26 give 26 * 34
  // / 13 = 68.
  const float n = count <= 1 ? 38.0f : count == 2 ? 34.0f : 30.0f;
  return text_size * n / 13;
}

// Only the corners on the sender's side vary. The upper one is 12 at the start of a group and 5
// inside it; the lower one is 0 where the tail joins the bubble and 5 otherwise.
BubbleRadii MessageBubble::radii(bool own, bool group_start, bool tail) {
  const float a = group_start ? 12 : 5;
  const float t = tail ? 0 : 5;
  return own ? BubbleRadii{12, a, t, 12} : BubbleRadii{a, 12, 12, t};
}

// An estimate of the width of status_row, and it must follow what is shown there, or the time is
// drawn over the text. An own, edited message with a status and the time "12:34" needs 36 + 46 +
// 18 = 100. The length counts bytes, and six or more take the wider figure.
float MessageBubble::time_room_width() const {
  float width = time && time->size() >= 6 ? 57 : 36;
  if (edited) width += 46;
  if (own && status) width += 18;
  return width;
}

// render calls this at its end, after moving other members out of the bubble. The members read
// here must therefore only be copied there, not moved.
quirn::AccessibilityNode MessageBubble::accessibility_node() const {
  MessageLabelInput input;
  input.id = id;
  input.own = own;
  input.author = author;
  input.time = time;
  input.text = text;
  input.hidden = hidden.ranges;
  return message_accessible_node(input);
}

quirn::AnyElement status_row(const MessageBubble& bubble, std::string_view time, quirn::Hsla color) {
  auto row = quirn::div().flex().flex_row().items_center().gap(3).text_size(12).line_height_px(12).text_color(color);
  if (bubble.edited) row.child(quirn::div().opacity(0.75f).child(quirn::text("изм.")));
  row.child(quirn::text(std::string(time)));
  // A peer's message shows no mark even if a status is set; time_room_width uses the same
  // condition.
  if (bubble.own && bubble.status) {
    row.child(quirn::svg()
                  .path(*bubble.status == ReadStatus::Read ? "icons/check-check.svg" : "icons/check.svg")
                  .size(14)
                  .flex_none()
                  .flex_basis(quirn::auto_length())
                  .text_color(k_white));
  }
  return quirn::AnyElement(std::move(row));
}

// Uses the bubble up: the body, header, notice, footer and link handler are moved into the
// elements, so it can be rendered only once.
quirn::AnyElement MessageBubble::render(quirn::ElementContext& cx) && {
  const bool high_contrast = window_accessibility(cx).high_contrast;
  quirn::TextRun base_run;
  base_run.len = text.size();
  base_run.font.family = font_family;
  base_run.font.weight = 400;
  base_run.color = k_white;

  // Enlarged emoji: no bubble, the emoji at a larger size, the time in a pill.
  if (const auto emoji = enlarged_emoji()) {
    const float size = enlarged_emoji_size(text_size, emoji->size());
    quirn::AnyElement content;
    // Text drawn here needs the large size set around it. A body supplied by the caller is placed
    // as it is, without that wrapper.
    const bool boxed = highlight || !body;
    // A highlight wins over a supplied body, since it can only be drawn through the runs of a text
    // made here.
    if (highlight || (!body && selection)) {
      const std::optional<protocol::ByteRange> shown_highlight = highlight;
      quirn::Text styled = quirn::text(text, formatted_text_runs({&base_run, 1}, text, {}, shown_highlight));
      if (selection) {
        selection->register_text(styled.layout_handle(), 0, text.size());
        content = selectable_text(*selection, quirn::AnyElement(std::move(styled)));
      } else {
        content = quirn::AnyElement(std::move(styled));
      }
    } else if (body) {
      content = std::move(*body);
    } else {
      content = quirn::AnyElement(quirn::text(text));
    }
    auto column = quirn::div()
                      .id(id)
                      .max_w(k_max_bubble_width)
                      .min_w(0.0f)
                      .flex()
                      .flex_col()
                      .gap(2)
                      .pl(3)
                      .pr(3)
                      .font_family(font_family)
                      .text_color(k_white);
    if (own) {
      column.items_end();
    } else {
      column.items_start();
    }
    if (boxed) {
      column.child(quirn::div().text_size(size).line_height_px(size + 6).child(std::move(content)));
    } else {
      column.child(std::move(content));
    }
    if (time) {
      column.child(quirn::div()
                       .py(2)
                       .px_(6)
                       .rounded(8)
                       .bg(colour(k_pill_background))
                       .child(status_row(*this, *time, high_contrast ? k_white : colour(k_pill_text))));
    }
    if (footer) column.child(std::move(*footer));
    // The spoken label costs a pass over the text: only while a reader listens.
    if (cx.accessibility_enabled()) column.accessibility(accessibility_node());
    return quirn::AnyElement(std::move(column));
  }

  // Text analysis.
  const std::vector<BlockRange> blocks = block_ranges(text, formats, false);
  std::vector<MessageLink> links = message_link_ranges(text, formats);
  std::vector<MessageMention> mentions;
  if (detect_mentions) mentions = message_mentions(text);
  if (on_link) {
    // With an owner for links, a mention of a person becomes a link handing
    // over its own text; "все" addresses everyone and stays a mention.
    std::vector<MessageMention> kept;
    for (const MessageMention& m : mentions) {
      if (protocol::to_lower_full(m.name) == "все") {
        kept.push_back(m);
        continue;
      }
      const bool in_link = std::ranges::any_of(links, [&](const MessageLink& l) {
        return overlaps(l.start, l.end, m.start, m.end);
      });
      // The mention's own text serves as the url. A mention inside an existing link is neither
      // added here nor kept as a mention, so the link alone covers that place.
      if (!in_link) links.push_back({m.start, m.end, std::string(text.substr(m.start, m.end - m.start))});
    }
    mentions = std::move(kept);
    // The mentions were appended after the links, so the list is put back in order of start.
    if (links.size() >= 2) std::ranges::stable_sort(links, {}, &MessageLink::start);
  }
  // Trailing spaces go to the end a paragraph reads towards: in a last
  // paragraph read from the right they would stand at the left while the
  // time is drawn at the right, over the text. Such a text keeps a row of
  // its own under it for the time instead.
  const bool time_below_text = blocks.empty() && !footer && !notice && time.has_value() && [&] {
    // Only the last paragraph matters, as the time stands beside the last line. Without a break
    // that is the whole text.
    const std::size_t last_break = text.rfind('\n');
    return quirn::starts_right_to_left(
        std::string_view(text).substr(last_break == std::string::npos ? 0 : last_break + 1));
  }();
  // The time is drawn over the bubble's corner, so something must keep that corner free. Plain
  // text does it with trailing spaces, blocks and right-to-left endings with bottom padding, and a
  // notice with padding of its own; a footer takes the time into its row.
  const bool reserve = blocks.empty() && !footer && !notice && time.has_value() && !time_below_text;
  const float line_height = text_size * 20 / 13;

  // The text element.
  MessageTextContext context;
  // These point into the bubble, so the context must not outlive this call. formatted_text_element
  // copies the handlers it needs into its closures.
  context.hidden = &hidden;
  context.selection = selection ? &*selection : nullptr;
  // The bubble is used up here: its link handler goes where links are
  // drawn, without a copy on every frame.
  context.on_link = std::move(on_link);
  quirn::AnyElement text_element;
  // Hidden ranges always take the formatted path, even without spoiler
  // spans: the plain path would show the hidden characters in clear.
  if (!reserve && links.empty() && mentions.empty() && formats.empty() && !highlight && hidden.ranges.empty() &&
      !selection) {
    text_element = quirn::AnyElement(quirn::text(text));
  } else {
    std::vector<quirn::TextRun> runs = link_mention_runs(text, base_run, own, viewer_name, links, mentions);
    if (!formats.empty() || highlight) {
      runs = formatted_text_runs(runs, text, formats, highlight);
    } else {
      // Nothing cuts the runs: they stay as they are, less the empty ones
      // (no piece is cut from those), without a copy on every frame.
      std::erase_if(runs, [](const quirn::TextRun& run) { return run.len == 0; });
    }
    if (!blocks.empty()) {
      text_element = message_blocks_element(id, text, blocks, runs, links, context, line_height);
    } else {
      std::string shown;
      if (reserve) {
        // Invisible no-break spaces after the text keep the time's room on
        // the last line, wherever the text wraps.
        const std::string_view nbsp = "\u00A0";
        const quirn::ShapedLine one = cx.text_system().shape_line(nbsp, text_size, {&base_run, 1});
        // The floor of 1 prevents a division by zero and an enormous count if the font gives the
        // space no width. A room of 36 and a space 3.5 wide give 11 spaces.
        const float w = std::max(one.width(), 1.0f);
        const double n = std::ceil(static_cast<double>(time_room_width()) / static_cast<double>(w));
        const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
        // Sized once: the bubble is made on every frame.
        shown.reserve(text.size() + 1 + nbsp.size() * count);
        shown.append(text);
        // An ordinary space allows a line break here, while the no-break spaces after it hold
        // together: if the room does not fit on the last line, it wraps as a whole.
        shown.push_back(' ');
        for (std::size_t i = 0; i < count; ++i) shown.append(nbsp);
        quirn::TextRun room = base_run;
        // Must equal the bytes just appended: one for the space and two for each no-break space in
        // UTF-8, so 11 of them make 23.
        room.len = 1 + 2 * count;
        room.color = quirn::Hsla{0, 0, 0, 0};
        runs.push_back(room);
      } else {
        shown = text;
      }
      const std::string links_id = child_id(id, "links");
      if (!hidden.ranges.empty()) {
        // formatted_text_element registers the shown text to its very end, the time's room
        // included. The count taken before tells whether an entry was added, and thus whether the
        // last one may be cut back.
        const std::size_t registered = selection ? selection->registry->entries.size() : 0;
        text_element = formatted_text_element(links_id, shown, 0, std::move(runs), links, context);
        // Only the message's own text is selectable, never the time's room.
        if (selection && selection->registry->entries.size() > registered) {
          SelectionEntry& entry = selection->registry->entries.back();
          entry.end = std::min(entry.end, text.size());
        }
      } else {
        quirn::Text styled = quirn::text(std::move(shown), std::move(runs));
        // Only the message's own text is selectable, never the time's room.
        if (selection) selection->register_text(styled.layout_handle(), 0, text.size());
        text_element = clickable_link_text(links_id, std::move(styled), std::move(links), std::move(context.on_link));
      }
    }
    // Wraps the finished element once, whichever path built it; with blocks, each block has
    // registered its own text by now.
    if (selection) text_element = selectable_text(*selection, std::move(text_element));
  }

  // The bubble box.
  const BubbleRadii r = radii(own, group_start, tail);
  const quirn::Hsla fill = colour(own ? k_own_bubble : k_peer_bubble);
  // The minimum width for a time on its own row adds 20 for the side paddings of 10 each. The
  // bottom padding grows from 4 to 20 where the time gets a strip under blocks or under
  // right-to-left text.
  auto bubble = quirn::div()
                    .id(id)
                    .max_w(k_max_bubble_width)
                    // A time on its own row is never wider than the bubble.
                    .min_w(time_below_text ? time_room_width() + 20 : 0.0f)
                    .flex()
                    .flex_col()
                    .relative_pos()
                    .pt(4)
                    .pr(10)
                    .pl(10)
                    .pb((!blocks.empty() || time_below_text) && !footer && !notice && time ? 20 : 4)
                    .bg(fill)
                    .text_color(k_white)
                    .font_family(font_family)
                    .text_size(text_size)
                    .line_height_px(line_height)
                    .rounded_corners({r.top_left, r.top_right, r.bottom_right, r.bottom_left});
  if (tail) {
    // Has the bubble's own fill, so the two look like one shape: 6 of its 10 units hang outside
    // and the rest lies over the square corner.
    auto tail_icon = quirn::svg().w(10).h(16).absolute().bottom(0).text_color(fill);
    if (own) {
      tail_icon.right(-6).path("icons/bubble-tail-right.svg");
    } else {
      tail_icon.left(-6).path("icons/bubble-tail-left.svg");
    }
    bubble.child(std::move(tail_icon));
  }
  if (header) bubble.child(quirn::div().mb(quirn::px(3)).child(std::move(*header)));
  bubble.child(std::move(text_element));
  if (notice) {
    auto box = quirn::div().mt(quirn::px(6)).child(std::move(*notice));
    // Room for the time in the corner: its row is 12 high and stands 4 above the bottom edge,
    // which lies within the 16 here plus the bubble's padding of 4.
    if (!footer) box.pb(16);
    bubble.child(std::move(box));
  }
  if (footer) {
    auto row = quirn::div()
                   .mt(quirn::px(4))
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .items_end()
                   .justify_between()
                   .gap(5)
                   .child(std::move(*footer));
    // The automatic left margin pushes the time to the right edge, also when the row wraps and the
    // time lands under the footer.
    if (time) row.child(quirn::div().ml(quirn::auto_length()).child(status_row(*this, *time, k_white)));
    bubble.child(std::move(row));
  } else if (time) {
    const quirn::Hsla time_colour = high_contrast || own ? k_white : colour(k_peer_time);
    // Placed outside the layout, so it adds neither width nor height; it relies on the room kept
    // free above.
    bubble.child(quirn::div().absolute().right(8).bottom(4).child(status_row(*this, *time, time_colour)));
  }
  if (cx.accessibility_enabled()) bubble.accessibility(accessibility_node());
  return quirn::AnyElement(std::move(bubble));
}

}  // namespace veska::ui
