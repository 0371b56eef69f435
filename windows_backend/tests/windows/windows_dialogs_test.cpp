// The system's dialogs under Wine and Xvfb: a task dialog answered through
// its buttons and its close box, and file dialogs cancelled by the user, by
// their owner closing and by the caller going away.

#include "veska/windows_backend/windows_dialogs.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "receiver_wait.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/windows_backend/windows_platform.hpp"

namespace veska::windows_backend {
namespace {

using test::wait;

// Puts up real system dialogs and answers them from outside, as a user would. In the tests with
// one dialog, a prompt call returns a receiver, find_dialog polls until the dialog's window is up,
// window messages or a closing owner end it, and wait or seen reads the outcome. The two tests
// that run a whole platform keep the event loop on the test's thread, so a second thread finds and
// answers the dialog and then quits the loop. Lookups go by process, window class and title, so a
// dialog has to be gone before the next one with a matching title is looked for.
std::wstring text_of(HWND window) {
  // Zero-filled, so a window without text, or a failed read, gives an empty string. Longer text is
  // cut to 255 characters.
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

// #32770 is the window class Windows gives its dialog boxes. GetClassNameW returns 0 when it
// fails, and a failure counts as no dialog.
bool is_dialog_class(HWND window) {
  wchar_t name[32] = {};
  return GetClassNameW(window, name, 32) > 0 && std::wstring_view(name) == L"#32770";
}

/// The visible system dialog of this process with this title, once it is up.
HWND find_dialog(std::wstring_view title) {
  // The enumeration callback must be a plain function pointer, so its lambda captures nothing and
  // gets this struct through the LPARAM. EnumWindows returns only after its last callback, which
  // keeps the pointer to the stack valid.
  struct Search {
    std::wstring_view title;
    HWND found = nullptr;
  } search{title};
  // Up to 3000 tries with 10 ms between them, so about 30 s before the search gives up and returns
  // null. Callers have to check for null.
  for (int attempt = 0; attempt < 3000 && search.found == nullptr; ++attempt) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          // The process check comes first because other programs may have dialogs up. An empty
          // title takes the first visible dialog of this process. Reading the title of a window in
          // the same process sends it a message, so the thread that owns the window must be
          // handling messages meanwhile.
          if (process == GetCurrentProcessId() && IsWindowVisible(window) && is_dialog_class(window) &&
              (s.title.empty() || text_of(window) == s.title)) {
            s.found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return search.found;
}

// Returns without a word after about 30 s even if the window is still there, so tests that depend
// on its going check IsWindow afterwards.
void wait_gone(HWND window) {
  for (int attempt = 0; attempt < 3000 && IsWindow(window); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// Presses the dialog's button with this label, as a click would.
void press(HWND dialog, std::wstring_view label) {
  struct Search {
    std::wstring_view label;
    HWND found = nullptr;
  } search{label};
  // Goes through nested children too, so the button need not be a direct child of the dialog. The
  // label has to match the child's whole text.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        if (text_of(child) == s.label) {
          s.found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  // A failed ASSERT leaves press but not the test that called it, which then goes on to wait for
  // its answer.
  ASSERT_NE(search.found, nullptr) << "no button";
  // Sends the dialog the notification a clicked button would send: the control's id in the low
  // word, BN_CLICKED in the high word. It is posted, so press returns before the dialog has acted
  // on it.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(search.found), BN_CLICKED),
               reinterpret_cast<LPARAM>(search.found));
}

// Only the answers vary between tests. Tests that look a prompt up by title use "Warning", the
// name of the level passed here, not the question's text.
quirn::PromptRequest question(std::vector<quirn::PromptAnswer> answers) {
  return {quirn::PromptLevel::Warning, "Удалить сообщение?", "Это действие нельзя отменить.", std::move(answers)};
}

// Confirm and Cancel take the system's ids whatever their index, here 3. Another answer gets minus
// its index minus one, so 0 gives -1 and 2 gives -3; being negative, these cannot collide with
// IDOK (1) or IDCANCEL (2).
TEST(TaskDialogPrompt, ButtonIdsFollowTheAnswerKinds) {
  using K = quirn::PromptAnswer::Kind;
  EXPECT_EQ(prompt_button_id({K::Confirm, "a"}, 3), IDOK);
  EXPECT_EQ(prompt_button_id({K::Cancel, "a"}, 3), IDCANCEL);
  EXPECT_EQ(prompt_button_id({K::Other, "a"}, 0), -1);
  EXPECT_EQ(prompt_button_id({K::Other, "a"}, 2), -3);
}

TEST(TaskDialogPrompt, APressedButtonGivesItsAnswersIndex) {
  using K = quirn::PromptAnswer::Kind;
  auto owner = std::make_shared<DialogOwner>(0);
  quirn::PromptReceiver receiver =
      prompt(owner, question({{K::Confirm, "Удалить"}, {K::Other, "Позже"}, {K::Other, "Не удалять"}}));
  HWND dialog = find_dialog(L"Warning");
  ASSERT_NE(dialog, nullptr);
  // The third answer has index 2 and so the button id -3; the receiver must give the index 2 back,
  // not the id.
  press(dialog, L"Не удалять");
  EXPECT_EQ(wait(receiver), std::optional<std::size_t>(2));
}

TEST(TaskDialogPrompt, TheCloseBoxChoosesTheCancelAnswerAndIsRefusedWithoutOne) {
  using K = quirn::PromptAnswer::Kind;
  auto owner = std::make_shared<DialogOwner>(0);
  {
    quirn::PromptReceiver receiver = prompt(owner, question({{K::Confirm, "Удалить"}, {K::Cancel, "Отмена"}}));
    HWND dialog = find_dialog(L"Warning");
    ASSERT_NE(dialog, nullptr);
    // Sent rather than posted: the call returns once the dialog has handled the close. The Cancel
    // answer is second in the list, hence index 1.
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait(receiver), std::optional<std::size_t>(1));
    // The next block looks for the same title, so this dialog must be gone first or it could be
    // found again.
    wait_gone(dialog);
  }
  {
    quirn::PromptReceiver receiver = prompt(owner, question({{K::Confirm, "Удалить"}, {K::Other, "Позже"}}));
    HWND dialog = find_dialog(L"Warning");
    ASSERT_NE(dialog, nullptr);
    SendMessageW(dialog, WM_CLOSE, 0, 0);  // handled when this returns
    EXPECT_TRUE(IsWindow(dialog)) << "closed without an answer";
    // The refused close must leave the dialog usable: its other button still answers, with index
    // 1.
    press(dialog, L"Позже");
    EXPECT_EQ(wait(receiver), std::optional<std::size_t>(1));
  }
}

TEST(TaskDialogPrompt, AnOwnerClosingClosesAPromptThatHasNoCancelAnswer) {
  using K = quirn::PromptAnswer::Kind;
  auto owner = std::make_shared<DialogOwner>(0);
  quirn::PromptReceiver receiver = prompt(owner, question({{K::Confirm, "Удалить"}, {K::Other, "Позже"}}));
  HWND dialog = find_dialog(L"Warning");
  ASSERT_NE(dialog, nullptr);
  // With no Cancel answer the close box is refused, as the test above shows, yet the owner's
  // closing must still take the dialog down and end the receiver with no answer.
  owner->mark_closed();
  EXPECT_EQ(wait(receiver), std::nullopt);
  wait_gone(dialog);
  EXPECT_FALSE(IsWindow(dialog));
}

// A hundred task dialogs over ten owners while the cores are busy: some
// dropped by their caller at once, the rest left waiting until their owner
// closes, each owner at another point of its requests. Every kept prompt
// ends without an answer and no dialog stays up.
TEST(TaskDialogPromptStress, AHundredPromptsEndWhileTheirOwnersClose) {
  using K = quirn::PromptAnswer::Kind;
  const testing::BusyCores busy;
  constexpr int k_owners = 10;
  constexpr int k_per_owner = 10;
  std::vector<std::shared_ptr<DialogOwner>> owners;
  std::vector<quirn::PromptReceiver> kept;
  for (int o = 0; o < k_owners; ++o) owners.push_back(std::make_shared<DialogOwner>(0));
  for (int i = 0; i < k_per_owner; ++i) {
    for (int o = 0; o < k_owners; ++o) {
      quirn::PromptReceiver receiver =
          prompt(owners[static_cast<std::size_t>(o)], question({{K::Confirm, "Удалить"}, {K::Cancel, "Отмена"}}));
      // Of the 100 requests, the 33 whose i + o leaves 1 when divided by 3 are dropped when this
      // pass of the loop ends; the other 67 are waited for below.
      if ((i + o) % 3 != 1) kept.push_back(std::move(receiver));  // the others are dropped at once
      // Owner 0 closes right after its first request and owner 9 only after its tenth. Owner 0 is
      // therefore asked nine more times when already closed, and those prompts too must end
      // without an answer.
      if (i == o) owners[static_cast<std::size_t>(o)]->mark_closed();
    }
  }
  for (quirn::PromptReceiver& receiver : kept) {
    // Caught for each receiver, so one that times out is reported and the rest are still checked.
    try {
      EXPECT_EQ(wait(receiver), std::nullopt);
    } catch (const test::WaitTimedOut& timed_out) {
      ADD_FAILURE() << timed_out.what();
    }
  }
  HWND left = nullptr;
  // A dialog may still be on its way down when its receiver has ended, so up to 2000 looks, 10 ms
  // apart, are allowed. left is cleared before each look, so that a dialog gone since the last one
  // does not count.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    left = nullptr;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process == GetCurrentProcessId() && IsWindowVisible(window) && is_dialog_class(window)) {
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&left));
    if (left == nullptr) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, nullptr) << "a task dialog stayed up after its owner closed";
}

// `Window::prompt` on Windows: a task dialog owned by the window, which
// takes no input until the pressed button's index is the answer.
TEST(TaskDialogPrompt, AWindowsPromptIsATaskDialogItsWindowWaitsFor) {
  using K = quirn::PromptAnswer::Kind;
  WindowsPlatformOptions options;
  options.headless = Headless::No;
  auto created = WindowsPlatform::create(std::move(options));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::shared_ptr<WindowsPlatform> platform = std::move(*created);
  std::unique_ptr<quirn::PlatformWindow> window;
  std::optional<quirn::PromptReceiver> receiver;
  HWND owner = nullptr;
  HWND dialog_owner = nullptr;
  // Both flags start at the value that fails the test, so a dialog that is never found cannot pass
  // for one that disabled its owner.
  bool enabled_meanwhile = true;
  bool enabled_after = false;
  std::optional<std::size_t> answer;
  std::thread watcher;
  platform->run([&] {
    auto opened = platform->open_window(quirn::WindowId{1}, {});
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      platform->quit();
      return;
    }
    window = std::move(*opened);
    owner = reinterpret_cast<HWND>(window->native_handle());
    ShowWindow(owner, SW_SHOW);
    auto asked = window->prompt(question({{K::Confirm, "Удалить"}, {K::Cancel, "Отмена"}, {K::Other, "Позже"}}));
    // An empty result means the window offers no prompt of its own and leaves it to the framework.
    // Quitting here is needed, or run would not return.
    if (!asked) {
      ADD_FAILURE() << "the framework would draw its own prompt";
      platform->quit();
      return;
    }
    receiver = std::move(*asked);
    // Waiting for the dialog inside this callback would hold up the event loop, so a second thread
    // does it. What it writes is read only after the join below.
    watcher = std::thread([&] {
      const HWND dialog = find_dialog(L"Warning");
      if (dialog != nullptr) {
        dialog_owner = GetWindow(dialog, GW_OWNER);
        // Read before the press, while the dialog is still up.
        enabled_meanwhile = IsWindowEnabled(owner) != FALSE;
        press(dialog, L"Позже");
        // An exception that left the thread's function would end the whole process, so the timeout
        // becomes a test failure here.
        try {
          answer = wait(*receiver);
        } catch (const test::WaitTimedOut& timed_out) {
          ADD_FAILURE() << timed_out.what();
        }
        wait_gone(dialog);
        enabled_after = IsWindowEnabled(owner) != FALSE;
      }
      // Win32 lets only the thread that created a window destroy it, so the window is dropped by a
      // task on the main thread.
      platform->foreground_executor().dispatcher()->dispatch_on_main_thread(
          quirn::Runnable::from_fn([&] { window.reset(); }), quirn::TaskPriority::High);
      platform->quit();
    });
  });
  // Not joinable when the callback returned early and started no watcher.
  if (watcher.joinable()) watcher.join();
  EXPECT_NE(owner, nullptr);
  EXPECT_EQ(dialog_owner, owner);
  EXPECT_FALSE(enabled_meanwhile);
  EXPECT_TRUE(enabled_after);
  EXPECT_EQ(answer, std::optional<std::size_t>(2));
}

// Turns each outcome into one string to compare: "closed" when no answer came, the message of an
// error, "none" when no path was chosen, otherwise the paths joined as "a|b".
std::string seen(quirn::PathsReceiver& receiver) {
  auto answer = wait(receiver);
  if (!answer) return "closed";
  if (!answer->has_value()) return answer->error().message();
  if (!answer->value()) return "none";
  std::string out;
  for (const std::string& p : *answer->value()) out += (out.empty() ? "" : "|") + p;
  return out;
}

TEST(FileDialogs, CancelledByTheUserByTheOwnerOrByTheCallerGoingAway) {
  {
    auto owner = std::make_shared<DialogOwner>(0);
    quirn::PathsReceiver receiver = prompt_for_paths(owner, {true, false, true, "Прикрепить"});
    // The empty title matches any visible dialog of the process, which is why each block waits for
    // its dialog to go before the next begins.
    HWND dialog = find_dialog(L"");
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen(receiver), "none");
    wait_gone(dialog);
  }
  {
    auto owner = std::make_shared<DialogOwner>(0);
    quirn::PathsReceiver receiver = prompt_for_paths(owner, {false, true, false, std::nullopt});
    HWND dialog = find_dialog(L"");
    ASSERT_NE(dialog, nullptr);
    owner->mark_closed();
    // An owner's closing arrives as an error, while the user's cancel above is a successful answer
    // without paths.
    EXPECT_EQ(seen(receiver), "dialog cancelled");
    wait_gone(dialog);
    EXPECT_FALSE(IsWindow(dialog));
  }
  {
    auto owner = std::make_shared<DialogOwner>(0);
    std::optional<quirn::PathsReceiver> receiver = prompt_for_paths(owner, {});
    HWND dialog = find_dialog(L"");
    ASSERT_NE(dialog, nullptr);
    // With the receiver gone there is no answer left to read, so the dialog's disappearance is the
    // only thing to check.
    receiver.reset();
    wait_gone(dialog);
    EXPECT_FALSE(IsWindow(dialog));
  }
}

// The platform's own dialog (the attach button's, the media viewer's save)
// belongs to its active window: the window takes no input meanwhile, and
// closing it cancels the dialog.
TEST(FileDialogs, ThePlatformsDialogBelongsToItsActiveWindowAndGoesWhenItCloses) {
  WindowsPlatformOptions options;
  options.headless = Headless::No;
  auto created = WindowsPlatform::create(std::move(options));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::shared_ptr<WindowsPlatform> platform = std::move(*created);
  std::unique_ptr<quirn::PlatformWindow> window;
  std::optional<quirn::PathsReceiver> receiver;
  HWND owner = nullptr;
  HWND dialog_owner = nullptr;
  bool owner_enabled = true;
  std::string answer;
  std::thread watcher;
  platform->run([&] {
    auto opened = platform->open_window(quirn::WindowId{1}, {});
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      platform->quit();
      return;
    }
    window = std::move(*opened);
    owner = reinterpret_cast<HWND>(window->native_handle());
    ShowWindow(owner, SW_SHOW);
    // The platform's prompt call names no owner, so the window has to be made active first to be
    // chosen as one.
    SetActiveWindow(owner);
    quirn::PathPromptOptions prompt;
    prompt.title = "Прикрепить файл";
    receiver = platform->prompt_for_paths(prompt);
    watcher = std::thread([&] {
      const HWND dialog = find_dialog(L"Прикрепить файл");
      if (dialog != nullptr) {
        dialog_owner = GetWindow(dialog, GW_OWNER);
        owner_enabled = IsWindowEnabled(owner) != FALSE;
      }
      // Runs whether or not the dialog was found. The window goes while the prompt is pending, and
      // that must produce the cancelled answer.
      platform->foreground_executor().dispatcher()->dispatch_on_main_thread(
          quirn::Runnable::from_fn([&] { window.reset(); }), quirn::TaskPriority::High);
      try {
        answer = seen(*receiver);
      } catch (const test::WaitTimedOut& timed_out) {
        // The timeout's text becomes the answer, so the comparison at the end fails and shows it.
        answer = timed_out.what();
      }
      if (dialog != nullptr) wait_gone(dialog);
      // Quits only after the answer is in and the dialog is gone, so the loop keeps running while
      // the cancellation goes through.
      platform->quit();
    });
  });
  if (watcher.joinable()) watcher.join();
  EXPECT_NE(owner, nullptr);
  EXPECT_EQ(dialog_owner, owner);
  EXPECT_FALSE(owner_enabled);
  EXPECT_EQ(answer, "dialog cancelled");
}

/// The entries of the dialog's combo boxes, each as "entry|".
std::wstring combo_entries(HWND dialog) {
  std::wstring out;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[32] = {};
        if (GetClassNameW(child, name, 32) == 0 || std::wstring_view(name) != L"ComboBox") return TRUE;
        const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count && i < 64; ++i) {
          wchar_t entry[512] = {};
          // CB_GETLBTEXT takes no buffer size, so the length is asked for first. An entry of 511
          // characters or more is skipped; 510 and the terminator fit in the 512.
          if (SendMessageW(child, CB_GETLBTEXTLEN, i, 0) >= 511) continue;
          SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
          *reinterpret_cast<std::wstring*>(data) += std::wstring(entry) + L"|";
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

TEST(FileDialogs, AnOpenDialogShowsItsTitleAndFileTypes) {
  auto owner = std::make_shared<DialogOwner>(0);
  quirn::PathPromptOptions options;
  options.multiple = true;
  options.title = "Файл";
  options.filters = {{"Изображения", {"*.jpg", "*.png"}}, {"Аудио", {"*.mp3"}}};
  quirn::PathsReceiver receiver = prompt_for_paths(owner, options);
  HWND dialog = find_dialog(L"Файл");
  ASSERT_NE(dialog, nullptr) << "no dialog titled Файл";
  const std::wstring entries = combo_entries(dialog);
  // Searched for, not compared whole, because the dialog may add text to an entry or have other
  // combo boxes.
  EXPECT_NE(entries.find(L"Изображения"), std::wstring::npos);
  EXPECT_NE(entries.find(L"Аудио"), std::wstring::npos);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(seen(receiver), "none");
  wait_gone(dialog);
}

TEST(FileDialogs, ASaveDialogStartsInItsFolderWithTheNameProposed) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"veska-save-test";
  // The result is not looked at: a folder left by an earlier run serves as well.
  CreateDirectoryW(folder.c_str(), nullptr);
  // One UTF-16 unit takes at most three bytes in UTF-8, so MAX_PATH units fit, terminator
  // included.
  char utf8[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
  auto owner = std::make_shared<DialogOwner>(0);
  quirn::NewPathReceiver receiver = prompt_for_new_path(owner, utf8, std::string("отчёт.txt"));
  HWND dialog = find_dialog(L"");
  ASSERT_NE(dialog, nullptr);
  // Accepts the dialog by the standard IDOK command, without searching for a button whose label
  // depends on the system's language.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  auto answer = wait(receiver);
  // Checked from the outside in: an answer came, it is no error, and it holds a path. Each check
  // makes the next dereference valid.
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error().message();
  ASSERT_TRUE(answer->value().has_value());
  EXPECT_EQ(*answer->value(), std::string(utf8) + "\\отчёт.txt");
  wait_gone(dialog);
}

}  // namespace
}  // namespace veska::windows_backend
