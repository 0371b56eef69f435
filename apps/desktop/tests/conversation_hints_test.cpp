// Conversation hints under the composer and their 4.5 s timers, raced
// against newer hints, composer errors and the end of the session.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::conversation_hints_test {
namespace {

using namespace std::chrono_literals;

/// An online root view without a window; the hints need only the message tools.
struct HintView {
  HintView() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    fx.view = fx.app->new_entity<ChatPreview>(
        [&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
  }
  template <typename F>
  void update(F&& fn) {
    fx.update(std::forward<F>(fn));
  }
  void advance(quirn::Duration by) { fx.platform->advance_clock(by); }
  [[nodiscard]] std::optional<std::string> hint(std::size_t chat) const {
    const auto& states = fx.read().message_tools->composer_states;
    const auto found = states.find(chat);
    return found == states.end() ? std::nullopt : found->second.hint;
  }
  [[nodiscard]] std::optional<std::string> error(std::size_t chat) const {
    const auto& states = fx.read().message_tools->composer_states;
    const auto found = states.find(chat);
    return found == states.end() ? std::nullopt : found->second.error;
  }

  testing::OnlineFixture fx;
};

TEST(ConversationHints, EachShowingLastsItsOwnFourAndAHalfSeconds) {
  // Each step: time passes, then an action; then the lines of chats 3 and 5.
  struct Step {
    quirn::Duration after;
    std::function<void(ChatPreview&, ViewContext&)> action;
    std::optional<std::string> hint3, error3, hint5;
  };
  auto hint = [](std::size_t chat, HintText text) {
    return [chat, text](ChatPreview& v, ViewContext& cx) {
      message_tools::state::show_conversation_hint(v, chat, text, std::nullopt, cx);
    };
  };
  const std::string copied = "Текст скопирован";
  const std::string forwarded = "Сообщение переслано";
  const std::string error = "Не удалось отправить сообщение";
  const Step steps[] = {
      {0s, hint(3, "Текст скопирован"), copied, std::nullopt, std::nullopt},
      {0s, hint(5, "Сообщение переслано"), copied, std::nullopt, forwarded},
      // An error 1 s after the hint: the hint keeps its own time.
      {1s, [&](ChatPreview& v, ViewContext& cx) { message_tools::state::show_composer_error(v, 3, error, cx); }, copied,
       error, forwarded},
      // A newer hint of chat 3 2 s after the first.
      {1s, hint(3, "Сообщение переслано"), forwarded, error, forwarded},
      // 4.5 s after the first ones: chat 5's hint goes, chat 3's newer stays.
      {2500ms, nullptr, forwarded, error, std::nullopt},
      // 4.5 s after the error.
      {1s, nullptr, forwarded, std::nullopt, std::nullopt},
      {999ms, nullptr, forwarded, std::nullopt, std::nullopt},
      // 4.5 s after the newer hint.
      {1ms, nullptr, std::nullopt, std::nullopt, std::nullopt},
  };
  HintView view;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    view.advance(step.after);
    if (step.action) view.update([&](ChatPreview& v, ViewContext& cx) { step.action(v, cx); });
    EXPECT_EQ(view.hint(3), step.hint3);
    EXPECT_EQ(view.error(3), step.error3);
    EXPECT_EQ(view.hint(5), step.hint5);
  }
}

TEST(ConversationHints, OwnedTextCarriesItsValueUntilItGoes) {
  HintView view;
  const HintValue saved{"/home/user/Загрузки/отчёт.pdf", 0};
  view.update([&](ChatPreview& v, ViewContext& cx) {
    // A chat that never had a composer record gets one holding only the hint.
    ASSERT_FALSE(v.message_tools->composer_states.contains(7));
    message_tools::state::show_conversation_hint_text(v, 7, "Сохранено в Загрузки: отчёт.pdf", saved, cx);
    const ConversationTools& state = v.message_tools->composer_states.at(7);
    EXPECT_EQ(state.hint_value, saved);
    EXPECT_EQ(state.hint_generation, 1U);
    EXPECT_FALSE(state.error);
  });
  view.advance(4500ms);
  EXPECT_EQ(view.hint(7), std::nullopt);
  EXPECT_EQ(view.fx.read().message_tools->composer_states.at(7).hint_value, std::nullopt);
}

TEST(ConversationHints, SignedOutNothingIsKeptOrRendered) {
  HintView view;
  view.update([](ChatPreview& v, ViewContext&) { v.message_tools.reset(); });
  std::size_t renders = 0;
  auto observed = view.fx.app->observe(*view.fx.view, [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++renders; });
  view.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::state::show_conversation_hint(v, 3, "Текст скопирован", HintValue{"путь", 0}, cx);
  });
  view.advance(4500ms);
  EXPECT_EQ(renders, 0U);
  EXPECT_FALSE(view.fx.read().message_tools.has_value());
}

TEST(ConversationHints, TheEndedSessionsHintGoesWithItsBlock) {
  HintView view;
  view.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::state::show_conversation_hint(v, 3, "Текст скопирован", HintValue{"путь", 0}, cx);
    online::return_to_sign_in(v, cx, std::nullopt);
  });
  EXPECT_EQ(view.hint(3), std::nullopt);
  // The old timer finds a fresh block without the chat's record and makes none.
  view.advance(4500ms);
  EXPECT_FALSE(view.fx.read().message_tools->composer_states.contains(3));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::conversation_hints_test
