// The root view of the local example with the Linux text system and the
// built-in fonts (private fontconfig, as the tests use), in a 1280×800
// headless window:
//   BM_RootRenderLocalExample: one whole frame of the chat screen with chat 1
//     open (the root view's render, layout, prepaint and paint into the
//     scene), caches warm from earlier frames;
//   BM_SidebarResizeFrame: one pointer move of a chat-list resize drag (the
//     root's move handler) and the whole re-rendered frame it causes
//     (render, layout, prepaint and paint); target at most 2 ms;
//   BM_CaretBlinkLocalExample: one blink of the focused composer's caret on
//     that screen, from its timer to what the window draws for it;
//   BM_FirstFrameLocalExample: ChatPreview::new_view and the window's first
//     frame, on a fresh application and text system each time (made outside
//     the timing, as the launch step makes them once);
//   BM_HistoryScrollStep: a 500-message room chat (three authors, 40 % own,
//     replies, forwards, reactions on every fifth message, spoilers, links, a
//     date pill every 50 messages) scrolled to the middle: one wheel step of
//     its message list and the whole window frame it causes (render, layout,
//     prepaint, paint), caches warm; target at most 2 ms of CPU on one core.
//     The counter "row_builds" is the history rows built per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"

namespace {

using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::PreviewAccount;
using veska::desktop::chat_preview::ViewContext;

struct RootWindow {
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
  std::optional<veska::quirn::TestWindow> window;

  RootWindow() {
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
  }

  void open() {
    NewViewArgs args;
    args.custom_titlebar = true;
    args.preview_account = PreviewAccount{"example", "", "Вы", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    window.emplace(veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
  }
};

void BM_RootRenderLocalExample(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) root.window->draw();
}
BENCHMARK(BM_RootRenderLocalExample)->Unit(benchmark::kMicrosecond);

void BM_CaretBlinkLocalExample(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  const veska::quirn::Entity<veska::ui::TextInput> composer = root.app->read(root.view).chats[1].composer;
  root.window->cx().focus(veska::ui::text_input_focus_handle(*root.app, composer));
  root.window->draw();
  root.window->run_until_idle();
  if (!root.app->read(composer).blinking()) std::abort();
  // The caret rests after 10 s without input: a key that edits nothing,
  // pressed every 16 blinks outside the timing, keeps it blinking.
  std::uint64_t blinks = 0;
  for (auto _ : state) {
    root.platform->advance_clock(std::chrono::milliseconds(530));
    if (++blinks % 16 == 0) {
      state.PauseTiming();
      root.window->keystroke("ctrl-c");
      state.ResumeTiming();
    }
  }
  if (!root.app->read(composer).blinking()) state.SkipWithError("the caret stopped blinking");
}
BENCHMARK(BM_CaretBlinkLocalExample)->Unit(benchmark::kMicrosecond);

void BM_SidebarResizeFrame(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) { view.select_chat(1, cx); });
  root.window->run_until_idle();
  const float handle_x = 8 + root.app->read(root.view).chat_list_width(1280) + 4;
  root.window->mouse_down({handle_x, 400});
  if (!root.app->read(root.view).sidebar_resizing) std::abort();
  float x = 360;
  for (auto _ : state) {
    // Back and forth over the whole range, so every move changes the width.
    x = x >= 560 ? 360 : x + 7;
    root.window->mouse_move({x, 400}, veska::quirn::MouseButton::Left);
    root.window->draw();
  }
  root.window->mouse_up({x, 400});
}
BENCHMARK(BM_SidebarResizeFrame)->Unit(benchmark::kMicrosecond);

void BM_FirstFrameLocalExample(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<RootWindow>();
    state.ResumeTiming();
    root->open();
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrameLocalExample)->Unit(benchmark::kMillisecond)->Iterations(20);

/// The local example's room "общий" (chat 5) with 500 messages.
constexpr std::size_t k_long_room = 5;

void fill_long_room(ChatPreview& view) {
  namespace actions = veska::client_core::message_actions;
  using namespace std::chrono;
  const char* const names[] = {"Анна", "Борис", "Вы"};
  auto& messages = view.chats[k_long_room].messages;
  auto& loaded = view.message_tools->loaded_messages;
  messages.clear();
  for (std::uint64_t id = 1; id <= 500; ++id) {
    ChatMessage message;
    message.id = id;
    // 40 % own: two of every five.
    message.outgoing = id % 5 == 1 || id % 5 == 3;
    const unsigned author = message.outgoing ? 2 : static_cast<unsigned>(id % 2);
    message.author = names[author];
    veska::protocol::Uuid::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[15] = static_cast<std::uint8_t>(author + 1);
    const veska::protocol::Uuid author_id(bytes);
    message.author_id = author_id;
    message.local_date = sys_days(2025y / March / 1) + days((id - 1) / 50);
    message.time_label = "12:" + std::to_string(10 + id % 50);
    message.text = "Сообщение " + std::to_string(id) + ": обсуждаем планы на неделю и кто что берёт на себя";
    if (id % 7 == 0) message.text += " — подробности на https://example.com/plan/" + std::to_string(id);
    if (id % 11 == 0) {
      message.spoiler = true;
      loaded[{k_long_room, id}].extras.formats = {
          {0, message.text.size(), {veska::protocol::FormatStyle::Kind::Spoiler, {}}}};
    }
    if (id % 4 == 0 && id > 1) {
      loaded[{k_long_room, id}].reply_target =
          veska::desktop::chat_preview::ReplyTarget{std::nullopt, id - 1, names[(id - 1) % 2], "обсуждаем планы"};
    }
    if (id % 9 == 0) {
      actions::Forwarded forwarded;
      forwarded.name = "Вера";
      forwarded.source = actions::ThreadMessage{actions::ForwardThread::room(author_id), author_id};
      loaded[{k_long_room, id}].forwarded = forwarded;
    }
    if (id % 5 == 0) loaded[{k_long_room, id}].reactions = {{"👍", {2, false}}, {"🔥", {1, true}}};
    messages.push_back(std::move(message));
  }
  view.chats[k_long_room].message_list.reset(messages.size() + 1);
  view.chats[k_long_room].message_list.set_logical_scroll_top({250, 0});
}

void BM_HistoryScrollStep(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    view.select_chat(k_long_room, cx);
    fill_long_room(view);
    cx.notify();
  });
  root.window->run_until_idle();
  // Warm caches: the rows around the middle laid out and their texts shaped.
  // The list's state is shared: this handle scrolls the view's list.
  veska::quirn::ListState list = root.app->read(root.view).chats[k_long_room].message_list;
  float step = 40;
  for (int i = 0; i < 40; ++i) {
    list.scroll_by(i < 20 ? step : -step);
    root.window->draw();
  }
  // A real window records no element dump; the test window's dump (texts
  // formatted for every element painted) would be more than half the frame.
  root.window->window().element_context().set_recording(false);
  const std::uint64_t builds_before = root.app->read(root.view).history_row_builds;
  std::int64_t frames = 0;
  for (auto _ : state) {
    // Back and forth over 20 steps, so the list stays around the middle.
    if (frames % 20 == 0) step = -step;
    list.scroll_by(step);
    root.window->draw();
    ++frames;
  }
  const std::uint64_t builds = root.app->read(root.view).history_row_builds - builds_before;
  state.counters["row_builds"] =
      benchmark::Counter(static_cast<double>(builds) / static_cast<double>(frames > 0 ? frames : 1));
}
BENCHMARK(BM_HistoryScrollStep)->Unit(benchmark::kMicrosecond);

}  // namespace

// The composer surface:
//   BM_ComposerKeystroke: one keystroke in the full composer of a room with a
//     reply bar, three pending files and the mention query "@ан" over 10,000
//     members: the edit and the whole frame it causes (render, layout,
//     prepaint, paint); target at most 2 ms of CPU on one core. The link of
//     the text shows no card here: pending files hide it.
//   BM_MentionSuggestions/0: that query's suggestions alone; target at most
//     1 ms. /1: a query no member matches (every member compared).

namespace {

std::vector<veska::desktop::chat_preview::chat_rules::MentionCandidate> many_members() {
  std::vector<veska::desktop::chat_preview::chat_rules::MentionCandidate> members;
  members.reserve(10'000);
  const char* names[] = {"Борис", "Вера", "Галина", "Дмитрий", "Анна", "Елена", "Жанна", "Зоя"};
  for (int i = 0; i < 10'000; ++i) {
    veska::desktop::chat_preview::chat_rules::MentionCandidate member;
    member.display_name = std::string(names[i % 8]) + " " + std::to_string(i);
    member.user_name = "user" + std::to_string(i);
    members.push_back(std::move(member));
  }
  return members;
}

void BM_ComposerKeystroke(benchmark::State& state) {
  using namespace veska::desktop::chat_preview;
  RootWindow root;
  root.open();
  std::size_t room = 0;
  for (std::size_t i = 0; i < root.app->read(root.view).chats.size(); ++i) {
    if (root.app->read(root.view).chats[i].title == "общий") room = i;
  }
  root.app->update_entity(root.view, [&](ChatPreview& view, ViewContext& cx) {
    view.select_chat(room, cx);
    view.mention_candidate_lists[room] = many_members();
    ConversationTools& tools = view.message_tools->conversation(room);
    tools.reply_target = ReplyTarget{std::nullopt, 1, "Анна", "Встречаемся в семь"};
    for (int i = 0; i < 3; ++i) {
      AttachmentItem item;
      item.client_id = veska::protocol::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(i)).value();
      item.name = "файл-" + std::to_string(i) + ".pdf";
      tools.pending_attachments.push_back(std::move(item));
    }
    cx.update_entity(view.chats[room].composer, [](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
      input.set_text("смотри https://a.example/x @ан", veska::ui::InputWindow{}, icx);
    });
  });
  root.window->run_until_idle();
  const auto composer = root.app->read(root.view).chats[room].composer;
  root.window->cx().focus(veska::ui::text_input_focus_handle(*root.app, composer));
  root.window->draw();
  if (root.window->dump().find("mention-suggestions") == std::string::npos) {
    state.SkipWithError("no mention suggestions");
    return;
  }
  bool typed = false;
  for (auto _ : state) {
    // Taking the query's last letter back and typing it again in turn keeps
    // the query ("@а", then "@ан") matching.
    if (typed) {
      root.window->type_text("н");
    } else {
      root.window->keystroke("backspace");
    }
    typed = !typed;
    root.window->draw();
  }
}
BENCHMARK(BM_ComposerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_MentionSuggestions(benchmark::State& state) {
  const auto members = many_members();
  // Argument 1: a query no member matches, so every member is compared.
  const std::string text = state.range(0) == 0 ? "смотри https://a.example/x @ан" : "смотри https://a.example/x @анz";
  for (auto _ : state) {
    auto found = veska::desktop::chat_preview::mention_suggestions(text, text.size(), text.size(), false, members);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MentionSuggestions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
