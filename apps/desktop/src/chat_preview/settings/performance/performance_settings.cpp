// Page 6: the interface switches and what reads them, the own-preview
// pause, and the graphics section with its adapter choice, its stored file
// and its 500 ms refresh.

#include "veska/desktop/chat_preview/settings/performance_settings.hpp"


#include <algorithm>
#include <system_error>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/platform/gpu_choice.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

namespace fs = std::filesystem;

// Draws the performance page over two separate states: the switches in view.settings->performance
// and the adapter part in view.settings->graphics. A click flips a switch, saves the preferences
// and redraws, and small query functions tell the rest of the interface what is in force.
// load_adapters builds the adapter part and starts a poll; each tick calls refresh_adapter_state,
// which brings the part's copies of the list and the renderer's status up to date for drawing.
// choose_adapter saves a choice in the background, and finish_adapter_choice passes it to the
// renderer only once it is stored.
constexpr std::uint32_t k_row_selected = 0x1E2A3A;
constexpr std::uint32_t k_row_idle = 0x111318;
constexpr std::uint32_t k_performance_accent = 0x4A9FD8;
constexpr std::uint32_t k_performance_danger = 0xFF4444;

struct SwitchText {
  std::string_view title;
  std::string_view description;
  std::string_view icon;
};
// Looked up by switch number, so the order must follow k_animations_switch and the other index
// constants as well as PerformancePage's switches.
constexpr std::array<SwitchText, k_performance_switch_count> k_switch_texts{{
    {"Включить анимации", "Переходы и эффекты интерфейса", "icons/sparkles.svg"},
    {"Высокий контраст", "Делать подписи и время в переписке светлее", "icons/accessibility.svg"},
    {"Усиленные индикаторы фокуса", "Выделять кнопки и беседы при переходе с клавиатуры", "icons/accessibility.svg"},
    {"Навигация с клавиатуры", "F6 переключает фокус между поиском и полем сообщения", "icons/accessibility.svg"},
}};

// Both parts are needed: an online record that holds no session yet counts as signed out.
bool performance_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

/// The switch of an existing page state, honoured only while signed in.
bool signed_in_switch(const ChatPreview& view, std::size_t index) {
  const PerformancePage* page = view.settings->performance.get();
  // The null test has to come first, since the switch is read through the pointer. With no page or
  // no session the answer is false, whatever value is stored.
  return page != nullptr && performance_signed_in(view) && page->switches[index];
}

/// The section is shown: the settings are open on page 6 with the adapter part.
GraphicsAdapterPart* shown_part(ChatPreview& view) {
  const auto& window = view.settings->window;
  // A part may still be held while another page is selected. Returning null for it makes the
  // poll's ticks end early, so adapters aren't listed for a section that isn't on screen.
  if (!window || window->page != k_performance_page) return nullptr;
  return view.settings->graphics.get();
}

// A nullopt means that no list could be had, and refresh_adapter_state then asks again on later
// ticks. An empty vector is an answer: a list with no adapters in it.
std::optional<std::vector<quirn::GpuAdapterInfo>> enumerate(const GraphicsAdapterState& state) {
  if (!state.list_adapters) return std::nullopt;
  return state.list_adapters();
}

// Without a selection this gives a default status, so callers can compare and draw it without a
// null test of their own.
quirn::GpuAdapterStatus read_renderer(const GraphicsAdapterState& state) {
  return state.selection ? state.selection->status() : quirn::GpuAdapterStatus{};
}

/// One tab stop per row the group offers: automatic and each adapter with an identity.
void make_row_focus(GraphicsAdapterPart& part, quirn::App& app) {
  // Starts at 1 for the automatic row, which exists even without a list. Three adapters of which
  // the second has no identity give 1 + 2 = 3 handles. render_graphics_settings skips the same
  // adapters, which keeps row numbers and handles in step.
  std::size_t rows = 1;
  if (part.adapters) {
    rows += static_cast<std::size_t>(std::ranges::count_if(*part.adapters, [](const auto& a) { return a.identity.has_value(); }));
  }
  // The handles are all new after this, so a row that had the keyboard focus loses it. Calling
  // this on every tick, changed or not, would make the rows impossible to walk through by
  // keyboard.
  part.row_focus.clear();
  for (std::size_t i = 0; i < rows; ++i) part.row_focus.push_back(app.focus_handle());
}

// Waits before the first refresh, as load_adapters does one itself. The loop ends when the root
// view is gone and update_entity reports it, or when the part holding the task is replaced.
// Selecting another page doesn't end it; the refresh then just returns early.
quirn::Task<void> poll_adapter_state(quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_adapter_poll_interval);
    co_await pause;
    const auto ran = app.update_entity(weak, [](ChatPreview& view, ViewContext& vcx) { refresh_adapter_state(view, vcx); });
    if (!ran) co_return;
  }
}

/// Names come from drivers: control characters are dropped before they are shown.
std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // The comparison must be unsigned. Where char is signed, the bytes of non-ASCII UTF-8 letters
    // are negative, would count as less than 0x20 and would be dropped, emptying a Cyrillic name.
    // As written, "GPU", a tab and "1" become "GPU1", and bytes from 0x80 up are kept.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

// Draws one row of the group. The index counts rows and not adapters, because adapters without an
// identity get no row. The choice is what a click asks for, with nullopt standing for automatic.
quirn::AnyElement render_gpu_option(std::size_t index, std::string label, bool selected,
                                    std::optional<std::string> choice, const GraphicsAdapterPart& part,
                                    const RootViewHandle& handle) {
  // The index picks a focus handle and also decides which row is last, so it must lie within
  // row_focus. Row 0 has a handle in any part that went through make_row_focus, and the caller
  // skips adapters beyond the count.
  VESKA_VERIFY(index < part.row_focus.size());
  const bool last = index + 1 == part.row_focus.size();
  quirn::Div row = quirn::div()
                       .id(quirn::ElementId("gpu-option", static_cast<std::int64_t>(index)))
                       .accessibility(quirn::AccessibilityRole::Button, label)
                       .track_focus(part.row_focus[index])
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .gap(8)
                       .pl(10)
                       .pr(10)
                       .py(8)
                       .rounded(8)
                       .text_size(13)
                       .bg(quirn::rgb(selected ? k_row_selected : k_row_idle))
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                       .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
  // The label is moved only here, after the accessibility call above has used it. The box may
  // shrink below its text's width, so a long name ends in an ellipsis and leaves room for the
  // tick.
  row.child(quirn::div().flex_shrink().min_w(0.0F).overflow_hidden().text_ellipsis().whitespace_nowrap().child(
      quirn::text(std::move(label))));
  if (selected) row.child(quirn::div().text_color(quirn::rgb(k_performance_accent)).child(quirn::text("✓")));
  row.on_click([handle, choice](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { choose_adapter(view, choice, vcx); });
  });
  row.on_key_down([index, last](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    const quirn::Modifiers& held = event.key_press.modifiers;
    // With a modifier held the key is left alone and goes on to other handlers, so combinations
    // with the arrows keep working.
    if (ecx == nullptr || held.shift || held.control || held.alt || held.platform || held.function) return;
    // Down on the last row and Up on the first are not handled, so the arrows don't carry the
    // focus out of the group. With three rows, index 2 is last because 2 + 1 == 3. Propagation
    // stops only when the focus was moved.
    if (event.key_press.key == "down" && !last) {
      ecx->focus_next();
      control.stop_propagation();
    } else if (event.key_press.key == "up" && index != 0) {
      ecx->focus_previous();
      control.stop_propagation();
    }
  });
  return quirn::AnyElement(std::move(row));
}

quirn::Div status_line(std::string_view id, std::string_view text, std::uint32_t colour) {
  return quirn::div()
      .id(std::string(id))
      .accessibility(quirn::AccessibilityRole::Status, std::string(text))
      .text_size(12)
      .line_height_px(16)
      .text_color(quirn::rgb(colour))
      .child(quirn::text(std::string(text)));
}

// Takes the window from the click, because toggle_performance_switch may have to refresh all of
// it; a click without a window is ignored. The inner lambda borrows window and index by reference,
// so it must not be kept beyond the call.
SwitchHandler performance_switch(const RootViewHandle& handle, std::size_t index) {
  return [handle, index](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
      toggle_performance_switch(view, index, *window, vcx);
    });
  };
}

quirn::AnyElement switch_row(const PerformancePage& page, std::size_t index, const RootViewHandle& handle) {
  const SwitchText& text = k_switch_texts[index];
  // Rows 1 to 3 say what they do only once the values are the account's.
  std::optional<std::string> description;
  if (index == k_animations_switch || page.account_backed) description = std::string(text.description);
  return settings_row(std::string(text.title), std::move(description), std::string(text.icon), page.switches[index],
                      performance_switch(handle, index));
}

}  // namespace

// Only the focus handles are made here; the switches keep the defaults of PerformancePage. The
// count has to cover sections 0 to 3, which render_performance_page addresses by number.
PerformancePage PerformancePage::create(quirn::App& app) {
  PerformancePage page;
  page.sections = SectionFocus::create(app, k_performance_section_count);
  return page;
}

// Builds the state once and returns it unchanged on later calls. Its mere existence matters:
// without it render_performance_page draws only the graphics section, and
// performance_animations_on answers true.
PerformancePage& ensure_performance_page(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->performance) view.settings->performance.emplace(PerformancePage::create(cx.app()));
  return *view.settings->performance;
}

void toggle_performance_switch(ChatPreview& view, std::size_t index, quirn::Window& window, ViewContext& cx) {
  PerformancePage* page = view.settings->performance.get();
  if (page == nullptr) return;
  VESKA_VERIFY(index < k_performance_switch_count);
  // Flipped first, so the window refresh and the save below both work with the new value.
  page->switches[index] = !page->switches[index];
  // These two change how every view draws, not only the root view's parts.
  if (page->account_backed && (index == k_high_contrast_switch || index == k_focus_indicators_switch)) {
    window.refresh();
  }
  save_preferences_if_changed(view, cx);
  cx.notify();
}

void toggle_pause_own_preview(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  PerformancePage* page = view.settings->performance.get();
  if (page == nullptr) return;
  page->pause_unfocused_preview = !page->pause_unfocused_preview;
  save_preferences_if_changed(view, cx);
  // Comes after the flip, so the calls side is told when the page already holds the new value. It
  // is given the window's active state of this moment.
  run_operation(view.calls_operations->sync_call_view_flags, view, window.is_active(), false);
  cx.notify();
}

// Without a page state animations count as on, whereas the other switch queries answer false.
// Being signed in plays no part here.
bool performance_animations_on(const ChatPreview& view) {
  const PerformancePage* page = view.settings->performance.get();
  return page == nullptr || page->switches[k_animations_switch];
}

bool interface_high_contrast(const ChatPreview& view) { return signed_in_switch(view, k_high_contrast_switch); }

bool interface_focus_indicators(const ChatPreview& view) { return signed_in_switch(view, k_focus_indicators_switch); }

// Unlike high contrast and the focus indicators, this switch also counts while signed out; it
// needs only the page state.
bool keyboard_navigation_on(const ChatPreview& view) {
  const PerformancePage* page = view.settings->performance.get();
  return page != nullptr && page->switches[k_keyboard_navigation_switch];
}

// --- The graphics section ---

void load_adapters(ChatPreview& view, ViewContext& cx) {
  GraphicsAdapterPart part;
  // The poll begins with a wait, so it can't get to refresh_adapter_state before the finished part
  // is stored below.
  part.poll = cx.spawn([](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
    return poll_adapter_state(std::move(weak), std::move(app));
  });
  part.adapters = enumerate(view.graphics_adapter_state);
  part.renderer = read_renderer(view.graphics_adapter_state);
  // Has to follow the listing, since the number of handles depends on the adapters found.
  make_row_focus(part, cx.app());
  // The previous part's poll task ends with it.
  view.settings->graphics.emplace(std::move(part));
  // Picks up a failed save that is already flagged, without waiting for the first tick. It returns
  // early when the page isn't shown, so the redraw is asked for separately.
  refresh_adapter_state(view, cx);
  cx.notify();
}

// Runs on every tick, after loading and after a finished choice. It compares the present state
// with the part's copies and asks for a redraw only when they differ or a save has failed, so idle
// ticks draw nothing.
void refresh_adapter_state(ChatPreview& view, ViewContext& cx) {
  GraphicsAdapterPart* part = shown_part(view);
  if (part == nullptr) return;
  GraphicsAdapterState& state = view.graphics_adapter_state;
  quirn::GpuAdapterStatus renderer = read_renderer(state);
  bool changed = renderer != part->renderer;
  part->renderer = std::move(renderer);
  if (!part->adapters) {
    part->adapters = enumerate(state);
    // Getting no list once more is not a change; only the first successful listing is.
    changed = changed || part->adapters.has_value();
  } else if (state.adapters_current && !state.adapters_current()) {
    // The list is read again when adapters_current says that it is out of date. If no such
    // function is set, a list once obtained stays for the life of the part.
    part->adapters = enumerate(state);
    changed = true;
  }
  if (changed) make_row_focus(*part, cx.app());
  // exchange reads and clears the flag in one atomic step. Each flagged failure is thus reported
  // once, and one that is set at the same moment can't be lost between a read and a separate
  // reset.
  if (state.choice_save_failed && state.choice_save_failed->exchange(false)) {
    state.status_message = k_automatic_not_saved;
    cx.notify();
  } else if (changed) {
    cx.notify();
  }
}

void choose_adapter(ChatPreview& view, std::optional<std::string> choice, ViewContext& cx) {
  GraphicsAdapterState& state = view.graphics_adapter_state;
  const quirn::GpuAdapterStatus renderer = read_renderer(state);
  // A click is ignored while a save runs, while the renderer is still changing over, when the
  // choice is already in force, or when there is no folder to save in. Two empty optionals are
  // equal, so picking automatic while it is set does nothing either.
  if (state.applying || renderer.change_pending || choice == renderer.preferred || !state.settings_folder) return;
  // Set before the save starts and cleared in finish_adapter_choice, so a second click can't start
  // another save alongside this one. It also brings up the "applying" line.
  state.applying = true;
  state.status_message.reset();
  // Folder and choice are copied into the lambda, which leaves the view's state to the foreground.
  // save_gpu_choice returns something that tests true on failure, hence the negation: the task
  // yields true when the choice was saved.
  auto save = cx.app().background_executor().spawn(
      [folder = *state.settings_folder, choice] { return !platform::save_gpu_choice(folder, choice); });
  // Detached and not stored in the graphics part, because the part can be replaced while the save
  // runs. If the task ended with it, finish_adapter_choice would not run, applying would stay set
  // and later choices would be ignored.
  cx.spawn([save = std::move(save), choice = std::move(choice)](quirn::WeakEntity<ChatPreview> weak,
                                                                quirn::AsyncApp app) mutable {
      return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto save,
                std::optional<std::string> choice) -> quirn::Task<void> {
        const auto saved = co_await std::move(save);
        (void)app.update_entity(weak, [&](ChatPreview& view, ViewContext& vcx) {
          // A background task that gave no result counts as a failed save.
          finish_adapter_choice(view, std::move(choice), saved.value_or(false), vcx);
        });
      }(std::move(weak), std::move(app), std::move(save), std::move(choice));
    }).detach();
  cx.notify();
}

// Completes what choose_adapter began. The renderer gets the new preference only after a
// successful save, so it doesn't change over to a choice that would be forgotten at the next
// start. After a failure the old preference stays and a message is set.
void finish_adapter_choice(ChatPreview& view, std::optional<std::string> choice, bool saved, ViewContext& cx) {
  GraphicsAdapterState& state = view.graphics_adapter_state;
  state.applying = false;
  if (!saved) {
    state.status_message = k_adapter_save_failed;
  } else if (state.selection) {
    state.selection->set_preferred(std::move(choice));
  }
  refresh_adapter_state(view, cx);
  // Needed besides the refresh, which compares only the renderer and the list. A change of
  // applying or status_message alone would not cause a redraw there.
  cx.notify();
}

// Numbers adapters that share a name by their order in the list. With names X, Y and X, the second
// X has one X before it and becomes "X · 2", the first becomes "X · 1", and Y stays plain.
std::string gpu_adapter_label(const quirn::GpuAdapterInfo& adapter, std::span<const quirn::GpuAdapterInfo> adapters) {
  const std::string name = shown_name(adapter.name);
  const auto same_name = [&](const quirn::GpuAdapterInfo& other) { return other.name == adapter.name; };
  const auto found = std::ranges::find(adapters, adapter);
  // An adapter that isn't in the list gets its bare name, as happens to the active one while no
  // list is available. It also keeps the end iterator out of the count below.
  if (found == adapters.end() || std::ranges::count_if(adapters, same_name) < 2) return name;
  const auto before = std::count_if(adapters.begin(), found, same_name);
  return name + " · " + std::to_string(before + 1);
}

quirn::AnyElement render_graphics_settings(ChatPreview& view, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const GraphicsAdapterState& state = view.graphics_adapter_state;
  const GraphicsAdapterPart* part = view.settings->graphics.get();
  // The part's copy is preferred, so the status matches the list and handles of the same refresh.
  // Without a part the status is read directly, and the active adapter can still be named.
  quirn::GpuAdapterStatus renderer = part != nullptr ? part->renderer : read_renderer(state);
  // Static, so that the reference below has a lasting empty list to bind to. Both branches are
  // const lvalues, which means that the adapter list isn't copied for each drawing.
  static const std::vector<quirn::GpuAdapterInfo> k_none;
  const std::vector<quirn::GpuAdapterInfo>& adapters = part != nullptr && part->adapters ? *part->adapters : k_none;

  quirn::Div section = quirn::div().flex().flex_col().gap(8);
  std::string active = renderer.active ? "Сейчас используется " + gpu_adapter_label(*renderer.active, adapters)
                                       : std::string("Определяем видеокарту…");
  section.child(quirn::div()
                    .id("active-graphics-adapter")
                    .text_size(13)
                    .line_height_px(18)
                    .child(quirn::text(std::move(active))));
  // One adapter is enough for the choice to appear when a preference is set; otherwise a user
  // whose preferred adapter was removed couldn't go back to automatic. Without a settings folder
  // no rows are offered, as choose_adapter would ignore them.
  if (part != nullptr && state.settings_folder && (adapters.size() >= 2 || renderer.preferred)) {
    quirn::Div group = quirn::div().id("gpu-choices").flex().flex_col().gap(4);
    group.child(quirn::div()
                    .text_size(12)
                    .text_color(quirn::rgb(theme::k_muted_text))
                    .child(quirn::text("Выбор видеокарты")));
    std::size_t row = 0;
    group.child(render_gpu_option(row++, "Автоматически", !renderer.preferred, std::nullopt, *part, handle));
    for (const quirn::GpuAdapterInfo& adapter : adapters) {
      // Leaves out the adapters that make_row_focus didn't count. The second test keeps the index
      // within row_focus, which render_gpu_option insists on.
      if (!adapter.identity || row >= part->row_focus.size()) continue;
      // Only adapters with an identity get this far, so an empty preference matches none of them
      // and the automatic row alone is marked.
      group.child(render_gpu_option(row++, gpu_adapter_label(adapter, adapters), adapter.identity == renderer.preferred,
                                    adapter.identity, *part, handle));
    }
    section.child(std::move(group));
  }
  // Shows at most one message, as they all use the same id. A stored message comes first, then a
  // missing list, a change in progress and last the fallback. A failed save therefore hides the
  // fallback line until choose_adapter clears the message.
  if (state.status_message) {
    section.child(status_line("graphics-status", *state.status_message, k_performance_danger));
  } else if (part != nullptr && !part->adapters) {
    section.child(status_line("graphics-status", k_adapters_unlisted, k_performance_danger));
  } else if (state.applying || renderer.change_pending) {
    section.child(status_line("graphics-status", k_adapter_applying, theme::k_muted_text));
  } else if (renderer.fell_back) {
    section.child(status_line("graphics-status", k_adapter_fell_back, k_performance_danger));
  }
  return quirn::AnyElement(std::move(section));
}

quirn::AnyElement render_performance_page(ChatPreview& view, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const PerformancePage* page = view.settings->performance.get();
  // The short form for a page without switch state: only the heading and the graphics section,
  // which doesn't depend on PerformancePage.
  if (page == nullptr) {
    // The page area scrolls this form.
    quirn::Div column = quirn::div().flex().flex_col().gap(8).p(12);
    column.child(quirn::div()
                     .id("graphics-heading")
                     .accessibility(quirn::AccessibilityRole::Heading, "Видеокарта")
                     .text_size(16)
                     .font_weight(quirn::FontWeight::Medium)
                     .child(quirn::text("Видеокарта")));
    column.child(render_graphics_settings(view, cx));
    return quirn::AnyElement(std::move(column));
  }
  quirn::Div column = settings_section(page->sections.scroll, "performance-preferences");
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());
  const auto& handles = page->sections.handles;
  quirn::Div animations = preference_section(handles, 0, "Анимации");
  animations.child(switch_row(*page, k_animations_switch, handle));
  column.child(std::move(animations));

  quirn::Div accessibility = preference_section(handles, 1, "Доступность");
  // Covers every switch from high contrast to the end of the array, so a switch added at the end
  // appears in this section without a change here.
  for (std::size_t i = k_high_contrast_switch; i < k_performance_switch_count; ++i) {
    accessibility.child(switch_row(*page, i, handle));
  }
  column.child(std::move(accessibility));

  quirn::Div sharing = preference_section(handles, 2, "Демонстрация экрана");
  sharing.child(settings_row("Приостанавливать своё превью вне Veska", "Показ для собеседников продолжается",
                             "icons/monitor.svg", page->pause_unfocused_preview,
                             [handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                               quirn::Window* window = ecx.window();
                               if (window == nullptr) return;
                               forward_to_view(handle, ecx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
                                 toggle_pause_own_preview(root_view, *window, vcx);
                               });
                             }));
  column.child(std::move(sharing));

  // The same graphics content as in the short form; here the heading comes from preference_section
  // and belongs to focus handle 3.
  quirn::Div graphics = preference_section(handles, 3, "Видеокарта");
  graphics.child(render_graphics_settings(view, cx));
  column.child(std::move(graphics));
  return quirn::AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview::settings
