#pragma once

/// A stateful fake of the service's direct-chat routes on a loopback server:
/// conversations with their people and contact states, one positioned
/// history, sends stored once per idempotency key, the chat-version long
/// poll, the event feed, blocks and the chat socket's version frames.
///
///   auto server = LoopbackServer::start(LoopbackServer::Tls::Off).value();
///   FakeChatService chats(*server, own_account_id);
///   const std::string key = chats.add_conversation({.id = peer, .username = "bob"});
///   chats.add_history(key, 120);
///   … the client lists, pages, sends; chats.deliver(key, peer, "Привет") …
///
/// It answers the requests no route of the server answers, so a test can
/// still route one path by hand. Positions are one counter for the whole
/// account: a message's history position is also its event-feed position.
/// Thread-safe: the server's thread serves while tests change the state.
/// The server keeps the fake's state alive while it serves it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::testing {

class LoopbackServer;

/// A peer's contact state, as conversations carry it.
enum class ChatContact : std::uint8_t { Ready, Pending, BlockedByYou, BlockedByPeer };

/// The routes of the fake, for scripted faults.
enum class ChatRoute : std::uint8_t {
  Open,     ///< POST /api/v1/dm/conversations
  List,     ///< GET /api/v1/dm/conversations
  History,  ///< GET …/conversations/{key}/messages
  Send,     ///< POST …/conversations/{key}/messages
  Contact,  ///< PUT …/conversations/{key}/contact
  Wait,     ///< GET /api/v1/chat/wait
  Events,   ///< GET /api/v1/dm/events
  Blocks,   ///< GET, PUT and DELETE /api/v1/social/blocks…
  // --- Message actions and history deletion ---
  MessageAction,  ///< PUT and DELETE /api/v1/social/dm/{key}/messages/{id}, PUT …/{id}/reaction
  HistoryHide,    ///< DELETE /api/v1/social/dm/{key}/history?through=…
  // --- People and public server search ---
  People,    ///< GET /api/v1/dm/people?q=…
  Discover,  ///< GET /api/v1/communities/discover?query=…
  // --- The history search ---
  Search,  ///< GET /api/v1/social/dm/{key}/search?q=…
  Materials,  ///< GET /api/v1/social/dm/{key}/materials
  // --- Drafts ---
  DraftList,  ///< GET /api/v1/social/drafts
  DraftPut,   ///< PUT /api/v1/social/dm/{key}/draft, PUT /api/v1/social/room/{id}/draft
  // --- Voice messages ---
  VoicePolicy,     ///< GET /api/v1/social/dm/{key}/voice-message-policy
  VoiceNeighbors,  ///< GET /api/v1/social/dm/{key}/voice-neighbors?position=…&file=…
  // --- Who may call the account ---
  CallPrivacy,   ///< GET and PUT /api/v1/calls/privacy
  CallContacts,  ///< GET /api/v1/calls/privacy/contacts?q=…
  // --- Scheduled messages of a thread ("/api/v1/social/dm/{key}" or "/api/v1/social/room/{id}") ---
  ScheduledList,     ///< GET {thread}/scheduled
  ScheduledCount,    ///< GET {thread}/scheduled-count
  ScheduledCreate,   ///< POST {thread}/scheduled
  ScheduledMessage,  ///< GET, PATCH and DELETE {thread}/scheduled/{id}
};

/// A fault of a route's next `times` requests, in the order scripted.
struct ChatFault {
  enum class Kind : std::uint8_t {
    Status,     ///< answers `status` with `{}`; nothing is done
    Drop,       ///< closes the connection unanswered; nothing is done
    DropAfter,  ///< does the request (a send is stored), then closes unanswered
    Delay,      ///< does the request and answers after `delay` of real time
    Stall,      ///< does the request and holds the answer until the server's release_stalls()
  };
  Kind kind = Kind::Status;
  int status = 503;
  std::chrono::milliseconds delay{0};
  std::size_t times = 1;
};

/// An account the fake knows: peers of conversations and people to open.
struct ChatPerson {
  std::string id;
  std::string username;
  std::optional<std::string> display_name = {};
};

/// Flags of a message the fake stores for a test.
struct ChatMessageFlags {
  bool silent = false;
  bool has_spoiler = false;
};

/// A stored message, as the fake answers it.
struct StoredChatMessage {
  std::int64_t position = 0;
  std::string id;
  std::string conversation;
  std::string author;
  std::string client_message_id;
  std::string content;
  std::int64_t created_at_ms = 0;
  std::vector<std::string> attachments;
  bool silent = false;
  bool has_spoiler = false;
  // --- Message actions ---
  bool edited = false;
  /// Deleted for everyone, or hidden for the own account alone.
  bool deleted = false;
  bool hidden_for_me = false;
  /// The own account's reactions, in the order they were added.
  std::vector<std::string> reactions;
};

class FakeChatService {
 public:
  static constexpr std::string_view k_socket_path = "/api/v1/chat/socket";
  /// Longest stored content in bytes; a longer send is refused with 422.
  static constexpr std::size_t k_content_limit = 16384;

  /// Serves the chat routes of the account `own_account` (a lower-case UUID
  /// text) on `server`, and accepts its chat sockets.
  FakeChatService(LoopbackServer& server, std::string own_account);
  ~FakeChatService();
  FakeChatService(const FakeChatService&) = delete;
  FakeChatService& operator=(const FakeChatService&) = delete;

  /// The canonical "low:high" key of the conversation of two accounts.
  [[nodiscard]] static std::string conversation_key(std::string_view a, std::string_view b);

  /// A person that POST /api/v1/dm/conversations can open.
  void add_person(ChatPerson person);
  /// Adds the person and a conversation with it; its key. The own account
  /// as the person gives the favourites chat (the conversation with oneself).
  std::string add_conversation(ChatPerson peer, ChatContact contact = ChatContact::Ready);
  /// Stores a message by `author` (the own account or the peer) in a
  /// conversation added before (std::logic_error otherwise), then announces
  /// the change: held chat waits answered, a frame on every chat socket. Its position.
  std::int64_t deliver(std::string_view conversation, std::string_view author, std::string content,
                       ChatMessageFlags flags = {});
  /// Stores `count` messages "сообщение 1"… alternately by the peer and the
  /// own account, announced as one change.
  void add_history(std::string_view conversation, std::size_t count);
  void set_contact(std::string_view conversation, ChatContact contact);
  /// The time stamp of the next stored message; each message adds a second.
  void set_time_ms(std::int64_t now_ms);

  /// Every held chat wait is answered when this much real time passes
  /// without a change (20 s unless set).
  void set_wait_timeout(std::chrono::milliseconds timeout);
  /// Answers every held chat wait now, as its timeout would.
  void answer_waits();
  /// Chat waits held open now.
  [[nodiscard]] std::size_t held_waits() const;

  // --- Link and invitation previews (POST /api/v1/social/link-preview,
  // POST /api/v1/community-invitation/preview) ---
  /// The answer (a JSON body) to a link-preview request naming `url`; links
  /// without one answer 404.
  void set_link_preview(std::string url, std::string answer_json);
  /// The answer to an invitation-preview request naming `code`; codes
  /// without one answer 404.
  void set_invitation_preview(std::string code, std::string answer_json);
  /// The link-preview requests that named `url`; all of them.
  [[nodiscard]] std::size_t link_preview_requests(std::string_view url) const;
  [[nodiscard]] std::size_t link_preview_requests() const;
  /// The invitation-preview requests that named `code`.
  [[nodiscard]] std::size_t invitation_preview_requests(std::string_view code) const;
  /// While on, link and invitation preview answers wait until
  /// `release_previews`, so a test sees the card before any answer.
  void hold_previews(bool hold);
  /// Sends every held preview answer, in arrival order, and stops holding.
  void release_previews();

  // --- People and public server search: GET /api/v1/dm/people?q=… answers
  // the known people (not the own account) whose user name or display name
  // holds the query (ASCII case-blind, one leading "@" dropped), at most 15;
  // GET /api/v1/communities/discover?query=… the public communities whose
  // name holds the query, at most 20. A fault of `People` or `Discover`
  // scripts their statuses. ---
  /// A public community the discover search can find (`id` a lower-case UUID text).
  void add_public_guild(std::string id, std::string name);
  /// The people and discover requests answered by the fake (faulted ones not counted).
  [[nodiscard]] std::size_t people_requests() const;
  [[nodiscard]] std::size_t discover_requests() const;

  // --- Call privacy: GET /api/v1/calls/privacy answers {"allow_all","exceptions"}
  // (everybody until set; the exceptions as people); a PUT of the same with
  // the exceptions as ids stores the known people among them in order
  // (unknown ids left out; over 128 ids 400) and answers the stored setting.
  // GET /api/v1/calls/privacy/contacts?q=… answers the partners of the
  // direct conversations whose user name or display name holds the query
  // (ASCII case-blind; an empty one: all), in conversation order, at most 50. ---
  struct CallPrivacyRecord {
    bool allow_all = true;
    std::vector<std::string> exceptions;
    friend bool operator==(const CallPrivacyRecord&, const CallPrivacyRecord&) = default;
  };
  void set_call_privacy(CallPrivacyRecord privacy);
  [[nodiscard]] CallPrivacyRecord call_privacy() const;
  /// The bodies of the call privacy PUTs answered so far (faulted ones not counted).
  [[nodiscard]] std::vector<std::string> call_privacy_writes() const;
  /// The query texts of the contact searches answered so far.
  [[nodiscard]] std::vector<std::string> call_contact_queries() const;

  /// Adds a fault to the route's script.
  void fail(ChatRoute route, ChatFault fault);

  /// The conversation's messages, oldest first.
  [[nodiscard]] std::vector<StoredChatMessage> messages(std::string_view conversation) const;
  /// Messages stored in all conversations.
  [[nodiscard]] std::size_t message_count() const;
  /// The accounts the own account has blocked, in id order.
  [[nodiscard]] std::vector<std::string> blocked() const;
  /// A person the own account has blocked already.
  void add_blocked(ChatPerson person);
  [[nodiscard]] std::optional<ChatContact> contact(std::string_view conversation) const;
  /// The `direct` digest of the current chat version.
  [[nodiscard]] std::string direct_version() const;
  /// Socket frames pushed so far (counted per open socket reached).
  [[nodiscard]] std::size_t frames_pushed() const;

  // --- Typing and presence recorders ---
  /// A PUT of /api/v1/social/presence: its "state" and whether it kept the
  /// published desktop activity.
  struct PresenceSignal {
    std::string state;
    bool preserve_desktop_activity = false;
  };
  /// A PUT of a conversation's "/typing": its key and the flag sent.
  struct TypingSignal {
    std::string conversation;
    bool typing = false;
  };
  /// Every presence and typing signal, in arrival order (refused ones too).
  [[nodiscard]] std::vector<PresenceSignal> presence_signals() const;
  [[nodiscard]] std::vector<TypingSignal> typing_signals() const;
  /// The next `times` presence and typing signals are refused with `status`.
  void refuse_signals(int status, std::size_t times = 1);

  // --- Message actions and history deletion ---
  // An edit (PUT with "content") and a deletion for everyone apply to the
  // own account's messages only (403 otherwise); a deletion for me
  // (`only_for_me=true`) and a reaction (PUT …/reaction with "emoji" and
  // "enabled") to any message of the conversation; an unknown or deleted
  // message is 404. Deleted and hidden messages, and those at or before a
  // conversation's hidden-through position, leave the history pages.
  /// The position through which the own account hid the conversation's history (0: none).
  [[nodiscard]] std::int64_t hidden_through(std::string_view conversation) const;
  // --- Message pins and the reading state: PUT /api/v1/social/dm/{key}/message-pins
  // {"message","shared","enabled"} (204; a message not shown is 404, a bad
  // body 400, a shared pin while sharing is refused 403) and GET …/reading
  // (everything read, the conversation's pins, "can_share_pin") ---
  /// A pin the fake holds: the message's id and whether it is everyone's.
  struct StoredPin {
    std::string message;
    bool shared = false;
    friend bool operator==(const StoredPin&, const StoredPin&) = default;
  };
  /// The conversation's pins, in the order they were added.
  [[nodiscard]] std::vector<StoredPin> pins(std::string_view conversation) const;
  /// Pin requests received, refused ones included.
  [[nodiscard]] std::size_t pin_requests() const;
  /// Whether pins for everyone are allowed (the reading state's "can_share_pin"); on unless set.
  void set_can_share_pin(bool allowed);
  // --- Attachment uploads: PUT /api/v1/files/{id} ---
  /// A file the fake stored: the id of its path, the query (the name
  /// percent-decoded) and the exact bytes of the body.
  struct StoredUpload {
    std::string id;
    std::string name;
    std::string body;
    bool inline_image = false;
    bool animation = false;
    bool voice = false;
  };
  /// The stored files, one per id (a later upload of an id replaces its
  /// bytes in place, so repeated uploads keep the memory bounded), in the
  /// order their ids were first stored.
  [[nodiscard]] std::vector<StoredUpload> uploads() const;
  /// Stores the files (as their uploads would) and a message carrying them,
  /// announced like `deliver`. Its position.
  std::int64_t deliver_files(std::string_view conversation, std::string_view author, std::string content,
                             std::vector<StoredUpload> files);
  /// Upload requests received, refused and held ones included.
  [[nodiscard]] std::size_t upload_requests() const;
  /// Adds a fault to the uploads' own script (Status 429 scripts the
  /// service's "wait"; nothing is stored then).
  void fail_uploads(ChatFault fault);
  /// While on, every upload's answer waits for `release_upload`: a held
  /// answer is an upload in flight. Turning it off leaves held ones held.
  void hold_uploads(bool hold);
  /// The ids of the uploads held now, in arrival order.
  [[nodiscard]] std::vector<std::string> held_uploads() const;
  /// Answers the held upload of `id`: the file is stored and its record
  /// answered, or, with a `status`, that status with `{}` and nothing stored.
  /// False when no upload of `id` is held.
  bool release_upload(std::string_view id, std::optional<int> status = std::nullopt);
  /// The most upload answers held at the same time so far.
  [[nodiscard]] std::size_t most_uploads_held() const;
  // --- Attachment downloads: GET /api/v1/files/{id}/content and /api/v1/files/{id} ---
  // A stored file's bytes come in two chunks (application/octet-stream),
  // its record as the upload answered it; an unknown id is 404.
  /// Stores a file as an upload of `upload.id` would; its record's JSON.
  std::string store_file(StoredUpload upload);
  /// Adds a fault to the content answers' script: Status and Drop as for
  /// uploads; DropAfter sends the first chunk of the body and closes the
  /// connection mid-body; Delay delays the answer.
  void fail_downloads(ChatFault fault);
  /// Content requests received.
  [[nodiscard]] std::size_t download_requests() const;
  // --- Interface versions, change feed, details, activity ---
  /// The counters of the interface version the chat-sync transports carry
  /// (the last four stand for digests of 64 hexadecimal digits).
  enum class InterfaceCounter : std::uint8_t {
    Changes, Drafts, Reactions, Reading, Scheduled, Calls, Activity, Profiles, Avatars,
  };
  /// What a conversation's peer shows in the activity entries.
  struct PeerLive {
    std::string presence = "offline";  ///< "online", "idle", "dnd", "invisible" or "offline"
    bool typing = false;
  };
  /// A change of the direct-conversation change feed.
  struct MessageChange {
    std::string conversation;
    std::string kind;  ///< "message_deleted", "message_hidden", "history_hidden", "reaction_added", …
    std::int64_t message = 0;  ///< the position of the message concerned
    std::optional<std::int64_t> through = {};  ///< for "history_hidden"
  };
  /// Turns on the answers of the interface wait, the change feed, the
  /// message details and the thread activity (off, they answer 404 as
  /// before, so a screen test's chat sync stays out of its way).
  void serve_interface_routes();
  /// Moves one counter on and announces the new interface version: the
  /// held interface waits are answered and the latest subscription of the
  /// chat socket gets it.
  void bump_interface(InterfaceCounter counter);
  /// The conversation's peer state in every activity entry from now on;
  /// announced as a change of the activity digest.
  void set_peer_live(std::string_view conversation, PeerLive live);
  /// Announces the current interface version to the latest subscription of
  /// the chat socket: false while no subscription came in yet.
  bool push_interface();
  /// The same, only when the latest subscription has not had a version from
  /// the fake yet (pushed by this or by an announcement): a test that answers
  /// each new subscription never sends one twice, so no late duplicate holds
  /// the live marks on after the test stopped expecting updates.
  bool push_interface_to_new_subscription();
  /// Appends a change to the feed (a deletion also takes the message out of
  /// the history and the details; a hidden history hides the conversation's
  /// messages up to `through`) and announces it on the `changes` counter.
  /// Its feed position.
  std::int64_t add_change(MessageChange change);
  /// The next feed page also says `requires_snapshot`.
  void require_snapshot();
  /// The reactions the details of the message at `position` carry.
  void set_reactions(std::int64_t position, std::vector<std::pair<std::string, std::uint32_t>> reactions);
  /// The ids each details request asked for, per request.
  [[nodiscard]] std::vector<std::size_t> details_requests() const;
  /// Feed pages, activity pages and interface waits asked for.
  [[nodiscard]] std::vector<std::string> change_targets() const;
  [[nodiscard]] std::size_t activity_requests() const;
  [[nodiscard]] std::size_t interface_waits() const;
  /// Answers every held interface wait now with the current version, as
  /// its timeout would; the interface waits held open now.
  void answer_interface_waits();
  [[nodiscard]] std::size_t held_interface_waits() const;
  /// Interface versions pushed on the chat socket (counted per push).
  [[nodiscard]] std::size_t interface_pushes() const;
  // --- Forwarding: POST {thread}/messages/{id}/forward (200 with the copy's
  // id, or the destination's scripted status with `{}`) and GET or PUT
  // {thread}/forward-policy ({"blocked":…}, kept per thread; a bad body 400).
  // Threads are "dm/{key}" or "room/{id}"; destinations "dm:{key}" or "room:{id}". ---
  /// One forward request as it came in (refused ones too).
  struct ForwardRecord {
    std::string source;
    std::string message;
    std::string destination;
    std::string id;
    std::string comment;
    bool hide_author = false;
    bool hide_caption = false;
    bool save = false;
  };
  [[nodiscard]] std::vector<ForwardRecord> forwards() const;
  /// Forwards to `destination` answer `status` from now on (200: served).
  void set_forward_status(std::string destination, int status);
  /// The thread's forward ban, as a PUT would leave it (false unless set).
  void set_forward_blocked(std::string thread, bool blocked);
  [[nodiscard]] bool forward_blocked(std::string_view thread) const;
  /// The next `times` forward-policy requests answer `status` and change nothing.
  void fail_forward_policy(int status, std::size_t times = 1);
  /// Forward-policy requests received (GET and PUT, refused ones too).
  [[nodiscard]] std::size_t forward_policy_requests() const;

  // --- The history search: GET /api/v1/social/dm/{key}/search with q,
  // before, from_ms, until_ms, author, kind. The conversation's shown
  // messages whose content holds q (ASCII letters compared case-blind, other
  // bytes exactly) inside [from_ms, until_ms) and below `before`, newest
  // first, one page at a time; the author and kind are recorded, not applied ---
  /// One search request as the fake read it (q and author percent-decoded).
  struct SearchRequest {
    std::string conversation;
    std::string query;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> until_ms;
    std::optional<std::string> author;
    std::optional<std::string> kind;
  };
  [[nodiscard]] std::vector<SearchRequest> search_requests() const;
  // A hit whose message carries a stored file whose name holds the query
  // (ASCII case-blind; any file for an empty query) carries that name as
  // `matched_file` and matches whatever its text; "kind" "file" keeps only
  // such hits and "gif" only those whose file is an animation. The message
  // details list the message's file records.
  /// GET {thread}/materials counts the shown messages' files and links;
  /// without voices the answer leaves "voices" out.
  void set_material_voices(bool reported);
  [[nodiscard]] std::size_t material_requests() const;
  /// GET /api/v1/files/{id}/thumbnail answers a stored file's bytes when they
  /// are a JPEG, 404 otherwise; the requests so far.
  [[nodiscard]] std::size_t thumbnail_requests() const;
  /// Matches per page (50 unless set).
  void set_search_page_size(std::size_t size);
  /// The time stamp of a stored message (for period searches).
  void set_created_at(std::int64_t position, std::int64_t created_at_ms);

  // --- Drafts (routes DraftList and DraftPut; faults through `fail`) ---
  /// One draft as the service lists it, or one PUT as it came in.
  struct DraftRecord {
    std::string scope;      ///< "dm" or "room"
    std::string thread_id;  ///< the peer's account id (a dm) or the room id
    std::string content;
    std::int64_t updated_at_ms = 0;
    friend bool operator==(const DraftRecord&, const DraftRecord&) = default;
  };
  /// Stores a draft the list answers (a blank content removes it), as a
  /// PUT from another device would.
  void set_draft(DraftRecord draft);
  /// The drafts the list answers now, in scope and thread order.
  [[nodiscard]] std::vector<DraftRecord> drafts() const;
  /// Every PUT of a draft the fake took, in arrival order (a scripted fault
  /// answers before the PUT is taken).
  [[nodiscard]] std::vector<DraftRecord> draft_puts() const;
  /// The drafts lists asked for, scripted faults included.
  [[nodiscard]] std::size_t draft_list_requests() const;
  // --- Scheduled messages (routes Scheduled…; faults through `fail`). A
  // thread is "dm/{key}" or "room/{id}". POST {thread}/scheduled with "id",
  // "when" and "message" queues once per id (a repeat of an id answers 204
  // and adds nothing); GET lists the queue in order ([{"id","when",
  // "preview","failed"}]), GET …-count its length; GET {thread}/scheduled/{id}
  // answers {"content","when"}, PATCH with "content" and "when" changes it,
  // DELETE withdraws it; an unknown id is 404, a bad body 400 ---
  /// One waiting message as the fake keeps it.
  struct ScheduledRecord {
    std::string id = {};
    /// Milliseconds since the epoch; none: when the peer is online.
    std::optional<std::int64_t> at_ms = std::nullopt;
    std::string content = {};
    bool failed = false;
    friend bool operator==(const ScheduledRecord&, const ScheduledRecord&) = default;
  };
  /// Queues a message in `thread` as another device would.
  void add_scheduled(std::string thread, ScheduledRecord record);
  /// The thread's queue, in order.
  [[nodiscard]] std::vector<ScheduledRecord> scheduled(std::string_view thread) const;
  /// Requests received by a scheduled route (faulted ones too).
  [[nodiscard]] std::size_t scheduled_requests(ChatRoute route) const;
  // --- Who reacted: GET /api/v1/social/dm/{key}/messages/{id}/reaction-people?emoji=… ---
  /// The people (names, and whether the list was cut) the fake answers for
  /// `emoji` on the message with id `message`; other asks answer 404.
  void set_reaction_people(std::string message, std::string emoji, std::vector<std::string> names, bool more);
  /// Reaction-people requests received.
  [[nodiscard]] std::size_t reaction_people_requests() const;
  // --- Voice messages (routes VoicePolicy and VoiceNeighbors; faults through
  // `fail`, a Stall holding the policy answer until the server's
  // release_stalls()). The policy answers {"blocked":…} per conversation;
  // the neighbours of the message at `position` are the conversation's
  // nearest shown messages before and after it that hold a voice file
  // (an upload or stored file marked `voice`), each with its position,
  // author, time and that file's record, null when there is none; an
  // unknown conversation is 404, a position that is not a number 400 ---
  /// The peer's voice-message policy of `conversation` (allowed unless set).
  void set_voice_blocked(std::string_view conversation, bool blocked);
  /// Stores `file` as a voice file and a message by `author` holding it,
  /// announced as a change; the message's position.
  std::int64_t deliver_voice(std::string_view conversation, std::string_view author, StoredUpload file);
  /// Requests received by the voice routes (faulted ones too).
  [[nodiscard]] std::size_t voice_policy_requests() const;
  [[nodiscard]] std::size_t voice_neighbor_requests() const;

  // --- Communities: GET /api/v1/capabilities (once set), GET /api/v1/communities
  // (pages of `set_community_page_size`, "items"/"next_after"), GET
  // /api/v1/communities/{id} with its /categories, /rooms and /members pages,
  // GET …/{id}/voice, GET …/{id}/voice/wait (held until the community's voice
  // changes, `release_voice_waits` or 21 s pass), GET …/{id}/avatar, GET
  // /api/v1/social/guilds/{id}/notifications, PUT
  // /api/v1/social/rooms/{id}/notification-preference and PUT
  // /api/v1/communities/{id}/notification-preference {"muted"} (the listing
  // then shows the community muted or not); and the management writes
  // (`CommunityCreate` to `Leave` below), each stored so the next listing
  // and details load answer what it did ---
  /// One listed community, as the fake answers it.
  struct CommunityRecord {
    std::string id;  ///< a lower-case UUID text
    std::string name;
    std::string role = "member";
    std::int64_t revision = 1;
    std::int64_t members = 3;
    std::int64_t visible_rooms = 2;
    std::int64_t in_voice = 0;
    bool summary = true;
    std::optional<std::string> avatar_id = {};
    std::optional<std::int64_t> delete_at_ms = {};
    bool is_public = false;
    bool notifications_muted = false;
    std::string description = {};
    std::optional<bool> block_voice_messages = {};
    /// The header style a settings write gave, as its JSON; empty: none.
    std::string header_style = {};
    /// The owner's account id; empty: an account of the service's own.
    std::string owner_id = {};
  };
  /// One category of a community's details.
  struct CategoryRecord {
    std::string id;  ///< a lower-case UUID text
    std::string name;
    std::int32_t position = 0;
  };
  /// One person in a voice room's running call.
  struct VoiceRoomRecord {
    std::string room_id;
    std::string call_id;
    std::uint64_t elapsed_seconds = 0;
    std::vector<std::string> participants;  ///< account ids
  };
  /// The community routes, for scripted faults.
  enum class CommunityRoute : std::uint8_t {
    List,
    Details,
    Voice,
    VoiceWait,
    Avatar,
    Notifications,
    RoomPreference,
    RoomHistory,
    RoomSend,
    RoomRead,
    RoomPreferenceGet,
    InvitationJoin,
    PublicJoin,
    RoomLayout,      ///< PUT /api/v1/rooms/{id}/layout (204)
    CategoryUpdate,  ///< PUT /api/v1/communities/{id}/categories/{category} (the category back)
    Invitations,     ///< GET /api/v1/communities/{id}/invitations (one page)
    Bans,            ///< GET /api/v1/communities/{id}/bans (one page)
    /// GET /api/v1/rooms/{id}/permissions; PATCH of it with [{"role", "rule"}]
    /// (a null rule drops the role's), PUT …/permissions/{role} with
    /// {"view", "send"} and DELETE of it, each stored (204; 404 unknown room)
    Permissions,
    Profile,         ///< GET /api/v1/account/profile and …/avatar
    /// DELETE /api/v1/sessions/{id} (204): a stored session leaves the list;
    /// once sessions are stored, an unknown id answers 404
    SessionRevoke,
    RoomDetails,     ///< POST /api/v1/social/room/{id}/message-details
    /// DELETE …/{id}/members/{account} and PUT or DELETE …/{id}/bans/{account}
    /// (204), PUT …/{id}/members/{account}/role {"role"} (the member): the
    /// member and ban lists follow them
    MemberChange,
    /// POST …/{id}/invitations: the asked id with a short code (the same
    /// code again for a repeated id), 0 uses, its end "expires_in_hours"
    /// from now; a new one joins the community's invitation list, and its
    /// code joins the community, one use each, until used up or ended (410)
    InvitationCreate,
    /// DELETE …/{id}/invitations/{invitation}: out of the list (204; 404 unknown)
    InvitationRevoke,
    AvatarUpload,      ///< PUT …/{id}/avatar (204), DELETE removes the picture (204)
    CommunityMute,     ///< PUT …/{id}/notification-preference {"muted"} (204; the listing follows it)
    /// PATCH /api/v1/account/profile: the string fields given replace the
    /// profile's, and the profile is answered (404 until set)
    ProfileUpdate,
    OwnAvatar,  ///< PUT (the JPEG bytes become the picture) and DELETE of /api/v1/account/profile/avatar (204)
    /// POST /api/v1/communities: a listed community of the asked id, owned
    /// by the own account (the one made before answers a repeated id)
    CommunityCreate,
    /// PUT /api/v1/communities/{id}: name, description and the voice-message
    /// block replaced, the community answered (404 unlisted)
    CommunityUpdate,
    /// POST …/{id}/rooms: a room of the asked id, kind, name and layout (the
    /// one made before answers a repeated id; 404 unlisted)
    RoomCreate,
    /// PUT /api/v1/rooms/{id} and …/configuration: name, topic, privacy and,
    /// with a layout, category and user limit replaced (204; 404 unknown)
    RoomUpdate,
    RoomDelete,      ///< DELETE /api/v1/rooms/{id} (204; 404 unknown)
    CategoryCreate,  ///< POST …/{id}/categories: stored and answered (404 unlisted)
    CategoryDelete,  ///< DELETE …/{id}/categories/{category}: its rooms lose it (204; 404 unknown)
    /// DELETE …/{id}/members/{own account}: the community leaves the listing (204)
    Leave,
    /// POST /api/v1/account/email/change {"new_email", "current"}: the next
    /// scripted answer (`script_email_change`), else 204; a 204 makes the
    /// address the one a confirmation moves the profile to
    EmailChange,
    /// POST /api/v1/account/email/confirm {"code"}: with the code set by
    /// `set_email_code` the profile takes the address and is answered, any
    /// other code 401
    EmailConfirm,
    /// POST …/{id}/lifecycle/{delete|restore}/email: a new challenge
    /// {"challenge":"lifecycle-N"} (404 unlisted)
    LifecycleCode,
    /// POST …/{id}/lifecycle/{delete|restore} with a proof: the code
    /// `k_lifecycle_code` (by mail only with the last challenge) or the
    /// password `k_lifecycle_password` passes, anything else is 400; a
    /// deletion schedules the community's end seven days from now, a restore
    /// clears it; the revision goes up and both are answered (404 unlisted)
    LifecycleChange,    /// POST /api/v1/rooms/{id}/call {"key"}: the own account joins the
    /// room's call in slot 0, the key answered back (the call routes of a
    /// room without `set_room_call` stay unrouted)
    RoomCallJoin,
    /// POST …/call/{key} of a joined key: the own entry and the others of
    /// `set_room_call` in slots 1, 2, … (404 for another key)
    RoomCallSync,
    RoomCallLeave,  ///< DELETE …/call/{key} (204)
    RoomCallRelay,  ///< …/call/{key}/relay (404: no relay)
    /// GET /api/v1/sessions: the stored sessions in order, `set_session_page_size`
    /// a page, "next" the last one's id while more follow, `after` resuming
    /// behind that id (an unknown one answers an empty last page)
    Sessions,
    /// GET /api/v1/social/voice-message-privacy {"blocked"} (false until
    /// set); a PUT of {"blocked"} stores it and answers it
    VoicePrivacy,
    /// GET /api/v1/account/inactivity {"days"} (548 until set); a PUT of
    /// {"days"} stores it, whatever the count, and answers it
    Inactivity,
  };
  /// GET /api/v1/capabilities answers these features (value 1) from now on.
  void set_capabilities(std::vector<std::string> features);
  /// Adds or replaces a community (by id) in the listing.
  void put_community(CommunityRecord community);
  /// Takes a community out of the listing (its voice and picture stay).
  void remove_community(std::string_view id);
  void set_community_page_size(std::size_t size);
  /// The community's running calls: a new voice version, held waits answered.
  void set_voice(std::string_view community, std::vector<VoiceRoomRecord> rooms);
  /// Answers every held voice wait with the current state.
  void release_voice_waits();
  /// One person of a voice room's call besides the own account.
  struct RoomCallMember {
    std::string account_id;
    std::string name;
    bool muted = false;
    bool deafened = false;
    bool screen_sharing = false;
  };
  /// Room `room` has the running call `call_id` with `others` in it: the
  /// `RoomCallJoin` to `RoomCallRelay` routes answer for it.
  void set_room_call(std::string_view room, std::string call_id, std::vector<RoomCallMember> others);
  /// A sync of the room's call that carries an offer gets the answerer's
  /// answer (a room media server's); the same offer again gets the same
  /// answer without asking. None: no answer.
  using RoomAnswerer = std::function<std::optional<std::string>(std::string_view offer)>;
  void set_room_answerer(std::string_view room, RoomAnswerer answerer);
  /// The relay the room call's relay route grants (without one it answers 404).
  struct RoomRelay {
    std::string server;  ///< "127.0.0.1:3478"
    std::string username;
    std::string password;
    bool relay_only = true;
  };
  void set_room_relay(std::string_view room, std::optional<RoomRelay> relay);
  /// Whether the room call's joins grant screen sharing (not by default).
  void set_room_screen(std::string_view room, bool screen);
  /// The picture bytes of a community (its avatar route answers 404 without).
  void set_community_avatar(std::string_view community, std::string bytes);
  /// Adds a fault to a community route's script.
  void fail_community(CommunityRoute route, ChatFault fault);
  /// Requests received by a community route (faulted ones too).
  [[nodiscard]] std::size_t community_requests(CommunityRoute route) const;
  /// The listing as stored now (created, renamed and left communities included).
  [[nodiscard]] std::vector<CommunityRecord> listed_communities() const;
  /// Adds or replaces a category (by id) of a community's details.
  void put_category(std::string_view community, CategoryRecord category);
  /// The community's categories as stored now, in the order they were made.
  [[nodiscard]] std::vector<CategoryRecord> categories(std::string_view community) const;
  /// The picture bytes of a community (set or uploaded); none without.
  [[nodiscard]] std::optional<std::string> community_avatar(std::string_view community) const;
  /// Voice waits held now.
  [[nodiscard]] std::size_t held_voice_waits() const;
  /// The room notification modes PUT so far, as "room-id=mode".
  [[nodiscard]] std::vector<std::string> room_preferences() const;
  // --- Room chats: the rooms and members of the details (GET …/{id}/rooms
  // and /members), GET /api/v1/rooms/{id}/messages (at most
  // `set_room_page_size` messages below `before`, oldest first), POST of a
  // message there (stored once per `client_message_id`, the stored one
  // answered again for a repeat), PUT …/{id}/read (recorded), POST of
  // /api/v1/social/room/{id}/message-details (the listed ids' stored
  // messages, unedited, without reactions or files), GET of
  // /api/v1/social/rooms/{id}/notification-preference, POST
  // /api/v1/community-membership {"invitation"} and POST
  // /api/v1/communities/{id}/join ---
  struct RoomRecord {
    std::string id;  ///< a lower-case UUID text
    std::string community;
    std::string name;
    bool voice = false;
    bool can_send = true;
    std::int64_t unread = 0;
    std::int64_t read_through = 0;
    std::int64_t visible_after = 0;
    /// The room's place in the list; a room layout PUT moves it.
    std::optional<std::int32_t> position{};
    std::optional<std::string> category{};  ///< a category id of its community
    std::optional<std::uint16_t> voice_limit{};
    bool is_private = false;
    std::string topic{};
  };
  struct MemberRecord {
    std::string account_id;
    std::optional<std::string> display_name;
    std::string role = "member";
  };
  struct StoredRoomMessage {
    std::string id;
    std::string client_message_id;
    std::string author_id;
    std::string content;
    std::int64_t position = 0;
    std::int64_t created_at_ms = 0;
    /// The ids of the stored files the message carries; its details list their records.
    std::vector<std::string> attachments;
  };
  /// Adds or replaces a room (by id) of its community's details.
  void put_room(RoomRecord room);
  /// Takes a room out of its community's details.
  void remove_room(std::string_view room);
  /// The community's rooms as stored now, in the order they were made.
  [[nodiscard]] std::vector<RoomRecord> community_rooms(std::string_view community) const;
  void set_members(std::string_view community, std::vector<MemberRecord> members);
  /// Appends a message by `author` at the room's next position; its position.
  std::int64_t add_room_message(std::string_view room, std::string_view author, std::string content);
  void set_room_page_size(std::size_t size);
  [[nodiscard]] std::vector<StoredRoomMessage> room_messages(std::string_view room) const;
  /// The read marks PUT so far, as "room-id=position".
  [[nodiscard]] std::vector<std::string> room_reads() const;
  /// The room's notification preference answered ("all", "mentions", "muted").
  void set_room_preference(std::string_view room, std::string mode);
  /// An invitation code into `community` (listed or not), leading to `room`.
  void add_invitation(std::string code, std::string community, std::optional<std::string> room);
  /// A public community that `…/join` answers (also listed after the join).
  void add_joinable(CommunityRecord community);
  /// The room layouts and category updates PUT so far, in order, as
  /// "<path> <body>" (faulted ones too); member changes, invitations and
  /// pictures as "<method> <path>".
  [[nodiscard]] std::vector<std::string> community_layout_changes() const;
  // --- Management lists and the account: GET /api/v1/communities/{id}/invitations
  // and …/bans (one page, "items", "next_after" null; 404 for an unlisted
  // community), GET /api/v1/rooms/{id}/permissions (the array as set or as
  // changed since; 404 for an unknown room), GET /api/v1/account/profile (404 until set) and
  // …/profile/avatar (404 without a picture), DELETE /api/v1/sessions/{id}
  // (204, recorded) ---
  struct InvitationRecord {
    std::string id;  ///< a lower-case UUID text
    std::optional<std::uint16_t> max_uses = {};
    std::int32_t uses = 0;
    std::optional<std::int64_t> expires_at_ms = {};
  };
  struct BanRecord {
    std::string account_id;
    std::optional<std::string> username = {};
    std::optional<std::string> display_name = {};
  };
  struct PermissionRecord {
    std::string role;  ///< "owner", "admin", "moderator" or "member"
    bool view = false;
    bool send = false;
  };
  struct ProfileRecord {
    std::string username;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> picture = {};
    std::string bio = {};
    /// YYYY-MM-DD; none leaves the key out.
    std::optional<std::string> birthday = {};
    /// Empty leaves the key out.
    std::string email = {};
    /// The featured communities' ids: a PATCH's "featured_servers" replaces
    /// them; the answer describes the listed ones.
    std::vector<std::string> featured_servers = {};
    bool has_password = true;
    bool totp_enabled = false;
  };
  /// One scripted answer of the e-mail change: the status and the
  /// `Retry-After` header's value (none: no header).
  struct EmailAnswer {
    int status = 204;
    std::optional<std::string> retry_after = {};
  };
  /// Queues answers of the e-mail change route, taken one per request.
  void script_email_change(std::vector<EmailAnswer> answers);
  /// The code that confirms an e-mail change ("123456" until set).
  void set_email_code(std::string code);
  /// The bodies of the e-mail change and confirmation requests, in order.
  [[nodiscard]] std::vector<std::string> email_requests() const;
  /// The proofs a lifecycle step accepts.
  static constexpr std::string_view k_lifecycle_code = "123456";
  static constexpr std::string_view k_lifecycle_password = "пароль-владельца";
  /// The bodies of the lifecycle steps so far, as "<action> <body>".
  [[nodiscard]] std::vector<std::string> lifecycle_bodies() const;
  void set_invitation_list(std::string_view community, std::vector<InvitationRecord> invitations);
  void set_bans(std::string_view community, std::vector<BanRecord> bans);
  void set_room_permissions(std::string_view room, std::vector<PermissionRecord> permissions);
  /// The community's members, bans and invitations, and the room's rules, as
  /// stored now.
  [[nodiscard]] std::vector<MemberRecord> community_members(std::string_view community) const;
  [[nodiscard]] std::vector<BanRecord> community_bans(std::string_view community) const;
  [[nodiscard]] std::vector<InvitationRecord> community_invitations(std::string_view community) const;
  [[nodiscard]] std::vector<PermissionRecord> room_permissions(std::string_view room) const;
  /// The signed-in account's profile (its id the service's own account).
  void set_profile(ProfileRecord profile);
  /// The bodies of the profile PATCHes so far (faulted ones too).
  [[nodiscard]] std::vector<std::string> profile_patches() const;
  /// The own picture's changes so far, as "PUT <bytes>" or "DELETE" (faulted ones too).
  [[nodiscard]] std::vector<std::string> own_avatar_changes() const;
  /// The session ids DELETEd so far.
  [[nodiscard]] std::vector<std::string> revoked_sessions() const;
  /// One signed-in device the sessions list answers.
  struct SessionRecord {
    std::string id;  ///< a lower-case UUID text
    std::string device;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    bool is_current = false;
  };
  void set_sessions(std::vector<SessionRecord> sessions);
  /// The sessions stored now (ended ones gone).
  [[nodiscard]] std::vector<SessionRecord> sessions() const;
  /// Sessions per list page (50 until set).
  void set_session_page_size(std::size_t size);
  /// The account's refusal of incoming voice messages, as stored now.
  void set_voice_messages_refused(bool refused);
  [[nodiscard]] bool voice_messages_refused() const;
  /// The bodies of the voice-message privacy PUTs so far (faulted ones too).
  [[nodiscard]] std::vector<std::string> voice_privacy_writes() const;
  /// The days of inactivity after which the account goes, as stored now.
  void set_inactivity_days(std::int64_t days);
  [[nodiscard]] std::int64_t inactivity_days() const;
  /// The bodies of the inactivity PUTs so far (faulted ones too).
  [[nodiscard]] std::vector<std::string> inactivity_writes() const;
  // --- Reading state of a conversation, once a test sets one: GET {dm}/reading
  // (read through, first unread and unread count of its shown messages, the
  // user's own never unread, the mark; with "window_before" when the anchor, "from" or else the first
  // unread message, lies before the newest page), PUT {dm}/reading with "position" and "expected" (409 when the
  // expected mark is not the current one), PUT {dm}/read (of any listed
  // conversation: the first one starts its state, read through there); and
  // PUT of /api/v1/social/reaction-inbox, recorded ---
  void set_reading(std::string_view conversation, std::int64_t read_through,
                   std::optional<std::int64_t> marked = std::nullopt);
  struct ReadPut {
    std::string conversation;
    std::int64_t position = 0;
    friend bool operator==(const ReadPut&, const ReadPut&) = default;
  };
  struct MarkPut {
    std::string conversation;
    std::optional<std::int64_t> position;
    std::optional<std::int64_t> expected;
    friend bool operator==(const MarkPut&, const MarkPut&) = default;
  };
  [[nodiscard]] std::vector<ReadPut> read_puts() const;
  [[nodiscard]] std::vector<MarkPut> mark_puts() const;
  [[nodiscard]] std::size_t reading_gets() const;
  /// The bodies of the reaction-inbox PUTs, in arrival order.
  [[nodiscard]] std::vector<std::string> reaction_acknowledgements() const;

  // --- The account: GET /api/v1/account/preferences answers the record last
  // PUT or set (404 until `serve_account_preferences`), PUT stores the body
  // as the record (204); DELETE /api/v1/session ends the session (204). Each
  // is counted. ---
  /// From now on the preferences routes answer, starting from `record` (the
  /// whole answer, {"updated_at_ms":…,"preferences":{…}}).
  void serve_account_preferences(std::string record);
  /// The stored record: the last body PUT, or the one set.
  [[nodiscard]] std::optional<std::string> account_preferences() const;
  /// Requests of the preferences route with `method` ("GET" or "PUT").
  [[nodiscard]] std::size_t account_preference_requests(std::string_view method) const;
  /// DELETE /api/v1/session requests so far.
  [[nodiscard]] std::size_t session_deletes() const;

  // --- The GIF catalog. GET /api/v1/gifs?q=…&view=…&offset=… answers pages
  // of 60 in the order the GIFs were added: "view" "saved" keeps the saved
  // ones, "recent" those attached so far (latest first), a non-empty "q"
  // those whose tags hold each of its words. POST /api/v1/gifs/{id}
  // {"id":file} answers 204 and stores the GIF's clip as that file (an
  // animation, so a message can carry it); PUT {"saved":…} and POST
  // …/report {"reason","comment"} answer 204 and are recorded.
  // GET …/{id}/preview?chat=…&motion=true answers the clip (also for an
  // attached file's id) with its content type, GET /api/v1/files/{id}/thumbnail
  // the still; an unknown id is 404. The animated-emoji manifest
  // (GET /api/v1/emoji/animated/manifest) lists the set animated emoji,
  // served by GET /api/v1/emoji/animated/{key}; without any it is 404. ---
  struct CatalogGif {
    std::string id;  ///< a lower-case UUID text
    /// Words a search matches (a query's words must all be among them).
    std::string tags = {};
    bool is_public = true;
    bool saved = false;
    /// Title, author and https source and license addresses; none when the title is empty.
    std::string title = {};
    std::string author = {};
    std::string source_url = {};
    std::string license_url = {};
    std::string still = {};
    std::string clip = {};
    std::string clip_type = "image/webp";
  };
  /// The routes of the catalog, for delays and faults.
  enum class GifRoute : std::uint8_t { Catalog, Attach, Save, Report, Preview, Thumbnail };
  /// One recorded request of a GIF write route.
  struct GifWrite {
    std::string gif;
    std::string body;
  };
  void add_catalog_gif(CatalogGif gif);
  /// Every answer of `route` waits this much real time from now on.
  void set_gif_delay(GifRoute route, std::chrono::milliseconds delay);
  /// The next `times` requests of `route` answer `status` with `{}`.
  void fail_gif(GifRoute route, int status, std::size_t times = 1);
  /// Requests of `route` received (faulted ones too).
  [[nodiscard]] std::size_t gif_requests(GifRoute route) const;
  /// The attach, save and report requests, in arrival order.
  [[nodiscard]] std::vector<GifWrite> gif_writes(GifRoute route) const;
  /// The WebP file of animated emoji `key`, listed in the manifest.
  void set_animated_emoji(std::string key, std::string webp);

  struct State;
  struct Communities;
  struct Gifs;

 private:
  std::shared_ptr<State> m_state;
  std::shared_ptr<Communities> m_communities;
  std::shared_ptr<Gifs> m_gifs;
};

}  // namespace veska::testing
