// The Windows build's credential store: the saved sign-in is one generic
// credential of the current user's Credential Manager, named by the target
// name ("quirn:url=" and the URL), with the user name beside it and the
// secret as its blob. The system keeps the blob under the user's own data
// protection; here it only passes through memory that is wiped afterwards,
// and no error text ever carries it.
//
// Asked on the interface thread (or any thread outside the runtime), a call
// runs as a blocking job on the runtime's pool, started when it is asked
// for, so the interface thread never waits on the Credential Manager. Asked
// by a task on one of the runtime's own workers, which is off the interface
// thread already, the short call runs right there.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

// After the runtime, whose sockets headers must come before windows.h.
#include <windows.h>

#include <wincred.h>

namespace veska::platform {

namespace {

using client_core::SecretText;
using client_core::session::CredentialRead;
using client_core::session::CredentialStoreError;
using client_core::session::CredentialWrite;
using client_core::session::StoredCredential;

/// "<the system's text> (0x8007xxxx)": the code in its HRESULT form, and the
/// system's own sentence when it has one.
std::string windows_error_text(DWORD code) {
  const auto hresult = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code));
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      text.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
  }
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hresult));
  return text.empty() ? std::string(number) : text + " (" + number + ")";
}

/// A Win32 failure without a code of its own still reads as a failure.
DWORD last_error_or_fail() {
  const DWORD code = GetLastError();
  return code != ERROR_SUCCESS ? code : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

/// UTF-8 to NUL-terminated UTF-16. A NUL inside would cut the name short,
/// so it is refused along with text that is not UTF-8.
std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

/// UTF-16 from the store to UTF-8; an unpaired surrogate fails the read.
std::optional<std::string> from_wide(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

CredentialStoreError unusable_text(std::string_view what, std::string_view which) {
  return CredentialStoreError{std::string(what) + ": the " + std::string(which) +
                              " holds a NUL character or is not UTF-8"};
}

/// Frees the system's record, its blob wiped first.
struct CredentialFree {
  void operator()(CREDENTIALW* credential) const {
    if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
      SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
  }
};

CredentialRead read_blocking(const std::string& target) {
  constexpr std::string_view what = "Failed to read credentials from Windows Credential Manager";
  const auto name = to_wide(target);
  if (!name) return std::unexpected(unusable_text(what, "URL"));
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = last_error_or_fail();
    if (code == ERROR_NOT_FOUND) return std::optional<StoredCredential>();
    return std::unexpected(CredentialStoreError{std::string(what) + ": " + windows_error_text(code)});
  }
  const std::unique_ptr<CREDENTIALW, CredentialFree> record(raw);
  if (!record) return std::optional<StoredCredential>();
  auto user_name = from_wide(record->UserName);
  if (!user_name) {
    return std::unexpected(CredentialStoreError{std::string(what) + ": the stored user name is not valid UTF-16"});
  }
  StoredCredential credential;
  credential.user_name = std::move(*user_name);
  if (record->CredentialBlob != nullptr && record->CredentialBlobSize > 0) {
    credential.secret = SecretText::copy_of(
        std::string_view(reinterpret_cast<const char*>(record->CredentialBlob), record->CredentialBlobSize));
  }
  return std::optional<StoredCredential>(std::move(credential));
}

CredentialWrite write_blocking(const std::string& target, const std::string& user_name, const SecretText& secret) {
  constexpr std::string_view what = "Failed to write credentials to Windows Credential Manager";
  const auto name = to_wide(target);
  if (!name) return std::unexpected(unusable_text(what, "URL"));
  auto user = to_wide(user_name);
  if (!user) return std::unexpected(unusable_text(what, "user name"));
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(name->c_str());
  GetSystemTimeAsFileTime(&credential.LastWritten);
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // The system only reads the blob.
  credential.CredentialBlob =
      secret.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(secret.view().data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user->data();
  // A record of the same target name is replaced whole.
  if (!CredWriteW(&credential, 0)) {
    return std::unexpected(CredentialStoreError{std::string(what) + ": " + windows_error_text(last_error_or_fail())});
  }
  return {};
}

CredentialWrite delete_blocking(const std::string& target) {
  constexpr std::string_view what = "Failed to delete credentials from Windows Credential Manager";
  const auto name = to_wide(target);
  if (!name) return std::unexpected(unusable_text(what, "URL"));
  // Deleting what is not there fails with the system's "not found": a
  // sign-out learns that nothing was stored.
  if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) {
    return std::unexpected(CredentialStoreError{std::string(what) + ": " + windows_error_text(last_error_or_fail())});
  }
  return {};
}

template <class T>
T unfinished(const runtime::TaskOutcome<T>&) {
  return std::unexpected(CredentialStoreError{"The Windows Credential Manager call did not finish"});
}

// g++12: a lambda's init-captures are destroyed twice when the lambda is a
// temporary inside a co_await expression; so the jobs are made outside the
// coroutines.
runtime::JoinHandle<CredentialRead> start_read(runtime::Runtime& runtime, std::string target) {
  return runtime.spawn_blocking([target = std::move(target)] { return read_blocking(target); });
}

runtime::JoinHandle<CredentialWrite> start_write(runtime::Runtime& runtime, std::string target,
                                                 std::string user_name, SecretText secret) {
  return runtime.spawn_blocking([target = std::move(target), user_name = std::move(user_name),
                                 secret = std::make_shared<SecretText>(std::move(secret))] {
    return write_blocking(target, user_name, *secret);
  });
}

runtime::JoinHandle<CredentialWrite> start_delete(runtime::Runtime& runtime, std::string target) {
  return runtime.spawn_blocking([target = std::move(target)] { return delete_blocking(target); });
}

/// An answer already there.
template <class T>
runtime::Async<T> ready(T value) {
  co_return std::move(value);
}

/// The answer of a call already running on the pool.
template <class T>
runtime::Async<T> answer_of(runtime::JoinHandle<T> job) {
  auto outcome = co_await runtime::wait(job);
  if (!outcome) co_return unfinished(outcome);
  co_return std::move(*outcome);
}

// Off the runtime, the call starts on the pool when it is asked for, not
// when its answer is first awaited: the caller's own way to the await (a
// task started on a worker, say) then overlaps the Credential Manager's work
// instead of coming before it. On a worker the call is made at once: the
// pool's two hand-overs (to its thread and back to the awaiting task) cost
// about as much as the call itself under Wine, and the worker is held for
// one call of the user's own Credential Manager only.
class CredentialManagerStore final : public client_core::session::CredentialStore {
 public:
  explicit CredentialManagerStore(runtime::Runtime& runtime) : m_runtime(runtime) {}

 protected:
  runtime::Async<CredentialRead> read_target(std::string target) override {
    if (m_runtime.on_worker()) return ready(read_blocking(target));
    return answer_of(start_read(m_runtime, std::move(target)));
  }
  runtime::Async<CredentialWrite> write_target(std::string target, std::string user_name,
                                               SecretText secret) override {
    if (m_runtime.on_worker()) return ready(write_blocking(target, user_name, secret));
    return answer_of(start_write(m_runtime, std::move(target), std::move(user_name), std::move(secret)));
  }
  runtime::Async<CredentialWrite> delete_target(std::string target) override {
    if (m_runtime.on_worker()) return ready(delete_blocking(target));
    return answer_of(start_delete(m_runtime, std::move(target)));
  }

 private:
  runtime::Runtime& m_runtime;
};

}  // namespace

std::shared_ptr<client_core::session::CredentialStore> system_credential_store(runtime::Runtime& runtime) {
  return std::make_shared<CredentialManagerStore>(runtime);
}

}  // namespace veska::platform
