// The entry points of the attachment intake (the file dialog, dropped or
// pasted files, a pasted picture) and their tasks: each entry point checks
// the chat, marks it as waiting for exactly one request, and leaves the slow
// work to a task that holds only weak handles and prepares the files on a
// pool thread. The newest request of a chat wins; older results are dropped
// on arrival.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::string_view k_no_file_for_text_edit = "К текстовому сообщению нельзя прикрепить файл при редактировании.";
constexpr std::string_view k_no_photo_for_text_edit = "К текстовому сообщению нельзя прикрепить фото при редактировании.";

/// The edit kinds of `MessageEditState::attachment_kind`.
constexpr std::uint8_t k_edit_pictures = 1;
constexpr std::uint8_t k_edit_text_only = 2;

std::filesystem::path temporary_folder() {
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

// --- The attachment dialog as the intake reads it ---

/// The open attachment dialog when it belongs to chat `chat`.
AttachModal* attach_dialog_of(ChatPreview& view, std::size_t chat) {
  if (!view.message_tools || !view.message_tools->attach_modal || view.message_tools->attach_modal->chat != chat) {
    return nullptr;
  }
  return &*view.message_tools->attach_modal;
}

bool attach_dialog_open(ChatPreview& view, std::size_t chat) { return attach_dialog_of(view, chat) != nullptr; }

bool input_focused(const quirn::Entity<ui::TextInput>& input, quirn::Window& window, ViewContext& cx);

bool caption_focused(ChatPreview& view, std::size_t chat, quirn::Window& window, ViewContext& cx) {
  const AttachModal* dialog = attach_dialog_of(view, chat);
  return dialog != nullptr && input_focused(dialog->caption_input, window, cx);
}

// --- Checks of the entry points ---

/// Preconditions 1 to 3: online, a selected chat on a server with the batch
/// details, a chat of the list the user may write in.
bool intake_allowed(const ChatPreview& view, std::size_t chat) {
  if (!view.online) return false;
  if (!view.selected_chat || !message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat))
    return false;
  return chat < view.chats.size() && view.chats[chat].may_write;
}

/// Precondition 4: the message tools exist and no scheduled message of the
/// chat is being edited.
bool files_accepted(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return false;
  return view.message_tools->scheduled_edit_of(chat) == nullptr;
}

/// Closes the composer's anchored popup and context menu.
void close_composer_popups(ChatPreview& view) {
  view.composer_menu.reset();
  if (view.message_tools) view.message_tools->chat_popup.reset();
}

/// Writes a fresh request id into chat `chat`'s entry and clears its error.
protocol::Uuid start_request(ChatPreview& view, std::size_t chat) {
  ConversationTools& tools = view.message_tools->conversation(chat);
  const protocol::Uuid request = client_core::message_actions::random_uuid();
  tools.attachment_request = request;
  tools.error.reset();
  return request;
}

bool input_focused(const quirn::Entity<ui::TextInput>& input, quirn::Window& window, ViewContext& cx) {
  const quirn::FocusHandle handle =
      cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  return window.element_context().is_focused(handle);
}

/// Where the edit of a replacement goes: its message, how many files it
/// keeps and whether they are photos.
struct ReplacementTarget {
  std::uint64_t position = 0;
  std::size_t maximum = k_attachment_file_limit;
  bool photo = false;
};

ReplacementTarget replacement_target(const MessageEditState& edit) {
  const bool pictures = edit.attachment_kind == k_edit_pictures;
  return {edit.position, pictures && edit.current_attachments.size() < 2 ? 1 : k_attachment_file_limit, pictures};
}

// --- The tasks ---

/// `attach_files_task`: the paths (from the dialog when one is given),
/// prepared on a pool thread, then the hand-over to the view.
quirn::Task<void> attach_files_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                    std::optional<quirn::PathsReceiver> dialog, std::vector<std::string> paths,
                                    std::size_t chat, protocol::Uuid request, AttachDialogOptions options) {
  PreparedSet prepared{PreparedAttachments{}};
  if (dialog) {
    quirn::PathsReceiver receiver = std::move(*dialog);
    std::optional<quirn::PathsAnswer> answer = co_await receiver;
    auto chosen = dialog_paths(std::move(answer));
    if (chosen) {
      paths = std::move(*chosen);
    } else {
      prepared = std::unexpected(std::move(chosen.error()));
    }
  }
  if (prepared && !paths.empty()) {
    auto job = app.background().spawn([paths = std::move(paths), media_only = options.photo_only != 0]() mutable {
      return prepare_picked_files(std::move(paths), media_only, temporary_folder());
    });
    auto outcome = co_await job;
    prepared = outcome ? std::move(*outcome) : PreparedSet(std::unexpect, "Не удалось подготовить вложение.");
  }
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    message_tools::attachments::accept_attachment_intake(preview, chat, request, options, std::move(prepared), cx);
  });
}

/// `replace_edit_files_task` and `paste_replacement_image_task`: the
/// replacement files of an edit, handed to `apply_replacement_files`, whose
/// notice then becomes the composer error.
quirn::Task<void> replace_edit_files_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                          std::optional<quirn::PathsReceiver> dialog,
                                          std::variant<std::vector<std::string>, quirn::ClipboardImage> source,
                                          std::size_t chat, protocol::Uuid request, ReplacementTarget target) {
  PreparedSet prepared{PreparedAttachments{}};
  if (dialog) {
    quirn::PathsReceiver receiver = std::move(*dialog);
    std::optional<quirn::PathsAnswer> answer = co_await receiver;
    auto chosen = dialog_paths(std::move(answer));
    if (chosen) {
      source = std::move(*chosen);
    } else {
      prepared = std::unexpected(std::move(chosen.error()));
    }
  }
  const auto* paths = std::get_if<std::vector<std::string>>(&source);
  if (prepared && (paths == nullptr || !paths->empty())) {
    auto job = app.background().spawn([source = std::move(source), target]() mutable {
      if (auto* image = std::get_if<quirn::ClipboardImage>(&source)) {
        return prepare_replacement_image(std::move(*image), target.photo, temporary_folder());
      }
      return prepare_replacement_files(std::move(std::get<std::vector<std::string>>(source)), target.maximum,
                                       target.photo, temporary_folder());
    });
    auto outcome = co_await job;
    prepared = outcome ? std::move(*outcome) : PreparedSet(std::unexpect, "Не удалось подготовить вложение.");
  }
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    std::optional<std::string> notice;
    std::expected<std::vector<AttachmentItem>, std::string> files{std::vector<AttachmentItem>{}};
    if (prepared) {
      notice = std::move(prepared->notice);
      files = std::move(prepared->files);
    } else {
      files = std::unexpected(std::move(prepared.error()));
    }
    message_tools::composer::apply_replacement_files(preview, chat, target.position, request, target.photo,
                                                     std::move(files), cx);
    if (!notice || !preview.message_tools) return;
    // The notice is shown only when the result was applied (the request went).
    const auto found = preview.message_tools->composer_states.find(chat);
    if (found == preview.message_tools->composer_states.end() || !found->second.edit_state) return;
    const MessageEditState& edit = *found->second.edit_state;
    if (edit.position == target.position && edit.replacement_request.is_nil() && edit.replacement_attachments) {
      message_tools::state::show_composer_error(preview, chat, std::move(*notice), cx);
    }
  });
}

/// Starts the replacement task of chat `chat`'s edit with `source`.
void start_replacement(ChatPreview& view, std::size_t chat, std::optional<quirn::PathsReceiver> dialog,
                       std::variant<std::vector<std::string>, quirn::ClipboardImage> source, ViewContext& cx) {
  ConversationTools& tools = view.message_tools->conversation(chat);
  MessageEditState& edit = *tools.edit_state;
  const protocol::Uuid request = client_core::message_actions::random_uuid();
  edit.replacement_request = request;
  tools.error.reset();
  const ReplacementTarget target = replacement_target(edit);
  cx.spawn([dialog = std::move(dialog), source = std::move(source), chat, request, target](
               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return replace_edit_files_task(std::move(weak), std::move(app), std::move(dialog), std::move(source), chat,
                                     request, target);
    }).detach();
  cx.notify();
}

void start_attach_task(ChatPreview& view, std::size_t chat, std::optional<quirn::PathsReceiver> dialog,
                       std::vector<std::string> paths, AttachDialogOptions options, ViewContext& cx) {
  close_composer_popups(view);
  const protocol::Uuid request = start_request(view, chat);
  cx.spawn([dialog = std::move(dialog), paths = std::move(paths), chat, request, options](
               quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
      return attach_files_task(std::move(weak), std::move(app), std::move(dialog), std::move(paths), chat, request,
                               options);
    }).detach();
  cx.notify();
}

/// `paste_image_into_composer_task`: a pasted picture prepared on a pool thread.
quirn::Task<void> paste_image_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                   quirn::ClipboardImage image, std::size_t chat, protocol::Uuid request,
                                   AttachDialogOptions options) {
  auto job = app.background().spawn(
      [image = std::move(image)]() mutable { return prepare_pasted_image(std::move(image), temporary_folder()); });
  auto outcome = co_await job;
  PreparedSet prepared = outcome ? std::move(*outcome) : PreparedSet(std::unexpect, "Не удалось подготовить вложение.");
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    message_tools::attachments::accept_attachment_intake(preview, chat, request, options, std::move(prepared), cx);
  });
}

}  // namespace

// --- Replacement continuation of the edit's own picker ---

quirn::Task<void> replacement_dialog_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                          quirn::PathsReceiver dialog, std::size_t chat, std::uint64_t position,
                                          protocol::Uuid request, std::size_t maximum, bool photo) {
  return replace_edit_files_task(std::move(view), std::move(app), std::move(dialog), std::vector<std::string>{}, chat,
                                 request, ReplacementTarget{position, maximum, photo});
}

// --- Entry points ---

void message_tools::attachments::pick_attachment_files(ChatPreview& view, std::size_t chat, std::uint8_t mode,
                                                       std::uint8_t add_to_dialog, ViewContext& cx) {
  if (!intake_allowed(view, chat) || mode > 2) return;
  if (view.message_tools) close_composer_popups(view);
  // The focus returns to the composer after the dialog.
  if (add_to_dialog == 0) message_tools::composer::focus_composer(view, cx);
  const auto picker = static_cast<PickerMode>(mode);
  quirn::PathsReceiver dialog = cx.app().prompt_for_paths(attachment_picker_options(picker));
  // Without the message tools the dialog's answer has nowhere to go.
  if (!view.message_tools) return;
  const AttachDialogOptions options{.photo_only = static_cast<std::uint8_t>(picker == PickerMode::PhotoOrVideo),
                                    .as_document = static_cast<std::uint8_t>(picker == PickerMode::File),
                                    .add_to_dialog = add_to_dialog};
  start_attach_task(view, chat, std::move(dialog), {}, options, cx);
}

void message_tools::attachments::attach_file_paths(ChatPreview& view, std::size_t chat, std::vector<std::string> paths,
                                                   bool as_document, ViewContext& cx) {
  if (!intake_allowed(view, chat) || !files_accepted(view, chat) || paths.empty()) return;
  const ConversationTools& tools = view.message_tools->conversation(chat);
  if (tools.edit_state) {
    if (tools.edit_state->attachment_kind == k_edit_text_only) {
      message_tools::state::show_composer_error(view, chat, std::string(k_no_file_for_text_edit), cx);
      return;
    }
    replace_edit_files_with_paths(view, chat, std::move(paths), cx);
    return;
  }
  const AttachDialogOptions options{.photo_only = 0,
                                    .as_document = static_cast<std::uint8_t>(as_document),
                                    .add_to_dialog = static_cast<std::uint8_t>(attach_dialog_open(view, chat))};
  start_attach_task(view, chat, std::nullopt, std::move(paths), options, cx);
}

void message_tools::attachments::replace_edit_files_with_paths(ChatPreview& view, std::size_t chat,
                                                               std::vector<std::string> paths, ViewContext& cx) {
  if (!view.message_tools || paths.empty()) return;
  ConversationTools& tools = view.message_tools->conversation(chat);
  if (!tools.edit_state || tools.edit_state->attachment_kind == k_edit_text_only) return;
  close_composer_popups(view);
  start_replacement(view, chat, std::nullopt, std::move(paths), cx);
}

bool message_tools::attachments::paste_into_composer(ChatPreview& view, PasteSource source, quirn::Window& window,
                                                     ViewContext& cx) {
  // 1. The root view, the selected chat and its server.
  if (root_overlay_open(view) || !view.online || !view.selected_chat) return false;
  const std::size_t chat = *view.selected_chat;
  if (!intake_allowed(view, chat) || !files_accepted(view, chat)) return false;
  // 2. No message-tools popup is open.
  if (view.message_tools->chat_popup || view.composer_menu) return false;
  const ConversationTools& tools = view.message_tools->conversation(chat);
  const MessageEditState* edit = tools.edit_state ? &*tools.edit_state : nullptr;
  // 3. The focus: an input's paste counts only from the chat's own inputs;
  // the key counts unless a search input holds the focus.
  if (source == PasteSource::InputAction) {
    const bool own_input = (edit != nullptr && input_focused(edit->input, window, cx)) ||
                           input_focused(view.chats[chat].composer, window, cx) ||
                           caption_focused(view, chat, window, cx);
    if (!own_input) return false;
  } else {
    if (view.chat_search_input && input_focused(*view.chat_search_input, window, cx)) return false;
    if (input_focused(view.message_tools->find_in_chat_input, window, cx) ||
        input_focused(view.message_tools->history_author_input, window, cx)) {
      return false;
    }
  }
  // 4. A picture.
  const std::optional<quirn::ClipboardContent> content = cx.app().platform().read_from_clipboard();
  if (!content || content->entries.empty()) return false;
  if (const auto* image = std::get_if<quirn::ClipboardImage>(&content->entries.front())) {
    if (edit == nullptr) {
      const AttachDialogOptions options{.add_to_dialog = static_cast<std::uint8_t>(attach_dialog_open(view, chat))};
      close_composer_popups(view);
      const protocol::Uuid request = start_request(view, chat);
      cx.spawn([image = *image, chat, request, options](quirn::WeakEntity<ChatPreview> weak,
                                                        quirn::AsyncApp app) mutable {
          return paste_image_task(std::move(weak), std::move(app), std::move(image), chat, request, options);
        }).detach();
      cx.notify();
    } else if (edit->attachment_kind == k_edit_text_only) {
      message_tools::state::show_composer_error(view, chat, std::string(k_no_photo_for_text_edit), cx);
    } else {
      close_composer_popups(view);
      start_replacement(view, chat, std::nullopt, *image, cx);
    }
    return true;
  }
  // 5. A list of files.
  std::vector<std::string> paths;
  for (const quirn::ClipboardEntry& entry : content->entries) {
    const auto* files = std::get_if<quirn::ClipboardPaths>(&entry);
    if (files == nullptr) return false;
    paths.insert(paths.end(), files->paths.begin(), files->paths.end());
  }
  if (paths.empty()) return false;
  if (edit == nullptr) {
    attach_file_paths(view, chat, std::move(paths), false, cx);
  } else if (edit->attachment_kind == k_edit_text_only) {
    message_tools::state::show_composer_error(view, chat, std::string(k_no_file_for_text_edit), cx);
  } else {
    close_composer_popups(view);
    start_replacement(view, chat, std::nullopt, std::move(paths), cx);
  }
  return true;
}

void message_tools::attachments::accept_attachment_intake(ChatPreview& view, std::size_t chat, protocol::Uuid request,
                                                          AttachDialogOptions options, PreparedSet prepared,
                                                          ViewContext& cx) {
  if (request.is_nil()) return;
  // The dialog drops a stale request, shows a failure in itself or under
  // the composer, and opens or extends itself with the files.
  open_attach_modal(view, chat, request, options, std::move(prepared), cx);
}

}  // namespace veska::desktop::chat_preview
