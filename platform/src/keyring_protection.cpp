#include "veska/platform/keyring_protection.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "veska/platform/folders.hpp"
#include "veska/platform/secret_service_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::platform {
namespace {

using client_core::SecretText;

constexpr std::array<std::uint8_t, 4> k_header = {'V', 'P', 'D', '1'};
constexpr std::size_t k_nonce_size = 12;
constexpr std::size_t k_tag_size = 16;
constexpr std::size_t k_overhead = k_header.size() + k_nonce_size + k_tag_size;
constexpr std::size_t k_key_size = 32;
constexpr std::size_t k_key_text_size = 44;  // Base64 of 32 bytes, one "=" of padding
constexpr const char* k_lock_name = "private-data.lock";

std::unexpected<PrivateDataError> fail(std::int32_t code) { return std::unexpected(PrivateDataError{code}); }

// A key that is wiped when it goes away.
struct Key {
  std::array<std::uint8_t, k_key_size> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Holds an exclusive flock on the lock file while alive. flock, not POSIX
// record locks: those are shared by every thread of a process and dropped by
// any close of the file.
class FileLock {
 public:
  explicit FileLock(int fd) noexcept : m_fd(fd) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the only descriptor releases the lock
  }

 private:
  int m_fd;
};

std::optional<FileLock> lock_exclusive(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Opened without truncation: another process may hold the lock on it.
  const int fd = ::open((folder / k_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  return std::optional<FileLock>(std::in_place, fd);
}

}  // namespace

struct KeyringProtection::State {
  explicit State(std::optional<std::filesystem::path> folder) : lock_folder(std::move(folder)) {}
  State(std::shared_ptr<client_core::session::CredentialStore> credentials, std::filesystem::path folder)
      : lock_folder(std::move(folder)), store(std::move(credentials)) {}

  enum class KeyRead { Found, Absent, Failed, RandomFailed };

  // Reads the key from the keyring into `key` (only on success).
  KeyRead read_key() {
    auto outcome = runtime.block_on(store->read_credentials(k_private_data_key_url));
    if (!outcome || !*outcome) return KeyRead::Failed;
    if (!**outcome) return KeyRead::Absent;
    const std::string_view text = (**outcome)->secret.view();
    // A stored item that is not a key is refused, never replaced: it may be
    // the key of data already on disk, damaged only in the keyring's copy.
    std::array<std::uint8_t, k_key_size + 1> decoded{};
    if (text.size() != k_key_text_size || text[43] != '=' || text[42] == '=') return KeyRead::Failed;
    const int size = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (size != static_cast<int>(k_key_size + 1)) {
      OPENSSL_cleanse(decoded.data(), decoded.size());
      return KeyRead::Failed;
    }
    auto fresh = std::make_unique<Key>();
    std::memcpy(fresh->bytes.data(), decoded.data(), k_key_size);
    OPENSSL_cleanse(decoded.data(), decoded.size());
    key = std::move(fresh);
    return KeyRead::Found;
  }

  // The key for protecting: read, else made once under the lock and read back.
  std::optional<std::int32_t> ensure_key() {
    if (key) return std::nullopt;
    KeyRead read = read_key();
    if (read == KeyRead::Absent) {
      if (!lock_folder) return k_private_data_keyring_error;
      auto lock = lock_exclusive(*lock_folder);
      if (!lock) return k_private_data_keyring_error;
      // Another process may have made the key while this one waited.
      read = read_key();
      if (read == KeyRead::Absent) read = make_key();
    }
    switch (read) {
      case KeyRead::Found:
        return std::nullopt;
      case KeyRead::RandomFailed:
        return k_private_data_crypto_error;
      case KeyRead::Absent:
      case KeyRead::Failed:
        break;
    }
    return k_private_data_keyring_error;
  }

  // Makes, stores and reads back a new key (the caller holds the lock).
  KeyRead make_key() {
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) return KeyRead::RandomFailed;
    std::array<char, k_key_text_size + 1> text{};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), fresh.bytes.data(),
                    static_cast<int>(fresh.bytes.size()));
    auto secret = SecretText::copy_of(std::string_view(text.data(), k_key_text_size));
    OPENSSL_cleanse(text.data(), text.size());
    auto written = runtime.block_on(store->write_credentials(k_private_data_key_url, "veska", std::move(secret)));
    if (!written || !*written) return KeyRead::Failed;
    // Read back, so that the key used is the one the keyring holds.
    const KeyRead back = read_key();
    return back == KeyRead::Found ? back : KeyRead::Failed;
  }

  // The context every protect starts again with its nonce, set up once for
  // AES-256-GCM with a 12-byte nonce and the key (which never changes once
  // read): fetching the cipher, making a context and expanding the key for
  // each call costs more than the call on a small record. Needs the key.
  EVP_CIPHER_CTX* encryption_context() {
    if (encryptor) return encryptor.get();
    Cipher fresh(EVP_CIPHER_CTX_new());
    if (!fresh || EVP_EncryptInit_ex(fresh.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(fresh.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_size), nullptr) != 1 ||
        EVP_EncryptInit_ex(fresh.get(), nullptr, nullptr, key->bytes.data(), nullptr) != 1) {
      return nullptr;
    }
    encryptor = std::move(fresh);
    return encryptor.get();
  }

  std::optional<std::filesystem::path> lock_folder;
  runtime::Runtime runtime{
      runtime::RuntimeOptions{.name = "veska-private-key", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  std::shared_ptr<client_core::session::CredentialStore> store = std::make_shared<SecretServiceStore>(runtime);
  // Only ever touched on the private-data worker thread; a failed read leaves
  // it empty, so the next request asks the keyring again.
  std::unique_ptr<Key> key;
  // Only ever touched on the private-data worker thread.
  Cipher encryptor;
};

namespace {

// OpenSSL registers its exit-time cleanup on first use. Left to the first
// cipher call on the private-data worker, that registration comes after the
// worker's own exit-time stop, so the cleanup runs first: it drops the
// per-thread key while the worker still lives, and the worker's error state
// and random generators are never freed when it ends. Initialised here, before
// the protection is installed and so before the worker exists, the cleanup
// runs after the worker has been joined and its thread state released.
// A failure here shows later as the cipher calls' own crypto error.
void initialise_crypto_before_worker() { (void)OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

}  // namespace

KeyringProtection::KeyringProtection() {
  initialise_crypto_before_worker();
  m_state = std::make_unique<State>(local_app_data_dir());
}

KeyringProtection::KeyringProtection(std::filesystem::path lock_folder) {
  initialise_crypto_before_worker();
  m_state = std::make_unique<State>(std::move(lock_folder));
}

KeyringProtection::KeyringProtection(std::shared_ptr<client_core::session::CredentialStore> store,
                                     std::filesystem::path lock_folder) {
  initialise_crypto_before_worker();
  m_state = std::make_unique<State>(std::move(store), std::move(lock_folder));
}

KeyringProtection::~KeyringProtection() = default;

PrivateDataResult KeyringProtection::protect(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  if (auto done = protect_into(data, out); !done) return std::unexpected(done.error());
  return out;
}

namespace {

// A fresh nonce from the kernel's generator. OpenSSL's generator gives the
// same quality but costs several times as much per call (its per-thread
// state, locks and fork check), more than the cipher on a small record.
bool fill_nonce(std::uint8_t* nonce) {
  std::size_t filled = 0;
  while (filled < k_nonce_size) {
    const ssize_t got = ::getrandom(nonce + filled, k_nonce_size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

PrivateDataOutcome KeyringProtection::protect_into(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  const auto failed = [&](std::int32_t code) {
    out.clear();
    return fail(code);
  };
  if (const auto error = m_state->ensure_key()) return failed(*error);
  if (data.size() > static_cast<std::size_t>(INT32_MAX) - k_overhead) return failed(k_private_data_crypto_error);
  // Every byte is written below: what `out` held is overwritten in place
  // (resizing never clears what is kept), not cleared and filled again.
  out.resize(k_overhead + data.size());
  std::memcpy(out.data(), k_header.data(), k_header.size());
  std::uint8_t* nonce = out.data() + k_header.size();
  std::uint8_t* body = nonce + k_nonce_size;
  std::uint8_t* tag = body + data.size();
  if (!fill_nonce(nonce)) return failed(k_private_data_crypto_error);
  EVP_CIPHER_CTX* cipher = m_state->encryption_context();
  int length = 0;
  if (cipher == nullptr || EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_EncryptUpdate(cipher, nullptr, &length, k_header.data(), static_cast<int>(k_header.size())) != 1 ||
      (!data.empty() && EVP_EncryptUpdate(cipher, body, &length, data.data(), static_cast<int>(data.size())) != 1) ||
      EVP_EncryptFinal_ex(cipher, body + data.size(), &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_size), tag) != 1) {
    // A context a call failed in is not trusted again.
    m_state->encryptor.reset();
    return failed(k_private_data_crypto_error);
  }
  return {};
}

PrivateDataResult KeyringProtection::unprotect(std::span<const std::uint8_t> data) {
  if (data.size() < k_overhead || std::memcmp(data.data(), k_header.data(), k_header.size()) != 0) {
    return fail(k_private_data_bad_data);
  }
  if (!m_state->key) {
    // Never creates a key: data protected with a key this keyring lacks
    // cannot be authenticated.
    switch (m_state->read_key()) {
      case State::KeyRead::Found:
        break;
      case State::KeyRead::Absent:
        return fail(k_private_data_bad_data);
      case State::KeyRead::Failed:
      case State::KeyRead::RandomFailed:
        return fail(k_private_data_keyring_error);
    }
  }
  const std::uint8_t* nonce = data.data() + k_header.size();
  const std::uint8_t* body = nonce + k_nonce_size;
  const std::size_t body_size = data.size() - k_overhead;
  std::array<std::uint8_t, k_tag_size> tag{};
  std::memcpy(tag.data(), body + body_size, k_tag_size);
  std::vector<std::uint8_t> out(body_size);
  Cipher cipher(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_size), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.get(), nullptr, nullptr, m_state->key->bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(cipher.get(), nullptr, &length, k_header.data(), static_cast<int>(k_header.size())) != 1 ||
      (body_size > 0 &&
       EVP_DecryptUpdate(cipher.get(), out.data(), &length, body, static_cast<int>(body_size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_size), tag.data()) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return fail(k_private_data_crypto_error);
  }
  if (EVP_DecryptFinal_ex(cipher.get(), out.data() + body_size, &length) != 1) {
    // Never hand out bytes that failed authentication.
    OPENSSL_cleanse(out.data(), out.size());
    return fail(k_private_data_bad_data);
  }
  return out;
}

}  // namespace veska::platform
