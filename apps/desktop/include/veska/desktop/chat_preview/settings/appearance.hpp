#pragma once

/// Page 8 ("Оформление"): the eight background presets, drawn from a small
/// table as SVG documents and rasterised, and the page state that keeps the
/// chosen preset of the chats and of the voice rooms with their pictures.
/// The conversation pane draws the picture that applies behind a chat.
/// Everything here runs on the interface thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/input.hpp"

namespace veska::desktop::chat_preview::settings {

inline constexpr std::size_t k_background_preset_count = 8;
/// The two kinds of background: 0 chats, 1 voice rooms, with their headings.
inline constexpr std::size_t k_chat_background = 0;
inline constexpr std::size_t k_voice_background = 1;
inline constexpr std::array<std::string_view, 2> k_background_titles{"Фон чатов", "Фон голосовых каналов"};
/// A chosen background's picture and a swatch's, in SVG units (and pixels).
inline constexpr quirn::Size k_background_size{960, 640};
inline constexpr quirn::Size k_swatch_size{160, 120};
/// The viewport width from which a row holds four swatches instead of two.
inline constexpr float k_wide_swatch_rows = 465;

struct ColourStop {
  /// Percent, 0 to 100.
  std::uint8_t offset;
  /// "#" and six lowercase hexadecimal digits.
  std::string_view colour;
};

enum class BackgroundPattern : std::uint8_t { Diamonds, Dots, Waves };

struct BackgroundPreset {
  std::string_view name;
  std::span<const ColourStop> stops;
  /// The gradient's direction, degrees.
  std::uint16_t angle = 0;
  std::optional<BackgroundPattern> pattern;

  /// The eight presets in page order.
  [[nodiscard]] static std::span<const BackgroundPreset, k_background_preset_count> all();
  /// The preset's SVG document at `size`; none for the plain default (no stops, no pattern).
  [[nodiscard]] std::optional<std::string> svg_text(quirn::Size size) const;
  /// The document rasterised at `size` pixels as a picture; none for the plain default.
  [[nodiscard]] std::optional<quirn::ImageSource> render_svg(quirn::Size size) const;
};

/// The gradient line of a preset's direction over a `size` canvas: x1, y1, x2, y2.
[[nodiscard]] std::array<double, 4> background_gradient_line(std::uint16_t angle, quirn::Size size);
/// The number as the SVG text writes it: the shortest form that reads back
/// the same, never with an exponent, without a fraction when integral.
[[nodiscard]] std::string svg_number(double value);

/// The preset a swatch's key chooses from preset `index` with `per_row`
/// swatches a row; none for a key the swatches do not take (or with a
/// modifier held), which then passes on.
[[nodiscard]] std::optional<std::size_t> background_swatch_for_key(std::string_view key, const quirn::Modifiers& modifiers,
                                                                   std::size_t index, std::size_t per_row);

struct AppearancePage {
  /// The presets at swatch size (entry 0, the plain default, none), drawn
  /// when the page is first shown: the state is built at sign-in, and most
  /// sessions never open the page. Once drawn they stay, so that the
  /// renderer's atlas is not given new pictures at every visit.
  std::array<std::optional<quirn::ImageSource>, k_background_preset_count> swatch_images;
  /// One focus handle per swatch, by kind and preset (eight a kind).
  std::array<std::vector<quirn::FocusHandle>, 2> swatch_focus;
  /// The page's eight rows of swatches (four of them unused in a wide
  /// window), its scroll and the section marker.
  SectionFocus rows;
  /// The chosen preset of the chats and of the voice rooms.
  std::array<std::size_t, 2> selected{};
  /// The chosen presets at background size (none for the plain default).
  std::array<std::optional<quirn::ImageSource>, 2> background_images;

  /// The focus handles made, both kinds at preset 0, no swatch drawn yet.
  [[nodiscard]] static AppearancePage create(quirn::App& app);

  /// Draws the swatches not drawn yet (the page is being shown).
  void show_swatches();

  /// The account's stored indices: one below 8 is chosen with its picture,
  /// any other leaves its kind at the plain default.
  void apply_stored(const std::array<std::uint64_t, 2>& stored);
  /// Chooses preset `index` of `kind` (rendering its picture only when the
  /// choice changes), focuses its swatch through `ecx` (when given) and
  /// notifies the root view. A kind above 1 or an index above 7 stops the program.
  void select_background(std::size_t kind, std::size_t index, quirn::ElementContext* ecx, ViewContext& cx);
  /// The stored form of the two choices.
  [[nodiscard]] std::array<std::uint64_t, 2> stored_indices() const { return {selected[0], selected[1]}; }
};

/// One step after another, the swatches of presets `next` up to `end` of
/// `kind`, for a grid of `per_row` swatches a row `swatch_width` px wide.
struct BackgroundSwatches {
  const AppearancePage& page;
  std::size_t kind;
  std::size_t next;
  std::size_t end;
  std::size_t per_row;
  float swatch_width;
  RootViewHandle view;
  /// The next swatch's element, none once the range is used up. A range
  /// reaching past the eighth preset stops the program.
  [[nodiscard]] std::optional<quirn::AnyElement> next_background_swatch();
};

/// Page 8 for a window `viewport_width` px wide (not the card's width).
[[nodiscard]] quirn::AnyElement render_appearance_page(const AppearancePage& page, float viewport_width,
                                                       ViewContext& cx);

/// The appearance state the root view holds, building it first when there is none.
AppearancePage& ensure_appearance_page(ChatPreview& view, ViewContext& cx);

/// The picture behind a chat (`voice`: a voice room or a call), when the page state holds one.
[[nodiscard]] const quirn::ImageSource* chosen_background(const ChatPreview& view, bool voice);

}  // namespace veska::desktop::chat_preview::settings
