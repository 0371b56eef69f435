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
//   BM_HistoryScrollStepMedia: the same room with a decoded picture (an
//     album of three every second time) on every 8th message, a file row on
//     every 6th and a single emoji message; the same step and frame, caches
//     warm (the pictures in the atlas); target at most 2 ms of CPU on one core.
//   BM_MessageMenuOpen: on that 500-message room, a right press on a message
//     and the frame showing its menu (the strip, every row, the reveal under
//     way, placed at the pointer); target at most 2 ms of CPU on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/image.hpp"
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
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(view, 1, cx);
  });
  root.window->run_until_idle();
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) root.window->draw();
}
BENCHMARK(BM_RootRenderLocalExample)->Unit(benchmark::kMicrosecond);

void BM_CaretBlinkLocalExample(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(view, 1, cx);
  });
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
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(view, 1, cx);
  });
  root.window->run_until_idle();
  const float handle_x = 8 + veska::desktop::chat_preview::chat_list_width(root.app->read(root.view), 1280) + 4;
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
    veska::desktop::chat_preview::reading::select_chat(view, k_long_room, cx);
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

/// A decoded grey picture of `width` × `height`.
std::shared_ptr<const veska::quirn::ImageSource> bench_picture(std::uint32_t width, std::uint32_t height,
                                                               std::uint8_t shade) {
  veska::quirn::DecodedImage image;
  image.width = width;
  image.height = height;
  image.frames.push_back({std::vector<std::uint8_t>(std::size_t{width} * height * 4, shade), std::chrono::milliseconds(0)});
  return std::make_shared<const veska::quirn::ImageSource>(veska::quirn::ImageSource::from_frames(std::move(image)));
}

veska::desktop::chat_preview::AttachmentItem bench_attachment(std::uint64_t id, std::string name, std::string type,
                                                              bool media, std::uint32_t width, std::uint32_t height) {
  veska::client_core::dm::Attachment record;
  veska::protocol::Uuid::Bytes bytes{};
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[14] = static_cast<std::uint8_t>(id >> 8);
  bytes[15] = static_cast<std::uint8_t>(id);
  record.id = veska::protocol::Uuid(bytes);
  record.name = std::move(name);
  record.media_type = std::move(type);
  record.size = static_cast<std::int64_t>(1000 + id * 37);
  if (media) {
    record.width = width;
    record.height = height;
  }
  auto item = veska::desktop::chat_preview::AttachmentItem::from_attachment(std::move(record));
  item.inline_media = media;
  return item;
}

void fill_media_room(ChatPreview& view) {
  fill_long_room(view);
  auto& loaded = view.message_tools->loaded_messages;
  for (std::uint64_t id = 1; id <= 500; ++id) {
    if (id % 8 == 0) {
      auto photo = bench_attachment(id, "photo.jpg", "image/jpeg", true, 1280, 960);
      photo.picture = bench_picture(64, 48, static_cast<std::uint8_t>(id));
      auto& entry = loaded[{k_long_room, id}];
      entry.first_attachment = photo;
      if (id % 16 == 0) {
        auto second = bench_attachment(id + 1000, "b.jpg", "image/jpeg", true, 800, 1200);
        second.picture = bench_picture(32, 48, static_cast<std::uint8_t>(id + 1));
        entry.more_attachments = {second, second};
      }
    } else if (id % 6 == 0) {
      loaded[{k_long_room, id}].more_attachments = {
          bench_attachment(id, "report-" + std::to_string(id) + ".pdf", "application/pdf", false, 0, 0)};
    }
  }
  view.chats[k_long_room].messages[249].text = "😀🎉";
}

void BM_HistoryScrollStepMedia(benchmark::State& state) {
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(view, k_long_room, cx);
    fill_media_room(view);
    cx.notify();
  });
  root.window->run_until_idle();
  veska::quirn::ListState list = root.app->read(root.view).chats[k_long_room].message_list;
  float step = 40;
  for (int i = 0; i < 40; ++i) {
    list.scroll_by(i < 20 ? step : -step);
    root.window->draw();
  }
  root.window->window().element_context().set_recording(false);
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (frames % 20 == 0) step = -step;
    list.scroll_by(step);
    root.window->draw();
    ++frames;
  }
}
BENCHMARK(BM_HistoryScrollStepMedia)->Unit(benchmark::kMicrosecond);

void BM_MessageMenuOpen(benchmark::State& state) {
  namespace chat = veska::desktop::chat_preview;
  namespace quirn = veska::quirn;
  RootWindow root;
  root.open();
  root.app->update_entity(root.view, [](ChatPreview& view, ViewContext& cx) {
    veska::desktop::chat_preview::reading::select_chat(view, k_long_room, cx);
    fill_long_room(view);
    // The popup host of the chat view lands on its own; this one places the
    // menu at the pointer and reveals it from there, as the host does.
    view.overlay_slots[static_cast<std::size_t>(chat::OverlayLayer::MessageMenu) - 1] =
        [](ChatPreview& self, const chat::OverlayFrame& frame, quirn::ElementContext& ecx,
           ViewContext& vcx) -> std::optional<quirn::AnyElement> {
      if (!self.message_tools || !self.message_tools->chat_popup) return std::nullopt;
      const chat::ChatPopup popup = *self.message_tools->chat_popup;
      auto menu = veska::desktop::chat_preview::message_tools::menus::render_message_menu(self, popup, frame.viewport,
                                                                                          ecx, vcx);
      if (!menu) return std::nullopt;
      quirn::AnyElement revealed =
          chat::with_appear_animation(self, vcx.app(), "message-menu-reveal", std::move(*menu), popup.anchor, false);
      return quirn::div().absolute().left(popup.anchor.x).top(popup.anchor.y).child(std::move(revealed));
    };
    cx.notify();
  });
  root.window->run_until_idle();
  root.window->window().element_context().set_recording(true);
  root.window->draw();
  const std::string dump = root.window->dump();
  // A message row well inside the list (rows at its edges may be covered).
  float x = 0, y = 0, w = 0, h = 0;
  bool found = false;
  for (std::size_t row = dump.find("div#message-actions-"); row != std::string::npos && !found;
       row = dump.find("div#message-actions-", row + 1)) {
    found = std::sscanf(dump.c_str() + dump.find(' ', row) + 1, "%f,%f %fx%f", &x, &y, &w, &h) == 4 &&
            y + h / 2 > 250 && y + h / 2 < 550;
  }
  if (!found) {
    std::fputs("no message row drawn\n", stderr);
    std::abort();
  }
  const quirn::Point at{x + w / 2, y + h / 2};
  root.window->mouse_down(at, quirn::MouseButton::Right);
  root.window->mouse_up(at, quirn::MouseButton::Right);
  root.window->run_until_idle();
  if (root.window->dump().find("div#message-context-menu ") == std::string::npos) {
    std::fputs("no menu drawn\n", stderr);
    std::abort();
  }
  root.window->window().element_context().set_recording(false);
  const std::uint64_t frames_before = root.window->frame_count();
  for (auto _ : state) {
    state.PauseTiming();
    root.app->update_entity(root.view, [](ChatPreview& view, ViewContext&) { view.message_tools->chat_popup.reset(); });
    root.window->mouse_up(at, quirn::MouseButton::Right);
    root.window->draw();
    const std::uint64_t closed = root.window->frame_count();
    state.ResumeTiming();
    // The press opens the menu; the window then draws the frame showing it.
    root.window->mouse_down(at, quirn::MouseButton::Right);
    if (root.window->frame_count() == closed) root.window->draw();
  }
  if (!root.app->read(root.view).message_tools->chat_popup) {
    std::fputs("the press opened no menu\n", stderr);
    std::abort();
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(root.window->frame_count() - frames_before) /
                                                static_cast<double>(state.iterations() > 0 ? state.iterations() : 1));
}
BENCHMARK(BM_MessageMenuOpen)->Unit(benchmark::kMicrosecond);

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
    members.emplace_back(veska::protocol::Uuid{}, std::string(names[i % 8]) + " " + std::to_string(i),
                         "user" + std::to_string(i));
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
    veska::desktop::chat_preview::reading::select_chat(view, room, cx);
    view.community_view->mention_candidate_lists[room] = many_members();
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
  // The program's window records no dump; the check above needed one.
  root.window->window().element_context().set_recording(false);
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
