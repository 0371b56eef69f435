#pragma once

/// The answers of the per-thread and social endpoints of the message API,
/// the bodies they send, and the checks the answers must pass before an
/// operation hands them on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/forwarding.hpp"
#include "veska/client_core/message_actions/message_preview.hpp"
#include "veska/client_core/message_actions/reaction.hpp"
#include "veska/client_core/message_actions/reaction_feed.hpp"
#include "veska/client_core/message_actions/schedule_time.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

using protocol::Position;
using protocol::Uuid;

/// The refusal text of every message or social answer that breaks a rule.
inline constexpr const char* k_bad_messaging_answer = "Некорректный ответ сервера переписки";

/// The base path of a thread's endpoints: "/api/v1/social/dm/<key>" or
/// "/api/v1/social/room/<id>", without a trailing slash.
std::string thread_path(const ForwardThread& thread);

/// Where the user stands in one thread.
struct ReadingState {
  Position read_through;
  std::optional<Position> first_unread;
  std::uint64_t unread_count = 0;
  std::optional<Position> window_before;
  std::optional<Position> marked;
  std::vector<MessagePin> pins;
  bool can_share_pin = false;
  std::optional<Position> next_mention;
  std::uint64_t unread_mentions = 0;
  std::optional<Position> latest_mention;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ReadingState&, const ReadingState&) = default;
};

/// The first unread and the mentions lie after the read position, the first
/// unread is given exactly when something is unread, and the window ends
/// after its anchor (`from` when given, else the first unread).
bool reading_state_ok(const ReadingState& state, std::optional<Position> from);

/// The current decorations of one message.
struct Decorations {
  Uuid id;
  Position position;
  bool edited = false;
  bool read = false;
  bool link_preview = true;
  dm::MessageExtras extras;
  std::optional<Forwarded> forwarded;
  std::optional<ForwardPolicy> forwarding_notice;
  std::optional<MessagePreview> reply;
  std::optional<std::uint32_t> quote_excerpt_start;
  std::vector<Reaction> reactions;
  std::vector<dm::Attachment> attachments;
  bool legacy_saved_media = false;
  /// The places in `attachments` of the records that fail
  /// `Attachment::is_valid`, rising (filled by `mark_unreadable_attachments`,
  /// not read from the answer). They stay in their places so that the others
  /// keep their numbers; nothing may be fetched or saved by such a record.
  std::vector<std::size_t> unreadable_attachments;

  static const protocol::json::RecordDesc& json_record();
  /// Whether attachment `index` is one of `unreadable_attachments`.
  [[nodiscard]] bool attachment_unreadable(std::size_t index) const;
  friend bool operator==(const Decorations&, const Decorations&) = default;
};

/// Ids asked for in one message-details request at most.
inline constexpr std::size_t k_details_batch = 100;
/// Answer bytes allowed per id of a message-details request.
inline constexpr std::size_t k_details_bytes_per_id = 114688;

/// A non-zero position, at most 10 attachments, at most 64 reactions each
/// counted at least once with an emoji of at most 64 bytes. An attachment
/// record that fails its own checks does not make the message wrong: it is
/// marked by `mark_unreadable_attachments`.
bool decorations_ok(const Decorations& decorations);

/// Notes the attachments of `decorations` that fail `Attachment::is_valid`.
void mark_unreadable_attachments(Decorations& decorations);

/// The answer of a single-message request.
struct MessageDetails {
  MessagePreview message;
  std::optional<Quote> reply;
  std::vector<Reaction> reactions;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const MessageDetails&, const MessageDetails&) = default;
};

/// The answer is the message asked for, at a non-zero position.
bool message_details_ok(const MessageDetails& details, const Uuid& message);

/// A kind of content to search for.
enum class SearchKind : std::uint8_t { File, Image, Gif, Link, Mention };
const protocol::json::EnumDesc& json_enum(protocol::json::Tag<SearchKind>);
std::string_view search_kind_name(SearchKind kind);

/// Narrows a search to a sender (by username) and a kind of content.
struct SearchFilter {
  std::optional<std::string> author;
  std::optional<SearchKind> kind;
};

/// One page of search results, newest first.
struct SearchPage {
  std::vector<MessagePreview> messages;
  std::optional<Position> next_before;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

/// At most 50 matches with non-zero positions falling below `before`, made
/// in [from_ms, until_ms), and a `next_before` only on a non-empty page,
/// equal to the oldest match.
bool search_page_ok(const SearchPage& page, std::optional<Position> before, std::optional<std::int64_t> from_ms,
                    std::optional<std::int64_t> until_ms);

/// One forwarding of a message to one destination.
struct ForwardRequest {
  Uuid id;
  ForwardThread destination;
  bool hide_author = false;
  bool hide_caption = false;
  std::string comment;
  bool save = false;

  /// `{"id":…,"destination":{…},"hide_author":…,"hide_caption":…,"comment":…[,"save":true]}`
  std::string body() const;
};

/// How many media items of each kind a thread or community holds.
struct Counts {
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t files = 0;
  std::uint64_t links = 0;
  std::uint64_t audio = 0;
  std::optional<std::uint64_t> voices;  ///< none: not reported
  std::uint64_t gifs = 0;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Counts&, const Counts&) = default;
};

/// One page of the reaction inbox.
struct ReactionInbox {
  Position after;
  bool more = false;
  std::vector<ReactionThreadState> threads;
  std::vector<MentionThreadState> mentions;
  std::vector<ReactionNotice> arrivals;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ReactionInbox&, const ReactionInbox&) = default;
};

/// The cursor never moves back (and moves on while `more`), every thread
/// state points at a real unread reaction, and arrivals come only after a
/// cursor, each within (sent cursor, answer cursor].
bool reaction_inbox_ok(const ReactionInbox& inbox, std::optional<Position> after);

/// Who reacted to a message with one emoji.
struct ReactionPeople {
  std::vector<std::string> names;
  bool more = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ReactionPeople&, const ReactionPeople&) = default;
};

/// The voice messages before and after a voice message.
struct VoiceNeighbors {
  std::optional<VoiceNeighbor> previous;
  std::optional<VoiceNeighbor> next;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const VoiceNeighbors&, const VoiceNeighbors&) = default;
};

/// The service's preview of a web link; the image is Base64 text as sent.
struct LinkPreviewResponse {
  std::string site_name;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> image_base64;
  std::optional<std::string> image_media_type;
  std::optional<std::uint32_t> image_width;
  std::optional<std::uint32_t> image_height;
  bool video = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const LinkPreviewResponse&, const LinkPreviewResponse&) = default;
};

/// Peers asked for (and accepted) in one activity page.
inline constexpr std::size_t k_activity_peers = 50;

/// One message queued for later delivery.
struct ScheduledMessage {
  Uuid id;
  ScheduleTime when;
  std::string preview;
  bool failed = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ScheduledMessage&, const ScheduledMessage&) = default;
};

/// A scheduled message opened for editing.
struct EditSchedule {
  std::string content;
  ScheduleTime when;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const EditSchedule&, const EditSchedule&) = default;
};

}  // namespace veska::client_core::message_actions
