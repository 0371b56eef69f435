#include "veska/desktop/chat_preview/activity/steam_miniprofile.hpp"

#include "veska/base/text.hpp"
#include "veska/desktop/lookups.hpp"
#include "veska/platform/activity/catalog_readers.hpp"
#include "veska/protocol/url.hpp"

namespace veska::desktop::activity {

namespace {

void skip_white_space(std::string_view& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = base::white_space_at(text, at);
    if (length == 0) break;
    at += length;
  }
  text.remove_prefix(at);
}

// White space, then the marker; the text goes on after it.
bool take_marker(std::string_view& text, std::string_view marker) {
  skip_white_space(text);
  if (!text.starts_with(marker)) return false;
  text.remove_prefix(marker.size());
  return true;
}

// Everything up to and including the first `end`.
bool skip_past(std::string_view& text, std::string_view end) {
  const std::size_t at = text.find(end);
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + end.size());
  return true;
}

std::optional<std::uint32_t> app_from_logo(std::string_view address) {
  const auto url = protocol::Url::parse(address);
  if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() || url->port()) {
    return std::nullopt;
  }
  const std::string& host = url->host().serialized();
  if (host.size() < k_steam_static_suffix.size() || !host.ends_with(k_steam_static_suffix)) return std::nullopt;
  const std::string_view path = url->path();
  if (!path.starts_with("/steam/")) return std::nullopt;
  PathSegments segments(path.substr(1));
  if (find_steam_segment(segments) != "steam" || segments.next() != "apps") return std::nullopt;
  const std::optional<std::string_view> id_text = segments.next();
  if (!id_text) return std::nullopt;
  const std::optional<std::uint32_t> id = platform::activity::parse_app_id(*id_text);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::uint32_t> steam_game_from_miniprofile(std::string_view page) {
  constexpr std::string_view player = R"(<div class="player_content">)";
  std::string_view text = page;
  if (!skip_past(text, player) || text.find(player) != std::string_view::npos) return std::nullopt;
  if (!take_marker(text, R"(<span class="persona in-game">)") || !skip_past(text, "</span>")) return std::nullopt;
  if (!take_marker(text, "</div>") || !take_marker(text, "</div>")) return std::nullopt;
  if (!take_marker(text, R"(<div class="miniprofile_gamesection)") || !skip_past(text, ">")) return std::nullopt;
  if (!take_marker(text, R"(<img class="game_logo" src=")")) return std::nullopt;
  const std::size_t quote = text.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  return app_from_logo(text.substr(0, quote));
}

}  // namespace veska::desktop::activity
