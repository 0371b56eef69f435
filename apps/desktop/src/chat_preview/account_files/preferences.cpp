/*
 * Maps an account's preferences to JSON and back, and holds the logic of the values that need more
 * than a table of fields. Each record has a static descriptor, built on first use, that ties its
 * keys to members; the Traits at the end cover the drafts and the peer mutes, whose stored form is
 * not a plain record. SavedDrafts lets copies share one map and duplicates it only when a holder
 * has to change it while others still read it. Exclusions decides whether a program is shared, and
 * merges an edit into a state that may have changed since the edit began.
 */
#include "veska/desktop/account_files/preferences.hpp"

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "chat_preview/account_files/account_map.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop {

const json::RecordDesc& SavedDraft::json_record() {
  static const json::RecordDesc desc("SavedDraft", {
      json::required("text", &SavedDraft::text),
      json::required("updated_at_ms", &SavedDraft::updated_at_ms),
      json::defaulted("pending_clear", &SavedDraft::pending_clear, json::WhenEmpty::Skip),
  });
  return desc;
}

// The zero only fills the field: no time is written for an indefinite mute.
PeerMute PeerMute::indefinite() { return {Kind::Indefinite, 0}; }

SavedDrafts::SavedDrafts(Map drafts) : m_map(std::make_shared<Map>(std::move(drafts))) {}

// A null pointer stands for no drafts, which is also the state after release_into and take.
// Readers then get one static empty map, so they need no null check.
const SavedDrafts::Map& SavedDrafts::map() const {
  static const Map none;
  return m_map ? *m_map : none;
}

// Returns a map that this copy alone holds. Do not keep the reference across a copy of this
// object: the copy would share the map, and a write through the old reference would show in both.
SavedDrafts::Map& SavedDrafts::edit() {
  // Only a map no other copy holds is changed in place; another thread's
  // copy lets go of it with a release, so the acquire orders its last reads
  // before this copy's writes.
  if (m_map && m_map.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return *m_map;
  }
  // A null pointer also comes here: map() then gives the empty map, and the copy of it becomes
  // this object's own.
  m_map = std::make_shared<Map>(map());
  return *m_map;
}

// Gives the same guarantee as edit, but builds the duplicate in the caller's spare map to save
// allocations. When this copy is already the sole holder, the spare is not touched.
SavedDrafts::Map& SavedDrafts::edit_reusing(Map& spare) {
  if (m_map && m_map.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return *m_map;
  }
  // The assignment reuses the spare's nodes and strings; moving the tree
  // into the new map moves only its root.
  spare = map();
  m_map = std::make_shared<Map>(std::move(spare));
  // A moved-from map is valid but its content is unspecified; the clear makes sure that the spare
  // comes back empty.
  spare.clear();
  return *m_map;
}

// Ends this object's hold on the drafts. A sole holder hands its map over, old entries included,
// which suits edit_reusing because that assigns over them; a shared map stays with the other
// copies and the spare keeps what it had.
void SavedDrafts::release_into(Map& spare) && {
  if (m_map && m_map.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    spare = std::move(*m_map);
  }
  m_map.reset();
}

void SavedDrafts::swap(Map& drafts) {
  if (m_map && m_map.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    // As the sole holder, the object trades contents in both directions, so the caller receives
    // the former drafts.
    m_map->swap(drafts);
    return;
  }
  // The shared map stays with the other copies, which still read it: `drafts`
  // comes back empty rather than as a copy of it.
  m_map = std::make_shared<Map>(std::move(drafts));
  drafts.clear();
}

void SavedDrafts::unshare() {
  // The shared map is only read here, so no fence is needed. Afterwards this object points to a
  // map of its own; a null or unshared one is left alone.
  if (m_map && m_map.use_count() > 1) m_map = std::make_shared<Map>(*m_map);
}

SavedDrafts::Map SavedDrafts::take() && {
  if (!m_map) return {};
  // The comma expression puts the fence before the move from an unshared map. A shared map is
  // copied instead, because moving from it would empty the drafts of the other holders.
  Map out = m_map.use_count() == 1 ? (std::atomic_thread_fence(std::memory_order_acquire), std::move(*m_map)) : *m_map;
  m_map.reset();
  return out;
}

const json::RecordDesc& Exclusion::json_record() {
  static const json::RecordDesc desc("Exclusion", {
      json::required("name", &Exclusion::name),
      json::required("path", &Exclusion::path),
      json::optional("game_name", &Exclusion::game_name),
      json::optional("steam_app", &Exclusion::steam_app),
  });
  return desc;
}

std::expected<Exclusion, json::ReadError> Exclusion::deserialize(std::string_view text) {
  return json::deserialize<Exclusion>(text);
}

void Exclusion::serialize(json::Writer& writer, const Exclusion& exclusion) { json::serialize(writer, exclusion); }

const json::RecordDesc& ProgramChoice::json_record() {
  static const json::RecordDesc desc("ProgramChoice", {
      json::required("program", &ProgramChoice::program),
      json::required("share", &ProgramChoice::share),
      json::required("added", &ProgramChoice::added),
  });
  return desc;
}

const json::RecordDesc& Exclusions::json_record() {
  static const json::RecordDesc desc("Exclusions", {
      json::defaulted("enabled", &Exclusions::enabled),
      json::defaulted("entries", &Exclusions::entries),
      json::defaulted("programs", &Exclusions::programs, json::WhenEmpty::Skip),
  });
  return desc;
}

void Exclusions::serialize_field(json::Writer& writer, const Exclusions& exclusions) {
  // Writes this part alone, under the key it also has in Preferences::json_record; the two
  // spellings have to stay equal.
  json::serialize_field(writer, "desktop_activity_exclusions", exclusions);
}

// Merges three ways: what differs between base and edited is applied to target, and the rest of
// target stays. With base {a:1}, edited {a:1, b:2} and target {a:3}, the result is {a:3, b:2}. The
// entries count as one value, so a change to them replaces the whole list in target.
void Exclusions::merge_changes(const Exclusions& edited, const Exclusions& base, Exclusions& target) {
  if (edited.enabled != base.enabled) target.enabled = edited.enabled;
  if (edited.entries != base.entries) target.entries = edited.entries;
  for (const auto& [key, choice] : edited.programs) {
    auto was = base.programs.find(key);
    // A choice the edit left alone is skipped, so a newer value or a removal in target is not
    // undone.
    if (was != base.programs.end() && was->second == choice) continue;
    target.programs.insert_or_assign(key, choice);
  }
  // A choice another writer changed since the base stays.
  for (const auto& [key, choice] : base.programs) {
    // A key that is in base but not in edited was removed by the edit. It is erased from target
    // only while target still holds the value that base had.
    if (edited.programs.contains(key)) continue;
    auto stored = target.programs.find(key);
    if (stored != target.programs.end() && stored->second == choice) target.programs.erase(stored);
  }
}

platform::activity::ProgramIdentity program_identity(const Exclusion& program) {
  using platform::activity::ProgramKind;
  // Without a game name the program gets the default identity, even if a Steam application number
  // is present. With a name, the number takes precedence over the name alone.
  if (!program.game_name) return {};
  if (program.steam_app) return {ProgramKind::SteamApp, *program.steam_app};
  return {ProgramKind::Named, 0};
}

// Gives the key under which a program's choice is stored. A named game gets the same
// activity_program_id that find_choice looks up, so the two have to build it alike; a program
// without a game name is known by its path.
std::string program_key(const Exclusion& program) {
  if (!program.game_name) return program.path;
  return platform::activity::activity_program_id(*program.game_name, program_identity(program));
}

// Looks by identity first and falls back to the path, so a choice stored under either key is found
// and the identity's wins. The result points into `programs`, or is null when neither key is
// there, and is valid only while that element stays in the map.
const ProgramChoice* Exclusions::find_choice(const std::map<std::string, ProgramChoice>& programs,
                                             std::string_view path, platform::activity::ProgramIdentity identity,
                                             std::string_view name) {
  if (identity.kind != platform::activity::ProgramKind::Absent) {
    const auto found = programs.find(platform::activity::activity_program_id(name, identity));
    if (found != programs.end()) return &found->second;
  }
  // The map compares std::string keys only, so the view has to be turned into a string for the
  // lookup.
  const auto found = programs.find(std::string(path));
  return found == programs.end() ? nullptr : &found->second;
}

bool Exclusions::is_shared(std::string_view path, platform::activity::ProgramIdentity identity,
                           std::string_view name) const {
  using platform::activity::ProgramKind;
  // The order of the checks is the rule: an explicit choice beats everything, a program without an
  // identity is then not shared, and only after that do the switch and the entry list count.
  if (const ProgramChoice* choice = find_choice(programs, path, identity, name)) return choice->share;
  if (identity.kind == ProgramKind::Absent) return false;
  // With the exclusions switched off the entries are ignored, and an identified program without a
  // choice is shared.
  if (!enabled) return true;
  // Only the running program's name is lowered. An entry's game_name is compared as stored, so
  // "Chess" matches an entry that holds "chess". An entry without a game name cannot match here,
  // since an empty optional never equals a string.
  const std::string lowered = protocol::to_lower_full(name);
  // One match by path, name or Steam number is enough to withhold the program. The number counts
  // only for the SteamApp kind, so the zero that a merely named program carries cannot match an
  // entry.
  for (const Exclusion& entry : entries) {
    if (entry.path == path || entry.game_name == lowered ||
        (identity.kind == ProgramKind::SteamApp && entry.steam_app == identity.steam_app)) {
      return false;
    }
  }
  return true;
}

// find_choice may answer from either key, so both go; otherwise a choice left under the path would
// take effect again. Without a game name the two keys are the same, and the second erase does
// nothing.
void Exclusions::forget_program(const Exclusion& program) {
  programs.erase(program_key(program));
  programs.erase(program.path);
}

// The expected parts of the section messages are the names the file has
// always used: "Preferences" for the notification values, "Values" for the
// general and performance values.
const json::RecordDesc& NotificationValues::json_record() {
  static const json::RecordDesc desc("Preferences", {
      json::defaulted("enabled", &NotificationValues::enabled),
      json::defaulted("volume", &NotificationValues::volume),
      json::defaulted("audio_controls", &NotificationValues::audio_controls),
  });
  return desc;
}

const json::RecordDesc& GeneralValues::json_record() {
  static const json::RecordDesc desc("Values", {
      json::defaulted("selected", &GeneralValues::selected),
      json::defaulted("spelling", &GeneralValues::spelling),
      json::defaulted("translation", &GeneralValues::translation),
      json::defaulted("voice_overlay", &GeneralValues::voice_overlay),
      json::defaulted("hide_rail_items_in_chat_list", &GeneralValues::hide_rail_items_in_chat_list),
  });
  return desc;
}

const json::RecordDesc& PerformanceValues::json_record() {
  static const json::RecordDesc desc("Values", {
      json::defaulted("toggles", &PerformanceValues::toggles),
      json::defaulted("density", &PerformanceValues::density),
      json::defaulted("family", &PerformanceValues::family),
      json::defaulted("font_size", &PerformanceValues::font_size),
      json::defaulted("pause_unfocused_preview", &PerformanceValues::pause_unfocused_preview),
      json::defaulted("noise_suppression", &PerformanceValues::noise_suppression),
  });
  return desc;
}

const json::EnumDesc& json_enum(json::Tag<ShareQuality>) {
  static const json::EnumDesc desc("ShareQuality", {"Medium", "High"});
  return desc;
}

const json::RecordDesc& ShareOptions::json_record() {
  static const json::RecordDesc desc("ShareOptions", {
      json::defaulted("quality", &ShareOptions::quality),
      json::defaulted("fps", &ShareOptions::fps),
      json::defaulted("sound", &ShareOptions::sound),
      json::defaulted("hardware_acceleration", &ShareOptions::hardware_acceleration),
  });
  return desc;
}

void ShareOptions::serialize_field(json::Writer& writer, const ShareOptions& options) {
  json::serialize_field(writer, "share_options", options);
}

const json::RecordDesc& EmojiTones::json_record() {
  static const json::RecordDesc desc("EmojiTones", {
      json::defaulted("default_tone", &EmojiTones::default_tone),
      json::defaulted("custom", &EmojiTones::custom),
  });
  return desc;
}

void EmojiTones::serialize_field(json::Writer& writer, const EmojiTones& tones) {
  json::serialize_field(writer, "emoji_tones", tones);
}

const json::RecordDesc& Preferences::json_record() {
  using P = Preferences;
  // Every field is defaulted, so a file that lacks some keys, or an empty object, still reads. The
  // two account maps refuse a nil id, and one such key fails the whole read.
  static const json::RecordDesc desc("Preferences", {
      json::defaulted("notifications", &P::notifications),
      json::defaulted("general", &P::general),
      json::defaulted("performance", &P::performance),
      json::defaulted("backgrounds", &P::backgrounds),
      // No stored choice: the key is left out rather than written as null.
      json::defaulted("desktop_activity_enabled", &P::desktop_activity_enabled, json::WhenEmpty::Skip),
      json::defaulted("desktop_activity_exclusions", &P::desktop_activity_exclusions),
      detail::account_map_field("peer_levels", &P::peer_levels),
      detail::account_map_field("muted_peers", &P::muted_peers),
      json::defaulted("screen_audio_level", &P::screen_audio_level),
      json::defaulted("voice_playback_rate_percent", &P::voice_playback_rate_percent),
      json::defaulted("pinned_items", &P::pinned_items),
      json::defaulted("rail_items", &P::rail_items),
      json::defaulted("recent_emoji", &P::recent_emoji),
      json::defaulted("emoji_tones", &P::emoji_tones),
      json::defaulted("emoji_panel_docked", &P::emoji_panel_docked),
      json::defaulted("favorite_reaction", &P::favorite_reaction),
      json::defaulted("last_reaction", &P::last_reaction),
      json::defaulted("recent_reactions", &P::recent_reactions),
      json::defaulted("synced_updated_at_ms", &P::synced_updated_at_ms),
      json::defaulted("drafts", &P::drafts),
      json::defaulted("share_options", &P::share_options),
      json::defaulted("audio_input_device", &P::audio_input_device),
      json::defaulted("audio_output_device", &P::audio_output_device),
  });
  return desc;
}

std::expected<Preferences, json::ReadError> Preferences::deserialize(std::string_view text) {
  return json::deserialize<Preferences>(text);
}

std::string Preferences::serialize() const { return json::serialize(*this); }

namespace {

constexpr std::string_view k_mute_variants = "`Until` or `Indefinite`";

template <class Reader>
bool mute_variant(Reader& reader, std::string_view name, PeerMute::Kind& kind) {
  // The kind is stored as soon as the name is known, because the later steps of read_mute choose
  // by it how the content is read.
  if (name == "Until") {
    kind = PeerMute::Kind::Until;
  } else if (name == "Indefinite") {
    kind = PeerMute::Kind::Indefinite;
  } else {
    return reader.fail(json::unknown_variant(k_mute_variants));
  }
  return true;
}

// The content of the one-member object form: a time for `Until`, null for
// `Indefinite` (a collected value also allows an empty object there).
template <class Reader>
bool read_mute_content(Reader& reader, PeerMute& out) {
  // The kind was set by mute_variant before this call, so it tells which content to expect.
  if (out.kind == PeerMute::Kind::Until) return json::read_value(reader, out.until_ms);
  return reader.take_unit_content();
}

template <class Reader>
bool read_mute(Reader& reader, PeerMute& out) {
  std::size_t index = 0;
  // The three callbacks give the variant's name, whether it carries content, and the content
  // itself. The index goes unused, since out.kind already records the variant.
  return json::read_externally_tagged(
      reader, index,
      [&out](Reader& r, std::string_view name, std::size_t&) { return mute_variant(r, name, out.kind); },
      [&out](std::size_t) { return out.kind == PeerMute::Kind::Until; },
      [&out](Reader& r, std::size_t) { return read_mute_content(r, out); });
}

}  // namespace

}  // namespace veska::desktop

namespace veska::protocol::json {

bool Traits<desktop::SavedDrafts>::read(TextReader& reader, desktop::SavedDrafts& out) {
  // The drafts are read into a local map first, so a failed read leaves `out` as it was.
  desktop::SavedDrafts::Map drafts;
  if (!Traits<desktop::SavedDrafts::Map>::read(reader, drafts)) return false;
  out = desktop::SavedDrafts(std::move(drafts));
  return true;
}

bool Traits<desktop::SavedDrafts>::read(ValueReader& reader, desktop::SavedDrafts& out) {
  desktop::SavedDrafts::Map drafts;
  if (!Traits<desktop::SavedDrafts::Map>::read(reader, drafts)) return false;
  out = desktop::SavedDrafts(std::move(drafts));
  return true;
}

void Traits<desktop::SavedDrafts>::write(Writer& writer, const desktop::SavedDrafts& value) {
  // map() also covers an object without a map, so unset drafts are written just like an empty set
  // of them.
  Traits<desktop::SavedDrafts::Map>::write(writer, value.map());
}

bool Traits<desktop::PeerMute>::read(TextReader& reader, desktop::PeerMute& out) {
  return desktop::read_mute(reader, out);
}

bool Traits<desktop::PeerMute>::read(ValueReader& reader, desktop::PeerMute& out) {
  return desktop::read_mute(reader, out);
}

void Traits<desktop::PeerMute>::write(Writer& writer, const desktop::PeerMute& value) {
  // An indefinite mute is the bare string "Indefinite" and its time is dropped; a timed one is an
  // object with one member, so until_ms 5000 gives {"Until":5000}. read_mute has to accept both
  // forms.
  if (value.kind == desktop::PeerMute::Kind::Indefinite) {
    writer.string("Indefinite");
    return;
  }
  writer.begin_object();
  writer.key("Until");
  writer.signed_integer(value.until_ms);
  writer.end_object();
}

}  // namespace veska::protocol::json
