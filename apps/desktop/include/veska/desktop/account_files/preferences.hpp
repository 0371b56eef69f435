#pragma once

/// The per-account preferences file: settings sections, saved drafts,
/// desktop-activity exclusions, emoji tones, per-peer levels and mutes.
///
/// The file is user data. Reading returns an error that the caller must
/// handle: a file that does not read is never to be replaced by the default
/// record, or the user's settings and drafts would be lost.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/platform/activity/program_identity.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop {

namespace json = protocol::json;
using protocol::Uuid;

/// One unsent draft, kept per conversation or room.
struct SavedDraft {
  std::string text;
  std::int64_t updated_at_ms = 0;
  /// The draft was cleared here while the service may still hold one; the
  /// clearing has yet to be sent. Written only when set.
  bool pending_clear = false;

  static const json::RecordDesc& json_record();

  friend bool operator==(const SavedDraft&, const SavedDraft&) = default;
};

/// The saved drafts of the preferences record, by draft key: an immutable
/// map shared by every copy of the record (the session's shared block, the
/// writer's last written record, the versions it writes), so copying a
/// record never copies the drafts. A change to one copy's drafts makes that
/// copy a map of its own first; the others keep what they had.
class SavedDrafts {
 public:
  using Map = std::map<std::string, SavedDraft>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;
  using iterator = const_iterator;

  SavedDrafts() = default;
  // Implicit: a plain map is a record's drafts as it is.
  SavedDrafts(Map drafts);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const Map& map() const;
  // Implicit: read as the plain map it holds.
  operator const Map&() const { return map(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] const_iterator begin() const { return map().begin(); }
  [[nodiscard]] const_iterator end() const { return map().end(); }
  [[nodiscard]] const_iterator find(const std::string& key) const { return map().find(key); }
  [[nodiscard]] bool contains(const std::string& key) const { return map().contains(key); }
  [[nodiscard]] const SavedDraft& at(const std::string& key) const { return map().at(key); }
  [[nodiscard]] std::size_t size() const { return map().size(); }
  [[nodiscard]] bool empty() const { return map().empty(); }

  /// This copy's own map to change (a copy of the shared one if another copy holds it).
  Map& edit();
  /// `edit`, a copy made into `spare`'s nodes (taken from it) rather than new ones.
  Map& edit_reusing(Map& spare);
  SavedDraft& operator[](const std::string& key) { return edit()[key]; }
  /// Nothing is copied for a key it does not hold.
  std::size_t erase(const std::string& key) { return contains(key) ? edit().erase(key) : 0; }
  template <typename... Args>
  std::pair<Map::iterator, bool> emplace(Args&&... args) {
    return edit().emplace(std::forward<Args>(args)...);
  }
  std::pair<Map::iterator, bool> insert_or_assign(const std::string& key, SavedDraft draft) {
    return edit().insert_or_assign(key, std::move(draft));
  }
  void clear() { m_map.reset(); }
  /// Exchanges this copy's drafts with `drafts` without copying either.
  void swap(Map& drafts);
  /// The map itself when no other copy holds it, else a copy.
  [[nodiscard]] Map take() &&;
  /// Lets go of the drafts; the map itself goes into `spare` (for the nodes
  /// of a later copy) when no other copy holds it.
  void release_into(Map& spare) &&;
  /// Makes the drafts this copy's own, so that no other copy's change of
  /// them finds them shared.
  void unshare();

  /// Whether both copies read one map (then they hold the same drafts).
  [[nodiscard]] bool map_shared_with(const SavedDrafts& other) const { return m_map && m_map == other.m_map; }

  friend bool operator==(const SavedDrafts& a, const SavedDrafts& b) { return a.m_map == b.m_map || a.map() == b.map(); }
  friend bool operator==(const SavedDrafts& a, const Map& b) { return a.map() == b; }

 private:
  /// Never null once set; none stands for no drafts.
  std::shared_ptr<Map> m_map;
};

/// A program whose activity is not shown.
struct Exclusion {
  std::string name;
  std::string path;
  std::optional<std::string> game_name;
  std::optional<std::uint32_t> steam_app;

  static const json::RecordDesc& json_record();
  static std::expected<Exclusion, json::ReadError> deserialize(std::string_view text);
  /// Appends the object with its four keys, absent ones as null.
  static void serialize(json::Writer& writer, const Exclusion& exclusion);

  friend bool operator==(const Exclusion&, const Exclusion&) = default;
};

/// A program record's identity: absent without `game_name`, a Steam app with
/// `steam_app`, a named program otherwise (its name is `game_name`).
[[nodiscard]] platform::activity::ProgramIdentity program_identity(const Exclusion& program);
/// The key a program's choice is stored under: the program id of a game,
/// the path of any other program.
[[nodiscard]] std::string program_key(const Exclusion& program);

/// An explicit choice for one program on the activity settings page.
struct ProgramChoice {
  Exclusion program;
  bool share = false;
  /// The program was added by choosing its executable file.
  bool added = false;

  static const json::RecordDesc& json_record();

  friend bool operator==(const ProgramChoice&, const ProgramChoice&) = default;
};

/// The desktop-activity exclusions section. "programs" is written only when
/// it holds a choice.
struct Exclusions {
  bool enabled = false;
  std::vector<Exclusion> entries;
  /// Keyed by "steam:<id>", "game:<lower-case name>" or the executable path.
  std::map<std::string, ProgramChoice> programs;

  static const json::RecordDesc& json_record();
  /// Writes the member "desktop_activity_exclusions" into the open object.
  static void serialize_field(json::Writer& writer, const Exclusions& exclusions);
  /// Carries into `target` what `edited` changed against `base`: the switch,
  /// the entry list as a whole, and each program choice added, changed or
  /// removed (a removal only where `target` still holds the base's choice).
  static void merge_changes(const Exclusions& edited, const Exclusions& base, Exclusions& target);

  /// The stored choice for a program: under its program id when it has an
  /// identity, else (or when there is none) under its path text.
  [[nodiscard]] static const ProgramChoice* find_choice(const std::map<std::string, ProgramChoice>& programs,
                                                        std::string_view path,
                                                        platform::activity::ProgramIdentity identity,
                                                        std::string_view name);
  /// Whether the program's activity may be shown: an explicit choice wins;
  /// a program that is no game is shown only by choice; with the list off a
  /// game is shown; else unless an entry names its path, its lower-cased
  /// name or (a Steam game) its app id.
  [[nodiscard]] bool is_shared(std::string_view path, platform::activity::ProgramIdentity identity,
                               std::string_view name) const;
  /// Removes the program's choices under its key and under its path.
  void forget_program(const Exclusion& program);

  friend bool operator==(const Exclusions&, const Exclusions&) = default;
};

/// The notification settings kept on this machine. The nine switches have
/// the positions of the synced account preferences.
struct NotificationValues {
  std::array<bool, 9> enabled{true, true, true, true, true, true, false, true, true};
  std::uint8_t volume = 50;
  bool audio_controls = true;

  static const json::RecordDesc& json_record();

  friend bool operator==(const NotificationValues&, const NotificationValues&) = default;
};

/// The general settings kept on this machine.
struct GeneralValues {
  /// The chosen entry of each of the four choice lists of the general page.
  std::array<std::uint64_t, 4> selected{};
  bool spelling = true;
  bool translation = false;
  bool voice_overlay = true;
  bool hide_rail_items_in_chat_list = true;

  static const json::RecordDesc& json_record();

  friend bool operator==(const GeneralValues&, const GeneralValues&) = default;
};

/// The appearance and performance settings kept on this machine.
struct PerformanceValues {
  std::array<bool, 6> toggles{true, false, false, false, true, true};
  std::uint64_t density = 0;
  std::uint64_t family = 0;
  std::uint8_t font_size = 14;
  bool pause_unfocused_preview = true;
  std::uint64_t noise_suppression = 0;

  static const json::RecordDesc& json_record();

  friend bool operator==(const PerformanceValues&, const PerformanceValues&) = default;
};

/// Picture quality of an outgoing screen share.
enum class ShareQuality : std::uint8_t { Medium, High };
const json::EnumDesc& json_enum(json::Tag<ShareQuality>);

/// The choices of the screen-share dialog.
struct ShareOptions {
  ShareQuality quality = ShareQuality::Medium;
  std::uint8_t fps = 30;
  bool sound = true;
  bool hardware_acceleration = true;

  static const json::RecordDesc& json_record();
  /// Writes the member "share_options" into the open object.
  static void serialize_field(json::Writer& writer, const ShareOptions& options);

  friend bool operator==(const ShareOptions&, const ShareOptions&) = default;
};

/// Skin-tone choices: one tone for every emoji (0 none, 1-5 the modifiers
/// U+1F3FB-U+1F3FF) and explicit per-emoji variants that override it.
struct EmojiTones {
  std::uint8_t default_tone = 0;
  std::map<std::string, std::string> custom;

  static const json::RecordDesc& json_record();
  /// Writes the member "emoji_tones" into the open object.
  static void serialize_field(json::Writer& writer, const EmojiTones& tones);

  friend bool operator==(const EmojiTones&, const EmojiTones&) = default;
};

/// How long a peer stays muted: until a moment, or with no end. On disk
/// "Indefinite" or {"Until":<ms>}.
struct PeerMute {
  enum class Kind : std::uint8_t { Until, Indefinite };

  Kind kind = Kind::Indefinite;
  /// Milliseconds since the Unix epoch (UTC); meaningful for `Until` only.
  std::int64_t until_ms = 0;

  static PeerMute until(std::int64_t ms) { return {Kind::Until, ms}; }
  static PeerMute indefinite();

  friend bool operator==(const PeerMute&, const PeerMute&) = default;
};

/// The whole per-account preferences file. Every key has a default, so `{}`
/// and `[]` read as the default record; the writer writes every key in the
/// fixed order (the absent "desktop_activity_enabled" is left out).
struct Preferences {
  NotificationValues notifications;
  GeneralValues general;
  PerformanceValues performance;
  /// The background presets of the chat surface and of the call surface.
  std::array<std::uint64_t, 2> backgrounds{};
  std::optional<bool> desktop_activity_enabled;
  Exclusions desktop_activity_exclusions;
  std::map<Uuid, std::uint8_t> peer_levels;
  std::map<Uuid, PeerMute> muted_peers;
  std::uint8_t screen_audio_level = 100;
  std::uint16_t voice_playback_rate_percent = 100;
  std::vector<std::string> pinned_items;
  std::vector<std::string> rail_items;
  std::vector<std::string> recent_emoji;
  EmojiTones emoji_tones;
  bool emoji_panel_docked = false;
  std::optional<std::string> favorite_reaction;
  std::optional<std::string> last_reaction;
  std::vector<std::string> recent_reactions;
  /// The "updated_at_ms" of the service's account preferences as of the last synchronisation.
  std::int64_t synced_updated_at_ms = 0;
  SavedDrafts drafts;
  ShareOptions share_options;
  std::optional<std::string> audio_input_device;
  std::optional<std::string> audio_output_device;
  /// The stamp of the server's account preferences last taken over into the
  /// shared record. Kept in memory only: never written, never merged.
  std::int64_t remote_updated_at_ms = 0;

  static const json::RecordDesc& json_record();

  /// Reads the whole plaintext of the file. The error must be handled: the
  /// caller reports it and keeps the file as it is.
  [[nodiscard]] static std::expected<Preferences, json::ReadError> deserialize(std::string_view text);
  /// The file's bytes: compact JSON.
  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace veska::desktop

namespace veska::protocol::json {

template <>
struct Traits<desktop::SavedDrafts> {
  static bool read(TextReader& reader, desktop::SavedDrafts& out);
  static bool read(ValueReader& reader, desktop::SavedDrafts& out);
  static void write(Writer& writer, const desktop::SavedDrafts& value);
  static bool is_empty(const desktop::SavedDrafts& value) { return value.empty(); }
};

template <>
struct Traits<desktop::PeerMute> {
  static bool read(TextReader& reader, desktop::PeerMute& out);
  static bool read(ValueReader& reader, desktop::PeerMute& out);
  static void write(Writer& writer, const desktop::PeerMute& value);
  static bool is_empty(const desktop::PeerMute&) { return false; }
};

}  // namespace veska::protocol::json
