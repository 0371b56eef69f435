// Saving a received attachment against the kit's fake chat service: the
// plain save into "Veska Desktop", the saved copy revealed instead of
// fetched again, the save dialog's outcomes, a failure mid-download, the
// limit's hint, the stale-chat and offline cases, and the download state.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "direct_client_support.hpp"
#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::attachment_saving_test {
namespace {
namespace fs = std::filesystem;
namespace downloads = media::downloads;
using testing::peer_id;
using veska::testing::ChatFault;

// Service stores the file under this id, and the record it parses back carries the same id into
// the client's loaded message.
constexpr std::string_view k_file_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
// One constant serves as both the body the service sends and the bytes expected on disk, so
// comparing a saved file with it proves nothing was lost or reordered. It is 62 bytes long, which
// also puts it over the one-byte limit used in the quota test.
const std::string k_content = "%PDF-1.7 the report's bytes, long enough to come in two pieces";

/// The service with one conversation and a stored "report.pdf".
struct Service : testing::DirectService {
  // The record is parsed from what the fake service returns for the stored file instead of being
  // filled in by hand, so the client sees the metadata the service itself describes. A record that
  // fails to parse throws from value() and fails the test during setup.
  Service() {
    conversation = chats.add_conversation({.id = peer_id(1), .username = "peer1"});
    record = client_core::dm::Attachment::deserialize(
                 chats.store_file({.id = std::string(k_file_id), .name = "report.pdf", .body = k_content}))
                 .value();
  }
  std::string conversation;
  client_core::dm::Attachment record;
};

/// A signed-in client whose chat 0 is the conversation, with a loaded
/// message at position 1 holding the stored file; chat 1 a room chat no
/// server serves. The settings name the downloads folder.
struct Client : testing::DirectClient {
  // Keeps a reference to the service, so a test must declare its Service first; locals are
  // destroyed in reverse order and the client then goes before it. The message is planted under
  // the key {0, 1}, the same chat and position that save() and state() use.
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}), m_service(service) {
    // The path is only named here and not created. Several tests depend on that, since they check
    // whether a call made the folder or left it absent.
    folder = service.folders.root() / "Downloads" / "Veska Desktop";
    write_settings("");
    update([&](ChatPreview& v, ViewContext&) {
      LoadedMessage loaded;
      loaded.first_attachment = AttachmentItem::from_attachment(service.record);
      v.message_tools->loaded_messages[{0, 1}] = std::move(loaded);
    });
  }
  // Replaces the whole settings file. The extra text is spliced in before the closing brace, so it
  // must be empty or begin with a comma: ,"downloads_quota_bytes":1 gives an object with two
  // members. The stream is a temporary, so the file is flushed and closed by the end of the
  // statement.
  void write_settings(const std::string& extra) const {
    const fs::path data = m_service.folders.root() / "Veska";
    fs::create_directories(data);
    std::ofstream(data / "storage-settings-v1.json") << "{\"downloads_dir\":\"" << folder.string() << "\"" << extra << "}";
  }
  /// Starts a save of the message's file and waits until it ended.
  void save(std::uint8_t choose) {
    // A choose value of 0 saves straight into the downloads folder, while 1 opens the save dialog
    // first. With 1 the wait below would need an answer to the dialog, so the dialog tests call
    // save_attachment themselves.
    update([&](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, choose, cx); });
    wait_saved();
  }
  // A save holds its key in saves_in_progress until it ends in success, failure or cancellation.
  // The set is also empty when no save began, so tests check the outcome separately after this
  // wait.
  void wait_saved() {
    wait_for([](const ChatPreview& v) { return v.message_tools->downloads->saves_in_progress.empty(); },
             "the save's end");
  }
  /// Waits for the save dialog and answers it.
  quirn::TestPlatform::NewPathPrompt take_prompt() {
    wait_for([&](const ChatPreview&) { return !fx.platform->new_path_prompts().empty(); }, "the save dialog");
    // The prompt is moved out before the queue entry is popped, which hands its answer channel to
    // the caller. The caller then decides what happens: send a path, send an empty answer, or drop
    // the prompt and so close the channel.
    auto prompt = std::move(fx.platform->new_path_prompts().front());
    fx.platform->new_path_prompts().pop_front();
    return prompt;
  }
  // Gives nullopt both when chat 0 has no composer state yet and when its state carries no hint,
  // so a test for silence holds in either case.
  [[nodiscard]] std::optional<std::string> hint() const {
    const auto& states = read().message_tools->composer_states;
    const auto found = states.find(0);
    return found == states.end() ? std::nullopt : found->second.hint;
  }
  [[nodiscard]] std::optional<std::string> error() const {
    const auto& states = read().message_tools->composer_states;
    const auto found = states.find(0);
    return found == states.end() ? std::nullopt : found->second.error;
  }
  // Computes the state from the planted attachment as the view stands now. The message must still
  // be loaded, because at() throws for a missing key.
  [[nodiscard]] std::uint8_t state() const {
    return media::downloads::attachment_download_state(
        read(), *read().message_tools->loaded_messages.at({0, 1}).first_attachment);
  }
  fs::path folder;

 private:
  Service& m_service;
};

TEST(AttachmentSaving, APlainSaveLandsInVeskaDesktopAndASecondRevealsIt) {
  Service service;
  Client client(service);
  client.save(0);
  EXPECT_EQ(downloads::read_file(client.folder / "report.pdf"), k_content);
  // The hint names only the last component of the folder, followed by the file's name; the full
  // folder path travels separately in hint_value.
  EXPECT_EQ(client.hint(), "Сохранено в Veska Desktop: report.pdf");
  const auto& value = client.read().message_tools->composer_states.at(0).hint_value;
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text, client.folder.string());
  // The save also registers the copy in the folder's download index, which counts one file here.
  EXPECT_EQ(downloads::download_index_usage(client.folder).files, 1U);
  EXPECT_EQ(service.chats.download_requests(), 1U);
  // The second click finds the copy: it is revealed, and nothing is fetched or copied.
  client.save(0);
  // The counter runs over the service's whole life, so staying at 1 shows that the second save
  // sent no request.
  EXPECT_EQ(service.chats.download_requests(), 1U);
  ASSERT_EQ(client.fx.platform->revealed_paths().size(), 1U);
  EXPECT_EQ(client.fx.platform->revealed_paths()[0], (client.folder / "report.pdf").string());
  EXPECT_EQ(client.state(), downloads::k_saved);
  // Counts every entry in the folder, hidden ones included. Exactly one means there is no numbered
  // second copy, no leftover temporary file and no index file beside the report.
  EXPECT_EQ(std::distance(fs::directory_iterator(client.folder), fs::directory_iterator{}), 1);
}

// Both calls run inside one update, so the first save is still in progress when the second is
// made. The second must then be dropped instead of fetching again and landing under a numbered
// name.
TEST(AttachmentSaving, TwoQuickSavesStartOne) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    media::downloads::save_attachment(v, 0, 1, 0, 0, cx);
    media::downloads::save_attachment(v, 0, 1, 0, 0, cx);
  });
  client.wait_saved();
  EXPECT_EQ(service.chats.download_requests(), 1U);
  EXPECT_FALSE(fs::exists(client.folder / "report (2).pdf"));
}

// Four dialogs run in turn on one client. Each round waits for its save to end before the next
// starts, because a save still in progress for the same file would keep the new one from starting.
TEST(AttachmentSaving, TheDialogsAnswersCancelFailOrSaveWhereChosen) {
  Service service;
  Client client(service);
  // Cancelled: nothing shows, and the next save may start at once.
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, 1, cx); });
  auto cancelled = client.take_prompt();
  EXPECT_EQ(cancelled.suggested_name, "report.pdf");
  EXPECT_EQ(cancelled.directory, client.folder.string());
  // An empty answer means the user closed the dialog without choosing. That differs from a channel
  // closed with no answer, which is reported as an error in the next round.
  cancelled.answer.send(quirn::NewPathAnswer(std::nullopt));
  client.wait_saved();
  EXPECT_EQ(client.hint(), std::nullopt);
  EXPECT_EQ(client.error(), std::nullopt);
  // No answer at all: the failure text.
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, 1, cx); });
  // The dialog goes away without an answer: its channel closes.
  (void)client.take_prompt();
  client.wait_saved();
  EXPECT_EQ(client.error(), "Не удалось открыть окно сохранения файла.");
  // A chosen path elsewhere: saved there, folder named and remembered, state unchanged.
  const fs::path elsewhere = client.folder.parent_path().parent_path() / "elsewhere";
  // Two steps up from "Downloads/Veska Desktop" is the root, so this folder lies beside Downloads
  // and outside the folder the download state looks at.
  fs::create_directories(elsewhere);
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, 1, cx); });
  client.take_prompt().answer.send(quirn::NewPathAnswer((elsewhere / "chosen.pdf").string()));
  client.wait_saved();
  EXPECT_EQ(downloads::read_file(elsewhere / "chosen.pdf"), k_content);
  EXPECT_EQ(client.hint(), "Сохранено в elsewhere: chosen.pdf");
  EXPECT_EQ(downloads::load_last_save_directory(), elsewhere);
  // The state describes the downloads folder only, so a copy saved elsewhere leaves the attachment
  // as not saved.
  EXPECT_EQ(client.state(), downloads::k_not_saved);
  // The next dialog opens in the remembered folder.
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, 1, cx); });
  auto next = client.take_prompt();
  // The first dialog opened in the downloads folder; after a save to a chosen path, the remembered
  // folder takes its place.
  EXPECT_EQ(next.directory, elsewhere.string());
  next.answer.send(quirn::NewPathAnswer(std::nullopt));
  client.wait_saved();
}

TEST(AttachmentSaving, AChatThatChangedWhileTheDialogWasOpenEndsSilently) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::save_attachment(v, 0, 1, 0, 1, cx); });
  auto prompt = client.take_prompt();
  client.update([](ChatPreview& v, ViewContext&) {
    // Swapping the first member turns chat 0 into a conversation with peer 7 while its index stays
    // the same. The index alone therefore cannot tell the save that its chat has gone.
    v.chats[0].direct->first_member = protocol::Uuid::parse(peer_id(7)).value();
  });
  prompt.answer.send(quirn::NewPathAnswer((client.folder.parent_path() / "late.pdf").string()));
  client.wait_saved();
  EXPECT_FALSE(fs::exists(client.folder.parent_path() / "late.pdf"));
  EXPECT_EQ(client.hint(), std::nullopt);
  EXPECT_EQ(client.error(), std::nullopt);
  // No request at all shows that the chat is checked after the dialog's answer and before the
  // download begins.
  EXPECT_EQ(service.chats.download_requests(), 0U);
}

// Calls the completion handler directly with made-up results, so every pairing of outcome and chat
// change is covered without a download. An outcome, good or bad, may reach the composer only if
// the chat is still the one the save began in.
TEST(AttachmentSaving, AServerSavesOutcomeShowsOnlyWhileItsChatIsUnchanged) {
  struct Case {
    const char* name;
    bool saved;
    bool chat_changed;
    bool hint, error;
  };
  const Case cases[] = {
      {"saved", true, false, true, false},
      {"failed", false, false, false, true},
      {"saved after a switch", true, true, false, false},
      {"failed after a switch", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    Client client(service);
    const downloads::DownloadItem key{"report.pdf", 7, std::string(64, 'a')};
    client.update([&](ChatPreview& v, ViewContext& cx) {
      // Taken before the chat is changed, because it stands for the account and target the save
      // started with. Taken afterwards, it would match the new chat and the switched cases would
      // test nothing.
      const auto context = message_tools::server::chat_server_context(v, 0).value();
      // Inserted by hand since no save_attachment ran; without it the check for an empty set below
      // would pass trivially.
      v.message_tools->downloads->saves_in_progress.insert(key);
      if (c.chat_changed) v.chats[0].direct->first_member = protocol::Uuid::parse(peer_id(7)).value();
      std::expected<downloads::SavedFile, client_core::ClientError> result =
          std::unexpected(client_core::ClientError::status(500));
      if (c.saved) result = downloads::SavedFile{client.folder / "report.pdf", false};
      media::downloads::on_download_saved(v, std::move(result), 0, key, context.session->account_key(), context.target,
                                          cx);
    });
    // This holds for the switched cases too. A key left behind would make later saves of the same
    // file look as if they were still running.
    EXPECT_TRUE(client.read().message_tools->downloads->saves_in_progress.empty()) << "the save always ends";
    EXPECT_EQ(client.hint().has_value(), c.hint);
    EXPECT_EQ(client.error().has_value(), c.error);
  }
}

// The service breaks the connection partway through the body, so the save fails after writing may
// have begun.
TEST(AttachmentSaving, AFailureMidDownloadLeavesNoTemporaryFile) {
  Service service;
  Client client(service);
  service.chats.fail_downloads({.kind = ChatFault::Kind::DropAfter});
  client.save(0);
  // An ASSERT, because in a folder that does not exist the two checks below would pass without
  // proving anything.
  ASSERT_TRUE(fs::exists(client.folder));
  EXPECT_EQ(downloads::DownloadsSandbox::temporary_files(client.folder), 0U);
  EXPECT_FALSE(fs::exists(client.folder / "report.pdf"));
  EXPECT_TRUE(client.error().has_value());
  EXPECT_EQ(client.hint(), std::nullopt);
}

// The limit is one byte and the file has 62, yet the file is kept: going over the limit changes
// the hint and does not undo the save.
TEST(AttachmentSaving, AFileOverTheFoldersLimitSaysSo) {
  Service service;
  Client client(service);
  client.write_settings(",\"downloads_quota_bytes\":1");
  client.save(0);
  EXPECT_EQ(client.hint(), "Файл сохранён. Превышен лимит папки.");
  EXPECT_TRUE(fs::exists(client.folder / "report.pdf"));
}

// Chat 1 is the room chat, so there is no server to fetch the file from. The set is checked inside
// the same update, before any background work could finish, which shows that no save was started
// at all.
TEST(AttachmentSaving, AServerAttachmentOfAChatNoServerServesIsNotSaved) {
  Service service;
  Client client(service);
  client.update([&](ChatPreview& v, ViewContext& cx) {
    LoadedMessage loaded;
    loaded.first_attachment = AttachmentItem::from_attachment(service.record);
    v.message_tools->loaded_messages[{1, 1}] = std::move(loaded);
    media::downloads::save_attachment(v, 1, 1, 0, 0, cx);
    EXPECT_TRUE(v.message_tools->downloads->saves_in_progress.empty());
  });
  EXPECT_FALSE(fs::exists(client.folder));
}

// The names in the hint come from the saved path and not from the download key, which is
// "report.pdf" throughout. The path "/report.pdf" has the parent "/", which has no last component,
// so a general folder name is shown. The bytes \xFF and \xFE are never valid UTF-8, so a folder or
// file name holding one is replaced by a general word, while hint_value keeps the raw folder path.
TEST(AttachmentSaving, TheSavedHintNamesTheFolderAndTheFile) {
  Service service;
  Client client(service);
  struct Case {
    std::string path;
    bool over_limit;
    std::string hint;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"/srv/Отчёты/report.pdf", false, "Сохранено в Отчёты: report.pdf", "/srv/Отчёты"},
      {"/report.pdf", false, "Сохранено в Загрузки: report.pdf", "/"},
      {"/srv/bad\xFF/report.pdf", false, "Сохранено в Загрузки: report.pdf", "/srv/bad\xFF"},
      {"/srv/docs/\xFE.pdf", false, "Сохранено в docs: файл", "/srv/docs"},
      {"/srv/docs/report.pdf", true, "Файл сохранён. Превышен лимит папки.", "/srv/docs"},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      media::downloads::report_file_saved(v, 0, {"report.pdf", 1, "00"}, c.path, c.over_limit, cx);
    });
    EXPECT_EQ(client.hint(), c.hint) << c.path;
    const auto& value = client.read().message_tools->composer_states.at(0).hint_value;
    EXPECT_EQ(value ? std::optional<std::string>(value->text) : std::nullopt, c.folder) << c.path;
  }
}

// Client never creates the folder, so it is missing here just as it would be after a deletion. It
// has to exist for the platform to open it.
TEST(AttachmentSaving, OpenFolderRecreatesADeletedFolder) {
  Service service;
  Client client(service);
  client.update(
      [&](ChatPreview& v, ViewContext& cx) { media::downloads::open_download_folder(v, client.folder.string(), cx); });
  EXPECT_TRUE(fs::is_directory(client.folder));
  ASSERT_EQ(client.fx.platform->opened_paths().size(), 1U);
  EXPECT_EQ(client.fx.platform->opened_paths()[0], client.folder.string());
}

TEST(AttachmentSaving, TheDownloadStateFollowsTheFolder) {
  Service service;
  Client client(service);
  // A known message inserts nothing the second time.
  client.update([](ChatPreview& v, ViewContext& cx) {
    // Registers the message's attachment as a key to check and starts the checking task at once,
    // within this update.
    media::downloads::collect_download_items(v, 0, 1, cx);
    EXPECT_TRUE(v.message_tools->downloads->downloads_task.has_value());
    // Requests while the pass runs collapse into one repeated pass.
    media::downloads::ensure_downloads_task(v, cx);
    media::downloads::ensure_downloads_task(v, cx);
    media::downloads::ensure_downloads_task(v, cx);
    // The request is a flag and not a counter, so three calls during one pass lead to a single
    // repeat.
    EXPECT_TRUE(v.message_tools->downloads->recheck_requested);
  });
  // The slot empties only after a pass that nobody asked to repeat, so this wait covers the
  // repeated pass as well.
  client.wait_for([](const ChatPreview& v) { return !v.message_tools->downloads->downloads_task; }, "the check");
  EXPECT_EQ(client.state(), downloads::k_not_saved);
  client.update([](ChatPreview& v, ViewContext& cx) {
    media::downloads::collect_download_items(v, 0, 1, cx);
    EXPECT_FALSE(v.message_tools->downloads->downloads_task.has_value());
  });
  // A hand copy under a numbered name counts as saved; deleting it turns the state back.
  fs::create_directories(client.folder);
  downloads::write_file(client.folder / "report (2).pdf", k_content);
  // Writing a file by hand notifies nobody; the state changes only once a new pass has looked at
  // the folder.
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::ensure_downloads_task(v, cx); });
  client.wait_for([](const ChatPreview& v) { return !v.message_tools->downloads->downloads_task; }, "the second check");
  EXPECT_EQ(client.state(), downloads::k_saved);
  fs::remove(client.folder / "report (2).pdf");
  client.update([](ChatPreview& v, ViewContext& cx) { media::downloads::ensure_downloads_task(v, cx); });
  client.wait_for([](const ChatPreview& v) { return !v.message_tools->downloads->downloads_task; }, "the third check");
  EXPECT_EQ(client.state(), downloads::k_not_saved);
  // The snapshot copies the keys in order.
  const auto snapshot = media::downloads::download_keys_snapshot(client.read());
  ASSERT_TRUE(snapshot.has_value());
  // One key, although the message was collected twice.
  ASSERT_EQ(snapshot->size(), 1U);
  EXPECT_EQ((*snapshot)[0].name, "report.pdf");
}

// Feeds results to apply_download_reports by hand. Everything happens inside one update, so the
// real task started by collect_download_items cannot deliver its own results between the steps.
TEST(AttachmentSaving, APassEndsOnlyForTheRunningTaskAndRepeatsWhenACheckWasAskedMeanwhile) {
  Service service;
  Client client(service);
  client.update([&](ChatPreview& v, ViewContext& cx) {
    media::downloads::collect_download_items(v, 0, 1, cx);
    auto& tools = *v.message_tools;
    const downloads::DownloadItem pending = tools.download_states.begin()->first;
    // Never registered in download_states, so it plays a key that was dropped while the pass was
    // running.
    const downloads::DownloadItem gone{"gone.pdf", 3, ""};
    // Copied by value because the last call empties the slot, while the number is still needed as
    // an argument until then.
    const std::uint64_t task = *tools.downloads->downloads_task;
    auto reports = [&] {
      return std::vector<downloads::DownloadReport>{{gone, downloads::k_saved}, {pending, downloads::k_saved}};
    };
    // Any number other than the running task's is refused: the states stay as they were and false
    // tells the caller to stop.
    EXPECT_FALSE(downloads::apply_download_reports(v, task + 1, reports(), cx)) << "an older task's pass";
    EXPECT_EQ(tools.download_states.at(pending), downloads::k_not_saved);

    tools.downloads->recheck_requested = true;
    // A true result means the pass must run again. Its findings may predate the request, so they
    // are discarded, the flag is cleared and the task keeps its slot under the same number.
    EXPECT_TRUE(downloads::apply_download_reports(v, task, reports(), cx)) << "asked again meanwhile: runs again";
    EXPECT_EQ(tools.download_states.at(pending), downloads::k_not_saved) << "the stale pass applies nothing";
    EXPECT_FALSE(tools.downloads->recheck_requested);
    EXPECT_EQ(tools.downloads->downloads_task, task);

    // With the flag cleared, the same reports are now applied. False here means the pass is
    // complete, not that it was refused.
    EXPECT_FALSE(downloads::apply_download_reports(v, task, reports(), cx));
    EXPECT_EQ(tools.download_states.at(pending), downloads::k_saved);
    EXPECT_FALSE(tools.download_states.contains(gone)) << "a key no longer pending is not added";
    EXPECT_FALSE(tools.downloads->downloads_task.has_value()) << "the task's slot empties";
  });
}

}  // namespace
}  // namespace veska::desktop::chat_preview::attachment_saving_test
