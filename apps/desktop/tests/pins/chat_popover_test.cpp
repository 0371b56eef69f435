// The chat popups' preparation against the kit's loopback server: the
// composer's picker reopened on a stale GIF tab loads the catalog again.

#include <gtest/gtest.h>

#include <cstdint>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace chat_popover_test {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

TEST(ChatPopover, TheComposersPickerReloadsAStaleGifTabOfItsChat) {
  struct Case {
    const char* name;
    std::uint64_t key_a;  // bit 0: the reaction picker
    bool stale;
    bool gif_tab;
    std::size_t loads;  // catalog requests after the first page
  };
  // A reload needs three things at once: stale results, the GIF tab showing and the composer's
  // picker. The first row has them together, and each of the others lacks exactly one.
  const Case cases[] = {
      {"stale after a send", 0, true, true, 2},
      {"fresh results stay", 0, false, true, 1},
      {"the emoji tab shown", 0, true, false, 1},
      {"the reaction picker", 1, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectService service;
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    DirectClient client{service, {ClientChat{.peer = 1}}};
    // The route answers the first page with an empty list, which is enough because the test counts
    // requests and not results.
    service.server->route("GET", "/api/v1/gifs?q=&view=&offset=0", {.chunks = {"[]"}});
    const auto catalog_requests = [&] { return service.requests("GET", "/api/v1/gifs?"); };
    const auto idle = [](const ChatPreview& v) { return !v.message_tools->gif_popover->loading; };
    client.update([](ChatPreview& view, ViewContext& cx) {
      view.message_tools->capability_sets.gif_catalog.insert(view.online->session->account_key());
      view.message_tools->capability_sets.batch_details.insert(view.online->session->account_key());
      reading::select_chat(view, 0, cx);
      gifs::select_popover_tab(view, true, 0, cx);
    });
    // Waiting for the first page gives a baseline of one request, so a later one can be put down
    // to the reopening.
    client.wait_for(idle, "the first page");
    ASSERT_EQ(catalog_requests(), 1U);
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // The flags are set in the same update that opens the picker, so nothing can change them in
      // between.
      view.message_tools->gif_popover->stale = c.stale;
      view.message_tools->gif_popover->gif_tab_shown = c.gif_tab;
      message_tools::menus::open_chat_popover(
          view, ChatPopup{ChatPopupKind::EmojiPanel, 0, c.key_a, 1, false, {400, 300}}, cx);
    });
    client.wait_for(idle, "the reload");
    // The count includes the first page: 2 means one reload, 1 means none.
    EXPECT_EQ(catalog_requests(), c.loads);
    // A reload clears the stale mark. Where it was set but nothing was loaded, as with the emoji
    // tab, it stays for a later opening.
    EXPECT_EQ(client.read().message_tools->gif_popover->stale, c.stale && c.loads == 1);
  }
}

}  // namespace chat_popover_test
}  // namespace
}  // namespace veska::desktop::chat_preview
