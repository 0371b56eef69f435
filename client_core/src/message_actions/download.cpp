#include "veska/client_core/message_actions/download.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::message_actions {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string lower_hex(const unsigned char* bytes, unsigned int length) {
  constexpr std::string_view k_digits = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(k_digits[bytes[i] >> 4]);
    out.push_back(k_digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string files_path(const Uuid& id, std::string_view suffix) {
  std::string path = "/api/v1/files/";
  id.append_to(path);
  path += suffix;
  return path;
}

ClientError bad_answer() { return ClientError::incompatible(k_bad_messaging_answer); }

/// The error of a blocking job that never ran to its end (its runtime shut down).
std::error_code job_lost() { return std::make_error_code(std::errc::operation_canceled); }

}  // namespace

runtime::Async<std::expected<void, ClientError>> download_file(runtime::Runtime& rt, ApiClient api, session::Session session,
                                                               dm::Attachment record, files::OpenFile destination) {
  if (!record.is_valid()) co_return std::unexpected(bad_answer());
  const auto size = static_cast<std::uint64_t>(record.size);
  // Shared with the blocking jobs, which may outlive this task if it is
  // dropped while one of them runs.
  auto file = std::make_shared<files::OpenFile>(std::move(destination));

  endpoint::Call content{.path = files_path(record.id, "/content")};
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await endpoint::prepare(api, session, std::move(content)));
  request.timeout(k_download_timeout);
  VESKA_CO_ASSIGN_OR_RETURN(HttpResponse response, co_await send_prepared(std::move(request)));
  if (response.status() != 200) co_return std::unexpected(ClientError::status(response.status()));
  if (const auto announced = response.content_length(); announced && *announced != size) {
    co_return std::unexpected(bad_answer());
  }

  DigestContext digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    co_return std::unexpected(ClientError::file_io(std::make_error_code(std::errc::not_enough_memory)));
  }
  auto piece = std::make_shared<std::string>();
  piece->reserve(k_download_piece);
  std::uint64_t received = 0;
  bool ended = false;
  while (!ended) {
    // A piece gathers what the network hands over until it holds
    // k_download_piece bytes or the body ends: one blocking write per piece
    // rather than per socket read.
    piece->clear();
    while (piece->size() < k_download_piece) {
      auto read = co_await response.read_some(*piece, k_download_piece - piece->size());
      if (!read) co_return std::unexpected(ClientError::transport(std::move(read).error()));
      if (*read == 0) {
        ended = true;
        break;
      }
      // Counted on every read: a body longer than the record is stopped as
      // soon as it passes the record's size, before that piece is written.
      received += *read;
      if (received > size) co_return std::unexpected(bad_answer());
    }
    if (piece->empty()) break;
    auto write_job = [file, piece] { return file->write_all(piece->data(), piece->size()); };
    auto writing = rt.spawn_blocking(std::move(write_job));
    // The piece is hashed while the blocking pool writes it; both only read it.
    EVP_DigestUpdate(digest.get(), piece->data(), piece->size());
    auto written = co_await runtime::wait(writing);
    if (!written) co_return std::unexpected(ClientError::file_io(job_lost()));
    if (*written) co_return std::unexpected(ClientError::file_io(*written));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), value.data(), &length);
  // Byte for byte: a digest written in upper case never matches.
  if (received != size || lower_hex(value.data(), length) != record.sha256) co_return std::unexpected(bad_answer());

  endpoint::Call again{.path = files_path(record.id, ""), .limit = k_attachment_record_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await endpoint::fetch_body(api, session, std::move(again)));
  VESKA_CO_ASSIGN_OR_RETURN(const dm::Attachment current, decode_answer<dm::Attachment>(body));
  if (!(current == record)) co_return std::unexpected(bad_answer());

  // Writes go straight to the descriptor, so nothing is pending; syncing
  // and closing may still report a deferred write failure.
  auto sync_job = [file] {
    std::error_code error = file->sync();
    const std::error_code closed = file->close();
    return error ? error : closed;
  };
  auto syncing = rt.spawn_blocking(std::move(sync_job));
  auto synced = co_await runtime::wait(syncing);
  if (!synced) co_return std::unexpected(ClientError::file_io(job_lost()));
  if (*synced) co_return std::unexpected(ClientError::file_io(*synced));
  co_return std::expected<void, ClientError>();
}

}  // namespace veska::client_core::message_actions
