#pragma once

// A task that the task holding it keeps running as one branch of its
// select: it is aborted when the holder lets it go or is itself aborted
// (its frame unwinds), never left running detached.

#include <utility>

#include "veska/runtime/join_handle.hpp"

namespace veska::client_core::chat_sync {

template <typename T>
class OwnedTask {
 public:
  explicit OwnedTask(runtime::JoinHandle<T> handle) noexcept : m_handle(std::move(handle)) {}
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { m_handle.abort(); }

  /// The handle, to be polled as a branch.
  runtime::JoinHandle<T>& handle() noexcept { return m_handle; }

 private:
  runtime::JoinHandle<T> m_handle;
};

}  // namespace veska::client_core::chat_sync
