// The dialog threads on Windows: started with the system's CreateThread and
// let go by closing the handle at once, never through std::thread::detach.
//
// MinGW's std::thread runs on winpthreads, whose pthread_detach and the
// exiting thread's own clean-up both read the thread's record without a
// common lock. A dialog thread often ends at once (its caller has gone, its
// owner has closed), so detaching it races its exit: the thread handle is
// closed twice and the record goes back to winpthreads' free list twice. The
// second close can hit a handle value the system has meanwhile handed to
// another object (a mutex's or condition variable's event), and two later
// threads can share one record: from then on a wait of this process never
// wakes. A handle closed right after CreateThread is the system's own way to
// start a thread nobody joins, and has no such race.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "veska/runtime/thread.hpp"
#include "veska/windows_backend/native_dialogs.hpp"
#include "wide_text.hpp"

namespace veska::windows_backend {
namespace {

struct DialogThreadStart {
  std::string name;
  std::move_only_function<void()> work;
};

DWORD WINAPI dialog_thread_main(LPVOID parameter) {
  const std::unique_ptr<DialogThreadStart> start(static_cast<DialogThreadStart*>(parameter));
  runtime::name_current_thread(start->name);
  start->work();
  return 0;
}

}  // namespace

DialogThreadStarter detached_thread_starter() {
  return [](std::string name, std::move_only_function<void()> work) -> std::expected<void, quirn::Error> {
    auto start = std::make_unique<DialogThreadStart>(DialogThreadStart{std::move(name), std::move(work)});
    HANDLE thread = CreateThread(nullptr, 0, &dialog_thread_main, start.get(), 0, nullptr);
    // The work is dropped unrun with `start`.
    if (thread == nullptr) return std::unexpected(quirn::Error("CreateThread failed: " + describe_last_error()));
    start.release();
    CloseHandle(thread);
    return {};
  };
}

}  // namespace veska::windows_backend
