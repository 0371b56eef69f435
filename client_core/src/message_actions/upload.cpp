#include "veska/client_core/message_actions/upload.hpp"

#include <array>
#include <optional>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/runtime/join_set.hpp"

namespace veska::client_core::message_actions {
namespace {

using namespace std::chrono_literals;

/// The waits before the second, third and fourth attempt after HTTP 429.
constexpr std::array<std::chrono::milliseconds, 3> k_retry_waits = {250ms, 600ms, 1200ms};
constexpr std::string_view k_voice_media_type = "audio/vnd.veska.voice";

/// The file of one attempt, opened and measured on the blocking pool.
struct OpenedUpload {
  std::shared_ptr<files::OpenFile> file;
  std::uint64_t length = 0;
};

[[nodiscard]] std::expected<OpenedUpload, std::error_code> open_and_measure(const std::filesystem::path& path) {
  auto file = files::OpenFile::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto length = file->length();
  if (!length) return std::unexpected(length.error());
  return OpenedUpload{std::make_shared<files::OpenFile>(std::move(*file)), *length};
}

/// The most bytes one blocking job reads ahead of the socket.
constexpr std::size_t k_read_ahead = 256 * 1024;

/// The body of one attempt: the file read on the blocking pool in blocks of
/// up to 256 KiB (each a run of reads of at most 4096 bytes), the next block
/// being read while the last one is written to the socket, so that a large
/// file neither crosses between the pools 4096 bytes at a time nor waits for
/// the disk between writes.
struct BodySource {
  using Block = std::expected<std::string, std::error_code>;

  runtime::Runtime* rt = nullptr;
  std::shared_ptr<files::OpenFile> file;
  std::string block;
  std::size_t taken = 0;
  std::optional<runtime::JoinHandle<Block>> ahead;

  void read_next_block() {
    auto job = [file = file]() -> Block {
      std::string out;
      while (out.size() < k_read_ahead) {
        const std::size_t at = out.size();
        const std::size_t want = std::min(k_read_ahead - at, k_upload_piece);
        out.resize(at + want);
        auto got = file->read_some(out.data() + at, want);
        if (!got) return std::unexpected(got.error());
        out.resize(at + *got);
        // A short read: the file has ended, or a pipe holds no more for now.
        if (*got < want) break;
      }
      return out;
    };
    ahead.emplace(rt->spawn_blocking(std::move(job)));
  }
};

/// Appends at most `max` further bytes of the body to `out`. A block that
/// came back short is not read past ahead of time: the next read (the check
/// that the file ended at its length, at the latest) reads the file afresh.
runtime::Async<std::expected<std::size_t, std::string>> read_piece(std::shared_ptr<BodySource> source, std::string* out,
                                                                   std::size_t max) {
  if (source->taken == source->block.size()) {
    if (!source->ahead) source->read_next_block();
    auto read = co_await runtime::wait(*source->ahead);
    source->ahead.reset();
    if (!read) co_return std::unexpected(std::string("file read did not finish"));
    if (!*read) co_return std::unexpected("file read: " + read->error().message());
    source->block = std::move(**read);
    source->taken = 0;
    if (source->block.size() == k_read_ahead) source->read_next_block();
  }
  const std::size_t take = std::min(max, source->block.size() - source->taken);
  out->append(source->block, source->taken, take);
  source->taken += take;
  co_return take;
}

/// The checks of a stored record against what was sent.
bool stored_record_ok(const dm::Attachment& stored, const AttachmentUpload& upload, std::string_view announced,
                      std::uint64_t length) {
  if (stored.id != upload.attachment_id || stored.name != announced || !stored.is_valid()) return false;
  if (upload.kind == UploadKind::Animation) {
    // The service converts the animation, so its size is its own.
    if (stored.media_type != "video/mp4" || !stored.thumbnail) return false;
  } else {
    if (stored.size < 0 || static_cast<std::uint64_t>(stored.size) != length) return false;
    if (upload.kind == UploadKind::Voice && stored.media_type != k_voice_media_type) return false;
  }
  return !stored.inline_image || *stored.inline_image == (stored.thumbnail && upload.inline_image);
}

runtime::Async<std::expected<void, ClientError>> send_attempts(runtime::Runtime& rt, ApiClient api,
                                                               const AttachmentUpload& upload) {
  const std::string announced = announced_upload_name(upload.upload_name, upload.kind);
  std::string path = "/api/v1/files/";
  upload.attachment_id.append_to(path);
  for (std::size_t attempt = 0;; ++attempt) {
    // Each attempt opens and measures the file again: it may have changed
    // while the service asked to wait.
    const std::filesystem::path local = upload.local_path;
    auto open_job = [local] { return open_and_measure(local); };
    auto opening = rt.spawn_blocking(std::move(open_job));
    auto opened = co_await runtime::wait(opening);
    if (!opened) co_return std::unexpected(ClientError::file_io(std::make_error_code(std::errc::operation_canceled)));
    if (!*opened) co_return std::unexpected(ClientError::file_io(opened->error()));
    const std::uint64_t length = (*opened)->length;

    endpoint::Call call{.method = HttpMethod::Put,
                        .path = path,
                        .query = {{"name", announced}, {"inline_image", upload.inline_image ? "true" : "false"}}};
    if (upload.kind == UploadKind::Animation) call.query.push_back({"animation", "true"});
    if (upload.kind == UploadKind::Voice) call.query.push_back({"voice", "true"});
    VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await endpoint::prepare(api, upload.session, std::move(call)));
    request.timeout(k_upload_timeout);
    auto source = std::make_shared<BodySource>();
    source->rt = &rt;
    source->file = (*opened)->file;
    request.streamed_body(StreamedBody{
        .length = length,
        .read = [source](std::string& out, std::size_t max) { return read_piece(source, &out, max); }});

    auto stored = co_await send_json<dm::Attachment>(std::move(request), k_attachment_record_limit);
    if (stored) {
      if (!stored_record_ok(*stored, upload, announced, length)) {
        co_return std::unexpected(ClientError::incompatible(k_bad_messaging_answer));
      }
      co_return std::expected<void, ClientError>();
    }
    const ClientError& error = stored.error();
    if (error.kind() == ClientError::Kind::Status && error.status_code() == 429 && attempt < k_retry_waits.size()) {
      co_await runtime::delay(rt.clock(), k_retry_waits[attempt]);
      continue;
    }
    if (error.kind() == ClientError::Kind::Status && error.status_code() == 422 && upload.kind == UploadKind::Animation) {
      co_return std::unexpected(ClientError::incompatible(k_bad_gif_upload));
    }
    co_return std::unexpected(std::move(stored).error());
  }
}

}  // namespace

std::string announced_upload_name(std::string_view name, UploadKind kind) {
  if (kind != UploadKind::Animation) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A dot at the very start begins a hidden name, not an extension.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string out(stem);
  out += ".mp4";
  return out;
}

runtime::Async<std::expected<void, ClientError>> upload_attachment(runtime::Runtime& rt, ApiClient api,
                                                                   AttachmentUpload upload) {
  auto acquire = upload.permits->acquire();
  auto permit = co_await runtime::wait(acquire);
  if (!permit) co_return std::unexpected(ClientError::incompatible(k_upload_interrupted));
  const auto send_event = [&](UploadEvent::State state, runtime::Clock::SteadyTime at) {
    if (upload.event_sender) {
      (void)upload.event_sender->send(UploadEvent{upload.attachment_id, upload.inline_image, state, at});
    }
  };
  send_event(UploadEvent::State::Started, {});
  auto result = co_await send_attempts(rt, std::move(api), upload);
  if (result) {
    send_event(UploadEvent::State::Finished, rt.clock()->now());
  } else {
    send_event(UploadEvent::State::Failed, {});
  }
  // The final event goes out before the permit returns to the pool.
  permit->release();
  co_return result;
}

runtime::Async<std::expected<void, ClientError>> upload_attachments(
    runtime::Runtime& rt, ApiClient api, session::Session session, std::vector<UploadJob> jobs,
    std::optional<runtime::Unbounded<UploadEvent>::Sender> events) {
  auto permits = runtime::Semaphore::create(k_upload_permits);
  runtime::JoinSet<std::expected<void, ClientError>> set(rt);
  for (UploadJob& job : jobs) {
    set.spawn(upload_attachment(rt, api,
                                AttachmentUpload{.session = session,
                                                 .attachment_id = job.attachment_id,
                                                 .event_sender = events,
                                                 .permits = permits,
                                                 .local_path = std::move(job.local_path),
                                                 .upload_name = std::move(job.upload_name),
                                                 .kind = job.kind,
                                                 .inline_image = job.inline_image}));
  }
  // The jobs hold their own clones; the batch's copy must not keep the
  // progress channel open after the last of them.
  events.reset();
  co_return co_await await_upload_jobs(std::move(set));
}

runtime::Async<std::expected<void, ClientError>> await_upload_jobs(
    runtime::JoinSet<std::expected<void, ClientError>> set) {
  std::optional<ClientError> first_error;
  for (;;) {
    auto next = set.join_next();
    auto outcome = co_await runtime::wait(std::move(next));
    if (!outcome) break;
    if (first_error) continue;
    if (!*outcome) {
      first_error = ClientError::incompatible(k_upload_job_failed);
    } else if (!**outcome) {
      first_error = (**outcome).error();
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return std::expected<void, ClientError>{};
}

}  // namespace veska::client_core::message_actions
