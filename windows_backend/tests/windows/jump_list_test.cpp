// The taskbar's jump list (under Wine in the cross build): the dock menu's
// conversion, the links of recent folders and tasks, what the user removed,
// against a recording destination list; and the platform's operations over
// it, down to a task's action reaching the application.

#include "veska/windows_backend/jump_list.hpp"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/quirn/keymap.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/log_records.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::MenuItem;
using quirn::RecentFolderEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The two actions differ in name, so the names collected by the menu callback show which task ran
// and in what order.
struct JumpOpenChats {
  static constexpr std::string_view k_action_name = "jump_list_test::OpenChats";
};
struct JumpNewMessage {
  static constexpr std::string_view k_action_name = "jump_list_test::NewMessage";
};

/// What a write did to the list, step by step.
struct ListRecord {
  // Set by the test: what begin() hands back as the links the user removed.
  std::vector<std::wstring> removed;
  // The two refusals are set by the test too. While one holds a code, that step returns it and
  // records nothing in the list.
  std::optional<std::int32_t> refuse_begin;
  std::optional<std::int32_t> refuse_category;
  std::vector<std::pair<std::wstring, std::vector<ShellLinkSpec>>> categories;
  // Empty until add_user_tasks() is called, which tells "no tasks step" from "a step with no
  // tasks".
  std::optional<std::vector<ShellLinkSpec>> tasks;
  int commits = 0;
  int writes = 0;
};

// Keeps its results in a shared record, so the test can still read them when the platform owns the
// list. The record is consulted at each call, so a test may change the refusals between two writes
// over one list.
class RecordingList final : public DestinationList {
 public:
  explicit RecordingList(std::shared_ptr<ListRecord> record) : m_record(std::move(record)) {}
  std::expected<std::vector<std::wstring>, std::int32_t> begin() override {
    ++m_record->writes;
    if (m_record->refuse_begin) return std::unexpected(*m_record->refuse_begin);
    return m_record->removed;
  }
  std::expected<void, std::int32_t> append_category(std::wstring_view name,
                                                    const std::vector<ShellLinkSpec>& links) override {
    if (m_record->refuse_category) return std::unexpected(*m_record->refuse_category);
    // Categories pile up over several writes, while the tasks below are replaced. After two writes
    // with folders, categories[1] is the second write's.
    m_record->categories.emplace_back(std::wstring(name), links);
    return {};
  }
  std::expected<void, std::int32_t> add_user_tasks(const std::vector<ShellLinkSpec>& links) override {
    m_record->tasks = links;
    return {};
  }
  std::expected<void, std::int32_t> commit() override {
    // The commit ends a write, so tests wait for this count before they look at the categories and
    // tasks.
    ++m_record->commits;
    return {};
  }

 private:
  std::shared_ptr<ListRecord> m_record;
};

/// The arguments a start with `command_line` after the program's name receives.
std::vector<std::wstring> parsed_arguments(const std::wstring& command_line) {
  const std::wstring whole = L"veska.exe " + command_line;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(whole.c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; i < count; ++i) out.emplace_back(arguments[i]);
  // The array and its strings are one block, freed after the copies are made.
  LocalFree(arguments);
  return out;
}

MenuItem system_menu() {
  MenuItem item;
  item.kind = MenuItem::Kind::SystemMenu;
  return item;
}

TEST(JumpList, OnlyActionItemsBecomeTasksAndNewWindowHasItsOwnDescription) {
  struct Case {
    MenuItem item;
    std::optional<JumpListTask> task;
  };
  // The special description depends on the exact spelling: "new window" in lower case gets its own
  // title as description, like any other item.
  const std::vector<Case> cases = {
      {MenuItem::action_item("New Window", JumpOpenChats{}), JumpListTask{"New Window", "Opens a new window"}},
      {MenuItem::action_item("new window", JumpOpenChats{}), JumpListTask{"new window", "new window"}},
      {MenuItem::action_item("Новое сообщение", JumpNewMessage{}), JumpListTask{"Новое сообщение", "Новое сообщение"}},
      {MenuItem::separator(), std::nullopt},
      {MenuItem::submenu("Ещё", {MenuItem::action_item("A", JumpOpenChats{})}), std::nullopt},
      {system_menu(), std::nullopt},
  };
  for (const Case& c : cases) {
    auto converted = dock_menu_to_jump_list_tasks(c.item);
    if (!c.task) {
      ASSERT_FALSE(converted.has_value()) << c.item.name;
      EXPECT_EQ(converted.error().message(), "Only action menu items are supported for the dock menu on Windows");
      continue;
    }
    ASSERT_TRUE(converted.has_value()) << c.item.name;
    EXPECT_EQ(converted->task, *c.task);
    // The action stays with its task, so that choosing the task later can run it.
    EXPECT_EQ(converted->action, c.item.action);
  }
}

TEST(JumpList, FoldersAndTasksBecomeLinksThatStartTheProgramWithTheirArguments) {
  auto record = std::make_shared<ListRecord>();
  RecordingList list(record);
  const std::vector<RecentFolderEntry> entries = {{{"C:\\Users\\anna\\a", "D:\\work\\b"}}, {{"C:\\"}}};
  const std::vector<JumpListTask> tasks = {{"Чаты", "Открыть чаты"}, {"B", "B"}, {"C", "C"}};
  auto removed = write_jump_list(list, entries, tasks);
  ASSERT_TRUE(removed.has_value());
  EXPECT_THAT(*removed, IsEmpty());

  ASSERT_EQ(record->categories.size(), 1U);
  EXPECT_EQ(record->categories[0].first, L"Recent Folders");
  const std::vector<ShellLinkSpec>& folders = record->categories[0].second;
  ASSERT_EQ(folders.size(), 2U);
  // Each folder is quoted on its own, with a space between them. The description joins the same
  // paths with a line feed, and the title joins their last names with a comma.
  EXPECT_EQ(folders[0].arguments, LR"("C:\Users\anna\a" "D:\work\b")");
  EXPECT_EQ(folders[0].description, L"C:\\Users\\anna\\a\nD:\\work\\b");
  EXPECT_EQ(folders[0].icon, L"explorer.exe");
  EXPECT_EQ(folders[0].title, L"a, b");
  // A drive root has no last name: it is shown whole, and its trailing
  // backslash does not swallow the closing quote.
  EXPECT_EQ(folders[1].title, L"C:\\");
  EXPECT_THAT(parsed_arguments(folders[1].arguments), ElementsAre(L"C:\\"));

  ASSERT_TRUE(record->tasks.has_value());
  ASSERT_EQ(record->tasks->size(), 3U);
  // The number is the task's position in the list, from 0. A task has no icon of its own, unlike
  // the folders.
  EXPECT_EQ((*record->tasks)[0], (ShellLinkSpec{L"--dock-action 0", L"Открыть чаты", std::nullopt, L"Чаты"}));
  EXPECT_EQ((*record->tasks)[2].arguments, L"--dock-action 2");
  EXPECT_THAT(parsed_arguments((*record->tasks)[2].arguments), ElementsAre(L"--dock-action", L"2"));
  EXPECT_EQ(record->commits, 1);
}

TEST(JumpList, APathWithQuotesStaysOneArgument) {
  // Without escaping, the quotes in the first path would end its argument and leave --dock-action
  // as a separate one. The second has a backslash right before a quote, where both need escaping,
  // and the last two end in a backslash, which must not escape the closing quote.
  const std::vector<std::string> paths = {R"(C:\a" --dock-action "3)", R"(C:\b\" x)", R"(\\server\share\)",
                                          R"(C:\плохое "имя"\)"};
  const ShellLinkSpec link = recent_folder_link({paths});
  std::vector<std::wstring> expected;
  for (const std::string& path : paths) {
    // The first call measures, the second fills. As the length is passed in, no terminating zero
    // is counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    expected.push_back(std::move(wide));
  }
  EXPECT_EQ(parsed_arguments(link.arguments), expected);
  // A share's root has no last name either.
  EXPECT_EQ(link.title, L"a\" --dock-action \"3, \" x, \\\\server\\share\\, плохое \"имя\"");
}

TEST(JumpList, EntriesTheUserRemovedComeBackAndAreNotWrittenAgain) {
  auto record = std::make_shared<ListRecord>();
  // Read back as the user's removed links: the second one's folder held a
  // line feed, so it comes back as two folders.
  record->removed = {L"C:\\one\\a\\\nD:\\two\\b", L"E:\\line\nfeed"};
  RecordingList list(record);
  // The first entry equals the first removed link despite its doubled and trailing backslashes, so
  // it is dropped. The second shares one folder with that link but not both, so it stays. The
  // third stays as well, because one path with a line feed is not equal to the two paths read
  // back.
  const std::vector<RecentFolderEntry> entries = {
      {{"C:\\one\\a", "D:\\two\\\\b\\"}}, {{"C:\\one\\a"}}, {{"E:\\line\nfeed"}}};
  auto removed = write_jump_list(list, entries, {});
  ASSERT_TRUE(removed.has_value());
  // The removed entries come back as the list spelled them, with the trailing backslash of the
  // first path kept.
  EXPECT_EQ(*removed, (std::vector<RecentFolderEntry>{{{"C:\\one\\a\\", "D:\\two\\b"}}, {{"E:\\line", "feed"}}}));
  ASSERT_EQ(record->categories.size(), 1U);
  ASSERT_EQ(record->categories[0].second.size(), 2U);
  EXPECT_EQ(record->categories[0].second[0].title, L"a");
  EXPECT_EQ(record->categories[0].second[1].description, L"E:\\line\nfeed");
  // An empty set of tasks is still written, so the optional holds a value here.
  EXPECT_THAT(*record->tasks, IsEmpty());
}

TEST(JumpList, PathsCompareNameByName) {
  struct Case {
    RecentFolderEntry a, b;
    bool same;
  };
  // Forward slashes, doubled and trailing separators and "." names make no difference. Letter case
  // does, as do the drive, the root ("C:a" is relative to the drive's current folder), the order
  // of the paths and their number. Two entries without paths are equal.
  const std::vector<Case> cases = {
      {{{"C:\\a\\b"}}, {{"C:/a//b/"}}, true},
      {{{"C:\\a\\.\\b"}}, {{"C:\\a\\b"}}, true},
      {{{"C:\\a"}}, {{"C:a"}}, false},
      {{{"C:\\a"}}, {{"D:\\a"}}, false},
      {{{"C:\\a"}}, {{"C:\\A"}}, false},
      {{{"\\\\srv\\share\\x"}}, {{"\\\\srv\\share\\x\\"}}, true},
      {{{"C:\\a", "C:\\b"}}, {{"C:\\b", "C:\\a"}}, false},
      {{{"C:\\a"}}, {{"C:\\a", "C:\\a"}}, false},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_entry(c.a, c.b), c.same) << (c.a.paths.empty() ? "" : c.a.paths[0]);
  }
}

TEST(JumpList, WithoutRecentFoldersThereIsNoCategoryButTheTasksStay) {
  auto record = std::make_shared<ListRecord>();
  record->removed = {L"C:\\only"};
  RecordingList list(record);
  // Its one entry was removed, so nothing is left for the category.
  auto removed = write_jump_list(list, {{{"C:\\only"}}}, {{"A", "A"}});
  ASSERT_TRUE(removed.has_value());
  // An empty category is not appended at all, yet the write goes on to the tasks and the commit.
  EXPECT_THAT(record->categories, IsEmpty());
  ASSERT_TRUE(record->tasks.has_value());
  EXPECT_EQ(record->tasks->size(), 1U);
  EXPECT_EQ(record->commits, 1);
}

TEST(JumpList, AFailingStepEndsTheWriteBeforeTheCommit) {
  auto record = std::make_shared<ListRecord>();
  record->refuse_begin = static_cast<std::int32_t>(E_NOTIMPL);
  RecordingList refusing(record);
  auto begun = write_jump_list(refusing, {{{"C:\\a"}}}, {{"A", "A"}});
  ASSERT_FALSE(begun.has_value());
  // The code from the failing step is returned unchanged, and no later step runs.
  EXPECT_EQ(begun.error(), static_cast<std::int32_t>(E_NOTIMPL));
  EXPECT_THAT(record->categories, IsEmpty());
  EXPECT_FALSE(record->tasks.has_value());

  // The same list now gets past begin() and fails at the category, which comes before the tasks.
  // The commit count stays 0 over both writes.
  record->refuse_begin.reset();
  record->refuse_category = static_cast<std::int32_t>(E_ACCESSDENIED);
  auto appended = write_jump_list(refusing, {{{"C:\\a"}}}, {{"A", "A"}});
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error(), static_cast<std::int32_t>(E_ACCESSDENIED));
  EXPECT_FALSE(record->tasks.has_value());
  EXPECT_EQ(record->commits, 0);
}

// --- The platform's operations ---

std::shared_ptr<WindowsPlatform> jump_list_platform(DestinationListFactory lists) {
  WindowsPlatformOptions options;
  // The platform runs headless and takes its destination list from the factory. With an empty
  // factory it falls back to the system's list, as the last test shows.
  options.headless = Headless::Yes;
  options.system.destination_list = std::move(lists);
  auto created = WindowsPlatform::create(std::move(options));
  EXPECT_TRUE(created.has_value()) << created.error().message;
  // Null after a failed creation, so callers check with ASSERT_NE before the first use.
  return created ? std::move(*created) : nullptr;
}

DestinationListFactory recording_lists(std::shared_ptr<ListRecord> record) {
  // Every call makes a new list over the same record, so the counts carry on from one write to the
  // next.
  return [record]() -> std::expected<std::unique_ptr<DestinationList>, std::int32_t> {
    return std::make_unique<RecordingList>(record);
  };
}

/// Pumps this thread's messages until `done` holds; false after 5 s.
template <typename Done>
bool pump_jump_list_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The condition is checked before the deadline, so one that came true during the last round
  // still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Conditions may change on a pool thread without a message, so the loop polls and sleeps
    // briefly instead of spinning.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// T cannot be deduced from the nested Receiver type, so callers name it.
template <typename T>
std::optional<T> received_within_5s(typename runtime::Oneshot<T>::Receiver& receiver) {
  // The value is kept by the same call that tests for it, since a oneshot delivers once and a
  // second try_recv() would not give it again. It stays empty after a timeout.
  std::optional<T> value;
  (void)pump_jump_list_until([&] { return (value = receiver.try_recv()).has_value(); });
  return value;
}

TEST(JumpListPlatform, TheDockMenuBecomesTasksAndAChosenTaskRunsItsActionThroughTheAppMenuCallback) {
  // Declared before the platform, so it still collects what the platform logs while being
  // destroyed.
  Records records;
  auto record = std::make_shared<ListRecord>();
  auto platform = jump_list_platform(recording_lists(record));
  ASSERT_NE(platform, nullptr);
  std::vector<std::string> ran;
  platform->on_app_menu_action([&](quirn::AnyAction action) { ran.emplace_back(action.name()); });

  quirn::Keymap keymap;
  // The separator is refused with a logged error, and the other items still become tasks. Numbers
  // count the tasks, not the menu's items: A is 0 and B is 1.
  platform->set_dock_menu({MenuItem::separator(), MenuItem::action_item("A", JumpOpenChats{}),
                           MenuItem::action_item("B", JumpNewMessage{})},
                          keymap);
  EXPECT_THAT(records.at(log::Level::Error),
              ElementsAre("Only action menu items are supported for the dock menu on Windows"));
  // Written on the pool, with no recent folders stored yet.
  ASSERT_TRUE(pump_jump_list_until([&] { return record->commits == 1; }));
  EXPECT_THAT(record->categories, IsEmpty());
  ASSERT_EQ(record->tasks->size(), 2U);
  EXPECT_EQ((*record->tasks)[0].title, L"A");

  platform->perform_dock_menu_action(1);
  platform->perform_dock_menu_action(0);
  platform->perform_dock_menu_action(2);
  // The two errors are the separator's and the one for index 2; the two valid choices run in the
  // order they were made.
  ASSERT_TRUE(pump_jump_list_until([&] { return ran.size() == 2 && records.at(log::Level::Error).size() == 2; }));
  EXPECT_THAT(ran, ElementsAre("jump_list_test::NewMessage", "jump_list_test::OpenChats"));
  EXPECT_EQ(records.at(log::Level::Error).back(), "Dock menu for index 2 not found");

  // An empty dock menu clears the tasks and writes the list again.
  platform->set_dock_menu({}, keymap);
  ASSERT_TRUE(pump_jump_list_until([&] { return record->commits == 2; }));
  EXPECT_THAT(*record->tasks, IsEmpty());
  // Index 0 was valid before the menu was emptied. Now it logs the third error and no action runs.
  platform->perform_dock_menu_action(0);
  ASSERT_TRUE(pump_jump_list_until([&] { return records.at(log::Level::Error).size() == 3; }));
  EXPECT_EQ(ran.size(), 2U);
}

TEST(JumpListPlatform, UpdatingStoresTheFoldersAndAnswersWhatTheUserRemoved) {
  auto record = std::make_shared<ListRecord>();
  record->removed = {L"C:\\gone"};
  auto platform = jump_list_platform(recording_lists(record));
  ASSERT_NE(platform, nullptr);
  auto receiver = platform->update_jump_list({MenuItem::action_item("A", JumpOpenChats{})},
                                             {{{"C:\\gone"}}, {{"C:\\kept"}}});
  const auto removed = received_within_5s<std::vector<RecentFolderEntry>>(receiver);
  ASSERT_TRUE(removed.has_value());
  // The answer holds the removed folder, and the category written by the same update leaves it
  // out.
  EXPECT_EQ(*removed, (std::vector<RecentFolderEntry>{{{"C:\\gone"}}}));
  ASSERT_EQ(record->categories.size(), 1U);
  ASSERT_EQ(record->categories[0].second.size(), 1U);
  EXPECT_EQ(record->categories[0].second[0].title, L"kept");

  // The dock menu alone keeps the folders stored last.
  quirn::Keymap keymap;
  // With nothing removed this time, the next write filters nothing out.
  record->removed.clear();
  platform->set_dock_menu({MenuItem::action_item("B", JumpNewMessage{})}, keymap);
  ASSERT_TRUE(pump_jump_list_until([&] { return record->commits == 2; }));
  ASSERT_EQ(record->categories.size(), 2U);
  // Both folders are back, "gone" included: the platform stored the entries as they were passed to
  // it, and what the user removed is filtered at each write.
  EXPECT_EQ(record->categories[1].second.size(), 2U);
}

TEST(JumpListPlatform, WinesListRefusesToBeginSoTheFailureIsLoggedAndNothingCountsAsRemoved) {
  Records records;
  // An empty factory, so the write goes to the system's own list.
  auto platform = jump_list_platform({});
  ASSERT_NE(platform, nullptr);
  auto receiver = platform->update_jump_list({MenuItem::action_item("A", JumpOpenChats{})}, {{{"C:\\a"}}});
  const auto removed = received_within_5s<std::vector<RecentFolderEntry>>(receiver);
  // A failed write still answers, with an empty list, so the caller is not left waiting.
  ASSERT_TRUE(removed.has_value());
  EXPECT_THAT(*removed, IsEmpty());
  const std::vector<std::string> errors = records.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1U);
  // A failing HRESULT has its top bit set, so its hexadecimal form starts with 8 or above. The
  // test checks for that leading 8 and leaves the exact code open.
  EXPECT_THAT(errors[0], HasSubstr("Writing the jump list: 0x8"));
}

}  // namespace
}  // namespace veska::windows_backend
