#pragma once

/// The account preferences kept on the service, so that settings follow the
/// user from device to device, and the current avatar of an account.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::account {

namespace json = protocol::json;
using protocol::Uuid;

struct NotificationPreferences {
  bool enabled = true;
  bool sound = true;
  bool messages = true;
  bool mentions = true;
  bool calls = true;
  bool server_updates = false;
  bool join_leave = true;
  bool screen_share = true;

  static const json::RecordDesc& json_record();
  friend bool operator==(const NotificationPreferences&, const NotificationPreferences&) = default;
};

struct GeneralPreferences {
  std::uint16_t language = 0;
  std::uint16_t date_format = 0;
  std::uint16_t time_format = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const GeneralPreferences&, const GeneralPreferences&) = default;
};

struct BackgroundPreferences {
  std::uint16_t chat = 0;
  std::uint16_t voice = 0;

  static const json::RecordDesc& json_record();
  friend bool operator==(const BackgroundPreferences&, const BackgroundPreferences&) = default;
};

struct NamedPreferences {
  NotificationPreferences notifications;
  GeneralPreferences general;
  BackgroundPreferences backgrounds;

  static const json::RecordDesc& json_record();
  friend bool operator==(const NamedPreferences&, const NamedPreferences&) = default;
};

/// The account's synced preferences. Every field has a default, so an
/// empty object reads as all defaults.
struct SyncedPreferences {
  /// Notification switches by position; only position 6 (server updates) is off by default.
  std::array<bool, 9> notifications_enabled = {true, true, true, true, true, true, false, true, true};
  std::uint8_t notifications_volume = 50;
  std::array<std::uint64_t, 4> general_selected{};
  bool ui_animations = true;
  bool ui_high_contrast = false;
  bool ui_focus_indicators = true;
  bool ui_keyboard_navigation = true;
  std::array<std::uint64_t, 2> backgrounds{};
  std::map<Uuid, std::uint8_t> peer_levels;  ///< keys are non-nil account identifiers
  std::uint8_t screen_audio_level = 100;
  std::vector<std::string> pinned_items;
  std::vector<std::string> rail_items;
  bool hide_rail_items_in_chat_list = true;
  std::vector<std::string> recent_emoji;
  std::optional<NamedPreferences> named;  ///< the key is left out when none

  static const json::RecordDesc& json_record();
  /// Whether a received object keeps the limits: at most 512 peer levels of
  /// at most 200, screen audio at most 200, volume at most 100, at most 200
  /// pinned and 200 rail items of 1 to 128 bytes without NUL, at most 32
  /// recent emoji of 1 to 64 bytes without NUL.
  bool is_valid() const;
  friend bool operator==(const SyncedPreferences&, const SyncedPreferences&) = default;
};

/// The envelope of the account-preferences requests.
struct AccountPreferences {
  std::int64_t updated_at_ms = 0;
  SyncedPreferences preferences;

  static const json::RecordDesc& json_record();
  friend bool operator==(const AccountPreferences&, const AccountPreferences&) = default;
};

/// The current avatar of one account.
struct AccountAvatarVersion {
  Uuid account_id;
  std::optional<Uuid> avatar_id;  ///< none: the account has no avatar

  static const json::RecordDesc& json_record();
  friend bool operator==(const AccountAvatarVersion&, const AccountAvatarVersion&) = default;
};

}  // namespace veska::client_core::account
