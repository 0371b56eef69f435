/*
 * Checks the message composer on two levels: helper functions called with plain values, and whole
 * composers drawn in a test window and pressed like a user would. Most window tests share one
 * harness, which carries settings into the render callback and brings counts back out of it. The
 * window keeps a reference to that harness, so the harness has to outlive it. Presses are aimed by
 * reading an element's bounds from the window's text dump, while drawings and the screen reader's
 * view are compared with named golden files.
 */
#include "veska/ui/composer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/text_input_element.hpp"
#include "dump_bounds.hpp"

namespace veska::ui {
namespace {

using testing::bounds_of;
using testing::centre;

TEST(Composer, SendIsEnabledOnlyWithSomethingToSend) {
  struct Case {
    bool blank, composing, disabled, attachments, want_disabled;
  };
  const Case cases[] = {
      {true, false, false, false, true},   // nothing to send
      {true, false, false, true, false},   // attachments alone
      {false, false, false, false, false},  // text
      {false, false, true, false, true},   // disabled wins
      {true, false, true, true, true},
      {false, true, false, false, true},   // composing
      {true, true, false, true, true},
  };
  for (const auto& c : cases) {
    // Only blank and composing vary in the first argument; its last two fields stay false and
    // empty, so these rows say nothing about them.
    EXPECT_EQ(composer_send_disabled({c.blank, c.composing, false, std::nullopt}, c.disabled, c.attachments),
              c.want_disabled)
        << c.blank << c.composing << c.disabled << c.attachments;
  }
  struct Height {
    std::optional<float> painted;
    float extra, padding;
  };
  // The rows fit a 20 px base height: 60 painted gives 40 extra and a padding of 24 + 40 = 64. A
  // height below the base gives 0 rather than -8, and so does no painted height yet.
  for (const auto& c : {Height{std::nullopt, 0, 24}, Height{20, 0, 24}, Height{12, 0, 24}, Height{60, 40, 64}}) {
    EXPECT_EQ(composer_extra_height(c.painted), c.extra);
    EXPECT_EQ(emoji_menu_padding(c.extra), c.padding);
  }
}

// F10 counts only with Shift and without Control or Alt, while the two menu keys count in the rows
// here whatever modifiers are held.
TEST(Composer, ContextMenuKeys) {
  struct Case {
    const char* key;
    quirn::Modifiers modifiers;
    bool want;
  };
  const Case cases[] = {
      {"f10", {.shift = true}, true},
      {"f10", {.control = true, .shift = true}, false},
      {"f10", {.alt = true, .shift = true}, false},
      {"f10", {}, false},
      {"menu", {}, true},
      {"menu", {.shift = true}, true},
      {"contextmenu", {}, true},
      {"contextmenu", {.control = true, .alt = true}, true},
  };
  for (const auto& c : cases) {
    quirn::KeyDownEvent e;
    e.key_press.key = c.key;
    e.key_press.modifiers = c.modifiers;
    EXPECT_EQ(is_input_context_menu_key(e), c.want) << c.key;
  }
}

// Settings and counters for one composer. The text, read_only and error are read once, when the
// input is created, so changing them after the window opens has no effect; the other settings are
// read again on each render.
struct Harness {
  std::string text;
  bool read_only = false;
  bool with_menu = true;
  bool with_attach = true;
  // These are views, so the strings behind them must live as long as the window can render. The
  // tests pass literals.
  std::optional<std::string_view> attach_unavailable;
  std::optional<std::string_view> emoji_unavailable;
  std::optional<std::string_view> send_unavailable;
  std::optional<std::string> error;

  // Empty until the first render creates the entity.
  std::optional<quirn::Entity<TextInput>> input;
  int submitted = 0;
  int menus = 0;
  int attaches = 0;
};

// Opens a window that renders a composer from the harness. The subscription is handed out through
// keep so that it lives on after this function returns.
quirn::TestWindow open_composer(Harness& h, std::optional<quirn::Subscription>& keep) {
  quirn::TestWindow w({480, 200}, 1, [&h](quirn::ElementContext& cx) -> quirn::AnyElement {
    auto& input = h.input;
    // The entity is made on the first render, where an app is at hand, and reused afterwards.
    // Making a new one on each render would lose the typed text and leave the subscription below
    // on an old input.
    if (!input) {
      input = cx.app()->new_entity<TextInput>([&](quirn::Context<TextInput>&) {
        return TextInput::new_message_input("message", "Сообщение").with_text(h.text).read_only(h.read_only);
      });
      cx.app()->update_entity(*input, [&](TextInput& s, TextInput::Cx&) { s.set_error_text(h.error); });
    }
    // The composer itself is built afresh and consumed by each render; what must last lives in the
    // input entity and the harness.
    Composer c(*input);
    // Leaving the handler unset is what makes the attach button unavailable, so there is no
    // separate flag for it.
    if (h.with_attach) c.on_attach = [&h](const quirn::ClickEvent&, quirn::ElementContext&) { ++h.attaches; };
    c.attach_unavailable_text = h.attach_unavailable;
    c.emoji_unavailable_text = h.emoji_unavailable;
    c.send_unavailable_text = h.send_unavailable;
    if (h.with_menu) {
      c.on_input_context_menu = [&h](const quirn::Entity<TextInput>&, quirn::Point, quirn::ElementContext&) {
        ++h.menus;
      };
    }
    return std::move(c).render(cx);
  });
  // Dereferencing the input relies on the window having rendered once by now, since only the
  // render callback fills it.
  keep = w.app().subscribe(*h.input, [&h](const quirn::Entity<TextInput>&, const TextInputEvent& e, quirn::App&) {
    if (e == TextInputEvent::Submitted) ++h.submitted;
  });
  return w;
}

TEST(Composer, SendSubmitsThroughTheInputOnce) {
  struct Case {
    const char* text;
    int want;
  };
  // The second text is not empty but holds only white space, which must count as nothing to send:
  // the press on the button then submits 0 times.
  for (const auto& c : {Case{"привет", 1}, Case{" \n ", 0}}) {
    Harness h;
    h.text = c.text;
    std::optional<quirn::Subscription> keep;
    auto w = open_composer(h, keep);
    w.click(centre(bounds_of(w.dump(), "send")));
    // Lets pending work finish before counting, so that a late second submission would show up as
    // 2.
    w.run_until_idle();
    EXPECT_EQ(h.submitted, c.want) << c.text;
    // Sending (or pressing the disabled button on the card) leaves the keyboard in the input.
    EXPECT_TRUE(w.is_focused(text_input_focus_handle(w.app(), *h.input))) << c.text;
  }
}

TEST(Composer, APressOnTheCardFocusesAnEditableInput) {
  for (const bool read_only : {false, true}) {
    Harness h;
    h.read_only = read_only;
    std::optional<quirn::Subscription> keep;
    auto w = open_composer(h, keep);
    const quirn::Bounds card = bounds_of(w.dump(), "composer-card");
    // The point is 4 px inside the card's top-left corner, so that the press hits the card itself
    // and not a control in it. Only an editable input may take the focus from it.
    w.click({card.origin.x + 4, card.origin.y + 4});
    EXPECT_EQ(w.is_focused(text_input_focus_handle(w.app(), *h.input)), !read_only);
  }
}

TEST(Composer, WithoutAnAttachHandlerTheButtonIsUnavailableWithTheOwnersText) {
  // The screen reader's view of the attach button: disabled with the
  // default or the owner's text as its description, or enabled without one.
  struct Case {
    bool with_attach;
    std::optional<std::string_view> text;
    const char* golden;
  };
  // The last row gives both a handler and a text: the handler wins and the text must not appear.
  const Case cases[] = {
      {false, std::nullopt, "composer_attach_unavailable_a11y"},
      {false, "Скоро", "composer_attach_unavailable_owner_text_a11y"},
      {true, "Скоро", "composer_attach_available_a11y"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.with_attach = c.with_attach;
    h.attach_unavailable = c.text;
    std::optional<quirn::Subscription> keep;
    auto w = open_composer(h, keep);
    quirn::TestWindow::expect_golden(c.golden, w.dump_accessibility());
    w.click(centre(bounds_of(w.dump(), "attachment")));
    // A press on the unavailable button must not reach any handler, hence 0.
    EXPECT_EQ(h.attaches, c.with_attach ? 1 : 0);
  }
}

TEST(Composer, TheOwnersTextsDescribeTheDisabledEmojiAndSendButtons) {
  // The description line of each button in the screen reader's view.
  const auto description = [](const std::string& dump, std::string_view id) {
    const std::size_t at = dump.find("automation-id=\"" + std::string(id) + "\"");
    // A marker instead of an empty string, so that a missing button cannot pass for one without a
    // description.
    if (at == std::string::npos) return std::string("(no button)");
    // On the first line rfind finds nothing and returns npos; adding 1 wraps it to 0, the start of
    // the dump.
    const std::size_t line = dump.rfind('\n', at) + 1;
    const std::size_t from = dump.find("description=\"", line);
    // A description found past the id belongs to something later in the dump. This relies on the
    // description being written before the id on a line.
    if (from == std::string::npos || from > at) return std::string();
    // 13 is the length of the searched text up to and including its opening quote. With a match at
    // 0 and the closing quote at 15, the result is 15 - 13 = 2 characters.
    return dump.substr(from + 13, dump.find('"', from + 13) - from - 13);
  };
  struct Case {
    const char* text;
    std::optional<std::string_view> emoji;
    std::optional<std::string_view> send;
    std::string want_emoji;
    std::string want_send;
  };
  // The emoji button stays disabled in these rows even with text typed, as the harness gives it no
  // menu; only the send button changes state.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::string(k_unavailable_text), std::string(k_unavailable_text)},
      {"", "Пока недоступно", "Введите сообщение", "Пока недоступно", "Введите сообщение"},
      // An enabled send button has no description.
      {"привет", "Пока недоступно", "Введите сообщение", "Пока недоступно", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    h.text = c.text;
    h.emoji_unavailable = c.emoji;
    h.send_unavailable = c.send;
    std::optional<quirn::Subscription> keep;
    auto w = open_composer(h, keep);
    const std::string dump = w.dump_accessibility();
    EXPECT_EQ(description(dump, "emoji"), c.want_emoji) << dump;
    EXPECT_EQ(description(dump, "send"), c.want_send) << dump;
  }
}

TEST(Composer, GoldenWithMenusAndError) {
  // Shared ownership lets the render callback keep the same input between renders without a
  // harness.
  auto input = std::make_shared<std::optional<quirn::Entity<TextInput>>>();
  quirn::TestWindow w({480, 300}, 1, [input](quirn::ElementContext& cx) -> quirn::AnyElement {
    if (!*input) {
      *input = cx.app()->new_entity<TextInput>([](quirn::Context<TextInput>&) {
        return TextInput::new_message_input("message", "Сообщение").with_text("Привет");
      });
      cx.app()->update_entity(**input, [](TextInput& s, TextInput::Cx&) { s.set_error_text("Не отправлено"); });
    }
    Composer c = Composer(**input).schedule_send_mode();
    // Plain boxes of fixed size fill the owner's slots, so the golden files depend on the
    // composer's own layout and not on real contents.
    c.header = quirn::AnyElement(quirn::div().id("reply").h(16));
    c.emoji_menu = quirn::AnyElement(quirn::div().id("emoji-grid").w(200).h(100));
    c.trailing_first = quirn::AnyElement(quirn::div().id("format").size(32));
    c.emoji_open = true;
    return quirn::AnyElement(quirn::div().pt(150).child(std::move(c)));
  });
  quirn::TestWindow::expect_golden("composer_menus_error", w.dump());
  quirn::TestWindow::expect_golden("composer_menus_error_a11y", w.dump_accessibility());
}

TEST(Composer, InputContextMenuAndError) {
  struct Case {
    bool read_only;
    std::optional<std::string> error;
    int want_menus;
    const char* golden;
  };
  for (const auto& c : {Case{false, "Сообщение слишком длинное", 1, "composer_input_error"},
                        Case{true, std::nullopt, 0, "composer_input_read_only"}}) {
    Harness h;
    h.text = "hi";
    h.read_only = c.read_only;
    h.error = c.error;
    std::optional<quirn::Subscription> keep;
    auto w = open_composer(h, keep);
    // Taken before the presses, so the golden file shows the composer at rest; the same dump also
    // supplies the bounds for both presses.
    const std::string dump = w.dump();
    w.mouse_down(centre(bounds_of(dump, "composer-input")), quirn::MouseButton::Right);
    EXPECT_EQ(h.menus, c.want_menus);
    // The error shows once, as the composer's own line; a read-only input has none.
    quirn::TestWindow::expect_golden(c.golden, dump);
    // The attachment button works with its callback.
    w.click(centre(bounds_of(dump, "attachment")));
    // Expected in both rows: a read-only input suppresses the context menu but not attaching.
    EXPECT_EQ(h.attaches, 1);
  }
}

}  // namespace
}  // namespace veska::ui
