// The profile editor's page of the settings window in the local example:
// the form's names and rows, the field pages with their save rule and the
// about counter, the featured servers chooser's limit, the birthday wheels
// (rows, keys, wheel, clicks, the saved notation), and goldens.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "dump_support.hpp"
#include "profiles/profile_page_support.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::profile_editor_view_test {
namespace {

using namespace profiles;
using profile_pages::Page;
using profile_pages::shape_profile;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using veska::desktop::chat_preview::testing::dump_subtree;

// Drives the profile editor through a headless window and checks what is drawn, what the editor
// holds and where the focus lies. A test builds a Page over a sample profile, changes the view in
// an update or by clicks and keys, draws, and then looks for element ids and quoted texts in the
// dump. A dump is a snapshot, so it has to be taken again after a change, while the editor's state
// is read straight from the view. The birthday wheel tests use Wheels, a Page already standing on
// the birthday page.
constexpr std::uint8_t k_editor_page = settings::k_profile_editor_page;

// Refers to the editor inside the view, not to a copy, so a later call sees the latest state
// without a draw. The dereference is unchecked: the editor must have been built.
const ProfileEditor& editor(const Page& page) { return *page.read().profiles->editor; }

// Opens the page directly, without clicking its row, and draws so that its elements are in place
// before a test focuses or clicks them.
void open(Page& page, ProfilePage which) {
  page.update([&](ChatPreview& v, ViewContext& cx) { open_page(v, which, cx); });
  page.draw();
}

// The space after the id ends it: without it, "birthday-value-1" would also match
// "birthday-value-10".
bool has(const std::string& dump, const std::string& id) { return dump.find("div#" + id + " ") != std::string::npos; }

TEST(ProfileEditorView, TheOwnProfilePagesEditorIsTheStatusBlockAlone) {
  Page page([](ChatPreview& v) { shape_profile(v); });
  page.update([](ChatPreview& v, ViewContext& cx) {
    // The flag is set by hand, so the busy text shows with no upload running.
    v.profiles->editor->avatar_busy = true;
    cx.notify();
  });
  const std::string dump = page.draw();
  EXPECT_NE(dump.find("\"Обновляем фото…\""), std::string::npos) << dump;
  EXPECT_FALSE(has(dump, "profile-editor"));
  EXPECT_FALSE(has(dump, "profile-form-scroll"));
}

TEST(ProfileEditorView, TheFormNamesTheProfileAndItsRowsOpenTheirPages) {
  Page page(
      [](ChatPreview& v) {
        shape_profile(v);
        // shape_profile has just filled both names, so they are cleared after it; the other order
        // would undo this.
        v.profiles->preview_profile->first_name.clear();
        v.profiles->preview_profile->last_name.clear();
      },
      k_editor_page);
  const std::string dump = page.draw();
  ASSERT_TRUE(has(dump, "profile-editor")) << dump;
  // Without names the user name stands in, without "@", in the header and the row.
  EXPECT_NE(dump_subtree(dump, "div#profile-value-Имя и фамилия ").find("\"alexey\""), std::string::npos);
  // The user name has its "@" in its own row, while the name row above shows it bare.
  EXPECT_NE(dump_subtree(dump, "div#profile-value-Имя пользователя ").find("\"@alexey\""), std::string::npos);
  EXPECT_FALSE(has(dump, "profile-email-toggle")) << "the local example moves no e-mail";
  EXPECT_FALSE(has(dump, "choose-profile-servers")) << "nor features servers";
  // A row's element id is its caption, so one string serves to click the row and to check the
  // heading.
  struct Case {
    const char* row;
    ProfilePage page;
    /// The field that takes what is typed the moment the page opens.
    std::optional<ProfileField> typed_into;
  };
  for (const Case c : {Case{"Имя и фамилия", ProfilePage::Name, ProfileField::FirstName},
                       Case{"Имя пользователя", ProfilePage::Username, ProfileField::Username},
                       Case{"О себе", ProfilePage::About, ProfileField::About},
                       Case{"Дата рождения", ProfilePage::Birthday, std::nullopt}}) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(page.click(c.row));
    EXPECT_EQ(editor(page).current_page, c.page);
    // The birthday page has wheels and no text to type into, so its case holds nullopt and skips
    // this part.
    if (c.typed_into) {
      // Typed with no click into the page first.
      page.window->type_text("q");
      page.draw();
      // Inputs are indexed by the field's enum value. A slot may be empty, hence the assert before
      // it is dereferenced.
      const auto& input = editor(page).inputs[static_cast<std::size_t>(*c.typed_into)];
      ASSERT_TRUE(input.has_value());
      // Only the end is compared, as the field may already hold text: "alexey" becomes "alexeyq",
      // while the cleared first name becomes "q".
      EXPECT_TRUE(page.app->read(*input).text().ends_with("q")) << page.app->read(*input).text();
    }
    const std::string shown = page.draw();
    EXPECT_NE(dump_subtree(shown, "div#settings-heading ").find("\"" + std::string(c.row) + "\""), std::string::npos)
        << "the heading reads the page's caption";
    EXPECT_FALSE(has(shown, "settings-back")) << "the page has its own way back";
    // Cancel leads back to the form, where the next round clicks its row.
    ASSERT_TRUE(page.click("profile-cancel"));
    EXPECT_FALSE(editor(page).current_page.has_value());
  }
}

// The saved user name is "alexey", and a change counts only when the text differs from it and also
// passes the field's rule: "alexey_p" does both, "al" differs but is too short.
TEST(ProfileEditorView, SaveIsOfferedOnlyForARealValidChange) {
  Page page(shape_profile, k_editor_page);
  open(page, ProfilePage::Username);
  // Replaces the field's whole text and reports whether there is now something to save, so the
  // calls below don't build on one another.
  const auto edit = [&](ProfileField field, std::string text) {
    page.update([&](ChatPreview& v, ViewContext& cx) { edit_profile_field(v, field, std::move(text), cx); });
    page.draw();
    return page_has_change(page.read());
  };
  EXPECT_FALSE(page_has_change(page.read()));
  EXPECT_TRUE(edit(ProfileField::Username, "alexey_p"));
  EXPECT_FALSE(edit(ProfileField::Username, "alexey")) << "typed back to the saved name";
  EXPECT_FALSE(edit(ProfileField::Username, "  alexey ")) << "surrounding spaces alone";
  EXPECT_FALSE(edit(ProfileField::Username, "al")) << "a name that breaks its rule";
  // What the user types into the input reaches the editor.
  page.window->cx().focus(page.app->read(*editor(page).inputs[0]).focus_handle().value());
  // Selecting everything makes the typed name replace the old text instead of being added to it.
  page.window->keystroke("ctrl-a");
  page.window->type_text("alexey_k");
  page.draw();
  EXPECT_EQ(editor(page).typed[0], "alexey_k");
  EXPECT_TRUE(page_has_change(page.read()));
  // The accessibility dump writes "disabled" after a control's label, so this looks for a Save
  // button that is still shut.
  const std::string spoken = page.window->dump_accessibility();
  EXPECT_EQ(spoken.find("Сохранить\" disabled"), std::string::npos) << spoken;
}

TEST(ProfileEditorView, TheAboutCounterCountsUtf16Units) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // "ё" takes two bytes in UTF-8 but one UTF-16 unit, and the guitar is a single character above
  // U+FFFF that takes two, so "ёж🎸" gives 1 + 1 + 2 = 4.
  const Case cases[] = {{"", "0/140"}, {"ё", "1/140"}, {"🎸", "2/140"}, {std::string(140, 'a'), "140/140"},
                        {"ёж🎸", "4/140"}};
  Page page(shape_profile, k_editor_page);
  open(page, ProfilePage::About);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    page.update([&](ChatPreview& v, ViewContext& cx) { edit_profile_field(v, ProfileField::About, c.text, cx); });
    // The quotes belong to the search: without them "0/140" would also be found inside "140/140".
    EXPECT_NE(dump_subtree(page.draw(), "div#bio-counter ").find("\"" + c.shown + "\""), std::string::npos);
  }
}

TEST(ProfileEditorView, AKeyPastTheLengthSaysTheMaximumUntilTheNextChange) {
  struct Case {
    ProfilePage page;
    ProfileField field;
    std::size_t full;
    const char* shown;
  };
  const Case cases[] = {{ProfilePage::About, ProfileField::About, 140, "Максимум 140 символов"},
                        {ProfilePage::Name, ProfileField::FirstName, 50, "Максимум 50 символов"},
                        {ProfilePage::Username, ProfileField::Username, 32, "Максимум 32 символа"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A fresh page for each case, so no text or message is left over from the one before.
    Page page(shape_profile, k_editor_page);
    open(page, c.page);
    const auto index = static_cast<std::size_t>(c.field);
    // Filled through the editor exactly to the limit, so that the single key below is the first to
    // go over it.
    page.update([&](ChatPreview& v, ViewContext& cx) { edit_profile_field(v, c.field, std::string(c.full, 'a'), cx); });
    page.window->cx().focus(page.app->read(*editor(page).inputs[index]).focus_handle().value());
    // The caret goes behind the last letter with nothing selected, so "b" has to be an addition;
    // replacing a letter would not exceed the limit.
    page.window->keystroke("end");
    page.window->type_text("b");
    page.draw();
    EXPECT_EQ(editor(page).typed[index], std::string(c.full, 'a')) << "the refused key changed nothing";
    EXPECT_EQ(editor(page).field_errors[index], std::optional<std::string>(c.shown));
    // The message has to reach the input as well, not just the editor's own record.
    EXPECT_EQ(page.app->read(*editor(page).inputs[index]).error_text(), std::optional<std::string>(c.shown));
    // The next real change puts the field's own rule back.
    page.window->keystroke("backspace");
    page.draw();
    // Whatever the field's rule says about the text that is one letter shorter passes here, as
    // long as the limit's message is gone.
    EXPECT_NE(editor(page).field_errors[index], std::optional<std::string>(c.shown));
  }
}

TEST(ProfileEditorView, ThreeChosenServersShutTheOtherRowsButNotTheChosenOnes) {
  Page page(shape_profile, k_editor_page);
  // Seven zeros and one digit make the eight of the first group, so n must stay between 0 and 9
  // for the id to parse.
  const auto id = [](int n) { return "0000000" + std::to_string(n) + "-0000-4000-8000-000000000000"; };
  page.update([&](ChatPreview& v, ViewContext& cx) {
    open_page(v, ProfilePage::FeaturedServers, cx);
    ProfileEditor& e = *v.profiles->editor;
    // The list is put in place by hand as already loaded, so the chooser has rows without any
    // service.
    e.featured_options.state = FeaturedOptions::State::Loaded;
    for (int n = 1; n <= 4; ++n) e.featured_options.servers.push_back(profile_pages::server(id(n), "Сервер " + std::to_string(n)));
    // The order 3, 1, 2 differs from the list's order, so a chooser that sorted its choice would
    // fail the check after the removal.
    e.featured_choice = {*protocol::Uuid::parse(id(3)), *protocol::Uuid::parse(id(1)), *protocol::Uuid::parse(id(2))};
    cx.notify();
  });
  EXPECT_NE(dump_subtree(page.draw(), "div#profile-servers-limit ").find("\"Выбрано 3 из 3\""), std::string::npos);
  // The click itself succeeds, since the row is still drawn; it just must not change the choice.
  ASSERT_TRUE(page.click("feature-" + id(4)));
  EXPECT_EQ(editor(page).featured_choice->size(), 3U) << "a fourth is not added";
  ASSERT_TRUE(page.click("feature-" + id(1)));
  EXPECT_EQ(*editor(page).featured_choice,
            (std::vector{*protocol::Uuid::parse(id(3)), *protocol::Uuid::parse(id(2))}))
      << "the middle one goes, the others keep their order";
  EXPECT_TRUE(page_has_change(page.read()));
  // Two are left after the removal, so the row that was refused before is open again and its
  // server joins at the end: 3, 2, 4.
  ASSERT_TRUE(page.click("feature-" + id(4)));
  EXPECT_EQ(editor(page).featured_choice->back(), *protocol::Uuid::parse(id(4)));
}

TEST(ProfileEditorView, TheBirthdayPageWithoutItsWheelsStillHasItsFooter) {
  // The clear button depends on the saved birthday and not on the wheels, so a profile with one
  // and a profile without are both tried.
  for (const bool with_birthday : {true, false}) {
    SCOPED_TRACE(with_birthday);
    Page page(
        [&](ChatPreview& v) {
          shape_profile(v);
          if (!with_birthday) v.profiles->preview_profile->birthday.clear();
        },
        k_editor_page);
    open(page, ProfilePage::Birthday);
    // Drops the picker while the page stays open, so the page is drawn without it. With nothing
    // picked there is nothing to save either.
    page.update([](ChatPreview& v, ViewContext& cx) {
      v.profiles->editor->birthday_picker.reset();
      cx.notify();
    });
    const std::string dump = page.draw();
    EXPECT_FALSE(has(dump, "birthday-wheel-0"));
    EXPECT_TRUE(has(dump, "profile-cancel"));
    EXPECT_TRUE(has(dump, "profile-save"));
    EXPECT_FALSE(page_has_change(page.read()));
    EXPECT_EQ(has(dump, "clear-birthday"), with_birthday);
  }
}

// --- The wheels ---

/// Page 3's birthday page over a profile whose birthday input reads `typed`.
struct Wheels : Page {
  // The base constructor runs the lambda while `typed` is still alive, so the reference capture
  // holds. shape_profile sets a birthday of its own, so the given one must be written after it.
  explicit Wheels(std::string typed)
      : Page(
            [&](ChatPreview& v) {
              shape_profile(v);
              v.profiles->preview_profile->birthday = typed;
            },
            k_editor_page) {
    open(*this, ProfilePage::Birthday);
  }
  // Needs an open picker: saving the page drops it, after which this must not be called.
  [[nodiscard]] year_month_day picked() const { return editor(*this).birthday_picker->picked; }
  // Writes the date straight into the picker, past the clamping that steps go through, so the
  // caller has to give a real date no later than today.
  void set(year_month_day date) {
    update([&](ChatPreview& v, ViewContext& cx) {
      v.profiles->editor->birthday_picker->picked = date;
      cx.notify();
    });
    draw();
  }
  /// Which of the wheel's five rows hold a value, top to bottom ("x.x.." …).
  [[nodiscard]] std::string shown_rows(int column) {
    const std::string dump = draw();
    std::string rows;
    // The rows are numbered on through the wheels: days 0 to 4, months 5 to 9, years 10 to 14. The
    // third row of a wheel is the picked value, so "xxx.." means that nothing can follow it.
    for (int k = 0; k < 5; ++k) rows += has(dump, "birthday-value-" + std::to_string(column * 5 + k)) ? 'x' : '.';
    return rows;
  }
};

TEST(BirthdayWheels, OpensAtTheTypedDateOrTodayAndBlanksRowsPastEitherEnd) {
  Wheels probe("");
  // Read from a view, since the view's fixed clock decides what today is; the pages built below
  // run on the same clock.
  const year_month_day today = profile_today(probe.read());
  struct Case {
    std::string typed;
    year_month_day opens;
    std::string rows;  // the same on all three wheels
  };
  // At today the two lower rows are blank, as a later day, month or year would pass today. On the
  // first day of year 1 nothing comes before, so the two upper rows are blank instead. A text that
  // gives no acceptable date opens at today.
  const Case cases[] = {
      {"", today, "xxx.."},
      {"01.01.0001", year{1} / 1 / 1, "..xxx"},
      {"0001-01-01", year{1} / 1 / 1, "..xxx"},
      {"29.02.2000", year{2000} / 2 / 29, ""},
      {"29.02.2001", today, ""},        // no such day
      {"01.01.0000", today, ""},        // no year 0
      {"275760-01-01", today, ""},      // beyond four digits
      {"1.2.1990", today, ""},          // one-digit day and month
      {"2090-01-01", today, "xxx.."},  // later than today
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Wheels wheels(c.typed);
    EXPECT_EQ(wheels.picked(), c.opens);
    // An empty string leaves the rows unchecked: one string can't describe wheels that differ from
    // each other.
    if (c.rows.empty()) continue;
    for (int column = 0; column < 3; ++column) EXPECT_EQ(wheels.shown_rows(column), c.rows) << column;
  }
  EXPECT_TRUE(probe.window->is_focused(editor(probe).birthday_picker->column_focus[0])) << "the day wheel is focused";
}

TEST(BirthdayWheels, KeysStepTheFocusedWheelWithinTheMonthAndToday) {
  Wheels wheels("31.03.1990");
  const year_month_day today = profile_today(wheels.read());
  // Refers into the picker, so it can be used only as long as that picker stays in place.
  const auto& focus = editor(wheels).birthday_picker->column_focus;
  // March sits in the middle row, so the five rows run from two months before it to two after.
  const std::string months = dump_subtree(wheels.draw(), "div#birthday-wheel-1 ");
  for (const char* name : {"Январь", "Февраль", "Март", "Апрель", "Май"}) {
    EXPECT_NE(months.find(std::string("\"") + name + "\""), std::string::npos) << name << months;
  }
  wheels.window->cx().focus(focus[1]);
  wheels.draw();
  // "up" goes one month back from 31 March, and as 1990 is no leap year the 31st becomes the 28th.
  wheels.window->keystroke("up");
  wheels.draw();
  EXPECT_EQ(wheels.picked(), year{1990} / 2 / 28) << "the day is capped by February";
  // Five years before today, "pagedown" on the year wheel stops at today,
  // the month and day lowered to it.
  wheels.set(year{static_cast<int>(today.year()) - 5} / 12 / 31);
  wheels.window->cx().focus(focus[2]);
  wheels.draw();
  // Sent with Shift. The jump passes today even from five years back, so the result is today
  // itself; starting on 31 December, the month and day can only stay or come down.
  wheels.window->keystroke("shift-pagedown");
  wheels.draw();
  EXPECT_EQ(wheels.picked(), today);
  // Other keys pass on.
  wheels.window->keystroke("left");
  EXPECT_EQ(wheels.picked(), today);
}

TEST(BirthdayWheels, TheMouseWheelKeepsPartStepsUntilTheDirectionTurns) {
  Wheels wheels("15.06.1990");
  // Hands the event straight to the column, so the pixels are exact. The call must return true
  // even when they add up to less than a step and the date stays.
  const auto scroll = [&](int column, float pixels, bool shift = false) {
    wheels.update([&](ChatPreview& v, ViewContext& cx) {
      quirn::ScrollWheelEvent event;
      event.delta = quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, pixels}};
      event.modifiers.shift = shift;
      EXPECT_TRUE(scroll_birthday_column(v, static_cast<std::uint8_t>(column), event, cx));
    });
    return wheels.picked();
  };
  // A step is 32 pixels, so 20 / 32 = 0.625, and positive pixels go back in time.
  EXPECT_EQ(scroll(0, 20), year{1990} / 6 / 15) << "0.625 of a step";
  EXPECT_EQ(scroll(0, 20), year{1990} / 6 / 14) << "1.25 steps: one back, 0.25 kept";
  // The remainder is kept in steps, negative for backwards: -0.625 - 0.625 = -1.25, of which one
  // whole step is spent.
  EXPECT_FLOAT_EQ(editor(wheels).birthday_picker->scroll_remainder[0], -0.25F);
  EXPECT_EQ(scroll(0, -20), year{1990} / 6 / 14) << "reversed: the remainder is dropped, 0.625 forward";
  // Had the old -0.25 been carried over, this would read 0.375.
  EXPECT_FLOAT_EQ(editor(wheels).birthday_picker->scroll_remainder[0], 0.625F);
  // -32 pixels are exactly one step forward, which Shift turns into ten years, 1990 to 2000.
  EXPECT_EQ(scroll(2, -32, true), year{2000} / 6 / 14) << "Shift moves the years by ten";
  EXPECT_EQ(scroll(1, -32, true), year{2000} / 7 / 14) << "and the months by one";
  // Through the window: the wheel over the day column moves it.
  const auto at = profile_pages::find_centre(wheels.draw(), "div#birthday-wheel-0 ");
  ASSERT_TRUE(at.has_value());
  // One line with a negative delta over the wheel's centre is one day forward, from the 14th to
  // the 15th.
  wheels.window->scroll(*at, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Lines, {0, -1}});
  wheels.draw();
  EXPECT_EQ(wheels.picked(), year{2000} / 7 / 15);
}

TEST(BirthdayWheels, AClickPicksItsRowAndSavingWritesTheDateAsTyped) {
  Wheels wheels("05.03.1990");
  // Row 10 is the first of the year wheel (2 * 5 + 0), two above the picked 1990, which gives
  // 1988.
  ASSERT_TRUE(wheels.click("birthday-value-10")) << "the year two rows above";
  EXPECT_EQ(wheels.picked(), year{1988} / 3 / 5);
  // The click moves the focus to its wheel as well; the page had opened with the day wheel
  // focused.
  EXPECT_TRUE(wheels.window->is_focused(editor(wheels).birthday_picker->column_focus[2]));
  // Row 1 is the second of the day wheel, one above the picked 5.
  ASSERT_TRUE(wheels.click("birthday-value-1"));
  EXPECT_EQ(wheels.picked(), year{1988} / 3 / 4);
  ASSERT_TRUE(wheels.click("profile-save"));
  // The date is stored day first and padded with zeros. The local example has no service to wait
  // for, so it is there straight after the click.
  EXPECT_EQ(wheels.read().profiles->preview_profile->birthday, "04.03.1988");
  EXPECT_FALSE(editor(wheels).birthday_picker.has_value());
  EXPECT_TRUE(editor(wheels).saved);
}

TEST(ProfileEditorView, TheEmailProofIsASecretWipedWhenTheChangeClosesOrThePageIsLeft) {
  using Leave = void (*)(ChatPreview&, quirn::Window&, ViewContext&);
  // Both ways out share one signature, so the same checks run over either; only the page switch
  // uses the window.
  const std::pair<const char*, Leave> ways[] = {
      {"the change closed", [](ChatPreview& v, quirn::Window&, ViewContext& cx) { toggle_email_change(v, cx); }},
      {"the page left",
       [](ChatPreview& v, quirn::Window& w, ViewContext& cx) {
         settings::select_settings_page(v, settings::k_own_profile_page, w, cx);
       }},
  };
  for (const auto& [what, leave] : ways) {
    Page page(
        [](ChatPreview& v) {
          shape_profile(v);
          v.profiles->preview_profile->has_password = true;
        },
        k_editor_page);
    page.update([](ChatPreview& v, ViewContext& cx) {
      // The local example offers no e-mail change of its own, so a network state is put in before
      // the change is opened.
      v.profiles->editor->network = EditorNetwork{nullptr, true, true, true};
      toggle_email_change(v, cx);
    });
    // Held here, so the input outlives the change and what is left of it shows.
    const quirn::Entity<ui::TextInput> proof = editor(page).email_change->proof_input;
    ASSERT_TRUE(page.click("profile-email-proof")) << what;
    // Deleting the last character leaves "hunter"; in an ordinary input it would leave an undo
    // step too, which the keys below try to bring back.
    page.window->type_text("hunter2");
    page.window->keystroke("backspace");
    for (const char* key : {"ctrl-z", "ctrl-z", "ctrl-y"}) page.window->keystroke(key);
    EXPECT_EQ(page.app->read(proof).text(), "hunter") << what << ": nothing to undo or redo";
    // A known text goes on the clipboard first, so a copy or cut that got through would show by
    // replacing it.
    page.platform->write_to_clipboard({{quirn::ClipboardText{"before", std::nullopt}}});
    for (const char* key : {"ctrl-a", "ctrl-c", "ctrl-x"}) page.window->keystroke(key);
    EXPECT_EQ(page.clipboard_text(), "before") << what;
    EXPECT_EQ(page.app->read(proof).text(), "hunter") << what << ": the cut is refused";
    // The whole dump is searched, so the plain text may not turn up in any element.
    EXPECT_EQ(page.draw().find("hunter"), std::string::npos) << what << ": masked";
    page.update([&](ChatPreview& v, ViewContext& cx) { leave(v, page.window->window(), cx); });
    page.draw();
    // Read through the handle taken earlier, since the editor's own change may be gone by now.
    EXPECT_EQ(page.app->read(proof).text(), "") << what;
    EXPECT_EQ(std::string_view(page.app->read(proof).text().data(), 6), std::string_view("\0\0\0\0\0\0", 6))
        << what << ": the storage itself is zeroed";
  }
}

TEST(ProfileEditorView, Goldens) {
  Page page(shape_profile, k_editor_page);
  quirn::GoldenLog log;
  // Adds two entries for the state as it stands: the settings page's elements and the
  // accessibility dump. The names and order of the entries are part of the golden text.
  const auto add = [&](const char* what) {
    const std::string dump = page.draw();
    log.add(what, testing::renumbered_dump(dump_subtree(dump, "div#settings-page ")));
    log.add(std::string(what) + ", accessibility", page.window->dump_accessibility());
  };
  add("the overview");
  open(page, ProfilePage::Birthday);
  add("the birthday page");
  // The fixed clock, the fixed profile and the disabled animations let the text come out the same
  // from run to run.
  quirn::TestWindow::expect_golden("profile_editor", log.text());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::profile_editor_view_test
