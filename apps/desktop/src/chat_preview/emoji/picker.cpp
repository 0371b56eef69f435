// The emoji picker: the search row, the virtual list of headings and emoji
// lines, the cells with their presses and animated hover previews, and the
// floating skin-tone choice over the grid.

#include "veska/desktop/chat_preview/emoji/picker.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

using namespace emoji;

namespace {

// Headings, emoji lines and cells share this height, so the rows of the list are equally tall
// whatever they hold.
constexpr float k_line_height = 32;
// The sample hand: it shows the current tone on the heading's button and supplies the options when
// a tone is chosen for all emoji.
constexpr std::string_view k_waving = "👋";
constexpr std::string_view k_no_match = "Эмодзи не найдены";

quirn::Hsla grey() { return quirn::rgb(theme::k_muted_text); }

// The docked picker and the popup can be drawn in the same window, so the docked one prefixes its
// ids: "emoji-list" becomes "docked-emoji-list". Without the prefix the two would share element
// ids.
std::string docked_id(bool docked, std::string_view id) {
  return docked ? "docked-" + std::string(id) : std::string(id);
}

// Changes the given element in place and returns it: white at 6% opacity under the pointer and 10%
// while pressed.
quirn::Div& hover_press_background(quirn::Div& element) {
  return element.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
}

/// What every cell of one render shares.
struct CellFacts {
  RootViewHandle handle;
  std::size_t chat = 0;
  // Set when the picker chooses a reaction. It travels with each pick and tone choice, and it
  // turns the animated previews off.
  std::optional<std::uint64_t> reaction_target;
  bool docked = false;
  bool previews = false;
  // A fraction of the line's width. The default suits seven columns; render_emoji_picker replaces
  // it with one divided by its own column count.
  float cell_width = 1.0F / 7;
  /// The preview's animation source: the server's origin and its items.
  const ChatPreview::AnimatedEmojiIndex* index = nullptr;
  // Both pointers borrow from the view and are set anew by each render. emoji_cell checks both
  // before add_hover_preview dereferences them.
  const std::map<std::pair<std::string, std::string>, quirn::ImageSource>* cache = nullptr;
};

// Gives one heading row. The tone button is added only to the people category, and its hand is
// drawn with the tones passed in, so a new default tone shows after the next render.
quirn::AnyElement heading_line(std::string_view label, bool docked, const EmojiTones& tones, RootViewHandle handle) {
  auto line = quirn::div()
                  .h(k_line_height)
                  .w_full()
                  .flex()
                  .flex_row()
                  .items_center()
                  .justify_between()
                  .text_size(12)
                  .text_color(grey())
                  .child(quirn::text(std::string(label)));
  // A heading row carries only its text, so the category is recognised by comparing that text with
  // the label of "people".
  if (label == category_label("people")) {
    auto button = quirn::div()
                      .id(quirn::ElementId(docked_id(docked, "emoji-tone-settings")))
                      .accessibility(quirn::AccessibilityRole::Button, "Оттенок кожи для всех эмодзи")
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(5)
                      .pl(6)
                      .pr(6)
                      .h(26)
                      .rounded(6)
                      .cursor_pointer()
                      .child(quirn::text(std::string(apply_emoji_tone(k_waving, tones))))
                      .child(quirn::text("Оттенок"));
    hover_press_background(button);
    button.on_click([handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      open_skin_tone_choice_for_all(handle, ecx);
    });
    line.child(std::move(button));
  }
  return quirn::AnyElement(std::move(line));
}

/// The cell's animated preview, drawn while the pointer is over the cell;
/// a missing animation is asked for when the pointer enters.
void add_hover_preview(quirn::Div& cell, const PickerCell& shown, const CellFacts& facts, std::int64_t number) {
  // The lookup uses the emoji as displayed, with its tone, not the base. An emoji the manifest
  // does not list gets neither a preview nor a request.
  const auto variant = client_core::lookup_emoji_variant(facts.index->items, shown.display);
  if (!variant) return;
  // The same pair of origin and key under which fetch_animated_emoji stores the decoded animation.
  const auto found = facts.cache->find({facts.index->origin, variant->key});
  if (found == facts.cache->end()) {
    // The handler runs on leaving as well as entering, and only entering asks for the animation. A
    // request made while four loads are running is dropped, so the pointer has to enter again.
    // Once the animation is stored the view is notified, and the next render finds it in the cache
    // and takes the path below.
    cell.on_hover([handle = facts.handle, chat = facts.chat, key = variant->key](bool hovered, quirn::ElementContext& hcx) {
      if (!hovered) return;
      forward_to_view(handle, hcx.app(),
                      [&](ChatPreview& view, ViewContext& vcx) { emoji::fetch_animated_emoji(view, chat, key, vcx); });
    });
    return;
  }
  // The preview is always laid over the cell but stays fully transparent until the cell's hover
  // group is active, so showing it needs no new render. The text emoji stays beneath it.
  cell.group("emoji-cell").child(quirn::div()
                                     .id(quirn::ElementId("emoji-hover-preview", number))
                                     .absolute()
                                     .inset_0()
                                     .flex()
                                     .items_center()
                                     .justify_center()
                                     .opacity(0)
                                     .group_hover("emoji-cell", [](quirn::StyleEdit& s) { s.opacity(1); })
                                     .child(quirn::img(found->second).size(24)));
}

// Builds one cell around two strings: base, the row's own emoji, which keys the tone table, and
// display, which is drawn and may carry a tone. A click passes on both, while the press handlers
// need only the base.
quirn::Div emoji_cell(const PickerCell& shown, const CellFacts& facts, std::int64_t number) {
  const std::string base(shown.row->emoji);
  // The number in the id separates the docked picker's cell from the popup's cell for the same
  // emoji.
  auto cell = quirn::div()
                  .id(quirn::ElementId(shown.display, facts.docked ? 1 : 0))
                  .accessibility(quirn::AccessibilityRole::Button, shown.display + " " + std::string(shown.row->name))
                  .w(quirn::relative(facts.cell_width))
                  .h(k_line_height)
                  .flex_none()
                  .relative_pos()
                  .flex()
                  .items_center()
                  .justify_center()
                  .cursor_pointer()
                  .text_size(18)
                  .rounded(6)
                  .child(quirn::text(shown.display));
  hover_press_background(cell);
  if (facts.previews && facts.index != nullptr && facts.cache != nullptr) add_hover_preview(cell, shown, facts, number);
  cell.on_click([handle = facts.handle, chat = facts.chat, target = facts.reaction_target, base,
                 display = shown.display](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    pick_emoji_cell(handle, chat, target, base, display, ecx);
  });
  // Only an emoji with tone variants reacts to long and right presses; the others have nothing to
  // choose from.
  if (emoji_tone_table().variants_by_base.contains(shown.row->emoji)) {
    // A left press only starts the long press. It is called off when the pointer leaves the cell,
    // or by the release watch that render_emoji_picker puts around the whole picker.
    cell.on_mouse_down(quirn::MouseButton::Left, [handle = facts.handle, base](const quirn::MouseDownEvent&,
                                                                               quirn::ElementContext& ecx) {
      start_emoji_long_press(handle, base, ecx);
    });
    cell.on_mouse_down(quirn::MouseButton::Right, [handle = facts.handle, base](const quirn::MouseDownEvent&,
                                                                                quirn::ElementContext& ecx) {
      toggle_emoji_tones_on_right_press(handle, base, ecx);
    });
    cell.on_hover([handle = facts.handle](bool hovered, quirn::ElementContext& hcx) {
      cancel_emoji_press_on_leave(handle, hovered, hcx);
    });
  }
  return cell;
}

quirn::AnyElement emoji_line(const EmojiPickerRow& line, std::size_t index, const CellFacts& facts) {
  auto row = quirn::div()
                 .id(quirn::ElementId(docked_id(facts.docked, "emoji-row"), static_cast<std::int64_t>(index)))
                 .w_full()
                 .flex()
                 .flex_row();
  std::int64_t number = static_cast<std::int64_t>(index) * 16;
  for (const PickerCell& cell : line.cells) row.child(emoji_cell(cell, facts, number++));
  return quirn::AnyElement(quirn::div().h(k_line_height).w_full().child(std::move(row)));
}

/// One tone option of the choice (six to a row).
quirn::Div tone_option_cell(std::string option, bool selected, std::optional<std::string> base, std::size_t chat,
                            std::optional<std::uint64_t> target, RootViewHandle handle) {
  auto cell = quirn::div()
                  .id(quirn::ElementId(option))
                  .accessibility(quirn::AccessibilityRole::Button, "Выбрать " + option)
                  .w(quirn::relative(1.0F / 6))
                  .h(28)
                  .flex()
                  .items_center()
                  .justify_center()
                  .cursor_pointer()
                  .rounded(6)
                  .text_size(18)
                  .child(quirn::text(option));
  if (selected) cell.bg(quirn::hsla(0, 0, 1.0F, 0.1F));
  hover_press_background(cell);
  // An absent base reaches choose_emoji_tone as a choice for all emoji, a present one as a choice
  // for that emoji alone.
  cell.on_click(
      [handle, option, base = std::move(base), chat, target](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
          emoji::choose_emoji_tone(view, option, base, chat, target, vcx);
        });
      });
  return cell;
}

// Builds the floating tone choice in one of two modes: for one emoji it offers that emoji's
// variants, for all emoji it offers those of the sample hand. The mode also decides how the
// current option is recognised and whether a base goes along with the click.
quirn::AnyElement tone_choice_panel(const ToneChoice& choice, const EmojiTones& tones, std::size_t chat,
                                    std::optional<std::uint64_t> target, bool docked, RootViewHandle handle) {
  const bool one = choice.kind == ToneChoice::Kind::One;
  const std::string sample = one ? choice.base : std::string(k_waving);
  const std::string title = one ? "Оттенок эмодзи" : "Оттенок для всех эмодзи";
  // The sample as the current tones show it; in the mode for one emoji, the option equal to it is
  // marked.
  const std::string_view shown = apply_emoji_tone(sample, tones);
  auto options = quirn::div().flex().flex_row().flex_wrap();
  // The untoned sample comes first, so it can be chosen to go back to no tone. With five variants
  // there are six options, which fill one row.
  std::vector<std::string> candidates{sample};
  if (const auto variants = emoji_tone_table().variants_by_base.find(sample);
      variants != emoji_tone_table().variants_by_base.end()) {
    candidates.insert(candidates.end(), variants->second.begin(), variants->second.end());
  }
  const std::optional<std::string> base = one ? std::optional<std::string>(sample) : std::nullopt;
  for (std::string& candidate : candidates) {
    bool selected = false;
    if (one) {
      selected = candidate == shown;
    } else {
      // For all emoji the tone itself is compared, not the text, because the setting is a default
      // tone rather than an emoji. An option whose reading is not consistent is never marked.
      const ToneReading reading = tone_of_text(candidate);
      selected = reading.consistent && reading.tone == tones.default_tone;
    }
    // The candidate is moved out here, so the selection has to be worked out before this line.
    options.child(tone_option_cell(std::move(candidate), selected, base, chat, target, handle));
  }
  auto panel = quirn::div()
                   .id(quirn::ElementId(docked_id(docked, "emoji-tone-picker")))
                   .accessibility(quirn::AccessibilityRole::Group, title)
                   .absolute()
                   .top(40)
                   .left(0)
                   .right(8)
                   .flex()
                   .flex_col()
                   .bg(quirn::rgb(docked ? theme::k_raised : theme::k_panel))
                   .rounded(8)
                   .p(6)
                   .occlude()
                   .child(quirn::div().pl(6).pr(6).pb(4).text_size(12).text_color(grey()).child(quirn::text(title)))
                   .child(std::move(options));
  // Only the docked picker needs its own watch; the composer's popup panel already has one for
  // presses outside it.
  if (docked) {
    // A press anywhere outside the docked choice closes it.
    panel.child(outside_watch(OutsideEvent::Press, quirn::MouseButton::Left,
                              [handle](quirn::ElementContext& ecx) { dismiss_skin_tone_choice(handle, ecx); }));
  }
  return quirn::AnyElement(std::move(panel));
}

/// The recent emoji the form shows: the list as it was when the form
/// opened. A form drawn in the window's previous frame for the same chat
/// and target is still open; any other render opens it anew. Without a
/// window there is no opening to hold, and the live list shows.
const std::vector<std::string>& held_recent(PickerForm& form, const std::vector<std::string>& live, std::size_t chat,
                                            std::optional<std::uint64_t> target, const quirn::Window* window) {
  if (window == nullptr) {
    // Forgetting the held list makes the next render with a window start from the live one.
    form.held_recent.reset();
    return live;
  }
  const std::uint64_t frame = window->frame_count();
  HeldRecent* held = form.held_recent ? &*form.held_recent : nullptr;
  // One frame of difference still counts as open: a form last drawn in frame 41 is open in frame
  // 42, but in frame 43 it was skipped once and counts as opened anew. A second render within the
  // same frame also keeps the list. Another window, chat or reaction target starts over.
  const bool still_open = held != nullptr && held->window == window->id() && held->chat == chat &&
                          held->reaction_target == target && held->frame + 1 >= frame;
  // The live list is copied, so emoji picked while the form is open do not reorder the recent line
  // under the pointer.
  if (!still_open) form.held_recent = HeldRecent{live, chat, target, window->id(), frame};
  // Every render must record its frame, or a form that stays open would look newly opened two
  // frames later. The returned reference points into the form and lasts until the held list is
  // replaced or reset.
  form.held_recent->frame = frame;
  return form.held_recent->emoji;
}

}  // namespace

quirn::AnyElement emoji::render_picker_search_field(ChatPreview& root_view, const quirn::Entity<ui::TextInput>& input,
                                                    ViewContext&) {
  // The icon turns pure white when the interface is set to high contrast.
  const bool high_contrast = ask_operation(root_view.settings_operations->interface_high_contrast, false, root_view);
  const quirn::Hsla icon = high_contrast ? quirn::rgb(0xFFFFFF) : quirn::rgb(theme::k_secondary_text);
  // The icon lies over the input, not beside it; stretching its box from top to bottom centres it
  // at any input height.
  return quirn::AnyElement(quirn::div()
                               .relative_pos()
                               .child(quirn::view(input))
                               .child(quirn::div()
                                          .absolute()
                                          .left(10)
                                          .top(0)
                                          .bottom(0)
                                          .flex()
                                          .items_center()
                                          .child(quirn::svg().path("icons/search.svg").size(16).text_color(icon))));
}

// Renders the popup or the docked picker from the state each keeps for itself, the search input
// and the form with its list and recent emoji; the tones and the open tone choice are shared by
// both. It first rebuilds the lines, then brings the list's item count into step with them, and
// last lays out the search field, the list and the floating choice. The view must have
// message_tools.
quirn::AnyElement emoji::render_emoji_picker(ChatPreview& view, std::size_t chat,
                                             std::optional<std::uint64_t> reaction_target,
                                             std::optional<float> fixed_height, std::size_t columns, bool docked,
                                             quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(view.message_tools.has_value());
  MessageTools& tools = *view.message_tools;
  EmojiPickerState& picker = *tools.emoji_picker;
  const quirn::Entity<ui::TextInput>& input = docked ? tools.docked_emoji_search_input : tools.emoji_search_input;
  const std::optional<EmojiQuery> query = make_emoji_query(cx.read(input).text());
  // Kept in a named local because held_recent returns a reference to the list it was given when
  // there is no window, and that reference is used until the lines are built.
  const std::vector<std::string> reactions =
      reaction_target ? chat_rules::recent_reactions(view) : std::vector<std::string>{};
  PickerForm& form = docked ? picker.docked : picker.popup;
  const std::vector<std::string>& recent =
      held_recent(form, reaction_target ? reactions : tools.recent_emoji, chat, reaction_target, ecx.window());

  // Taken into account only for the docked picker, since the popup picker may itself be the open
  // chat popup.
  const bool docked_menu_open = docked && tools.chat_popup.has_value();
  const bool attach_open = tools.attach_modal.has_value();
  CellFacts facts;
  facts.handle = cx.weak_entity();
  facts.chat = chat;
  facts.reaction_target = reaction_target;
  facts.docked = docked;
  // At least one column is assumed, so a count of zero does not divide by zero; eight columns give
  // cells of 0.125 of the line.
  facts.cell_width = 1.0F / static_cast<float>(std::max<std::size_t>(columns, 1));
  facts.index = animated_emoji_manifest_for_chat(view, chat);
  facts.cache = &view.animated_emoji_cache;
  // Previews are left out for reactions, while a menu or the attach window is open over the docked
  // picker, when animations are not allowed, and when no manifest is held for the chat's server.
  facts.previews = !reaction_target && !(docked && (docked_menu_open || attach_open)) &&
                   view.animations_allowed(cx.app()) && facts.index != nullptr;

  // The lines live in the form rather than on the stack because the list asks for its rows after
  // this function has returned.
  PickerLines& shown = *form.lines;
  shown.rows = build_picker_lines(query ? &*query : nullptr, recent, picker.tones, columns);
  shown.columns = columns;
  shown.chat = chat;
  shown.reaction_target = reaction_target;
  shown.docked = docked;
  shown.previews = facts.previews;
  // The facts and tones are captured by value, but the rows through a pointer to the object that
  // also holds this callback. Moving or copying that object would leave the pointer on the old
  // one.
  shown.render_row = [facts, tones = picker.tones, rows = &shown](std::size_t index, quirn::ElementContext&) {
    // The index is not checked here; it stays in range because the list's item count is matched to
    // the rows below.
    const EmojiPickerRow& line = rows->rows[index];
    if (line.is_heading()) return heading_line(line.heading, facts.docked, tones, facts.handle);
    return emoji_line(line, index, facts);
  };
  const std::size_t count = shown.rows.size();
  // The list keeps its scroll position across renders; its rows are all
  // taken anew, since a search changes what each line holds.
  if (form.list.item_count() != count) {
    // A reset would lose the scroll position, so the position is read before it and put back
    // after.
    const quirn::ListOffset top = form.list.logical_scroll_top();
    form.list.reset(count);
    form.list.set_logical_scroll_top(top);
  } else {
    // With an equal count, replacing all rows by as many new ones refreshes their content, for
    // example when a search happens to give the same number of lines.
    form.list.splice(0, count, count);
  }

  // The relative position makes this container the frame in which the tone choice is placed, 40
  // below its top and so over the grid.
  auto container = quirn::div().relative_pos().flex().flex_col();
  if (docked) {
    // The docked picker takes the free height of its pane; the zero minimum sizes let it shrink
    // and the list scroll instead of overflowing.
    container.gap(8).flex_1().flex_basis(quirn::px(0)).min_w(0).min_h(0);
  } else {
    container.gap(6);
  }
  container.child(render_picker_search_field(view, input, cx));
  if (count > 0) {
    auto area = quirn::div().id(quirn::ElementId(docked_id(docked, "emoji-scroll-viewport"))).flex().pr(8);
    auto grid = quirn::div()
                    .id(quirn::ElementId(docked_id(docked, "emoji-list")))
                    .accessibility(quirn::AccessibilityRole::List, "Эмодзи")
                    .flex_1()
                    .flex_basis(quirn::px(0))
                    .min_w(0)
                    .h_full()
                    .child(quirn::list(form.list).size_full());
    // A fixed height suits a popup that has to fit a given space; without one the area grows into
    // what the column leaves. The message for no matches follows the same rule, so the picker
    // keeps its size when a search finds nothing.
    if (fixed_height) {
      area.h(*fixed_height);
    } else {
      area.flex_1().flex_basis(quirn::px(0)).min_h(0);
    }
    container.child(std::move(area).child(std::move(grid)));
  } else if (fixed_height) {
    container.child(quirn::div().h(*fixed_height).child(quirn::text(std::string(k_no_match))));
  } else {
    container.child(quirn::div()
                        .flex_1()
                        .flex_basis(quirn::px(0))
                        .min_h(0)
                        .flex()
                        .items_center()
                        .justify_center()
                        .text_color(grey())
                        .child(quirn::text(std::string(k_no_match))));
  }
  // The popup always shows an open tone choice. The docked picker hides it while a chat popup is
  // open, and under the attach window only when that window is in its as_document mode.
  const bool choice_shown = !docked || (!docked_menu_open && (!attach_open || !tools.attach_modal->as_document));
  if (picker.tone_choice.open() && choice_shown) {
    container.child(tone_choice_panel(picker.tone_choice, picker.tones, chat, reaction_target, docked, facts.handle));
  }
  // A release of the left button outside the picker ends a pending long press.
  container.child(outside_watch(OutsideEvent::Release, quirn::MouseButton::Left,
                                [handle = facts.handle](quirn::ElementContext& ecx) { cancel_emoji_press(handle, ecx); }));
  return quirn::AnyElement(std::move(container));
}

}  // namespace veska::desktop::chat_preview
