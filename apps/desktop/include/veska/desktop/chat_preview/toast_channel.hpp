#pragma once

/// The channel through which the interface thread hands the session's
/// desktop notifications to their task (`reading/toasts.hpp`): the root view
/// holds its sending end for the session.

#include <cstddef>
#include <string>
#include <vector>

#include "veska/runtime/bounded.hpp"

namespace veska::desktop::chat_preview::reading {

/// One desktop notification's two lines.
struct Toast {
  std::string title;
  std::string body;
  friend bool operator==(const Toast&, const Toast&) = default;
};
/// The toasts of one push, in order.
using ToastBatch = std::vector<Toast>;
using ToastChannel = runtime::Bounded<ToastBatch>;

/// Batches that may wait in the channel; a producer drops a further one.
inline constexpr std::size_t k_toast_batches = 16;

}  // namespace veska::desktop::chat_preview::reading
