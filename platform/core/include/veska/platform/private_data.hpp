#pragma once

/// The private-data worker: every protect or unprotect of the process goes
/// through one thread, "veska-private-data", started on the first request and
/// stopped and joined when the process tears its statics down (a round trip
/// after that gets `k_private_data_unexpected`). Requests are served one at a time in the
/// order they were queued; each caller blocks on its own answer.
///
/// The protection itself (the per-user data protection of the system, or its
/// stand-in) is installed once at process start. A round trip before that is
/// a programming error and stops the program.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veska::platform {

enum class PrivateDataOperation : std::uint8_t { Protect = 0, Unprotect = 1 };

/// A failed protect or unprotect: the 32-bit code of the failing call
/// (HRESULT-style, e.g. 0x80090005 for data that fails authentication).
struct PrivateDataError {
  std::int32_t code = 0;
  friend bool operator==(const PrivateDataError&, const PrivateDataError&) = default;
};

/// The code of a worker that could not be reached, or that dropped a request
/// without answering (E_UNEXPECTED).
inline constexpr std::int32_t k_private_data_unexpected = static_cast<std::int32_t>(0x8000FFFFU);

using PrivateDataResult = std::expected<std::vector<std::uint8_t>, PrivateDataError>;
using PrivateDataOutcome = std::expected<void, PrivateDataError>;

/// What a lending round trip hands to the worker and gets back with the
/// answer: `input` (text or bytes) travels without a copy and comes back
/// unchanged; the answer is written into `output`'s storage. A caller that
/// protects often keeps both between its calls, so that neither its data nor
/// the answer is copied or allocated afresh each time.
struct PrivateDataBuffers {
  std::string input;
  std::vector<std::uint8_t> output;
};

/// Protects or unprotects one buffer. Called only on the worker thread, one
/// call at a time, so an implementation needs no locking of its own.
class PrivateDataProtection {
 public:
  virtual ~PrivateDataProtection() = default;
  [[nodiscard]] virtual PrivateDataResult protect(std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual PrivateDataResult unprotect(std::span<const std::uint8_t> data) = 0;
  /// `protect` writing its answer into `out`, whatever `out` held before
  /// (empty after a failure): an implementation that can reuses its storage.
  /// The default moves `protect`'s answer in.
  [[nodiscard]] virtual PrivateDataOutcome protect_into(std::span<const std::uint8_t> data,
                                                        std::vector<std::uint8_t>& out);
};

/// Installs the process's protection. Called once, at process start, before
/// any round trip; a second call is a programming error.
void install_private_data_protection(std::unique_ptr<PrivateDataProtection> protection);

/// Whether a protection has been installed.
[[nodiscard]] bool private_data_protection_installed() noexcept;

/// Hands `data` to the worker and waits for its answer. Callable from any
/// thread except the worker itself. The worker sets no size limit.
[[nodiscard]] PrivateDataResult private_data_roundtrip(std::span<const std::uint8_t> data,
                                                       PrivateDataOperation operation);

/// The same round trip over lent buffers: `buffers.input` is moved to the
/// worker and back, and comes back unchanged whatever the answer (also from a
/// worker that could not be reached or dropped the request). On success
/// `buffers.output` holds the answer; on a failure it is empty.
[[nodiscard]] PrivateDataOutcome private_data_roundtrip(PrivateDataBuffers& buffers, PrivateDataOperation operation);

}  // namespace veska::platform
