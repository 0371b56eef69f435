/*
 * Turns a typed address into a bound installation. The address is reduced to an origin, and a
 * record file named after that origin either supplies a saved connection to revalidate or receives
 * a freshly made one. Once that has succeeded the origin is remembered for the next start, and the
 * server's capabilities, the feature flags and the session key are derived from the connection. In
 * the binding coroutines, reads and writes go through run_file_job to the blocking pool, so the
 * awaiting worker is not held up by the disk. The remaining functions can be called on their own,
 * and read_last_origin does its file work on the calling thread.
 */
#include "veska/desktop/chat_preview/installation.hpp"

#include <cstdio>
#include <utility>

#include "veska/base/file_move.hpp"
#include "veska/base/text.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/client_core/connection/feature_rules.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/session/saved_records.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/platform/folders.hpp"
#include "veska/protocol/origin.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/native_text.hpp"

namespace veska::desktop::chat_preview {

namespace fs = std::filesystem;
using client_core::ClientError;
using client_core::Connection;

namespace {

/// The largest `last-origin` or record that is accepted, in bytes.
constexpr std::size_t k_file_limit = 8192;

/// Reads at most `limit` + 1 bytes, so an over-long file is recognised
/// without reading all of it. Nothing when the file does not exist.
std::expected<std::optional<std::string>, std::error_code> read_limited(const fs::path& path, std::size_t limit) {
  // A missing file comes back as an empty optional and every other open failure as an error, so
  // callers can tell "nothing saved yet" from "could not read".
  auto file = client_core::files::OpenFile::open_for_reading(path);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(file.error());
  }
  std::string bytes;
  if (auto failed = client_core::files::read_bounded(*file, limit, bytes)) return std::unexpected(failed);
  return bytes;
}

// Returns the href of the parsed origin, not the text that was passed in. Record file names are
// hashes of this string, so lookups and writes must both go through here to meet at the same file.
std::optional<std::string> parsed_origin(std::string_view text) {
  auto parsed = protocol::parse_origin(text);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

/// Runs `job` on the blocking pool of the calling worker's runtime and
/// waits for it; a job that broke or was cancelled is the file-job error.
template <typename F>
runtime::Async<std::expected<std::invoke_result_t<F&>, BindingError>> run_file_job(F job) {
  // g++12: the handle is a named local built before the await.
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto outcome = co_await runtime::wait(std::move(handle));
  // The outer expected covers only the job itself. Whatever the job returned, including an error
  // of its own, sits one level deeper, which is why callers check `read` first and `*read` after
  // it.
  if (!outcome) co_return std::unexpected(BindingError::text(k_file_job_failed_text));
  co_return std::move(*outcome);
}

struct Opened {
  Connection connection;
  fs::path folder;
};

// Gives the connection for `origin`, preferring the saved record. A saved record that fails
// revalidation ends the binding with that error; it does not fall through to a fresh connect. Only
// a missing record leads to connect_address and a save.
runtime::Async<std::expected<Connection, BindingError>> bind_installation(client_core::ApiClient api,
                                                                          std::string origin, fs::path record_path) {
  auto read_job = [record_path, origin] { return read_installation_record(record_path, origin); };
  auto read = co_await run_file_job(std::move(read_job));
  if (!read) co_return std::unexpected(std::move(read).error());
  if (!*read) co_return std::unexpected(BindingError(std::move(*read).error()));
  // Third layer: the job ran, the read worked, and the optional now tells whether a record exists.
  if (auto& saved = **read) {
    auto revalidated = co_await client_core::revalidate_connection(api, std::move(*saved));
    if (!revalidated) co_return std::unexpected(BindingError(std::move(revalidated).error()));
    co_return std::move(*revalidated);
  }
  auto connected = co_await client_core::connect_address(api, origin);
  if (!connected) co_return std::unexpected(BindingError(std::move(connected).error()));
  // The job runs on another thread, so it owns copies of the path, the origin and the connection.
  auto save_job = [record_path, origin, connection = *connected] {
    return save_installation_record(record_path, origin, connection);
  };
  auto saved = co_await run_file_job(std::move(save_job));
  if (!saved) co_return std::unexpected(std::move(saved).error());
  // A refused save fails the whole binding, even though the connection itself was made: without an
  // agreed record on disk the installation does not count as bound.
  if (!*saved) co_return std::unexpected(std::move(*saved).error());
  co_return std::move(**saved);
}

// The order matters. The address is checked before anything touches the disk, the folder exists
// before a record is written into it, and the last origin is stored only after binding succeeded,
// so an address that failed does not become the next start's choice.
runtime::Async<std::expected<Opened, BindingError>> open_installation(std::string address,
                                                                      client_core::ApiClient api) {
  auto origin = parsed_origin(client_core::session::trim_unicode_space(address));
  if (!origin) co_return std::unexpected(BindingError(ClientError::origin()));
  auto folder = installations_dir();
  if (!folder) co_return std::unexpected(BindingError::text(k_no_settings_folder_text));
  auto create_job = [dir = *folder] {
    std::error_code error;
    fs::create_directories(dir, error);
    // The error code is tested rather than the return value, because create_directories returns
    // false when the folder is already there.
    return !error;
  };
  auto created = co_await run_file_job(std::move(create_job));
  if (!created) co_return std::unexpected(std::move(created).error());
  if (!*created) co_return std::unexpected(BindingError::text(k_no_installations_folder_text));
  auto record_path = installation_file_path(*folder, *origin);
  auto bound = co_await bind_installation(api, *origin, std::move(record_path));
  if (!bound) co_return std::unexpected(std::move(bound).error());
  // A failed write of the last origin only costs the next start its choice.
  auto write_job = [dir = *folder, text = *origin] { return write_last_origin(dir, text); };
  (void)co_await run_file_job(std::move(write_job));
  co_return Opened{std::move(*bound), std::move(*folder)};
}

}  // namespace

// A ClientError supplies its own text; otherwise the variant must hold a UserText, since std::get
// throws on any other alternative.
std::string BindingError::display_text() const {
  if (const auto* error = client_error()) return error->text();
  return std::string(std::get<client_core::UserText>(m_error).view());
}

// Only builds the path. The folder may not exist yet; open_installation creates it. Empty when the
// platform names no local data folder.
std::optional<fs::path> installations_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / "installations";
}

// Hashing gives each origin a fixed-length name of 64 hex digits plus ".json", free of the colons
// and slashes an origin contains.
fs::path installation_file_path(const fs::path& folder, std::string_view origin) {
  return folder / (client_core::sha256_hex(origin) + ".json");
}

// Picks the origin to start with: the explicit one if given, else the stored one, else the default
// cloud origin. An explicit origin is returned as written even if it does not parse; it then
// simply reports no saved installation.
LastOrigin read_last_origin(std::string_view explicit_origin) {
  const auto folder = installations_dir();
  std::string candidate;
  if (!explicit_origin.empty()) {
    candidate = std::string(explicit_origin);
  } else {
    std::optional<std::string> stored;
    if (folder) {
      auto bytes = read_limited(*folder / "last-origin", k_file_limit);
      // A stored file that is missing, unreadable, too long or not UTF-8 is passed over without an
      // error. read_limited may return 8193 bytes for an over-long file, and the size check turns
      // exactly that case away.
      if (bytes && *bytes && (*bytes)->size() <= k_file_limit && base::is_valid_utf8(**bytes)) {
        stored = parsed_origin(**bytes);
      }
    }
    candidate = stored ? std::move(*stored) : std::string(client_core::default_cloud_api_origin());
  }
  LastOrigin out{candidate, false};
  const auto parsed = parsed_origin(candidate);
  if (folder && parsed) {
    std::error_code error;
    // The lookup uses the parsed form, as the writer does, while `out` keeps the candidate's own
    // spelling. Only the presence of a regular file is checked; the record is not opened, so it
    // may still be refused later.
    const auto status = fs::status(installation_file_path(*folder, *parsed), error);
    out.has_saved_installation = !error && fs::is_regular_file(status);
  }
  return out;
}

std::error_code write_last_origin(const fs::path& folder, std::string_view origin) {
  return client_core::files::replace_file(folder / "last-origin", origin);
}

// An empty optional means no record. A record that from_json refuses is an error instead, so
// bind_installation stops there and does not connect as if nothing had been saved.
std::expected<std::optional<Connection>, ClientError> read_installation_record(const fs::path& path,
                                                                                std::string_view origin) {
  auto bytes = read_limited(path, k_file_limit);
  if (!bytes) return std::unexpected(ClientError::file_io(bytes.error()));
  if (!*bytes) return std::nullopt;
  auto record = client_core::session::SavedInstallation::from_json(origin, **bytes);
  if (!record) return std::unexpected(std::move(record).error());
  return std::move(*record);
}

// Writes the record so that the first writer wins. The JSON goes to a temporary file in the
// target's own folder and is then renamed, so a reader does not meet a half-written record and the
// rename stays within one folder.
std::expected<Connection, BindingError> save_installation_record(const fs::path& path, std::string_view origin,
                                                                 const Connection& record) {
  // A bare file name has no parent path, so the current folder is used.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto json = client_core::session::SavedInstallation::to_json(record);
  if (!json) return std::unexpected(BindingError(std::move(json).error()));
  // Dropping `temporary` removes the file unless it was moved.
  auto temporary = client_core::files::write_temp_file(folder, *json);
  if (!temporary) return std::unexpected(BindingError(ClientError::file_io(temporary.error())));
  // Must not replace: an existing record may belong to a different installation at the same
  // origin, and the code below has to compare the two first.
  const std::error_code moved = veska::files::rename_no_replace(temporary->path(), path);
  if (!moved) {
    (void)temporary->release();
    return record;
  }
  { const client_core::files::TempFile dropped = std::move(*temporary); }
  // Only file_exists means that someone else saved first; other codes are real file failures.
  if (moved != std::errc::file_exists) return std::unexpected(BindingError(ClientError::file_io(moved)));
  // Another connection saved first: equal is fine, anything else is refused.
  auto existing = read_installation_record(path, origin);
  if (!existing) return std::unexpected(BindingError(std::move(existing).error()));
  // If the other record disappeared between the rename and this read, `*existing` is empty and the
  // save is refused as well.
  if (*existing && **existing == record) return record;
  return std::unexpected(BindingError::text(k_other_installation_saved_text));
}

// Maps the server's feature names to flags. Self-service needs cloud hosting as well as the
// feature, and guided entry needs self-service, so a server hosted any other way gets neither even
// if it lists both names.
InstallationFeatures installation_features(const client_core::Capabilities& capabilities,
                                           const client_core::Hosting& hosting) {
  auto on = [&](std::string_view name) {
    return client_core::supports_feature(capabilities.api_version, capabilities.features, name, 1);
  };
  InstallationFeatures out;
  // With any other API version the flags keep their defaults, whatever features are listed.
  if (capabilities.api_version != 1) return out;
  if (hosting.mode == client_core::HostingMode::Cloud) {
    out.self_service = on("account.self_service");
    out.guided_entry = out.self_service && on("account.guided_entry");
  }
  out.direct_calls = on("calls.direct");
  out.direct_call_privacy = on("calls.direct_privacy");
  out.voice_message_privacy = on("message.voice_privacy");
  out.profile_details = on("account.profile_details");
  out.profile_servers = on("account.profile_servers");
  out.security_confirmation = on("account.security_confirmation");
  out.inactivity_deletion = on("account.inactivity_deletion");
  return out;
}

// Digests the folder and the record's JSON together, so the same server bound under another
// folder, or with a changed record, gets a different key and with it a different accounts folder
// and session target.
std::expected<std::string, ClientError> session_key(const fs::path& folder, const Connection& connection) {
  auto json = client_core::session::SavedInstallation::to_json(connection);
  if (!json) return std::unexpected(std::move(json).error());
  std::string digested = utf8_of_native(folder.native());
  // The zero byte marks where the folder ends. Without it, folder "a" with text "bc" and folder
  // "ab" with text "c" would digest the same bytes.
  digested.push_back('\0');
  digested += *json;
  return client_core::sha256_hex(digested);
}

// Sessions of one installation share the folder named by its key. The file name is "d" plus the
// first 32 hex digits of a hash over target, account and session, 33 characters in all, so it
// changes when any of the three does.
SessionFilesLocation session_files_location(const BoundInstallation& installation,
                                            const client_core::session::Session& session) {
  const std::string named = installation.session_target + "/" + session.account_id().to_string() + "/" +
                            session.identity().session_id.to_string();
  return SessionFilesLocation{installation.installations_dir / "accounts" / installation.session_key,
                              "d" + client_core::sha256_hex(named).substr(0, 32)};
}

runtime::Async<std::expected<InstallationBound, BindingError>> run_installation_binding(std::string address,
                                                                                        client_core::ApiClient api) {
  auto opened = co_await open_installation(std::move(address), api);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  // The record and the last origin are already on disk here. If this fetch fails they stay, and
  // the next attempt starts from the saved record.
  auto capabilities = co_await client_core::fetch_capabilities(api, opened->connection);
  if (!capabilities) co_return std::unexpected(BindingError(std::move(capabilities).error()));
  auto folder = installations_dir();
  if (!folder) co_return std::unexpected(BindingError::text(k_no_settings_folder_text));
  auto key = session_key(*folder, opened->connection);
  if (!key) co_return std::unexpected(BindingError(std::move(key).error()));
  // Computed before the next statement moves the connection, and its hosting info, out of
  // `opened`.
  const InstallationFeatures features = installation_features(*capabilities, opened->connection.info.hosting);
  // Braced initialisers run in order: session_target copies *key before session_key moves it away.
  // Swapping those members would leave the target with only its prefix.
  InstallationBound bound{.connection = std::move(opened->connection),
                          .installation = BoundInstallation{.session_target = std::string(k_session_target_prefix) + *key,
                                                            .installations_dir = std::move(*folder),
                                                            .session_key = std::move(*key)},
                          .features = features};
  co_return bound;
}

}  // namespace veska::desktop::chat_preview
