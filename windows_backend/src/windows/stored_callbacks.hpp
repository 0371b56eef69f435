#pragma once

// The slot rule of the platform's stored callbacks: the callback is taken
// out of its slot while it runs, so a nested occurrence of the same event
// finds nothing, then put back; one stored into the slot meanwhile is dropped.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace veska::windows_backend {

template <typename Signature, typename... Args>
auto run_stored(std::move_only_function<Signature>& slot, Args&&... args) {
  using Result = std::invoke_result_t<std::move_only_function<Signature>&, Args...>;
  std::move_only_function<Signature> taken = std::move(slot);
  slot = nullptr;
  if constexpr (std::is_void_v<Result>) {
    if (taken) taken(std::forward<Args>(args)...);
    if (taken) slot = std::move(taken);
  } else {
    std::optional<Result> result;
    if (taken) result = taken(std::forward<Args>(args)...);
    if (taken) slot = std::move(taken);
    return result;
  }
}

}  // namespace veska::windows_backend
