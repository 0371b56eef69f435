// Saving one attachment of a message to a file: a plain save into the
// downloads folder, or a save through the save dialog. One interface task
// per save decides the place in a background job, asks the dialog when
// needed, and then either fetches a server attachment (a network task that
// streams it into a temporary file beside its target) or copies a local
// prepared file; both end in `save_into_downloads`. The outcome shows under
// the chat's composer.

#include <cstdio>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace downloads = media::downloads;
namespace fs = std::filesystem;
namespace {

constexpr std::string_view k_dialog_failed_text = "Не удалось открыть окно сохранения файла.";
constexpr std::string_view k_save_failed_text = "Не удалось завершить сохранение файла.";
constexpr std::string_view k_over_limit_text = "Файл сохранён. Превышен лимит папки.";

/// What a save carries from its start to its end.
struct SaveRequest {
  std::size_t chat = 0;
  AttachmentItem item;
  downloads::DownloadItem key;
  downloads::ChooseLocation choose = downloads::ChooseLocation::No;
  /// The chat's server session and target when the save began.
  std::optional<std::pair<client_core::session::AccountKey, ChatTarget>> context;
};

/// What the interface side of the save hands its final step.
struct SaveChoice {
  enum class Kind : std::uint8_t { Failed, Skipped, AlreadySaved, ChosenPath, IntoDownloads };
  Kind kind = Kind::Skipped;
  std::string text;
  fs::path path;
};

void forget_save(ChatPreview& view, const downloads::DownloadItem& key) {
  if (view.message_tools) message_tools::download_tools(view)->saves_in_progress.erase(key);
}

bool context_changed(const ChatPreview& view, const SaveRequest& request) {
  return request.context && !message_tools::server::chat_context_unchanged(view, request.chat, request.context->first,
                                                                           request.context->second);
}

/// The save dialog step: none (and the save forgotten) when the chat is no
/// longer the one the save began for; else the dialog's answer receiver.
std::optional<quirn::NewPathReceiver> ask_save_path(ChatPreview& view, const SaveRequest& request,
                                                    const fs::path& folder, ViewContext& cx) {
  if (context_changed(view, request)) {
    forget_save(view, request.key);
    return std::nullopt;
  }
  return cx.app().prompt_for_new_path(utf8_of_native(folder.native()), request.item.name);
}

/// Streams a server attachment into a temporary file in the target folder,
/// then places it with `save_into_downloads` on a blocking thread.
runtime::Async<std::expected<downloads::SavedFile, client_core::ClientError>> save_attachment_to_disk(
    runtime::Runtime* network, client_core::ApiClient api, std::shared_ptr<const client_core::session::Session> session,
    client_core::dm::Attachment record, downloads::SaveTarget target) {
  using Result = std::expected<downloads::SavedFile, client_core::ClientError>;
  const auto folder = target.target_folder();
  if (!folder) co_return Result(std::unexpect, client_core::ClientError::file_io(std::make_error_code(std::errc::invalid_argument)));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) co_return Result(std::unexpect, client_core::ClientError::file_io(error));
  auto temporary = client_core::files::TempFile::create(*folder);
  if (!temporary) co_return Result(std::unexpect, client_core::ClientError::file_io(temporary.error()));
  // The download writes the temporary file's own descriptor; the name stays
  // with `temporary`, which removes the file unless the save moves it.
  // g++12: the download is a named local, not a temporary inside co_await.
  auto download = client_core::message_actions::download_file(*network, std::move(api), *session, std::move(record),
                                                              temporary->take_file());
  auto downloaded = co_await std::move(download);
  // A failed download drops the temporary file with it.
  if (!downloaded) co_return Result(std::unexpect, std::move(downloaded.error()));
  // g++12: the job and its handle are named locals built before the await.
  auto store = [target = std::move(target), temporary = std::move(*temporary)]() mutable {
    return downloads::save_into_downloads(target, std::move(temporary));
  };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(store));
  auto stored = co_await runtime::wait(std::move(handle));
  if (!stored) co_return Result(std::unexpect, client_core::ClientError::incompatible("Не удалось завершить сохранение файла"));
  if (!*stored) co_return Result(std::unexpect, client_core::ClientError::file_io(stored->error()));
  co_return std::move(**stored);
}

quirn::Task<void> run_content_save_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, SaveRequest request,
                                        downloads::SaveTarget target) {
  auto job = app.background().spawn([item = request.item, target = std::move(target)] {
    return downloads::store_downloaded_file(item, target);
  });
  auto outcome = co_await job;
  std::expected<downloads::SavedFile, std::string> result =
      outcome ? std::move(*outcome) : std::unexpected(std::string(k_save_failed_text));
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    if (!preview.message_tools) return;
    forget_save(preview, request.key);
    // The result is reported for every chat (a save from the open chat
    // must not end without a word).
    if (result) {
      media::downloads::report_file_saved(preview, request.chat, request.key, result->path, result->over_limit, cx);
    } else {
      message_tools::state::show_composer_error(preview, request.chat, std::move(result.error()), cx);
    }
  });
}

/// Starts the save itself once the target is known.
void start_save(ChatPreview& view, SaveRequest request, downloads::SaveTarget target, ViewContext& cx) {
  if (request.item.server) {
    auto context = message_tools::server::chat_server_context(view, request.chat);
    runtime::Runtime* network = view.online ? view.online->runtime.get() : nullptr;
    if (!context || network == nullptr) {
      forget_save(view, request.key);
      return;
    }
    const std::pair<client_core::session::AccountKey, ChatTarget> identity{context->session->account_key(),
                                                                           context->target};
    auto operation = save_attachment_to_disk(network, std::move(context->http), std::move(context->session),
                                             *request.item.server, std::move(target));
    spawn_background(view, cx, std::move(operation),
                     [chat = request.chat, key = request.key, identity](
                         ChatPreview& preview, std::expected<downloads::SavedFile, client_core::ClientError> result,
                         ViewContext& vcx) {
                       media::downloads::on_download_saved(preview, std::move(result), chat, key, identity.first,
                                                           identity.second, vcx);
                     });
    return;
  }
  cx.spawn([request = std::move(request), target = std::move(target)](quirn::WeakEntity<ChatPreview> weak,
                                                                        quirn::AsyncApp app) mutable {
      return run_content_save_task(std::move(weak), std::move(app), std::move(request), std::move(target));
    }).detach();
}

/// The save's final step on the interface thread.
void apply_save_choice(ChatPreview& view, SaveRequest request, SaveChoice choice, const fs::path& folder,
                       ViewContext& cx) {
  if (context_changed(view, request)) {
    forget_save(view, request.key);
    return;
  }
  switch (choice.kind) {
    case SaveChoice::Kind::Failed:
      message_tools::state::show_composer_error(view, request.chat, std::move(choice.text), cx);
      forget_save(view, request.key);
      return;
    case SaveChoice::Kind::Skipped:
      forget_save(view, request.key);
      return;
    case SaveChoice::Kind::AlreadySaved:
      if (view.message_tools) (*message_tools::download_states(view))[request.key] = downloads::k_saved;
      cx.app().reveal_path(utf8_of_native(choice.path.native()));
      cx.notify();
      forget_save(view, request.key);
      return;
    case SaveChoice::Kind::ChosenPath: {
      if (choice.path.has_parent_path()) {
        if (auto remembered = downloads::save_last_save_directory(choice.path.parent_path()); !remembered) {
          std::fprintf(stderr, "Veska: не удалось запомнить папку сохранения: %s\n", remembered.error().c_str());
        }
      }
      auto target = downloads::SaveTarget::exact(choice.path);
      start_save(view, std::move(request), std::move(target), cx);
      return;
    }
    case SaveChoice::Kind::IntoDownloads: {
      auto target = downloads::SaveTarget::folder(folder, std::move(choice.text));
      start_save(view, std::move(request), std::move(target), cx);
      return;
    }
  }
}

quirn::Task<void> run_save_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, SaveRequest request) {
  auto job = app.background().spawn([key = request.key, choose = request.choose] {
    return downloads::choose_save_location(key, choose);
  });
  auto location = co_await job;
  SaveChoice choice;
  fs::path folder;
  if (!location) {
    choice = {SaveChoice::Kind::Failed, std::string(k_save_failed_text), {}};
  } else if (location->ask) {
    if (!app.is_app_alive()) co_return;
    auto receiver = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      return ask_save_path(preview, request, location->folder, cx);
    });
    if (!receiver || !*receiver) co_return;
    quirn::NewPathReceiver dialog = std::move(**receiver);
    std::optional<quirn::NewPathAnswer> answer = co_await dialog;
    if (!answer || !*answer) {
      choice = {SaveChoice::Kind::Failed, std::string(k_dialog_failed_text), {}};
    } else if (!**answer) {
      choice.kind = SaveChoice::Kind::Skipped;
    } else {
      choice = {SaveChoice::Kind::ChosenPath, {}, path_of_utf8(***answer)};
    }
  } else if (location->existing) {
    choice = {SaveChoice::Kind::AlreadySaved, {}, *location->existing};
  } else {
    choice = {SaveChoice::Kind::IntoDownloads, request.item.name, {}};
    folder = location->folder;
  }
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    apply_save_choice(preview, std::move(request), std::move(choice), folder, cx);
  });
}

/// The last component of `path` as text, or `fallback` when it has none
/// or it is not valid UTF-8.
std::string component_text(const fs::path& path, std::string_view fallback) {
  std::string name = utf8_of_native(path.filename().native());
  if (name.empty() || !base::is_valid_utf8(name)) return std::string(fallback);
  return name;
}

}  // namespace

void media::downloads::save_attachment(ChatPreview& root_view, std::size_t chat, std::uint64_t position,
                                       std::size_t attachment, std::uint8_t target, ViewContext& cx) {
  const AttachmentItem* found = chat_rules::attachment_of(root_view, chat, position, attachment);
  if (found == nullptr) return;
  SaveRequest request;
  request.chat = chat;
  request.item = *found;
  const auto context = message_tools::server::chat_server_context(root_view, chat);
  // Offline or in the local example a server attachment cannot be fetched.
  if (!context && request.item.server) return;
  request.key = downloads::download_item_of(request.item);
  request.choose = target == 1 ? downloads::ChooseLocation::Yes : downloads::ChooseLocation::No;
  if (context) request.context.emplace(context->session->account_key(), context->target);
  if (!root_view.message_tools || !message_tools::download_tools(root_view)->saves_in_progress.insert(request.key).second)
    return;
  cx.spawn([request = std::move(request)](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
      return run_save_task(std::move(view), std::move(app), std::move(request));
    }).detach();
}

void media::downloads::on_download_saved(ChatPreview& view,
                                         std::expected<downloads::SavedFile, client_core::ClientError> result,
                                         std::size_t chat, const downloads::DownloadItem& key,
                                         const client_core::session::AccountKey& server, const ChatTarget& target,
                                         ViewContext& cx) {
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  forget_save(view, key);
  if (!message_tools::server::chat_context_unchanged(view, chat, server, target)) return;
  if (result) {
    report_file_saved(view, chat, key, result->path, result->over_limit, cx);
  } else {
    message_tools::server::report_action_error(view, chat, result.error(), cx);
  }
}

void media::downloads::report_file_saved(ChatPreview& view, std::size_t chat, const downloads::DownloadItem& item,
                                         const fs::path& path, bool over_limit, ViewContext& cx) {
  const fs::path downloads_folder = downloads::effective_downloads_dir(downloads::StorageConfig::load());
  const fs::path parent = path.parent_path();
  if (view.message_tools && parent == downloads_folder) {
    if (auto entry = message_tools::download_states(view)->find(item);
        entry != message_tools::download_states(view)->end()) {
      entry->second = downloads::k_saved;
    }
  }
  ensure_downloads_task(view, cx);
  std::string text = over_limit ? std::string(k_over_limit_text)
                                : "Сохранено в " + component_text(parent, "Загрузки") + ": " +
                                      component_text(path, "файл");
  std::optional<HintValue> value;
  if (!parent.empty()) value = HintValue{utf8_of_native(parent.native()), 0};
  message_tools::state::show_conversation_hint_text(view, chat, std::move(text), std::move(value), cx);
}

void media::downloads::open_download_folder(ChatPreview& /*view*/, const std::string& folder, ViewContext& cx) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  cx.app().open_with_system(folder);
}

}  // namespace veska::desktop::chat_preview
