#pragma once

/// The small shared pieces of the sign-in screen: the user text of a client
/// error, the mail-code check, the identifier as the form sends it, the
/// ASCII folding that keys the per-identifier memory of the form, and the
/// wait that the submit button shows after the server refused to mail a code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview {

/// What the screens show for a client error: sentences of their own for a
/// failed connection and for HTTP statuses, the error's display text else.
[[nodiscard]] std::string client_error_text(const client_core::ClientError& error);

/// True when `text`, without surrounding Unicode white space, is exactly six
/// ASCII digits.
[[nodiscard]] bool is_six_digit_code(std::string_view text);

/// `text` with only the letters A to Z lowered: the key under which the form
/// remembers an identifier (other scripts must match exactly).
[[nodiscard]] std::string fold_ascii_lower(std::string_view text);

/// The identifier the form sends for the typed text: trimmed, and without a
/// leading "@" when no other "@" follows (a user name written with its sign).
/// Nothing is trimmed again after the sign is dropped.
[[nodiscard]] std::string normalise_identifier(std::string_view typed);

/// A resend button's caption: the button text itself when no wait runs,
/// else "Повторить через N с".
[[nodiscard]] std::string cooldown_label(std::string_view text, std::uint64_t seconds);

/// Whole seconds (rounded up) until `deadline`; 0 once it has passed.
[[nodiscard]] std::uint64_t seconds_until(std::optional<quirn::Instant> deadline, quirn::Instant now);

/// The seconds the submit button still waits for `typed`: non-zero only when
/// the typed identifier (trimmed, every leading "@" dropped) matches the
/// remembered wait account up to ASCII case and the countdown runs.
[[nodiscard]] std::uint64_t sign_in_wait_seconds(const std::optional<std::string>& wait_account,
                                                 std::optional<quirn::Instant> deadline, std::string_view typed,
                                                 quirn::Instant now);

}  // namespace veska::desktop::chat_preview
