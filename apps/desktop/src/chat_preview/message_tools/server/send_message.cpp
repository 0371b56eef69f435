// Sending through the server: the composer's submission when it is more than
// a plain text (an edit, a message with attachments, a reply, a delivery
// mode), the dispatch of a finished text message with its 60 ms hold while
// the conversation's outbox is being written, the attachment upload with its
// reports and the upload's result.
//
// Every mark this file sets for a running step (the attachment-send set, the
// deferred-send set) is released as soon as the step's closure runs in the
// same session, before the closure checks whether the chat is still the one
// the step started for: a result dropped by that check must not leave its chat
// refusing every later send.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"
#include "veska/desktop/chat_preview/message_tools/upload_marks.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/runtime/unbounded.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using namespace std::chrono_literals;
using client_core::ClientError;
/// The message a send hands on (the view has its own `OutgoingMessage`).
using ServerMessage = client_core::dm::OutgoingMessage;
using client_core::message_actions::MessageAction;
using client_core::message_actions::UploadEvent;
using client_core::message_actions::UploadJob;
using client_core::message_actions::UploadKind;
using client_core::session::AccountKey;
using protocol::Uuid;

/// The delivery-mode codes of a send.
constexpr std::uint8_t k_mode_scheduled_at = 0;
constexpr std::uint8_t k_mode_when_online = 1;
constexpr std::uint8_t k_mode_normal = 2;
constexpr std::uint8_t k_mode_silent = 3;
/// How long a message waits for its conversation's outbox write before it is offered again.
constexpr quirn::Duration k_deferred_send_step = std::chrono::duration_cast<quirn::Duration>(60ms);
/// The media type of a voice message, compared byte for byte.
constexpr std::string_view k_send_voice_media_type = "audio/vnd.veska.voice";
constexpr std::string_view k_voice_blocked_text = "В этом чате голосовые сообщения запрещены";
constexpr std::string_view k_reply_unavailable_text = "Цитируемое сообщение недоступно";
/// The attachment kinds of an edit.
constexpr std::uint8_t k_edit_pictures = 1;
constexpr std::uint8_t k_edit_text_only = 2;

/// Whether the composer holds a voice message: a local one by its role, a
/// server record by its media type whatever its role.
bool holds_voice_message(const std::vector<AttachmentItem>& attachments) {
  return std::any_of(attachments.begin(), attachments.end(), [](const AttachmentItem& item) {
    if (item.role == AttachmentRole::VoiceMessage) return true;
    return item.server != nullptr && item.server->media_type == k_send_voice_media_type;
  });
}

/// Whether `name` ends in ".gif" in any letter case.
bool has_gif_extension(std::string_view name) {
  constexpr std::string_view k_gif = ".gif";
  if (name.size() < k_gif.size()) return false;
  const std::string_view tail = name.substr(name.size() - k_gif.size());
  return std::equal(tail.begin(), tail.end(), k_gif.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

/// The upload job of a composer attachment; none for a server record (or a
/// local one without its file). An inline attachment with a separate media
/// file uploads that file under its own name.
std::optional<UploadJob> upload_job_of(const AttachmentItem& item, bool inline_flag, bool gif_catalog) {
  if (item.server != nullptr || !item.client_id) return std::nullopt;
  UploadJob job;
  job.attachment_id = *item.client_id;
  job.inline_image = inline_flag;
  if (item.inline_media && item.media_file != nullptr && item.media_file_name) {
    job.local_path = item.media_file->path();
    job.upload_name = *item.media_file_name;
  } else if (item.file != nullptr) {
    job.local_path = item.file->path();
    job.upload_name = item.name;
  } else {
    return std::nullopt;
  }
  switch (item.role) {
    case AttachmentRole::VoiceMessage:
      job.kind = UploadKind::Voice;
      break;
    case AttachmentRole::SendAsGif:
      job.kind = UploadKind::Animation;
      break;
    case AttachmentRole::Plain:
      // A plain inline picture named ".gif" goes out as a GIF where the
      // server keeps a GIF catalogue; as a document it stays a file.
      job.kind = item.inline_media && gif_catalog && has_gif_extension(item.name) ? UploadKind::Animation
                                                                                   : UploadKind::File;
      break;
  }
  return job;
}

/// The client-chosen ids of the composer's attachments, in order.
std::vector<Uuid> client_attachment_ids(const std::vector<AttachmentItem>& attachments) {
  std::vector<Uuid> ids;
  for (const AttachmentItem& item : attachments) {
    if (item.client_id) ids.push_back(*item.client_id);
  }
  return ids;
}

/// The attachment ids a message of the composer's attachments carries: the
/// uploads', then those of the records the service already holds, which go
/// out as they are.
std::vector<Uuid> message_attachment_ids(const std::vector<AttachmentItem>& attachments, bool gif_catalog) {
  std::vector<Uuid> ids = client_attachment_ids(attachments);
  chat_rules::OutgoingAttachmentWalk held{attachments, gif_catalog ? GifCatalog::Present : GifCatalog::Absent};
  while (const auto entry = chat_rules::next_outgoing_attachment(held)) ids.push_back(entry->id);
  return ids;
}

/// A text trimmed of Unicode white space unless formatting spans belong to it.
std::string edit_text_of(const ui::TextInput& input) {
  if (!input.draft().spans().empty()) return std::string(input.text());
  return std::string(base::trim_white_space(input.text()));
}

/// Drops chat `chat`'s edit and returns the focus to the chat's own composer.
void end_edit(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools) return;
  ConversationTools& tools = view.message_tools->conversation(chat);
  tools.edit_state.reset();
  tools.edit_target.reset();
  tools.override_input.reset();
  view.pending_focus = message_tools::composer::chat_composer_input(view, chat);
  cx.notify();
}

/// Receives the upload reports of one attachment send until the upload drops
/// its sender; each report is applied on the view while it lives (a released
/// view only stops the applying: the channel is still drained).
quirn::Task<void> receive_upload_reports(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::size_t chat,
                                         AccountKey key, ChatTarget target,
                                         runtime::Unbounded<UploadEvent>::Receiver reports) {
  for (;;) {
    // g++12: the receive is a named local, not a temporary inside co_await.
    auto next = reports.recv();
    std::optional<UploadEvent> report = co_await next;
    if (!report) co_return;
    if (!app.is_app_alive()) continue;
    (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      message_tools::server::apply_upload_report(preview, chat, key, target, *report, cx);
    });
  }
}

/// Waits one deferral step on the interface's clock, then runs the held message's step.
quirn::Task<void> hold_deferred_send(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                     quirn::Instant deadline, std::size_t chat, AccountKey key, ChatTarget target,
                                     ServerMessage message, std::uint8_t mode, std::int64_t schedule) {
  const quirn::Instant now = app.foreground().now();
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(deadline > now ? deadline - now : quirn::Duration::zero());
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    message_tools::server::run_deferred_send(preview, chat, std::move(key), std::move(target), std::move(message), mode,
                                             schedule, cx);
  });
}

}  // namespace

// --- The upload marks ---

void prune_recent_uploads(std::vector<UploadJob>& jobs, const std::map<UploadMarkKey, UploadMark>& marks,
                          runtime::Clock::SteadyTime now) {
  std::erase_if(jobs, [&](const UploadJob& job) {
    const auto found = marks.find(UploadMarkKey{job.attachment_id, job.inline_image});
    if (found == marks.end() || found->second.status != UploadMark::Status::Finished) return false;
    if (now < found->second.finished_at) return true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.finished_at);
    return elapsed < k_upload_reuse_time;
  });
}

UploadMark upload_mark_of(const UploadEvent& report) {
  switch (report.state) {
    case UploadEvent::State::Started:
      return UploadMark{UploadMark::Status::Running, {}};
    case UploadEvent::State::Failed:
      return UploadMark{UploadMark::Status::Failed, {}};
    case UploadEvent::State::Finished:
      break;
  }
  return UploadMark{UploadMark::Status::Finished, report.finished_at};
}

// --- The send ---

bool message_tools::server::send_message(ChatPreview& root_view, std::size_t chat, std::uint8_t mode,
                                         std::int64_t schedule, ViewContext& cx) {
  if (mode > k_mode_silent) return true;
  if (!chat_server_supports_batch_details(root_view, chat)) return false;
  if (mode != k_mode_normal && !chat_server_supports_delivery_modes(root_view, chat)) return false;
  // The feature tests answer false without the message tools.
  VESKA_VERIFY(root_view.message_tools.has_value() && chat < root_view.chats.size());
  const auto found = root_view.message_tools->composer_states.find(chat);
  const ConversationTools empty_tools;
  const ConversationTools& tools =
      found == root_view.message_tools->composer_states.end() ? empty_tools : found->second;
  if (!tools.voice_recording.is_nil()) return true;
  if (ask_operation(root_view.voice_messages_operations->voice_blocked_in_chat, false, root_view, chat) &&
      holds_voice_message(tools.pending_attachments)) {
    message_tools::state::show_composer_error(root_view, chat, std::string(k_voice_blocked_text), cx);
    return true;
  }
  if (tools.edit_state) {
    // An edit keeps its delivery: another mode does nothing.
    if (mode == k_mode_normal) send_edit(root_view, chat, cx);
    return true;
  }

  if (mode == k_mode_normal && tools.pending_attachments.empty() && !tools.reply_target) return false;
  if (!tools.attachment_request.is_nil()) return true;
  const quirn::Entity<ui::TextInput> input_handle = message_tools::composer::chat_composer_input(root_view, chat);
  const ui::TextInput& input = cx.read(input_handle);
  if (input.is_read_only()) return true;
  std::optional<Uuid> reply_to;
  if (tools.reply_target) {
    if (!tools.reply_target->message_id || tools.reply_target->message_id->is_nil()) {
      message_tools::state::show_composer_error(root_view, chat, std::string(k_reply_unavailable_text), cx);
      return true;
    }
    reply_to = tools.reply_target->message_id;
  }
  ServerMessage message;
  message.content = std::string(input.text());
  message.extras = message_tools::composer::composer_message_extras(root_view, chat, input);
  // Extras that do not fit the text would be refused by the server: the
  // message goes out without them.
  if (!message.extras.is_valid_for(message.content)) message.extras = {};
  message.link_preview = !message_tools::composer::link_preview_stale(root_view, chat, message.content);
  message.reply_to = reply_to;
  message.silent = mode == k_mode_silent;
  if (tools.pending_attachments.empty() && base::trim_white_space(message.content).empty()) return true;
  auto context = chat_server_context(root_view, chat);
  if (!context) return true;
  if (tools.pending_attachments.empty()) {
    // A submission while the chat's message is held is dropped (the composer
    // keeps its text); one that quotes another message than the held one
    // also drops the held one, which no longer answers what the user sees.
    if (root_view.message_tools->server->deferred_send_chats.contains(chat)) {
      const auto held = root_view.message_tools->server->held_sends.find(HeldSendKey{chat, mode});
      if (held != root_view.message_tools->server->held_sends.end() && held->second.reply_to != message.reply_to) {
        root_view.message_tools->server->held_sends.erase(held);
      }
      return true;
    }
    dispatch_outgoing_message(root_view, chat, context->target, std::move(message), mode, schedule, cx);
    return true;
  }

  const bool gif_catalog = chat_server_supports_gif_catalog(root_view, chat);
  std::vector<UploadJob> jobs;
  for (const AttachmentItem& item : tools.pending_attachments) {
    if (auto job = upload_job_of(item, item.inline_media, gif_catalog)) jobs.push_back(std::move(*job));
  }
  message.attachments = message_attachment_ids(tools.pending_attachments, gif_catalog);
  if (message.attachments.empty()) return true;
  VESKA_VERIFY(root_view.online.has_value() && root_view.online->runtime != nullptr);
  prune_recent_uploads(jobs, tools.upload_marks, root_view.online->runtime->clock()->now());
  if (!root_view.message_tools->attachment_sends.insert(chat).second) return true;
  ConversationTools& stored = root_view.message_tools->conversation(chat);
  stored.upload_delivery_mode = mode == k_mode_normal ? std::nullopt : std::optional<std::uint8_t>(mode);
  stored.upload_schedule_value = schedule;

  const AccountKey key = context->session->account_key();
  auto [reports_sender, reports] = runtime::Unbounded<UploadEvent>::channel();
  cx.spawn([chat, key, target = context->target, reports = std::move(reports)](
               quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
      return receive_upload_reports(std::move(view), std::move(app), chat, std::move(key), std::move(target),
                                    std::move(reports));
    }).detach();
  spawn_background(
      root_view, cx,
      client_core::message_actions::upload_attachments(*root_view.online->runtime, context->http, *context->session,
                                                       std::move(jobs), std::move(reports_sender)),
      [chat, key, target = context->target, message = std::move(message), mode, schedule](
          ChatPreview& view, std::expected<void, ClientError> result, ViewContext& result_cx) mutable {
        apply_upload_result(view, std::move(result), chat, std::move(key), std::move(target), std::move(message), mode,
                            schedule, result_cx);
      });
  cx.notify();
  return true;
}

void message_tools::server::send_edit(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  ConversationTools& tools = root_view.message_tools->conversation(chat);
  MessageEditState& edit = *tools.edit_state;
  if (!edit.replacement_request.is_nil()) return;
  const ui::TextInput& input = cx.read(edit.input);
  if (input.is_read_only()) return;
  const std::string text = edit_text_of(input);
  std::optional<client_core::dm::MessageExtras> extras =
      message_tools::composer::edit_message_extras(root_view, chat, input);
  // Extras that no longer fit the edited text go out as none.
  if (extras && !extras->is_valid_for(text)) extras.reset();
  // The link changed unless the message showed a preview of the link its new
  // text still starts with; only a change of the preview decision is sent.
  const auto first = protocol::first_link(text);
  const bool link_changed = edit.shown_without_preview || !edit.preview_link || !first ||
                            first->text != *edit.preview_link;
  const std::optional<bool> link_preview =
      link_changed == edit.shown_without_preview ? std::nullopt : std::optional<bool>(link_changed);
  if (edit.attachment_kind == k_edit_text_only && base::trim_white_space(text).empty()) return;
  auto context = chat_server_context(root_view, chat);

  MessageAction::Edit change;
  change.content = text;
  change.link_preview = link_preview;
  change.extras = extras;
  if (edit.replacement_attachments && !edit.replacement_attachments->empty()) {
    const bool inline_flag = edit.attachment_kind == k_edit_pictures;
    const bool gif_catalog = chat_server_supports_gif_catalog(root_view, chat);
    std::vector<UploadJob> jobs;
    for (const AttachmentItem& item : *edit.replacement_attachments) {
      auto job = upload_job_of(item, inline_flag, gif_catalog);
      // A replacement that refers to a server record cannot be uploaded.
      if (!job) return;
      jobs.push_back(std::move(*job));
    }
    if (!context) return;
    // The files would replace what a running action of the message is about
    // to change: the edit waits for that action.
    if (root_view.message_tools->server->pending_message_actions.contains(MessageRef{chat, edit.position})) return;
    std::vector<Uuid> ids;
    for (const UploadJob& job : jobs) ids.push_back(job.attachment_id);
    change.attachments = std::move(ids);
    if (!root_view.message_tools->attachment_sends.insert(chat).second) return;
    VESKA_VERIFY(root_view.online.has_value() && root_view.online->runtime != nullptr);
    spawn_background(root_view, cx,
                     client_core::message_actions::upload_attachments(*root_view.online->runtime, context->http,
                                                                      *context->session, std::move(jobs), std::nullopt),
                     [chat, key = context->session->account_key(), target = context->target, position = edit.position,
                      change = std::move(change)](ChatPreview& view, std::expected<void, ClientError> result,
                                                  ViewContext& result_cx) mutable {
                       apply_edit_upload_result(view, std::move(result), chat, std::move(key), std::move(target),
                                                position, std::move(change), result_cx);
                     });
    return;
  }
  if (text == edit.original_text && !link_preview && (!extras || (edit.extras && *extras == *edit.extras))) {
    // Nothing changed: the edit ends without a request.
    end_edit(root_view, chat, cx);
    return;
  }
  if (!context) return;
  send_message_action(root_view, chat, edit.position, MessageAction{std::move(change)}, cx);
}

void message_tools::server::dispatch_outgoing_message(ChatPreview& root_view, std::size_t chat, ChatTarget target,
                                                      ServerMessage message, std::uint8_t mode, std::int64_t schedule,
                                                      ViewContext& cx) {
  if (mode == k_mode_scheduled_at || mode == k_mode_when_online) {
    message_tools::delivery_modes::schedule_message(root_view, chat, std::move(target), std::move(message), mode,
                                                    schedule, cx);
    return;
  }
  if (chat >= root_view.chats.size()) return;
  if (target.first) {
    const auto conversation = protocol::DmKey::create(*target.first, target.second);
    if (!conversation || !root_view.online || !root_view.online->session) return;
    if (root_view.online->pending_queue_writes.contains(*conversation)) {
      // The conversation's outbox is being written: the message waits 60 ms;
      // a second one of the same chat meanwhile is dropped.
      if (!root_view.message_tools) return;
      const auto context = chat_server_context(root_view, chat);
      if (!context) return;
      if (!root_view.message_tools->server->deferred_send_chats.insert(chat).second) return;
      root_view.message_tools->server->held_sends.insert_or_assign(HeldSendKey{chat, mode}, message);
      const quirn::Instant deadline = cx.app().foreground_executor().now() + k_deferred_send_step;
      cx.spawn([deadline, chat, key = context->session->account_key(), target = std::move(target),
                message = std::move(message), mode, schedule](quirn::WeakEntity<ChatPreview> view,
                                                              quirn::AsyncApp app) mutable {
          return hold_deferred_send(std::move(view), std::move(app), deadline, chat, std::move(key),
                                    std::move(target), std::move(message), mode, schedule);
        }).detach();
      return;
    }
    run_operation(root_view.direct_chats_operations->queue_direct_message, root_view, chat, *conversation,
                  std::move(message), cx);
    return;
  }
  if (root_view.chats[chat].room)
    run_operation(root_view.communities_operations->send_to_room, root_view, chat, std::move(message), cx);
}

void message_tools::server::run_deferred_send(ChatPreview& view, std::size_t chat, AccountKey key, ChatTarget target,
                                              ServerMessage message, std::uint8_t mode, std::int64_t schedule,
                                              ViewContext& cx) {
  if (!view.message_tools) return;
  // The hold ends here whatever follows, so a dropped message never blocks the chat.
  if (view.message_tools->server->deferred_send_chats.erase(chat) == 0) return;
  // Only the request still held under its key goes on; the key is free again.
  const bool held = held_send_matches(view, HeldSendKey{chat, mode}, message);
  view.message_tools->server->held_sends.erase(HeldSendKey{chat, mode});
  if (!held) return;
  if (!chat_context_unchanged(view, chat, key, target)) return;
  if (!composer_unchanged(view, chat, message.reply_to, message.attachments)) return;
  dispatch_outgoing_message(view, chat, std::move(target), std::move(message), mode, schedule, cx);
}

bool message_tools::server::held_send_matches(const ChatPreview& view, HeldSendKey key, const ServerMessage& message) {
  if (!view.message_tools) return false;
  const auto found = view.message_tools->server->held_sends.find(key);
  if (found == view.message_tools->server->held_sends.end()) return false;
  const ServerMessage& held = found->second;
  return held.content == message.content && held.reply_to == message.reply_to &&
         held.attachments == message.attachments && held.link_preview == message.link_preview &&
         held.silent == message.silent && held.extras == message.extras;
}

bool message_tools::server::composer_unchanged(const ChatPreview& view, std::size_t chat, std::optional<Uuid> reply,
                                               const std::vector<Uuid>& attachments) {
  const ConversationTools* tools = nullptr;
  if (view.message_tools) {
    const auto found = view.message_tools->composer_states.find(chat);
    if (found != view.message_tools->composer_states.end()) tools = &found->second;
  }
  if (tools == nullptr) return !reply && attachments.empty();
  const std::optional<Uuid> current =
      tools->reply_target ? tools->reply_target->message_id : std::optional<Uuid>();
  return current == reply && message_attachment_ids(tools->pending_attachments,
                                                    chat_server_supports_gif_catalog(view, chat)) == attachments;
}

// --- The upload's reports and result ---

void message_tools::server::apply_upload_report(ChatPreview& view, std::size_t chat, const AccountKey& key,
                                                const ChatTarget& target, const UploadEvent& report, ViewContext& cx) {
  if (!view.message_tools || !chat_context_unchanged(view, chat, key, target)) return;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end()) return;
  ConversationTools& tools = found->second;
  const bool held = std::any_of(tools.pending_attachments.begin(), tools.pending_attachments.end(),
                                [&](const AttachmentItem& item) { return item.client_id == report.attachment_id; });
  if (!held) return;
  tools.upload_marks.insert_or_assign(UploadMarkKey{report.attachment_id, report.inline_image},
                                      upload_mark_of(report));
  cx.notify();
}

void message_tools::server::apply_upload_result(ChatPreview& view, std::expected<void, ClientError> result,
                                                std::size_t chat, AccountKey key, ChatTarget target,
                                                ServerMessage message, std::uint8_t mode, std::int64_t schedule,
                                                ViewContext& cx) {
  if (!view.message_tools) return;
  // Released before the context check: a dropped result must not leave the
  // chat refusing every later send.
  view.message_tools->attachment_sends.erase(chat);
  if (!chat_context_unchanged(view, chat, key, target)) return;
  const auto found = view.message_tools->composer_states.find(chat);
  const std::vector<Uuid> held =
      found == view.message_tools->composer_states.end()
          ? std::vector<Uuid>()
          : message_attachment_ids(found->second.pending_attachments, chat_server_supports_gif_catalog(view, chat));
  if (held != message.attachments) return;
  if (!result) {
    message_tools::state::show_composer_error(view, chat, client_error_text(result.error()), cx);
    return;
  }
  dispatch_outgoing_message(view, chat, std::move(target), std::move(message), mode, schedule, cx);
  cx.notify();
}

void message_tools::server::apply_edit_upload_result(ChatPreview& view, std::expected<void, ClientError> result,
                                                     std::size_t chat, AccountKey key, ChatTarget target,
                                                     std::uint64_t position, MessageAction::Edit edit,
                                                     ViewContext& cx) {
  if (!view.message_tools) return;
  // Released before the context check, as the attachment send's mark.
  view.message_tools->attachment_sends.erase(chat);
  if (!chat_context_unchanged(view, chat, key, target)) return;
  const ConversationTools& tools = view.message_tools->conversation(chat);
  if (!tools.edit_state || tools.edit_state->position != position || !tools.edit_state->replacement_attachments) {
    return;
  }
  if (client_attachment_ids(*tools.edit_state->replacement_attachments) != edit.attachments) return;
  if (!result) {
    report_action_error(view, chat, result.error(), cx);
    return;
  }
  send_message_action(view, chat, position, MessageAction{std::move(edit)}, cx);
}

}  // namespace veska::desktop::chat_preview
