#pragma once

/// Page 5 ("Звук и видео"): the microphone and speakers chosen from the
/// system's devices (in the local example a sample device each, and a
/// camera), the microphone's noise suppression (with the suppressor's live
/// figures while a voice session runs) and hardware H.264 for screen
/// sharing. The page keeps no copy of the choice: it lives with the
/// root view's devices and goes into the account's preferences. Device
/// lists are read off the interface thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/task.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {

/// The rows by kind; the camera only in the local example.
inline constexpr std::uint8_t k_microphone_kind = 0;
inline constexpr std::uint8_t k_speakers_kind = 1;
inline constexpr std::uint8_t k_camera_kind = 2;
inline constexpr std::size_t k_media_kind_count = 3;
inline constexpr std::uint8_t k_no_open_list = 255;
/// The most names a list keeps; the rest of a longer one is dropped.
inline constexpr std::size_t k_media_device_list_limit = 256;
inline constexpr std::string_view k_searching_devices = "Ищем устройства…";
inline constexpr std::string_view k_hands_free_warning = "Режим Hands-Free снижает качество звука в Bluetooth-наушниках.";
inline constexpr std::string_view k_example_default = "По умолчанию";

/// Page 5's state: made when the page is selected, dropped with any other page.
struct AudioVideoPageState {
  SectionFocus sections;
  /// One tab stop per row, by kind.
  std::vector<quirn::FocusHandle> row_focus;
  std::uint8_t open_kind = k_no_open_list;
  /// The open list's names, in the order given; empty while it is read.
  std::vector<std::string> options;
  /// The pending read; dropping it cancels it.
  std::optional<quirn::Task<void>> list_task;
  /// Counts the lists asked for: an answer to an older request is dropped.
  std::uint64_t list_generation = 0;

  [[nodiscard]] static AudioVideoPageState create(quirn::App& app);
};

/// A device's name as shown: ill-formed UTF-8 as U+FFFD (the stored choice keeps the bytes).
[[nodiscard]] std::string shown_device_name(std::string_view name);
/// The name a row shows as its current device.
[[nodiscard]] std::string current_device_name(const ChatPreview& view, std::uint8_t kind);

/// Selecting page 5: a fresh state with no list open.
void open_audio_video_page(ChatPreview& view, ViewContext& cx);
/// A row's click: opens its kind's list (reading the devices when signed
/// in), or closes it when it is the open one. Nothing without the page.
void toggle_device_dropdown(ChatPreview& view, std::uint8_t kind, quirn::Window& window, ViewContext& cx);
/// A read list arrived: kept (at most 256 names) only while its kind is
/// open and it answers the latest request.
void apply_media_device_list(ChatPreview& view, std::uint8_t kind, std::uint64_t generation,
                             std::vector<std::string> names, ViewContext& cx);
/// An option's click; ignored unless the option is still listed there
/// under that name. Signed in, the choice is stored in the preferences.
void choose_media_device(ChatPreview& view, std::uint8_t kind, std::size_t index, const std::string& name,
                         quirn::Window& window, ViewContext& cx);
/// Closes the open list, giving the focus back to its row; false when none was open.
bool close_device_dropdown(ChatPreview& view, quirn::Window* window, ViewContext& cx);
/// Off becomes automatic suppression (0), anything else off (3), for the
/// capture chain and page 6; saved with the preferences.
void toggle_noise_suppression(ChatPreview& view, ViewContext& cx);
/// Flips hardware H.264 for the next share; nothing without the share options.
void toggle_hardware_video_encoding(ChatPreview& view, ViewContext& cx);

/// The noise suppressor's line under its switch while a voice session runs,
/// from the capture chain's figures: the tier's name (an unknown tier reads as
/// the first), the three frame times in milliseconds with two decimals and the
/// load as a whole percent. What the chain wrote is not trusted to be sane: a
/// value that is not a number reads as 0, times are held within 0 to 1000 and
/// the load within 0 to 400.
[[nodiscard]] std::string noise_suppressor_line(std::uint8_t tier, float mean_ms, float p95_ms, float p99_ms,
                                                float load_percent);

/// Page 5, drawn from its state.
[[nodiscard]] quirn::AnyElement render_audio_video_page(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
