#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/link_preview_kit.hpp"
#include "veska/client_core/link_preview/local_preview.hpp"
#include "veska/imaging/image.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::client_core::link_preview {
namespace {

using test::LinkPreviewKit;

class LinkPreviewStress : public LinkPreviewKit {};

// Fifty previews at once, a third of them stalled and a third dropped while
// they run: the others finish with their card, the stalled ones end at their
// time limit, the dropped ones send nothing more, and no connection is
// left open.
TEST_F(LinkPreviewStress, FiftyPreviewsWithStallsAndDrops) {
  veska::testing::BusyCores busy;
  std::vector<std::uint8_t> bgra(64 * 48 * 4, 120);
  const auto jpeg = imaging::encode_jpeg(bgra, 64, 48, 80).value();
  server->route("GET", "/img.jpg", {.chunks = {std::string(jpeg.begin(), jpeg.end())}});
  enum class Kind { Normal, Stalled, Dropped };
  std::mt19937 random(68);
  std::vector<Kind> kinds;
  std::vector<runtime::JoinHandle<std::optional<LocalLinkPreview>>> handles;
  for (int i = 0; i < 50; ++i) {
    const auto kind = static_cast<Kind>(random() % 3);
    kinds.push_back(kind);
    const std::string path = "/p" + std::to_string(i);
    veska::testing::Response page{.headers = {{"Content-Type", "text/html"}},
                                  .chunks = {R"(<meta property="og:title" content="P)" + std::to_string(i) +
                                             R"("><meta property="og:image" content="/img.jpg">)"}};
    page.stall = kind != Kind::Normal;
    server->route("GET", path, std::move(page));
    handles.push_back(rt.spawn(fetch_local_link_preview(url("site" + std::to_string(i) + ".example", path).href(),
                                                        environment())));
  }
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (kinds[i] != Kind::Normal) continue;
    auto card = finish(handles[i]);
    ASSERT_TRUE(card.has_value()) << i;
    EXPECT_EQ(card->title, "P" + std::to_string(i));
    EXPECT_TRUE(card->thumbnail.has_value()) << i;
  }
  veska::testing::require(clock->wait_until([&] {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (server->hits("GET", "/p" + std::to_string(i)) == 0) return false;
    }
    return true;
  }));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (kinds[i] == Kind::Dropped) handles[i].abort();
  }
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (kinds[i] != Kind::Dropped) continue;
    veska::testing::require(clock->wait_until([&] { return handles[i].is_finished(); }));
  }
  clock->advance(k_fetch_request_timeout);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (kinds[i] != Kind::Stalled) continue;
    EXPECT_FALSE(finish(handles[i]).has_value()) << i;
  }
  // Nothing more goes out once every task has ended, stalls released or not.
  const std::size_t sent = server->requests().size();
  server->release_stalls();
  clock->advance(k_fetch_request_timeout);
  EXPECT_EQ(server->requests().size(), sent);
  // Every connection was closed by the client: once the released answers
  // meet the closed sockets, the kit serves none.
  EXPECT_TRUE(clock->wait_until([&] { return server->open_connections() == 0; }))
      << server->open_connections() << " connections left open";
  std::size_t pictures = 0;
  for (const Kind kind : kinds) pictures += kind == Kind::Normal ? 1 : 0;
  EXPECT_EQ(server->hits("GET", "/img.jpg"), pictures);
}

}  // namespace
}  // namespace veska::client_core::link_preview
