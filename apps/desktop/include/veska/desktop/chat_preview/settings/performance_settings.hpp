#pragma once

/// Page 6 ("Анимации и производительность"): the four interface switches
/// (animations, high contrast, focus indicators, F6 navigation), the
/// own-preview pause, and the graphics section that shows the adapter the
/// renderer uses and chooses the preferred one. The switches are live: the
/// views that depend on them read them here while they draw. Everything
/// runs on the interface thread except the choice's file write.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/task.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {

/// The switches by number: the row's place and the field it flips.
inline constexpr std::size_t k_animations_switch = 0;
inline constexpr std::size_t k_high_contrast_switch = 1;
inline constexpr std::size_t k_focus_indicators_switch = 2;
inline constexpr std::size_t k_keyboard_navigation_switch = 3;
inline constexpr std::size_t k_performance_switch_count = 4;
/// The page's sections: "Анимации", "Доступность", screen sharing, graphics adapter.
inline constexpr std::size_t k_performance_section_count = 4;

/// The noise suppression modes the page keeps: on, and off.
inline constexpr std::uint64_t k_noise_suppression_on = 0;
inline constexpr std::uint64_t k_noise_suppression_off = 3;
/// A stored mode as the page keeps it: below 3 on, else off.
[[nodiscard]] constexpr std::uint64_t noise_suppression_mode(std::uint64_t stored) {
  return stored < k_noise_suppression_off ? k_noise_suppression_on : k_noise_suppression_off;
}

/// Page 6's state, at most one in the root view.
struct PerformancePage {
  /// One handle per section, the page column's scroll and the section marker.
  SectionFocus sections;
  /// 0 (suppression on) or 3 (off).
  std::uint64_t noise_suppression = k_noise_suppression_on;
  std::array<bool, k_performance_switch_count> switches{true, false, true, true};
  /// The values came from a signed-in account's preferences.
  bool account_backed = false;
  /// "Приостанавливать своё превью вне Veska".
  bool pause_unfocused_preview = true;

  /// The starting values, with the section handles made.
  [[nodiscard]] static PerformancePage create(quirn::App& app);
};

/// The page state, building it first (not account-backed) when there is none.
PerformancePage& ensure_performance_page(ChatPreview& view, ViewContext& cx);

/// Flips switch `index` (nothing without a page state; above 3 stops the
/// program). High contrast and focus indicators of an account-backed state
/// redraw the whole window; the preferences are saved when they changed.
void toggle_performance_switch(ChatPreview& view, std::size_t index, quirn::Window& window, ViewContext& cx);
/// Flips the own-preview pause and hands the window's activation to the call view.
void toggle_pause_own_preview(ChatPreview& view, quirn::Window& window, ViewContext& cx);

// --- What the rest of the interface reads ---

/// Appear animations may run: no page state, or its animations switch on.
[[nodiscard]] bool performance_animations_on(const ChatPreview& view);
/// Honoured only while signed in with a page state; otherwise off.
[[nodiscard]] bool interface_high_contrast(const ChatPreview& view);
[[nodiscard]] bool interface_focus_indicators(const ChatPreview& view);
/// F6 moves between the search and the composer only with a page state whose switch is on.
[[nodiscard]] bool keyboard_navigation_on(const ChatPreview& view);

// --- The graphics section ---

/// The adapter part of the page: present while page 6 is shown, dropped on
/// every page switch and when the settings close (its poll task with it).
struct GraphicsAdapterPart {
  /// In enumeration order; none when enumeration failed.
  std::optional<std::vector<quirn::GpuAdapterInfo>> adapters;
  /// The renderer's state as last read.
  quirn::GpuAdapterStatus renderer;
  /// One tab stop per row of the choice group ("Автоматически" first).
  std::vector<quirn::FocusHandle> row_focus;
  /// Refreshes the section every 500 ms; dropping it cancels it.
  std::optional<quirn::Task<void>> poll;
};

inline constexpr std::string_view k_adapter_save_failed = "Не удалось сохранить выбор. Попробуйте ещё раз.";
inline constexpr std::string_view k_automatic_not_saved = "Автоматический выбор включён. Не удалось сохранить настройку.";
inline constexpr std::string_view k_adapters_unlisted = "Не удалось получить список видеокарт.";
inline constexpr std::string_view k_adapter_applying = "Применяем выбор…";
inline constexpr std::string_view k_adapter_fell_back = "Выбранная видеокарта недоступна. Включён автоматический выбор.";
inline constexpr auto k_adapter_poll_interval = std::chrono::milliseconds(500);

/// The section opens: lists the adapters, reads the renderer and starts the poll task.
void load_adapters(ChatPreview& view, ViewContext& cx);
/// Compares the renderer's state and the adapter set with the copies and
/// re-renders on a change (or when the fall-back could not remove the
/// stored choice); nothing while the section is not shown.
void refresh_adapter_state(ChatPreview& view, ViewContext& cx);
/// A row's click: `choice` is an adapter's identity, none for automatic.
/// Ignored while a save runs or a switch is pending, for the current
/// preference, and without a settings folder.
void choose_adapter(ChatPreview& view, std::optional<std::string> choice, ViewContext& cx);
/// The save ended: the renderer gets the choice only when it was stored.
void finish_adapter_choice(ChatPreview& view, std::optional<std::string> choice, bool saved, ViewContext& cx);

/// The adapter's name, with " · n" when the list holds two or more of that name.
[[nodiscard]] std::string gpu_adapter_label(const quirn::GpuAdapterInfo& adapter,
                                            std::span<const quirn::GpuAdapterInfo> adapters);

/// The graphics section: the adapter in use, the choice group and the status line.
[[nodiscard]] quirn::AnyElement render_graphics_settings(ChatPreview& view, ViewContext& cx);
/// Page 6: the four sections with the page state, else the graphics heading and section.
[[nodiscard]] quirn::AnyElement render_performance_page(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
