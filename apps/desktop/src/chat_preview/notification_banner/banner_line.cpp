#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"

#include <algorithm>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::notification_banner {
namespace {

/// The byte length of the UTF-8 character at the front of `text`.
std::size_t first_character_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size());
}

/// Appends the upper case of `character`, one whole character. A picture of
/// initials is drawn for every chat row on every frame, and a Latin or a
/// basic Cyrillic letter needs no case mapping tables.
void append_upper(std::string_view character, std::string& out) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (character.size() == 1 && lead < 0x80) {
    out.push_back(lead >= 'a' && lead <= 'z' ? static_cast<char>(lead - 'a' + 'A') : static_cast<char>(lead));
    return;
  }
  if (character.size() == 2 && (lead == 0xD0 || lead == 0xD1)) {
    const auto trail = static_cast<unsigned char>(character[1]);
    if (lead == 0xD0 && trail >= 0x80 && trail <= 0xAF) {
      // U+0400 to U+042F: upper case already.
      out.append(character);
      return;
    }
    if (lead == 0xD0 && trail >= 0xB0 && trail <= 0xBF) {
      // U+0430 to U+043F: U+0410 to U+041F.
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(trail - 0x20));
      return;
    }
    if (lead == 0xD1 && trail >= 0x80 && trail <= 0x8F) {
      // U+0440 to U+044F: U+0420 to U+042F.
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(trail + 0x20));
      return;
    }
    if (lead == 0xD1 && trail >= 0x90 && trail <= 0x9F) {
      // U+0450 to U+045F: U+0400 to U+040F.
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(trail - 0x10));
      return;
    }
  }
  out += protocol::to_upper_full(character);
}

}  // namespace

bool same_target(const InAppNotification& a, const InAppNotification& b) {
  if (a.kind != b.kind) return false;
  const BannerTarget& x = a.target;
  const BannerTarget& y = b.target;
  switch (a.kind) {
    case 0:
      return x.id == y.id;
    case 1:
      return x.uuid == y.uuid;
    case 2:
      return x.first == y.first && x.second == y.second && x.third == y.third && x.fourth == y.fourth &&
             x.fifth == y.fifth && x.sixth == y.sixth;
    case 3:
      return x.id == y.id && x.uuid == y.uuid;
    default:
      return false;
  }
}

BannerLine::Pushed BannerLine::push(InAppNotification record) {
  const bool mergeable = record.kind != 4;
  if (mergeable && !m_items.empty() && same_target(m_items.front(), record)) {
    m_items.front() = std::move(record);
    return Pushed::ReplacedFront;
  }
  if (mergeable && m_items.size() > 1) {
    const auto waiting = std::next(m_items.begin());
    m_items.erase(std::remove_if(waiting, m_items.end(),
                                 [&](const InAppNotification& item) { return same_target(item, record); }),
                  m_items.end());
  }
  // A full line makes room by dropping the oldest waiting banner, never the one on screen.
  if (m_items.size() >= k_capacity) m_items.erase(std::next(m_items.begin()));
  const bool was_empty = m_items.empty();
  m_items.push_back(std::move(record));
  return was_empty ? Pushed::BecameFront : Pushed::Waiting;
}

std::optional<InAppNotification> BannerLine::pop_front() {
  if (m_items.empty()) return std::nullopt;
  InAppNotification front = std::move(m_items.front());
  m_items.pop_front();
  return front;
}

BannerBounds banner_bounds(float work_x, float work_y, float work_width, float work_height) {
  const float width = std::clamp(work_width - 28.0F, 1.0F, 344.0F);
  return BannerBounds{work_x + work_width - width - 14.0F, work_y + work_height - 78.0F - 14.0F, width, 78.0F};
}

std::string notice_initials(std::string_view title) {
  std::string initials;
  std::size_t words = 0;
  std::size_t index = 0;
  while (index < title.size() && words < 2) {
    if (const std::size_t space = base::white_space_at(title, index); space > 0) {
      index += space;
      continue;
    }
    const std::size_t length = first_character_length(title.substr(index));
    append_upper(title.substr(index, length), initials);
    ++words;
    // Skip the rest of the word.
    index += length;
    while (index < title.size() && base::white_space_at(title, index) == 0) ++index;
  }
  return initials;
}

std::string notice_accessible_name(const InAppNotification& record) { return record.title + ". " + record.body; }

EventChoice event_choice(bool category, const NotificationSwitches& switches) {
  const std::uint8_t volume = std::min<std::uint8_t>(switches.volume, 100);
  return EventChoice{category && switches.banners, category && switches.sound && volume > 0, volume};
}

}  // namespace veska::desktop::chat_preview::notification_banner
