#pragma once

/// The system's dialogs on Windows, each on its own dialog thread in the
/// frame of `native_dialogs.hpp`: the file open and save dialogs (the shell's
/// common item dialogs) and the task dialog that asks a question with answer
/// buttons. While a dialog is open its thread checks every 100 ms whether the
/// answer is still wanted and, when not, closes the dialog as a cancel would.
/// Windows only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "veska/quirn/dialogs.hpp"
#include "veska/windows_backend/native_dialogs.hpp"

namespace veska::windows_backend {

/// The error of a dialog thread whose cancellation timer could not start.
inline constexpr std::string_view k_cancellation_timer_failed = "starting native dialog cancellation timer";

/// Files or folders to open (folders instead of files when `directories` is
/// set; files and folders are never mixed), modal to the owner window.
[[nodiscard]] quirn::PathsReceiver prompt_for_paths(std::shared_ptr<DialogOwner> owner,
                                                    const quirn::PathPromptOptions& options,
                                                    const DialogThreadStarter& start_thread = detached_thread_starter());
/// A name to save under, starting in `directory` (its own default folder
/// when empty or unusable) with `suggested_name` proposed; one file type,
/// "All files".
[[nodiscard]] quirn::NewPathReceiver prompt_for_new_path(
    std::shared_ptr<DialogOwner> owner, const std::string& directory, const std::optional<std::string>& suggested_name,
    const DialogThreadStarter& start_thread = detached_thread_starter());
/// A task dialog over the owner: the level as title and icon, the message as
/// main instruction, the detail under it, one button per answer in order (the
/// first is the default). Escape and the close box choose the first cancel
/// answer and are refused when there is none.
[[nodiscard]] quirn::PromptReceiver prompt(std::shared_ptr<DialogOwner> owner, const quirn::PromptRequest& request,
                                           const DialogThreadStarter& start_thread = detached_thread_starter());

/// The button identifier of the answer at `index`: IDOK for a confirm answer,
/// IDCANCEL for a cancel answer, the index's complement (-1, -2, …) for any
/// other.
[[nodiscard]] int prompt_button_id(const quirn::PromptAnswer& answer, std::size_t index);

}  // namespace veska::windows_backend
