#pragma once

/// The seen-rows tracker of the conversation: each history row laid out
/// adds its message id to the render's shared set once enough of it is
/// visible, and the tracker hands the set to the reading logic on the next
/// frame, but only while the window is in front of the user.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

/// The row keys (message ids) one render of the pane collects.
using SeenRows = std::shared_ptr<std::set<std::uint64_t>>;

/// Adds `key` to `seen` when the row's vertical overlap with the content
/// mask counts as seen (`row_seen`).
void mark_row_seen(std::uint64_t key, const quirn::Bounds& row, const quirn::Bounds& mask, std::set<std::uint64_t>& seen);

/// Takes the collected rows out of `seen`; when there were any and `window`
/// is active and shown, `deliver` gets them once the frame is drawn, if the
/// window is still active and shown then. Otherwise they are dropped.
void flush_seen_rows(std::set<std::uint64_t>& seen, quirn::Window& window,
                     std::function<void(std::set<std::uint64_t>, quirn::App&)> deliver);

/// An invisible element that marks its parent row when it is laid out
/// (place it inside the row, covering it).
[[nodiscard]] quirn::AnyElement seen_row_marker(std::uint64_t key, SeenRows seen);

/// Wraps the history list: painting it flushes the collected rows towards `deliver`.
[[nodiscard]] quirn::AnyElement seen_rows_tracker(quirn::AnyElement list, SeenRows seen,
                                                  std::function<void(std::set<std::uint64_t>, quirn::App&)> deliver);

}  // namespace veska::desktop::chat_preview
