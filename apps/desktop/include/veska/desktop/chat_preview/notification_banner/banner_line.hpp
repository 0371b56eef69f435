#pragma once

/// The in-app notification records and the line they wait in: one banner on
/// screen, at most three in all, newer news about one target replacing the
/// older instead of queueing behind it. Plain data; the `Queue` view puts it
/// on screen in its pop-up window.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::notification_banner {

/// What a banner is about; which members count depends on the record's kind.
struct BannerTarget {
  /// Kinds 0 and 3.
  std::uint64_t id = 0;
  /// Kinds 1 and 3.
  protocol::Uuid uuid{};
  /// Kind 2, a message: its direct conversation (none for a room message),
  /// its room, its community (none outside communities), the message, and
  /// two values the linked-message lookup is handed unchanged.
  std::optional<protocol::Uuid> first{};
  protocol::Uuid second{};
  std::optional<protocol::Uuid> third{};
  protocol::Uuid fourth{};
  std::uint64_t fifth = 0;
  std::uint64_t sixth = 0;
};

/// One event the delivery code turned into a banner.
struct InAppNotification {
  /// 0..4; kind 4 (the settings page's test banner) has no target.
  std::uint8_t kind = 4;
  BannerTarget target;
  /// The sender's account; all zero: none. A muted peer's records are dropped.
  protocol::Uuid peer_account;
  std::string title;
  std::string body;
  /// The picture source: 0 a person, 1 a community, anything else none.
  std::uint8_t source_kind = 2;
  /// Kind 1: the community's position in the root view's list.
  std::size_t community_index = 0;
  /// Kind 0: the person's picture in the avatar cache.
  protocol::Uuid avatar_id;
};

/// The notification switches by kind of event (these defaults offline).
struct NotificationSwitches {
  /// Pop-up banners.
  bool banners = true;
  bool sound = true;
  /// One flag per kind of event.
  bool direct_messages = true;
  bool mentions = true;
  bool incoming_calls = true;
  bool room_activity = false;
  /// Percent, 0..100.
  std::uint8_t volume = 50;
};

/// What an event source hands the decision point for its category.
struct EventChoice {
  bool banner_wanted = false;
  bool sound_wanted = false;
  std::uint8_t volume = 0;
  friend bool operator==(const EventChoice&, const EventChoice&) = default;
};
/// The rule every source follows with its category flag: a banner when the
/// category and the pop-ups are on; a sound when the category and the sound
/// are on and the volume is above 0; the volume capped at 100.
[[nodiscard]] EventChoice event_choice(bool category, const NotificationSwitches& switches);

/// The settings page's test banner.
inline constexpr std::string_view k_test_notification_title = "Тестовое уведомление";
inline constexpr std::string_view k_test_notification_body = "Так выглядят новые уведомления.";

/// Whether two records are about the same thing: same kind and every member
/// that kind lists equal (kind 4 never matches).
[[nodiscard]] bool same_target(const InAppNotification& a, const InAppNotification& b);

/// The waiting line; the front is the banner on screen.
class BannerLine {
 public:
  static constexpr std::size_t k_capacity = 3;

  /// What adding one record did.
  enum class Pushed : std::uint8_t {
    /// The front had the same target and took the new texts in place.
    ReplacedFront,
    /// Appended at the back of a line that was empty: it is the new front.
    BecameFront,
    /// Appended behind the front.
    Waiting,
  };
  Pushed push(InAppNotification record);
  /// Takes the front away.
  std::optional<InAppNotification> pop_front();
  void clear() { m_items.clear(); }

  [[nodiscard]] bool empty() const { return m_items.empty(); }
  [[nodiscard]] std::size_t size() const { return m_items.size(); }
  [[nodiscard]] const InAppNotification* front() const { return m_items.empty() ? nullptr : &m_items.front(); }
  [[nodiscard]] const std::deque<InAppNotification>& items() const { return m_items; }

 private:
  std::deque<InAppNotification> m_items;
};

/// The banner window's place in a display's work area (logical pixels).
struct BannerBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const BannerBounds&, const BannerBounds&) = default;
};
/// Bottom-right, 14 px from the edges, 78 px high, at most 344 px wide.
[[nodiscard]] BannerBounds banner_bounds(float work_x, float work_y, float work_width, float work_height);

/// The upper-cased first letters of the title's first two words.
[[nodiscard]] std::string notice_initials(std::string_view title);
/// The open area's accessible name: the title, ". " and the body.
[[nodiscard]] std::string notice_accessible_name(const InAppNotification& record);

}  // namespace veska::desktop::chat_preview::notification_banner
