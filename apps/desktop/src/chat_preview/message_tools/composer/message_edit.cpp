// The edit of a sent message: its state, the extras it is saved with, and
// the replacement of its files.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/message_tools/file_filters.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// One row of the file types: its name and its patterns joined by ';'.
struct FilterRow {
  const char* name;
  // Patterns are separated by ';' without spaces, since filter_of does not trim the pieces it
  // cuts.
  std::string_view patterns;
};

// Shared by the picture row of the full table and by picture_file_filters, so both dialogs offer
// the same picture types.
constexpr std::string_view k_picture_patterns = "*.jpg;*.jpeg;*.png;*.gif;*.webp";
// The first row is the union of the four rows below it. A new extension therefore has to be added
// twice, to its own group and to the first row. Note that svg, bmp and psd are listed with the
// documents, not with the pictures.
constexpr FilterRow k_full_rows[] = {
    {"Поддерживаемые файлы",
     "*.jpg;*.jpeg;*.png;*.gif;*.webp;*.mp4;*.mov;*.webm;*.mkv;*.avi;*.m4v;*.mp3;*.wav;*.ogg;*.oga;*.opus;*.flac;"
     "*.m4a;*.aac;*.wma;*.pdf;*.txt;*.md;*.rtf;*.csv;*.tsv;*.json;*.xml;*.yaml;*.yml;*.toml;*.ini;*.log;*.doc;"
     "*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.odt;*.ods;*.odp;*.zip;*.rar;*.7z;*.tar;*.gz;*.bz2;*.xz;*.svg;*.bmp;*.psd;"
     "*.ai;*.fig;*.epub;*.fb2;*.djvu;*.torrent"},
    {"Изображения", k_picture_patterns},
    {"Видео", "*.mp4;*.mov;*.webm;*.mkv;*.avi;*.m4v"},
    {"Документы и архивы",
     "*.pdf;*.txt;*.md;*.rtf;*.csv;*.tsv;*.json;*.xml;*.yaml;*.yml;*.toml;*.ini;*.log;*.doc;*.docx;*.xls;*.xlsx;"
     "*.ppt;*.pptx;*.odt;*.ods;*.odp;*.zip;*.rar;*.7z;*.tar;*.gz;*.bz2;*.xz;*.svg;*.bmp;*.psd;*.ai;*.fig;*.epub;"
     "*.fb2;*.djvu;*.torrent"},
    {"Аудио", "*.mp3;*.wav;*.ogg;*.oga;*.opus;*.flac;*.m4a;*.aac;*.wma"},
};

quirn::PathFilter filter_of(const FilterRow& row) {
  quirn::PathFilter filter{row.name, {}};
  std::string_view rest = row.patterns;
  while (!rest.empty()) {
    // The minimum turns "no separator found" into the end of the string. For "*.jpg;*.png" the
    // first pass cuts 5 characters and drops 6; the second finds no ';', cuts the remaining 5 and
    // drops min(6, 5) = 5, which ends the loop.
    const std::size_t end = std::min(rest.find(';'), rest.size());
    filter.patterns.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return filter;
}

// Compared byte for byte with a message's text in begin_message_edit, so a change here alters
// which messages open with an empty caption.
constexpr std::string_view k_attachment_placeholder_text = "Вложение";
constexpr std::string_view k_caption_placeholder = "Добавить подпись…";
constexpr std::string_view k_edit_placeholder = "Редактировать сообщение";
constexpr std::string_view k_replace_pictures_title = "Заменить фото";
constexpr std::string_view k_replace_files_title = "Заменить файл";
/// The most files one message carries.
constexpr std::size_t k_message_file_limit = 10;
// The three kinds are stored in the edit's attachment_kind. They choose the dialog's title and
// filters and the replacement limit, and the text-only kind refuses a file replacement altogether.
constexpr std::uint8_t k_kind_files = 0;
constexpr std::uint8_t k_kind_pictures = 1;
constexpr std::uint8_t k_kind_text_only = 2;

/// How many replacement files an edit keeps: one picture for one, else ten.
std::size_t replacement_file_limit(const MessageEditState& edit) {
  // The conditional applies to the whole "pictures and fewer than two" test. One picture gives 1,
  // an album of two gives 10, and a single non-picture file also gives 10.
  return edit.attachment_kind == k_kind_pictures && edit.current_attachments.size() < 2 ? 1 : k_message_file_limit;
}

}  // namespace

std::vector<quirn::PathFilter> full_file_filters() {
  std::vector<quirn::PathFilter> filters;
  for (const FilterRow& row : k_full_rows) filters.push_back(filter_of(row));
  return filters;
}

std::vector<quirn::PathFilter> picture_file_filters() { return {filter_of({"Изображения", k_picture_patterns})}; }

// Returns nullopt, as distinct from empty extras, when the server lacks reading state or the chat
// has no edit that carries extras. Otherwise the stored extras are the base and the input supplies
// what the user can change.
std::optional<client_core::dm::MessageExtras> message_tools::composer::edit_message_extras(const ChatPreview& view,
                                                                                           std::size_t chat,
                                                                                           const ui::TextInput& input) {
  if (!message_tools::server::chat_server_supports_reading_state(view, chat) || !view.message_tools)
    return std::nullopt;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || !found->second.edit_state ||
      !found->second.edit_state->extras) {
    return std::nullopt;
  }
  // Works on a copy, so the edit state keeps the extras it was opened with and this can be called
  // repeatedly while the text changes. Fields not touched below pass through as they were.
  client_core::dm::MessageExtras extras = *found->second.edit_state->extras;
  const auto& draft = input.draft();
  extras.formats = draft.spans();
  if (extras.preview_url) {
    // The preview address stays only while the text still holds that link.
    bool contained = false;
    // The whole link text must equal the stored address. Changing one character of the link in the
    // draft is enough to drop the preview address.
    for (const protocol::FoundLink& link : protocol::find_links(draft.text())) {
      if (link.text == *extras.preview_url) contained = true;
    }
    if (!contained) extras.preview_url.reset();
  }
  return extras;
}

// Opens an edit of the user's own message in an input of its own. Every refusal is a silent return
// made before the view is changed, so a refused call leaves the current composer as it was.
void message_tools::composer::begin_message_edit(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                 ViewContext& cx) {
  if (chat >= view.chats.size() || !view.chats[chat].may_write) return;
  const ChatEntry& entry = view.chats[chat];
  // The position is looked up as a message id, not used as an index into the list.
  const auto row = std::find_if(entry.messages.begin(), entry.messages.end(),
                                [&](const ChatMessage& message) { return message.id == position; });
  if (row == entry.messages.end() || !row->outgoing) return;
  // Stays null when there is no record for the message. The edit then starts without attachments
  // or extras and is treated as text only.
  const LoadedMessage* loaded = nullptr;
  if (view.message_tools) {
    const auto found = view.message_tools->loaded_messages.find(std::pair{chat, position});
    if (found != view.message_tools->loaded_messages.end()) loaded = &found->second;
    if (loaded != nullptr && loaded->legacy_saved_media) return;
    // While a scheduled edit of this chat is being saved, no other edit may begin in it.
    if (const ScheduledEdit* scheduled = view.message_tools->scheduled_edit_of(chat); scheduled && scheduled->saving) {
      return;
    }
  }
  // A video or an animation cannot be replaced by an edit.
  if (chat_rules::first_video_attachment(view, chat, position)) return;

  MessageEditState edit;
  edit.position = position;
  edit.message_id = row->server_id;
  if (loaded != nullptr) {
    // The record keeps the first attachment apart from the rest. They are joined here in display
    // order, so the size of the list is the true number of files.
    if (loaded->first_attachment) edit.current_attachments.push_back(*loaded->first_attachment);
    edit.current_attachments.insert(edit.current_attachments.end(), loaded->more_attachments.begin(),
                                    loaded->more_attachments.end());
    if (!loaded->extras.empty()) edit.extras = loaded->extras;
  }
  // One animated item refuses the whole edit. Only the local edit object has been filled by now,
  // so there is nothing to undo.
  if (std::any_of(edit.current_attachments.begin(), edit.current_attachments.end(),
                  [](const AttachmentItem& item) { return item.animated; })) {
    return;
  }
  std::string_view placeholder = k_edit_placeholder;
  edit.original_text = row->text;
  if (edit.current_attachments.empty()) {
    edit.attachment_kind = k_kind_text_only;
  } else {
    // all_of is true for an empty list, which is why the case without attachments is handled
    // before this. A single item that is not inline media makes the whole message count as files.
    const bool pictures = std::all_of(edit.current_attachments.begin(), edit.current_attachments.end(),
                                      [](const AttachmentItem& item) { return item.inline_media; });
    edit.attachment_kind = pictures ? k_kind_pictures : k_kind_files;
    placeholder = k_caption_placeholder;
    // An attachment-only message shows a placeholder text: its caption starts empty.
    if (base::trim_white_space(row->text).empty() || row->text == k_attachment_placeholder_text) {
      edit.original_text.clear();
    }
  }
  // The edit starts with its preview shown only if the message had one. The address remembered for
  // it is the first link in the message's text, if the text holds a link.
  if (loaded != nullptr && loaded->link_preview) {
    edit.shown_without_preview = false;
    if (const auto link = protocol::first_link(row->text)) edit.preview_link = std::string(link->text);
  }
  // The earlier uses of the message tools are each guarded on their own; from here on they are
  // required, so this comes before the input entity is created.
  if (!view.message_tools) return;

  std::vector<protocol::TextFormat> spans = edit.extras ? edit.extras->formats : std::vector<protocol::TextFormat>{};
  const std::string text = edit.original_text;
  edit.input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::new_message_input("edit-message-" + std::to_string(position), std::string(placeholder));
  });
  // The text goes in before the spans, because spans are offset ranges into that text.
  cx.update_entity(edit.input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    field.set_text(text, ui::InputWindow{}, icx);
    if (!spans.empty()) (void)field.set_spans(std::move(spans), ui::InputWindow{}, icx);
  });
  // The handler captures the chat's index instead of a reference to its entry, and events of the
  // edit's input take the same path as those of a composer.
  view.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      edit.input, [chat](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                         ViewContext& vcx) { on_composer_event(self, chat, event, vcx); }));
  ConversationTools& tools = view.message_tools->conversation(chat);
  tools.edit_target = position;
  tools.override_input = edit.input;
  view.pending_focus = edit.input;
  // Moved in last: the override input and the pending focus above still read edit.input.
  tools.edit_state = std::move(edit);
  cx.notify();
}

// Opens the file dialog for the edit in progress and returns at once. The chosen files come back
// later through the spawned task, so everything that task needs is captured by value.
void message_tools::composer::pick_replacement_files(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.online || !root_view.selected_chat ||
      !message_tools::server::chat_server_supports_batch_details(root_view, *root_view.selected_chat))
    return;
  if (chat >= root_view.chats.size() || !root_view.chats[chat].may_write || !root_view.message_tools) return;
  ConversationTools& tools = root_view.message_tools->conversation(chat);
  if (!tools.edit_state || tools.edit_state->attachment_kind == k_kind_text_only) return;
  MessageEditState& edit = *tools.edit_state;
  quirn::PathPromptOptions options;
  const bool pictures = edit.attachment_kind == k_kind_pictures;
  options.title = std::string(pictures ? k_replace_pictures_title : k_replace_files_title);
  options.filters = pictures ? picture_file_filters() : full_file_filters();
  // One picture is replaced by one; an album or files by up to ten (the
  // caller keeps the count: the dialog only offers several or one).
  options.multiple = !pictures || edit.current_attachments.size() >= 2;
  quirn::PathsReceiver dialog = cx.app().prompt_for_paths(options);
  // Each opening stores a fresh id over the previous one. If a second dialog is opened before the
  // first has answered, the first one's result no longer matches in apply_replacement_files and is
  // dropped.
  const protocol::Uuid request = client_core::message_actions::random_uuid();
  edit.replacement_request = request;
  tools.error.reset();
  // The reference to the edit must not enter the task, since the edit can end while the dialog is
  // open. The task gets the position, the id and the limit as values, and the view only as a weak
  // handle.
  cx.spawn([dialog = std::move(dialog), chat, position = edit.position, request, pictures,
            maximum = replacement_file_limit(edit)](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
      return replacement_dialog_task(std::move(view), std::move(app), std::move(dialog), chat, position, request,
                                     maximum, pictures);
    }).detach();
  cx.notify();
}

void message_tools::composer::apply_replacement_files(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                      protocol::Uuid request, bool inline_files,
                                                      std::expected<std::vector<AttachmentItem>, std::string> result,
                                                      ViewContext& cx) {
  if (!view.message_tools) return;
  // Looks the state up without creating it, so a result that arrives after the composer state is
  // gone has no effect.
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end()) return;
  ConversationTools& tools = found->second;
  // The result counts only if an edit is still open, it is for the same message and this is its
  // latest dialog.
  if (!tools.edit_state || tools.edit_state->position != position ||
      tools.edit_state->replacement_request != request) {
    return;
  }
  // Cleared on success and failure alike, so a second answer with the same id is not applied.
  tools.edit_state->replacement_request = protocol::Uuid{};
  view.pending_focus = tools.edit_state->input;
  // A failure shows its error and leaves the replacement files chosen earlier in place.
  if (!result) {
    message_tools::state::show_composer_error(view, chat, std::move(result.error()), cx);
    cx.notify();
    return;
  }
  std::vector<AttachmentItem> files = std::move(*result);
  // An empty list also keeps the earlier choice; it does not mean "remove the files".
  if (!files.empty()) {
    for (AttachmentItem& file : files) file.inline_media = inline_files;
    const std::size_t limit = replacement_file_limit(*tools.edit_state);
    // The limit is worked out again from the edit as it is now, and the first files are kept.
    // Twelve files for an album become the first ten, and two for a single picture become one.
    if (files.size() > limit) files.resize(limit);
    tools.edit_state->replacement_attachments = std::move(files);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
