// The composer operations of the message tools: which input acts as a chat's
// composer, the start of a reply, the local example's send completion, the
// small shared elements, and a mention click against the loopback service.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace composer_test {

/// 2026-12-17 09:05 UTC, 12:05 in Moscow.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

// The account's display name is what the reply tests expect for an own message written as "Вы".
// The fixed time and zone keep results the same on every machine and day.
NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// The local example in a 1280×800 headless window.
struct Screen {
  // The UI is initialised before the window opens, because opening it builds the view. The builder
  // also stores the view's handle in the member, which gives update() and read() their target. The
  // check is an EXPECT since gtest's fatal assertions cannot be used in a constructor.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
  }
  // Runs the step with the view and its context and hands back whatever the step returns, so a
  // test can fetch a focus handle as well as change state.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  // A reference, not a copy: a test that keeps it sees what later updates change.
  const ChatPreview& read() const { return app->read(view); }

  // Members are built in this order and destroyed in reverse, so the window and the view's handle
  // go before the app, and the app before the platform it was created from.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

// An input that belongs to no chat. Its text is empty, so the tests recognise it by its entity id
// alone.
quirn::Entity<ui::TextInput> extra_input(ViewContext& cx, std::string id) {
  return cx.new_entity<ui::TextInput>(
      [&](quirn::Context<ui::TextInput>&) { return ui::TextInput::create(std::move(id), "", ""); });
}

// Each file gets the same client id, so a test can tell several apart only by name and order.
AttachmentItem local_file(std::string name) {
  AttachmentItem item;
  item.client_id = protocol::Uuid::parse("12345678-1234-4234-8234-1234567890ab").value();
  item.name = std::move(name);
  return item;
}

// --- Which input acts as the composer ---

TEST(ComposerInputs, TheComposerIsTheInputTheChatsStateLendsIt) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The order of precedence is: the queue page's scheduled edit, the queue page's composer, the
    // edit of a sent message, the chat's own input. The first two count only while the queue page
    // shows this very chat.
    const auto own = view.chats[1].composer;
    const auto edit = extra_input(cx, "edit");
    const auto queue = extra_input(cx, "queue");
    const auto scheduled = extra_input(cx, "scheduled");
    struct Case {
      const char* name;
      bool queue_page;
      bool with_edit, with_queue, with_scheduled;
      quirn::Entity<ui::TextInput> expected;
    };
    const Case cases[] = {
        {"nothing lent", false, false, false, false, own},
        {"a sent message's edit", false, true, false, false, edit},
        {"queue page with a scheduled edit", true, true, true, true, scheduled},
        {"queue page with its own composer", true, true, true, false, queue},
        {"queue page lending nothing falls to the edit", true, true, false, false, edit},
        {"queue page lending nothing, no edit", true, false, false, false, own},
        {"queue inputs while the page shows another chat", false, false, true, true, own},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto& tools = view.message_tools->composer_states[1];
      // The same map entry serves all cases, so it is emptied first; otherwise an input lent by
      // the previous case would still win.
      tools = ConversationTools{};
      if (c.with_edit) tools.override_input = edit;
      if (c.with_queue) tools.queue_input = queue;
      if (c.with_scheduled) tools.scheduled_edit.emplace(ScheduledEdit{.when = client_core::message_actions::ScheduleTime::when_online(),
                                                                   .id = {},
                                                                   .input = scheduled,
                                                                   .subscription = std::nullopt,
                                                                   .saving = false});
      // The queue page is open in every case, for chat 1 or for chat 2. A false queue_page
      // therefore shows that a page for another chat is ignored, not merely that no page is open.
      testing::show_scheduled_queue(view, c.queue_page ? 1 : 2, cx);
      // Entities are compared by id: the inputs all start out empty, so their contents could not
      // tell them apart.
      EXPECT_EQ(message_tools::composer::chat_composer_input(view, 1).id(), c.expected.id());
    }
    // Drops the last case's lent inputs and the queue page, so nothing that runs after this update
    // meets them.
    view.message_tools->composer_states.clear();
    view.message_tools->scheduled_queue.reset();
  });
}

// --- Replies ---

TEST(ComposerInputs, StartReplyWhileEditingEndsTheEditAndFocusesTheChatsOwnInput) {
  Screen screen;
  auto& w = *screen.window;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, 1, cx);
    // Every piece of state that a reply has to end is set beforehand: an edit with its input, a
    // quote, an open message menu and a text selection. Without these values the checks below
    // would pass even if start_reply cleared nothing.
    auto& tools = view.message_tools->composer_states[1];
    // The edited message is 4 and the answered one is 3, so the edit has to end even though the
    // reply concerns a different message.
    tools.edit_target = 4;
    tools.override_input = extra_input(cx, "edit-4");
    tools.quote = QuoteFragment{3, "Как"};
    view.message_tools->chat_popup = ChatPopup{ChatPopupKind::MessageMenu, 1, 3, 0, false, {}};
    view.message_tools->text_selection = MessageTextSelection{1, 3, 0, 3, TextSelectionState::Selected};
    // Messages of the local example carry no server id of their own. With one set here, the reply
    // target must hold it beside the position; the Enter test further down covers the case
    // without.
    view.chats[1].messages[0].server_id = protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-000000000003").value();
    message_tools::composer::start_reply(view, 1, 3, cx);
  });
  // Lets the work start_reply leaves behind finish before the focus and the state are read.
  w.run_until_idle();
  const ChatPreview& view = screen.read();
  const ConversationTools& tools = view.message_tools->composer_states.at(1);
  EXPECT_EQ(tools.reply_target,
            (ReplyTarget{protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-000000000003").value(), 3, "Алексей",
                         "Привет! Как прошёл день?"}));
  // The message menu and the reaction picker open for it close, and the
  // selected text is no longer marked.
  EXPECT_FALSE(view.message_tools->chat_popup.has_value());
  // The selection is not an optional: "nothing selected" is its default value.
  EXPECT_EQ(view.message_tools->text_selection, MessageTextSelection{});
  EXPECT_FALSE(tools.edit_target.has_value());
  EXPECT_FALSE(tools.override_input.has_value());
  EXPECT_FALSE(tools.quote.has_value());
  // With the edit's input gone the lookup falls back to the chat's own input, which is also the
  // one that must have the focus.
  EXPECT_EQ(message_tools::composer::chat_composer_input(view, 1).id(), view.chats[1].composer.id());
  // The focus handle can be asked for only inside the input's own context, hence the nested update
  // that passes it out to the window check.
  EXPECT_TRUE(w.is_focused(screen.update([](ChatPreview& v, ViewContext& cx) {
    return cx.update_entity(v.chats[1].composer,
                            [](ui::TextInput& input, ui::TextInput::Cx& icx) { return input.focus_handle(icx.app()); });
  })));
}

TEST(ComposerInputs, StartReplyNamesTheAuthorAndIgnoresWhatItCannotAnswer) {
  struct Case {
    const char* name;
    std::size_t chat;
    std::uint64_t position;
    std::function<void(ChatPreview&, ViewContext&)> setup;
    // An empty author means that no reply may start.
    std::optional<std::string> author;
  };
  const Case cases[] = {
      {"a peer's message in a direct chat: the chat's title", 1, 5, nullptr, "Алексей"},
      {"an own message written as \"Вы\": the own name", 1, 4, nullptr, "Алексей Петров"},
      {"an own message under another name keeps it", 1, 4,
       [](ChatPreview& v, ViewContext&) { v.chats[1].messages[1].author = "Лёша"; }, "Лёша"},
      {"a message that is not loaded", 1, 999, nullptr, std::nullopt},
      {"a message of another chat", 1, 9, nullptr, std::nullopt},
      {"a chat the user may not write in", 1, 3, [](ChatPreview& v, ViewContext&) { v.chats[1].may_write = false; }, std::nullopt},
      {"the chat's scheduled edit is saving", 1, 3,
       [](ChatPreview& v, ViewContext& cx) { testing::show_scheduled_queue(v, 1, cx, true, true); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case, because the setups rewrite an author, withdraw the right to
    // write or open the queue page, and the next case must not inherit that.
    Screen screen;
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      if (c.setup) c.setup(view, cx);
      message_tools::composer::start_reply(view, c.chat, c.position, cx);
      // Looked up with find, since operator[] would create the very entry whose absence is being
      // checked.
      const auto found = view.message_tools->composer_states.find(c.chat);
      if (!c.author) {
        // No entry and an entry without a reply target mean the same: nothing is being answered.
        EXPECT_TRUE(found == view.message_tools->composer_states.end() || !found->second.reply_target);
        return;
      }
      // A failed ASSERT returns from this lambda only, so the loop still goes on to the next case.
      ASSERT_NE(found, view.message_tools->composer_states.end());
      ASSERT_TRUE(found->second.reply_target.has_value());
      EXPECT_EQ(found->second.reply_target->author, *c.author);
      EXPECT_EQ(found->second.reply_target->position, c.position);
    });
  }
}

// Each call undoes one level and reports whether it closed anything: first the pop-up, then the
// sub-view, and after that false. Values are set for both levels at once to show that one call
// never takes two steps.
TEST(ComposerInputs, EscapeClosesThePeerPanelsPopUpThenLeavesItsSubView) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    EXPECT_FALSE(message_tools::composer::close_peer_panel_popup(view, cx)) << "no panel";
    PeerPanel panel;
    panel.chat = 1;
    panel.popup = PeerPanelPopup{1, quirn::Point{40, 50}};
    panel.sub_view = 2;
    // Scrolled away from the top so that the return to offset 0 on leaving the sub-view can be
    // seen.
    panel.scroll.set_offset(quirn::Point{0, -120});
    view.message_tools->peer_panel = std::move(panel);

    EXPECT_TRUE(message_tools::composer::close_peer_panel_popup(view, cx));
    // Refers to the panel held by the view, so the checks after the second call read what that
    // call left behind.
    const PeerPanel& open = *view.message_tools->peer_panel;
    EXPECT_FALSE(open.popup.has_value());
    EXPECT_EQ(open.sub_view, 2) << "the first Escape closes only the pop-up";
    EXPECT_FALSE(open.focus_pending);

    EXPECT_TRUE(message_tools::composer::close_peer_panel_popup(view, cx));
    EXPECT_EQ(open.sub_view, 0);
    EXPECT_EQ(open.scroll.offset().y, 0);
    // Leaving the sub-view asks for the focus to be set again; closing the pop-up alone, checked
    // above, does not.
    EXPECT_TRUE(open.focus_pending);

    EXPECT_FALSE(message_tools::composer::close_peer_panel_popup(view, cx)) << "the main view closes nothing";
  });
}

// --- Send completion in the local example ---

void type_into(Screen& screen, std::size_t chat, std::string_view text) {
  // Sets the text directly in the input's own context, without key events, so the composer needs
  // no focus.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text(text, ui::InputWindow{}, icx);
    });
  });
}

TEST(SendCompletion, ThreeAttachmentsGoOntoTheNewMessageFirstInlineThenInOrder) {
  Screen screen;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, 1, cx);
    auto& tools = view.message_tools->composer_states[1];
    // Attached before the send, in the order in which the names must come out again.
    tools.pending_attachments = {local_file("a.png"), local_file("b.pdf"), local_file("c.mp4")};
  });
  type_into(screen, 1, "Файлы");
  screen.update([](ChatPreview& view, ViewContext& cx) { submit_composer(view, 1, 2, cx); });
  const ChatPreview& view = screen.read();
  // The sent message is the last in the chat. Its id, paired with the chat's index, is the key
  // under which its loaded state is kept.
  const std::uint64_t position = view.chats[1].messages.back().id;
  EXPECT_EQ(view.chats[1].messages.back().text, "Файлы");
  // Sending uses up the whole composer state: the entry is erased, not just emptied, so a
  // reference taken to it before the send must not be used afterwards.
  EXPECT_FALSE(view.message_tools->composer_states.contains(1));
  const auto found = view.message_tools->loaded_messages.find({1, position});
  ASSERT_NE(found, view.message_tools->loaded_messages.end());
  const LoadedMessage& loaded = found->second;
  // The attachments are split: the first has a field of its own and the rest follow in a list.
  // Three files thus give "a.png" in the field and two list elements, "b.pdf" and "c.mp4".
  ASSERT_TRUE(loaded.first_attachment.has_value());
  EXPECT_EQ(loaded.first_attachment->name, "a.png");
  ASSERT_EQ(loaded.more_attachments.size(), 2u);
  EXPECT_EQ(loaded.more_attachments[0].name, "b.pdf");
  EXPECT_EQ(loaded.more_attachments[1].name, "c.mp4");
  // What the composer did not hold must stay unset on the message as well.
  EXPECT_FALSE(loaded.reply_target.has_value());
  EXPECT_FALSE(loaded.link_preview);
  EXPECT_TRUE(loaded.extras.empty());
}

TEST(SendCompletion, WhatIsKeptOfASentMessage) {
  const std::string link = "https://example.com/a";
  // A preview goes out with the message only if the text contains the link it was made for. A
  // preview for ".../a" beside a text with ".../b" is dropped, and then nothing at all is stored
  // for the message.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> preview_link;
    bool with_state;
    bool stored;
    bool link_preview;
  };
  const Case cases[] = {
      {"no composer state, no formats, no link: nothing", "Просто текст", std::nullopt, false, false, false},
      {"the text holds the preview's link", "Смотри " + link, link, true, true, true},
      {"the preview belongs to another link", "Смотри https://example.com/b", link, true, false, false},
      {"a preview stored, no link in the text", "Без ссылки", link, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      reading::select_chat(view, 2, cx);
      if (c.with_state) view.message_tools->composer_states[2].preview_link = c.preview_link;
      // The text is passed in, so this can be asked before it is typed. Having no preview also
      // counts as stale: the first case has no link and expects true, while the text that holds
      // the link expects false.
      EXPECT_EQ(message_tools::composer::link_preview_stale(view, 2, c.text), !c.link_preview);
    });
    type_into(screen, 2, c.text);
    // Counted after the typing and before the send, so the difference is the work of the send
    // alone: one entry more or none.
    const auto before = screen.read().message_tools->loaded_messages.size();
    screen.update([](ChatPreview& view, ViewContext& cx) { submit_composer(view, 2, 2, cx); });
    const ChatPreview& view = screen.read();
    // The composer state goes even when there was nothing worth keeping on the message.
    EXPECT_FALSE(view.message_tools->composer_states.contains(2));
    const auto found = view.message_tools->loaded_messages.find({2, view.chats[2].messages.back().id});
    EXPECT_EQ(found != view.message_tools->loaded_messages.end(), c.stored);
    EXPECT_EQ(view.message_tools->loaded_messages.size(), before + (c.stored ? 1 : 0));
    // The condition is repeated instead of asserted, so a failure in one case does not stop the
    // ones after it.
    if (c.stored && found != view.message_tools->loaded_messages.end()) {
      EXPECT_EQ(found->second.link_preview, c.link_preview);
    }
  }
}

TEST(SendCompletion, AReplyStartedOnAMessageOfChat1GoesOutWithEnterAndTheNewMessageCarriesIt) {
  Screen screen;
  auto& w = *screen.window;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, 1, cx);
    message_tools::composer::start_reply(view, 1, 5, cx);
  });
  // The reply moves the focus to the composer. That has to be settled before typing, because the
  // keys go to whatever has the focus.
  w.run_until_idle();
  w.type_text("Да, давай");
  w.keystroke("enter");
  w.run_until_idle();
  const ChatPreview& view = screen.read();
  const ChatMessage& sent = view.chats[1].messages.back();
  EXPECT_EQ(sent.text, "Да, давай");
  EXPECT_TRUE(sent.outgoing);
  const auto found = view.message_tools->loaded_messages.find({1, sent.id});
  ASSERT_NE(found, view.message_tools->loaded_messages.end());
  // The answered message has no server id here, so the target names it by position 5 alone, with
  // the author and text copied for display.
  EXPECT_EQ(found->second.reply_target,
            (ReplyTarget{std::nullopt, 5, "Алексей", "Давай вечером созвонимся?"}));
  // The reply ends with the send: the next message answers nothing.
  EXPECT_FALSE(view.message_tools->composer_states.contains(1));
  // The input itself stays with the chat after a send; just its text is cleared.
  EXPECT_TRUE(screen.app->read(view.chats[1].composer).text().empty());
}

TEST(SendCompletion, FocusComposerFocusesTheShownComposerElseTheRootView) {
  Screen screen;
  auto& w = *screen.window;
  // Fetches the handle anew for each check, from inside the input's context.
  auto composer_focus = [&](std::size_t chat) {
    return screen.update([&](ChatPreview& v, ViewContext& cx) {
      return cx.update_entity(v.chats[chat].composer,
                              [](ui::TextInput& input, ui::TextInput::Cx& icx) { return input.focus_handle(icx.app()); });
    });
  };
  screen.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
  w.run_until_idle();
  // Selecting the chat may already have put the focus on the composer, so a click elsewhere comes
  // between it and the call being tested.
  w.click({20, 780});
  w.run_until_idle();
  screen.update([](ChatPreview& view, ViewContext& cx) { message_tools::composer::focus_composer(view, cx); });
  w.run_until_idle();
  EXPECT_TRUE(w.is_focused(composer_focus(1)));
  // A chat whose composer is hidden: the root view takes the focus.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The chat stays selected. Only the right to write changes, and with it whether there is a
    // composer that could take the focus.
    view.chats[1].may_write = false;
    message_tools::composer::focus_composer(view, cx);
  });
  w.run_until_idle();
  EXPECT_TRUE(w.is_focused(*screen.read().focus_handle));
}

// --- Goldens of the composers and the small elements ---

TEST(ComposerGoldens, TheNotesAndADirectComposer) {
  struct Case {
    const char* golden;
    std::size_t chat;
    const char* placeholder;
  };
  // The two placeholders end differently, one in three full stops and the other in the single
  // ellipsis character, and they are compared exactly.
  for (const Case c : {Case{"composer_notes", 0, "Сохранить заметку..."}, Case{"composer_direct", 1, "Написать сообщение…"}}) {
    SCOPED_TRACE(c.golden);
    Screen screen;
    screen.update([&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, c.chat, cx); });
    screen.window->run_until_idle();
    EXPECT_EQ(screen.app->read(screen.read().chats[c.chat].composer).placeholder(), c.placeholder);
    // Only the composer's part of the dump goes into the golden, so changes elsewhere in the
    // window leave it valid. The blank after the id belongs to the search text, which keeps it
    // from matching a longer id that merely begins the same way.
    const std::string composer = testing::dump_subtree(screen.window->dump(), "div#composer ");
    // An absent composer stops the test here and prints the whole dump, instead of comparing an
    // empty text with the golden.
    ASSERT_FALSE(composer.empty()) << screen.window->dump();
    quirn::TestWindow::expect_golden(c.golden, composer);
  }
}

TEST(ComposerGoldens, RoundIconButtonAndCaptionLabel) {
  quirn::TestWindow w({200, 100}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::AnyElement(quirn::div()
                                 .flex()
                                 .flex_col()
                                 .items_start()
                                 .child(round_icon_button("reactions-more", "Все реакции").child(quirn::text("+")))
                                 .child(caption_label("Частые контакты")));
  });
  quirn::GoldenLog log;
  log.add("at rest", w.dump());
  // The button is the first child in the top left corner, so the point (16, 16) lies on it. The
  // pointer moves there before it presses, which lets the hovered and the pressed look be logged
  // apart.
  w.mouse_move({16, 16});
  log.add("hovered: white at 6 %", w.dump());
  w.mouse_down({16, 16});
  log.add("pressed: white at 10 %", w.dump());
  // Released first, so the accessibility dump is not taken in the pressed state.
  w.mouse_up({16, 16});
  log.add("accessibility", w.dump_accessibility());
  // All four dumps share one golden, so their order and titles are part of what is compared.
  quirn::TestWindow::expect_golden("round_icon_button_caption_label", log.text());
}

TEST(MenuElements, EaseOutCubic) {
  // The values fit 1 - (1 - p)^3: for p = 0.5 that is 1 - 0.125 = 0.875. The ends must map to
  // themselves, or an animation would start or stop with a jump.
  for (const auto& [progress, eased] : {std::pair{0.0F, 0.0F}, std::pair{0.5F, 0.875F}, std::pair{1.0F, 1.0F}}) {
    EXPECT_FLOAT_EQ(ease_out_cubic(progress), eased) << progress;
  }
}

// --- Forwards to the root view ---

TEST(ElementForwards, AForwardRunsItsStepOnceWhileTheViewLivesAndNeverAfter) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  auto view = app->new_entity<ChatPreview>([](ViewContext&) { return offline_view(); });
  // A downgraded handle does not keep the view alive, which is what the last part of the test
  // relies on.
  const RootViewHandle handle = view.downgrade();
  int runs = 0;
  // The step runs before the call returns: the counter is checked at once, without running the
  // platform.
  forward_to_view(handle, app.get(), [&](ChatPreview&, ViewContext&) { ++runs; });
  EXPECT_EQ(runs, 1);
  // With a null app the step is dropped, although the view still lives.
  forward_to_view(handle, nullptr, [&](ChatPreview&, ViewContext&) { ++runs; });
  EXPECT_EQ(runs, 1);
  // Overwrites the only strong handle with an empty one. The platform then runs until idle, so
  // that the app can release the view before the last forward.
  view = quirn::Entity<ChatPreview>();
  platform->run_until_idle();
  forward_to_view(handle, app.get(), [&](ChatPreview&, ViewContext&) { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(ElementForwards, AMessageLinkOpensAWebAddressButAMentionNever) {
  Screen screen;
  std::vector<std::string> opened;
  // Collects the addresses in a list, so the test sees exactly what would have been opened.
  ui::install_url_opener(*screen.app, [&](std::string_view url) { opened.emplace_back(url); });
  const ui::LinkHandler handler = message_link_handler(screen.view.downgrade(), 1);
  screen.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
  handler("@maria_k", screen.window->cx());
  handler("https://example.com/page", screen.window->cx());
  // The local example has no session: the mention asks nothing.
  EXPECT_EQ(screen.read().message_tools->open_direct_conversation_requests, 0u);
  // Comparing the whole list proves two things: the web address arrived once, and the mention did
  // not reach the opener.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/page"});
}

// --- A mention click against the loopback service ---

using testing::ChainFixture;

// The identity takes the installation id from the connection itself, so the session matches the
// service it is attached to. A refused attachment ends in value() throwing, not in a test that
// runs on without a session.
client_core::session::Session issued_session(const ChainFixture& fx) {
  client_core::session::IssuedSession session;
  session.token = veska::Secret("token");
  const auto conn = fx.connection();
  session.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                                    conn.info.installation_id, conn.info.installation_id,
                                                    protocol::Uuid::parse(testing::k_session_id).value(), 100};
  return client_core::session::attach_session(conn, std::move(session)).value();
}

/// Signed in against the loopback service, one direct chat open, in a window.
struct MentionFixture {
  // Declared before the window, so it outlives it: the window is destroyed while the app, the
  // view's handle and the server still exist.
  ChainFixture fx;
  std::optional<quirn::TestWindow> window;

  MentionFixture() {
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    // The route must stand before the session starts, because the start sends a conversation
    // request of its own. It gets 404 here, and so does a mention until a test sets another
    // answer.
    fx.server->route("POST", "/api/v1/dm/conversations", {.status = 404, .chunks = {"{}"}});
    fx.write_last_origin_file(fx.origin());
    // The whole view (search field, message tools) in a window, as the program builds it.
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    args.online_setup.http_options.system_roots = false;
    // The fixture's own credential store is used, so the run does not depend on what the machine
    // has stored.
    args.online_setup.credentials = fx.store;
    // The arguments are captured by reference and moved from inside the builder, so it can make
    // the view only once, and the arguments are spent afterwards.
    window.emplace(quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& app) {
      fx.view = app.new_entity<ChatPreview>(
          [&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return *fx.view;
    }));
    fx.begin();
    // The session is handed over only when the connection has reached its first epoch and no
    // sign-in is running, so it cannot collide with the start.
    fx.run_until([](const OnlineState& s) { return s.session_epoch == 1 && !s.sign_in_in_flight; });
    fx.update([&](ChatPreview& view, ViewContext& cx) { online::accept_issued_session(view, cx, issued_session(fx)); });
    // The session's start ends with its conversation list.
    fx.run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    fx.update([](ChatPreview& view, ViewContext& cx) {
      // The test's chat takes the place of the signed-in list ("Избранное").
      view.chats.clear();
      view.direct_chats = {};
      ChatEntry entry;
      // The index given to the composer must be the one the entry gets when it is pushed. The list
      // has just been cleared, so that is 0.
      entry.composer = message_tools::composer::new_composer_input(view, 0, false, true, cx);
      entry.title = "Мария";
      entry.messages.push_back(ChatMessage{1, 0, "Спроси у @maria_k", "12:00", "Мария", false, false});
      entry.message_list = quirn::ListState(
          2, quirn::ListAlignment::Bottom, 300,
          [weak = cx.weak_entity()](std::size_t row, quirn::ElementContext& ecx) -> quirn::AnyElement {
            // The view owns the entry, the entry its list and the list this callback. A strong
            // handle in here would close a circle and keep the view alive for good, so a weak one
            // is raised for each row.
            const auto strong = weak.upgrade();
            // An empty element stands in for the row if the view is gone or there is no app to
            // update it through.
            if (!strong || ecx.app() == nullptr) return quirn::AnyElement();
            return ecx.app()->update_entity(*strong, [&](ChatPreview& self, ViewContext& vcx) {
              return render_history_row(self, 0, row, ecx, vcx);
            });
          });
      view.chats.push_back(std::move(entry));
      // Selected after the push, since index 0 must exist by then.
      reading::select_chat(view, 0, cx);
    });
    window->run_until_idle();
  }

  /// The link handler the chat's message texts carry, given `link`.
  void click_link(std::size_t chat, std::string_view link) {
    // Calls the handler directly, without finding the text on screen, so it also works while the
    // chat is not shown or is covered.
    message_link_handler(fx.view->downgrade(), chat)(link, window->cx());
  }
  // Counts the requests that mentions have started, not what reached the server. The conversation
  // request of the session's start is not in it: after one click this is 1 while the server has
  // seen 2.
  [[nodiscard]] std::uint64_t requests() const { return fx.read().message_tools->open_direct_conversation_requests; }
  /// A real click on "@maria_k" in the first message's bubble.
  void click_mention() {
    // Finds the text's box in the window's dump and clicks in it. A failed ASSERT leaves only this
    // method, so the calling test goes on and fails at its own checks.
    const std::string dump = window->dump();
    // The search begins at the message's bubble, so the same words drawn earlier in the dump are
    // not taken for it. The result is an offset into the dump, not the number of a line.
    const std::size_t line = dump.find("text \"Спроси у @maria_k", dump.find("div#message-1"));
    ASSERT_NE(line, std::string::npos) << dump;
    // Six characters, the word "text", a blank and the opening quote, are skipped so the search
    // starts inside the quoted text. The next quote followed by a blank ends it, and two further
    // on the numbers begin.
    const std::size_t numbers = dump.find("\" ", line + 6) + 2;
    float x = 0, y = 0, w = 0, h = 0;
    // The box is written as "x,y wxh": "10,20 240x16" gives x = 10, y = 20, w = 240 and h = 16.
    // Anything but four numbers read means that the dump looks different.
    ASSERT_EQ(std::sscanf(dump.c_str() + numbers, "%f,%f %fx%f", &x, &y, &w, &h), 4) << dump.substr(line, 80);
    // The mention fills characters 10 to 17 of 24, so its middle lies at 13/24 of the width. With
    // a width of 240 it spans 90 to 170 and the click lands at 130, which leaves room for uneven
    // letter widths.
    window->click({x + w * 13 / 24, y + h / 2});
  }
};

TEST(MentionClick, AMentionInTheOpenChatSendsOnePostByUserName) {
  MentionFixture m;
  // A real click on the mention in the message's bubble: its text is the
  // message and the room kept for the time, 24 characters in all, of which
  // the mention is the 10th to the 17th.
  const std::string dump = m.window->dump();
  const std::size_t line = dump.find("text \"Спроси у @maria_k", dump.find("div#message-1"));
  ASSERT_NE(line, std::string::npos) << dump;
  const std::size_t numbers = dump.find("\" ", line + 6) + 2;
  float x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(dump.c_str() + numbers, "%f,%f %fx%f", &x, &y, &w, &h), 4) << dump.substr(line, 80);
  m.window->click({x + w * 13 / 24, y + h / 2});
  // The counter rises during the click itself, so no waiting is needed here; the arrival at the
  // server is awaited below.
  EXPECT_EQ(m.requests(), 1u);
  // The server answers over a real connection, so the wait takes real time, and the app's pending
  // work is run on each pass to let the request go out.
  testing::wait_real(
      [&] {
        m.fx.platform->run_until_idle();
        // The start's own conversation, then the mention's.
        return m.fx.server->hits("POST", "/api/v1/dm/conversations") == 2;
      },
      "the conversation request");
  std::vector<std::string> bodies;
  for (const auto& request : m.fx.server->requests()) {
    if (request.method == "POST" && request.target == "/api/v1/dm/conversations") bodies.push_back(request.body);
  }
  // The order is part of the check: first the start's request by the account's own id, then the
  // mention's by user name, without the "@".
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"id":")" + std::string(testing::k_account) + R"("})",
                                              R"({"username":"maria_k"})"}));
}

TEST(MentionClick, AClickedMentionOpensThatPersonsConversation) {
  MentionFixture m;
  const std::string peer = "11111111-2222-4333-8444-555555555555";
  // Replaces the fixture's 404 before the click. The start's request has already been made, so
  // this answer is for the mention.
  m.fx.server->route("POST", "/api/v1/dm/conversations",
                     {.chunks = {R"({"id":")" + peer + ":" + std::string(testing::k_account) + R"(","peer_id":")" +
                                 peer + R"(","peer_username":"maria_k","peer_display_name":"Мария Котова"})"}});
  m.click_mention();
  testing::wait_real(
      [&] {
        m.fx.platform->run_until_idle();
        const ChatPreview& view = m.fx.read();
        // The fixture's chat has no direct part, so a selected chat that has one must be the newly
        // opened conversation. The selection is checked first because it may be empty.
        return view.selected_chat && view.chats[*view.selected_chat].direct.has_value();
      },
      "the mentioned person's conversation selected");
  // The selection changed outside a drawing pass, so the window is brought up to date before it is
  // dumped.
  m.window->run_until_idle();
  m.window->draw();
  const ChatPreview& view = m.fx.read();
  // The fixture's chat stays; the conversation is added beside it.
  EXPECT_EQ(view.chats.size(), 2u);
  EXPECT_EQ(view.chats[*view.selected_chat].title, "Мария Котова");
  EXPECT_EQ(view.chats[*view.selected_chat].direct->username, "maria_k");
  // The conversation pane now shows whom the user writes to.
  const std::string dump = m.window->dump();
  // The name is looked for from the header onwards, so a chat list row with the same name earlier
  // in the dump does not satisfy the check.
  const std::size_t header = dump.find("chat-title-name");
  ASSERT_NE(header, std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Мария Котова\"", header), std::string::npos) << dump.substr(header, 200);
}

TEST(MentionClick, AnAnswerBlockedEitherWayOrFailedLeavesTheOpenChat) {
  const protocol::Uuid peer = protocol::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
  struct Case {
    const char* name;
    std::optional<client_core::dm::ContactState> contact;
    bool peer_in_blocked_list;
    bool fails;
  };
  const Case cases[] = {
      {"blocked by the user", client_core::dm::ContactState::BlockedByYou, false, false},
      {"blocked by the peer", client_core::dm::ContactState::BlockedByPeer, false, false},
      {"in the blocked people", std::nullopt, true, false},
      {"a refused request", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MentionFixture m;
    // The answer is handed over directly, without a request, so each case fixes exactly what comes
    // back.
    m.fx.update([&](ChatPreview& view, ViewContext& cx) {
      // Here the answer says nothing about blocking; the view's own list of blocked people has to
      // be enough to refuse it.
      if (c.peer_in_blocked_list) view.direct_chats.blocked_peers.emplace(peer, "Мария Котова");
      // Typed as expected, not deduced from the conversation, so that the failing case can replace
      // the value with an error.
      std::expected<client_core::dm::Conversation, client_core::ClientError> answer = client_core::dm::Conversation{
          protocol::DmKey::create(peer, own).value(), peer, "maria_k", "Мария Котова", std::nullopt, c.contact};
      if (c.fails) answer = std::unexpected(client_core::ClientError::status(404));
      apply_mention_conversation(view, std::move(answer), cx);
    });
    const ChatPreview& view = m.fx.read();
    EXPECT_EQ(view.chats.size(), 1u);
    EXPECT_EQ(view.selected_chat, std::optional<std::size_t>(0));
    // A refused request must not end the session either.
    EXPECT_NE(view.online->session, nullptr);
  }
}

TEST(MentionClick, AMentionStartsNothingOutsideTheOpenChatOrBehindAModal) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> setup;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {"the open chat", nullptr, 1},
      {"another chat than the open one",
       [](ChatPreview& view, ViewContext& cx) {
         ChatEntry other;
         // The entry becomes the second chat, hence index 1. It has to be pushed before it is
         // selected.
         other.composer = message_tools::composer::new_composer_input(view, 1, false, true, cx);
         other.message_list = quirn::ListState(1, quirn::ListAlignment::Bottom, 300,
                                               [](std::size_t, quirn::ElementContext&) { return quirn::AnyElement(); });
         view.chats.push_back(std::move(other));
         reading::select_chat(view, 1, cx);
       },
       0},
      {"the settings open", [](ChatPreview& view, ViewContext& cx) { (void)testing::show_settings(view, cx); }, 0},
      {"a pushed profile card", [](ChatPreview& view, ViewContext&) { view.profile_stack.cards.emplace_back(); }, 0},
      {"signed out", [](ChatPreview& view, ViewContext&) { view.online->session.reset(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MentionFixture m;
    if (c.setup) m.fx.update([&](ChatPreview& view, ViewContext& cx) { c.setup(view, cx); });
    // The link belongs to chat 0 in every case. The handler is called directly because in most
    // cases the bubble could not be clicked on screen, and the refusal has to come from the
    // handler's own conditions.
    m.click_link(0, "@maria_k");
    EXPECT_EQ(m.requests(), c.requests);
  }
}

TEST(MentionClick, OnlyTheNewestMentionsAnswerForTheSameSelectionAndAccountApplies) {
  MentionFixture m;
  // Each click takes the next number, so the first mention is request 1 and the second is request
  // 2. Only the answer to 2 may still apply.
  m.click_link(0, "@maria_k");
  m.click_link(0, "@petr_ivanov");
  // Two quick clicks: two requests with consecutive numbers.
  EXPECT_EQ(m.requests(), 2u);
  testing::wait_real(
      [&] {
        m.fx.platform->run_until_idle();
        // The start's own conversation and the two mentions'.
        return m.fx.server->hits("POST", "/api/v1/dm/conversations") == 3;
      },
      "both conversation requests");
  const ChatPreview& view = m.fx.read();
  const auto account = view.online->session->account_key();
  // A copy that differs in its address alone: the same account id at another service counts as a
  // different account.
  auto other_account = account;
  other_account.base_url = "https://other.example/";
  struct Case {
    const char* name;
    std::uint64_t request;
    std::uint64_t generation;
    client_core::session::AccountKey account;
    bool current;
  };
  // The first case meets all three conditions, and each of the others breaks just one: the request
  // number, the selection's generation or the account. A failure thus points to the condition that
  // is not observed.
  const Case cases[] = {
      {"the newest request", 2, view.selection_generation, account, true},
      {"the older request", 1, view.selection_generation, account, false},
      {"another selection since", 2, view.selection_generation - 1, account, false},
      {"another account", 2, view.selection_generation, other_account, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mention_answer_current(view, c.request, c.generation, c.account), c.current);
  }
}

}  // namespace composer_test
}  // namespace veska::desktop::chat_preview
