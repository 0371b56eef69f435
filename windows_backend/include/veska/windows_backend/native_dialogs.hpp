#pragma once

/// The frame every native dialog of the Windows layer runs in. The system's
/// file and task dialogs are modal with a message loop of their own: on the
/// interface thread they would freeze every window, so each one runs on a
/// thread of its own ("windows-native-dialog") and its answer comes back
/// through a one-shot receiver while the interface thread goes on drawing.
///
/// A window shows at most one native dialog at a time: a second request for
/// the same owner waits until the first has answered. A dialog goes away when
/// its owner window closes ("dialog cancelled") or when the caller drops its
/// receiver; the dialog's thread checks both while the dialog is open (on
/// Windows every 100 ms, see `windows_dialogs.hpp`) and before and after it.
///
/// The frame is portable (its threads and rules are tested natively too); the
/// dialog bodies that call the system are Windows only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/error.hpp"
#include "veska/runtime/oneshot.hpp"

namespace veska::windows_backend {

/// One window's side of its dialogs. The window makes it when it opens, hands
/// it to every dialog it owns, and marks it closed when it closes.
class DialogCancellation;

class DialogOwner {
 public:
  explicit DialogOwner(std::uint64_t native_handle) : m_handle(native_handle) {}
  DialogOwner(const DialogOwner&) = delete;
  DialogOwner& operator=(const DialogOwner&) = delete;

  /// The owner window (the HWND): the parent of its dialogs.
  [[nodiscard]] std::uint64_t native_handle() const { return m_handle; }
  /// Set once, by the window's close step; never cleared.
  void mark_closed() { m_closed.store(true); }
  [[nodiscard]] bool is_closed() const { return m_closed.load(); }

  /// Waits until no other dialog of this owner is open and takes the turn,
  /// held until `end_turn`; false, without the turn, once `cancellation`
  /// says the dialog is no longer wanted (checked every 100 ms). Called on a
  /// dialog thread, never the interface thread.
  [[nodiscard]] bool begin_turn(const DialogCancellation& cancellation);
  /// Takes the turn only when no dialog holds it; never waits, so the
  /// interface thread may ask (a dialog blocked on the interface thread
  /// would never let go of a turn it waited for there).
  [[nodiscard]] bool try_begin_turn();
  void end_turn();

 private:
  std::uint64_t m_handle;
  std::atomic<bool> m_closed = false;
  std::mutex m_mutex;
  std::condition_variable m_turn_free;
  bool m_busy = false;
};

/// What a dialog's thread consults while its dialog is open: whether the
/// answer is still wanted.
class DialogCancellation {
 public:
  DialogCancellation(std::shared_ptr<DialogOwner> owner, std::function<bool()> caller_gone)
      : m_owner(std::move(owner)), m_caller_gone(std::move(caller_gone)) {}
  /// The owner closed, or the caller dropped its receiver.
  [[nodiscard]] bool is_cancelled() const {
    return (m_owner && m_owner->is_closed()) || (m_caller_gone && m_caller_gone());
  }
  /// The owner window's handle; 0 for a dialog without an owner.
  [[nodiscard]] std::uint64_t owner_handle() const { return m_owner ? m_owner->native_handle() : 0; }

 private:
  std::shared_ptr<DialogOwner> m_owner;
  std::function<bool()> m_caller_gone;
};

/// A dialog's answer: the result, none when the user dismissed the dialog
/// without choosing, or an error.
template <class T>
using DialogAnswer = std::expected<std::optional<T>, quirn::Error>;

/// Shows a dialog modally and answers; runs on the dialog's thread.
template <class T>
using DialogBody = std::move_only_function<DialogAnswer<T>(const DialogCancellation&)>;

/// Starts a thread named `name` running `work`; an error when the system
/// could not start one (the work is then dropped unrun).
using DialogThreadStarter =
    std::function<std::expected<void, quirn::Error>(std::string name, std::move_only_function<void()> work)>;
/// The real starter: a thread nobody joins, of the platform's default stack
/// size (on Windows a system thread whose handle is closed at once, never a
/// detached std::thread: see src/windows/native_dialog_thread.cpp).
[[nodiscard]] DialogThreadStarter detached_thread_starter();

inline constexpr std::string_view k_dialog_thread_name = "windows-native-dialog";

namespace detail {
/// The dialog thread's steps around the body: the owner's turn, the checks
/// before and after the dialog, the answer or the closed channel.
void run_dialog_frame(const std::shared_ptr<DialogOwner>& owner, const DialogCancellation& cancellation,
                      std::move_only_function<void()> show_and_answer);
}  // namespace detail

/// Starts a dialog for `owner` (none: a dialog without a parent, closed only
/// by its caller). In order:
/// - an owner that has closed already: "dialog owner has closed" at once,
///   nothing started;
/// - else a dialog thread, which waits for the owner's turn; a caller gone
///   or an owner closed by then ends it without showing anything (the
///   receiver ends without a value);
/// - the body's answer, replaced by "dialog cancelled" when the owner closed
///   or the caller went away while the dialog was open;
/// - a thread that cannot be started: its error.
template <class T>
[[nodiscard]] typename runtime::Oneshot<DialogAnswer<T>>::Receiver start_native_dialog(
    std::shared_ptr<DialogOwner> owner, DialogBody<T> body, const DialogThreadStarter& start_thread) {
  using Channel = runtime::Oneshot<DialogAnswer<T>>;
  auto [sender, receiver] = Channel::channel();
  if (owner && owner->is_closed()) {
    sender.send(std::unexpected(quirn::Error(std::string(quirn::k_dialog_owner_closed))));
    return std::move(receiver);
  }
  auto shared_sender = std::make_shared<typename Channel::Sender>(std::move(sender));
  std::weak_ptr<typename Channel::Sender> watched = shared_sender;
  DialogCancellation cancellation(owner, [watched] {
    const auto s = watched.lock();
    return !s || s->is_closed();
  });
  auto work = [owner, cancellation, body = std::move(body), shared_sender]() mutable {
    detail::run_dialog_frame(owner, cancellation, [&] {
      DialogAnswer<T> answer = body(cancellation);
      if (cancellation.is_cancelled()) answer = std::unexpected(quirn::Error(std::string(quirn::k_dialog_cancelled)));
      shared_sender->send(std::move(answer));
    });
    // Nothing sent (the checks before the dialog ended it): the receiver
    // sees the channel close without a value.
    [[maybe_unused]] auto gone = std::move(*shared_sender);
  };
  auto started = start_thread(std::string(k_dialog_thread_name), std::move(work));
  if (!started) shared_sender->send(std::unexpected(std::move(started.error())));
  return std::move(receiver);
}

/// A prompt's answer as a window hands it on: the chosen answer's index; an
/// error is logged and, like a dialog closed without a choice, ends the
/// receiver without a value.
[[nodiscard]] quirn::PromptReceiver start_native_prompt(std::shared_ptr<DialogOwner> owner,
                                                        DialogBody<std::size_t> body,
                                                        const DialogThreadStarter& start_thread);

}  // namespace veska::windows_backend
