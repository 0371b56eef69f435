#pragma once

/// Uploading one local file as an attachment under an id the client chose:
/// the bytes as a raw streamed body of the announced length, everything else
/// in the query, and the stored record checked against what was sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/join_set.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/semaphore.hpp"
#include "veska/runtime/unbounded.hpp"

namespace veska::client_core::message_actions {

inline constexpr const char* k_upload_interrupted = "Загрузка прервана";
inline constexpr const char* k_bad_gif_upload = "GIF должна быть корректным видео или анимацией до 15 секунд.";
inline constexpr std::chrono::seconds k_upload_timeout{600};
/// The most bytes one read of the file asks for (a blocking job makes
/// several, up to what the request asks for).
inline constexpr std::size_t k_upload_piece = 4096;
/// The text of a batch upload whose job failed or was cancelled.
inline constexpr const char* k_upload_job_failed = "Сбой загрузки файла";
/// The most uploads of one batch that run at the same time.
inline constexpr std::size_t k_upload_permits = 3;

enum class UploadKind : std::uint8_t { File, Animation, Voice };

/// The start and end of one upload, for the interface.
struct UploadEvent {
  enum class State : std::uint8_t { Started, Finished, Failed };

  protocol::Uuid attachment_id;
  bool inline_image = false;
  State state = State::Started;
  /// When a finished upload succeeded (monotonic).
  runtime::Clock::SteadyTime finished_at{};

  friend bool operator==(const UploadEvent&, const UploadEvent&) = default;
};

struct AttachmentUpload {
  session::Session session;
  protocol::Uuid attachment_id;
  std::optional<runtime::Unbounded<UploadEvent>::Sender> event_sender;
  /// The batch's permit pool; one permit is held for the whole upload.
  std::shared_ptr<runtime::Semaphore> permits;
  std::filesystem::path local_path;
  std::string upload_name;
  UploadKind kind = UploadKind::File;
  bool inline_image = false;
};

/// The name announced for an upload: an animation (a GIF sent as MP4) gets
/// the extension "mp4" in place of its own, or added when it has none (a
/// leading dot starts no extension); other kinds keep their name.
[[nodiscard]] std::string announced_upload_name(std::string_view name, UploadKind kind);

/// PUT /api/v1/files/{id}?name=…&inline_image=…[&animation=true|&voice=true]
/// with the file as a streamed body (its length measured per attempt, read
/// on `rt`'s blocking pool in reads of at most 4096 bytes, 600 s), then the returned
/// record checked. HTTP 429 is tried again after 250, 600 and 1200 ms on the
/// runtime's clock, reopening and measuring the file each time. A file that
/// ends early or grows while it is sent fails the attempt with Transport.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> upload_attachment(runtime::Runtime& rt, ApiClient api,
                                                                                AttachmentUpload upload);

/// One file of a batch, to upload under the id the client chose for it.
struct UploadJob {
  protocol::Uuid attachment_id;
  std::filesystem::path local_path;
  std::string upload_name;
  UploadKind kind = UploadKind::File;
  bool inline_image = false;
};

/// Uploads every job of a batch on `rt`, at most three at a time (the jobs
/// take their permits in the order they ask for them: they start as tasks of
/// their own, so not always in list order), each through `upload_attachment` with
/// a clone of `events`. Every job is awaited, a failure stops none of the
/// others, and the first failure found (in completion order) is the result;
/// a job that failed or was cancelled counts as Incompatible "Сбой загрузки
/// файла". The batch's copy of `events` goes when it ends, so the progress
/// channel closes once the last job has sent its final event.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> upload_attachments(
    runtime::Runtime& rt, ApiClient api, session::Session session, std::vector<UploadJob> jobs,
    std::optional<runtime::Unbounded<UploadEvent>::Sender> events);

/// The collecting step of `upload_attachments`: awaits every job of `set`
/// in completion order and gives the first failure found (a job that failed
/// or was cancelled: Incompatible "Сбой загрузки файла"), or success.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> await_upload_jobs(
    runtime::JoinSet<std::expected<void, ClientError>> set);

}  // namespace veska::client_core::message_actions
