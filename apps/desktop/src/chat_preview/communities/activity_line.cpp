#include "veska/desktop/chat_preview/communities/activity_line.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::activity {

std::string activity_line_text(const chat_preview::chat_rules::ShownActivity& activity, std::uint8_t variant) {
  if (variant == k_activity_sentence) return std::string(activity.game ? "Играет в " : "Работает в ") + activity.name;
  if (variant == k_activity_pill) return activity.abbreviation.value_or(activity.name);
  return {};
}

quirn::AnyElement activity_status_line(const chat_preview::chat_rules::ShownActivity& activity, quirn::ElementId id,
                                       std::uint8_t variant, std::int64_t now_ms) {
  std::string tip = activity.name;
  if (activity.started_at_ms > 0) {
    // A start ahead of the clock reads as just started.
    const auto ran = std::chrono::milliseconds(now_ms > activity.started_at_ms ? now_ms - activity.started_at_ms : 0);
    const quirn::Instant reference{};
    tip += " · " + chat_preview::profiles::elapsed_duration_text(ran, reference, reference);
  }
  quirn::Div line = quirn::div().id(std::move(id)).flex().flex_row().items_center().gap(4).min_w(0.0F);
  if (variant == k_activity_sentence) {
    line.text_size(12).line_height_px(16).text_color(quirn::rgb(0x4A9FD8));
  } else {
    line.max_w(80.0F).flex_none().py(1).px_(3).rounded(4).bg(quirn::rgb(0x161821)).text_size(11).text_color(
        quirn::rgb(0xB8BAC0));
  }
  line.accessibility(quirn::AccessibilityRole::Label, variant == k_activity_sentence ? activity_line_text(activity, 0) : tip)
      .tooltip([tip](quirn::ElementContext&) { return chat_preview::label_tip(tip); });
  line.child(chat_preview::profiles::activity_icon(activity.icon, 14.0F));
  if (variant <= k_activity_pill) {
    line.child(quirn::div().min_w(0.0F).overflow_hidden().child(
        quirn::text(activity_line_text(activity, variant)).whitespace_nowrap().text_ellipsis()));
  }
  return quirn::AnyElement(std::move(line));
}

}  // namespace veska::desktop::activity
