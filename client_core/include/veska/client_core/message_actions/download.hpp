#pragma once

/// Downloading one attachment into a file, proved on the way: its length,
/// its SHA-256 and, once it is in, the service's current record.

#include <chrono>
#include <cstddef>
#include <expected>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::chrono::seconds k_download_timeout{600};
inline constexpr std::size_t k_attachment_record_limit = 4096;
/// The most bytes read from the network before they are written.
inline constexpr std::size_t k_download_piece = 262144;

/// GET /api/v1/files/{id}/content (600 s) into `destination`, each piece
/// written on `rt`'s blocking pool before the next is read and fed to
/// SHA-256; then GET /api/v1/files/{id}, which must equal `record` in every
/// field; then the file is synced and closed.
///
/// Incompatible "Некорректный ответ сервера переписки" for a record that is
/// not valid (nothing sent), an announced length other than `size`, more or
/// fewer bytes than `size`, another digest or another record; Status for a
/// content answer other than 200; Transport for the network; FileIo for
/// writing, syncing or closing. The operation never names, moves or removes
/// the file: a failure leaves what was written, for the caller's
/// `files::TempFile` to remove.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> download_file(runtime::Runtime& rt, ApiClient api,
                                                                            session::Session session, dm::Attachment record,
                                                                            files::OpenFile destination);

}  // namespace veska::client_core::message_actions
