// The animated emoji of the message list and the picker: a missing
// animation is read from the disk cache or downloaded (checked against the
// checksum its server's manifest lists), decoded on a blocking thread, and
// kept decoded in a bounded cache. While a key loads it is in
// `animated_emoji_requested`, so it loads once; at most four load at a
// time. A key whose load failed leaves the held manifest, so it is not asked
// for again (and shows without animation) until the server's manifest comes
// anew.

#include "chat_preview/emoji/animated_emoji_loads.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/platform/folders.hpp"

namespace veska::desktop::chat_preview {

namespace emoji {

std::uint64_t decoded_bytes(const quirn::ImageSource& image) {
  if (!image.decoded()) return 0;
  std::uint64_t sum = 0;
  for (const quirn::DecodedFrame& frame : image.decoded()->image.frames) sum += frame.bgra.size();
  return sum;
}

std::vector<std::uint64_t> store_animated_emoji(AnimatedEmojiMap& cache, const std::pair<std::string, std::string>& key,
                                                quirn::ImageSource animation) {
  std::vector<std::uint64_t> dropped;
  if (const auto held = cache.find(key); held != cache.end()) {
    if (held->second.id() != animation.id()) dropped.push_back(held->second.id());
    held->second = std::move(animation);
  } else {
    cache.emplace(key, std::move(animation));
  }
  std::uint64_t total = 0;
  for (const auto& [_, image] : cache) total += decoded_bytes(image);
  while (cache.size() > k_max_animated_emoji || total > k_max_animated_emoji_bytes) {
    // Decoded frames take fresh ids in increasing order: the smallest is the
    // earliest decoded.
    auto victim = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first != key && (victim == cache.end() || it->second.id() < victim->second.id())) victim = it;
    }
    if (victim == cache.end()) break;
    total -= std::min(total, decoded_bytes(victim->second));
    dropped.push_back(victim->second.id());
    cache.erase(victim);
  }
  return dropped;
}

}  // namespace emoji

namespace {

using EmojiKey = std::pair<std::string, std::string>;

std::filesystem::path emoji_cache_folder() {
  const std::optional<std::filesystem::path> data = platform::local_app_data_dir();
  return data ? client_core::animated_emoji_cache_folder(*data) : std::filesystem::path();
}

// The file from the disk cache or the server, then decoded under the
// process-wide decode limit; nothing when any step fails.
runtime::Async<gifs::DecodedGif> load_animated_emoji(runtime::Runtime& rt, client_core::ApiClient api,
                                                     client_core::Connection connection, std::string key,
                                                     std::string sha256) {
  // g++12: awaited operations are named locals.
  auto loading = client_core::load_animated_emoji_file(rt, std::move(api), std::move(connection), emoji_cache_folder(),
                                                       std::move(key), std::move(sha256));
  auto bytes = co_await std::move(loading);
  if (!bytes) co_return gifs::DecodedGif{};
  auto decoded = std::make_shared<gifs::DecodedGif>();
  auto decode = [decoded, file = std::move(*bytes)]() mutable {
    *decoded = gifs::decode_gif_animation(std::move(file), gifs::GifSize::Full);
  };
  auto decoding = client_core::run_animated_emoji_decode(rt, std::move(decode));
  const bool ran = co_await std::move(decoding);
  if (!ran) co_return gifs::DecodedGif{};
  co_return std::move(*decoded);
}

// A load's result: the key leaves the running loads; with its server's
// manifest still held, the animation is stored, or the key leaves the
// manifest when none came.
void on_animated_emoji_downloaded(ChatPreview& view, const client_core::session::AccountKey& account,
                                  const EmojiKey& key, gifs::DecodedGif decoded, ViewContext& cx) {
  view.animated_emoji_requested.erase(key);
  if (!view.message_tools) return;
  ChatPreview::AnimatedEmojiIndex* index = emoji::held_animated_emoji_manifest(view.animated_emoji_indexes, account);
  if (index == nullptr || index->origin != key.first) return;
  if (!decoded.image) {
    index->items.erase(key.second);
    cx.notify();
    return;
  }
  const std::vector<std::uint64_t> dropped =
      emoji::store_animated_emoji(view.animated_emoji_cache, key, std::move(*decoded.image));
  chat_rules::drop_images_in_every_window(cx.app(), dropped);
  cx.notify();
}

}  // namespace

const ChatPreview::AnimatedEmojiIndex* emoji::animated_emoji_manifest_for_chat(const ChatPreview& view,
                                                                               std::size_t chat) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(view, chat);
  if (!context || !context->session || !view.message_tools) return nullptr;
  return emoji::held_animated_emoji_manifest(view.animated_emoji_indexes, context->session->account_key());
}

void emoji::fetch_animated_emoji(ChatPreview& root_view, std::size_t chat, std::string key, ViewContext& cx) {
  if (!root_view.animations_allowed(cx.app()) || root_view.selected_chat != chat || !root_view.message_tools) return;
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  runtime::Runtime* network = detail::online_runtime(root_view);
  if (!context || !context->session || network == nullptr) return;
  // Only what the chat's server lists is loaded, checked against its
  // checksum there; so the running loads stay within the manifest.
  const ChatPreview::AnimatedEmojiIndex* index = animated_emoji_manifest_for_chat(root_view, chat);
  if (index == nullptr) return;
  const auto item = index->items.find(key);
  if (item == index->items.end()) return;
  EmojiKey cache_key{index->origin, std::move(key)};
  if (root_view.animated_emoji_cache.contains(cache_key) || root_view.animated_emoji_requested.contains(cache_key) ||
      root_view.animated_emoji_requested.size() >= emoji::k_max_animated_emoji_loads) {
    return;
  }
  root_view.animated_emoji_requested.insert(cache_key);
  const client_core::session::AccountKey account = context->session->account_key();
  spawn_background(
      root_view, cx,
      load_animated_emoji(*network, context->http, context->session->connection(), cache_key.second,
                          item->second.sha256),
      [account, cache_key](ChatPreview& view, gifs::DecodedGif decoded, ViewContext& vcx) {
        on_animated_emoji_downloaded(view, account, cache_key, std::move(decoded), vcx);
      },
      // An answer for an ended session is dropped; the key may load again.
      [cache_key](ChatPreview& view, gifs::DecodedGif, ViewContext&) {
        view.animated_emoji_requested.erase(cache_key);
      });
}

}  // namespace veska::desktop::chat_preview
