// The labels of a link's open control, an attachment's download item and
// the SHA-256 of bytes and files.

#include "veska/desktop/chat_preview/records/media.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"

namespace veska::desktop::chat_preview {

namespace {

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool host_in(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

constexpr std::size_t k_hash_buffer = 8192;

/// The SHA-256 method, looked up once: a lookup by name for every digest
/// costs more than hashing a path.
const EVP_MD* sha256_method() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

std::expected<media::downloads::Sha256, std::error_code> sha256_of(const client_core::files::OpenFile& file) {
  if (auto failed = file.rewind()) return std::unexpected(failed);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), sha256_method(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  std::array<char, k_hash_buffer> buffer{};
  while (true) {
    const auto read = file.read_some(buffer.data(), buffer.size());
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *read);
  }
  media::downloads::Sha256 digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return digest;
}

}  // namespace

media::downloads::DownloadItem media::downloads::download_item_of(const AttachmentItem& item) {
  // The record's content hash: a server attachment's `sha256` text, a
  // prepared local file's hash (empty until its preparation records one).
  return {item.name, item.size, item.content_hash};
}

namespace media::downloads {

Sha256 sha256_of_bytes(std::string_view bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr);
  return digest;
}

std::expected<Sha256, std::error_code> file_sha256(int descriptor) {
  // Borrowed for the reads: the caller keeps the descriptor and closes it.
  client_core::files::OpenFile file(descriptor);
  auto digest = sha256_of(file);
  (void)file.release();
  return digest;
}

}  // namespace media::downloads

namespace media::library {

// The services' public domains; a new domain of a service joins its row.
const std::array<LinkService, 6> k_link_services = {{
    {"Telegram", "Открыть ссылку", {"t.me", "telegram.org", {}}, 2},
    {"VK", "Открыть в VK", {"vk.com", "vkvideo.ru", {}}, 2},
    {"GitHub", "Открыть репозиторий", {"github.com", {}, {}}, 1},
    {"YouTube", "Открыть видео", {"youtube.com", "youtu.be", "youtube-nocookie.com"}, 3},
    {"Vimeo", "Открыть видео", {"vimeo.com", {}, {}}, 1},
    {"RUTUBE", "Открыть видео", {"rutube.ru", {}, {}}, 1},
}};

LinkOpenLabel link_open_label(std::string_view host) {
  const std::string lowered = ascii_lowered(host);
  if (!lowered.empty()) {
    for (const LinkService& service : k_link_services) {
      for (std::size_t i = 0; i < service.domain_count; ++i) {
        if (host_in(lowered, service.domains[i])) return {service.name, service.action};
      }
    }
  }
  return {"", "Открыть ссылку"};
}

}  // namespace media::library

}  // namespace veska::desktop::chat_preview
