#pragma once

#include <functional>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

/// One update of the view that runs after a delay.
using DelayedStep = std::function<void(ChatPreview&, ViewContext&)>;

/// Waits until `deadline` on the interface's clock, then runs `step` inside
/// an update of the view; a view released meanwhile runs nothing.
quirn::Task<void> run_at(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, quirn::Instant deadline,
                         DelayedStep step);

/// Starts a delayed step on the interface thread and hands back its task
/// (dropping it cancels it). The delay counts from the call: the task
/// itself starts only after the current update.
[[nodiscard]] quirn::Task<void> start_delayed_step(quirn::Duration delay, DelayedStep step, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
