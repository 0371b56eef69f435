// The animated-emoji manifest of the signed-in server, fetched from the
// kit's fake service when the server announces the feature.

#include <gtest/gtest.h>

#include <string>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace emoji_manifest_test {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

TEST(EmojiManifest, TheServersManifestIsFetchedOnceItAnnouncesTheFeature) {
  DirectService service;
  service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  service.chats.set_capabilities({"messages.batch_details", "message.animated_emoji"});
  service.chats.set_animated_emoji("1f600", std::string("RIFF\0\0\0\0WEBPsmile", 17));
  DirectClient client{service, {ClientChat{.peer = 1}}};
  client.update([](ChatPreview& view, ViewContext& cx) { online::refresh_server_features(view, cx); });
  client.wait_for([](const ChatPreview& v) { return !v.animated_emoji_indexes.empty(); }, "the manifest");
  const ChatPreview::AnimatedEmojiIndex& index = client.read().animated_emoji_indexes.front();
  EXPECT_EQ(index.account, client.read().online->session->account_key());
  EXPECT_EQ(index.origin, service.connection().base_url);
  ASSERT_EQ(index.items.size(), 1U);
  EXPECT_TRUE(index.items.contains("1f600"));
  EXPECT_EQ(service.requests("GET", "/api/v1/emoji/animated/manifest"), 1U);
}

}  // namespace emoji_manifest_test
}  // namespace
}  // namespace veska::desktop::chat_preview
