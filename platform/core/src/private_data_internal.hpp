#pragma once

#include <cstddef>

namespace veska::platform::detail {

/// Requests waiting in the worker's queue (not counting the one being served).
/// For tests that must know a request is queued before sending the next.
[[nodiscard]] std::size_t private_data_queue_length();

}  // namespace veska::platform::detail
