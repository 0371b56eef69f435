#include "veska/desktop/updates/installer.hpp"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "veska/base/text.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/updates/signature.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::updates {
namespace {

constexpr std::size_t k_read_piece = 64 * 1024;

/// The installer being written; closed when the last holder lets go. Every
/// writable descriptor must be closed before the installer runs (a program
/// open for writing cannot be started), and none leaks into a child.
class WritableFile {
 public:
  static std::expected<std::shared_ptr<WritableFile>, std::error_code> create_new(const std::filesystem::path& path) {
    // Created new (never an existing file or link) and executable by its
    // owner only: the installer later runs from its own descriptor.
#if defined(_WIN32)
    // CREATE_NEW underneath: an existing name, a link among them, fails.
    // Never inherited by a child; no text translation.
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
#endif
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return std::make_shared<WritableFile>(fd);
  }
  explicit WritableFile(int fd) : m_fd(fd) {}
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile() { close(); }

  bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
#if defined(_WIN32)
      const int wrote = ::_write(m_fd, bytes.data() + done,
                                 static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, INT_MAX)));
#else
      const ssize_t wrote = ::write(m_fd, bytes.data() + done, bytes.size() - done);
#endif
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return true;
  }
  bool flush_and_close() {
#if defined(_WIN32)
    const bool flushed = ::_commit(m_fd) == 0;
#else
    const bool flushed = ::fsync(m_fd) == 0;
#endif
    return close() && flushed;
  }

 private:
  bool close() {
    if (m_fd < 0) return true;
#if defined(_WIN32)
    const bool closed = ::_close(m_fd) == 0;
#else
    const bool closed = ::close(m_fd) == 0;
#endif
    m_fd = -1;
    return closed;
  }
  int m_fd = -1;
};

}  // namespace

std::expected<InstallerFolder, std::error_code> InstallerFolder::create(const std::filesystem::path& root) {
  std::error_code error;
  const auto base = root.empty() ? std::filesystem::temp_directory_path(error) : root;
  if (error) return std::unexpected(error);
#if defined(_WIN32)
  // Windows has no mkdtemp: six random letters or digits, a new folder or
  // another draw. The folder takes the access of the per-user temporary
  // folder it is made in, which no other user reaches.
  constexpr std::string_view k_characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, k_characters.size() - 1);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name.push_back(k_characters[pick(generator)]);
    const auto path = base / name;
    if (std::filesystem::create_directory(path, error)) return InstallerFolder(path);
    if (error && error != std::errc::file_exists) return std::unexpected(error);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
#else
  // mkdtemp draws the six letters or digits and makes the folder 0700, so no
  // other user can reach the installer before it runs.
  std::string pattern = (base / ".tmpXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  return InstallerFolder(std::filesystem::path(pattern));
#endif
}

InstallerFolder& InstallerFolder::operator=(InstallerFolder&& other) noexcept {
  if (this != &other) {
    InstallerFolder dropped(std::move(*this));
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

InstallerFolder::~InstallerFolder() {
  if (m_path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
#if defined(_WIN32)
  // The installer that has just ended can hold its file a moment longer
  // (Wine lets it go after the exit is reported; a virus scanner may open
  // it), and Windows removes no file in use: more tries, for about 2 s.
  for (int attempt = 0; error && attempt < 40; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    error.clear();
    std::filesystem::remove_all(m_path, error);
  }
#endif
}

std::expected<launcher::InstallerFile, UpdateError> verify_installer(const std::filesystem::path& path,
                                                                    std::uint64_t length,
                                                                    std::string_view public_key,
                                                                    const Signature& signature) {
  auto file = launcher::InstallerFile::open(path);
  if (!file) return std::unexpected(UpdateError::Installation);
  if (length == 0) return std::unexpected(UpdateError::Signature);
  const auto size = file->size();
  if (!size) return std::unexpected(UpdateError::Installation);
  if (*size != length) return std::unexpected(UpdateError::Signature);
  const auto mapping = file->map(*size);
  if (!mapping) {
    return std::unexpected(mapping.error() == std::errc::invalid_argument ? UpdateError::Signature
                                                                         : UpdateError::Installation);
  }
  if (!verify_ed25519(mapping->bytes(), public_key, signature)) return std::unexpected(UpdateError::Signature);
  return std::move(*file);
}

UpdateOutcome verify_and_run_installer(InstallerJob job) {
  // The folder (with the installer) and the open file go when the job ends,
  // whatever the outcome: the file first, then the folder.
  const InstallerFolder folder = std::move(job.folder);
  const auto key = decode_base64(base::trim_white_space(job.public_key_text));
  if (!key) return UpdateOutcome::SignatureError;
  auto file = verify_installer(job.installer, job.length, *key, job.signature);
  if (!file) return outcome_of(file.error());

  const launcher::NativeArguments arguments{launcher::native_text("/S")};
  const auto exit_code = file->run(folder.path(), launcher::native_text(k_installer_file_name), arguments);
  if (!exit_code || (*exit_code != 0 && *exit_code != 17)) return UpdateOutcome::InstallationError;

  const auto release = parse_release_version(job.version);
  if (!release) return UpdateOutcome::SignatureError;
  const auto current = job.layout.current_version();
  if (!current || *current < *release) return UpdateOutcome::InstallationError;
  return UpdateOutcome::Installed;
}

UpdateProgress::UpdateProgress(runtime::Watch<UpdateProgressValue>::Sender sender) : m_sender(std::move(sender)) {}

void UpdateProgress::publish(UpdateProgressValue::Phase phase, std::uint8_t percent) {
  (void)m_sender.modify_if([&](UpdateProgressValue& stored) {
    const bool changed =
        phase != stored.phase || (phase == UpdateProgressValue::Phase::Downloading && percent != stored.percent);
    if (changed) stored = UpdateProgressValue{phase, percent};
    return changed;
  });
}

runtime::Async<UpdateOutcome> download_and_install(runtime::Runtime* runtime, UpdateSettings settings,
                                                   UpdateRelease release, InstalledLayout layout,
                                                   std::optional<UpdateProgress> progress) {
  const auto current = layout.current_version();
  if (current && *current > builtin_version()) co_return UpdateOutcome::Installed;
  auto client = update_http_client(settings, runtime->clock());
  if (!client) co_return UpdateOutcome::NetworkError;

  auto folder_job = runtime->spawn_blocking([root = settings.temp_root] { return InstallerFolder::create(root); });
  auto folder_outcome = co_await runtime::wait(folder_job);
  if (!folder_outcome || !*folder_outcome) co_return UpdateOutcome::InstallationError;
  // From here the folder is removed when this frame ends, also when the
  // operation is dropped, until the job takes it over.
  std::optional<InstallerFolder> folder(std::move(**folder_outcome));
  const auto installer = folder->path() / std::string(k_installer_file_name);

  auto response = co_await client->get(release.installer_url);
  if (!response) co_return UpdateOutcome::NetworkError;
  const auto announced = response->content_length();
  if (announced && *announced != release.length) co_return UpdateOutcome::SignatureError;

  auto create_job = runtime->spawn_blocking([installer] { return WritableFile::create_new(installer); });
  auto created = co_await runtime::wait(create_job);
  if (!created || !*created) co_return UpdateOutcome::InstallationError;
  std::shared_ptr<WritableFile> file = std::move(**created);

  std::uint64_t downloaded = 0;
  std::string chunk;
  for (;;) {
    chunk.clear();
    auto got = co_await client->read_some(*response, chunk, k_read_piece);
    if (!got) co_return UpdateOutcome::NetworkError;
    if (*got == 0) break;
    // A chunk that would pass the announced length is not written at all.
    if (chunk.size() > release.length - downloaded) co_return UpdateOutcome::SignatureError;
    auto write_job = runtime->spawn_blocking([file, chunk] { return file->write_all(chunk); });
    const auto written = co_await runtime::wait(write_job);
    if (!written || !*written) co_return UpdateOutcome::InstallationError;
    downloaded += chunk.size();
    if (progress) {
      progress->publish(UpdateProgressValue::Phase::Downloading,
                       static_cast<std::uint8_t>(downloaded * 100 / release.length));
    }
  }
  if (downloaded != release.length) co_return UpdateOutcome::SignatureError;
  if (progress) progress->publish(UpdateProgressValue::Phase::Finished, 100);
  auto flush_job = runtime->spawn_blocking([file] { return file->flush_and_close(); });
  const auto flushed = co_await runtime::wait(flush_job);
  if (!flushed || !*flushed) co_return UpdateOutcome::InstallationError;
  file.reset();

  InstallerJob job{.installer = installer,
                   .version = release.version,
                   .signature = release.signature,
                   .length = release.length,
                   .layout = layout,
                   .folder = std::move(*folder),
                   .public_key_text = settings.public_key_text};
  folder.reset();
  auto run_job = runtime->spawn_blocking(
      [job = std::make_shared<InstallerJob>(std::move(job))]() mutable { return verify_and_run_installer(std::move(*job)); });
  const auto outcome = co_await runtime::wait(run_job);
  if (!outcome) co_return UpdateOutcome::InstallationError;
  co_return *outcome;
}

}  // namespace veska::desktop::updates
