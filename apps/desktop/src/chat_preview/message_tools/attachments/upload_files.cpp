// Upload names, file hashes, the safe opening of chosen files and the bounded
// copy into a prepared file.


#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::desktop::chat_preview::media::downloads {

namespace {

// One read's worth of data, and the size of `copy_bounded`'s stack buffer. It bounds memory use,
// not the size of the file.
constexpr std::size_t k_copy_piece = 8192;

// Lower-case hex, high half of each byte first: the byte 0xA7 becomes "a7". The result is twice as
// long as the input, which is what the reserve counts on.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out += k_digits[byte >> 4];
    out += k_digits[byte & 15];
  }
  return out;
}

}  // namespace

// The digest is taken from the opened file, while `size` goes into the descriptor as the caller
// passed it. A failed open or a failed hash returns its own error code, so no descriptor is made
// without a digest.
std::expected<UploadDescriptor, std::error_code> hash_upload_file(std::string_view name,
                                                                  const std::filesystem::path& path,
                                                                  std::uint64_t size) {
  auto file = client_core::files::OpenFile::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const auto digest = file_sha256(file->descriptor());
  if (!digest) return std::unexpected(digest.error());
  return UploadDescriptor{sanitize_file_name(name), hex(*digest), size};
}

std::expected<std::pair<client_core::files::OpenFile, std::uint64_t>, PreparationError> open_chosen_file(
    const std::filesystem::path& path) {
  auto file = client_core::files::open_regular_file(path);
  if (!file) {
    // A link (refused as one), a socket (which cannot be opened) and
    // anything else but a regular file are not for upload; any other
    // failure is a failed open.
    const std::error_code error = file.error();
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::no_such_device_or_address ||
        error == std::errc::invalid_argument) {
      return std::unexpected(PreparationError{"Выберите обычный файл."});
    }
    return std::unexpected(PreparationError{"Не удалось открыть выбранный файл."});
  }
  // The length is asked of the file already open, not of the path again, so it describes the same
  // file the caller receives.
  const auto size = file->length();
  if (!size) return std::unexpected(PreparationError{"Не удалось прочитать файл."});
  return std::pair{std::move(*file), *size};
}

// Copies until `from` ends and returns the byte count. A source longer than `limit` fails only
// after `limit` + 1 bytes have been written, so after an error `to` holds partial data.
std::expected<std::uint64_t, PreparationError> copy_bounded(const client_core::files::OpenFile& from,
                                                            const client_core::files::OpenFile& to,
                                                            std::uint64_t limit) {
  std::array<char, k_copy_piece> buffer{};
  std::uint64_t copied = 0;
  while (copied <= limit) {
    // One byte beyond the limit is asked for, to tell a file of just that size from a longer one.
    // With a limit of 10000 the reads ask for 8192, then 1809 bytes: 1808 arriving means 10000 in
    // all and success, 1809 means 10001 and an error.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit + 1 - copied));
    const auto got = from.read_some(buffer.data(), wanted);
    if (!got) return std::unexpected(PreparationError{"Не удалось скопировать вложение."});
    if (*got == 0) break;
    // `write_all` gives a true value on failure, the reverse of `read_some` above.
    if (to.write_all(buffer.data(), *got)) return std::unexpected(PreparationError{"Не удалось скопировать вложение."});
    copied += *got;
  }
  if (copied > limit) return std::unexpected(PreparationError{"Файл слишком большой (макс. 100 МБ)."});
  return copied;
}

// Replaces the last extension of the path's final component: "C:\photos\cat.png" with "jpg" gives
// "cat.jpg", and "a.tar.gz" gives "a.tar.jpg". `extension` comes without its dot.
std::string name_with_extension(std::string_view path, std::string_view extension) {
  std::string_view rest = path;
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive ("C:") or UNC ("\\server\share") prefix is no component.
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
    rest.remove_prefix(2);
    // Drops the server and the share with the separator after each, so "\\server\share\a.png"
    // leaves "a.png". A bare share leaves nothing, and the whole path then serves as the stem.
    for (int part = 0; part < 2 && !rest.empty(); ++part) {
      const auto end = std::find_if(rest.begin(), rest.end(), separator);
      rest.remove_prefix(static_cast<std::size_t>(end - rest.begin()));
      if (!rest.empty()) rest.remove_prefix(1);
    }
  }
  // The last component, trailing separators and "." components skipped.
  std::string_view component;
  while (!rest.empty()) {
    while (!rest.empty() && separator(rest.back())) rest.remove_suffix(1);
    // Searching backwards, `rend() - start` is the index just after the last separator, or 0 when
    // there is none. For "a/./" the first pass finds ".", cuts the rest to "a/", and the second
    // finds "a".
    const auto start = std::find_if(rest.rbegin(), rest.rend(), separator);
    const std::size_t begin = static_cast<std::size_t>(rest.rend() - start);
    component = rest.substr(begin);
    if (component != ".") break;
    component = {};
    rest = rest.substr(0, begin);
  }
  std::string_view stem = component;
  if (component != "..") {
    const std::size_t dot = component.rfind('.');
    // A dot in front marks a hidden name, not an extension: ".config" stays whole and becomes
    // ".config.jpg".
    if (dot != std::string_view::npos && dot != 0) stem = component.substr(0, dot);
  }
  std::string out(stem.empty() ? path : stem);
  out.push_back('.');
  out.append(extension);
  return out;
}

}  // namespace veska::desktop::chat_preview::media::downloads
