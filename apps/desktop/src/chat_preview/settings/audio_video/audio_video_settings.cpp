// Page 5: the device rows with their lists, the choice and where it goes,
// and the noise suppression and hardware H.264 switches.

#include "veska/desktop/chat_preview/settings/audio_video_settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

// Draws the audio and video settings page and carries out what its rows and switches ask for. A
// click goes through the weak view handle to a free function, which changes the page state or the
// stored choice and asks for a redraw. Opening a device row fills in two example entries at once
// or, with a session, starts a background read whose answer is accepted only while its kind and
// generation still match. open_audio_video_page must have built the state first, otherwise the
// dropdown functions do nothing and the page is drawn empty. One field holds the open kind, so at
// most one list is open.
constexpr std::uint32_t k_row_open = 0x1E2A3A;
constexpr std::uint32_t k_list_background = 0x111318;
constexpr std::uint32_t k_audio_video_accent = 0x4A9FD8;
// The index is the tier number from the suppressor status, so the order of the names matters;
// noise_suppressor_line uses entry 0 for a number past the end.
constexpr std::array<std::string_view, 3> k_suppressor_tiers{"DPDFNet8 HR", "DPDFNet2 HR", "Bypass"};

/// `value` held within 0 to `most`, 0 when it is not a number.
double held(float value, double most) { return std::isnan(value) ? 0.0 : std::clamp<double>(value, 0.0, most); }

/// A direct call or a voice room is going on, so the capture chain runs.
bool voice_session_running(const ChatPreview& view) {
  return ask_operation(view.calls_operations->voice_session_running, false, view);
}

// What a device row shows for one kind. The views in k_kinds point at string literals, so they
// stay valid; example_device is the name used when there is no session.
struct KindText {
  std::string_view title;
  std::string_view icon;
  std::string_view example_device;
};
// Indexed by the kind number, so the order must follow the kind constants. The camera has to stay
// last, because with a session the page draws only the first two kinds.
constexpr std::array<KindText, k_media_kind_count> k_kinds{{
    {"Микрофон", "icons/mic.svg", "Микрофон макета"},
    {"Динамики", "icons/headphones.svg", "Наушники макета"},
    {"Камера", "icons/video.svg", "Камера макета"},
}};

// Tells real devices from example ones: the current name, the list and the choice all branch on
// this, so they must use the same test.
bool audio_video_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

/// The page state while the settings are open.
AudioVideoPageState* open_page(ChatPreview& view) {
  // Null stands for a closed window as well as for a page that has not been built. The pointer
  // leads into state that open_audio_video_page replaces, so fetch it anew in each call rather
  // than keep it.
  if (!view.settings->window) return nullptr;
  return view.settings->window->audio_video.get();
}

quirn::Div card(float gap) {
  return quirn::div().flex().flex_col().gap(gap).p(6).rounded(12).bg(quirn::hsla(0.6364F, 0.2F, 0.1078F, 1));
}

/// Reads a kind's devices on the background executor; the answer comes
/// back through the interface thread with the request's generation.
void start_list(ChatPreview& view, AudioVideoPageState& page, std::uint8_t kind, ViewContext& cx) {
  // Each request takes a new number, which apply_media_device_list compares with the latest one.
  // With the counter at 4, opening the microphone list, closing it and opening it again makes
  // requests 5 and 6; a late answer to 5 has the right kind but is still dropped.
  const std::uint64_t generation = ++page.list_generation;
  // The source is copied into the job, so the pool thread does not touch the view.
  auto list = cx.app().background_executor().spawn([source = view.media_device_source, kind] {
    // A device layer's fault is an empty list, never an exception on the pool thread.
    try {
      // A missing source and the camera kind both give an empty list without a call to the source.
      return source && kind != k_camera_kind ? source(kind) : std::vector<std::string>{};
    } catch (const std::exception&) {
      return std::vector<std::string>{};
    }
  });
  // The page keeps this task while the answer is awaited; closing the list, opening another row or
  // applying the answer resets it.
  page.list_task = cx.spawn([list = std::move(list), kind, generation](quirn::WeakEntity<ChatPreview> weak,
                                                                      quirn::AsyncApp app) mutable {
    // The coroutine is an inner lambda without captures that gets its values as parameters. A
    // coroutine keeps its parameters in its own frame, but captures stay in the lambda object,
    // which may be gone once co_await has suspended.
    return [](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app, auto list, std::uint8_t kind,
              std::uint64_t generation) -> quirn::Task<void> {
      auto names = co_await std::move(list);
      // A background job that ended without a value leaves the page as it is.
      if (!names) co_return;
      (void)app.update_entity(weak, [&](ChatPreview& view, ViewContext& vcx) {
        apply_media_device_list(view, kind, generation, std::move(*names), vcx);
      });
    }(std::move(weak), std::move(app), std::move(list), kind, generation);
  });
}

// Builds one entry of an open list. The re-encoded name is only for display and accessibility,
// while the click carries the raw name and the index, since choose_media_device compares both with
// the list as it is by then.
quirn::AnyElement device_option(std::uint8_t kind, std::size_t index, const std::string& name, bool current,
                                const RootViewHandle& handle) {
  const std::string shown = shown_device_name(name);
  quirn::Div row = quirn::div()
                       .id(quirn::ElementId("media-device-option", static_cast<std::int64_t>(index)))
                       .accessibility(quirn::AccessibilityRole::Button, shown)
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .gap(8)
                       .px_(10)
                       .py(7)
                       .rounded(6)
                       .text_size(13)
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); });
  if (current) row.bg(quirn::rgb(k_row_open));
  // The zero minimum width lets a long name shrink and end in an ellipsis; without it the name
  // could push the check mark out of the row.
  row.child(quirn::div().flex_shrink().min_w(0.0F).overflow_hidden().text_ellipsis().whitespace_nowrap().child(
      quirn::text(shown)));
  if (current) {
    row.child(quirn::svg().path("icons/check.svg").size(14).flex_none().text_color(quirn::rgb(k_audio_video_accent)));
  }
  row.on_click([handle, kind, index, name](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    // Choosing needs a window, because closing the list gives the focus back to the row's button.
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
      choose_media_device(view, kind, index, name, *window, vcx);
    });
  });
  return quirn::AnyElement(std::move(row));
}

quirn::AnyElement device_row(ChatPreview& view, const AudioVideoPageState& page, std::uint8_t kind,
                             const RootViewHandle& handle) {
  // The focus handles and k_kinds are both indexed by kind, and create makes one handle for each
  // kind.
  VESKA_VERIFY(kind < page.row_focus.size());
  const KindText& text = k_kinds[kind];
  const std::string current = current_device_name(view, kind);
  const std::string shown = shown_device_name(current);
  const bool open = page.open_kind == kind;
  quirn::Div button = quirn::div()
                          .id(quirn::ElementId("media-device", kind))
                          .accessibility(quirn::AccessibilityRole::Button, std::string(text.title) + ": " + shown)
                          .track_focus(page.row_focus[kind])
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(8)
                          .p(4)
                          .min_h(40)
                          .rounded(8)
                          .cursor_pointer()
                          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                          .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
  if (open) button.bg(quirn::rgb(k_row_open));
  button.child(settings_icon_tile(std::string(text.icon)));
  button.child(quirn::div()
                   .flex_1()
                   .min_w(0.0F)
                   .flex()
                   .flex_col()
                   .child(quirn::text(std::string(text.title)))
                   .child(quirn::div()
                              .text_size(12)
                              .text_color(quirn::rgb(theme::k_muted_text))
                              .overflow_hidden()
                              .text_ellipsis()
                              .whitespace_nowrap()
                              .child(quirn::text(shown))));
  button.child(quirn::svg()
                   .path(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg")
                   .size(14)
                   .flex_none()
                   .text_color(quirn::rgb(theme::k_secondary_text)));
  button.on_click([handle, kind](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
      toggle_device_dropdown(root_view, kind, *window, vcx);
    });
  });

  quirn::Div block = quirn::div().flex().flex_col().gap(4).child(std::move(button));
  // The test uses the raw name of the chosen microphone and does not depend on the list being
  // open, so the warning stays under the row for as long as such a device is chosen.
  if (kind == k_microphone_kind && platform::audio::is_hands_free_device(current)) {
    block.child(settings_hint_text(std::string(k_hands_free_warning)));
  }
  if (open) {
    quirn::Div list = quirn::div()
                          .id(quirn::ElementId("media-device-options", kind))
                          .flex()
                          .flex_col()
                          .gap(2)
                          .p(4)
                          .rounded(8)
                          .bg(quirn::rgb(k_list_background));
    // toggle_device_dropdown empties the options before a read starts, so this line holds the
    // place until names arrive.
    if (page.options.empty()) {
      list.child(quirn::div().px_(10).py(7).text_size(13).text_color(quirn::rgb(theme::k_muted_text)).child(
          quirn::text(std::string(k_searching_devices))));
    }
    for (std::size_t i = 0; i < page.options.size(); ++i) {
      // Raw names are compared, so re-encoding for display cannot move the mark. With no stored
      // choice, current is the default entry's name, and an entry with that same text gets the
      // mark.
      list.child(device_option(kind, i, page.options[i], page.options[i] == current, handle));
    }
    block.child(std::move(list));
  }
  return quirn::AnyElement(std::move(block));
}

}  // namespace

// The 3 is the number of sections render_audio_video_page draws, with indexes 0 to 2, so a further
// section needs a larger count here. Every kind gets a row handle, so the camera row has one
// whenever it is drawn.
AudioVideoPageState AudioVideoPageState::create(quirn::App& app) {
  AudioVideoPageState page;
  page.sections = SectionFocus::create(app, 3);
  for (std::size_t i = 0; i < k_media_kind_count; ++i) page.row_focus.push_back(app.focus_handle());
  return page;
}

// Decodes the name one code point at a time and encodes each again, so the displayed text comes
// from append_utf8 alone. next_code_point moves `at` forward; the loop has no step of its own and
// depends on that. An empty name gives an empty string.
std::string shown_device_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) base::append_utf8(out, base::next_code_point(name, at));
  return out;
}

// With a session this is the stored choice, or the default entry's name when none is stored;
// without one it is one of the two example entries. The result is a raw name to compare with list
// entries, so pass it through shown_device_name before display.
std::string current_device_name(const ChatPreview& view, std::uint8_t kind) {
  VESKA_VERIFY(kind < k_media_kind_count);
  if (audio_video_signed_in(view)) {
    if (kind == k_microphone_kind) return view.selected_input_device.value_or(std::string(k_default_microphone));
    return view.selected_output_device.value_or(std::string(k_default_speakers));
  }
  return std::string(view.settings->example_devices[kind] ? k_kinds[kind].example_device : k_example_default);
}

// Replaces any earlier state, so the page gets new focus handles and no list is carried over from
// the last visit.
void open_audio_video_page(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->window) return;
  view.settings->window->audio_video.emplace(AudioVideoPageState::create(cx.app()));
}

void toggle_device_dropdown(ChatPreview& view, std::uint8_t kind, quirn::Window& window, ViewContext& cx) {
  AudioVideoPageState* page = open_page(view);
  if (page == nullptr || kind >= k_media_kind_count) return;
  // A second press on the open row closes it. A press on another row does not close first: it
  // takes over open_kind, and the focus is not moved.
  if (page->open_kind == kind) {
    (void)close_device_dropdown(view, &window, cx);
    return;
  }
  page->open_kind = kind;
  // Names read for the row that was open before must not appear under the new one.
  page->options.clear();
  page->list_task.reset();
  if (audio_video_signed_in(view)) {
    start_list(view, *page, kind, cx);
  } else {
    // choose_media_device tells these two entries apart by position, so their order must not
    // change.
    page->options = {std::string(k_example_default), std::string(k_kinds[kind].example_device)};
  }
  cx.notify();
}

void apply_media_device_list(ChatPreview& view, std::uint8_t kind, std::uint64_t generation,
                             std::vector<std::string> names, ViewContext& cx) {
  AudioVideoPageState* page = open_page(view);
  // The answer comes later, when the page may be gone, another row open or a newer request under
  // way; in each of these cases it is thrown away.
  if (page == nullptr || page->open_kind != kind || page->list_generation != generation) return;
  // Limits how many rows a render has to build; entries past the limit are cut from the end.
  if (names.size() > k_media_device_list_limit) names.resize(k_media_device_list_limit);
  page->options = std::move(names);
  page->list_task.reset();
  cx.notify();
}

// Closes the list and stores the clicked device. `name` must not refer to an element of
// page->options, because closing clears that vector before the name is read again; device_option
// passes the copy held by its click handler.
void choose_media_device(ChatPreview& view, std::uint8_t kind, std::size_t index, const std::string& name,
                         quirn::Window& window, ViewContext& cx) {
  AudioVideoPageState* page = open_page(view);
  // The click belongs to an earlier render, and the list may have been replaced since. If entry 1
  // was "A" when drawn and is "B" now, the click does nothing rather than pick "B".
  if (page == nullptr || page->open_kind != kind || index >= page->options.size() || page->options[index] != name) {
    return;
  }
  (void)close_device_dropdown(view, &window, cx);
  if (audio_video_signed_in(view)) {
    // A default entry stands for the system's default device.
    if (kind == k_microphone_kind) {
      reading::set_selected_input_device(view, name == k_default_microphone ? std::nullopt : std::optional(name));
    } else if (kind == k_speakers_kind) {
      reading::set_selected_output_device(view, name == k_default_speakers ? std::nullopt : std::optional(name));
    } else {
      return;
    }
    // Reached only after a microphone or speaker choice has been passed on; the camera returns
    // before it.
    apply_audio_devices(view);
    return;
  }
  // Index 0 is the default and index 1 the example device, so the flag is true only for the
  // latter; current_device_name turns it back into a name.
  view.settings->example_devices[kind] = index == 1;
}

// The result tells the caller whether there was a list to close. A null window still closes the
// list but leaves the focus alone.
bool close_device_dropdown(ChatPreview& view, quirn::Window* window, ViewContext& cx) {
  AudioVideoPageState* page = open_page(view);
  if (page == nullptr || page->open_kind == k_no_open_list) return false;
  // Takes the kind out while marking the list as closed, because it is still needed to find the
  // button that gets the focus back.
  const std::uint8_t kind = std::exchange(page->open_kind, k_no_open_list);
  page->list_task.reset();
  page->options.clear();
  if (window != nullptr && kind < page->row_focus.size()) window->element_context().focus(page->row_focus[kind]);
  cx.notify();
  return true;
}

// Flips the shared mode and has it saved. A value other than off counts as on, here as in the
// render, so the press after it always switches off.
void toggle_noise_suppression(ChatPreview& view, ViewContext& cx) {
  std::atomic<std::uint64_t>& mode = platform::noise_suppression_mode;
  const std::uint64_t next =
      mode.load(std::memory_order_relaxed) == k_noise_suppression_off ? k_noise_suppression_on : k_noise_suppression_off;
  // The mode is a lone value: relaxed order promises nothing about other data written around it.
  mode.store(next, std::memory_order_relaxed);
  // The performance page holds its own copy of the mode, which has to follow when that page
  // exists. Both are written before the save looks for changes.
  if (PerformancePage* performance = view.settings->performance.get()) performance->noise_suppression = next;
  save_preferences_if_changed(view, cx);
  cx.notify();
}

// share_settings is what the page draws, the atomic can be read from other threads, and
// publish_share_options passes the change on, so the three steps belong together.
void toggle_hardware_video_encoding(ChatPreview& view, ViewContext& cx) {
  if (!view.share_settings) return;
  const bool on = !view.share_settings->hardware_acceleration;
  view.share_settings->hardware_acceleration = on;
  platform::hardware_video_enabled.store(on, std::memory_order_relaxed);
  publish_share_options(view);
  cx.notify();
}

std::string noise_suppressor_line(std::uint8_t tier, float mean_ms, float p95_ms, float p99_ms, float load_percent) {
  // A tier past the table falls back to entry 0: tier 1 gives "DPDFNet2 HR", tier 7 gives
  // "DPDFNet8 HR".
  const std::string_view name = k_suppressor_tiers[tier < k_suppressor_tiers.size() ? tier : 0];
  std::array<char, 96> figures{};
  // held limits the times to 1000.00 and the load to 400, so the longest text takes 51 bytes and
  // fits with its terminator; the Cyrillic letters and the middle dot take two bytes each. round
  // moves halves away from zero, so a load of 12.5 reads as 13, where printf alone would usually
  // give 12. A time that is not a number reads as 0.00.
  std::snprintf(figures.data(), figures.size(), "%.2f мс (p95 %.2f, p99 %.2f) · CPU %.0f%%", held(mean_ms, 1000),
                held(p95_ms, 1000), held(p99_ms, 1000), std::round(held(load_percent, 400)));
  return "DPDFNet · " + std::string(name) + " · " + figures.data();
}

quirn::AnyElement render_audio_video_page(ChatPreview& view, ViewContext& cx) {
  // Selecting the page builds the state; without one nothing is drawn.
  if (!view.settings->window || !view.settings->window->audio_video) {
    return quirn::AnyElement(quirn::div().flex().flex_col());
  }
  const AudioVideoPageState& page = *view.settings->window->audio_video;
  // The click handlers outlive this call, so they hold a weak handle and reach the view through
  // it.
  const RootViewHandle handle = cx.weak_entity();
  const auto& handles = page.sections.handles;
  quirn::Div column = settings_section(page.sections.scroll, "audio-video-settings");
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());

  // Sections are added in the order of their indexes, since SectionFocus scrolls to the child of
  // the column that has the section's number.
  quirn::Div devices = preference_section(handles, 0, "Устройства");
  quirn::Div rows = card(2);
  // With a session only kinds 0 and 1 are drawn, which leaves the camera out; without one all
  // three are.
  const std::uint8_t kinds = audio_video_signed_in(view) ? 2 : 3;
  for (std::uint8_t kind = 0; kind < kinds; ++kind) rows.child(device_row(view, page, kind, handle));
  column.child(std::move(devices).child(std::move(rows)));

  quirn::Div sound = preference_section(handles, 1, "Звук");
  const bool suppressing = platform::noise_suppression_mode.load(std::memory_order_relaxed) != k_noise_suppression_off;
  quirn::Div sound_card = card(6);
  sound_card.child(settings_row("Шумоподавление микрофона", "Автоматически снижать фоновый шум", "icons/mic.svg",
                                suppressing, [handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                                  forward_to_view(handle, ecx.app(), [](ChatPreview& v, ViewContext& vcx) {
                                    toggle_noise_suppression(v, vcx);
                                  });
                                }));
  // What the capture chain last wrote, read anew at each render.
  if (voice_session_running(view) && view.share_settings) {
    // The five values are loaded one by one while the capture chain may be writing, so a line can
    // mix figures from two updates. It serves display only.
    const platform::NoiseSuppressionStatus& status = platform::noise_suppression_status();
    const auto relaxed = std::memory_order_relaxed;
    sound_card.child(quirn::div()
                         .id("noise-suppressor-line")
                         .text_size(12)
                         .line_height_px(16)
                         .text_color(quirn::hsla(0.625F, 0.0597F, 0.7373F, 1))
                         .child(quirn::text(noise_suppressor_line(
                             status.active_tier.load(relaxed), status.mean_ms.load(relaxed), status.p95_ms.load(relaxed),
                             status.p99_ms.load(relaxed), status.load_percent.load(relaxed)))));
  }
  column.child(std::move(sound).child(std::move(sound_card)));

  quirn::Div video = preference_section(handles, 2, "Видео");
  // Missing share settings draw the switch as off, and a press then changes nothing.
  const bool hardware = view.share_settings && view.share_settings->hardware_acceleration;
  video.child(card(2).child(settings_row("Аппаратное ускорение (GPU)",
                                         "Кодировать H.264 на видеокарте при запуске демонстрации", "icons/zap.svg",
                                         hardware, [handle](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                                           forward_to_view(handle, ecx.app(), [](ChatPreview& v, ViewContext& vcx) {
                                             toggle_hardware_video_encoding(v, vcx);
                                           });
                                         })));
  column.child(std::move(video));
  return quirn::AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview::settings
