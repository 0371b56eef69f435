#pragma once

/// The batch fetch of thread activity: the live state of every followed
/// conversation asked for at the same time, the answers gathered in the
/// order the requests finished.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview {

/// One thread of a batch: its key, the chat row it was taken from, the row's
/// revision (a direct conversation's; none for a room) and the server
/// context serving the row.
struct ActivityBatchThread {
  client_core::message_actions::ForwardThread thread;
  std::size_t chat = 0;
  std::optional<std::uint64_t> revision;
  ChatServerContext context;
};

/// The page one thread's request brought back, with what it was asked for:
/// the chat row, its revision, the serving session's key and the target.
/// It holds no network handle, so an answer the interface never takes ends
/// without touching the network side.
struct ActivityBatchAnswer {
  std::size_t chat = 0;
  std::optional<std::uint64_t> revision;
  client_core::session::AccountKey account;
  ChatTarget target;
  client_core::dm::ActivityPage page;
};

/// Asks about every thread at once on the calling task's runtime and returns
/// the answers in completion order. Never fails as a whole: a failed request
/// or sub-task only leaves its thread out. Dropping the operation aborts the
/// requests still running.
runtime::Async<std::vector<ActivityBatchAnswer>> fetch_thread_activities(std::vector<ActivityBatchThread> threads);

}  // namespace veska::desktop::chat_preview
