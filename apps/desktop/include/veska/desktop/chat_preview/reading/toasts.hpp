#pragma once

/// The session's desktop notifications: a long-lived task, one per account
/// session, fed through a bounded channel from the interface thread. It
/// numbers every entry with a tag from a counter that starts at the session
/// start's time and lists the entries under the account's group; when the session is
/// ended (the live flag cleared before the channel closes) it drops what is
/// still queued and takes the account's entries out of the list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/toast_channel.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform {
class DesktopIntegration;
}

namespace veska::desktop::chat_preview::reading {

/// The first tag of a session: the milliseconds since 1970 (0 before it)
/// shifted left by 10 bits; each toast takes the next one.
[[nodiscard]] std::uint64_t first_toast_tag(const runtime::Clock& clock);

/// The task: until the channel is closed and empty, shows each batch's
/// toasts in order (a failed one is skipped) under the tags after `last_tag`,
/// one each, unless `live` is false, and after the loop, when `live` is
/// false, removes the group. Each batch is shown from one blocking job of
/// the runtime it runs on. The interface thread numbers what it sends the
/// same way, so it knows which toast a click in the list is for.
runtime::Async<void> run_toast_task(std::shared_ptr<platform::DesktopIntegration> desktop, std::string group,
                                    ToastChannel::Receiver batches, std::shared_ptr<std::atomic<bool>> live,
                                    std::uint64_t last_tag);

}  // namespace veska::desktop::chat_preview::reading
