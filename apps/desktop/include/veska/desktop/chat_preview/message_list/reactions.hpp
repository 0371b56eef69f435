#pragma once

/// The looks of a message's reaction chips that depend only on their
/// inputs: the chip's background, whether its count shows the people or a
/// number and whether it is a button of its own, the burst that plays when
/// the user adds a reaction (the emoji's bounce and five sparks), the list
/// of recently used reactions, and the marker of new reactions or mentions
/// on chat rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview::message_list {

/// Where a chip stands.
struct ChipPlace {
  /// The user has this reaction.
  bool mine = false;
  /// The message is the user's own.
  bool own_message = false;
  /// The message has attachments: the chips stand below them, outside the bubble.
  bool has_attachments = false;
};

/// #3475AE for the user's own reaction; over the user's own bubble #0B0D12
/// at 34 %; else #1A1D26.
[[nodiscard]] quirn::Hsla chip_background(const ChipPlace& place);
/// A background mixed 15 % towards white, its alpha kept: the chip focused
/// from the keyboard.
[[nodiscard]] quirn::Hsla focused_chip_background(quirn::Hsla background);

/// Whether a chip's count shows the avatars of the people who reacted: the
/// people list loaded for its emoji holds exactly `count` people (`people`
/// is none when no list is loaded).
[[nodiscard]] bool count_shows_people(std::uint64_t count, std::optional<std::size_t> people);

/// Whether the count is a button of its own that opens the people list (the
/// chat's server keeps reading state); else a click on it toggles the
/// reaction like the rest of the chip.
[[nodiscard]] bool count_opens_people(bool server_keeps_reading_state);

// --- The burst ---

/// How long the bounce and the sparks last.
inline constexpr std::uint32_t k_burst_ms = 390;

/// The burst's colour by emoji: red (#FF4444) for the red heart, U+1F496 and
/// U+1F60D; orange (#FFA500) for U+2B50, U+1F525 and U+1F389; the accent
/// (#4A9FD8) for every other emoji.
[[nodiscard]] quirn::Hsla burst_colour(std::string_view emoji);

/// The emoji's text size at progress `t` (0..1): 14 + 5 × max(sin(π t), 0) px.
[[nodiscard]] float bounce_text_size(float t);

/// The directions the five sparks fly in.
inline constexpr std::array<std::array<float, 2>, 5> k_spark_directions = {
    {{0, -1}, {1, -0.6F}, {-1, -0.55F}, {0.85F, 0.75F}, {-0.85F, 0.75F}}};

/// One spark at a moment: its place in the 17 px emoji box and its opacity.
struct SparkPlace {
  /// From the box's centre (7, 7), in px.
  float distance = 0;
  float left = 0;
  float top = 0;
  float opacity = 0;
};

/// Spark `index` (0..4) at progress `t`: c = (1 − t)², it leaves the centre
/// at 5 px and slows towards 16 px (distance 5 + 11 × (1 − c)) while it fades
/// (opacity c).
[[nodiscard]] SparkPlace spark_place(std::size_t index, float t);

// --- Recent reactions ---
// `k_recent_reactions_limit` and `push_recent_reaction`, which the message
// tools use too, are in `records/message_list.hpp`.

// --- The marker of new reactions or mentions ---

enum class ActivityKind : std::uint8_t { Reactions = 0, Mentions = 1 };

/// What a marker of `kind` shows.
struct ActivityMarkerLook {
  std::string_view element_id;
  std::string_view icon;
  quirn::Hsla colour;
  std::string_view label;
};

/// Reactions: "reaction-marker", a heart in red (#FF4444), "Новые реакции";
/// mentions: "mention-marker", an at sign in the accent (#4A9FD8), "Новые
/// упоминания".
[[nodiscard]] ActivityMarkerLook activity_marker_look(ActivityKind kind);

/// The marker: a `side` px square centring the kind's icon (`side` − 2 px)
/// labelled with its text, ": " and the count.
[[nodiscard]] quirn::AnyElement new_activity_marker(std::uint64_t count, ActivityKind kind, float side);

}  // namespace veska::desktop::chat_preview::message_list
