// The labels of a link's open control, and an attachment's download item.

#include "veska/desktop/chat_preview/records/media.hpp"

#include <string>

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

}  // namespace

media::downloads::DownloadItem media::downloads::download_item_of(const AttachmentItem& item) {
  // The record's content hash: a server attachment's `sha256` text, a
  // prepared local file's hash (empty until its preparation records one).
  return {item.name, item.size, item.content_hash};
}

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
