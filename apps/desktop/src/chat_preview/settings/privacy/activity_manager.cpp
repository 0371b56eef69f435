// What the activity section draws: the section on the page, the manager of
// games and programs (the whole page while open) with its filtered list, and
// one program's row.

#include <algorithm>
#include <map>
#include <vector>
#include <string>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/platform/activity/program_identity.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

/// White space at both ends of `text` gone.
std::string_view trimmed(std::string_view text) {
  // The set is spelled out, so the result does not depend on the locale. All six characters are
  // ASCII, and the bytes of a multi-byte UTF-8 character are 0x80 or above, so trimming cannot cut
  // a letter in half.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // The result still points into the caller's buffer and must not outlive it. Text of white space
  // alone comes back empty.
  return text;
}

/// `text` lower-cased by the full Unicode mapping. ASCII and the basic
/// Cyrillic letters, nearly every name here, are mapped in place; any other
/// text goes through the full mapping.
std::string lowered(std::string_view text) {
  // Editing a copy in place works because every pair mapped below keeps its length: one byte stays
  // one, two stay two. The argument itself is left untouched for the fallback, which starts over
  // from it.
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') out[i] = static_cast<char>(byte + 32);
      continue;
    }
    // A non-ASCII byte at the very end has no second byte to look at, so the whole text is handed
    // to the full mapping.
    if (i + 1 >= out.size()) return protocol::to_lower_full(text);
    const auto next = static_cast<unsigned char>(out[i + 1]);
    if (byte == 0xD0 && next >= 0x80 && next <= 0x8F) {
      // U+0400…U+040F → U+0450…U+045F.
      out[i] = static_cast<char>(0xD1);
      // The lead byte changes as well, because the small letters lie in the next block of 64: Ё is
      // D0 81 and becomes D1 91, which is ё.
      out[i + 1] = static_cast<char>(next + 0x10);
    } else if (byte == 0xD0 && next >= 0x90 && next <= 0x9F) {
      // А…П → а…п.
      out[i + 1] = static_cast<char>(next + 0x20);
    } else if (byte == 0xD0 && next >= 0xA0 && next <= 0xAF) {
      // Р…Я → р…я.
      out[i] = static_cast<char>(0xD1);
      // Here the second byte goes down while the lead byte goes up: Р is D0 A0 and becomes D1 80.
      out[i + 1] = static_cast<char>(next - 0x20);
    } else if (!((byte == 0xD0 && next >= 0xB0 && next <= 0xBF) || (byte == 0xD1 && next >= 0x80 && next <= 0x9F))) {
      // Reached by whatever is neither a capital handled above nor already small (D0 B0 to D1 9F),
      // such as an accented Latin letter. The partly changed copy is dropped.
      return protocol::to_lower_full(text);
    }
    // Steps over the second byte of the pair, which would otherwise be taken for a lead byte and
    // force the fallback.
    ++i;
  }
  return out;
}

// One listed program while filter_programs sorts. The key and the pointer borrow from that
// function's locals and arguments, so a Ranked must not leave it.
struct Ranked {
  std::string_view key;
  const Exclusion* program;
  bool added;
  // Kept from the search test so that the sort does not lower the names again at each comparison.
  std::string lowered_name;
};

quirn::AnyElement experiment_badge() {
  return quirn::AnyElement(quirn::div()
                               .id("activity-experiment")
                               .rounded(9999)
                               .bg(quirn::hsla(0.580F, 0.555F, 0.414F, 1))
                               .text_color(quirn::rgb(0xFFFFFF))
                               .text_size(12)
                               .line_height(quirn::LineHeight::pixels(16))
                               .pl(7)
                               .pr(7)
                               .py(1)
                               .child(quirn::text("Эксперимент")));
}

#if defined(_WIN32)
constexpr std::string_view k_add_program_label = "Добавить .exe";
constexpr std::string_view k_add_program_hint = "Откройте игру или программу либо добавьте её .exe.";
#else
constexpr std::string_view k_add_program_label = "Добавить программу";
constexpr std::string_view k_add_program_hint = "Откройте игру или программу либо добавьте её вручную.";
#endif

}  // namespace

// Merges three sources into one list, hides doubles, applies the search and ranks what is left.
// The result owns its strings and records, so the caller may keep it after the maps change.
std::vector<ProgramMatch> filter_programs(const Exclusions& exclusions, const std::map<std::string, Exclusion>& running,
                                          std::string_view search) {
  // The later source wins under a key: a running record over a stored choice's over an entry.
  // Views of the keys: the entries' keys are made here, the others live in their maps.
  std::vector<std::string> entry_keys;
  // All keys are made before any view of them is taken. Adding one later could move the strings
  // and leave the views in the merged map dangling.
  entry_keys.reserve(exclusions.entries.size());
  for (const Exclusion& entry : exclusions.entries) entry_keys.push_back(program_key(entry));
  std::map<std::string_view, const Exclusion*> listed;
  // insert_or_assign replaces the record but keeps the key view that came first. A running record
  // may therefore sit under a view into entry_keys, which has to live until the result has copied
  // its keys.
  for (std::size_t n = 0; n < entry_keys.size(); ++n) listed.insert_or_assign(entry_keys[n], &exclusions.entries[n]);
  for (const auto& [key, choice] : exclusions.programs) listed.insert_or_assign(key, &choice.program);
  for (const auto& [key, record] : running) listed.insert_or_assign(key, &record);
  // The executables listed as games are not listed again as plain programs.
  std::vector<std::string_view> game_paths;
  // A key that differs from the record's path marks a game here; a plain program is keyed by the
  // path itself.
  for (const auto& [key, program] : listed) {
    if (key != program->path) game_paths.push_back(program->path);
  }
  // Sorted for the binary search below. Two games sharing one path leave a duplicate, which does
  // no harm there.
  std::ranges::sort(game_paths);
  // Trimmed first, so a search of spaces alone counts as empty and filters nothing out.
  const std::string wanted = lowered(trimmed(search));
  std::vector<Ranked> matches;
  for (const auto& [key, program] : listed) {
    // If "/opt/a/run" is listed once under its path and once under a game's key, the first is
    // skipped and the game stays.
    if (key == program->path && std::ranges::binary_search(game_paths, std::string_view(program->path))) continue;
    std::string name = lowered(program->name);
    if (!wanted.empty() && name.find(wanted) == std::string::npos && program->path.find(wanted) == std::string::npos) {
      continue;
    }
    // The choice is looked up by path, identity and game name, not by the listed key.
    const ProgramChoice* choice = Exclusions::find_choice(
        exclusions.programs, program->path, program_identity(*program),
        program->game_name ? std::string_view(*program->game_name) : std::string_view());
    matches.push_back(
        {.key = key, .program = program, .added = choice != nullptr && choice->added, .lowered_name = std::move(name)});
  }
  // Stable: equal ranks stay in key order.
  std::ranges::stable_sort(matches, [](const Ranked& a, const Ranked& b) {
    // User-added programs come first, then games, then the rest: an added plain "zeta" stands
    // above a game "alpha" that was only found running.
    if (a.added != b.added) return a.added;
    const bool a_game = a.program->game_name.has_value();
    const bool b_game = b.program->game_name.has_value();
    if (a_game != b_game) return a_game;
    // Names compare byte by byte in UTF-8, so Latin names precede Cyrillic ones, and ё (D1 91)
    // falls after я (D1 8F).
    return a.lowered_name < b.lowered_name;
  });
  std::vector<ProgramMatch> out;
  out.reserve(matches.size());
  // The keys are copied into owned strings because the views may point into entry_keys, which is
  // gone on return.
  for (const Ranked& match : matches) out.push_back({.key = std::string(match.key), .program = *match.program});
  return out;
}

quirn::AnyElement privacy::activity_program_row(const ProgramMatch& match, const Exclusions& exclusions,
                                                ViewContext& cx) {
  const Exclusion& program = match.program;
  const auto identity = program_identity(program);
  const std::string_view game = program.game_name ? std::string_view(*program.game_name) : std::string_view();
  const ProgramChoice* choice = Exclusions::find_choice(exclusions.programs, program.path, identity, game);
  // Only a program the user added can be taken off the list. One that was merely switched on or
  // off has a stored choice too, but with added false, and gets no remove button.
  const bool removable = choice != nullptr && choice->added;
  // Asked separately from the stored choice, since a program without one still needs a switch
  // position.
  const bool shared = exclusions.is_shared(program.path, identity, game);
  const bool is_game = program.game_name.has_value();
  const std::string meta = std::string(is_game ? "Игра" : "Программа") + " · " +
                           platform::activity::path_text(std::filesystem::path(program.path).filename());
  // filter_programs yields each key once, so the rows have distinct ids, while the ids used inside
  // a row repeat from row to row.
  quirn::Div row = quirn::div()
                       .id(match.key)
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(8)
                       .py(4)
                       .pl(8)
                       .pr(8)
                       .rounded(8)
                       .flex_none()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb(0x161821)); });
  row.child(settings_icon_tile(is_game ? "icons/monitor.svg" : "icons/panels-top-left.svg"));
  // With a zero basis and zero minimum width this column takes what the icon and buttons leave. A
  // long name is then cut with an ellipsis instead of pushing the switch out of the row.
  row.child(quirn::div()
                .id("activity-program-name")
                .flex()
                .flex_col()
                .flex_grow()
                .flex_shrink()
                .flex_basis(quirn::relative(0))
                .min_w(0.0F)
                .tooltip([path = program.path](quirn::ElementContext&) { return label_tip(path); })
                .child(quirn::div().whitespace_nowrap().overflow_hidden().text_ellipsis().child(quirn::text(program.name)))
                .child(hint_line("activity-program-meta", meta)));
  if (removable) {
    ui::IconButton remove;
    remove.id = "remove-activity-program";
    remove.label = "Убрать " + program.name + " из списка";
    remove.icon = ui::IconName::X;
    // The record is captured by copy: the match it comes from is a local of the drawing function
    // and is gone by the time of a click.
    remove.on_click = cx.listener([program](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
      remove_activity_program(view, program, vcx);
    });
    row.child(quirn::AnyElement(std::move(remove)));
  }
  // The drawn state is for display only. A click sends just the program, and
  // toggle_activity_program works out the new value from the choices stored at that moment.
  row.child(toggle_switch("share-activity-program", program.name, "Разрешить показывать активность этого приложения",
                          shared,
                          [handle = cx.weak_entity(), program](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                            forward_to_view(handle, ecx.app(), [&program](ChatPreview& root, ViewContext& vcx) {
                              toggle_activity_program(root, program, vcx);
                            });
                          }));
  return quirn::AnyElement(std::move(row));
}

quirn::AnyElement privacy::render_activity_manager(ChatPreview& view, ViewContext& cx) {
  // The page must exist whenever this draws, as the pointer is used without a check.
  PrivacySettings& page = *page_of(view);
  const ProgramSearchPanel& manager = page.program_search;
  // Their own heights as the bases: the card is only capped, past the cap the list scrolls.
  quirn::Div column =
      quirn::div().id("activity-programs").flex().flex_col().flex_1().min_h(0.0F).flex_basis(quirn::auto_length()).gap(12).p(12);
  // Only 0 brings up the note. The value 2, which toggle_show_activity refuses to change, shows
  // none.
  if (page.show_activity == 0) {
    column.child(hint_line("activity-sharing-off", "Общий показ выключен. Настройки вступят в силу после включения."));
  }
  column.child(quirn::view(manager.search));
  const std::string_view search = input_text(cx, manager.search);
  // The list is worked out afresh at each draw, so new scan results, stored choices and typed text
  // need only a redraw to show up.
  const std::vector<ProgramMatch> matches = filter_programs(page.exclusions, manager.running, search);
  // The scroll position lives in the panel, not in this element, so it survives redraws. Opening
  // the manager and adding a picked program set it back to the top.
  quirn::Div list =
      quirn::div()
          .id("activity-program-list")
          .flex_shrink()
          .min_h(0.0F)
          .flex_basis(quirn::auto_length())
          .overflow_y_scroll()
          .track_scroll(manager.list_scroll)
          .flex()
          .flex_col()
          .gap(4);
  if (matches.empty()) {
    // A search decides first: a query without hits reads "Ничего не найдено." even before the
    // first scan has answered. Otherwise running_loaded tells a scan still under way from one that
    // found nothing.
    std::string empty = !trimmed(search).empty() ? "Ничего не найдено."
                        : manager.running_loaded ? std::string(k_add_program_hint)
                                                 : "Ищем запущенные игры и программы…";
    list.child(hint_line("activity-program-empty", std::move(empty)));
  }
  for (const ProgramMatch& match : matches) list.child(activity_program_row(match, page.exclusions, cx));
  column.child(std::move(list));
  // Set by a failed pick; starting another pick or publishing any change of the choices clears it.
  if (manager.error) column.child(hint_line("activity-program-error", std::string(*manager.error)));
  ui::Button add;
  add.id = "add-activity-program";
  add.icon = "icons/plus.svg";
  add.label = std::string(k_add_program_label);
  add.variant = ui::ButtonVariant::Secondary;
  add.size = ui::ButtonSize::Compact;
  // The button stays enabled while a file dialog is open, because pick_program_exe ignores clicks
  // as long as its task is held.
  add.on_click = cx.listener([](ChatPreview& root, const quirn::ClickEvent&, ViewContext& vcx) { pick_program_exe(root, vcx); });
  column.child(quirn::AnyElement(std::move(add)));
  return quirn::AnyElement(std::move(column));
}

quirn::Div privacy::activity_section(const PrivacySettings& page, std::size_t section, ViewContext& cx) {
  quirn::Div block = untitled_preference_section(page.sections.handles, section);
  block.child(quirn::div().flex().flex_row().items_center().gap(8).child(settings_heading("Активность")).child(
      experiment_badge()));
  // The switch is on only for 1, so both 0 and 2 draw it off.
  block.child(settings_row("Показывать мою активность",
                           "Собеседники и участники общих серверов увидят разрешённые игры и программы.",
                           "icons/monitor.svg", page.show_activity == 1,
                           [handle = cx.weak_entity()](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                             forward_to_view(handle, ecx.app(), [](ChatPreview& root, ViewContext& vcx) {
                               toggle_show_activity(root, vcx);
                             });
                           }));
  // Offered even with sharing off: the choices can be prepared in advance, and the manager then
  // says that they wait for the switch.
  block.child(page_button("manage-activity-programs", "Игры и программы", false, false,
                          [](ChatPreview& root, ViewContext& vcx) { open_activity_programs(root, vcx); }, cx));
  return block;
}

}  // namespace veska::desktop::chat_preview::settings
