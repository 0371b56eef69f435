#pragma once

/// The optional features a server offers, as its capabilities answer lists
/// them: feature name (dotted, such as "chat.websocket") to a number, and
/// the fetch of that answer tied to the probed installation.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core {

/// Read as a JSON object of unsigned 16-bit numbers; a name given twice
/// keeps the value given last.
using FeatureMap = std::map<std::string, std::uint16_t>;

/// A feature is offered when its name is present with a value other than 0.
inline bool offers_feature(const FeatureMap& features, std::string_view name) {
  const auto found = features.find(std::string(name));
  return found != features.end() && found->second != 0;
}

/// The feature keys the client consults.
inline constexpr std::array<std::string_view, 31> k_known_features = {
    "chat.ui_watch",
    "chat.websocket",
    "account.desktop_activity",
    "account.desktop_launcher_activity",
    "account.desktop_manual_activity",
    "account.desktop_activity_time",
    "account.desktop_app_time",
    "account.active_presence",
    "account.self_service",
    "account.guided_entry",
    "calls.direct",
    "calls.direct_privacy",
    "message.voice_privacy",
    "account.profile_details",
    "account.profile_servers",
    "account.security_confirmation",
    "account.inactivity_deletion",
    "messages.batch_details",
    "messages.scoped_search",
    "messages.gif_material_search",
    "messages.delivery_modes",
    "messages.quote_offsets",
    "messages.reaction_inbox",
    "messages.reading_state",
    "messages.forwarding",
    "messages.saved",
    "message.gif_catalog",
    "message.animated_emoji",
    "message.voice",
    "message.voice_opus",
    "messages.link_preview_proxy",
};

/// The capabilities answer: an object with `api_version`, `installation_id`
/// and `features` (each exactly once; other keys skipped), or an array of
/// the three in that order.
struct Capabilities {
  std::uint16_t api_version = 0;
  protocol::Uuid installation_id;
  FeatureMap features;

  static const protocol::json::RecordDesc& json_record();

  /// Present with a value other than 0.
  [[nodiscard]] bool offers(std::string_view key) const { return offers_feature(features, key); }

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace veska::client_core
