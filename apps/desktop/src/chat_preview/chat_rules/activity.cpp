/*
 * Checks and decodes the PNG icons that come with people's activities, releases their images from
 * windows, and works out which activity to show for a person. A member lookup resolves the session
 * for the chat's scope, then takes either the locally detected activity or the entry collected for
 * that session. The session is resolved first because account ids, collected people and freshness
 * are all judged against it. Lookups give an empty result when offline, and reading a person's
 * activity also updates when its name was last shown.
 */
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"

#include <chrono>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "veska/imaging/image.hpp"
#include "veska/protocol/base64.hpp"
#include "veska/quirn/app.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

constexpr std::uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
/// Signature, chunk length, "IHDR", width, height.
constexpr std::size_t k_png_header_bytes = 24;
// An IHDR chunk carries two four-byte sides and five one-byte fields, so any other length means
// the sides are not where they are read below.
constexpr std::uint32_t k_header_chunk_length = 13;
// Counted for every picture, whatever colour type its header declares: 64 x 64 counts as 16,384
// bytes.
constexpr std::uint32_t k_bytes_per_pixel = 4;

// Needs at least four bytes. Each is widened before its shift, so a byte of 0x80 or more never
// moves into the sign bit of an int; 00 00 01 00 gives 256 on any host.
std::uint32_t read_big_endian(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The size a PNG's header gives, when the header is readable and within
/// the limits (each side at most `max_side`, the decoded pixels at most
/// `max_decoded_bytes`).
std::optional<PictureSize> read_png_header(std::span<const std::uint8_t> bytes, const imaging::DecodeLimits& limits) {
  // This one check covers all the fixed offsets below, the last of which reads bytes 20 to 23.
  if (bytes.size() < k_png_header_bytes) return std::nullopt;
  if (std::memcmp(bytes.data(), k_png_signature, sizeof k_png_signature) != 0) return std::nullopt;
  if (read_big_endian(bytes.subspan(8, 4)) != k_header_chunk_length) return std::nullopt;
  if (std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const PictureSize size{read_big_endian(bytes.subspan(16, 4)), read_big_endian(bytes.subspan(20, 4))};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  if (size.width > limits.max_side || size.height > limits.max_side) return std::nullopt;
  // Multiplied in 64 bits: 65,536 x 65,536 x 4 would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t decoded = std::uint64_t{size.width} * size.height * k_bytes_per_pixel;
  if (decoded > limits.max_decoded_bytes) return std::nullopt;
  return size;
}

// Each step can be undone, so two different inputs never give the same result.
std::uint64_t mix(std::uint64_t value) {
  // The finaliser of SplitMix64: every input bit reaches every output bit.
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ULL;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBULL;
  value ^= value >> 31;
  return value;
}

}  // namespace

std::optional<quirn::ImageSource> decode_activity_icon(std::string_view text) {
  // Checked before decoding, so an overlong text costs no allocation.
  if (text.size() > k_activity_icon_text_limit) return std::nullopt;
  const std::optional<std::string> decoded = protocol::decode_base64(text);
  if (!decoded) return std::nullopt;
  std::vector<std::uint8_t> bytes(decoded->begin(), decoded->end());
  const imaging::DecodeLimits limits{k_activity_icon_side, k_activity_icon_memory};
  const auto size = read_png_header(bytes, limits);
  // The header check only sets an upper bound; an icon must match the side exactly, so smaller
  // pictures are refused too.
  if (!size || size->width != k_activity_icon_side || size->height != k_activity_icon_side) return std::nullopt;
  // The header is the sender's word: the decoder holds the pixels to it again.
  return quirn::ImageSource::from_bytes(
      std::move(bytes), quirn::ImageFormat::Png,
      quirn::ImageLimits{.max_side = k_activity_icon_side, .max_decoded_bytes = k_activity_icon_memory, .max_frames = 1});
}

void release_icon_images(IconMap& icons, const ImageDropper& drop_image) {
  // Taking the entries out one by one keeps the map's buckets.
  for (auto entry = icons.begin(); entry != icons.end();) {
    // The id is read from the entry, so the drop has to come before the erase. With an empty
    // dropper the map is still emptied.
    if (drop_image) drop_image(entry->second.id());
    entry = icons.erase(entry);
  }
}

void release_icon_images(IconMap& icons, quirn::Window& window) {
  release_icon_images(icons, [&window](std::uint64_t image_id) { window.drop_image(image_id); });
}

void drop_images_in_every_window(quirn::App& app, std::span<const std::uint64_t> images) {
  if (images.empty()) return;
  for (const quirn::WindowId id : app.window_ids()) {
    // An id with no window behind it is passed over.
    if (quirn::Window* window = app.window(id)) {
      for (const std::uint64_t image : images) window->drop_image(image);
    }
  }
}

// The first half is mixed before the second joins it; with a plain xor, halves (1, 2) and (2, 1)
// would collide. The halves are read in host byte order, so the value is for in-memory maps and
// not for storing.
std::size_t PersonKeyHash::operator()(const protocol::Uuid& id) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, id.bytes().data(), 8);
  std::memcpy(&low, id.bytes().data() + 8, 8);
  return static_cast<std::size_t>(mix(mix(high ^ first_key) ^ low ^ second_key));
}

// A draw yields 32 bits, so each key takes two. A map must keep the one hasher it was given, as
// the same id hashes differently under other keys.
PersonKeyHash PersonKeyHash::random() {
  std::random_device device;
  const auto word = [&device] { return (std::uint64_t{device()} << 32) | device(); };
  return PersonKeyHash{word(), word()};
}

}  // namespace veska::desktop::chat_preview::chat_rules

namespace veska::desktop::chat_preview::chat_rules {

namespace {

bool lookups_online(const ChatPreview& view) { return view.online && view.online->session; }

// A person without an activity name has nothing to show. An icon id that is not among the scope's
// icons still gives the activity, just without a picture.
std::optional<ShownActivity> person_shown(const activity::ScopeActivities& scope, const activity::PeerActivity& person) {
  if (person.name.empty()) return std::nullopt;
  ShownActivity shown{person.name, person.game, person.started_at_ms, std::nullopt, person.abbreviation};
  if (person.icon_id) {
    if (const auto icon = scope.icons.find(*person.icon_id); icon != scope.icons.end()) shown.icon = icon->second;
  }
  return shown;
}

}  // namespace

const activity::ScopeActivities* activity_directory(const ChatPreview& view,
                                                    const client_core::session::Session& session) {
  if (!lookups_online(view)) return nullptr;
  const activity::ScopeActivities* collected = view.activity.scope_of(session);
  if (collected == nullptr || !collected->updated_at_ms) return nullptr;
  const std::int64_t age_ms = wall_clock_ms(view) - *collected->updated_at_ms;
  // The division cuts to whole seconds, so an age of 30,999 ms counts as 30.
  if (age_ms / 1000 <= k_activity_directory_fresh_seconds) return collected;
  // An older page is still the latest word while the socket would have
  // brought a change; with the connection down it may be long out of date.
  const chat_preview::ChatSyncRun* run = view.online->chat_sync.run();
  // A run that holds no snapshot yet does not count as connected.
  const bool connected = !view.online->connection_lost && run != nullptr && run->last_snapshot.has_value();
  return connected ? collected : nullptr;
}

// An index past the end or a chat without a room gives the default scope rather than an error.
ChatScope chat_scope(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.chats[chat].room) return {};
  return ChatScope{view.chats[chat].room->community};
}

// Returns 1 for on, 0 for off or never chosen, and 2 when it can't be told because there is no
// session or no preferences. Test for 1, not for non-zero.
std::uint8_t desktop_activity_enabled(const ChatPreview& view) {
  if (!lookups_online(view) || !view.shared_preferences) return 2;
  return view.shared_preferences->inspect(
      [](const Preferences& p) { return static_cast<std::uint8_t>(p.desktop_activity_enabled.value_or(false)); });
}

// An empty result can also mean that the preferences could not be read.
Exclusions desktop_activity_exclusions(const ChatPreview& view) {
  if (!lookups_online(view) || !view.shared_preferences) return {};
  return view.shared_preferences->inspect([](const Preferences& p) { return p.desktop_activity_exclusions; });
}

// The view's own clock wins over the system's, so ages and last-shown times in this code are
// measured on the same clock.
std::int64_t wall_clock_ms(const ChatPreview& view) {
  const auto now = view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::optional<ShownActivity> own_activity(const ChatPreview& view) {
  // An answer of 1 also proves that a session exists, which the account comparison below relies on
  // when it dereferences it.
  if (desktop_activity_enabled(view) != 1 || !view.activity.current || view.activity.current->name.empty()) {
    return std::nullopt;
  }
  // The stored activity was detected for one account: after a switch it is
  // not the new account's until the next refresh stores it for that one.
  if (!view.activity.session_identity || *view.activity.session_identity != view.online->session->account_key()) {
    return std::nullopt;
  }
  const activity::CurrentActivity& current = *view.activity.current;
  return ShownActivity{current.name, current.game, current.started_at_ms, current.icon, current.abbreviation};
}

// Without a community the scope means the main session. With one, the community session is
// returned only if its account key equals that community's server key; otherwise the result is
// null, so one server's people are never looked up in another's session.
std::shared_ptr<const client_core::session::Session> scope_session(const ChatPreview& view, ChatScope scope) {
  if (!lookups_online(view)) return nullptr;
  if (!scope.community) return view.online->session;
  const std::shared_ptr<const client_core::session::Session>& session = view.online->community_session;
  if (!session || *scope.community >= view.communities.size()) return nullptr;
  const CommunityEntry& community = view.communities[*scope.community];
  return community.server_key && *community.server_key == session->account_key() ? session : nullptr;
}

std::optional<ShownActivity> member_activity(const ChatPreview& view, const protocol::Uuid& account, ChatScope scope) {
  const std::shared_ptr<const client_core::session::Session> session = scope_session(view, scope);
  if (!session) return std::nullopt;
  // Compared with the resolved session's id, so the user is recognised under the account of the
  // community's server too and gets the local activity, not a collected one.
  if (account == session->account_id()) return own_activity(view);
  // The people's activities belong to the session they were collected for.
  const activity::ScopeActivities* collected = activity_directory(view, *session);
  if (collected == nullptr) return std::nullopt;
  const auto found = collected->peers.find(account);
  if (found == collected->peers.end()) return std::nullopt;
  const activity::PeerActivity& person = found->second;
  // Drawing a person's program is what makes it last shown now.
  if (!person.name.empty() && !collected->names_shown.empty()) {
    // A write despite the const view: only a name already in the map gets a new time, and drawing
    // adds no entries.
    if (const auto name = collected->names_shown.find(person.name); name != collected->names_shown.end()) {
      name->second = wall_clock_ms(view);
    }
  }
  return person_shown(*collected, person);
}

}  // namespace veska::desktop::chat_preview::chat_rules
