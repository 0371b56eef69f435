// The attachment dialog's state: how a preparation result opens or extends
// it, how its files leave with the composer's next send, how Escape closes
// it, and the controls acting on it (remove, reorder, album or documents,
// GIF, emoji panel). Everything runs on the interface thread; the result of
// a preparation counts only while it answers the chat's newest request.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview {
namespace {

// Shown inside the dialog, which stays open with its files, when a send is tried while an earlier
// send of the same chat still runs.
constexpr std::string_view k_wait_notice = "Дождитесь завершения отправки предыдущего вложения.";

/// The open dialog, when `MessageTools` holds one.
AttachModal* open_modal(ChatPreview& view) {
  // The pointer aims into the optional held by `MessageTools`, so it is dead after `attach_modal`
  // is reset or reassigned.
  if (!view.message_tools || !view.message_tools->attach_modal) return nullptr;
  return &*view.message_tools->attach_modal;
}

/// Every file's inline flag: an album exactly when the dialog is not sent
/// as documents and every file is a photo candidate.
void recompute_inline(AttachModal& modal) {
  // One file that is no photo candidate clears the flag for the whole set, so each removal or
  // layout switch has to recompute every file.
  const bool album = attach_photo_layout(modal);
  for (AttachmentItem& item : modal.files) item.inline_media = album;
}

// Returns a copy, so the text stays usable after the input it came from changes or goes away.
std::string input_text(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) { return cx.read(input).text(); }

void set_input_text(const quirn::Entity<ui::TextInput>& input, std::string_view text, ViewContext& cx) {
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_text(text, ui::InputWindow{}, icx);
  });
}

}  // namespace

// --- Sizes and texts ---

float attach_preview_limit(float height) { return std::min(std::max(height - 290.0F, 160.0F), 320.0F); }

// A margin of 8% of the height, at least 44 but at most a quarter: 1000 gives 80, 400 gives 44,
// 100 gives 25. Taken above and below the card, it leaves at least half of the height.
float attach_card_inset(float height) { return std::min(std::max(0.08F * height, 44.0F), 0.25F * height); }

// Shrinks the picture to fit 384 by `max_height` and never enlarges it: 1920x1080 with a limit of
// 276 takes the width scale 0.2 and gives 384x216. The minimum sides can break the proportions, as
// 100x2000 becomes 120x276.
std::pair<float, float> media_preview_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels,
                                           float max_height) {
  // An unknown or zero size gets a fixed frame, which also keeps zero out of the divisions below.
  if (!pixels || pixels->first == 0 || pixels->second == 0) return {280.0F, std::min(max_height, 210.0F)};
  const auto width = static_cast<float>(pixels->first);
  const auto height = static_cast<float>(pixels->second);
  float scale = max_height / height;
  // The smaller scale wins so that both sides fit. NaN needs its own test because every comparison
  // with it is false.
  if (std::isnan(scale) || 384.0F / width < scale) scale = 384.0F / width;
  scale = std::min(scale, 1.0F);
  return {std::min(std::max(width * scale, 120.0F), 384.0F), std::min(std::max(height * scale, 90.0F), max_height)};
}

// A video does not count even with a picture preview, so a single video moves the whole dialog to
// the file list.
bool photo_candidate(const AttachmentItem& item) {
  return item.picture_preview && !item.video;
}

// `all_of` is also true for an empty list, so callers that read the first file check the count
// themselves.
bool attach_photo_layout(const AttachModal& modal) {
  return !modal.as_document && std::ranges::all_of(modal.files, photo_candidate);
}

// Either sign is enough: a file whose server item is video/mp4 counts whatever its role is.
bool attach_sends_as_gif(const AttachmentItem& item) {
  return (item.server != nullptr && item.server->media_type == "video/mp4") || item.role == AttachmentRole::SendAsGif;
}

// Follows the same layout test as the previews: three photos read "Отправить фото (3)", and
// "Отправить файлы (3)" once they go as documents.
std::string attach_modal_title(const AttachModal& modal) {
  const std::size_t count = modal.files.size();
  if (attach_photo_layout(modal)) {
    if (count == 1) return modal.files.front().is_gif() ? "Отправить GIF" : "Отправить фото";
    return "Отправить фото (" + std::to_string(count) + ")";
  }
  if (count == 1) return "Отправить файл";
  return "Отправить файлы (" + std::to_string(count) + ")";
}

// --- Opening, sending, closing ---

void message_tools::attachments::open_attach_modal(ChatPreview& view, std::size_t chat, protocol::Uuid request,
                                                   AttachDialogOptions options, AttachPreparationResult result,
                                                   ViewContext& cx) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  const auto entry = tools.composer_states.find(chat);
  // A result of a superseded request is dropped before it touches the dialog, the popup or the
  // focus.
  if (entry == tools.composer_states.end() || entry->second.attachment_request != request) return;
  // The request counts as answered from here on, on the failure and empty paths too.
  entry->second.attachment_request = protocol::Uuid{};
  // A dialog of another chat counts as none here: errors then go to the composer, and files open a
  // new dialog in its place.
  AttachModal* modal = tools.attach_modal && tools.attach_modal->chat == chat ? &*tools.attach_modal : nullptr;

  if (!result) {
    tools.chat_popup.reset();
    if (modal != nullptr) {
      modal->notice = std::move(result.error());
      view.pending_focus = modal->caption_input;
    } else {
      message_tools::state::show_composer_error(view, chat, std::move(result.error()), cx);
      message_tools::composer::focus_composer(view, cx);
    }
    cx.notify();
    return;
  }
  AttachPreparation& prepared = *result;
  if (prepared.files.empty()) {
    tools.chat_popup.reset();
    if (modal != nullptr) {
      view.pending_focus = modal->caption_input;
    } else {
      message_tools::composer::focus_composer(view, cx);
    }
    cx.notify();
    return;
  }
  const bool as_document = options.as_document != 0;
  // An addition whose dialog has closed meanwhile falls through and opens a new one.
  if (options.add_to_dialog != 0 && modal != nullptr) {
    // What `add_files` answers wins over the preparation's own notice, and one of the two replaces
    // the notice shown before.
    const std::optional<std::string_view> answer = modal->add_files(std::move(prepared.files), as_document);
    modal->notice = answer ? std::optional<std::string>(std::string(*answer)) : std::move(prepared.notice);
    view.pending_focus = modal->caption_input;
    cx.notify();
    return;
  }

  // The caption starts from the composer's draft, which stays in the composer while the dialog is
  // open.
  const std::string caption = chat < view.chats.size() ? input_text(view.chats[chat].composer, cx) : std::string();
  AttachModal fresh;
  fresh.chat = chat;
  fresh.caption_input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    ui::TextInput input =
        ui::TextInput::create(std::string(k_attach_modal_caption_id), "Введите сообщение", "Добавить подпись…");
    input.set_mode(ui::TextInputMode::Message);
    return std::move(input).with_text(caption);
  });
  // The subscription is stored in the dialog and goes with it. Submitting the caption sends like
  // the send button, and the redraw on every event keeps the mention suggestions in step with the
  // typing.
  fresh.caption_subscription = cx.subscribe<ui::TextInputEvent>(
      fresh.caption_input,
      [](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, ViewContext& vcx) {
        if (event == ui::TextInputEvent::Submitted) send_with_attachments(self, 2, vcx);
        vcx.notify();
      });
  const std::optional<std::string_view> answer = fresh.add_files(std::move(prepared.files), as_document);
  fresh.notice = answer ? std::optional<std::string>(std::string(*answer)) : std::move(prepared.notice);
  view.pending_focus = fresh.caption_input;
  // Any dialog open before, of this or another chat, goes with its caption.
  tools.attach_modal = std::move(fresh);
  cx.notify();
}

void message_tools::attachments::send_with_attachments(ChatPreview& view, std::uint8_t send_mode, ViewContext& cx) {
  send_with_attachments(view, send_mode, 0, cx);
}

// Hands the dialog's content to the composer's ordinary send: the caption becomes the composer's
// text and the files the conversation's pending attachments, then `submit_composer_at` runs.
void message_tools::attachments::send_with_attachments(ChatPreview& view, std::uint8_t send_mode, std::int64_t schedule,
                                                       ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->attach_modal || !view.selected_chat) return;
  MessageTools& tools = *view.message_tools;
  const std::size_t chat = tools.attach_modal->chat;
  if (*view.selected_chat != chat || chat >= view.chats.size()) return;
  // The chat's previous send, plain or scheduled, still runs: wait.
  if (tools.attachment_sends.contains(chat) || tools.scheduling_chats.contains(chat)) {
    tools.attach_modal->notice = std::string(k_wait_notice);
    cx.notify();
    return;
  }
  // The dialog leaves `MessageTools` before the submit, and the local copy keeps its files and
  // caption input alive until they are handed over.
  AttachModal modal = std::move(*tools.attach_modal);
  tools.attach_modal.reset();
  if (modal.files.empty()) {
    cx.notify();
    return;
  }
  const bool album = attach_photo_layout(modal);
  // `recompute_inline` covers albums only, so a video sent as GIF gets its inline flag here.
  for (AttachmentItem& item : modal.files) item.inline_media = album || attach_sends_as_gif(item);
  // The submit receives only chat, mode and schedule, so text and files must be in place before
  // it.
  set_input_text(view.chats[chat].composer, input_text(modal.caption_input, cx), cx);
  ConversationTools& state = tools.conversation(chat);
  state.pending_attachments = std::move(modal.files);
  state.upload_delivery_mode.reset();
  state.error.reset();
  submit_composer_at(view, chat, send_mode, schedule, cx);
  cx.notify();
}

// Closes one level per call, the emoji panel first and then the dialog. False means that no dialog
// was open.
bool message_tools::attachments::close_attach_modal(ChatPreview& view, ViewContext& cx) {
  AttachModal* modal = open_modal(view);
  if (modal == nullptr) return false;
  if (modal->emoji_panel_open) {
    modal->emoji_panel_open = false;
    view.pending_focus = modal->caption_input;
    cx.notify();
    return true;
  }
  AttachModal closed = std::move(*modal);
  view.message_tools->attach_modal.reset();
  const std::string caption = input_text(closed.caption_input, cx);
  // The caption goes back only to an empty composer: a draft still there wins over the edited
  // caption.
  if (!caption.empty() && closed.chat < view.chats.size() && input_text(view.chats[closed.chat].composer, cx).empty()) {
    set_input_text(view.chats[closed.chat].composer, caption, cx);
  }
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
  return true;
}

// --- The controls ---

void remove_dialog_attachment(ChatPreview& view, std::size_t position, ViewContext& cx) {
  AttachModal* modal = open_modal(view);
  if (modal == nullptr) return;
  // The position was captured when the row was drawn, so it is checked against the current list.
  if (position < modal->files.size()) modal->files.erase(modal->files.begin() + static_cast<std::ptrdiff_t>(position));
  if (modal->files.empty()) {
    view.message_tools->attach_modal.reset();
    message_tools::composer::focus_composer(view, cx);
  } else {
    // Removing the only document from a set of photos can turn the list back into an album.
    recompute_inline(*modal);
  }
  cx.notify();
}

void toggle_dialog_as_document(ChatPreview& view, ViewContext& cx) {
  AttachModal* modal = open_modal(view);
  if (modal == nullptr) return;
  // A set with any other file can go only as documents, so here the switch sets the flag instead
  // of flipping it.
  if (modal->files.empty() || !std::ranges::all_of(modal->files, photo_candidate)) {
    modal->as_document = true;
  } else {
    modal->as_document = !modal->as_document;
  }
  recompute_inline(*modal);
  cx.notify();
}

void toggle_dialog_video_as_gif(ChatPreview& view, ViewContext& cx) {
  AttachModal* modal = open_modal(view);
  if (modal == nullptr || modal->files.empty()) return;
  AttachmentItem& first = modal->files.front();
  // Flips what the file currently counts as, not just the stored role.
  first.role = attach_sends_as_gif(first) ? AttachmentRole::Plain : AttachmentRole::SendAsGif;
  cx.notify();
}

void toggle_dialog_emoji_picker(ChatPreview& view, ViewContext& cx) {
  AttachModal* modal = open_modal(view);
  if (modal == nullptr) return;
  modal->emoji_panel_open = !modal->emoji_panel_open;
  if (modal->emoji_panel_open) {
    set_input_text(view.message_tools->emoji_search_input, "", cx);
    view.pending_focus = view.message_tools->emoji_search_input;
  } else {
    view.pending_focus = modal->caption_input;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
