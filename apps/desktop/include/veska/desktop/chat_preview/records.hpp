#pragma once

/// The records the root view keeps of conversations and communities: one
/// `ChatEntry` per chat (a position in `ChatPreview::chats` is a chat index),
/// one `CommunityEntry` per community, and the small records the construction
/// and the start-up diagnostics hand over.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/communities/listings.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/list.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

/// One message of a chat (its display row), in ascending position in
/// `ChatEntry::messages`; a chat holds at most 500 of them.
struct ChatMessage {
  /// The message's position in its thread (a counter in the local example).
  std::uint64_t id = 0;
  /// Milliseconds since the Unix epoch; 0 for example messages.
  std::int64_t created_at_ms = 0;
  std::string text{};
  /// Local time "%H:%M"; empty when the time cannot be represented.
  std::string time_label{};
  /// The name shown for the author.
  std::string author{};
  bool spoiler = false;
  /// The user's own message.
  bool outgoing = false;
  /// The server's message id and the author's account id (nil in the local
  /// example).
  protocol::Uuid server_id{};
  protocol::Uuid author_id{};
  /// The local calendar date of the sending time; none when the time cannot
  /// be represented.
  std::optional<std::chrono::year_month_day> local_date{};
  bool has_image = false;
  bool has_file = false;
  bool has_voice = false;
  /// The three media flags are authoritative (the server described the
  /// media, or the message has no attachments).
  bool media_known = true;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

/// The last-message preview a direct conversation carries from the server.
struct LastMessagePreview {
  std::string text;
  bool has_image = false;
  bool has_file = false;
  bool is_voice = false;
  friend bool operator==(const LastMessagePreview&, const LastMessagePreview&) = default;
};

/// A direct chat's contact state, as the service gives it.
using ConversationStatus = client_core::dm::ContactState;

/// A direct chat's state: its conversation, its list row, its history paging
/// and its contact change. A chat is a direct chat exactly when
/// `ChatEntry::direct` holds one (room and local chats have none).
struct DirectChat {
  /// The conversation's "low:high" text and its two participants (the key).
  std::string conversation_id;
  protocol::Uuid first_member;
  protocol::Uuid second_member;
  ConversationStatus status = ConversationStatus::Ready;
  /// Saturates at its maximum.
  std::uint64_t unread_count = 0;
  /// The list row's clock label of the last message.
  std::optional<std::string> last_activity_label;
  /// The highest message position applied to the row.
  std::int64_t last_message_id = 0;
  bool last_message_own = false;
  LastMessagePreview preview;

  /// The peer's user name.
  std::string username;
  /// The highest creation time (milliseconds) applied to the row.
  std::int64_t last_activity_ms = 0;
  /// The position the preview's media flags belong to; none while unset.
  std::optional<std::int64_t> preview_media_position;

  /// The page the chat shows: none is the newest page, else the page before
  /// this position.
  std::optional<protocol::Position> history_cursor;
  /// The position before which the next older page is requested.
  std::optional<protocol::Position> older_cursor;
  /// Every latest-page request advances both; every older-page request the
  /// second. A result carrying other values is stale.
  std::uint64_t history_generation = 0;
  std::uint64_t older_generation = 0;
  bool latest_loading = false;
  bool older_loading = false;
  /// A latest-page load failed without ending the session; it runs again.
  bool latest_due = false;
  bool older_failed = false;
  /// The loaded rows do not reach the newest message: new ones are not inserted.
  bool detached = false;
  /// Messages at or below this position are not applied.
  std::optional<protocol::Position> history_floor;

  bool contact_change_in_flight = false;
  std::uint64_t contact_generation = 0;

  // The queue marker: the key of the conversation's first queued message
  // (absent when none), and whether that message is the one being sent.
  std::optional<protocol::Uuid> pending_key;
  bool head_in_flight = false;

  // --- Contacts ---
  /// Bumped by every contact or block change the chat list must redraw.
  std::uint64_t revision = 0;
};

/// A room chat's place: community index and room index.
struct RoomLink {
  std::size_t community = 0;
  std::size_t room = 0;
  friend bool operator==(const RoomLink&, const RoomLink&) = default;
};

/// One element of `ChatPreview::chats`.
struct ChatEntry {
  std::optional<DirectChat> direct;
  /// The chat's composer field (element id "composer-" and the chat index).
  quirn::Entity<ui::TextInput> composer;
  /// The history list: the header item, then one item per message (item =
  /// row + 1).
  quirn::ListState message_list{1, quirn::ListAlignment::Bottom, 300, {}};
  /// The column width the list was last measured at.
  float measured_width = 0;
  std::string title;
  std::vector<ChatMessage> messages;
  std::optional<RoomLink> room;
  /// Only the saved-messages chat "Избранное".
  bool favourites = false;
  /// False for voice rooms and read-only rooms.
  bool may_write = true;
  /// The loaded history reaches the newest message (the local example's always does).
  bool history_at_newest = true;
};

/// Where the reader was in a chat's message list before a jump moved it.
struct ScrollAnchor {
  enum class Kind : std::uint8_t { AtEnd, AtRow };
  Kind kind = Kind::AtEnd;
  /// The message row's position (`AtRow` only).
  std::uint64_t row_position = 0;
  float pixel_offset = 0;
  friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

/// Where a chat's list stood: the first shown message and how many pixels
/// of its row lay above the top of the viewport. Not anchored: the list
/// showed its newest end.
struct ListPlace {
  bool anchored = false;
  protocol::Position position;
  float offset_px = 0;
  friend bool operator==(const ListPlace&, const ListPlace&) = default;
};

/// A move of the list that waits for a history page: kind 0 none, 1 to
/// `position` with `offset_px` of its row above the viewport.
struct ScrollRequest {
  std::uint64_t kind = 0;
  protocol::Position position;
  float offset_px = 0;
  friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};

/// The list's move to its newest end: waiting for the newest page (and
/// whether it will be animated), at rest, or animated from `started` over
/// `distance_px` pixels (the message list slides from it).
struct ScrollMotion {
  struct Pending {
    bool animate = false;
  };
  struct Idle {};
  struct Running {
    quirn::Instant started{};
    float distance_px = 0;
  };
  std::variant<Idle, Pending, Running> step = Idle{};
  [[nodiscard]] const Running* running() const { return std::get_if<Running>(&step); }
};

/// The highlight of a jump's target: off, waiting for the target's page
/// (the 3 s start when it has arrived), or shown until an instant.
struct HighlightTimer {
  struct Off {};
  struct Pending {};
  struct Until {
    quirn::Instant instant{};
  };
  std::variant<Off, Pending, Until> step = Off{};
};

/// A chat's reading step: 0 idle; 1 its reading state was asked for a jump;
/// 2 the jump's history page was asked; 3 the shown page's message details
/// were asked; 4 a room's history page loads. 1 to 3 mean a step runs.
using ReadingPhase = std::uint8_t;

/// The mention the list was last moved to, and what the mention progress
/// becomes once it is shown.
struct AwaitedMention {
  protocol::Position position;
  std::optional<protocol::Position> progress_when_shown;
};

/// A chat's reading entry: where the user was in the chat's history, what
/// the server last said of its reading state, which reading request runs
/// and which highlight or scroll waits. One per chat index the user opened
/// or read in this session, never removed while the view lives.
struct ReadingEntry {
  /// The first unread message as the first reading state reported it; the
  /// list draws the unread divider above it.
  std::optional<protocol::Position> unread_divider;
  /// The place kept when the user left the chat, for the next visit.
  ListPlace saved_place;
  ScrollRequest scroll_request;
  /// No unseen mention is known as of this one.
  std::optional<protocol::Position> mention_progress;
  /// The server's reading state last applied (`apply_reading_state`).
  std::optional<client_core::message_actions::ReadingState> state;
  /// The place the `reading-back` target returns to.
  std::optional<ListPlace> back_place;
  std::optional<AwaitedMention> awaited_mention;
  /// No reading-state refresh goes out before it.
  std::optional<quirn::Instant> refresh_not_before;
  std::optional<quirn::Instant> opened_at;
  ScrollMotion scroll_motion;
  protocol::Position highlight_position;
  HighlightTimer highlight_until;
  /// Mentions already shown on this device.
  std::set<protocol::Position> seen_mentions;
  /// Moves on with every request whose answer a newer one supersedes; an
  /// answer is applied only while the entry still carries its generation.
  std::uint64_t generation = 0;
  bool fetch_in_flight = false;
  bool read_request_in_flight = false;
  /// The number of the read or mark request whose answer clears its flag:
  /// only that request's ending does, whichever way it ends.
  std::uint64_t read_request_token = 0;
  std::uint64_t mark_request_token = 0;
  /// The newest read-through position found on this device: the next
  /// shown run reads on from the message after it, whether or not the
  /// server's state caught up yet.
  std::optional<protocol::Position> read_through_seen;
  /// `read_through_seen` still has to go out; it does once the running
  /// read request answered and `read_through_not_before` passed.
  bool read_through_unsent = false;
  /// No read-through request of this chat goes out before it.
  std::optional<quirn::Instant> read_through_not_before;
  /// A task waits for `read_through_not_before` to send the position.
  bool read_through_flush_armed = false;
  bool mark_request_in_flight = false;
  bool clear_mark_when_seen = false;
  /// Move the list to its newest end when the next history page arrives.
  bool scroll_to_latest = false;
  bool loading_newer = false;
  ReadingPhase phase = 0;

  // What the reading logic's other owners read until they rebuild it.
  /// The server's state counts as current (not superseded by a local read),
  /// a second saved position, and the follow-up flag of a marked read.
  bool state_current = false;
  std::optional<std::int64_t> second_position;
  bool follow_up = false;
  /// Mentions the server counts that are not loaded yet.
  std::uint64_t pending_mentions = 0;
  /// The mention position the list was last jumped to.
  std::optional<std::int64_t> mention_anchor;
  /// Mentions the user has passed here since the server counted them.
  std::uint64_t mentions_passed = 0;
  bool read_pending = false;
  /// Where to scroll back to after a jump; recorded once, none until then.
  std::optional<ScrollAnchor> restore_anchor;
  /// Message ids the user has seen since the reading logic last took them.
  std::set<std::uint64_t> seen_rows;

  // The pending reading work that the shared helpers cancel and refresh
  // (`phase` is its step; 4 means abandoned). Positions are message ids; -1
  // stands for none and -2 for not determined yet.
  /// A scroll to `target` waits for the list.
  bool scroll_request_pending = false;
  /// `target` still waits for its history page.
  bool target_pending = false;
  std::optional<std::int64_t> target;
  /// The position the running step works towards.
  std::int64_t step_target = -1;
  /// The list place the reading logic keeps the list at.
  std::int64_t list_anchor = -1;
  /// The reading marker's position.
  std::int64_t read_marker = -2;
  /// When the held reading state goes out.
  std::optional<quirn::Instant> send_deadline;
  bool request_in_flight = false;
  bool send_held = false;
};

/// Whether a reading step of `entry` runs (its phases 1 to 3).
[[nodiscard]] inline bool step_running(const ReadingEntry& entry) { return entry.phase >= 1 && entry.phase <= 3; }

/// A member's role in a community; the byte order is owner 0 … member 3.
using GuildRole = client_core::communities::GuildRole;
inline constexpr GuildRole k_role_owner = GuildRole::Owner;
inline constexpr GuildRole k_role_member = GuildRole::Member;

struct MemberEntry {
  /// For local members: their display name.
  std::string account;
  std::string display_name;
  bool is_self = false;
  GuildRole role = k_role_member;
  /// A server member's account id (none for local members).
  std::optional<protocol::Uuid> account_id;
  /// A server member's user name (empty for local members).
  std::string user_name{};
  /// Both names folded for mention queries, when the member list is read.
  chat_rules::SharedMentionNames mention_names{};
  friend bool operator==(const MemberEntry&, const MemberEntry&) = default;
};

/// What a role may do in a room: view and send (0 denied, 1 allowed, 2 by default).
struct RoomPermission {
  std::uint8_t view = 2;
  std::uint8_t send = 0;
  friend bool operator==(const RoomPermission&, const RoomPermission&) = default;
};

/// Whether a room has a server record and of which kind; rooms of the
/// local example have none and carry their own per-role rules.
enum class RoomServer : std::uint8_t { Text, Voice, Local };

/// A room's kind: 0 text, 1 voice.
inline constexpr std::uint8_t k_room_text = 0;
inline constexpr std::uint8_t k_room_voice = 1;

/// The window of a server text room's history its chat shows.
struct RoomHistory {
  /// None: the newest page; else the page that ends before this position.
  std::optional<protocol::Position> anchor;
  /// Where the next older page ends; none once the beginning is reached.
  std::optional<protocol::Position> next_before;
  /// Every history request of the room bumps the first, every reload both;
  /// an answer carrying other values is stale.
  std::uint64_t page_generation = 0;
  std::uint64_t refresh_generation = 0;
  bool older_page_in_flight = false;
  /// The last older page failed: scrolling stops asking until a retry.
  bool older_page_flag = false;
  /// The loaded rows no longer reach the newest message.
  bool detached_flag = false;
  /// Message ids by position of the rows loaded.
  std::map<std::int64_t, protocol::Uuid> message_index;
};

/// A server room's rule for each role, owner to member: none means the
/// default view rule; a present rule allows (view set) or denies viewing.
using RoomRules = std::array<std::optional<client_core::communities::PermissionRule>, 4>;

struct RoomEntry {
  std::optional<std::string> server_room;
  std::optional<std::size_t> category;
  std::size_t chat_index = 0;
  bool voice = false;
  std::string topic;
  /// One pair per role, owner to member.
  std::array<RoomPermission, 4> permissions{};
  bool writable = true;
  bool media_hidden = false;
  /// The room was deleted or the access to it revoked: it is listed nowhere.
  bool deleted = false;
  bool history_loading = false;
  std::uint64_t request_generation = 0;
  // --- Forwarding: the server room's marks (`private`, `member_view_denied`, `can_send`) ---
  bool is_private = false;
  bool member_view_denied = false;
  bool can_send = true;
  /// Only managers write in the room (its settings' flag; a settings save
  /// sends it back unchanged).
  bool read_only = false;
  // --- Room queries of the message surfaces (message_tools/attachments/attachment_queries.cpp) ---
  /// The user's notification level of the room: 0 all messages, 1 mentions only, 2 muted.
  std::uint8_t notification_level = 0;
  /// Voice messages are refused in the room (its record's flag).
  bool block_voice_messages = false;
  // --- The room as the community lists read it ---
  /// The server's room id (nil for rooms of the local example).
  protocol::Uuid room_id{};
  /// The room's place among its category's rooms.
  std::int32_t position = 0;
  std::uint8_t kind = k_room_text;
  RoomServer server = RoomServer::Local;
  /// Unread messages of the room (negative values count as none).
  std::int64_t unread = 0;
  // --- A server text room's chat online ---
  /// The room's name as the server lists it (also its chat's title).
  std::string name{};
  /// The server's read position (only ever raised) and the position before
  /// which a member sees nothing.
  protocol::Position read_through{};
  protocol::Position visible_after{};
  /// Present for every server text room.
  std::optional<RoomHistory> history{};
  /// The message on its way (or waiting after a failure), with its client id:
  /// the next send of the room repeats it.
  std::optional<client_core::communities::OutgoingRoomMessage> pending_message{};
  bool send_in_flight = false;
  /// The user's notification preference: asked for once, 2 = muted.
  bool notification_preference_requested = false;
  std::uint8_t notification_preference = 0;
  bool muted = false;
  /// A voice room's participant limit (none or 0: no limit); layout changes carry it.
  std::optional<std::uint16_t> voice_limit;
  /// The server room's permission table, as last loaded.
  RoomRules room_rules{};
};

/// One invitation link of a community as its list shows it. The code is the
/// client's own: the list request never sends it, so it is kept across
/// reloads from the entry with the same id.
struct InvitationEntry {
  protocol::Uuid id;
  std::optional<std::string> code;
  std::optional<std::uint16_t> use_limit;
  std::uint32_t uses = 0;
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> expiry;
  friend bool operator==(const InvitationEntry&, const InvitationEntry&) = default;
};

/// The voice occupancy of a community: when it arrived (the interface
/// clock) and, by room id, the room's running call.
struct VoiceSnapshot {
  quirn::Instant received{};
  std::map<protocol::Uuid, client_core::communities::ActiveRoom> rooms;
};

struct CommunityEntry {
  /// The server session that listed the community; none for a community of
  /// the local example data.
  std::optional<client_core::session::AccountKey> server_key;
  /// The server's community id (nil for a local community).
  protocol::Uuid community_id{};
  std::string name;
  std::string description;
  std::vector<MemberEntry> members;
  /// Where `members` marks the user, as `index_own_member` last found it.
  /// Only a hint: every read checks it, so a list changed without a new
  /// index is searched instead.
  std::size_t own_member_hint = static_cast<std::size_t>(-1);
  /// Category names, with their server ids (nil: not stored on the server
  /// yet) and positions beside them; the positions may be shorter, a
  /// missing one counting as the category's index.
  std::vector<std::string> categories;
  std::vector<protocol::Uuid> category_ids;
  std::vector<std::int32_t> category_positions;
  std::vector<RoomEntry> rooms;
  std::vector<std::string> pending_invites;
  /// The invitation links, as their last load listed them, with those the
  /// invitation form made since (newest last); and the bans.
  std::vector<InvitationEntry> invitations;
  std::vector<client_core::communities::BannedMember> bans;
  bool hidden = false;
  bool is_public = false;
  /// Plain members may invite people too (not only owners and administrators).
  bool members_may_invite = false;
  /// The community's picture, once loaded, and its server id (nil: none).
  std::optional<quirn::ImageSource> avatar_image;
  protocol::Uuid avatar_id{};
  bool avatar_loading = false;
  /// The user's own role (for the local example the member marked as self
  /// decides, see `local_own_role`).
  GuildRole own_role = k_role_member;
  // --- The listing's data ---
  /// Milliseconds since the epoch at which the server deletes the
  /// community; present means the community is suspended.
  std::optional<std::int64_t> deletion_at;
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> member_revision;
  std::optional<client_core::communities::GuildSummary> summary;
  std::int64_t last_message_at = 0;
  /// Absent, plain, or a validated colour block.
  std::optional<client_core::communities::GuildHeader> header_style;
  bool block_voice_messages = false;
  bool notifications_muted = false;
  /// A mute change is on its way: the listing does not overwrite the local value.
  bool mute_change_pending = false;
  // --- The per-community loads ---
  bool details_loaded = false;
  bool details_loading = false;
  /// The community changed while a details load ran that may have read it
  /// before the change: one more load follows that one.
  bool details_reload = false;
  /// When a details answer older than the listing last asked for another
  /// load: one older again within 30 s of it is applied as it is, so a
  /// server whose details lag behind its listing is not asked in a loop.
  std::optional<quirn::Instant> stale_details_reload_at;
  std::uint64_t details_generation = 0;
  std::uint64_t loaded_revision = 0;
  std::optional<std::uint64_t> loaded_member_revision;
  /// Notifications are fetched after this point; none: the server has no
  /// notification feed for the community.
  std::optional<std::uint64_t> notification_cursor;
  bool notifications_loading = false;
  std::optional<VoiceSnapshot> voice_snapshot;

  [[nodiscard]] bool is_local() const { return !server_key.has_value(); }
  /// A server community whose deletion is scheduled.
  [[nodiscard]] bool pending_deletion() const { return !is_local() && deletion_at.has_value(); }
  /// Whether the user moderates the community: neither hidden nor awaiting
  /// deletion, and moderator or above (the local example's self member).
  [[nodiscard]] bool can_moderate() const;
  /// The member marked as the user (a list marks the user once), or none.
  /// Permission checks ask this for every control they draw, so with a
  /// current index it is one lookup, not a walk over the member list.
  [[nodiscard]] const MemberEntry* own_member() const {
    if (own_member_hint < members.size() && members[own_member_hint].is_self) return &members[own_member_hint];
    for (const MemberEntry& member : members) {
      if (member.is_self) return &member;
    }
    return nullptr;
  }
  /// Notes where the user is in `members`; whoever fills, replaces or
  /// thins the list calls it.
  void index_own_member() {
    own_member_hint = static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].is_self) {
        own_member_hint = i;
        return;
      }
    }
  }
};

/// Whether a user of `role` may invite people into the community: owners
/// and administrators always, others when invites are open to members.
[[nodiscard]] inline bool may_invite(GuildRole role, bool members_may_invite) {
  return role == GuildRole::Owner || role == GuildRole::Admin || members_may_invite;
}

/// The user's role in a community: for the local example the member marked
/// as self (member when there is none), else the community's own.
[[nodiscard]] inline GuildRole effective_own_role(const CommunityEntry& community) {
  if (!community.is_local()) return community.own_role;
  const MemberEntry* self = community.own_member();
  return self != nullptr ? self->role : k_role_member;
}

/// The account the local example shows as the user (the account screens'
/// record; the fields the root view reads).
struct PreviewAccount {
  std::string user_name;
  std::string email;
  std::string display_name;
  /// Loads the full example data; clear: only the empty saved-messages chat.
  bool example_data = false;
};

/// The own profile's display record, read by every surface that shows the
/// own account: the five saved field texts in the editor's field order, the
/// featured communities, the e-mail address, the photo with its backdrop and
/// the security marks.
struct PreviewProfile {
  std::string username;
  std::string first_name{};
  std::string last_name{};
  std::string bio{};
  /// DD.MM.YYYY; empty when none.
  std::string birthday{};
  std::vector<client_core::account::FeaturedServer> featured_servers{};
  std::string email{};
  /// The own photo's JPEG bytes, decoded when first drawn.
  std::optional<quirn::ImageSource> photo{};
  /// The banner made from the same photo; absent when the photo does not decode.
  std::optional<quirn::ImageSource> backdrop{};
  bool has_password = false;
  bool totp_enabled = false;
  /// "first last", else the one given, else the user name (derived).
  std::string display_name{};

  /// The five field texts, in the editor's field order.
  [[nodiscard]] std::array<std::string, 5> display_values() const;
  /// Replaces the five texts with the draft, normalized.
  void apply_draft(const std::array<std::string, 5>& draft);
  /// Replaces the five texts and the featured communities.
  void apply_saved(const std::array<std::string, 5>& texts,
                   std::vector<client_core::account::FeaturedServer> featured);
  /// Replaces everything the service's record holds (not the photo).
  void apply_account_profile(const client_core::account::AccountProfile& profile);
  /// Replaces the photo and its backdrop with the pictures made from
  /// `bytes` here (none removes both); hands back the replaced pictures,
  /// whose decoded frames the caller drops from the window.
  [[nodiscard]] std::vector<quirn::ImageSource> apply_photo(std::optional<std::vector<std::uint8_t>> bytes);
  /// The same with pictures made elsewhere (off the interface thread).
  [[nodiscard]] std::vector<quirn::ImageSource> replace_photo(std::optional<quirn::ImageSource> new_photo,
                                                              std::optional<quirn::ImageSource> new_backdrop);
  void set_email(std::optional<std::string> address);
};

/// The start-up timing record: the start instant of the measurement (on the
/// interface's clock, the dispatcher's), completed once by the first render
/// of whatever screen the view shows first.
struct StartupRecord {
  quirn::Instant start{};
  std::optional<double> first_render_ms;
  float width = 0;
  float height = 0;
  float scale_factor = 0;
  bool accessibility_active = false;
  /// Milliseconds from the start until the main window's hooks were in
  /// place, recorded once.
  std::optional<double> application_ready_ms;
};

/// What the graphics section of the performance page uses for the root
/// view's whole life: where the adapters come from, the renderer's shared
/// adapter choice, the local settings folder the choice is stored in, the
/// flag the start-up fall-back sets when it could not remove a stored
/// choice, and the section's status text and save in flight.
struct GraphicsAdapterState {
  /// The adapters in enumeration order; none when enumeration failed.
  std::function<std::optional<std::vector<quirn::GpuAdapterInfo>>()> list_adapters;
  /// Whether the adapters last listed are still the machine's (none: always).
  std::function<bool()> adapters_current;
  /// Shared with the renderer's threads, which take its lock.
  std::shared_ptr<quirn::GpuAdapterSelection> selection;
  /// None: no choice can be offered.
  std::optional<std::filesystem::path> settings_folder;
  std::shared_ptr<std::atomic<bool>> choice_save_failed = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string_view> status_message;
  /// A choice is being saved.
  bool applying = false;
};

}  // namespace veska::desktop::chat_preview
