#pragma once

/// File dialogs through the XDG desktop portal's FileChooser, over the
/// session bus (GDBus) on a thread of its own, `veska-portal`, so no call
/// waits on the interface thread.
///
/// A dialog answers once, on the portal thread: the chosen paths (response
/// 0), none (1, the user cancelled), or an error (any other response, or no
/// portal: "file chooser portal is not available: " and the bus's error). A
/// dialog whose owner window has already closed answers "dialog owner has
/// closed" at once; an owner closing while its dialog is open closes the
/// portal request and answers "dialog cancelled". Dropping the handle, or the
/// caller's abandoning the dialog, closes the request without an answer.
///
/// Without a portal the dialog program of file_chooser_program.hpp shows the
/// dialog instead, when one is installed, on a thread of its own per dialog;
/// it answers, closes and cancels as the portal's request does.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/error.hpp"

namespace veska::linux_backend {

struct FileDialogRequest {
  enum class Kind : std::uint8_t { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  /// Open: folders instead of files, and several at once.
  bool directories = false;
  bool multiple = false;
  /// The confirm button's text, when not the portal's own.
  std::optional<std::string> accept_label;
  /// Open: the file types offered (the portal's "filters"), the first one chosen first.
  std::vector<quirn::PathFilter> filters;
  /// The folder shown first (an Open dialog's from portal version 3 on;
  /// older portals skip the option), and Save's suggested file name.
  std::optional<std::filesystem::path> current_folder;
  std::optional<std::string> current_name;
};

/// A glob that matches ASCII letters in either case: every letter becomes a
/// bracket of its two cases ("*.jpg" → "*.[jJ][pP][gG]"); other characters stay.
[[nodiscard]] std::string case_blind_glob(std::string_view pattern);

/// The chosen paths, none when the user cancelled, or an error.
using FileDialogAnswer = std::expected<std::optional<std::vector<std::filesystem::path>>, quirn::Error>;

/// A window as the owner of its dialogs: the portal's parent id ("x11:" and
/// the window id in hexadecimal) and whether the window has closed.
class DialogOwner {
 public:
  explicit DialogOwner(std::string parent_window) : m_parent(std::move(parent_window)) {}
  /// "x11:" + the XID in lower-case hexadecimal.
  [[nodiscard]] static std::string x11_parent(std::uint32_t xid);
  [[nodiscard]] const std::string& parent_window() const { return m_parent; }
  [[nodiscard]] bool is_closed() const { return m_closed.load(); }

 private:
  friend class FileChooserPortal;
  std::string m_parent;
  std::atomic<bool> m_closed{false};
};

class FileChooserPortal {
 public:
  /// Starts the `veska-portal` thread; the bus is reached on first use, so a
  /// missing bus shows up as each dialog's error (or its program's dialog).
  /// The dialog program is looked for on `program_search_path` (a PATH
  /// value), the environment's PATH when none is given.
  explicit FileChooserPortal(std::optional<std::string> program_search_path = std::nullopt);
  ~FileChooserPortal();
  FileChooserPortal(const FileChooserPortal&) = delete;
  FileChooserPortal& operator=(const FileChooserPortal&) = delete;

  /// An open dialog; dropping it closes the portal request.
  class Handle {
   public:
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = default;
    ~Handle();
    /// Lets the request go on without this handle: it then ends only with its
    /// answer, its owner closing, or its `abandoned` check.
    void release() { m_state.reset(); }

   private:
    friend class FileChooserPortal;
    struct State;
    explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
  };

  /// Shows a dialog for `owner` (null: no parent window). `on_answer` runs
  /// once on the portal thread, or at once on this thread when the owner has
  /// already closed. `abandoned`, when given, is asked on the portal thread
  /// every 100 ms while the dialog is open: once it holds, the request is
  /// closed without an answer (the caller no longer waits for one).
  [[nodiscard]] Handle show(FileDialogRequest request, std::shared_ptr<DialogOwner> owner,
                            std::function<void(FileDialogAnswer)> on_answer,
                            std::function<bool()> abandoned = {});

  /// The owner window has closed: its open dialogs close and answer "dialog cancelled".
  void close_owner(const std::shared_ptr<DialogOwner>& owner);

  struct Thread;

 private:
  // Handles reach the thread only while the portal lives.
  std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::unique_ptr<Thread> m_thread;
};

}  // namespace veska::linux_backend
