#pragma once

/// The session's key to its private files, and the store's error.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "veska/protocol/uuid.hpp"

namespace veska::desktop {

/// What a signed-in session hands to the store; copied into every job, the
/// copies sharing the live flag.
struct AccountFilesScope {
  /// The account folder of the server installation.
  std::filesystem::path folder;
  protocol::Uuid account_id;
  protocol::Uuid session_id;
  /// True while this session is the current one; cleared when the interface
  /// ends it. Read by jobs on any thread without ordering.
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

/// A failed store operation. The message is what the user is shown: one of
/// the store's texts, or the operating system's own message.
struct StoreError {
  std::string message;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace veska::desktop
