#pragma once

/// The upload marks of a composer's attachments and the rule they serve: a
/// file whose upload finished less than 600 s ago is already on the server
/// and is not uploaded again when its message is sent once more.

#include <chrono>
#include <map>
#include <vector>

#include "veska/client_core/message_actions/upload.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

/// How long a finished upload stays on the server for a resend.
inline constexpr std::chrono::seconds k_upload_reuse_time{600};

/// Drops from `jobs` the ones whose (attachment id, inline flag) is marked
/// finished less than 600 whole seconds before `now`; a clock that went
/// backwards counts as recent. A running or failed mark, or none, keeps the job.
void prune_recent_uploads(std::vector<client_core::message_actions::UploadJob>& jobs,
                          const std::map<UploadMarkKey, UploadMark>& marks, runtime::Clock::SteadyTime now);

/// The upload mark an upload report sets (started counts as running).
[[nodiscard]] UploadMark upload_mark_of(const client_core::message_actions::UploadEvent& report);

}  // namespace veska::desktop::chat_preview
