#pragma once

/// The per-chat state of the composers and what the view keeps of loaded
/// messages beyond their rows: the reply and quote targets, hints, edits, the
/// upload marks, the scheduled queue page and each chat's live activity.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/message_actions/forwarding.hpp"
#include "veska/desktop/chat_preview/message_reaction.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/chat_preview/records/message_tools.hpp"
#include "veska/quirn/image.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

// --- The composer operations' records (until the per-chat record grows them) ---

/// The three option bytes the attachment dialog was opened with.
struct AttachDialogOptions {
  std::uint8_t photo_only = 0;
  std::uint8_t as_document = 0;
  std::uint8_t add_to_dialog = 0;
  friend bool operator==(const AttachDialogOptions&, const AttachDialogOptions&) = default;
};

/// The message a composer answers: its server id (none for a message of the
/// local example), its position and the author and excerpt texts of the reply bar.
struct ReplyTarget {
  std::optional<protocol::Uuid> message_id;
  std::uint64_t position = 0;
  std::string author;
  std::string excerpt;
  friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

/// The fragment of the replied message a reply quotes, with its byte offset
/// in that message's text when known.
struct QuoteFragment {
  std::optional<std::uint64_t> start;
  std::string text;
  friend bool operator==(const QuoteFragment&, const QuoteFragment&) = default;
};

/// What the view keeps of one message beyond its row: the reply it answers,
/// the extras it went out with, its attachments and its state flags.
struct LoadedMessage {
  std::optional<ReplyTarget> reply_target;
  client_core::dm::MessageExtras extras;
  std::optional<AttachmentItem> first_attachment;
  std::vector<AttachmentItem> more_attachments;
  /// The link preview shown with the message belongs to its text.
  bool link_preview = false;
  // --- What the message details add and what the message row reads ---
  /// The quoted excerpt's byte offset in the answered message, when known.
  std::optional<std::uint64_t> quote_start;
  /// The forwarding notice the message came with.
  std::optional<client_core::message_actions::Forwarded> forwarded;
  /// A copy of the row's text while the message shows its link preview.
  std::optional<std::shared_ptr<const std::string>> link_text;
  /// Emoji text → its reaction (count, whether one is the user's own),
  /// walked in byte order of the emoji; emoji → the people shown.
  std::map<std::string, message_list::MessageReaction> reactions;
  std::map<std::string, std::vector<client_core::message_actions::ReactionActor>> reaction_people;
  bool edited = false;
  bool read = false;
  bool link_preview_suppressed = false;
  bool forwarding_notice = false;
  bool legacy_saved_media = false;
  /// The message is drawn as a centred caption pill and nothing else.
  bool centred_caption = false;
};

// --- The composer surface ---
/// A voice message being recorded, as the recording bar draws it: its chat,
/// its start, whether it is locked (goes on without holding) and the
/// recorder's newest levels (0 to 1, newest last). The recorder writes it;
/// until the recorder exists only tests do.
struct ComposerRecording {
  std::size_t chat = 0;
  quirn::Instant started_at{};
  bool locked = false;
  std::vector<float> levels;
};

// --- Sending through the server ---
/// An open edit of a sent message, in the edit input that stands in for the
/// chat's composer.
struct MessageEditState {
  /// The message being edited (its position) and its server id.
  std::uint64_t position = 0;
  protocol::Uuid message_id{};
  /// The edit text the edit started with: saving compares against it.
  std::string original_text;
  /// The extras the loaded message had (absent when it had none or is not loaded).
  std::optional<client_core::dm::MessageExtras> extras;
  /// The message was shown without a link preview (or is not loaded);
  /// otherwise `preview_link` holds the first link of its text.
  bool shown_without_preview = true;
  std::optional<std::string> preview_link;
  /// 0 files, 1 pictures (every current attachment is inline), 2 text only.
  std::uint8_t attachment_kind = 2;
  std::vector<AttachmentItem> current_attachments;
  /// Absent until replacement files were applied: these replace the current ones.
  std::optional<std::vector<AttachmentItem>> replacement_attachments;
  /// The pending replacement dialog or preparation; nil: none.
  protocol::Uuid replacement_request{};
  /// "edit-message-" and the position.
  quirn::Entity<ui::TextInput> input;
  // --- The composer surface ---
  /// The link the edit composer's card shows, chosen with the next-link
  /// button, and the link whose card the user dismissed while editing.
  std::optional<std::string> chosen_link;
  std::optional<std::string> dismissed_link;
};
/// Where the upload of one attachment stands; a finished one since when
/// (the network runtime's monotonic clock).
struct UploadMark {
  enum class Status : std::uint8_t { Running, Failed, Finished };
  Status status = Status::Running;
  runtime::Clock::SteadyTime finished_at{};
  friend bool operator==(const UploadMark&, const UploadMark&) = default;
};
/// An upload mark's key: the attachment id and the job's inline flag.
using UploadMarkKey = std::pair<protocol::Uuid, bool>;

/// An open edit of a scheduled message: the time it will be saved with, its
/// id, its own input `scheduled-edit-<id>` with the subscription of its
/// events, and whether its save runs (then it can neither close nor change
/// its time).
struct ScheduledEdit {
  client_core::message_actions::ScheduleTime when = client_core::message_actions::ScheduleTime::when_online();
  protocol::Uuid id = {};
  quirn::Entity<ui::TextInput> input = {};
  std::optional<quirn::Subscription> subscription = std::nullopt;
  bool saving = false;
};
/// The open scheduled queue page of one chat. Its focus handle is the
/// page instance's identity: answers asked for by an earlier instance are
/// dropped.
struct ScheduledQueue {
  std::vector<client_core::message_actions::ScheduledMessage> messages = {};
  quirn::FocusHandle focus;
  std::size_t chat = 0;
  std::optional<std::string_view> error = std::nullopt;
  /// A row's edit fetch or cancel runs.
  bool busy = false;
  /// A list request runs; a list answer came for this instance.
  bool loading = false;
  bool loaded = false;
};

/// The per-chat state of a composer: its error and hint, the message being
/// edited or answered, and the attachments waiting to be sent.
struct ConversationTools {
  /// An owned text: an action's error may carry the server's own words.
  std::optional<std::string> error;
  /// Moves on with every error shown; a hiding timer of an older one finds
  /// a newer value and leaves the line alone.
  std::uint64_t error_generation = 0;
  std::optional<std::string> hint;
  std::uint64_t hint_generation = 0;
  // --- Conversation hints ---
  /// What a hint carries besides its text (a saved file's path and a word):
  /// it goes with the hint.
  std::optional<HintValue> hint_value;
  std::optional<std::uint64_t> edit_target;
  std::optional<ReplyTarget> reply_target;
  std::vector<AttachmentItem> pending_attachments;
  bool uploading = false;
  /// The edit input of a sent message: the chat's composer while it is set.
  std::optional<quirn::Entity<ui::TextInput>> override_input;
  std::optional<QuoteFragment> quote;
  /// The link whose preview the composer shows.
  std::optional<std::string> preview_link;
  /// The scheduled queue page's composer `scheduled-compose-<chat>`, made
  /// when the page first opens for the chat and kept (its text survives a
  /// reopening), with the subscription of its Enter.
  std::optional<quirn::Entity<ui::TextInput>> queue_input;
  std::optional<quirn::Subscription> queue_subscription;
  /// The scheduled message of this chat under edit (none: no edit).
  std::optional<ScheduledEdit> scheduled_edit;
  // --- Sending through the server ---
  std::optional<MessageEditState> edit_state;
  /// Non-nil while files are being picked or prepared for the composer.
  protocol::Uuid attachment_request{};
  /// Non-nil while a voice message is being recorded in the chat.
  protocol::Uuid voice_recording{};
  /// The delivery choice of the running attachment send (mode absent: normal).
  std::optional<std::uint8_t> upload_delivery_mode;
  std::int64_t upload_schedule_value = 0;
  /// The send mode chosen ahead for the chat's next Enter, with its value
  /// (Unix milliseconds for a scheduled mode); used up by that send.
  std::optional<std::uint8_t> pending_send_mode;
  std::int64_t pending_send_value = 0;
  /// What the upload reports said of each attachment; read by the 600 s rule.
  std::map<UploadMarkKey, UploadMark> upload_marks;
  // --- The composer surface ---
  /// The link whose card the user dismissed; it hides the card only while
  /// the text still previews that very link.
  std::optional<std::string> dismissed_link;
  /// Set while the chat's last recorded voice message is still processed.
  bool voice_processing = false;
};

// --- Conversation activity (chat sync on the interface) ---

/// The voice-message policy of the open direct conversation, as the last
/// chat-sync update told it.
struct VoicePolicyRecord {
  client_core::session::AccountKey account;
  client_core::message_actions::ForwardThread thread;
  bool pending = false;
  std::optional<bool> voice_blocked;
};

}  // namespace veska::desktop::chat_preview
