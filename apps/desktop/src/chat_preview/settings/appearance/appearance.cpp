// The background presets (their table, the SVG text each is drawn from and
// its rasterised picture), the appearance state's choices, the swatches of
// page 8 with their keys, and the page itself.

#include "veska/desktop/chat_preview/settings/appearance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/imaging/svg.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

// Offsets are percentages from 0 to 100 in rising order, and the colour text goes unchanged into
// the SVG's stop-color. The presets keep only spans over these arrays, so the arrays need static
// storage.
constexpr std::array<ColourStop, 3> k_neon{{{0, "#581c87"}, {50, "#86198f"}, {100, "#0e7490"}}};
constexpr std::array<ColourStop, 3> k_space{{{0, "#030712"}, {50, "#1e1b4b"}, {100, "#111827"}}};
constexpr std::array<ColourStop, 5> k_aurora{
    {{0, "#0f0c29"}, {30, "#0b3d4a"}, {50, "#0d6b58"}, {70, "#0b3d4a"}, {100, "#302b63"}}};
// The stops mirror around 50, so the gradient fades out the same way towards both ends. Ocean and
// cherry do the same; aurora mirrors only its inner stops and ends in another colour.
constexpr std::array<ColourStop, 5> k_sunset{
    {{0, "#1a0a2e"}, {30, "#6b2040"}, {50, "#c4623a"}, {70, "#6b2040"}, {100, "#1a0a2e"}}};
constexpr std::array<ColourStop, 5> k_ocean{
    {{0, "#0a192f"}, {35, "#112d4e"}, {50, "#0f3460"}, {65, "#112d4e"}, {100, "#0a192f"}}};
constexpr std::array<ColourStop, 5> k_cherry{
    {{0, "#1a0a12"}, {30, "#3d1225"}, {50, "#5c1a38"}, {70, "#3d1225"}, {100, "#1a0a12"}}};

// The position in this table is the number that apply_stored reads and the swatches use, so
// reordering entries changes what an already stored choice shows. Entry 0 has neither stops nor a
// pattern: it draws no picture, and it is also the fallback for a stored number out of range.
constexpr std::array<BackgroundPreset, k_background_preset_count> k_presets{{
    {"По умолчанию", {}, 0, std::nullopt},
    {"Неон", k_neon, 135, std::nullopt},
    {"Геометрия", {}, 0, BackgroundPattern::Diamonds},
    {"Космос", k_space, 180, BackgroundPattern::Dots},
    {"Сияние", k_aurora, 160, std::nullopt},
    {"Закат", k_sunset, 160, std::nullopt},
    {"Океан", k_ocean, 180, BackgroundPattern::Waves},
    {"Вишня", k_cherry, 160, std::nullopt},
}};

/// A pattern's tile at one of the two sizes.
struct PatternTile {
  // Tile size in the SVG's user units; the pattern repeats at exactly this step.
  std::uint32_t width;
  std::uint32_t height;
  // Applied to the whole pattern-filled rectangle, not to the single shapes.
  double opacity;
  // An SVG fragment placed inside a group with a white fill; a shape that should only be stroked
  // has to set its own fill to none.
  std::string_view content;
};

// The swatch form is smaller and more opaque, so the pattern still shows in a small preview:
// diamonds go from 40 units at 0.06 to 16 units at 0.1. Shapes have to meet at the tile's edges or
// the repeats show seams.
PatternTile pattern_tile(BackgroundPattern pattern, bool swatch) {
  switch (pattern) {
    case BackgroundPattern::Diamonds:
      return swatch ? PatternTile{16, 16, 0.1, R"(<path d="M8 0L16 8 8 16 0 8Z"/>)"}
                    : PatternTile{40, 40, 0.06, R"(<path d="M20 0L40 20 20 40 0 20Z"/>)"};
    case BackgroundPattern::Dots:
      return swatch ? PatternTile{10, 10, 0.4, R"(<circle cx="5" cy="5" r=".8"/>)"}
                    : PatternTile{24, 24, 0.2, R"(<circle cx="12" cy="12" r="1"/>)"};
    case BackgroundPattern::Waves:
      // T mirrors the control point (12,0) to (36,10), so the line rises, then dips, and leaves at
      // height 5 with the slope it started with. That makes neighbouring tiles join smoothly; a
      // change to one control point or end height must keep this.
      return swatch ? PatternTile{48, 10, 0.15,
                                  R"(<path d="M0 5Q12 0 24 5T48 5" fill="none" stroke="white" stroke-width=".6"/>)"}
                    : PatternTile{120, 24, 0.08,
                                  R"(<path d="M0 12Q30 2 60 12T120 12" fill="none" stroke="white" stroke-width=".8"/>)"};
  }
  // The switch has no default, so a compiler can warn when a new pattern has no case.
  VESKA_UNREACHABLE();
}

constexpr std::uint32_t k_swatch_idle = 0x161821;
// Stands behind the picture, and is the whole preview for a preset that has none.
constexpr std::uint32_t k_preview_background = 0x0B0D12;
constexpr std::uint32_t k_check_badge = 0x2F6CA4;
// Used both as the layout gap and in the swatch width calculation of render_appearance_page, which
// must agree or the preview heights no longer fit the real widths.
constexpr float k_swatch_gap = 7;

}  // namespace

std::span<const BackgroundPreset, k_background_preset_count> BackgroundPreset::all() { return k_presets; }

// to_chars ignores the locale, so the decimal sign is always a point, as SVG requires. The early
// return also turns negative zero into a plain "0". The buffer holds any finite double in fixed
// notation: the largest has 309 digits and the tiniest stay below 400 characters.
std::string svg_number(double value) {
  if (value == 0) return "0";
  // Fixed notation without a precision is the shortest that reads back.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Follows the CSS angle convention: 0 points up and angles grow clockwise, with y growing
// downwards. Returns x1, y1, x2, y2. At 180 degrees the sine is about 0 and the cosine -1, so the
// line runs from (w/2, 0) down to (w/2, h).
std::array<double, 4> background_gradient_line(std::uint16_t angle, quirn::Size size) {
  const double a = static_cast<double>(angle) * std::numbers::pi / 180;
  const double s = std::sin(a);
  const double c = std::cos(a);
  const double w = size.width;
  const double h = size.height;
  // Half the box's extent along the gradient direction, so the first and last colours fall on the
  // corners. For 135 degrees on 100 by 100 it is about 70.7, and the line runs from (0, 0) to
  // (100, 100).
  const double half = (std::abs(c) * h + std::abs(s) * w) / 2;
  return {w / 2 - s * half, h / 2 + c * half, w / 2 + s * half, h / 2 - c * half};
}

// Paints from the back: the gradient, or a flat dark fill when there are no stops, then the
// pattern over it. A preset with neither gives nullopt, which callers keep as "no picture".
std::optional<std::string> BackgroundPreset::svg_text(quirn::Size size) const {
  if (stops.empty() && !pattern) return std::nullopt;
  std::string out = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + svg_number(size.width) + R"(" height=")" +
                    svg_number(size.height) + R"(">)";
  if (!stops.empty()) {
    const auto [x1, y1, x2, y2] = background_gradient_line(angle, size);
    // The end points are in document units, hence userSpaceOnUse; SVG's default would read them as
    // fractions of the rectangle.
    out += R"(<defs><linearGradient id="g" gradientUnits="userSpaceOnUse" x1=")" + svg_number(x1) + R"(" y1=")" +
           svg_number(y1) + R"(" x2=")" + svg_number(x2) + R"(" y2=")" + svg_number(y2) + R"(">)";
    for (const ColourStop& stop : stops) {
      out += R"(<stop offset=")" + std::to_string(stop.offset) + R"(%" stop-color=")" + std::string(stop.colour) +
             R"("/>)";
    }
    // The text contains a closing bracket followed by a quote, which would end a plain raw string
    // early, so this literal has its own delimiter.
    out += R"svg(</linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/>)svg";
  } else {
    out += R"(<rect width="100%" height="100%" fill="#0b0d12"/>)";
  }
  if (pattern) {
    // Any width below the full background size counts as a swatch; the full size itself gets the
    // large tile.
    const PatternTile tile = pattern_tile(*pattern, size.width < k_background_size.width);
    out += R"(<defs><pattern id="p" width=")" + std::to_string(tile.width) + R"(" height=")" +
           std::to_string(tile.height) + R"(" patternUnits="userSpaceOnUse"><g fill="white">)" +
           std::string(tile.content) +
           R"svg(</g></pattern></defs><rect width="100%" height="100%" fill="url(#p)" opacity=")svg" +
           svg_number(tile.opacity) + R"("/>)";
  }
  out += "</svg>";
  return out;
}

// Nullopt means only that the preset has nothing to draw. A parse or drawing failure stops at
// VESKA_VERIFY instead, so it can't pass for the default background.
std::optional<quirn::ImageSource> BackgroundPreset::render_svg(quirn::Size size) const {
  const std::optional<std::string> text = svg_text(size);
  if (!text) return std::nullopt;
  // The table's own documents: a refusal is a fault of this file.
  const auto document = imaging::SvgDocument::parse(*text);
  VESKA_VERIFY(document.has_value());
  // The cast drops fractions while the SVG text keeps them, so sizes should be whole numbers for
  // the drawing to fill the bitmap exactly.
  const auto width = static_cast<std::uint32_t>(size.width);
  const auto height = static_cast<std::uint32_t>(size.height);
  auto pixels = document->render_bgra(width, height);
  VESKA_VERIFY(pixels.has_value());
  quirn::DecodedImage image;
  image.width = width;
  image.height = height;
  image.frames.push_back(quirn::DecodedFrame{std::move(*pixels), {}});
  return quirn::ImageSource::from_frames(std::move(image));
}

// Moves are clamped and don't wrap, and a move at the edge still counts as handled. With eight
// presets in rows of four, down from 5 gives min(9, 7) = 7 and up from 2 gives 0, so a clamped
// step may change column. Nullopt means the key is not for the swatches.
std::optional<std::size_t> background_swatch_for_key(std::string_view key, const quirn::Modifiers& modifiers,
                                                     std::size_t index, std::size_t per_row) {
  // Any modifier rules the key out, which leaves combinations such as Ctrl+Home to other handlers.
  if (modifiers != quirn::Modifiers{}) return std::nullopt;
  constexpr std::size_t last = k_background_preset_count - 1;
  if (key == "left") return index == 0 ? 0 : index - 1;
  if (key == "right") return std::min(index + 1, last);
  if (key == "up") return index < per_row ? 0 : index - per_row;
  if (key == "down") return std::min(index + per_row, last);
  if (key == "home") return 0;
  if (key == "end") return last;
  return std::nullopt;
}

// The focus handles are made once and kept in the page state, so each redraw attaches the same
// ones and focus stays on its swatch.
AppearancePage AppearancePage::create(quirn::App& app) {
  AppearancePage page;
  for (std::size_t i = 0; i < k_background_preset_count; ++i) {
    for (auto& kind : page.swatch_focus) kind.push_back(app.focus_handle());
  }
  // One handle per preset covers the narrow layout, the larger case: two groups of eight in rows
  // of two make 2 * 4 = 8 sections. The wide layout uses four.
  page.rows = SectionFocus::create(app, k_background_preset_count);
  return page;
}

// Draws only the empty slots, so repeated calls are cheap. The default preset's slot stays empty
// and is asked again each time, but svg_text returns before any drawing.
void AppearancePage::show_swatches() {
  for (std::size_t i = 0; i < k_background_preset_count; ++i) {
    if (!swatch_images[i]) swatch_images[i] = k_presets[i].render_svg(k_swatch_size);
  }
}

void AppearancePage::apply_stored(const std::array<std::uint64_t, 2>& stored) {
  for (std::size_t kind = 0; kind < 2; ++kind) {
    // The range check runs on the full 64-bit value before the cast, so a huge number can't be cut
    // down to a valid index; a stored 9 becomes 0.
    const std::size_t index = stored[kind] < k_background_preset_count ? static_cast<std::size_t>(stored[kind]) : 0;
    // An unchanged choice keeps its picture, since drawing the full-size background again would
    // give the same result.
    if (index == selected[kind]) continue;
    selected[kind] = index;
    background_images[kind] = k_presets[index].render_svg(k_background_size);
  }
}

// Choosing the current preset again skips the drawing but still moves focus and redraws. A null
// `ecx` leaves focus alone. Saving is left to the caller, as choose_swatch does.
void AppearancePage::select_background(std::size_t kind, std::size_t index, quirn::ElementContext* ecx,
                                       ViewContext& cx) {
  VESKA_VERIFY(kind < 2 && index < k_background_preset_count);
  if (index != selected[kind]) {
    // The index and its picture must change together: later calls compare only the index and would
    // never replace a stale picture.
    selected[kind] = index;
    background_images[kind] = k_presets[index].render_svg(k_background_size);
  }
  if (ecx != nullptr) ecx->focus(swatch_focus[kind][index]);
  cx.notify();
}

namespace {

/// Chooses `index` of `kind` on the held state and saves, as a click or a key does.
void choose_swatch(const RootViewHandle& handle, std::size_t kind, std::size_t index, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
    AppearancePage* page = view.settings->appearance.get();
    // The handler may outlive the appearance state, so a late click or key does nothing.
    if (page == nullptr) return;
    page->select_background(kind, index, &ecx, vcx);
    // Must follow the selection, so that the new choice is what gets compared and saved.
    save_preferences_if_changed(view, vcx);
  });
}

}  // namespace

// Yields the swatches of the half-open range from `next` to `end`, one per call, then nullopt,
// which ends the row's loop in render_appearance_page.
std::optional<quirn::AnyElement> BackgroundSwatches::next_background_swatch() {
  if (next >= end) return std::nullopt;
  VESKA_VERIFY(next < k_background_preset_count && kind < 2);
  const std::size_t index = next++;
  const bool chosen = page.selected[kind] == index;
  quirn::FocusHandle focus = page.swatch_focus[kind][index];
  // Tab enters each group at its chosen swatch; the arrows reach the others.
  focus.tab_stop(chosen);

  // Both groups offer the same preset names, so the accessible name starts with the group's title
  // to tell them apart.
  const std::string label = std::string(k_background_titles[kind]) + " — " + std::string(k_presets[index].name);
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::RadioButton;
  node.name = label;
  node.states.selected = chosen;
  node.states.checked = chosen;

  // The framework has no aspect ratio: the 4:3 preview takes its height from the swatch's width.
  quirn::Div preview = quirn::div()
                           .w_full()
                           .h(std::max(1.0F, swatch_width * 3 / 4))
                           .overflow_hidden()
                           .bg(quirn::rgb(k_preview_background))
                           .relative_pos();
  // Empty for the default preset and until show_swatches has run; the preview colour then shows
  // alone.
  if (const auto& image = page.swatch_images[index]) {
    preview.child(quirn::img(*image)
                      .absolute()
                      .inset_0()
                      .size_full()
                      .rounded_corners({8, 8, 0, 0})
                      .object_fit(quirn::ObjectFit::Cover));
  }
  // Added after the picture so that it is painted on top, and placed against the preview's corner.
  if (chosen) {
    preview.child(quirn::div()
                      .absolute()
                      .top(quirn::px(5))
                      .right(quirn::px(5))
                      .size(18)
                      .rounded(9999)
                      .bg(quirn::rgb(k_check_badge))
                      .flex()
                      .items_center()
                      .justify_center()
                      .child(quirn::svg().path("icons/check.svg").size(12).text_color(quirn::rgb(0xFFFFFF))));
  }

  // Multiplying by 8 keeps ids distinct across the two groups: index 3 of the second group gets
  // 11. A group of more than eight presets would need a larger factor. The zero basis with equal
  // growth gives the swatches of a row equal widths, which the computed `swatch_width` relies on.
  quirn::Div swatch = quirn::div()
                          .id(quirn::ElementId("background", static_cast<std::int64_t>(kind * 8 + index)))
                          .accessibility(std::move(node))
                          .track_focus(focus)
                          .flex()
                          .flex_col()
                          .flex_grow(1)
                          .flex_shrink(1)
                          .flex_basis(quirn::px(0))
                          .min_w(0.0F)
                          .rounded(8)
                          .overflow_hidden()
                          .bg(chosen ? quirn::hsla(0, 0, 1, 0.1F) : quirn::rgb(k_swatch_idle))
                          .cursor_pointer()
                          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
  swatch.child(std::move(preview));
  swatch.child(quirn::div()
                   .w_full()
                   .pt(3)
                   .pb(3)
                   .text_size(12)
                   .line_height_px(16)
                   .child(quirn::text(std::string(k_presets[index].name))));
  swatch.on_click([handle = view, kind = kind, index](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    choose_swatch(handle, kind, index, ecx);
  });
  // The handler runs after this generator is gone, so it owns copies of what it needs, including
  // the whole group's focus handles, since the target may lie in another row.
  swatch.on_key_down([handle = view, kind = kind, index, per_row = per_row, focus_handles = page.swatch_focus[kind]](
                         const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    if (ecx == nullptr) return;
    const auto target = background_swatch_for_key(event.key_press.key, event.key_press.modifiers, index, per_row);
    // Unhandled keys, Tab among them, carry on to other handlers.
    if (!target) return;
    choose_swatch(handle, kind, *target, *ecx);
    // choose_swatch has already focused the target as a click would; this call comes last so that
    // keyboard focus is what remains.
    ecx->focus_by_keyboard(focus_handles[*target]);
    control.stop_propagation();
  });
  return quirn::AnyElement(std::move(swatch));
}

// Lays out two groups, each as two rows of four or, below the width limit, four rows of two.
quirn::AnyElement render_appearance_page(const AppearancePage& page, float viewport_width, ViewContext& cx) {
  const bool wide = viewport_width >= k_wide_swatch_rows;
  const std::size_t per_row = wide ? 4 : 2;
  // The preset count must divide evenly by `per_row`, or the remainder would get no row.
  const std::size_t rows = k_background_preset_count / per_row;
  // The card's width less the page column's padding, shared by the row's swatches and gaps.
  const float card = std::max(1.0F, std::min(viewport_width - 32, k_pages[k_appearance_page].width_limit));
  // Takes off 24 for padding and one gap fewer than there are swatches. A card 600 wide with four
  // per row gives (600 - 24 - 21) / 4 = 138.75. The lower bound keeps the width positive in a very
  // narrow window.
  const float swatch_width =
      std::max(1.0F, (card - 24 - k_swatch_gap * static_cast<float>(per_row - 1)) / static_cast<float>(per_row));
  quirn::Div column = settings_section(page.rows.scroll, "appearance-preferences").gap(k_swatch_gap);
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());
  for (std::size_t kind = 0; kind < 2; ++kind) {
    for (std::size_t row = 0; row < rows; ++row) {
      // Numbers the rows through both groups: the second group starts at 2 in the wide layout and
      // at 4 in the narrow one.
      const std::size_t section = row + kind * rows;
      quirn::Div block = quirn::div()
                             .id(quirn::ElementId("preference-section", static_cast<std::int64_t>(section)))
                             .track_focus(page.rows.handles[section])
                             .flex_none()
                             .flex()
                             .flex_col()
                             .gap(6);
      // Only a group's first row carries the title, and only the second group gets the extra space
      // above it.
      if (row == 0) {
        if (section != 0) block.mt(quirn::px(5));
        block.child(quirn::div().font_weight(quirn::FontWeight::Medium).child(quirn::text(std::string(k_background_titles[kind]))));
      }
      quirn::Div line = quirn::div().flex().flex_row().gap(k_swatch_gap);
      BackgroundSwatches swatches{page, kind, row * per_row, std::min(row * per_row + per_row, k_background_preset_count),
                                  per_row, swatch_width, cx.weak_entity()};
      while (auto swatch = swatches.next_background_swatch()) line.child(std::move(*swatch));
      block.child(std::move(line));
      column.child(std::move(block));
    }
  }
  return quirn::AnyElement(std::move(column));
}

// Creates the state on first use and returns the same one afterwards, so focus handles and drawn
// pictures survive reopening while the settings object holds it.
AppearancePage& ensure_appearance_page(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->appearance) view.settings->appearance.emplace(AppearancePage::create(cx.app()));
  return *view.settings->appearance;
}

// Null means no picture, either because the page state doesn't exist yet or because the chosen
// preset draws none. The pointer refers into the page state, so it should not be kept across a
// change of choice.
const quirn::ImageSource* chosen_background(const ChatPreview& view, bool voice) {
  const AppearancePage* page = view.settings->appearance.get();
  if (page == nullptr) return nullptr;
  const auto& image = page->background_images[voice ? k_voice_background : k_chat_background];
  return image ? &*image : nullptr;
}

}  // namespace veska::desktop::chat_preview::settings
