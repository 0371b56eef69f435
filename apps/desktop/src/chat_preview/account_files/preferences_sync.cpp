#include "veska/desktop/account_files/preferences_sync.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop {

namespace {

// A field the edit changed replaces the stored one.
template <typename T>
void take(const T& edited, const T& base, T& target) {
  if (edited != base) target = edited;
}

// Flags and numbers of a fixed-size group are taken one by one.
template <typename T, std::size_t N>
void take_each(const std::array<T, N>& edited, const std::array<T, N>& base, std::array<T, N>& target) {
  for (std::size_t i = 0; i < N; ++i) take(edited[i], base[i], target[i]);
}

// Per-key maps: added and changed keys are taken, keys the edit removed go.
template <typename K, typename V>
void take_entries(const std::map<K, V>& edited, const std::map<K, V>& base, std::map<K, V>& target) {
  for (const auto& [key, value] : edited) {
    auto was = base.find(key);
    if (was != base.end() && was->second == value) continue;
    target.insert_or_assign(key, value);
  }
  for (const auto& [key, value] : base) {
    if (!edited.contains(key)) target.erase(key);
  }
}

// Drafts: the newer draft wins, and a draft saved elsewhere after the base
// is not removed.
void take_drafts(const SavedDrafts& edited_drafts, const SavedDrafts& base_drafts, SavedDrafts& target_drafts) {
  // Copies of one record share their drafts: nothing changed.
  if (edited_drafts.map_shared_with(base_drafts)) return;
  const SavedDrafts::Map& edited = edited_drafts;
  const SavedDrafts::Map& base = base_drafts;
  SavedDrafts::Map& target = target_drafts.edit();
  for (const auto& [key, draft] : edited) {
    auto was = base.find(key);
    if (was != base.end() && was->second == draft) continue;
    auto stored = target.find(key);
    if (stored != target.end() && stored->second.updated_at_ms > draft.updated_at_ms) continue;
    target.insert_or_assign(key, draft);
  }
  for (const auto& [key, draft] : base) {
    if (edited.contains(key)) continue;
    auto stored = target.find(key);
    if (stored != target.end() && stored->second.updated_at_ms <= draft.updated_at_ms) target.erase(stored);
  }
}

// The first `limit` items that are 1 to `longest` bytes long without a NUL.
std::vector<std::string> kept_items(const std::vector<std::string>& items, std::size_t longest, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (out.size() == limit) break;
    if (item.empty() || item.size() > longest || item.find('\0') != std::string::npos) continue;
    out.push_back(item);
  }
  return out;
}

// Whether parsing `text`, the record's serialised form, gives the record
// back: what the reader refuses (the nil account id as a key, a string that
// is not well-formed UTF-8; outside its strings the text is ASCII) must be
// refused on the next write too, and the one field never written is the
// reader's default anyway.
bool reads_back_as_written(const Preferences& record, std::string_view text) {
  const auto nil_key = [](const auto& map) { return !map.empty() && map.begin()->first.is_nil(); };
  return !nil_key(record.peer_levels) && !nil_key(record.muted_peers) && record.remote_updated_at_ms == 0 &&
         base::is_valid_utf8(text);
}

std::int64_t wall_ms(const runtime::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

}  // namespace

client_core::account::AccountPreferences synced_preferences(const SyncedState& state) {
  return {state.updated_at_ms, state.preferences};
}

client_core::account::SyncedPreferences peer_level_list(const Preferences& preferences) {
  constexpr std::size_t k_peer_levels = 512;
  client_core::account::SyncedPreferences out;
  out.pinned_items = kept_items(preferences.pinned_items, 128, 200);
  out.rail_items = kept_items(preferences.rail_items, 128, 200);
  out.recent_emoji = kept_items(preferences.recent_emoji, 64, 32);
  for (const auto& [peer, level] : preferences.peer_levels) {
    if (out.peer_levels.size() == k_peer_levels) break;
    out.peer_levels.emplace(peer, std::min<std::uint8_t>(level, 200));
  }
  out.notifications_enabled = preferences.notifications.enabled;
  out.notifications_volume = std::min<std::uint8_t>(preferences.notifications.volume, 100);
  out.general_selected = preferences.general.selected;
  // The second and third toggles stay on this machine.
  const auto& toggles = preferences.performance.toggles;
  out.ui_animations = toggles[0];
  out.ui_high_contrast = toggles[3];
  out.ui_focus_indicators = toggles[4];
  out.ui_keyboard_navigation = toggles[5];
  out.hide_rail_items_in_chat_list = preferences.general.hide_rail_items_in_chat_list;
  out.backgrounds = preferences.backgrounds;
  out.screen_audio_level = std::min<std::uint8_t>(preferences.screen_audio_level, 200);
  return out;
}

void merge_preference_changes(const Preferences& e, const Preferences& b, Preferences& t) {
  take_each(e.notifications.enabled, b.notifications.enabled, t.notifications.enabled);
  take(e.notifications.volume, b.notifications.volume, t.notifications.volume);
  take(e.notifications.audio_controls, b.notifications.audio_controls, t.notifications.audio_controls);
  take_each(e.general.selected, b.general.selected, t.general.selected);
  take(e.general.spelling, b.general.spelling, t.general.spelling);
  take(e.general.translation, b.general.translation, t.general.translation);
  take(e.general.voice_overlay, b.general.voice_overlay, t.general.voice_overlay);
  take(e.general.hide_rail_items_in_chat_list, b.general.hide_rail_items_in_chat_list,
       t.general.hide_rail_items_in_chat_list);
  take_each(e.performance.toggles, b.performance.toggles, t.performance.toggles);
  take(e.performance.density, b.performance.density, t.performance.density);
  take(e.performance.family, b.performance.family, t.performance.family);
  take(e.performance.font_size, b.performance.font_size, t.performance.font_size);
  take(e.performance.pause_unfocused_preview, b.performance.pause_unfocused_preview,
       t.performance.pause_unfocused_preview);
  take(e.performance.noise_suppression, b.performance.noise_suppression, t.performance.noise_suppression);
  take_each(e.backgrounds, b.backgrounds, t.backgrounds);
  take(e.desktop_activity_enabled, b.desktop_activity_enabled, t.desktop_activity_enabled);
  if (e.desktop_activity_exclusions != b.desktop_activity_exclusions) {
    Exclusions::merge_changes(e.desktop_activity_exclusions, b.desktop_activity_exclusions,
                              t.desktop_activity_exclusions);
  }
  take_entries(e.peer_levels, b.peer_levels, t.peer_levels);
  take_entries(e.muted_peers, b.muted_peers, t.muted_peers);
  if (e.screen_audio_level != b.screen_audio_level) {
    t.screen_audio_level = std::min<std::uint8_t>(e.screen_audio_level, 200);
  }
  take(e.voice_playback_rate_percent, b.voice_playback_rate_percent, t.voice_playback_rate_percent);
  take(e.pinned_items, b.pinned_items, t.pinned_items);
  take(e.rail_items, b.rail_items, t.rail_items);
  take(e.recent_emoji, b.recent_emoji, t.recent_emoji);
  take(e.emoji_tones, b.emoji_tones, t.emoji_tones);
  take(e.emoji_panel_docked, b.emoji_panel_docked, t.emoji_panel_docked);
  take(e.favorite_reaction, b.favorite_reaction, t.favorite_reaction);
  take(e.last_reaction, b.last_reaction, t.last_reaction);
  take(e.recent_reactions, b.recent_reactions, t.recent_reactions);
  // The stamp never goes down in the file.
  if (e.synced_updated_at_ms != b.synced_updated_at_ms) {
    t.synced_updated_at_ms = std::max(t.synced_updated_at_ms, e.synced_updated_at_ms);
  }
  take_drafts(e.drafts, b.drafts, t.drafts);
  take(e.share_options, b.share_options, t.share_options);
  take(e.audio_input_device, b.audio_input_device, t.audio_input_device);
  take(e.audio_output_device, b.audio_output_device, t.audio_output_device);
}

StoreResult<void> AccountFiles::write_preferences(const AccountFilesScope& scope, const Preferences& edited,
                                                  const Preferences& base) {
  WrittenPreferences none;
  return write_preferences(scope, edited, base, none);
}

StoreResult<void> AccountFiles::write_preferences(const AccountFilesScope& scope, const Preferences& edited,
                                                  const Preferences& base, WrittenPreferences& written) {
  // Whatever fails below leaves the file as someone else may have written
  // it: nothing kept is trusted again until a write succeeds.
  WrittenPreferences kept = std::exchange(written, {});
  const auto path = preferences_path(scope);
  auto lock = lock_dir(path);
  if (!lock) return std::unexpected(std::move(lock).error());
  std::vector<std::uint8_t> bytes = std::move(kept.read_buffer);
  auto found = read_file_into(path, bytes);
  if (!found) return std::unexpected(std::move(found).error());
  // The text buffer is reused for the text written back.
  std::string text;
  Preferences target;
  if (*found) {
    std::optional<std::expected<Preferences, json::ReadError>> parsed;
    if (!kept.bytes.empty() && bytes == kept.bytes && kept.record) {
      // Unprotecting and parsing are functions of the bytes: the same bytes
      // hold the record this writer wrote.
      text = std::move(kept.text);
      parsed.emplace(std::move(*kept.record));
    } else if (!kept.bytes.empty() && bytes == kept.bytes) {
      text = std::move(kept.text);
      parsed = Preferences::deserialize(text);
    } else {
      auto plain = unprotect_bytes(bytes);
      if (!plain) return std::unexpected(std::move(plain).error());
      parsed = Preferences::deserialize(
          std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
      text.reserve(plain->size());
    }
    if (!*parsed) return std::unexpected(StoreError{std::string(k_local_format_error_text)});
    target = std::move(**parsed);
  }
  merge_preference_changes(edited, base, target);
  text.clear();
  json::Writer writer(text);
  json::serialize(writer, target);
  // The bytes last written are not needed past the comparison above: their
  // storage takes the new ones.
  std::vector<std::uint8_t> stored = std::move(kept.bytes);
  if (auto replaced = write_protected_lending(path, text, stored); !replaced)
    return std::unexpected(std::move(replaced).error());
  written.bytes = std::move(stored);
  if (reads_back_as_written(target, text)) written.record = std::move(target);
  written.text = std::move(text);
  written.read_buffer = std::move(bytes);
  return {};
}

runtime::Async<void> PreferencesSync::run(Preferences initial, AccountFilesScope scope,
                                          runtime::Watch<Preferences>::Receiver changes,
                                          runtime::Watch<SyncedState>::Sender synced,
                                          std::shared_ptr<runtime::Clock> clock) {
  Preferences saved = std::move(initial);
  client_core::account::SyncedPreferences last_synced = peer_level_list(saved);
  std::int64_t synced_stamp = saved.synced_updated_at_ms;
  std::int64_t remote_stamp = saved.remote_updated_at_ms;
  // Shared with each job rather than borrowed: a job that outlives this
  // loop still holds it.
  auto written = std::make_shared<WrittenPreferences>();
  for (;;) {
    // g++12: the pollable is a named local built before the await.
    auto changed = changes.changed();
    if (!co_await runtime::wait(std::move(changed))) break;
    Preferences edited = changes.get_and_mark_seen();
    client_core::account::SyncedPreferences synced_now = peer_level_list(edited);
    const bool from_server = edited.remote_updated_at_ms > remote_stamp;
    std::optional<std::int64_t> new_stamp;
    if (!from_server) {
      const bool unchanged = synced_now == last_synced && (edited.synced_updated_at_ms <= synced_stamp ||
                                                           edited.remote_updated_at_ms >= edited.synced_updated_at_ms);
      if (!unchanged) {
        // One above the last stamp at least, whatever the wall clock says.
        const std::int64_t next =
            synced_stamp == std::numeric_limits<std::int64_t>::max() ? synced_stamp : synced_stamp + 1;
        new_stamp = std::max({std::int64_t{1}, next, edited.synced_updated_at_ms, wall_ms(*clock)});
        edited.synced_updated_at_ms = *new_stamp;
      }
    }
    auto job = [scope, edited, base = saved, written] {
      return AccountFiles::write_preferences(scope, edited, base, *written);
    };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    auto outcome = co_await runtime::wait(std::move(handle));
    if (!outcome || !*outcome) {
      // The base stays, so the next version takes this edit up again.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(k_preferences_write_failed_line.size()),
                   k_preferences_write_failed_line.data());
      continue;
    }
    saved = std::move(edited);
    // The written record's drafts become the writer's own, so the shared
    // block's next change of them reuses its map instead of finding it held.
    saved.drafts.unshare();
    if (from_server) {
      remote_stamp = saved.remote_updated_at_ms;
      last_synced = std::move(synced_now);
      synced_stamp = saved.synced_updated_at_ms;
    } else if (new_stamp) {
      last_synced = synced_now;
      synced_stamp = *new_stamp;
      synced.send(SyncedState{std::move(synced_now), *new_stamp, remote_stamp});
    }
  }
  // Closes the channel for the upload.
  { auto closing = std::move(synced); }
}

}  // namespace veska::desktop
