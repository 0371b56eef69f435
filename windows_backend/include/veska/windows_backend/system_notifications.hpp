#pragma once

/// What the Windows platform's system notifications are made of: the tag a
/// toast is filed under, and its XML document. No Windows type appears here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veska/quirn/platform.hpp"

namespace veska::windows_backend {

/// The most buttons a toast shows (the system's own limit); later ones are left out.
inline constexpr std::size_t k_toast_action_limit = 5;
/// The most characters of a title, body, button label or button argument.
inline constexpr std::size_t k_toast_field_limit = 1024;
/// The most clicks waiting for the interface thread; older ones are dropped.
inline constexpr std::size_t k_waiting_activations = 1024;

/// SipHash-1-3 with both keys 0 of `bytes`.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes);

/// The tag of the toast shown under `id`: SipHash-1-3 (keys 0) of the id's
/// UTF-8 bytes and one byte 0xFF, as 16 lower-case hexadecimal digits. Tags
/// are short, so ids of any length are told apart by their hash.
[[nodiscard]] std::wstring system_notification_tag(std::string_view id);

/// The toast's document: the generic binding with two empty text lines (the
/// title and body go in as inner text), one button per action (at most
/// `k_toast_action_limit`, label and arguments escaped), and silent audio:
/// the program plays its own sounds.
[[nodiscard]] std::wstring system_notification_document(const quirn::ToastRequest& request);

/// Text as a toast can carry it: the characters XML cannot hold (controls
/// other than tab, line feed and carriage return, lone surrogates, U+FFFE and
/// U+FFFF) taken out, at most `k_toast_field_limit` characters kept.
[[nodiscard]] std::wstring toast_field(std::string_view text);

}  // namespace veska::windows_backend
