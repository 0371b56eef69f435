// The batch fetch of thread activity: one sub-task per followed thread in a
// task set that the batch owns, so the requests run concurrently and a
// dropped batch takes them all down with it.

#include "veska/desktop/chat_preview/message_tools/activity_batch.hpp"

#include <utility>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/runtime/join_set.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// One thread's request: its answer, or nothing when it failed (the error
/// is dropped; the next request of another kind notices an ended session).
runtime::Async<std::optional<ActivityBatchAnswer>> fetch_one(ActivityBatchThread entry) {
  // g++12: the awaited operation is a named local built before the await.
  auto fetching = client_core::message_actions::fetch_thread_activity(entry.context.http, *entry.context.session,
                                                                      entry.thread);
  auto page = co_await std::move(fetching);
  if (!page) co_return std::nullopt;
  co_return ActivityBatchAnswer{entry.chat, entry.revision, entry.context.session->account_key(),
                                std::move(entry.context.target), std::move(*page)};
}

}  // namespace

runtime::Async<std::vector<ActivityBatchAnswer>> fetch_thread_activities(std::vector<ActivityBatchThread> threads) {
  runtime::JoinSet<std::optional<ActivityBatchAnswer>> set;
  for (ActivityBatchThread& entry : threads) set.spawn(fetch_one(std::move(entry)));
  std::vector<ActivityBatchAnswer> answers;
  answers.reserve(threads.size());
  for (;;) {
    auto next = set.join_next();
    auto outcome = co_await runtime::wait(std::move(next));
    if (!outcome) break;
    // A failed request, or a sub-task that failed or was cancelled, only
    // shortens the list.
    if (*outcome && **outcome) answers.push_back(std::move(***outcome));
  }
  co_return answers;
}

}  // namespace veska::desktop::chat_preview
