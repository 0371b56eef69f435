// The incoming-call dialog in a signed-in 1280×800 headless window: the card
// a ringing snapshot opens (whole-subtree golden), the focus it takes, keeps
// between its two buttons and gives back, Escape declining once however
// often it is pressed, a full command channel's line, the warning of a
// shown voice room, and the settings and pop-out window a taken call closes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calls/call_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::incoming_call_test {  // Named: unity batches.

using client_core::calls::CallCommand;
using client_core::calls::CallCommandChannel;
using client_core::calls::CallDescriptor;
using client_core::calls::CallSnapshot;
using client_core::calls::CallState;

const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const protocol::Uuid k_caller = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();

CallSnapshot ringing() {
  CallSnapshot snapshot;
  snapshot.call = CallDescriptor{k_call, k_caller, "boris", std::string("Борис Смирнов"), CallState::Ringing};
  return snapshot;
}

/// A signed-in view in a window with the caller's chat open and a command
/// channel of two places the test reads.
struct Screen {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;
  std::optional<CallCommandChannel::Receiver> commands;
  std::shared_ptr<client_core::calls::CallShared> shared = std::make_shared<client_core::calls::CallShared>(
      std::make_shared<client_core::test::FakeVoiceCallEngine>());
  std::uint64_t epoch = 0;

  Screen() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        ChatPreview made = ChatPreview::new_view(std::move(args), cx);
        made.online->session = testing::test_session();
        return made;
      });
      return view;
    }));
    act([&](ChatPreview& v, ViewContext& cx) {
      epoch = v.online->session_epoch;
      client_core::dm::Conversation conversation;
      conversation.id = protocol::DmKey::create(v.online->session->account_id(), k_caller).value();
      conversation.peer_id = k_caller;
      conversation.peer_username = "boris";
      conversation.peer_display_name = "Борис Смирнов";
      reading::select_chat(v, direct_chats::ensure_chat_composer(v, conversation, cx), cx);
      auto [tx, rx] = CallCommandChannel::channel(2);
      commands.emplace(std::move(rx));
      auto& state = v.call_surface_state ? *v.call_surface_state : v.call_surface_state.emplace();
      auto& direct = state.direct_call.emplace();
      direct.commands.emplace(std::move(tx));
      direct.shared = shared;
      cx.notify();
    });
  }
  template <class F>
  void act(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  void apply(CallSnapshot snapshot) {
    act([&](ChatPreview& v, ViewContext& cx) {
      calls::apply_call_snapshot(v, std::move(snapshot), epoch, &window->window(), cx);
    });
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  [[nodiscard]] const calls::DirectCallSlot& slot() const { return *read().call_surface_state->direct_call->slot; }
  [[nodiscard]] std::string dialog() const {
    return testing::dump_subtree(window->dump(), "div#incoming-call-dialog ");
  }
  /// The commands the worker would take now.
  [[nodiscard]] std::vector<CallCommand::Kind> taken() {
    std::vector<CallCommand::Kind> kinds;
    while (auto command = commands->try_recv()) kinds.push_back(command->kind);
    return kinds;
  }
};

TEST(IncomingCallDialog, TakesTheFocusDeclinesOnceWithEscapeAndGivesTheFocusBack) {
  Screen screen;
  const std::optional<quirn::GlobalElementId> before = screen.window->cx().focused();
  ASSERT_TRUE(before.has_value()) << "the open chat's composer has the focus";
  screen.apply(ringing());
  // The card comes in from 8 px lower at 20 % opacity and is in place after 150 ms.
  const auto card_line = [&] {
    const std::string card = screen.dialog();
    return card.substr(0, card.find('\n'));
  };
  // "div#incoming-call-dialog x,y w×h …": the card's top.
  const auto top_of = [](const std::string& line) { return std::stoi(line.substr(line.find(',') + 1)); };
  const std::string entering = card_line();
  EXPECT_NE(entering.find(" opacity=0.2"), std::string::npos) << entering;
  screen.platform->advance_clock(std::chrono::milliseconds(150));
  screen.window->run_until_idle();
  const std::string card = screen.dialog();
  ASSERT_FALSE(card.empty());
  EXPECT_EQ(card_line().find("opacity"), std::string::npos) << card_line();
  EXPECT_EQ(top_of(entering) - top_of(card_line()), 8) << entering << "\n" << card_line();
  quirn::TestWindow::expect_golden("incoming_call_dialog", card);
  const std::string a11y = screen.window->dump_accessibility();
  EXPECT_NE(a11y.find("name=\"Входящий звонок\" [focused"), std::string::npos) << a11y;
  EXPECT_TRUE(screen.window->cx().contains_focused(screen.slot().focus.focus)) << "the dialog takes the focus";

  // Tab and Shift+Tab go round the two buttons and never leave the card.
  const quirn::FocusHandle decline = screen.slot().focus.forward;
  const quirn::FocusHandle accept = screen.slot().focus.backward;
  const auto press = [&](std::string_view key) {
    screen.window->keystroke(key);
    screen.window->run_until_idle();
  };
  const auto focused_button = [&]() -> std::string {
    if (screen.window->cx().is_focused(decline)) return "decline";
    if (screen.window->cx().is_focused(accept)) return "accept";
    return screen.window->cx().contains_focused(screen.slot().focus.focus) ? "card" : "outside";
  };
  std::vector<std::string> stops;
  for (const char* key : {"tab", "tab", "tab", "shift-tab", "shift-tab", "shift-tab"}) {
    press(key);
    stops.push_back(focused_button());
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"decline", "accept", "decline", "accept", "decline", "accept"}));

  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_EQ(screen.taken(), std::vector<CallCommand::Kind>{CallCommand::Kind::Decline}) << "busy: posted once";
  EXPECT_TRUE(screen.slot().busy);
  press("tab");
  press("shift-tab");
  EXPECT_EQ(focused_button(), "accept") << "while the answer is on its way the focus stays where it was";

  // The caller hangs up before the answer: the dialog goes and the composer has the focus again.
  screen.apply(CallSnapshot{});
  EXPECT_EQ(screen.dialog(), "");
  EXPECT_EQ(screen.window->cx().focused(), before);
}

TEST(IncomingCallDialog, AFullChannelSaysSoAndTheNextAnswerGoesThrough) {
  Screen screen;
  screen.apply(ringing());
  screen.act([](ChatPreview& view, ViewContext&) {
    auto& commands = *view.call_surface_state->direct_call->commands;
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(commands.try_send(CallCommand{}).has_value());
  });
  screen.act([](ChatPreview& view, ViewContext& cx) { calls::post_call_answer(view, CallCommand::Kind::Accept, cx); });
  EXPECT_FALSE(screen.slot().busy) << "the buttons stay";
  EXPECT_FALSE(screen.shared->is_current_call(k_call)) << "an accept that did not go leaves the block as it was";
  EXPECT_NE(screen.dialog().find("Команда не отправлена. Повторите."), std::string::npos);
  (void)screen.taken();
  screen.act([](ChatPreview& view, ViewContext& cx) { calls::post_call_answer(view, CallCommand::Kind::Accept, cx); });
  EXPECT_EQ(screen.taken(), std::vector<CallCommand::Kind>{CallCommand::Kind::Accept});
  // The worker starts the media right after it accepted: the block already holds the call.
  EXPECT_TRUE(screen.shared->is_current_call(k_call));
  EXPECT_EQ(screen.dialog().find("incoming-call-error"), std::string::npos) << "the line goes";

  // While the surface shows a voice room the dialog says it will be left.
  screen.act([](ChatPreview& view, ViewContext& cx) {
    view.chats[0].title = "Голосовой";
    auto& call = view.call_surface_state->call_view.emplace();
    call.kind = calls::k_call_kind_room;
    call.chat_index = 0;
    cx.notify();
  });
  EXPECT_NE(screen.dialog().find("При принятии вы выйдете из канала «Голосовой»."), std::string::npos);
}

// The ringing leaves the settings open; the taken call closes them in its
// window and opens the caller's chat with the call.
TEST(IncomingCallDialog, ATakenCallClosesTheSettingsAndOpensTheCallersChat) {
  Screen screen;
  const std::optional<std::size_t> callers = screen.read().selected_chat;
  ASSERT_TRUE(callers.has_value());
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    v.selected_chat.reset();
    settings::open_settings(v, screen.window->window(), cx);
  });
  ASSERT_TRUE(settings::settings_shown(screen.read()));
  screen.apply(ringing());
  EXPECT_TRUE(settings::settings_shown(screen.read())) << "a ringing call changes nothing else";
  EXPECT_FALSE(screen.dialog().empty());

  CallSnapshot accepted = ringing();
  accepted.call->state = CallState::Accepted;
  screen.apply(accepted);
  EXPECT_FALSE(settings::settings_shown(screen.read()));
  EXPECT_EQ(screen.dialog(), "");
  EXPECT_EQ(screen.read().selected_chat, callers);
  ASSERT_TRUE(screen.read().call_surface_state->call_view.has_value());
  EXPECT_EQ(screen.read().call_surface_state->call_view->chat_index, *callers);
}

TEST(IncomingCallDialog, ATakenCallBringsAPoppedOutCallBackAndRemovesItsWindow) {
  Screen screen;
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    (void)testing::show_call(v, 0, calls::k_call_kind_room, calls::CallPhase::InCall);
    calls::toggle_call_popout(v, false, screen.window->window(), cx);
  });
  const std::optional<calls::CallPopoutWindow> popout = screen.read().call_surface_state->popout_window;
  ASSERT_TRUE(popout.has_value()) << "the room's call has its own window";
  screen.apply(ringing());
  CallSnapshot accepted = ringing();
  accepted.call->state = CallState::Accepted;
  screen.apply(accepted);
  EXPECT_FALSE(screen.read().call_surface_state->popout_window);
  EXPECT_EQ(screen.app->window(popout->window), nullptr);
  ASSERT_TRUE(screen.read().call_surface_state->call_view.has_value());
  EXPECT_EQ(screen.read().call_surface_state->call_view->kind, calls::k_call_kind_direct);
}

// A voice room's call in its pop-out window with the settings opened there
// by its "Звук и видео" button, then a 1:1 call ringing: the dialog comes
// over the settings in the pop-out, not in the main window. Both states of
// the whole pop-out window are goldens, elements and accessibility.
TEST(IncomingCallDialog, RingsOverTheSettingsOpenInThePoppedOutCall) {
  Screen screen;
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    const std::size_t room = v.chats.size();
    ChatEntry& entry = v.chats.emplace_back();
    entry.title = "Общий голосовой";
    entry.room = RoomLink{};
    (void)testing::show_call(v, room, calls::k_call_kind_room, calls::CallPhase::InCall);
    calls::toggle_call_popout(v, false, screen.window->window(), cx);
  });
  const std::optional<calls::CallPopoutWindow> popout = screen.read().call_surface_state->popout_window;
  ASSERT_TRUE(popout.has_value());
  quirn::TestWindow second(screen.app, quirn::AnyWindowHandle(popout->window));
  second.draw();
  const auto settle = [&] {
    screen.platform->advance_clock(std::chrono::milliseconds(300));
    screen.window->run_until_idle();
    second.draw();
  };
  const auto button = desktop::testing::find_centre(second.dump(), "div#Звук и видео ");
  ASSERT_TRUE(button.has_value()) << second.dump();
  second.click(*button);
  settle();
  ASSERT_TRUE(screen.read().settings->window.has_value());
  ASSERT_EQ(screen.read().settings->window->window_id, popout->window);
  const auto whole = [&] { return second.dump() + "\n# accessibility\n" + second.dump_accessibility(); };
  quirn::TestWindow::expect_golden("call_popout_settings", whole());

  // The user works in the pop-out: the main window is not the active one.
  screen.window->platform_window().simulate_active(false);
  second.platform_window().simulate_active(true);
  screen.apply(ringing());
  settle();
  EXPECT_EQ(screen.dialog(), "") << "not in the main window";
  const std::string shown = whole();
  EXPECT_NE(shown.find("div#incoming-call-dialog "), std::string::npos) << shown;
  EXPECT_NE(shown.find("div#settings-page "), std::string::npos) << "the settings stay beneath";
  EXPECT_TRUE(second.cx().contains_focused(screen.slot().focus.focus)) << "the dialog has the pop-out's keyboard";
  quirn::TestWindow::expect_golden("call_popout_incoming_call", shown);
}

// "Принять" goes with the dialog: the keyboard stays with the window, so
// Escape on the call screen that replaced the dialog takes the call off
// the screen as it does when the call was started there.
TEST(IncomingCallDialog, EscapeWorksOnTheCallScreenAfterAccept) {
  Screen screen;
  screen.apply(ringing());
  screen.platform->advance_clock(std::chrono::milliseconds(150));
  screen.window->run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "accept-incoming-call")) << screen.dialog();
  screen.window->run_until_idle();
  EXPECT_EQ(screen.taken(), std::vector<CallCommand::Kind>{CallCommand::Kind::Accept});
  CallSnapshot accepted = ringing();
  accepted.call->state = CallState::Accepted;
  screen.apply(accepted);
  ASSERT_EQ(screen.dialog(), "");
  ASSERT_TRUE(screen.read().call_surface_state->call_view.has_value());
  ASSERT_FALSE(screen.read().call_surface_state->call_hidden);
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().call_surface_state->call_hidden) << "Escape went nowhere";
  EXPECT_TRUE(screen.read().call_surface_state->call_view.has_value()) << "the call goes on";
}

}  // namespace veska::desktop::chat_preview::incoming_call_test
