#include "veska/windows_backend/native_dialogs.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "veska/base/log.hpp"
#include "veska/runtime/thread.hpp"
#include "logs.hpp"

namespace veska::windows_backend {
namespace {
/// Ends the caller's channel here (it sees no value unless one was sent).
void close_channel(runtime::Oneshot<std::size_t>::Sender& sender) { [[maybe_unused]] auto gone = std::move(sender); }
}  // namespace

bool DialogOwner::begin_turn(const DialogCancellation& cancellation) {
  std::unique_lock lock(m_mutex);
  while (m_busy) {
    if (cancellation.is_cancelled()) return false;
    // The caller going away wakes nobody here: look again now and then.
    m_turn_free.wait_for(lock, std::chrono::milliseconds(100));
  }
  m_busy = true;
  return true;
}

bool DialogOwner::try_begin_turn() {
  std::lock_guard lock(m_mutex);
  if (m_busy) return false;
  m_busy = true;
  return true;
}

void DialogOwner::end_turn() {
  {
    std::lock_guard lock(m_mutex);
    m_busy = false;
  }
  m_turn_free.notify_all();
}

#if !defined(_WIN32)
// Windows has its own (src/windows/native_dialog_thread.cpp): there a
// std::thread must not be detached.
DialogThreadStarter detached_thread_starter() {
  return [](std::string name, std::move_only_function<void()> work) -> std::expected<void, quirn::Error> {
    try {
      std::thread([name = std::move(name), work = std::move(work)]() mutable {
        runtime::name_current_thread(name);
        work();
      }).detach();
      return {};
    } catch (const std::system_error& error) {
      return std::unexpected(quirn::Error(error.what()));
    }
  };
}
#endif

namespace detail {

void run_dialog_frame(const std::shared_ptr<DialogOwner>& owner, const DialogCancellation& cancellation,
                      std::move_only_function<void()> show_and_answer) {
  if (owner && !owner->begin_turn(cancellation)) return;
  // Wanted no more by the time it is this dialog's turn: nothing is shown.
  if (!cancellation.is_cancelled()) show_and_answer();
  if (owner) owner->end_turn();
}

}  // namespace detail

quirn::PromptReceiver start_native_prompt(std::shared_ptr<DialogOwner> owner, DialogBody<std::size_t> body,
                                          const DialogThreadStarter& start_thread) {
  auto [sender, receiver] = runtime::Oneshot<std::size_t>::channel();
  auto shared_sender = std::make_shared<runtime::Oneshot<std::size_t>::Sender>(std::move(sender));
  if (owner && owner->is_closed()) {
    k_dialog_log.error(quirn::k_dialog_owner_closed);
    return std::move(receiver);
  }
  // The index goes on as it is; an error is logged, and like no choice at
  // all it closes the caller's channel.
  DialogBody<std::size_t> relayed = [body = std::move(body), shared_sender](
                                        const DialogCancellation& cancellation) mutable -> DialogAnswer<std::size_t> {
    DialogAnswer<std::size_t> answer = body(cancellation);
    if (cancellation.is_cancelled()) answer = std::unexpected(quirn::Error(std::string(quirn::k_dialog_cancelled)));
    if (!answer) {
      k_dialog_log.error(answer.error().message());
    } else if (answer->has_value()) {
      shared_sender->send(**answer);
    }
    close_channel(*shared_sender);
    return answer;
  };
  std::weak_ptr<runtime::Oneshot<std::size_t>::Sender> watched = shared_sender;
  DialogCancellation cancellation(owner, [watched] {
    const auto s = watched.lock();
    return !s || s->is_closed();
  });
  auto work = [owner, cancellation, relayed = std::move(relayed), shared_sender]() mutable {
    detail::run_dialog_frame(owner, cancellation, [&] { (void)relayed(cancellation); });
    close_channel(*shared_sender);
  };
  if (auto started = start_thread(std::string(k_dialog_thread_name), std::move(work)); !started) {
    k_dialog_log.error(started.error().message());
  }
  return std::move(receiver);
}

}  // namespace veska::windows_backend
