#pragma once

// UTF-8 to UTF-16 and back for large texts, such as the clipboard's: the
// system's own conversions take a pass to count and a pass to convert each,
// which costs as much as the clipboard's copies of the text. Where the
// processor has SSSE3, sixteen bytes of ASCII and two-byte letters (Latin
// and Cyrillic chat text) are converted a step; anything else goes through
// the plain path, which is also the reference the fast path must equal.
// Portable, so the conversions are tested natively too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veska::windows_backend {

enum class TranscodePath : std::uint8_t { Scalar, Ssse3 };

/// The paths this processor runs: Scalar first, the fastest last.
[[nodiscard]] std::span<const TranscodePath> available_transcode_paths();

/// The units `text` takes in UTF-16, as write_utf16 writes it: never more
/// than its bytes.
[[nodiscard]] std::size_t utf16_length(std::string_view text);
[[nodiscard]] std::size_t utf16_length(std::string_view text, TranscodePath path);

/// Writes `text` as UTF-16 into `out`, which has room for at least
/// utf16_length(text) units, and answers the units written. Ill-formed UTF-8
/// becomes U+FFFD a byte (base::decode_utf8's rule). Nothing is read outside
/// `text` nor written outside `out`.
std::size_t write_utf16(std::string_view text, std::span<char16_t> out);
std::size_t write_utf16(std::string_view text, std::span<char16_t> out, TranscodePath path);

/// Where the first NUL byte of `text` is, or npos: sixteen bytes a step (the
/// system library's own search under Wine goes a byte at a time).
[[nodiscard]] std::size_t find_nul(std::string_view text);

/// The UTF-8 of `units` up to their first NUL, or all of them when there is
/// none; an unpaired surrogate becomes U+FFFD. Nothing past the span is read.
[[nodiscard]] std::string utf8_of_utf16(std::span<const char16_t> units);
[[nodiscard]] std::string utf8_of_utf16(std::span<const char16_t> units, TranscodePath path);

}  // namespace veska::windows_backend
