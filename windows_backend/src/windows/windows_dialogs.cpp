#include "veska/windows_backend/windows_dialogs.hpp"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <vector>

#include "veska/base/log.hpp"
#include "wide_text.hpp"
#include "logs.hpp"

namespace veska::windows_backend {
namespace {

constexpr UINT k_cancellation_period_ms = 100;

/// The request of the dialog this thread shows, while its timer runs.
thread_local const DialogCancellation* t_cancellation = nullptr;

BOOL CALLBACK close_thread_dialogs(HWND window, LPARAM) {
  wchar_t name[32] = {};
  // "#32770" is the system dialog class: the file dialogs' and the task dialog's.
  if (GetClassNameW(window, name, 32) > 0 && std::wcscmp(name, L"#32770") == 0) {
    if (!PostMessageW(window, WM_CLOSE, 0, 0)) k_dialog_log.error("closing a native dialog: ", describe_last_error());
  }
  return TRUE;
}

void CALLBACK cancellation_tick(HWND, UINT, UINT_PTR, DWORD) {
  if (t_cancellation == nullptr || !t_cancellation->is_cancelled()) return;
  // A failed enumeration is tried again on the next tick.
  if (!EnumThreadWindows(GetCurrentThreadId(), close_thread_dialogs, 0) && GetLastError() != ERROR_SUCCESS) {
    k_dialog_log.error("enumerating the dialog thread's windows: ", describe_last_error());
  }
}

template <class T>
DialogAnswer<T> failure(std::string message) {
  return std::unexpected(quirn::Error(std::move(message)));
}

/// The dialog thread's apartment and cancellation timer around `show`, which
/// creates, shows and reads the dialog (its message loop runs the timer).
template <class T, class F>
DialogAnswer<T> in_dialog_frame(const DialogCancellation& cancellation, F&& show) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return failure<T>(describe_error(com));
  const UINT_PTR timer = SetTimer(nullptr, 0, k_cancellation_period_ms, cancellation_tick);
  if (timer == 0) {
    std::string cause = describe_last_error();
    CoUninitialize();
    return failure<T>(std::string(k_cancellation_timer_failed) + ": " + cause);
  }
  t_cancellation = &cancellation;
  DialogAnswer<T> answer =
      cancellation.is_cancelled() ? failure<T>(std::string(quirn::k_dialog_cancelled)) : std::forward<F>(show)();
  t_cancellation = nullptr;
  if (!KillTimer(nullptr, timer)) k_dialog_log.error("stopping the dialog cancellation timer: ", describe_last_error());
  CoUninitialize();
  return answer;
}

/// A COM interface released when it goes.
template <class I>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (m_p != nullptr) m_p->Release();
  }
  I** put() { return &m_p; }
  I* operator->() const { return m_p; }
  I* get() const { return m_p; }

 private:
  I* m_p = nullptr;
};

HWND owner_window(const DialogCancellation& cancellation) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(cancellation.owner_handle()));
}

std::expected<std::string, quirn::Error> file_system_path(IShellItem* item) {
  wchar_t* name = nullptr;
  if (const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name); FAILED(hr)) {
    return std::unexpected(quirn::Error(describe_error(hr)));
  }
  auto path = from_wide(name);
  CoTaskMemFree(name);
  return path;
}

constexpr HRESULT k_user_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

DialogAnswer<std::vector<std::string>> show_open_dialog(const DialogCancellation& cancellation,
                                                        const quirn::PathPromptOptions& options) {
  using Answer = std::vector<std::string>;
  Com<IFileOpenDialog> dialog;
  if (const HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(dialog.put()));
      FAILED(hr)) {
    return failure<Answer>(describe_error(hr));
  }
  // Exactly these options: the dialog's defaults are not kept. Without the
  // folder option the dialog picks files, whatever `files` says.
  FILEOPENDIALOGOPTIONS flags = FOS_FILEMUSTEXIST;
  if (options.directories) flags |= FOS_PICKFOLDERS;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  if (const HRESULT hr = dialog->SetOptions(flags); FAILED(hr)) return failure<Answer>(describe_error(hr));
  if (options.prompt) {
    const std::wstring label = to_wide(*options.prompt);
    if (const HRESULT hr = dialog->SetOkButtonLabel(label.c_str()); FAILED(hr)) {
      return failure<Answer>(describe_error(hr));
    }
  }
  if (options.title && !options.title->empty()) {
    const std::wstring title = to_wide(*options.title);
    if (const HRESULT hr = dialog->SetTitle(title.c_str()); FAILED(hr)) return failure<Answer>(describe_error(hr));
  }
  if (!options.filters.empty() && !options.directories) {
    // Each row: its name and its patterns joined by ';'; the first is chosen first.
    std::vector<std::wstring> texts;
    texts.reserve(options.filters.size() * 2);
    for (const quirn::PathFilter& filter : options.filters) {
      std::string joined;
      for (const std::string& pattern : filter.patterns) joined += (joined.empty() ? "" : ";") + pattern;
      texts.push_back(to_wide(filter.name));
      texts.push_back(to_wide(joined));
    }
    std::vector<COMDLG_FILTERSPEC> rows;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) rows.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    if (const HRESULT hr = dialog->SetFileTypes(static_cast<UINT>(rows.size()), rows.data()); FAILED(hr)) {
      return failure<Answer>(describe_error(hr));
    }
    if (const HRESULT hr = dialog->SetFileTypeIndex(1); FAILED(hr)) return failure<Answer>(describe_error(hr));
  }
  const HRESULT shown = dialog->Show(owner_window(cancellation));
  if (shown == k_user_cancelled) return std::nullopt;
  if (FAILED(shown)) return failure<Answer>(describe_error(shown));
  Com<IShellItemArray> items;
  if (const HRESULT hr = dialog->GetResults(items.put()); FAILED(hr)) return failure<Answer>(describe_error(hr));
  DWORD count = 0;
  if (const HRESULT hr = items->GetCount(&count); FAILED(hr)) return failure<Answer>(describe_error(hr));
  if (count == 0) return std::nullopt;
  Answer paths;
  for (DWORD i = 0; i < count; ++i) {
    Com<IShellItem> item;
    if (const HRESULT hr = items->GetItemAt(i, item.put()); FAILED(hr)) return failure<Answer>(describe_error(hr));
    auto path = file_system_path(item.get());
    if (!path) return std::unexpected(std::move(path.error()));  // no partial list
    paths.push_back(std::move(*path));
  }
  return paths;
}

/// The folder a save dialog starts in: `directory` with links resolved, as
/// the shell parses it; none (logged) when it cannot be resolved.
std::optional<std::wstring> start_folder(const std::string& directory) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(to_wide(directory)), error);
  if (error) {
    k_dialog_log.error("failed to canonicalize directory: ", error.message());
    return std::nullopt;
  }
  std::wstring text = resolved.wstring();
  // The verbatim form "\\?\C:\…" goes only when the rest is a plain drive path.
  if (text.starts_with(L"\\\\?\\") && text.size() >= 7 && iswalpha(text[4]) && text[5] == L':' && text[6] == L'\\' &&
      text.find_first_of(L"<>\"|?*", 7) == std::wstring::npos) {
    text.erase(0, 4);
  }
  return text;
}

DialogAnswer<std::string> show_save_dialog(const DialogCancellation& cancellation, const std::string& directory,
                                           const std::optional<std::string>& suggested_name) {
  Com<IFileSaveDialog> dialog;
  if (const HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(dialog.put()));
      FAILED(hr)) {
    return failure<std::string>(describe_error(hr));
  }
  if (!directory.empty()) {
    if (std::optional<std::wstring> folder = start_folder(directory)) {
      Com<IShellItem> item;
      if (const HRESULT hr = SHCreateItemFromParsingName(folder->c_str(), nullptr, IID_PPV_ARGS(item.put()));
          FAILED(hr)) {
        return failure<std::string>(describe_error(hr));
      }
      if (const HRESULT hr = dialog->SetFolder(item.get()); FAILED(hr)) {
        k_dialog_log.error("failed to set dialog folder: ", describe_error(hr));
      }
    }
  }
  if (suggested_name) {
    const std::wstring name = to_wide(*suggested_name);
    if (const HRESULT hr = dialog->SetFileName(name.c_str()); FAILED(hr)) {
      k_dialog_log.error("failed to set file name: ", describe_error(hr));
    }
  }
  const COMDLG_FILTERSPEC all_files{L"All files", L"*.*"};
  if (const HRESULT hr = dialog->SetFileTypes(1, &all_files); FAILED(hr)) {
    return failure<std::string>(describe_error(hr));
  }
  const HRESULT shown = dialog->Show(owner_window(cancellation));
  if (shown == k_user_cancelled) return std::nullopt;
  if (FAILED(shown)) return failure<std::string>(describe_error(shown));
  Com<IShellItem> item;
  if (const HRESULT hr = dialog->GetResult(item.put()); FAILED(hr)) return failure<std::string>(describe_error(hr));
  auto path = file_system_path(item.get());
  if (!path) return std::unexpected(std::move(path.error()));
  return std::move(*path);
}

/// Whether the dialog may close on the cancel button (Escape, Alt+F4, the
/// close box, the cancellation timer's WM_CLOSE). `has_cancel` is the
/// reference data: 1 when an answer is of the cancel kind.
HRESULT CALLBACK task_dialog_callback(HWND, UINT notification, WPARAM wparam, LPARAM, LONG_PTR has_cancel) {
  if (has_cancel != 0 || notification != TDN_BUTTON_CLICKED || wparam != IDCANCEL) return S_OK;
  // No cancel answer: only a request that is no longer wanted closes it.
  return t_cancellation != nullptr && t_cancellation->is_cancelled() ? S_OK : S_FALSE;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

/// TaskDialogIndirect lives in version 6 of the common controls, which a
/// program gets through its manifest; looked up so that its absence is an
/// error of the prompt, not a program that does not start.
TaskDialogIndirectFn task_dialog_function() {
  static const TaskDialogIndirectFn function = [] {
    HMODULE module = LoadLibraryW(L"comctl32.dll");
    return module == nullptr ? nullptr
                             : reinterpret_cast<TaskDialogIndirectFn>(
                                   reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")));
  }();
  return function;
}

DialogAnswer<std::size_t> show_task_dialog(const DialogCancellation& cancellation, const quirn::PromptRequest& request) {
  TaskDialogIndirectFn task_dialog = task_dialog_function();
  if (task_dialog == nullptr) {
    return failure<std::size_t>("unable to create task dialog: " + describe_error(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
  }
  const std::wstring title = to_wide(quirn::prompt_title(request.level));
  const std::wstring message = to_wide(request.message);
  const std::optional<std::wstring> detail =
      request.detail ? std::optional<std::wstring>(to_wide(*request.detail)) : std::nullopt;
  std::vector<std::wstring> labels;
  std::vector<TASKDIALOG_BUTTON> buttons;
  std::vector<int> ids;
  bool has_cancel = false;
  labels.reserve(request.answers.size());
  for (std::size_t i = 0; i < request.answers.size(); ++i) {
    labels.push_back(to_wide(request.answers[i].label));
    ids.push_back(prompt_button_id(request.answers[i], i));
    has_cancel = has_cancel || ids.back() == IDCANCEL;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) buttons.push_back(TASKDIALOG_BUTTON{ids[i], labels[i].c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner_window(cancellation);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  switch (request.level) {
    case quirn::PromptLevel::Info: config.pszMainIcon = TD_INFORMATION_ICON; break;
    case quirn::PromptLevel::Warning: config.pszMainIcon = TD_WARNING_ICON; break;
    case quirn::PromptLevel::Critical: config.pszMainIcon = TD_ERROR_ICON; break;
  }
  config.pszMainInstruction = message.c_str();
  config.pszContent = detail ? detail->c_str() : nullptr;
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.empty() ? nullptr : buttons.data();
  config.nDefaultButton = 0;  // the first button
  config.pfCallback = task_dialog_callback;
  config.lpCallbackData = has_cancel ? 1 : 0;
  int pressed = 0;
  if (const HRESULT hr = task_dialog(&config, &pressed, nullptr, nullptr); FAILED(hr)) {
    return failure<std::size_t>("unable to create task dialog: " + describe_error(hr));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == pressed) return i;
  }
  return std::nullopt;
}

}  // namespace

int prompt_button_id(const quirn::PromptAnswer& answer, std::size_t index) {
  switch (answer.kind) {
    case quirn::PromptAnswer::Kind::Confirm: return IDOK;
    case quirn::PromptAnswer::Kind::Cancel: return IDCANCEL;
    case quirn::PromptAnswer::Kind::Other: break;
  }
  return ~static_cast<int>(index);
}

quirn::PathsReceiver prompt_for_paths(std::shared_ptr<DialogOwner> owner, const quirn::PathPromptOptions& options,
                                      const DialogThreadStarter& start_thread) {
  return start_native_dialog<std::vector<std::string>>(
      std::move(owner),
      [options](const DialogCancellation& cancellation) {
        return in_dialog_frame<std::vector<std::string>>(cancellation,
                                                         [&] { return show_open_dialog(cancellation, options); });
      },
      start_thread);
}

quirn::NewPathReceiver prompt_for_new_path(std::shared_ptr<DialogOwner> owner, const std::string& directory,
                                           const std::optional<std::string>& suggested_name,
                                           const DialogThreadStarter& start_thread) {
  return start_native_dialog<std::string>(
      std::move(owner),
      [directory, suggested_name](const DialogCancellation& cancellation) {
        return in_dialog_frame<std::string>(
            cancellation, [&] { return show_save_dialog(cancellation, directory, suggested_name); });
      },
      start_thread);
}

quirn::PromptReceiver prompt(std::shared_ptr<DialogOwner> owner, const quirn::PromptRequest& request,
                             const DialogThreadStarter& start_thread) {
  return start_native_prompt(
      std::move(owner),
      [request](const DialogCancellation& cancellation) {
        return in_dialog_frame<std::size_t>(cancellation, [&] { return show_task_dialog(cancellation, request); });
      },
      start_thread);
}

}  // namespace veska::windows_backend
