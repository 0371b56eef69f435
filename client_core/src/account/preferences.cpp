#include "veska/client_core/account/preferences.hpp"

#include <algorithm>
#include <string_view>

namespace veska::client_core::account {

const json::RecordDesc& NotificationPreferences::json_record() {
  using P = NotificationPreferences;
  static const json::RecordDesc desc("NotificationPreferences", {
      json::defaulted("enabled", &P::enabled),
      json::defaulted("sound", &P::sound),
      json::defaulted("messages", &P::messages),
      json::defaulted("mentions", &P::mentions),
      json::defaulted("calls", &P::calls),
      json::defaulted("server_updates", &P::server_updates),
      json::defaulted("join_leave", &P::join_leave),
      json::defaulted("screen_share", &P::screen_share),
  });
  return desc;
}

const json::RecordDesc& GeneralPreferences::json_record() {
  static const json::RecordDesc desc("GeneralPreferences", {
      json::defaulted("language", &GeneralPreferences::language),
      json::defaulted("date_format", &GeneralPreferences::date_format),
      json::defaulted("time_format", &GeneralPreferences::time_format),
  });
  return desc;
}

const json::RecordDesc& BackgroundPreferences::json_record() {
  static const json::RecordDesc desc("BackgroundPreferences", {
      json::defaulted("chat", &BackgroundPreferences::chat),
      json::defaulted("voice", &BackgroundPreferences::voice),
  });
  return desc;
}

const json::RecordDesc& NamedPreferences::json_record() {
  static const json::RecordDesc desc("NamedPreferences", {
      json::defaulted("notifications", &NamedPreferences::notifications),
      json::defaulted("general", &NamedPreferences::general),
      json::defaulted("backgrounds", &NamedPreferences::backgrounds),
  });
  return desc;
}

namespace {

using PeerLevels = std::map<Uuid, std::uint8_t>;

// The per-person levels: the generic map reader, plus the refusal of the nil
// UUID as a key, since a key names an account.
template <class Reader>
bool read_peer_levels(Reader& r, PeerLevels& out) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::Object) return r.invalid_type("a map");
  if (!r.begin_object()) return false;
  for (;;) {
    bool more = false;
    std::string_view text;
    if (!r.next_key(more, text)) return false;
    if (!more) return true;
    Uuid key;
    if (!json::parse_key(r, text, key)) return false;
    if (key.is_nil()) return r.invalid_value("nil UUID", "a non-nil UUID");
    std::uint8_t level = 0;
    if (!r.colon() || !json::read_value(r, level)) return false;
    out.insert_or_assign(key, level);
  }
}

const json::ValueOps k_peer_levels_ops = {
    [](json::TextReader& r, void* out) { return read_peer_levels(r, *static_cast<PeerLevels*>(out)); },
    [](json::ValueReader& r, void* out) { return read_peer_levels(r, *static_cast<PeerLevels*>(out)); },
    [](json::Writer& w, const void* value) { json::serialize(w, *static_cast<const PeerLevels*>(value)); },
    [](const void* value) { return static_cast<const PeerLevels*>(value)->empty(); },
};

bool items_within(const std::vector<std::string>& items, std::size_t max_count, std::size_t max_bytes) {
  if (items.size() > max_count) return false;
  return std::all_of(items.begin(), items.end(), [&](const std::string& item) {
    return !item.empty() && item.size() <= max_bytes && item.find('\0') == std::string::npos;
  });
}

}  // namespace

const json::RecordDesc& SyncedPreferences::json_record() {
  using P = SyncedPreferences;
  static const json::RecordDesc desc("SyncedPreferences", {
      json::defaulted("notifications_enabled", &P::notifications_enabled),
      json::defaulted("notifications_volume", &P::notifications_volume),
      json::defaulted("general_selected", &P::general_selected),
      json::defaulted("ui_animations", &P::ui_animations),
      json::defaulted("ui_high_contrast", &P::ui_high_contrast),
      json::defaulted("ui_focus_indicators", &P::ui_focus_indicators),
      json::defaulted("ui_keyboard_navigation", &P::ui_keyboard_navigation),
      json::defaulted("backgrounds", &P::backgrounds),
      json::FieldDesc{"peer_levels", json::detail::member_offset(&P::peer_levels), &k_peer_levels_ops,
                      json::FieldKind::Defaulted, json::WhenEmpty::Write},
      json::defaulted("screen_audio_level", &P::screen_audio_level),
      json::defaulted("pinned_items", &P::pinned_items),
      json::defaulted("rail_items", &P::rail_items),
      json::defaulted("hide_rail_items_in_chat_list", &P::hide_rail_items_in_chat_list),
      json::defaulted("recent_emoji", &P::recent_emoji),
      json::defaulted("named", &P::named, json::WhenEmpty::Skip),
  });
  return desc;
}

bool SyncedPreferences::is_valid() const {
  if (peer_levels.size() > 512) return false;
  if (screen_audio_level > 200 || notifications_volume > 100) return false;
  for (const auto& [account, level] : peer_levels) {
    if (level > 200) return false;
  }
  return items_within(pinned_items, 200, 128) && items_within(rail_items, 200, 128) &&
         items_within(recent_emoji, 32, 64);
}

const json::RecordDesc& AccountPreferences::json_record() {
  static const json::RecordDesc desc("AccountPreferences", {
      // A server's copy may lack either member: stamp 0 and the default set.
      json::defaulted("updated_at_ms", &AccountPreferences::updated_at_ms),
      json::defaulted("preferences", &AccountPreferences::preferences),
  });
  return desc;
}

const json::RecordDesc& AccountAvatarVersion::json_record() {
  static const json::RecordDesc desc("AccountAvatarVersion", {
      json::required("account_id", &AccountAvatarVersion::account_id),
      json::defaulted("avatar_id", &AccountAvatarVersion::avatar_id),
  });
  return desc;
}

}  // namespace veska::client_core::account
