#pragma once

/// How a surface calls an operation of a surface above it: through the
/// operation's record, set when the view is composed. An operation left
/// empty does nothing; a query left empty gives its fallback.

#include <functional>
#include <utility>

namespace veska::desktop::chat_preview {

/// Runs `operation` with `args` when it is set.
template <typename... Parameters, typename... Args>
void run_operation(const std::function<void(Parameters...)>& operation, Args&&... args) {
  if (operation) operation(std::forward<Args>(args)...);
}

/// What `query` answers for `args` when it is set, else `fallback`.
template <typename Result, typename... Parameters, typename... Args>
[[nodiscard]] Result ask_operation(const std::function<Result(Parameters...)>& query, Result fallback,
                                   Args&&... args) {
  return query ? query(std::forward<Args>(args)...) : std::move(fallback);
}

}  // namespace veska::desktop::chat_preview
