// The message menu against the kit's fake chat service (the pin write and
// the reading state it answers with), and the menu's reveal on the test
// clock through a 1280×800 headless window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::message_menu_more_test {
namespace {

using namespace std::chrono;
namespace actions = client_core::message_actions;

// --- Against the kit ---

struct Service : testing::DirectService {
  Service() {
    conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 6);
    server->route("POST", "/api/v1/social/dm/" + conversation + "/message-details", {.stall = true});
  }
  std::string conversation;
};

/// Chat 0 the conversation, opened with its six messages.
struct Client : testing::DirectClient {
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      const auto key = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(key);
      v.message_tools->capability_sets.reading_state.insert(key);
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
  }
};

TEST(MessageMenuKit, PinningForEveryoneSendsOneRequestAndTheKitsReadingStateCarriesThePin) {
  Service service;
  Client client(service);
  ASSERT_EQ(client.read().chats[0].messages.size(), 6U);
  const ChatMessage first = client.read().chats[0].messages.front();
  // The pin state is seeded until the chat fetches it: shared pins allowed, none yet.
  client.update([](ChatPreview& v, ViewContext&) {
    actions::ReadingState state;
    state.can_share_pin = true;
    v.reading[0].state = state;
  });
  const std::vector<PinOption> options = message_tools::menus::pin_options(client.read(), 0, first.server_id);
  const auto everyone = std::ranges::find_if(options, [](const PinOption& o) { return o.scope == 1 && o.not_pinned; });
  ASSERT_NE(everyone, options.end()) << "\"Для всех\" is offered";

  const std::uint64_t from = client.read().online->results_handled;
  client.update(
      [&](ChatPreview& v, ViewContext& cx) { message_tools::menus::confirm_pin_choice(v, 0, *everyone, true, cx); });
  client.wait_results(from, 1, "the pin answer");

  EXPECT_EQ(service.chats.pin_requests(), 1U);
  const std::vector<veska::testing::FakeChatService::StoredPin> want = {{first.server_id.to_string(), true}};
  EXPECT_EQ(service.chats.pins(service.conversation), want);
  // The reading state the kit answered after the write replaced the seeded one.
  const auto& state = client.read().reading.at(0).state;
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->pins.size(), 1U);
  EXPECT_EQ(state->pins[0].message.id, first.server_id);
  EXPECT_TRUE(state->pins[0].shared);
}

// --- The reveal on the test clock ---

/// A local-example root view in a 1280×800 window with the direct chat open
/// and three messages; its menu layer shows the message menu revealed as a
/// menu opened at the popup's anchor is.
struct RevealScreen {
  RevealScreen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    update([&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, k_chat, cx);
      const year_month_day day = 2025y / March / 5;
      self.chats[k_chat].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Привет"),
                                     testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Как дела?"),
                                     testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
      for (unsigned n = 1; n <= 3; ++n) self.chats[k_chat].messages[n - 1].server_id = testing::person(0x1000 + n);
      self.chats[k_chat].message_list.reset(self.chats[k_chat].messages.size() + 1);
      // The chat view's own popup layer draws the menu with its reveal.
    });
  }

  template <class Step>
  void update(Step step) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  /// The bounds the dump gives the element whose line starts with `head`.
  quirn::Bounds bounds_of(const std::string& head) const {
    const std::string dump = window->dump();
    const std::size_t at = dump.find(head + " ");
    float x = 0, y = 0, w = 0, h = 0;
    if (at == std::string::npos ||
        std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
      ADD_FAILURE() << "no bounds for " << head << "\n" << dump;
      return {};
    }
    return {{x, y}, {w, h}};
  }
  /// The content mask of the quad painted along the whole top edge of
  /// `area` (the menu's quick-reaction strip).
  quirn::Bounds clip_of(quirn::Bounds area) const {
    for (const quirn::QuadInstance& quad : window->scene().quads()) {
      const auto near = [](float a, float b) { return a > b - 0.5F && a < b + 0.5F; };
      if (near(quad.bounds.x, area.left()) && near(quad.bounds.y, area.top()) &&
          near(quad.bounds.width, area.size.width)) {
        return {{quad.content_mask.x, quad.content_mask.y}, {quad.content_mask.width, quad.content_mask.height}};
      }
    }
    ADD_FAILURE() << "no quad at the menu's top edge";
    return {};
  }

  static constexpr std::size_t k_chat = 1;
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(MessageMenuReveal, TheClipGrowsOnTheTestClockAndEndsAt140Ms) {
  RevealScreen screen;
  const quirn::Point anchor{400, 300};
  screen.update([&](ChatPreview& v, ViewContext&) {
    v.message_tools->chat_popup = ChatPopup{ChatPopupKind::MessageMenu, RevealScreen::k_chat, 3, 0, false, anchor};
  });
  const quirn::Bounds menu = screen.bounds_of("div#message-context-menu");
  ASSERT_GT(menu.size.width, 100.0F);
  struct Step {
    milliseconds advance;
    std::optional<float> progress;  // none: the menu is no longer clipped
  };
  const Step steps[] = {{0ms, 0.58F}, {70ms, 0.9475F}, {70ms, std::nullopt}, {100ms, std::nullopt}};
  milliseconds at{0};
  for (const Step& step : steps) {
    at += step.advance;
    SCOPED_TRACE(at.count());
    if (step.advance > 0ms) screen.platform->advance_clock(step.advance);
    const quirn::Bounds clip = screen.clip_of(menu);
    if (step.progress) {
      // The menu grows about the point it was opened at (its strip sits
      // above that point): the point keeps its place in the growing clip.
      EXPECT_NEAR(clip.left(), anchor.x - *step.progress * (anchor.x - menu.left()), 0.01F);
      EXPECT_NEAR(clip.top(), anchor.y - *step.progress * (anchor.y - menu.top()), 0.01F);
      EXPECT_NEAR(clip.size.width, menu.size.width * *step.progress, 0.01F);
      EXPECT_NEAR(clip.size.height, menu.size.height * *step.progress, 0.01F);
    } else {
      EXPECT_GE(clip.size.width, menu.size.width);
      EXPECT_GE(clip.size.height, menu.size.height);
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_menu_more_test
