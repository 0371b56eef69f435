/*
 * Supplies the colours, sizes and positions for drawing reactions, and builds the small marker for
 * new activity. Apart from that marker, the functions are pure: the same arguments give the same
 * look, so animation callers pass their progress as t and nothing is remembered between frames.
 * The marker takes its icon, colour and label from one look chosen by activity kind.
 */
#include "veska/desktop/chat_preview/message_list/reactions.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"

namespace veska::desktop::chat_preview::message_list {

namespace {

constexpr std::uint32_t k_red = 0xFF4444;
constexpr std::uint32_t k_orange = 0xFFA500;
constexpr std::uint32_t k_reaction_accent = 0x4A9FD8;

}  // namespace

// The user's own reaction wins over the other tests. The translucent fill is used only on an own
// message without attachments; with attachments it gets the same opaque fill as other people's
// messages.
quirn::Hsla chip_background(const ChipPlace& place) {
  if (place.mine) return quirn::rgb(0x3475AE);
  if (place.own_message && !place.has_attachments) return quirn::rgb_alpha(0x0B0D12, 0.34F);
  return quirn::rgb(0x1A1D26);
}

// Moves each colour channel 15% of the way to white, so 0.2 becomes 0.32 and 1.0 stays 1.0. Alpha
// is left alone, which keeps a translucent chip translucent.
quirn::Hsla focused_chip_background(quirn::Hsla background) {
  quirn::Rgba rgba = background.to_rgba();
  const auto towards_white = [](float channel) { return channel + (1.0F - channel) * 0.15F; };
  rgba.r = towards_white(rgba.r);
  rgba.g = towards_white(rgba.g);
  rgba.b = towards_white(rgba.b);
  return rgba.to_hsla();
}

// People stand in for the number only when the list accounts for the whole count: 3 people for a
// count of 5 gives false, and so does a missing list.
bool count_shows_people(std::uint64_t count, std::optional<std::size_t> people) {
  return people.has_value() && *people == count;
}

bool count_opens_people(bool server_keeps_reading_state) { return server_keeps_reading_state; }

// The comparison is on exact UTF-8 bytes, so the heart here includes its U+FE0F selector. An emoji
// outside both groups gets the accent colour.
quirn::Hsla burst_colour(std::string_view emoji) {
  if (emoji == "\u2764\uFE0F" || emoji == "\U0001F496" || emoji == "\U0001F60D") return quirn::rgb(k_red);
  if (emoji == "\u2B50" || emoji == "\U0001F525" || emoji == "\U0001F389") return quirn::rgb(k_orange);
  return quirn::rgb(k_reaction_accent);
}

// Half a sine wave: 14 at t = 0, 19 at t = 0.5 and back to 14 at t = 1. The clamp stops a slightly
// negative sine at the end from going below 14.
float bounce_text_size(float t) {
  return 14.0F + 5.0F * std::max(std::sin(std::numbers::pi_v<float> * t), 0.0F);
}

// An index past the table reuses the last direction instead of reading out of bounds.
SparkPlace spark_place(std::size_t index, float t) {
  const auto& direction = k_spark_directions[std::min(index, k_spark_directions.size() - 1)];
  // The squared remainder makes the spark start fast and slow down while it fades. At t = 0.5, c
  // is 0.25, so distance is 13.25 and opacity 0.25; at t = 1 they are 16 and 0.
  const float c = (1.0F - t) * (1.0F - t);
  SparkPlace place;
  place.distance = 5.0F + 11.0F * (1.0F - c);
  place.left = 7.0F + direction[0] * place.distance;
  place.top = 7.0F + direction[1] * place.distance;
  place.opacity = c;
  return place;
}

ActivityMarkerLook activity_marker_look(ActivityKind kind) {
  // The palette's red and accent (byte order 0xRRGGBB), the same colours
  // the chat rows' other markers use.
  if (kind == ActivityKind::Mentions) {
    return {"mention-marker", "icons/at-sign.svg", quirn::rgb(k_reaction_accent), "Новые упоминания"};
  }
  return {"reaction-marker", "icons/heart.svg", quirn::rgb(k_red), "Новые реакции"};
}

// The count is not drawn; it reaches the user only through the accessibility label. The icon is 2
// smaller than the box, and the clamp keeps a tiny side from giving it a negative size.
quirn::AnyElement new_activity_marker(std::uint64_t count, ActivityKind kind, float side) {
  const ActivityMarkerLook look = activity_marker_look(kind);
  return quirn::div()
      .id(std::string(look.element_id))
      .accessibility(quirn::AccessibilityRole::Label, std::string(look.label) + ": " + std::to_string(count))
      .w(side)
      .h(side)
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .child(quirn::svg()
                 .path(std::string(look.icon))
                 .size(std::max(side - 2.0F, 0.0F))
                 .flex_none()
                 .text_color(look.colour));
}

}  // namespace veska::desktop::chat_preview::message_list
