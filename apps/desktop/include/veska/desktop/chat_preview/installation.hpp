#pragma once

/// The server binding's local files and the binding task: which origin to
/// start with (`last-origin`), the record of the installation first seen at
/// an origin (written once, never replaced), and the task that turns an
/// address into a bound installation with its features and session key.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview {

#if defined(_WIN32)
inline constexpr std::string_view k_no_settings_folder_text = "Недоступна папка настроек Windows";
#else
inline constexpr std::string_view k_no_settings_folder_text = "Недоступна папка настроек";
#endif
inline constexpr std::string_view k_no_installations_folder_text = "Не удалось открыть папку подключений";
inline constexpr std::string_view k_other_installation_saved_text =
    "Другое подключение уже сохранило отличающуюся установку";
inline constexpr std::string_view k_file_job_failed_text = "Фоновая операция с файлом прервалась";
/// The prefix of the credential name of an installation's saved sign-in.
inline constexpr std::string_view k_session_target_prefix = "Veska/session/v1/";

/// Why a binding failed: a client error, or one of the texts above.
class BindingError {
 public:
  BindingError(client_core::ClientError error) : m_error(std::move(error)) {}  // NOLINT: a ClientError is one
  /// One of the literal texts of this header.
  static BindingError text(client_core::UserText literal) { return BindingError(literal); }

  [[nodiscard]] const client_core::ClientError* client_error() const {
    return std::get_if<client_core::ClientError>(&m_error);
  }
  /// What the sign-in screen shows.
  [[nodiscard]] std::string display_text() const;

 private:
  explicit BindingError(client_core::UserText literal) : m_error(literal) {}
  std::variant<client_core::ClientError, client_core::UserText> m_error;
};

/// The origin to start with, and whether its installation record exists.
struct LastOrigin {
  std::string origin;
  bool has_saved_installation = false;
  friend bool operator==(const LastOrigin&, const LastOrigin&) = default;
};

/// What a successful binding hands to the interface.
struct InstallationBound {
  client_core::Connection connection;
  BoundInstallation installation;
  InstallationFeatures features;
};

/// The installations folder under the local application data folder.
[[nodiscard]] std::optional<std::filesystem::path> installations_dir();
/// The record's path: the lower-case hex SHA-256 of `origin` plus ".json".
[[nodiscard]] std::filesystem::path installation_file_path(const std::filesystem::path& folder,
                                                           std::string_view origin);

/// Picks the origin to start with: `explicit_origin` when not empty, else a
/// valid `last-origin`, else the built-in cloud origin. Never fails.
[[nodiscard]] LastOrigin read_last_origin(std::string_view explicit_origin);
/// Replaces `last-origin` in `folder` by `origin`, through a flushed
/// temporary file moved over it.
[[nodiscard]] std::error_code write_last_origin(const std::filesystem::path& folder, std::string_view origin);

/// The saved record of `origin` at `path`: nothing when there is no file.
[[nodiscard]] std::expected<std::optional<client_core::Connection>, client_core::ClientError>
read_installation_record(const std::filesystem::path& path, std::string_view origin);
/// Creates the record once: an equal record already there is success, a
/// different one the error k_other_installation_saved_text.
[[nodiscard]] std::expected<client_core::Connection, BindingError> save_installation_record(
    const std::filesystem::path& path, std::string_view origin, const client_core::Connection& record);

/// The nine features, from the capabilities reply and the hosting mode.
[[nodiscard]] InstallationFeatures installation_features(const client_core::Capabilities& capabilities,
                                                         const client_core::Hosting& hosting);
/// The session key: SHA-256 over the folder path, a zero byte and the record's JSON.
[[nodiscard]] std::expected<std::string, client_core::ClientError> session_key(
    const std::filesystem::path& folder, const client_core::Connection& connection);

/// Where a signed-in session keeps its local files.
struct SessionFilesLocation {
  /// `installations_dir`/accounts/`session_key`.
  std::filesystem::path account_folder;
  /// "d" and the first 32 hex digits of SHA-256 of "target/account id/session id".
  std::string session_name;
  friend bool operator==(const SessionFilesLocation&, const SessionFilesLocation&) = default;
};
[[nodiscard]] SessionFilesLocation session_files_location(const BoundInstallation& installation,
                                                          const client_core::session::Session& session);

/// Binds `address` (trimmed) to its installation: the record checked or
/// created, `last-origin` rewritten, the capabilities read.
runtime::Async<std::expected<InstallationBound, BindingError>> run_installation_binding(
    std::string address, client_core::ApiClient api);

}  // namespace veska::desktop::chat_preview
