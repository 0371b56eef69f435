#pragma once

/// The root view's names as every surface's declarations use them: the view,
/// its context, and the delayed step that runs inside an update of the view.

#include <cstdint>
#include <functional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
template <typename T>
class Context;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

struct ChatPreview;
struct MessageActionCapture;
struct HistoryDeletionCapture;
enum class EmojiUse : std::uint8_t;
using ViewContext = quirn::Context<ChatPreview>;

/// Runs `step` inside an update of the view `delay` from now and hands back
/// its task (dropping it cancels it); a view released meanwhile runs nothing.
[[nodiscard]] quirn::Task<void> start_delayed_step(quirn::Duration delay,
                                                   std::function<void(ChatPreview&, ViewContext&)> step,
                                                   ViewContext& cx);

}  // namespace veska::desktop::chat_preview
