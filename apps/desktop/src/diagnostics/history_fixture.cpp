// The history-load mode: community 0's second room filled with 100 000
// messages, drafts in chats 1 and 6, and the stability panel whose buttons
// jump through the long history and start the switching check.

#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/text_input.hpp"
#include "chat_preview/view_buttons.hpp"

namespace veska::desktop::diagnostics {

namespace {

using chat_preview::ChatMessage;
using chat_preview::ChatPreview;
using chat_preview::ViewContext;

/// The personal draft of chat 1 and the length of chat 6's long one.
constexpr std::string_view k_personal_draft = "Черновик личной беседы \U0001F469\U0001F3FD\u200D\U0001F4BB";
constexpr std::size_t k_long_draft_bytes = 16'384;

/// The text of message `n` (1-based) of the fixture, one of four kinds.
std::string fixture_text(std::size_t k) {
  // The index counts from 0 and the shown number from 1: `k` = 0 gives "Сообщение 1." and takes
  // the first of the four kinds.
  std::string text = "Сообщение " + std::to_string(k + 1) + ". ";
  switch (k % 4) {
    case 0: text += "Привет! Встречаемся вечером?"; break;
    case 1: text += "English and русский текст \U0001F469\U0001F3FD\u200D\U0001F4BB — проверяем длинную историю."; break;
    case 2: text += "План встречи:\nОбсудить идеи.\nПодготовить материалы.\nДоговориться о времени."; break;
    // The remainder 3 falls here: one sentence repeated eight times makes a single long paragraph
    // without line feeds, where the kind before it has short lines of its own.
    default:
      for (int i = 0; i < 8; ++i) text += "Важная подробность для разговора. ";
      break;
  }
  return text;
}

/// The first room of community 0 whose index in it is 1; none stops.
std::size_t find_fixture_room(const ChatPreview& view) {
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    // A chat without a room fails the first test and is passed over, so the result is a position
    // in `view.chats`, not the room's number in its community.
    const auto& room = view.chats[chat].room;
    if (room && room->community == 0 && room->room == 1) return chat;
  }
  quirn::fatal("history fixture room");
}

// Each "ABя " is five bytes, since the Cyrillic letter takes two: 3276 × 5 = 16 380, and the
// closing "text" brings it to 16 384. Changing either part means working out the count again, or
// the check below ends the program.
std::string long_draft() {
  std::string text;
  text.reserve(k_long_draft_bytes);
  for (int i = 0; i < 3276; ++i) text += "ABя ";
  text += "text";
  if (text.size() != k_long_draft_bytes) quirn::fatal("assertion failed: long draft is 16384 bytes");
  return text;
}

// Puts `text` into the chat's own composer field as an edit at its selection, so whatever the
// field already holds outside the selection stays. A chat index past the list ends the program
// with the index in the message.
void insert_draft(ChatPreview& view, std::size_t chat, std::string_view text, ViewContext& cx) {
  if (chat >= view.chats.size()) quirn::fatal("history fixture: index out of bounds: chat ", std::to_string(chat));
  cx.update_entity(chat_preview::message_tools::composer::chat_composer_input(view, chat),
                   [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
                     input.replace_selection(text, ui::InputWindow{}, icx);
                   });
}

/// The jump buttons' shared step: the room selected, `item` at the top.
void jump_to(ChatPreview& view, std::size_t item, ViewContext& cx) {
  // The step does nothing before the fixture is loaded or while its `running` flag is set; the
  // panel hands the same flag to its buttons.
  if (!view.diagnostics.fixture || view.diagnostics.fixture->running) return;
  const std::size_t room = view.diagnostics.fixture->room_index;
  // The index was stored when the fixture was loaded, so it is checked against the chats as they
  // are now.
  if (room >= view.chats.size()) return;
  // The room is selected before its list is touched, and the reference to the list is taken only
  // afterwards, so it refers to the list as the selection left it.
  chat_preview::reading::select_chat(view, room, cx);
  quirn::ListState& list = view.chats[room].message_list;
  // The list has one item more than there are messages. With 100 000 messages the count is 100
  // 001, and the jump to the end asks for item 100 000, the last one; the clamp matters if the
  // list is shorter than that.
  list.scroll_to_item(std::min(list.item_count(), item));
  cx.notify();
}

}  // namespace

// Ids are drawn from the caller's counter, which is left past the last one used, so a message
// numbered from it later cannot repeat an id of the fixture.
std::vector<ChatMessage> build_fixture_messages(std::uint64_t& next_id, std::string_view peer) {
  std::vector<ChatMessage> messages;
  messages.reserve(k_fixture_messages);
  for (std::size_t k = 0; k < k_fixture_messages; ++k) {
    // Every third message, beginning with the first, is the user's own: indices 0, 3, 6 and so on.
    // The author's name and the outgoing flag both follow from this one value and cannot disagree.
    const bool own = k % 3 == 0;
    messages.push_back(ChatMessage{.id = next_id++,
                                   .text = fixture_text(k),
                                   .time_label = "12:34",
                                   .author = std::string(own ? chat_preview::k_own_example_name : peer),
                                   .outgoing = own});
  }
  return messages;
}

// Fills the room, then the two drafts, then the diagnostics state, and selects the room last, when
// its messages, its list and the fixture are all in place. The messages the room held before are
// replaced, not added to.
void load_history_fixture(ChatPreview& view, ViewContext& cx) {
  const std::size_t room = find_fixture_room(view);
  view.chats[room].messages = build_fixture_messages(view.next_local_message_id, chat_preview::k_contact_a);
  // The item count must stay in step with the messages set above: it is their number plus one, and
  // the jump to the end relies on that.
  view.chats[room].message_list = chat_preview::direct_chats::new_message_list(view, room, k_fixture_messages + 1, cx);
  view.chats[room].may_write = false;
  insert_draft(view, 1, k_personal_draft, cx);
  insert_draft(view, 6, long_draft(), cx);
  HistoryFixture fixture;
  // The time is read from the foreground executor's clock, so a later duration has to be measured
  // against the same clock.
  fixture.started = cx.app().foreground_executor().now();
  fixture.status = "Нагрузка: 100 000 сообщений · временные данные";
  // Kept so that the jumps need not search the chats for the room again.
  fixture.room_index = room;
  view.diagnostics.fixture = std::move(fixture);
  chat_preview::reading::select_chat(view, room, cx);
  cx.notify();
}

void history_fixture_to_start(ChatPreview& view, ViewContext& cx) { jump_to(view, 0, cx); }
void history_fixture_to_middle(ChatPreview& view, ViewContext& cx) { jump_to(view, k_probe_start_item, cx); }
// The number of messages is also the index of the list's last item, because of the one item beyond
// the messages.
void history_fixture_to_end(ChatPreview& view, ViewContext& cx) { jump_to(view, k_fixture_messages, cx); }

// Gives nothing until the fixture is loaded, so a caller can ask on each render. The panel is
// built anew from the fixture's present status and `running` flag.
std::optional<quirn::AnyElement> render_stability_panel(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.diagnostics.fixture) return std::nullopt;
  const HistoryFixture& fixture = *view.diagnostics.fixture;
  // The buttons get a weak handle, so a click handler that outlives the view does not keep it
  // alive.
  const auto handle = cx.weak_entity();
  // One button: its element id, its label and a plain function taking the view and its context,
  // the shape the jump functions above have.
  struct Jump {
    const char* id;
    const char* label;
    void (*step)(ChatPreview&, ViewContext&);
  };
  const Jump buttons[] = {
      {"probe-top", "В начало", &history_fixture_to_start},
      {"probe-middle", "К середине", &history_fixture_to_middle},
      {"probe-end", "В конец", &history_fixture_to_end},
      {"probe-cycle", "120 переключений", &start_history_switch_check},
  };
  auto row = quirn::div().flex().flex_row().flex_wrap().gap(6);
  for (const Jump& jump : buttons) {
    row.child(chat_preview::text_button(jump.id, jump.label, chat_preview::view_click(handle, jump.step),
                                        fixture.running)
                  .render(ecx));
  }
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Group;
  node.name = "Проверка стабильности";
  // The panel is placed absolutely, 56 from the top and 16 from the right, so it takes no room in
  // the layout around it. Its status line gives the same string to the accessibility node and to
  // the visible text.
  return quirn::AnyElement(quirn::div()
                               .id("history-probe-tools")
                               .accessibility(std::move(node))
                               .absolute()
                               .top(56)
                               .right(16)
                               .w(360)
                               .p(10)
                               .rounded(10)
                               .flex()
                               .flex_col()
                               .gap(6)
                               .bg(quirn::rgb(theme::k_raised))
                               .border(1)
                               .border_color(quirn::rgb(theme::k_focus))
                               .child(quirn::div()
                                          .font_weight(quirn::FontWeight::Semibold)
                                          .child(quirn::text("Проверка стабильности")))
                               .child(std::move(row))
                               .child(quirn::div()
                                          .id("history-probe-status")
                                          .accessibility(quirn::AccessibilityRole::Status, fixture.status)
                                          .text_size(12)
                                          .text_color(quirn::rgb(theme::k_muted_text))
                                          .child(quirn::text(fixture.status))));
}

}  // namespace veska::desktop::diagnostics
